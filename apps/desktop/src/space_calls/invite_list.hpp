// The invite fields' list of typed addresses: splitting a typed text, classifying one address
// against the account's own and the already known ones, and the valid addresses to invite.
// Qt-free; main thread; none of them fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::space_calls {

struct InviteEntry {
    std::string address;  // trimmed, without surrounding angle brackets, lower-cased
    bool valid = false;   // whether it looks like an e-mail address
    friend bool operator==(const InviteEntry&, const InviteEntry&) = default;
};

enum class InviteOutcome : std::uint8_t {
    OwnAddress = 0,  // the user's own address: not added
    Known = 1,       // one of the caller's known addresses (already in the space): not added
    Listed = 2,      // in the list now (added, or there already)
};

struct InviteList {
    std::vector<InviteEntry> entries;  // never the same address twice
    InviteOutcome outcome = InviteOutcome::Listed;
    friend bool operator==(const InviteList&, const InviteList&) = default;
};

// The pieces of `text` cut at ',', ';', ' ' and line feeds, trimmed, empty ones skipped, in order.
[[nodiscard]] std::vector<std::string> split_addresses(std::string_view text);

// Adds one typed address to `list` unless it is empty once cleaned, the user's own, a known one
// (both compared ignoring ASCII case) or already listed; sets the outcome (unchanged for an empty
// address).
void classify_invite_address(InviteList& list, std::string_view typed, std::string_view own_address,
                             std::span<const std::string> known);

// The addresses of the valid entries, in order.
[[nodiscard]] std::vector<std::string> valid_invite_addresses(std::span<const InviteEntry> entries);

}  // namespace kestrava::space_calls
