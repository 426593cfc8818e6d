// The unlocked state of an open vault: building it from a checked keyset, dropping it, and
// creating a new vault that starts unlocked.
#include <sodium.h>

#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/account/unlock.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"

namespace kestrava::vault::db {

namespace {

AccountKeysetRow keyset_row(const AccountRow& account) {
    AccountKeysetRow row;
    row.account_id = account.id;
    row.keyset_version = account.keyset_version;
    row.keyset.nonce = account.keyset_nonce;
    row.keyset.ciphertext = account.keyset_ciphertext;
    row.encryption_public_key = account.encryption_public_key;
    row.signing_public_key = account.signing_public_key;
    return row;
}

// Zeroes the caller's keyset when the scope ends, whatever the path.
struct KeysetWiper {
    Keyset& keyset;
    ~KeysetWiper() { zero_keyset_secrets(keyset); }
};

}  // namespace

static_assert(crypto_shorthash_KEYBYTES == 16 && crypto_shorthash_BYTES == 8);

std::size_t ItemIdHash::operator()(const ItemId& id) const noexcept {
    unsigned char h[crypto_shorthash_BYTES];
    crypto_shorthash(h, id.bytes.data(), id.bytes.size(), key.data());
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{h[i]} << (8 * i);
    return static_cast<std::size_t>(v);
}

ItemIdHash ItemIdHash::with_random_key() {
    ItemIdHash h;
    randombytes_buf(h.key.data(), h.key.size());
    return h;
}

UnlockedStatePtr make_unlocked_state(Keyset&& keyset, const Id16& account_id) {
    UnlockedStatePtr state(new UnlockedState);
    state->local_cache_key = derive_local_cache_key(keyset.vault_key, account_id);
    state->keyset = std::move(keyset);
    zero_keyset_secrets(keyset);
    return state;
}

void drop_unlocked_state(OpenVault& vault) noexcept {
    vault.state.reset();
}

VaultResult<void> unlock_vault(OpenVault& vault, const Key& account_unlock_key) {
    auto keyset = open_account_keyset(keyset_row(vault.account), account_unlock_key);
    if (!keyset) return fail(keyset.error());
    auto state = make_unlocked_state(std::move(*keyset), vault.account.id);
    zero_keyset_secrets(*keyset);
    drop_unlocked_state(vault);
    vault.state = std::move(state);
    return {};
}

VaultResult<void> verify_master_password(OpenVault& vault, const Key& account_unlock_key) {
    auto keyset = open_account_keyset(keyset_row(vault.account), account_unlock_key);
    if (!keyset) return fail(keyset.error());
    zero_keyset_secrets(*keyset);
    return {};
}

VaultResult<OpenVault> create_vault_schema(const std::filesystem::path& path, const AccountRow& account,
                                           Keyset& keyset) {
    KeysetWiper wiper{keyset};
    auto connection = open_vault_connection(path);
    if (!connection) return std::unexpected(connection.error());
    auto notifier = install_change_hook(*connection);
    if (auto r = write_new_vault(*connection, account); !r) return std::unexpected(r.error());
    Keyset copy = keyset;
    auto state = make_unlocked_state(std::move(copy), account.id);
    zero_keyset_secrets(copy);
    return OpenVault{std::move(state), account, std::move(*connection), std::move(notifier)};
}

}  // namespace kestrava::vault::db
