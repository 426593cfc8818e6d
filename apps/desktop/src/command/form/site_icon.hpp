// The icon of the site typed as a login's first website: looked up a moment after the host
// last changed, from a recent icon of a stored login, then the icon cache, then the fetcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/form/item_form.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::command::form {

inline constexpr int kSiteIconPauseMs = 600;
// How old a stored login's icon may be and still be taken.
inline constexpr std::int64_t kReusedIconMaxAgeMs = 7'776'000'000;

// Starts, replaces or drops the form's lookup when the wanted host differs from the looked-up
// one: a login's first https website's host, none for other kinds and for bulk edits.
void update_site_icon_lookup(ItemForm& form);

// The vault's own answer for `host`, under the vault's lock: the latest recent tile-2 icon of a
// live login for that host, else the icon cache's entry, else none. Locked while locked.
[[nodiscard]] vault::db::VaultResult<std::optional<vault::SiteIcon>> stored_site_icon(
    vault::db::SharedVault& vault, const std::string& host, std::int64_t now_ms);

// Takes `icon` when the form still wants an icon for its site.
void apply_site_icon(ItemForm& form, vault::SiteIcon icon);

// Media types the form draws; an icon of another type is kept without an image.
[[nodiscard]] bool drawable_icon_type(std::string_view media_type);

// The name the icon found for the login's current first site suggests as its title; none
// while no lookup for that site has answered with a name.
[[nodiscard]] std::optional<std::string> site_title_suggestion(const ItemForm& form);

}  // namespace kestrava::command::form
