/*
 * Opens the vault with the master password on a pool worker and posts the outcome to the main
 * thread. open_with_password opens the database, fetches the secret key sealed for this device,
 * derives the unlock key from both secrets and leaves the account key in accounts.kept, which
 * re-enrolment is then given. The asynchronous path sends the outcome first and re-enrols
 * afterwards, while unlock_vault_task does both before it returns. One mutex keeps re-enrolment
 * and quick unlock from using the enrolment at the same time.
 */
#include "locked/password_unlock.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThreadPool>
#include <iostream>
#include <mutex>

#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locked/read_ahead.hpp"
#include "settings/stores.hpp"

namespace kestrava::locked {

using account::CallError;

std::optional<vault::AccountKey> read_device_secret_key(const account::AccountState& accounts) {
    const auto stored = account::read_device_secrets(accounts.device_secrets);
    if (!stored || accounts.device_secrets.keys == nullptr) return std::nullopt;
    const auto tag = vault::base64_decode(stored->key);
    const auto sealed = vault::base64_decode(stored->sealedSecretKey);
    if (!tag || !sealed) return std::nullopt;
    auto opened = accounts.device_secrets.keys->open_device_secret(*tag, *sealed);
    if (!opened || opened->size() != vault::AccountKey::size()) return std::nullopt;
    // The span has a fixed extent of 16 and checks nothing itself, so the size test above has to
    // come first.
    return vault::AccountKey(std::span<const std::uint8_t, 16>(opened->data(), 16));
}

bool secret_service_running() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    const auto name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name).value()) return true;
    // A service that is not running but that the bus can start on demand counts as well.
    return bus.interface()->activatableServiceNames().value().contains(name);
}

namespace {

// The detail goes to standard error only; the caller gets the general internal error.
UnlockOutcome internal_failure(const vault::db::VaultError& error) {
    std::cerr << "kestrava: vault error: " << error.message() << '\n';
    return std::unexpected(CallError::internal());
}

// Quick unlock reads the enrolment that a re-enrolment replaces; one at a time.
std::mutex& enrolment_mutex() {
    static std::mutex m;
    return m;
}

// Takes the enrolment mutex itself, which is not recursive, so a caller must not hold it already.
void reenrol_after_unlock(account::AccountState& accounts, const UnlockEnvironment& env) {
    std::lock_guard lock(enrolment_mutex());
    account::reenrol_quick_unlock(accounts.kept, accounts.settings_path, accounts.quick_unlock(), env.now);
}

}  // namespace

UnlockOutcome unlock_vault_task(account::AccountState& accounts, vault::SecretString password,
                                const UnlockEnvironment& env) {
    auto outcome = open_with_password(accounts, std::move(password), env);
    if (outcome) reenrol_after_unlock(accounts, env);
    return outcome;
}

UnlockOutcome open_with_password(account::AccountState& accounts, vault::SecretString password,
                                 const UnlockEnvironment& env) {
    auto db = vault::db::open_vault_database(accounts.vault_path);
    if (!db) return internal_failure(db.error());
    // The sealed rows are read while the keyring answers and the keys are derived, which
    // needs none of them; on a way out before the listing the scan stops before the vault goes.
    auto scan = vault::db::scan_rows_ahead(*db);
    const auto secret_key = read_device_secret_key(accounts);
    if (!secret_key) {
        // A damaged file would be blamed on a keyring that answered: the person then unlocks a
        // keyring that is open and tries again, to no end.
        if (account::device_file_damaged(accounts.device_secrets))
            return std::unexpected(CallError::device_keys(CallError::DeviceKeysCause::DeviceFile));
        // Without a keyring_running function the cause is Failed; Unavailable needs a function
        // that was asked and returned false.
        const bool missing = env.keyring_running && !env.keyring_running();
        return std::unexpected(CallError::device_keys(missing ? CallError::DeviceKeysCause::Unavailable
                                                              : CallError::DeviceKeysCause::Failed));
    }
    const auto& row = db->account;
    // The costs come from the account row, not from constants, so the derivation repeats with the
    // values stored in this vault.
    const vault::KdfParams params{row.kdf_memory_kib, row.kdf_iterations, row.kdf_parallelism};
    auto keys = vault::unlock_with_master_password(password.view(), *secret_key, row.id, row.salt, params);
    // Nothing after the derivation needs the password, so it is cleared before the result is even
    // looked at.
    password.clear();
    if (!keys) return internal_failure(vault::db::crypto_to_vault_error(keys.error()));
    if (auto unlocked = vault::db::unlock_vault(*db, keys->account_unlock_key); !unlocked) {
        // Only this kind is reported as a wrong password; other unlock errors, such as a failed
        // read, are logged and become internal.
        if (unlocked.error() == vault::db::VaultErrorKind::WrongPassword) {
            return std::unexpected(CallError::wrong_password());
        }
        return internal_failure(unlocked.error());
    }
    // Remembered only once the key has opened the vault, so a mistyped password never replaces the
    // kept key.
    account::remember_account_key(accounts.kept, keys->account_unlock_key.span());
    read_vault_ahead(*db, std::move(scan));
    return std::move(*db);
}

namespace {

// Delivers the outcome of one piece of blocking work on the main thread exactly once; work
// that ends without one (an exception, or dropped before it ran) delivers `fallback`.
template <typename Outcome>
class Delivery {
  public:
    Delivery(std::function<void(Outcome)> done, Outcome fallback)
        : done_(std::make_shared<std::function<void(Outcome)>>(std::move(done))),
          fallback_(std::move(fallback)) {}
    // A moved-from Delivery has a null done_, so its destructor sends nothing and the fallback
    // cannot go out twice.
    Delivery(Delivery&& other) noexcept = default;
    Delivery(const Delivery&) = delete;
    ~Delivery() {
        if (done_ && !sent_) send(std::move(fallback_));
    }
    void send(Outcome outcome) {
        sent_ = true;
        // The outcome is moved, not copied, on its way out; the shared holder lets the posted
        // lambda be copied all the same.
        auto holder = std::make_shared<Outcome>(std::move(outcome));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = done_, holder] { (*done)(std::move(*holder)); },
            Qt::QueuedConnection);
    }

  private:
    std::shared_ptr<std::function<void(Outcome)>> done_;
    Outcome fallback_;
    bool sent_ = false;
};

// `after` runs on the same worker once the outcome has gone out (or the work failed).
template <typename Outcome, typename Work>
void run_on_pool(QThreadPool& pool, Work work, std::function<void(Outcome)> done, Outcome fallback,
                 std::function<void()> after = {}) {
    // Delivery cannot be copied, and the shared pointers keep the pool's lambda copyable.
    auto delivery = std::make_shared<Delivery<Outcome>>(std::move(done), std::move(fallback));
    auto shared_work = std::make_shared<Work>(std::move(work));
    pool.start([delivery, shared_work, after = std::move(after)]() mutable {
        settings::stores::name_api_thread();
        try {
            delivery->send((*shared_work)());
        } catch (...) {
            // The fallback goes out when the delivery is dropped below.
        }
        // The order matters: the work goes first with all it captured, then the delivery, which
        // posts the fallback if nothing was sent, and only then does the slower follow-up run.
        shared_work.reset();
        delivery.reset();
        if (after) after();
    });
}

}  // namespace

void start_password_unlock(QThreadPool& pool, std::shared_ptr<account::AccountState> accounts,
                           vault::SecretString password, std::function<void(UnlockOutcome)> done,
                           UnlockEnvironment env) {
    // The work lambda is not mutable, so its captures are const; through the pointer the password
    // can still be moved out.
    auto secret = std::make_shared<vault::SecretString>(std::move(password));
    // Written by the work and read by the follow-up, one after the other on the same worker, so it
    // needs no lock. It stays false when the work throws, and then nothing is re-enrolled.
    auto opened = std::make_shared<bool>(false);
    // Built before the work because it copies accounts and env, which the work's captures then
    // move from.
    auto after = [accounts, opened, env] {
        if (*opened) reenrol_after_unlock(*accounts, env);
    };
    auto work = [accounts = std::move(accounts), secret, opened, env = std::move(env)]() -> UnlockOutcome {
        auto outcome = open_with_password(*accounts, std::move(*secret), env);
        *opened = outcome.has_value();
        return outcome;
    };
    run_on_pool<UnlockOutcome>(pool, std::move(work), std::move(done), std::unexpected(CallError::internal()),
                               std::move(after));
}

void open_vault(QThreadPool& pool, std::shared_ptr<account::AccountState> accounts, std::string reason,
                std::function<void(QuickUnlockOutcome)> done,
                std::function<std::chrono::system_clock::time_point()> now) {
    auto work = [accounts = std::move(accounts), reason = std::move(reason),
                 now = std::move(now)]() -> QuickUnlockOutcome {
        // Held through the whole quick unlock, the presence check included, so a re-enrolment
        // waits until it ends. The clock is read after the lock is taken, so time spent waiting
        // counts towards the freshness test.
        std::lock_guard lock(enrolment_mutex());
        return quick_unlock_vault(*accounts, reason, now());
    };
    run_on_pool<QuickUnlockOutcome>(pool, std::move(work), std::move(done),
                                    std::unexpected(platform::EnclaveFailure::Failed));
}

QThreadPool& unlock_pool() {
    return settings::stores::api_pool();
}

}  // namespace kestrava::locked
