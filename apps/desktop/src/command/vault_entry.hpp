// The command window's snapshot records: one VaultEntry per item, the spaces, the notices of
// items newly shared with the user. Plain data, Qt-free; icons are held as shared handles
// to images that the icon cache decodes on first draw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/entry_list.hpp"
#include "command/folded_text.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/site_match.hpp"

namespace kestrava::command {

using SpaceId = std::array<std::uint8_t, 16>;

class IconImage;  // icon_images.hpp

// Item kinds by their byte value.
enum : std::uint8_t {
    kKindLogin = 0,
    kKindSecureNote = 1,
    kKindCreditCard = 2,
    kKindIdentity = 3,
    kKindApiKey = 4,
    kKindAccount = 5,
    kKindWifi = 6,
    kNoKind = 255,
};

// Command window categories.
enum : std::uint8_t {
    kCategoryAll = 0,
    kCategoryMine = 1,
    kCategoryShared = 2,
    kCategorySharedByMe = 3,
    kCategorySpace = 4,
    kCategoryArchived = 5,
    kCategoryTrash = 6,
};

// One website of a login as read once per reload: whether it reads as an address, its
// lower-cased host and the length of the host's registrable domain, which ends it. Page
// matching reads the address again from the website's text (match_entry_site), only for the
// few sites whose host or domain is the page's: a parsed address kept per login would cost
// more than the rest of the entry.
struct EntrySite {
    FoldedText host;           // empty without a host
    std::uint16_t domain = 0;  // the registrable domain's length at the end of `host`; 0: none
    bool reads = false;        // the website reads as an address
    [[nodiscard]] std::string_view domain_view() const noexcept {
        const std::string_view h = host.view();
        return h.substr(h.size() - domain);
    }
};

// Hash of an item identifier for the per-keystroke maps; identifiers are random already.
struct ItemIdHash {
    std::size_t operator()(const vault::ItemId& id) const noexcept {
        std::size_t v = 0;
        for (std::size_t i = 0; i < sizeof v; ++i) v = (v << 8) | id.bytes[i];
        return v;
    }
};

// Held once per item, for every item of the vault: the members are laid out largest first so
// that none is padded, and the short lists hold one pointer each (EntryList).
struct VaultEntry {
    std::optional<std::int64_t> trashed_at;
    std::string title;
    std::string subtitle;  // a login's user name when `has_username`
    // Once the snapshot's search index is built, read from its buffers (read_texts_from_index).
    FoldedText folded_title;
    FoldedText search_text;
    // The card's number as shown, masked; empty for other kinds.
    FoldedText masked_card_number;
    std::optional<FoldedText> provider_name;
    std::shared_ptr<IconImage> icon;
    // Texts of their own, sixteen bytes each: a string's 32 held every website twice over.
    EntryList<FoldedText> websites;
    EntryList<FoldedText> passkey_sites;
    EntryList<FoldedText> tags;
    // Read once per reload so that a keystroke only compares: each tag folded, each website
    // read as an address.
    EntryList<FoldedText> folded_tags;
    EntryList<EntrySite> sites;
    std::int64_t updated_at = 0;
    vault::ItemId item_id;
    SpaceId space_id{};
    // The nonce of the item row this entry was built from: the next reload keeps the entry
    // while the row keeps it. None for an entry built from an item alone.
    std::optional<vault::Nonce> row_nonce;
    bool mine = false;
    bool in_space = false;
    bool received = false;
    bool shared = false;
    bool archived = false;
    bool trashed = false;
    bool owner_deleted = false;
    bool can_manage = false;
    bool can_edit = false;
    bool subtitle_monospace = false;
    bool favorite = false;
    bool has_totp = false;
    bool has_username = false;  // a login whose user name is not empty
    std::uint8_t main_field = 0;
    std::uint8_t kind = 0;
    std::uint8_t card_issuer = 255;
};

struct SpaceLabel {
    std::string name;
    SpaceId space_id{};
    friend bool operator==(const SpaceLabel&, const SpaceLabel&) = default;
};

struct ItemReceived {
    std::string sharer_name;
    std::string item_title;
    vault::ItemId item_id;
    std::uint8_t level = 0;
    friend bool operator==(const ItemReceived&, const ItemReceived&) = default;
};

}  // namespace kestrava::command
