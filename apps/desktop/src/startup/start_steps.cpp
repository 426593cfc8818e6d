#include "startup/start_steps.hpp"

#include <malloc.h>

#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>

#include "account/account_state.hpp"
#include "autofill/autofill_start.hpp"
#include "backup/spare_keys.hpp"
#include "command/details/history/service_history.hpp"
#include "command_view/window_services.hpp"
#include "globals/followed_items.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "locked_view/locked_view.hpp"
#include "people/known_people.hpp"
#include "profile/feedback.hpp"
#include "profile/places.hpp"
#include "session/read_runner.hpp"
#include "session/session.hpp"
#include "shell/scheme_entry.hpp"
#include "shell/shell_setup.hpp"
#include "shell/shell_state.hpp"
#include "shell/shortcuts.hpp"
#include "shell/tray.hpp"
#include "startup/sync_start.hpp"

namespace kestrava::startup {

void start_session(globals::Globals& g) {
    session::start_session(g);
    g.set(shell::LockStateSource{
        [&g] { return session::current_session(g).vault == nullptr; },
        [&g] { session::lock_session(g); },
    });
}

void build_account_state(globals::Globals& g, const std::filesystem::path& data_dir,
                         std::string_view base_url, settings::PasswordEvery password_every) {
    account::build_account_state(g, data_dir, base_url, password_every);
    account::current_accounts(g)->service.pass_runner = session::vault_read_runner();
}

void start_usage_events(globals::Globals& g, usage::UsageStart start) {
    start.app_version = std::string(shell::tray::kAppVersion);
    start.arch = profile::machine_name();
    (void)usage::start_usage_events(start, usage::usage_analytics_enabled, usage::usage_client());
    locked_view::LockedHooks hooks;
    if (const auto* previous = g.try_get<locked_view::LockedHooks>()) hooks = *previous;
    hooks.track_event = [](const std::string& kind, const std::string& method) {
        usage::track_named_event(kind, method);
    };
    g.set(std::move(hooks));
}

void set_up_open_at_login(const std::filesystem::path& data_dir, bool already_set) {
    shell::set_up_open_at_login(data_dir / "settings.json", already_set);
    shell::register_link_schemes();
}

void install_tray(globals::Globals& g, bool pinned, const std::filesystem::path& data_dir) {
    shell::install_tray(g, pinned, shell::ShellSetup{data_dir, shell::shortcut::wayland_session(), {}});
}

void start_sync(globals::Globals& g) {
    command::details::history::install_service_history(g);
    start_syncing(g);
}

void start_spare_keys_and_people(globals::Globals& g) {
    backup::start_spare_key_state(g);
    people::start_known_people(g);
}

void start_service_requests(globals::Globals& g) {
    auto state = account::current_accounts(g);
    g.set(profile::PlaceSourceHandle{std::make_shared<profile::ServicePlaceSource>(state)});
    g.set(profile::make_feedback_sender(state));
}

void start_autofill(globals::Globals& g) {
    autofill::start_autofill(g, {[&g](const vault::ItemId& item) { command_view::mark_used(g, item); }});
}

void let_item_cache_go_once_read(globals::Globals& g) {
    struct Watch {
        std::weak_ptr<vault::db::SharedVault> listed;  // a window's first listing of it was seen
        std::weak_ptr<vault::db::SharedVault> let_go;  // its cache was let go
        bool looking_again = false;                    // a look is due on a timer
        std::function<void()> look;
    };
    auto watch = std::make_shared<Watch>();
    const std::weak_ptr<Watch> weak_watch = watch;
    watch->look = [&g, weak_watch] {
        const auto w = weak_watch.lock();
        const auto* current = g.try_get<session::Session>();
        if (!w || current == nullptr || current->vault == nullptr) return;
        const auto& vault = current->vault;
        if (globals::first_listing_under_way(g)) {
            w->listed = vault;
            return;
        }
        if (w->listed.lock() != vault || w->let_go.lock() == vault) return;
        if (!autofill::autofill_identities_settled(g) || !backup::spare_keys_settled(g)) {
            // A reading that lands without changing what it publishes notifies nothing: looked
            // at again shortly.
            if (!w->looking_again) {
                w->looking_again = true;
                QTimer::singleShot(250, &g, [weak_watch] {
                    if (const auto again = weak_watch.lock()) {
                        again->looking_again = false;
                        again->look();
                    }
                });
            }
            return;
        }
        w->let_go = vault;
        // Off the main thread: the vault's lock may be held by a reader, and the entries are
        // wiped as they are freed.
        QThreadPool::globalInstance()->start([weak = std::weak_ptr<vault::db::SharedVault>(vault)] {
            vault::db::ItemCache gone;
            if (const auto held = weak.lock())
                (void)held->with_unlocked([&gone](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
                    gone = vault::db::let_opened_items_go(v);
                    return {};
                });
            // Wiped and freed once the vault's lock is given up.
            gone.clear();
            // The entries were spread over the heaps of the threads that opened them; their
            // pages go back to the system rather than stay resident in those heaps.
            ::malloc_trim(0);
        });
    };
    // The watch lives as long as the connection, which the globals object ends.
    QObject::connect(&g, &globals::Globals::changed, &g, [watch](const QString&) { watch->look(); });
}

}  // namespace kestrava::startup
