// Syncing's start-up wiring.
#include "startup/sync_start.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "account/signals_listener.hpp"
#include "account/signed_out.hpp"
#include "account/sync_run.hpp"
#include "keepers/spare_key_runs.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "session/session.hpp"
#include "settings/stores.hpp"
#include "shell/shell_state.hpp"
#include "space_invites/space_invites.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::startup {

namespace {

// Hands out a shared pointer, so a job that holds it keeps the vault object alive after the
// session has dropped its own. Null both without a session and while the session has no open
// vault.
std::shared_ptr<vault::db::SharedVault> open_vault_of(const globals::Globals& globals) {
    const auto* s = globals.try_get<session::Session>();
    return s ? s->vault : nullptr;
}

// Empty means unknown because the vault is locked, which callers must keep apart from 0. It waits
// for the vault's lock, so on the main thread it can hold up the interface while another thread
// reads or writes.
std::optional<std::uint64_t> pending_changes(vault::db::SharedVault& vault) {
    auto count = vault.with_unlocked([](vault::db::OpenVault& v) { return vault::db::count_pending(v); });
    if (count) return *count;
    if (count.error().kind() == vault::db::VaultErrorKind::Locked) return std::nullopt;
    return 0;  // a failed count counts as no changes
}

bool is_session_global(const QString& name) {
    return name == QLatin1StringView(session::Session::kGlobalName.data(),
                                     qsizetype(session::Session::kGlobalName.size()));
}

}  // namespace

// The closures keep a reference to `globals`, which must outlive them, and look the session and
// the account up at each call instead of capturing them here. A vault locked or an account
// replaced between two calls is therefore seen by the next one.
syncing::SyncServices application_sync_services(globals::Globals& globals) {
    syncing::SyncServices s;
    // Guards `start_run`, which dereferences both the vault and the account state without checking
    // them again.
    s.can_start_run = [&globals] {
        const auto* accounts = globals.try_get<account::Accounts>();
        return open_vault_of(globals) != nullptr && accounts != nullptr && accounts->state != nullptr;
    };
    // Counts on the calling thread, for a caller that needs the number at once;
    // `count_pending_aside` gives the same count without that wait.
    s.pending_change_count = [&globals]() -> std::optional<std::uint64_t> {
        auto vault = open_vault_of(globals);
        if (!vault) return std::nullopt;
        return pending_changes(*vault);
    };
    s.count_pending_aside = [&globals](std::function<void(std::optional<std::uint64_t>)> done) {
        auto vault = open_vault_of(globals);
        // With no vault open `done` runs before this call returns, whereas a real count arrives
        // through the event loop: a caller must be ready for both orders.
        if (!vault) {
            done(std::nullopt);
            return;
        }
        // Turns null when the globals object is destroyed; the count is then dropped and `done` is
        // not called.
        QPointer<globals::Globals> guard(&globals);
        settings::stores::api_pool().start([guard, vault = std::move(vault), done = std::move(done)] {
            settings::stores::name_api_thread();
            const auto count = pending_changes(*vault);
            if (guard)
                QMetaObject::invokeMethod(
                    guard.data(), [done, count] { done(count); }, Qt::QueuedConnection);
        });
    };
    // Unlike the pending count, a failed read is not turned into 0 here: it gives an empty value,
    // the same as no open vault, so it is not mistaken for a cursor at the start.
    s.sync_cursor = [&globals]() -> std::optional<std::uint64_t> {
        auto vault = open_vault_of(globals);
        if (!vault) return std::nullopt;
        auto cursor =
            vault->with_unlocked([](vault::db::OpenVault& v) { return vault::db::read_sync_cursor(v); });
        if (!cursor) return std::nullopt;
        return *cursor;
    };
    s.signed_out = [&globals] {
        const auto* accounts = globals.try_get<account::Accounts>();
        return accounts != nullptr && accounts->state != nullptr && account::is_signed_out(*accounts->state);
    };
    s.keep_signed_out = [&globals] {
        if (const auto* accounts = globals.try_get<account::Accounts>();
            accounts != nullptr && accounts->state)
            (void)account::keep_signed_out(*accounts->state);
    };
    s.signed_out_confirmed = [&globals] {
        const auto* accounts = globals.try_get<account::Accounts>();
        return accounts != nullptr && accounts->state != nullptr &&
               account::signed_out_confirmed(*accounts->state);
    };
    s.confirm_signed_out = [&globals] {
        if (const auto* accounts = globals.try_get<account::Accounts>();
            accounts != nullptr && accounts->state)
            (void)account::confirm_signed_out(*accounts->state);
    };
    s.lift_signed_out = [&globals] {
        if (const auto* accounts = globals.try_get<account::Accounts>();
            accounts != nullptr && accounts->state)
            account::forget_signed_out(*accounts->state);
    };
    // `then` is not called without an account, nor when the `Syncing` global is gone by the time
    // the answer lands.
    s.ask_registered = [&globals](std::function<void(syncing::Syncing&, std::optional<bool>)> then) {
        const auto* accounts = globals.try_get<account::Accounts>();
        if (accounts == nullptr || accounts->state == nullptr) return;
        account::run_on_service_runtime(
            &globals, [state = accounts->state] { return account::ask_device_registered(*state); },
            [&globals, then = std::move(then)](account::CallResult<bool> registered) {
                auto* sync = globals.try_get<syncing::Syncing>();
                if (sync == nullptr) return;
                if (!registered)
                    std::fprintf(stderr,
                                 "kestrava: could not ask whether this device is still registered: %s\n",
                                 registered.error().diagnostic().c_str());
                // Three outcomes: true, false for a device the service says is not registered, and
                // empty when the call failed. An optional holding false still tests as present, so
                // the receiver has to look at the value inside.
                then(*sync, registered ? std::optional<bool>(*registered) : std::nullopt);
            });
    };
    // A run that changed no circle and no invitation leaves a list already loaded alone.
    s.refresh_space_invites = [&globals](bool circles_or_invitations_changed) {
        // Loaded and nothing changed returns here; loaded with a change, not yet loaded, or no
        // `Invites` global at all goes on to the refresh.
        const auto* invites = globals.try_get<space_invites::Invites>();
        if (invites != nullptr && invites->loaded && !circles_or_invitations_changed) return;
        space_invites::refresh_space_invites(globals);
    };
    // The spare keys after a run: lists, deliveries, holders; and the settings stores.
    s.apply_backup_report = [&globals](const std::optional<sync::BackupJson>& backup) {
        keepers::apply_backup_report(globals, backup);
    };
    s.refresh_stores = [&globals](bool applied, bool devices, bool account, bool circles) {
        // The four flags fill `StoreMarks` by position, and as all are bools the compiler would
        // not notice two of them swapped.
        keepers::refresh_stores(globals, backup::StoreMarks{applied, devices, account, circles});
    };
    s.settle_spare_keys = [&globals] { keepers::settle_spare_keys(globals); };
    s.apply_checked_backup = [&globals](const std::optional<sync::Backup>& lists) {
        keepers::apply_checked_backup(globals, lists);
    };
    // Split in two: the first closure does the work on the run's thread, the second takes the
    // result on the main thread. The vault is captured by value, so locking the session during a
    // run does not free it under the work.
    s.start_run = [&globals](const syncing::RunStart& start) {
        auto vault = open_vault_of(globals);
        auto state = globals.get<account::Accounts>().state;
        // Written by the run's thread before its end is handed to the main thread.
        auto after = std::make_shared<syncing::ReadAfterRun>();
        account::start_sync_run(
            &globals,
            [state, vault, after] {
                auto report = account::run_sync_work(*state, *vault);
                // Counted after the run, so that it shows what is still waiting, and on this
                // thread, so that the main thread need not take the vault's lock for it. It is
                // taken for a failed run too, while the backup is checked only when there is a
                // report.
                after->pending = pending_changes(*vault);
                if (report) after->backup = keepers::check_backup_report(*vault, report->backup);
                return report;
            },
            [&globals, start, state, after](syncing::RunResult result) {
                // `after` can be emptied by the move, since the work that filled it has ended.
                result.read_after = std::move(*after);
                // The failure of a vault write: the file is the vault's.
                if (!result.report && result.failure.kind == syncing::RunFailure::Kind::Unwritable)
                    result.failure.code = state->vault_path.string();
                // What the run wrote is published before its end is: the window that stops
                // showing the first sync then lists what it brought, not what came a moment before.
                session::notify_vault_changed(globals);
                syncing::finish_run(globals, start, result);
            });
    };
    // The timer belongs to the globals object and dies with it. `Syncing` is looked up when the
    // timer fires, not when it is set, and the call is skipped if it is gone.
    s.call_later = [&globals](std::chrono::milliseconds delay, std::function<void(syncing::Syncing&)> then) {
        QTimer::singleShot(delay, &globals, [&globals, then = std::move(then)] {
            if (auto* sync = globals.try_get<syncing::Syncing>()) then(*sync);
        });
    };
    // Needs the account, its service client and the `Syncing` global, but no open vault; an empty
    // answer means that no listener was started.
    s.start_listener = [&globals]() -> std::optional<syncing::ListenerHandle> {
        const auto* accounts = globals.try_get<account::Accounts>();
        const auto* sync = globals.try_get<syncing::Syncing>();
        if (accounts == nullptr || accounts->state == nullptr || !accounts->state->service.client ||
            sync == nullptr)
            return std::nullopt;
        return account::start_signals_listener(accounts->state, sync->events);
    };
    return s;
}

// The services are installed first, because the observer and the loops below are given only the
// globals object and have to reach them through it.
void start_syncing(globals::Globals& globals, syncing::SyncTiming timing) {
    auto services = application_sync_services(globals);
    services.timing = timing;
    syncing::install_syncing(globals, std::move(services));
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals](const QString& name) {
        // The signal comes for other globals as well, `Syncing` among them: without this test a
        // change of the sync state would itself restart the status.
        if (is_session_global(name)) syncing::restart_sync_status(globals, open_vault_of(globals) != nullptr);
    });
    syncing::start_sync_loops(globals, &globals);
    // The listener holds an api pool thread until aborted, and the pool's end waits for it.
    if (auto* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, &globals, [&globals] {
            if (auto* sync = globals.try_get<syncing::Syncing>()) syncing::stop_sync_task(*sync);
        });
    }
    // Hooks already published are changed in place: setting a new `ShellHooks` over them would
    // lose the fields that other steps have filled. An empty one is published only when there is
    // none.
    auto* hooks = globals.try_get<shell::ShellHooks>();
    if (hooks == nullptr) hooks = &globals.set(shell::ShellHooks{});
    hooks->request_sync = [&globals] { syncing::request_sync(globals); };
}

}  // namespace kestrava::startup
