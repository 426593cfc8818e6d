// What an extension is shown of vault items: the summary of an item in a list, one whole item
// with its fields (never a concealed value), and the value of one field for a copy.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "kestrava/bridge/messages.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

// Account items travel as API keys, Wi-Fi items as secure notes.
[[nodiscard]] BridgeItemKind bridge_item_kind(vault::ItemContentKind kind) noexcept;

// The vault's cached site icons by site text, read once per request.
using SiteIcons = std::map<std::string, vault::SiteIcon>;

// A login's icon as a data URL with the stored media type and bytes unchanged: the item's own
// icon when it belongs to the login's site (the host of its first website, https only), else
// the cached icon of that site; none for other kinds or without either.
[[nodiscard]] std::optional<std::string> site_icon_data_url(const vault::Item& item, const SiteIcons& icons);
// The same with that host already found (vault::first_site_host of the login's websites).
[[nodiscard]] std::optional<std::string> site_icon_data_url(const vault::Item& item, const SiteIcons& icons,
                                                            const std::optional<std::string>& site_host);
// An identity's avatar scaled (Lanczos3) to fill 128 × 128, its middle cut out, alpha dropped,
// as a quality-75 baseline JPEG data URL; none without an avatar or when it cannot be decoded
// (PNG and JPEG are read) or encoded.
[[nodiscard]] std::optional<std::string> avatar_icon_data_url(const vault::Identity& identity);
// The picture of a list entry: the avatar of an identity, the site icon of a login.
[[nodiscard]] std::optional<std::string> item_icon_data_url(const vault::Item& item, const SiteIcons& icons);

// The summary of one item with its picture. Sharing is left out (none).
[[nodiscard]] ItemSummary build_item_summary(const vault::Item& item, const SiteIcons& icons);
// The same for a caller that has read a login's websites already: `site_host` is
// vault::first_site_host of them (and ignored for other kinds).
[[nodiscard]] ItemSummary build_item_summary(const vault::Item& item, const SiteIcons& icons,
                                             const std::optional<std::string>& site_host);

// The item with its field list by kind, concealed values left out but their entries kept; a
// login carries its site icon, an identity its avatar as the 128 × 128 JPEG of a summary (so a
// large picture cannot push the answer past the reply limit).
[[nodiscard]] BridgeItem build_bridge_item(const vault::Item& item, const SiteIcons& icons);

struct FieldValue {
    vault::SecretString value;
    bool concealed = false;
    FieldFormat format = FieldFormat::text;
    std::optional<std::string> label;  // custom fields only
};
// The value of the field `field` names, when the item's kind has that field, the position
// exists and the value is not empty; none otherwise.
[[nodiscard]] std::optional<FieldValue> field_value(const vault::Item& item, BridgeField field);

// Full Unicode case mappings of UTF-8 text (ill-formed bytes read as U+FFFD).
[[nodiscard]] std::string unicode_lower(std::string_view text);
[[nodiscard]] std::string unicode_upper(std::string_view text);

}  // namespace kestrava::bridge
