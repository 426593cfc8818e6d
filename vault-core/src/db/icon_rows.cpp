// Site-icon rows, named records, stored circles and the Secret Key reader.
#include "kestrava/vault/db/icon_rows.hpp"

#include <sodium.h>

#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "row_helpers.hpp"

namespace kestrava::vault::db {

namespace {

// Keeps site icons and named records sealed under the vault's local cache key, and also reads
// stored circles and the account's Secret Key text. An icon's row id is a keyed hash of its site,
// so the site name itself appears only inside the ciphertext. Sealing and opening must pass the
// same label, account id and row id or name as associated data, or the row no longer opens.
// Listings serve icons from the in-memory cache while the nonce matches, and otherwise open the
// row and cache it.
constexpr std::string_view kIconIdLabel = "cimcfxuk/yqwld-dvhk-ao/i0";
constexpr std::string_view kIconLabel = "kestrava/cache-icon/v1";
constexpr std::string_view kRecordLabel = "kestrava/cache-record/v1";

// Wraps the error again so that it converts to a VaultResult of another value type.
std::unexpected<VaultError> pass(const VaultError& e) {
    return std::unexpected(e);
}

}  // namespace

// Computes HMAC-SHA256 over the label followed by the site, keyed with the local cache key. The
// same site gives the same id under one key, which lets a later write find and replace the row; a
// different key gives unrelated ids.
IconRowId site_icon_row_id(const Key& local_cache_key, std::string_view site) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, local_cache_key.data(), local_cache_key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(kIconIdLabel.data()),
                                  kIconIdLabel.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(site.data()), site.size());
    IconRowId id{};
    crypto_auth_hmacsha256_final(&st, id.data());
    // The hash state is derived from the cache key, so it is wiped before the stack frame is
    // released.
    sodium_memzero(&st, sizeof st);
    return id;
}

// Opens no transaction of its own, so a caller can group several icon writes in one;
// store_site_icon wraps a single write.
VaultResult<void> write_site_icon_row(OpenVault& vault, const SiteIcon& icon) {
    // The lock check comes before the first use of vault.state, which supplies the key.
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    const IconRowId id = site_icon_row_id(vault.state->local_cache_key, icon.site);
    SecretString json;
    json.reserve(128);
    JsonSecretStringSink sink{json};
    JsonWriter writer(sink);
    write_site_icon_json(icon, writer);
    // The row id is part of the associated data, so a ciphertext copied onto another icon's row
    // fails to open there.
    auto sealed =
        aead_seal(vault.state->local_cache_key, detail::local_row_ad(kIconLabel, vault.account.id, id),
                  detail::as_bytes(json.view()));
    if (!sealed) return fail(sealed.error());
    auto stmt = vault.connection.cached(
        "INSERT INTO icons (id, nonce, ciphertext) VALUES (?1, ?2, ?3)\n"
        "ON CONFLICT (id) DO UPDATE SET nonce = excluded.nonce, ciphertext = excluded.ciphertext");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id));
    KV_BIND(stmt->bind_blob(2, sealed->nonce));
    KV_BIND(stmt->bind_blob(3, sealed->ciphertext));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

VaultResult<void> store_site_icon(OpenVault& vault, const SiteIcon& icon) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    auto tx = Transaction::begin(vault.connection);
    if (!tx) return fail(tx.error());
    // Returning here leaves the transaction uncommitted, and it rolls back as it goes out of
    // scope.
    if (auto r = write_site_icon_row(vault, icon); !r) return r;
    if (auto r = tx->commit(); !r) return fail(r.error());
    return {};
}

namespace {

VaultResult<SiteIcon> open_icon_row(OpenVault& vault, const IconRowId& id, const Nonce& nonce) {
    UnlockedState& state = *vault.state;
    // Matching on the nonce as well means a row replaced since the listing read it is reported as
    // missing, rather than decrypted with the wrong nonce.
    auto stmt = vault.connection.cached("SELECT ciphertext FROM icons WHERE id = ?1 AND nonce = ?2");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id));
    KV_BIND(stmt->bind_blob(2, nonce));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(no_row_error());
    auto plain = aead_open(state.local_cache_key, detail::local_row_ad(kIconLabel, vault.account.id, id),
                           nonce, stmt->column_blob(0));
    if (!plain) return fail(VaultErrorKind::Corrupted);
    std::optional<SiteIcon> icon;
    {
        JsonReader reader(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
        auto parsed = read_site_icon_json(reader);
        // The icon is kept only if the JSON parses and reader.finish() also succeeds.
        if (parsed && reader.finish()) icon = std::move(*parsed);
    }
    // The reader only views these bytes, so its block ends before they are cleared. Both the good
    // and the bad parse pass through this line.
    plain->clear();
    if (!icon) return fail(VaultErrorKind::Corrupted);
    // Recomputing the id from the decrypted site shows that the content belongs to the row it was
    // stored under.
    if (site_icon_row_id(state.local_cache_key, icon->site) != id) return fail(VaultErrorKind::Corrupted);
    return std::move(*icon);
}

}  // namespace

VaultResult<std::map<std::string, SiteIcon>> list_site_icons(OpenVault& vault) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    UnlockedState& state = *vault.state;
    // Ciphertexts are left out because a cached icon does not need them; open_icon_row fetches one
    // for each miss.
    auto stmt = vault.connection.cached("SELECT id, nonce FROM icons");
    if (!stmt) return fail(stmt.error());
    std::map<std::string, SiteIcon> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        IconRowId id{};
        Nonce nonce{};
        if (!detail::copy_exact(stmt->column_blob(0), id) ||
            !detail::copy_exact(stmt->column_blob(1), nonce)) {
            return fail(VaultErrorKind::Corrupted);
        }
        std::optional<SiteIcon> icon;
        {
            std::lock_guard lock(state.cache_mutex);
            auto it = state.icons.find(id);
            // An equal id is not enough: a rewritten row keeps its id, and the differing nonce is
            // what marks the cached icon as stale.
            if (it != state.icons.end() && it->second.nonce == nonce) icon = it->second.icon;
        }
        if (!icon) {
            // The cache mutex is not held while the row is read and decrypted; it is taken again
            // only for the insert.
            auto opened = open_icon_row(vault, id, nonce);
            if (!opened) return pass(opened.error());
            std::lock_guard lock(state.cache_mutex);
            state.icons.insert_or_assign(id, IconCacheEntry{nonce, *opened});
            icon = std::move(*opened);
        }
        // The site is copied out first because the icon holding it is moved in the same call.
        std::string site = icon->site;
        out.insert_or_assign(std::move(site), std::move(*icon));
    }
}

// The name stays readable in its column but is bound into the associated data, so bytes sealed
// under one name do not open under another.
VaultResult<void> store_record(OpenVault& vault, std::string_view name, std::span<const std::uint8_t> bytes) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    auto sealed =
        aead_seal(vault.state->local_cache_key,
                  detail::local_row_ad(kRecordLabel, vault.account.id, detail::as_bytes(name)), bytes);
    if (!sealed) return fail(sealed.error());
    auto stmt = vault.connection.cached(
        "INSERT INTO records (name, nonce, ciphertext) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (name) DO UPDATE SET nonce = excluded.nonce, ciphertext = excluded.ciphertext");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_text(1, name));
    KV_BIND(stmt->bind_blob(2, sealed->nonce));
    KV_BIND(stmt->bind_blob(3, sealed->ciphertext));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

VaultResult<std::optional<SecretBytes>> load_record(OpenVault& vault, std::string_view name) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    auto stmt = vault.connection.cached("SELECT nonce, ciphertext FROM records WHERE name = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_text(1, name));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // A record never stored is an empty optional, whereas one that exists but does not open is
    // Corrupted.
    if (!*row) return std::optional<SecretBytes>();
    Nonce nonce{};
    if (!detail::copy_exact(stmt->column_blob(0), nonce)) return fail(VaultErrorKind::Corrupted);
    auto plain = aead_open(vault.state->local_cache_key,
                           detail::local_row_ad(kRecordLabel, vault.account.id, detail::as_bytes(name)),
                           nonce, stmt->column_blob(1));
    if (!plain) return fail(VaultErrorKind::Corrupted);
    return std::optional(std::move(*plain));
}

// Needs no unlocked vault, since these rows are read as they stand and no key is involved.
VaultResult<std::vector<CircleRow>> list_circles(OpenVault& vault) {
    auto stmt = vault.connection.cached("SELECT kind, id, json FROM server_circles ORDER BY kind, id");
    if (!stmt) return fail(stmt.error());
    std::vector<CircleRow> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        CircleRow c;
        c.kind = std::string(stmt->column_text(0));
        if (!detail::copy_exact(stmt->column_blob(1), c.id)) return fail(VaultErrorKind::Corrupted);
        c.json = std::string(stmt->column_text(2));
        out.push_back(std::move(c));
    }
}

VaultResult<AccountKey> parse_account_secret_key(std::string_view text) {
    auto key = parse_secret_key_text("C1", text);
    // Every parse failure becomes InvalidSecretKey, so the caller does not learn which part of the
    // text was wrong.
    if (!key) return fail(VaultErrorKind::InvalidSecretKey);
    return std::move(*key);
}

}  // namespace kestrava::vault::db
