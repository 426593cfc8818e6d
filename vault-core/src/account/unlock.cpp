// The keyset check behind unlocking a vault and verifying a master password.
#include "kestrava/vault/account/unlock.hpp"

#include <sodium.h>

#include "kestrava/vault/account/keyset.hpp"

namespace kestrava::vault {

// Opens an account's keyset and checks that its private keys match the public keys in the same
// row. A failure to open is passed on unchanged, while a keyset that opens but does not match the
// row gives Corrupted.
std::expected<Keyset, CryptoError> open_account_keyset(const AccountKeysetRow& row,
                                                       const Key& account_unlock_key) {
    auto keyset = open_keyset(row.keyset, account_unlock_key, row.account_id, row.keyset_version);
    if (!keyset) return keyset;
    const PublicKey enc = x25519_public_key(keyset->encryption_key);
    const bool enc_ok = sodium_memcmp(enc.data(), row.encryption_public_key.data(), enc.size()) == 0;
    const bool sign_ok = sodium_memcmp(keyset->signing_key.public_key().data(), row.signing_public_key.data(),
                                       row.signing_public_key.size()) == 0;
    if (!enc_ok || !sign_ok) {
        // The secrets are already decrypted at this point, so they are wiped before the error
        // returns.
        zero_keyset_secrets(*keyset);
        return std::unexpected(CryptoError::Corrupted);
    }
    return keyset;
}

}  // namespace kestrava::vault
