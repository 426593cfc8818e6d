/*
 * Carries out the removal of a keeper, the return of a kept item and the renewal of the recovery
 * code. Blocking functions do the requests in order and report through return values; the start
 * functions take the vault and account state from vault_and_accounts, run a blocking function on
 * the service runtime and handle its result in a completion. A removal with a password runs in a
 * fixed order: confirm the password, take the access, renew the code. The service's latest list of
 * holders travels back beside the result, so that even a half-finished removal can be recorded.
 */
#include "keepers/keeper_removal.hpp"

#include <QPointer>
#include <iostream>

#include "backup/spare_keys.hpp"
#include "i18n/translations.hpp"
#include "keepers/keeper_invitations.hpp"
#include "keepers/keepers.hpp"
#include "keepers/recovery_renewal.hpp"
#include "keepers/starter_items.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::keepers {
namespace {

// Takes a confirmation instead of a password, so a caller can check the password early and renew
// later. The session is obtained first because the renewal needs its identity epoch; without a
// session nothing is renewed.
account::CallResult<void> renew_with(const std::shared_ptr<account::AccountState>& state,
                                     vault::db::SharedVault& vault, const account::Confirmation& confirmation,
                                     bool english) {
    auto session = account::obtain_service_session(*state);
    if (!session) return std::unexpected(session.error());
    const SpareKeyCodes codes = [](const std::vector<vault::Item>& listed, std::string_view email,
                                   const vault::AccountKey& key, const vault::RecoveryCode& recovery,
                                   bool in_english) {
        return find_spare_key_codes(listed, email, key, recovery, in_english);
    };
    return run_recovery_code_renewal(state, vault, session->identity_epoch, confirmation, english, codes);
}

// The kind is compared first, so an error of another kind never matches, whatever its code text
// holds.
bool is_code(const account::CallError& e, std::string_view code) {
    return e.kind == account::CallError::Code && e.code == code;
}

}  // namespace

account::CallResult<void> renew_code_with_password(const std::shared_ptr<account::AccountState>& state,
                                                   vault::db::SharedVault& vault,
                                                   vault::SecretString password, bool english) {
    auto confirmation = account::confirm_master_password(*state, std::move(password));
    if (!confirmation) return std::unexpected(confirmation.error());
    return renew_with(state, vault, *confirmation, english);
}

KeeperRemoval remove_keeper(const std::shared_ptr<account::AccountState>& state,
                            vault::db::SharedVault& vault, const vault::ItemId& item,
                            const sync::IdBytes& keeper, std::optional<vault::SecretString> password,
                            bool english) {
    std::optional<account::Confirmation> confirmation;
    // Without a password the confirmation stays empty, and the function later stops after the
    // removal with the code unchanged.
    if (password) {
        auto confirmed = account::confirm_master_password(*state, std::move(*password));
        // The moved-from password is dropped here, before any request for the removal starts; from
        // now on only the confirmation is carried.
        password.reset();
        if (!confirmed) {
            KeeperRemoval out{std::unexpected(confirmed.error()), std::nullopt};
            // After a wrong password the holders stay empty and no list is read. Other failures
            // still try a read, so the caller gets a fresh list along with the error.
            if (confirmed.error().kind != account::CallError::WrongPassword) {
                auto read = read_item_access(*state, vault, item);
                if (read) out.holders = std::move(*read);
            }
            return out;
        }
        confirmation = std::move(*confirmed);
    }
    auto access = take_access(*state, vault, item, keeper);
    // A keeper who is already gone counts as removed: "not_found" is replaced by the result of a
    // plain read. For example, if a second device removed the keeper first, the read succeeds and
    // the new code is still made. If the read fails, its error takes the place of "not_found" and
    // the branch below returns it.
    if (!access && is_code(access.error(), "not_found")) access = read_item_access(*state, vault, item);
    if (!access) {
        KeeperRemoval out{std::unexpected(access.error()), std::nullopt};
        if (auto read = read_item_access(*state, vault, item)) out.holders = std::move(*read);
        return out;
    }
    if (!confirmation) return {account::CallResult<void>{}, std::move(*access)};
    auto renewed = renew_with(state, vault, *confirmation, english);
    confirmation.reset();
    if (renewed) return {account::CallResult<void>{}, std::move(*access)};
    // The keeper is gone on the service either way; the list is read again for the record.
    KeeperRemoval out;
    // From here the removal has succeeded and only the renewal failed, so the result must tell the
    // two apart. "code_unconfirmed" keeps its own error; a lost connection, for instance, would
    // reach the caller as "removed_without_code", with the cause only in the log.
    if (is_code(renewed.error(), "code_unconfirmed")) {
        out.result = std::unexpected(renewed.error());
    } else {
        std::cerr << "kestrava: the person was removed but the code stayed: " << renewed.error().diagnostic()
                  << '\n';
        out.result = std::unexpected(account::CallError::of_code("removed_without_code"));
    }
    // A failed read leaves the holders empty and does not replace the renewal's error.
    if (auto read = read_item_access(*state, vault, item)) out.holders = std::move(*read);
    return out;
}

account::CallResult<void> leave_kept_item(account::AccountState& state, vault::db::SharedVault& vault,
                                          const vault::ItemId& item) {
    // The returned access list is dropped; callers learn only whether leaving worked.
    auto left = leave_shared_item(state, vault, item);
    if (!left) return std::unexpected(left.error());
    return {};
}

void make_new_recovery_code(globals::Globals& globals, QObject* context, vault::SecretString password,
                            std::function<void(account::CallResult<void>)> done) {
    auto both = vault_and_accounts(globals);
    if (!both) {
        password.clear();
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    // The language is read before the task starts and captured by value, so the pool thread does
    // not ask the interface for it.
    const bool english = i18n::ui_in_english();
    // The password lives in the task; it is wiped with the task even when the task never runs.
    auto held = std::make_shared<vault::SecretString>(std::move(password));
    QPointer<QObject> target(context);
    // The completion is tied to globals, not to the caller's context: a window closed meanwhile
    // must not stop the sync request. The QPointer turns null when that window is destroyed, and
    // then only the callback is skipped.
    account::run_on_service_runtime(
        &globals,
        [both = *both, held, english]() {
            return renew_code_with_password(both.accounts, *both.vault, std::move(*held), english);
        },
        [&globals, target, done = std::move(done)](account::CallResult<void> result) {
            if (result) syncing::request_sync(globals);
            if (target) done(std::move(result));
        });
}

void start_keeper_removal(globals::Globals& globals, QObject* context, vault::ItemId item,
                          sync::IdBytes keeper, std::optional<vault::SecretString> password,
                          std::function<void(account::CallResult<void>)> done) {
    auto both = vault_and_accounts(globals);
    if (!both) {
        if (password) password->clear();
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    const bool english = i18n::ui_in_english();
    auto held = std::make_shared<std::optional<vault::SecretString>>(std::move(password));
    QPointer<QObject> target(context);
    account::run_on_service_runtime(
        &globals,
        [both = *both, held, item, keeper, english]() -> account::CallResult<KeeperRemoval> {
            return remove_keeper(both.accounts, *both.vault, item, keeper, std::move(*held), english);
        },
        [&globals, target, item, done = std::move(done)](account::CallResult<KeeperRemoval> ended) {
            // Two layers of result are flattened into one: the outer error means the task gave no
            // KeeperRemoval at all, the inner one is the removal's own. Only the inner result is
            // moved out, so the holders can still be read below.
            account::CallResult<void> result =
                ended ? std::move(ended->result) : std::unexpected(ended.error());
            // Worked out before the result is moved into the callback. A wrong password changed
            // nothing on the service, so recording and sync are both skipped.
            const bool wrong_password = !result && result.error().kind == account::CallError::WrongPassword;
            if (!wrong_password) {
                if (ended && ended->holders) {
                    // The backup state may be absent, in which case the list is not recorded but
                    // the sync is still requested.
                    if (auto* state = backup::current_backup_state(globals)) {
                        backup::record_item_keepers(*state, item, *ended->holders,
                                                    backup::item_access_count(globals, item));
                        globals.notify<backup::State>();
                    }
                }
                syncing::request_sync(globals);
            }
            // Runs last, so the callback already finds the recorded holders in the state.
            if (target) done(std::move(result));
        });
}

void start_leaving_kept_item(globals::Globals& globals, QObject* context, vault::ItemId item,
                             std::function<void(account::CallResult<void>)> done) {
    auto both = vault_and_accounts(globals);
    if (!both) {
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    QPointer<QObject> target(context);
    account::run_on_service_runtime(
        &globals, [both = *both, item]() { return leave_kept_item(*both.accounts, *both.vault, item); },
        [target, done = std::move(done)](account::CallResult<void> result) {
            if (target) done(std::move(result));
        });
}

}  // namespace kestrava::keepers
