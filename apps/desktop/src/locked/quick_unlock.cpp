/*
 * Decides whether quick unlock may be used and opens the vault with the sealed account key.
 * quick_unlock_vault repeats the freshness test itself, has the provider unseal the key, and then
 * unlocks the database with it. A key that does not open the vault makes the enrolment stale, so
 * later freshness tests fail until the password is confirmed again.
 */
#include "locked/quick_unlock.hpp"

#include <iostream>

#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locked/read_ahead.hpp"

namespace kestrava::locked {

namespace {

// Drops the fraction and clamps times before the epoch to 0, since the result is unsigned: 1.9 s
// gives 1, -5 s gives 0.
std::uint64_t whole_seconds(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

bool quick_unlock_fresh(const account::QuickUnlockStore& store, std::chrono::system_clock::time_point now) {
    if (store.keys == nullptr) return false;
    const auto state = store.keys->biometry_state();
    if (!state) return false;
    const auto enrolment = account::read_quick_unlock(store);
    if (!enrolment) return false;
    const std::uint64_t s = whole_seconds(now);
    if (s < enrolment->passwordConfirmedAt) return false;
    // With a confirmation at 1000 and a period of 600, 1599 is still fresh and 1600 is not; 999
    // was turned away above, which also keeps this unsigned subtraction from wrapping.
    if (s - enrolment->passwordConfirmedAt >= store.password_period) return false;
    return vault::base64_encode(*state) == enrolment->enrolled;
}

void forget_password_confirmation(const account::QuickUnlockStore& store) {
    auto enrolment = account::read_quick_unlock(store);
    if (!enrolment) return;
    // The elapsed time then counts from the epoch, which exceeds any period shorter than several
    // decades.
    enrolment->passwordConfirmedAt = 0;
    if (!account::write_quick_unlock(store.path, *enrolment)) account::remove_quick_unlock(store);
}

QuickUnlockOutcome quick_unlock_vault(account::AccountState& accounts, std::string_view reason,
                                      std::chrono::system_clock::time_point now) {
    using platform::EnclaveFailure;
    const auto store = accounts.quick_unlock();
    if (!quick_unlock_fresh(store, now)) return std::unexpected(EnclaveFailure::Failed);
    // The freshness test returns only a yes or no, so the file is read again here and may have
    // gone in between.
    const auto enrolment = account::read_quick_unlock(store);
    if (!enrolment) return std::unexpected(EnclaveFailure::Failed);
    const auto tag = vault::base64_decode(enrolment->key);
    const auto sealed = vault::base64_decode(enrolment->sealedUnlockKey);
    if (!tag || !sealed) return std::unexpected(EnclaveFailure::Failed);
    auto opened = store.keys->open_with_enclave(*tag, *sealed, reason);
    // The provider's own error is passed on unchanged.
    if (!opened) return std::unexpected(opened.error());
    // SecretBytes wipes itself when it goes, on every path below.
    if (opened->size() != vault::Key::size()) return std::unexpected(EnclaveFailure::Failed);
    vault::Key key(std::span<const std::uint8_t, 32>(opened->data(), 32));
    auto db = vault::db::open_vault_database(accounts.vault_path);
    if (!db) {
        std::cerr << "kestrava: could not open the vault: " << db.error().message() << '\n';
        return std::unexpected(EnclaveFailure::Failed);
    }
    if (!vault::db::unlock_vault(*db, key)) {
        forget_password_confirmation(store);
        return std::unexpected(EnclaveFailure::Failed);
    }
    account::remember_account_key(accounts.kept, key.span());
    read_vault_ahead(*db);
    return std::move(*db);
}

}  // namespace kestrava::locked
