// One item's entry: its fields and search texts (entry_from_item, declared with the window's
// calls), its access fields, the subtitle of a spare key kept for someone else, its icon, and
// which entries of the previous snapshot a listing's rows keep. Any thread, except where a
// function says otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/icon_images.hpp"
#include "command/list_texts.hpp"
#include "command/snapshot/rows.hpp"
#include "command/vault_entry.hpp"

namespace kestrava::command::snapshot {

// A row whose entry is built anew: no entry of the previous snapshot is kept for it.
inline constexpr std::uint32_t kNotKept = UINT32_MAX;

// An entry's trash, ownership and permission fields, as its row's access gives them.
void copy_access_to_entry(VaultEntry& e, const Access& w);

// A spare key kept for someone else reads "Ana's account" where one's own reads its e-mail, as
// its details do: the two carry the same title. None for any other item, or when the owner is
// not known here.
std::optional<std::string> kept_key_subtitle(db::OpenVault& vault, const Item& item, const Access& w,
                                             const ListTexts& texts);

// The image of the item's own icon when it is for its first site's host, else the icon table's
// for that host; none without a host. Called on one thread at a time: `current` is one map.
std::shared_ptr<IconImage> entry_icon(const Item& item, const std::optional<std::string>& host,
                                      const std::map<std::string, vault::SiteIcon>& table,
                                      IconImages& current, const IconImages& previous);

// For each row, the position of the previous snapshot's entry built from the very same row
// (same item, same nonce: its texts cannot differ), or kNotKept; never for a spare key kept for
// someone else, whose text is its keeper's address.
std::vector<std::uint32_t> kept_entries(const FirstSection& rows, const std::vector<VaultEntry>& previous,
                                        const vault::ParallelRunner& runner);

}  // namespace kestrava::command::snapshot
