// The spare-key work after each sync run, over the application's globals.
#include "keepers/spare_key_runs.hpp"

#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "account/sync_run.hpp"
#include "backup/backup_lists.hpp"
#include "backup/spare_keys.hpp"
#include "globals/app_globals.hpp"
#include "keepers/keeper_invitations.hpp"
#include "keepers/keepers.hpp"
#include "kestrava/sync/backup/spare_key_state.hpp"
#include "profile/account_stores.hpp"
#include "settings/settings_globals.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::keepers {

namespace {

// Connects the spare-key logic in `backup` to the application's globals: the open vault, the
// account, the shared state and the stores. spare_key_work packs that access into callbacks, and
// apply_checked_backup hands them over together with lists that were checked against the vault.
// Item access requests run on the service pool, and their results are turned into the answer type
// `backup` expects. The callbacks refer to the globals without owning them, so the globals must
// outlive them.
backup::AccessAnswer access_answer(account::CallResult<sync::ItemAccess> result) {
    if (result) return std::move(*result);
    return std::unexpected(account::run_failure_of(result.error()));
}

// What the run's lists say once checked here; none when they cannot be.
std::optional<sync::Backup> checked_lists(vault::db::SharedVault& vault, const sync::BackupJson& report) {
    auto checked =
        vault.with_unlocked([&](vault::db::OpenVault& v) { return sync::checked_backup(v, report); });
    if (checked) return std::move(*checked);
    // A locked vault gives none without a message; any other failure is printed as well.
    if (checked.error().kind() != vault::db::VaultErrorKind::Locked) {
        const std::string message = checked.error().message();
        std::fprintf(stderr, "kestrava: could not read the spare-key invitations: %s\n", message.c_str());
    }
    return std::nullopt;
}

// Runs `request` on the "kestrava-api" pool with the open vault; Internal at once without one.
template <typename Request>
void request_access(globals::Globals& globals, std::function<void(backup::AccessAnswer)> done,
                    Request request) {
    auto open = vault_and_accounts(globals);
    if (!open) {
        // Here `done` runs before this function returns, so a caller must be ready for its
        // callback during the call itself.
        done(std::unexpected(account::run_failure_of(account::CallError::internal())));
        return;
    }
    // `open` is a local that is gone by the time the request runs, so the task takes a copy of
    // what it holds.
    account::run_on_service_runtime(
        &globals, [open = *open, request = std::move(request)] { return request(open); },
        [done = std::move(done)](account::CallResult<sync::ItemAccess> result) {
            done(access_answer(std::move(result)));
        });
}

}  // namespace

std::shared_ptr<const backup::SpareKeyWork> spare_key_work(globals::Globals& globals) {
    auto work = std::make_shared<backup::SpareKeyWork>();
    // Looked up at each call, so the work sees the state of that moment, or null without one, and
    // not what was there when the callbacks were built.
    work->state = [&globals] { return globals.try_get<backup::State>(); };
    work->notify = [&globals] { globals.notify<backup::State>(); };
    work->can_request = [&globals] { return vault_and_accounts(globals).has_value(); };
    work->share_with_keeper = [&globals](const sync::CheckedInvitation& invitation,
                                         std::function<void(backup::AccessAnswer)> done) {
        // The invitation is captured by value, because the reference is good only during this call
        // and the request runs later on the pool.
        request_access(globals, std::move(done), [invitation](const VaultAndAccounts& open) {
            return share_with_keeper(*open.accounts, *open.vault, invitation);
        });
    };
    work->load_holders = [&globals](const vault::ItemId& item,
                                    std::function<void(backup::AccessAnswer)> done) {
        request_access(globals, std::move(done), [item](const VaultAndAccounts& open) {
            return account::run_authorised(
                *open.accounts, [&](const sync::ServiceClient& client, std::string_view token) {
                    return sync::load_item_access(*open.vault, client, token, item.bytes);
                });
        });
    };
    work->access_count = [&globals](const vault::ItemId& item) {
        return backup::item_access_count(globals, item);
    };
    work->record_keepers = [&globals](const vault::ItemId& item, const backup::KeeperOutcome& outcome) {
        backup::record_keepers(globals, item, outcome);
    };
    work->request_sync = [&globals] { syncing::request_sync(globals); };
    work->load_spare_keys = [&globals] { backup::load_spare_keys(globals); };
    work->error_line = [](std::string_view line) {
        // A string view need not end in a zero byte, so its length is passed as the precision.
        std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    };
    return work;
}

std::optional<sync::Backup> check_backup_report(vault::db::SharedVault& vault,
                                                const std::optional<sync::BackupJson>& report) {
    // No report gives the same empty value as a report that could not be checked, so the result
    // does not tell the two apart.
    if (!report) return std::nullopt;
    return checked_lists(vault, *report);
}

void apply_backup_report(globals::Globals& globals, const std::optional<sync::BackupJson>& report) {
    // Leaving here spares taking the vault lock and checking a report that no state would receive.
    if (!globals.has<backup::State>()) return;
    const auto* session = globals.try_get<session::Session>();
    std::optional<sync::Backup> lists;
    // Without a session or an open vault the lists stay empty, and they are still handed on below.
    if (session != nullptr && session->vault) lists = check_backup_report(*session->vault, report);
    apply_checked_backup(globals, lists);
}

void apply_checked_backup(globals::Globals& globals, const std::optional<sync::Backup>& lists) {
    // Tested here as well, since this function can also be called directly with lists already
    // checked.
    if (!globals.has<backup::State>()) return;
    backup::apply_backup_lists(spare_key_work(globals), lists);
}

void settle_spare_keys(globals::Globals& globals) {
    auto* state = globals.try_get<backup::State>();
    // Observers are told only when the settling reports true, so a call that settles nothing
    // causes no notification.
    if (state != nullptr && backup::settle_backup_known(*state)) globals.notify<backup::State>();
}

void refresh_stores(globals::Globals& globals, const backup::StoreMarks& marks) {
    const auto* accounts = globals.try_get<account::Accounts>();
    // Without an account state no store is refreshed and `marks` goes unused.
    if (accounts == nullptr || !accounts->state) return;
    // Each refresh callback below takes a share of the account state, which keeps it alive for as
    // long as the callback is held.
    auto state = accounts->state;
    backup::StoreRefresh stores;
    // A callback is set only when its global exists. Calling an empty std::function throws, so a
    // missing store has to be tested for before its refresh is run.
    if (auto* person = globals.try_get<profile::stores::PersonStoreGlobal>())
        stores.person = [person, state] {
            profile::stores::refresh_person_store(&person->store, qApp, state);
        };
    if (auto* devices = globals.try_get<profile::stores::DevicesStoreGlobal>())
        stores.devices = [devices, state] {
            profile::stores::refresh_devices_store(&devices->store, qApp, state);
        };
    auto* spaces = globals.try_get<profile::stores::SpacesStoreGlobal>();
    if (spaces != nullptr) {
        stores.spaces = [spaces, state] { profile::stores::refresh_spaces_store(*spaces, qApp, state); };
        // Reads the flag when called, not when the callback is built.
        stores.spaces_in_use = [spaces] { return spaces->store.active; };
    }
    // Set even without a spaces store, unlike the two callbacks above.
    stores.bump_spaces_revision = [&globals] { settings::bump_space_changes(globals); };
    backup::refresh_stores(stores, marks);
}

}  // namespace kestrava::keepers
