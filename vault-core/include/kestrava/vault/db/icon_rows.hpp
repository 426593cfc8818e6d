// Sealed site icons (`icons`, keyed by a keyed digest of the site so that the site itself is
// only inside the sealed JSON), sealed named records of this device (`records`), the listing
// of the stored spaces and groups, and the reading of a typed Secret Key.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/json/json_writer.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::db {

// HMAC-SHA-256 under the local-cache key over "cimcfxuk/yqwld-dvhk-ao/i0" and the site's bytes.
IconRowId site_icon_row_id(const Key& local_cache_key, std::string_view site);

// One compact object: "site", "media_type", "data" (unpadded base64url), then "name",
// "fetched_at" and "tile" only when present.
template <typename Sink>
void write_site_icon_json(const SiteIcon& icon, JsonWriter<Sink>& w) {
    w.begin_object();
    w.key("site");
    w.string(icon.site);
    w.key("media_type");
    w.string(icon.media_type);
    w.key("data");
    w.bytes(icon.data);
    if (icon.name) {
        w.key("name");
        w.string(*icon.name);
    }
    if (icon.fetched_at) {
        w.key("fetched_at");
        w.sint(*icon.fetched_at);
    }
    if (icon.tile) {
        w.key("tile");
        w.uint(*icon.tile);
    }
    w.end_object();
}

// Seals the icon and upserts its row inside the caller's transaction, if any. Locked, Random,
// Database.
[[nodiscard]] VaultResult<void> write_site_icon_row(OpenVault& vault, const SiteIcon& icon);
// Seals the icon and upserts its row in a transaction of its own. Locked, Random, Database.
[[nodiscard]] VaultResult<void> store_site_icon(OpenVault& vault, const SiteIcon& icon);
// Every icon by its site; opens only rows whose nonce changed since the last listing.
// Locked, Corrupted (a bad row fails the whole listing), Database.
[[nodiscard]] VaultResult<std::map<std::string, SiteIcon>> list_site_icons(OpenVault& vault);

// Seals the bytes under the local-cache key and upserts the record; queues nothing.
[[nodiscard]] VaultResult<void> store_record(OpenVault& vault, std::string_view name,
                                             std::span<const std::uint8_t> bytes);
// None when never stored. Locked, Corrupted, Database.
[[nodiscard]] VaultResult<std::optional<SecretBytes>> load_record(OpenVault& vault, std::string_view name);

struct CircleRow {
    std::string kind;
    Id16 id{};
    std::string json;
    friend bool operator==(const CircleRow&, const CircleRow&) = default;
};
// Ordered by kind, then id. Corrupted for an id that is not 16 bytes.
[[nodiscard]] VaultResult<std::vector<CircleRow>> list_circles(OpenVault& vault);

// The 16 bytes of a typed "C1" Secret Key text, or InvalidSecretKey.
[[nodiscard]] VaultResult<AccountKey> parse_account_secret_key(std::string_view text);

}  // namespace kestrava::vault::db
