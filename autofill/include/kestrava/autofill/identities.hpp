// What the application publishes for the AutoFill program: per login, where it applies and
// whom it is for, with the item's id. Never a secret.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::autofill {

enum class IdentityKind : std::uint8_t { Password = 0, Passkey = 1, Code = 2 };

struct Identity {
    IdentityKind kind = IdentityKind::Password;
    std::string where;                        // the host, or a passkey's relying party
    std::string user;                         // the user name; a code's label
    std::vector<std::uint8_t> credential_id;  // passkeys only
    std::vector<std::uint8_t> user_handle;    // passkeys only
    // The item, kept as its id rather than its text: the identities stay in memory for as long
    // as the vault is open, one or more per login.
    vault::ItemId item;
    // The item's id as published, lower-case hyphenated.
    [[nodiscard]] std::string record() const { return vault::item_id_text(item); }
    friend bool operator==(const Identity&, const Identity&) = default;
};

// One item's identities packed into one block of memory that its copies share: kinds, texts and
// bytes, without the item's id, which the holder keeps beside it. What the application keeps per
// login for as long as the vault is open, where the list of Identity took several times the
// size. Never changes once made; copies may be read and dropped on any thread.
class PackedIdentities {
  public:
    PackedIdentities() noexcept = default;
    // The identities given, all of one item (their `item` is not kept).
    explicit PackedIdentities(std::span<const Identity> identities);
    PackedIdentities(const PackedIdentities& other) noexcept;
    PackedIdentities(PackedIdentities&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    PackedIdentities& operator=(PackedIdentities other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~PackedIdentities();

    [[nodiscard]] bool empty() const noexcept { return block_ == nullptr; }
    // The identities again, each with `item`.
    [[nodiscard]] std::vector<Identity> unpack(const vault::ItemId& item) const;
    // The bytes held, for the holder's view of its own size.
    [[nodiscard]] std::size_t bytes() const noexcept;

    // One identity as packed; the texts and bytes point into the block.
    struct View {
        IdentityKind kind = IdentityKind::Password;
        std::string_view where;
        std::string_view user;
        std::span<const std::uint8_t> credential_id;
        std::span<const std::uint8_t> user_handle;
    };
    // Calls `each(view)` for every identity, in the order given.
    template <typename F>
    void for_each(F&& each) const {
        const auto data = this->data();
        std::size_t at = 0;
        while (at < data.size()) each(read_one(data, at));
    }

  private:
    struct Block;
    [[nodiscard]] std::span<const std::uint8_t> data() const noexcept;
    static View read_one(std::span<const std::uint8_t> data, std::size_t& at) noexcept;
    Block* block_ = nullptr;
};

// An item's packed identities with its id: a part of the published list.
struct PackedPart {
    vault::ItemId item;
    PackedIdentities identities;
};

// The host a site stands for: lower case, every leading "www." gone; none for an address that
// is not http or https or whose host has no dot (localhost, bare names, IPv6).
[[nodiscard]] std::optional<std::string> identity_host(std::string_view site);

// The entries of the items given (those not in the trash), in their order: per login, for each
// distinct host a password entry when the password is not empty and a code entry when it has
// code settings; then one entry per passkey.
[[nodiscard]] std::vector<Identity> build_identities(std::span<const vault::Item> items);
// The same over items held elsewhere (the vault's cache lends its own), without copying them.
[[nodiscard]] std::vector<Identity> build_identities(std::span<const vault::Item* const> items);

// SipHash-1-3 with zero keys over the count and each entry's kind and fields.
[[nodiscard]] std::uint64_t identities_fingerprint(std::span<const Identity> identities);

// The identities file's text: {"identities":[{"kind":..,"where":..,"user":..,...,"item":..}]}.
[[nodiscard]] std::string identities_file_text(std::span<const Identity> identities);

// The same two of the list these parts make joined in order, without joining them.
[[nodiscard]] std::uint64_t identities_fingerprint_in_parts(std::span<const std::span<const Identity>> parts);
[[nodiscard]] std::string identities_file_text_in_parts(std::span<const std::span<const Identity>> parts);

// The same two of the packed parts joined in order: byte for byte what the unpacked list gives.
[[nodiscard]] std::uint64_t identities_fingerprint_in_parts(std::span<const PackedPart> parts);
[[nodiscard]] std::string identities_file_text_in_parts(std::span<const PackedPart> parts);

// SipHash with `c` compression and `d` finalisation rounds and a 128-bit key (the fingerprint
// uses 1 and 3).
[[nodiscard]] std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
                                    int c, int d);

}  // namespace kestrava::autofill
