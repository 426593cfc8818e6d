// The account row's master-password material, replaced in one statement.
#include "kestrava/vault/db/account_keyset.hpp"

#include "row_helpers.hpp"

namespace kestrava::vault::db {

// Replaces the KDF parameters, salt and sealed keyset of the single account row, first in the
// database and then in the vault's in-memory copy. Range checks run before the transaction opens,
// so bad input touches neither. Memory changes only after COMMIT succeeds, which keeps it from
// getting ahead of the file.
VaultResult<void> rewrite_account_keyset(OpenVault& vault, const AccountKeyset& keyset) {
    if (!kdf_params_in_range(keyset.params)) return fail(VaultErrorKind::InvalidKdfParams);
    if (!fits_column(keyset.keyset_version)) return fail(VaultErrorKind::Corrupted);
    auto& c = vault.connection;
    if (auto r = c.exec("BEGIN IMMEDIATE"); !r) return fail(r.error());
    // The result of ROLLBACK is dropped so that the caller sees the error that caused it.
    auto rollback = [&](const SqliteError& error) {
        (void)c.exec("ROLLBACK");
        return fail(error);
    };
    {
        auto st = c.prepare(
            "UPDATE account SET kdf_memory_kib = ?1, kdf_iterations = ?2, kdf_parallelism = ?3, salt = ?4, "
            "keyset_version = ?5, keyset = ?6 WHERE singleton = 1");
        if (!st) return rollback(st.error());
        const Bytes blob = join_blob(keyset.keyset);
        // The braced list runs all six binds before the loop looks at the first result.
        for (auto r :
             {st->bind_int(1, keyset.params.memory_kib), st->bind_int(2, keyset.params.iterations),
              st->bind_int(3, keyset.params.parallelism), st->bind_blob(4, keyset.salt),
              st->bind_int(5, static_cast<std::int64_t>(keyset.keyset_version)), st->bind_blob(6, blob)}) {
            if (!r) return rollback(r.error());
        }
        if (auto r = st->run(); !r) return rollback(r.error());
    }
    // A COMMIT that fails can leave the transaction open, hence the rollback here too.
    if (auto r = c.exec("COMMIT"); !r) return rollback(r.error());
    AccountRow& row = vault.account;
    row.kdf_memory_kib = keyset.params.memory_kib;
    row.kdf_iterations = keyset.params.iterations;
    row.kdf_parallelism = keyset.params.parallelism;
    row.salt = keyset.salt;
    row.keyset_version = keyset.keyset_version;
    row.keyset_nonce = keyset.keyset.nonce;
    row.keyset_ciphertext = keyset.keyset.ciphertext;
    return {};
}

}  // namespace kestrava::vault::db
