// Authenticator links read into one-time-code entries: a single "otpauth" link of type "totp",
// or an "otpauth-migration" link (a phone's export of many accounts) whose "data" parameter
// carries the accounts as a base64 Protocol Buffers payload. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/totp/totp_record.hpp"

namespace kestrava::vault {

// One account found in a link; the period is always 30 seconds for a migration account.
struct CodeLinkEntry {
    std::string issuer;   // may be empty
    std::string account;  // may be empty
    TotpRecord totp;
    friend bool operator==(const CodeLinkEntry&, const CodeLinkEntry&) = default;
};

// The accounts the link holds, in the order found. Never fails: a text that is not a URL, a
// foreign scheme, a single link that does not parse or a missing or undecodable "data" value
// gives an empty list; a damaged payload gives the accounts read before the damage. HOTP
// accounts, MD5 or other unknown settings and accounts without a secret are left out.
[[nodiscard]] std::vector<CodeLinkEntry> import_otpauth_migration(std::string_view text);

// Why an account of a link cannot be kept.
enum class CodeAccountDrop : std::uint8_t {
    CounterBased,  // HOTP: codes counted, not timed
    Algorithm,     // MD5 or an algorithm without a number known here
    Digits,        // a digit count other than six or eight
    NoSecret,      // no secret, an empty one, or settings out of range
};

// An account a link holds that is left out: its names as an entry's would be, and why.
struct DroppedCodeAccount {
    std::string issuer;
    std::string account;
    CodeAccountDrop why = CodeAccountDrop::NoSecret;
    friend bool operator==(const DroppedCodeAccount&, const DroppedCodeAccount&) = default;
};

// What a readable link holds: the accounts kept, in order, and those left out, in order.
struct CodeLinkRead {
    std::vector<CodeLinkEntry> entries;
    std::vector<DroppedCodeAccount> dropped;
};

// The same reading, telling an unreadable link (not a URL, a foreign scheme, a single link that
// does not parse, a missing or undecodable "data" value: none) from a readable one, and naming
// what a readable one leaves out. A single "otpauth://hotp/" link is readable: its one account
// is left out as counter-based.
[[nodiscard]] std::optional<CodeLinkRead> read_code_link(std::string_view text);

}  // namespace kestrava::vault
