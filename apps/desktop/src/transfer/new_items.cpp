// Duplicates are found through an index by the digest of what is_duplicate_item compares: only
// items of one digest are compared in full, so the plain search's answer comes in time linear
// in the items, whatever they share (100,000 items of one title included). The file's items
// are filtered where they stand, so the preview holds no second copy of them.
#include "transfer/new_items.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "keepers/spare_key_field.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/transfer/duplicates.hpp"

namespace kestrava::transfer {

namespace {

struct IdHash {
    std::size_t operator()(const vault::ItemId& id) const noexcept {
        std::size_t h = 0;
        for (std::size_t i = 0; i < 8; ++i) h = (h << 8) | id.bytes[i];
        return h ^ (std::size_t(id.bytes[15]) << 3);
    }
};

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t len = b0 < 0x80           ? 1
                          : (b0 >> 5) == 0x6  ? 2
                          : (b0 >> 4) == 0xE  ? 3
                          : (b0 >> 3) == 0x1E ? 4
                                              : 0;
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
        if (ok && len > 1) {
            char32_t cp = b0 & (0x3F >> (len - 1));
            for (std::size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// An item that holds one of the own spare keys of an account other than `own_email`.
bool other_accounts_spare_key(const vault::Item& item, std::string_view own_email) {
    if (own_email.empty()) return false;
    std::string_view email;
    if (const auto* code = std::get_if<vault::AccountCode>(&item.content)) {
        email = code->email.view();
    } else if (const auto* key = std::get_if<vault::ApiKey>(&item.content)) {
        email = key->key_id.view();
    } else {
        return false;
    }
    return !keepers::same_email(email, own_email) && keepers::spare_key_field(item, email) != nullptr;
}

// A foreign export's items all carry identifiers drawn for this import, which mean nothing yet:
// handed out again in ascending order along the file, each batch's rows fall side by side in
// the vault's id-keyed indexes instead of on a page of their own each, which is what made every
// later batch's commit write and flush more of the file. The items and their order stay.
void hand_out_ids_in_order(std::vector<vault::Item>& items) {
    std::vector<vault::ItemId> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.id);
    std::ranges::sort(ids, [](const vault::ItemId& a, const vault::ItemId& b) { return a.bytes < b.bytes; });
    for (std::size_t i = 0; i < items.size(); ++i) items[i].id = ids[i];
}

}  // namespace

std::string import_file_name(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    if (name.empty())
        name = path.has_relative_path() ? path.parent_path().filename() : std::filesystem::path();
    return lossy_utf8(name.native());
}

vault::db::VaultResult<VaultSnapshot> read_vault_snapshot(vault::db::SharedVault& shared) {
    return shared.with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<VaultSnapshot> {
        auto live = vault::db::list_items(v, vault::db::ItemFilter::Live);
        if (!live) return std::unexpected(std::move(live.error()));
        auto trashed = vault::db::list_trashed_items(v);
        if (!trashed) return std::unexpected(std::move(trashed.error()));
        VaultSnapshot snapshot;
        snapshot.account_email = v.account.email;
        snapshot.taken_ids.reserve(live->size() + trashed->size());
        for (const auto& item : *live) snapshot.taken_ids.push_back(item.id);
        for (const auto& [item, at] : *trashed) snapshot.taken_ids.push_back(item.id);
        snapshot.live = std::move(*live);
        return snapshot;
    });
}

std::optional<ImportPreview> select_new_items(const std::filesystem::path& path,
                                              vault::transfer::ImportResult result,
                                              const VaultSnapshot& vault,
                                              const std::function<vault::ItemId()>& fresh_id,
                                              const std::stop_token& stop) {
    ImportPreview preview;
    preview.path = path;
    preview.file_name = import_file_name(path);
    preview.archived = result.archived;
    preview.skipped_rows = result.skipped_rows;
    preview.attachments = result.attachments;
    preview.unsupported_passkeys = result.unsupported_passkeys;
    preview.source = result.source;

    preview.kept_columns = std::move(result.kept_columns);
    preview.unnamed_values = result.unnamed_values;

    // Accepted items are moved towards the front of the file's own list, which never grows, so
    // the index may point at them where they land; a file item is known by its position there.
    struct Indexed {
        const vault::Item* item;
        std::size_t kept = SIZE_MAX;  // SIZE_MAX: a vault item
    };
    std::unordered_multimap<std::uint64_t, Indexed> by_digest;
    by_digest.reserve(vault.live.size() + result.items.size());
    for (const auto& item : vault.live)
        by_digest.emplace(vault::transfer::duplicate_digest(item), Indexed{&item});
    std::unordered_set<vault::ItemId, IdHash> taken(vault.taken_ids.begin(), vault.taken_ids.end());

    std::vector<vault::Item>& items = result.items;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if ((i & 1023) == 0 && stop.stop_requested()) return std::nullopt;
        vault::Item& item = items[i];
        if (other_accounts_spare_key(item, vault.account_email)) {
            ++preview.other_account_keys;
            continue;
        }
        const std::uint64_t digest = vault::transfer::duplicate_digest(item);
        bool in_vault = false;
        std::size_t repeats = SIZE_MAX;
        const auto [first, last] = by_digest.equal_range(digest);
        for (auto it = first; it != last && !in_vault; ++it) {
            if (!vault::transfer::is_duplicate_item(item, std::span<const vault::Item>(it->second.item, 1)))
                continue;
            if (it->second.kept == SIZE_MAX) {
                in_vault = true;
            } else if (repeats == SIZE_MAX) {
                repeats = it->second.kept;
            }
        }
        if (in_vault) {
            ++preview.duplicates;
            continue;
        }
        if (repeats != SIZE_MAX) {
            vault::Item& earlier = items[repeats];
            for (auto& tag : item.tags) {
                if (std::ranges::find(earlier.tags, tag) == earlier.tags.end())
                    earlier.tags.push_back(std::move(tag));
            }
            earlier.favorite = earlier.favorite || item.favorite;
            ++preview.repeated;
            continue;
        }
        while (taken.contains(item.id)) item.id = fresh_id();
        taken.insert(item.id);
        if (const auto* login = std::get_if<vault::Login>(&item.content))
            preview.passkeys += login->passkeys.size();
        if (kept != i) items[kept] = std::move(item);
        by_digest.emplace(digest, Indexed{&items[kept], kept});
        ++kept;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
    // A backup's identifiers are the items' own, kept as they were.
    if (preview.source != vault::transfer::ImportSource::Backup) hand_out_ids_in_order(items);
    preview.items = std::move(items);
    return preview;
}

vault::db::VaultResult<std::optional<ImportPreview>> find_new_items(vault::db::SharedVault& vault,
                                                                    const std::filesystem::path& path,
                                                                    vault::transfer::ImportResult result,
                                                                    const std::stop_token& stop) {
    auto snapshot = read_vault_snapshot(vault);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    return select_new_items(
        path, std::move(result), *snapshot, [] { return vault::new_item_id(); }, stop);
}

}  // namespace kestrava::transfer
