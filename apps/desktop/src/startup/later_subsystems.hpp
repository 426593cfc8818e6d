// The points where the start-up hands over to subsystems that later issues build. Each hook
// is called at its place in the start-up order and does nothing until its subsystem exists;
// none of them pretends a result.
#pragma once

#include "account/account_state.hpp"
#include "autofill/autofill_start.hpp"
#include "backup/spare_keys.hpp"
#include "command/details/history/service_history.hpp"
#include "command_view/window_services.hpp"
#include "profile/feedback.hpp"
#include "profile/places.hpp"
#include "globals/globals.hpp"
#include "people/known_people.hpp"
#include "startup/site_icons_start.hpp"
#include "startup/sync_start.hpp"
#include "startup/updates_start.hpp"
#include "session/computer_lock.hpp"
#include "session/idle_lock.hpp"
#include "session/read_runner.hpp"
#include "session/session.hpp"
#include "shell/scheme_entry.hpp"
#include "shell/shell_setup.hpp"
#include "shell/shell_state.hpp"
#include "shell/shortcuts.hpp"
#include "space_invites/space_invites.hpp"
#include "shell/tray.hpp"
#include "usage/usage_start.hpp"
#include "locked_view/locked_view.hpp"

#include <filesystem>
#include <string_view>

namespace kestrava::startup::hooks {

// Lock and session (8): the `Session` global, its vault-change loop, the lock-signal observers
// (logind PrepareForSleep and Lock) and the idle-lock loop.
inline void start_session(globals::Globals& g) {
    session::start_session(g);
    // The tray and the menus read the lock state through the shell's own seam.
    g.set(shell::LockStateSource{
        [&g] { return session::current_session(g).vault == nullptr; },
        [&g] { session::lock_session(g); },
    });
}
inline void start_lock_signals(globals::Globals& g) { session::start_lock_signals(g); }
inline void start_idle_lock(globals::Globals& g) { session::start_idle_lock(g); }
// Account service layer (15): the `Accounts` global (files, key providers, quick-unlock store,
// kept key, the service client and its session cache).
inline void build_account_state(globals::Globals& g, const std::filesystem::path& data_dir,
                                std::string_view base_url) {
    account::build_account_state(g, data_dir, base_url);
    // A pass checks pulled entries on the read pool's threads as well as its own.
    account::current_accounts(g)->service.pass_runner = session::vault_read_runner();
}
// Updates, telemetry and feedback (34): the usage-event client and "app_opened".
// The version and the processor come in here; the rest from the start-up.
inline void start_usage_events(globals::Globals& g, usage::UsageStart start) {
    start.app_version = std::string(shell::tray::kAppVersion);
    start.arch = profile::machine_name();
    (void)usage::start_usage_events(start, usage::usage_analytics_enabled, usage::usage_client());
    // The lock screen names its unlocks.
    locked_view::LockedHooks hooks;
    if (const auto* previous = g.try_get<locked_view::LockedHooks>()) hooks = *previous;
    hooks.track_event = [](const std::string& kind, const std::string& method) { usage::track_named_event(kind, method); };
    g.set(std::move(hooks));
}
// Shell integration (7): open at login on the first start, the tray icon, answering a second copy.
// Also the desktop entry for the links the application opens.
inline void set_up_open_at_login(globals::Globals&, const std::filesystem::path& data_dir) {
    shell::set_up_open_at_login(data_dir / "settings.json");
    shell::register_link_schemes();
}
inline void install_tray(globals::Globals& globals, bool pinned, const std::filesystem::path& data_dir) {
    shell::install_tray(globals, pinned, shell::ShellSetup{data_dir, shell::shortcut::wayland_session(), {}});
}
// Sync engine, scheduling and server signals (17, 18): the history's versions from the service and
// the sync runs.
inline void start_sync(globals::Globals& g) {
    command::details::history::install_service_history(g);
    startup::start_syncing(g);
}
// Spare keys (23): the spare-key state with its session observer and first load, then the known
// people the same way.
inline void start_spare_keys(globals::Globals& g) {
    backup::start_spare_key_state(g);
    people::start_known_people(g);
}
// Onboarding (28): incoming space invitations, empty until the first refresh.
inline void start_space_invites(globals::Globals& g) { space_invites::reset_space_invites(g); }
// Site icons (33): the site fetch client and the item form's fetch; the icon fetcher later.
inline void start_site_icons(globals::Globals& g) { startup::start_site_icons(g); }
// Item form and feedback (12, 34): the two service-request globals.
inline void start_service_requests(globals::Globals& g) {
    auto state = account::current_accounts(g);
    g.set(profile::PlaceSourceHandle{std::make_shared<profile::ServicePlaceSource>(state)});
    g.set(profile::make_feedback_sender(state));
}
// Browser extension bridge (24): bridge socket, `Bridge`, its events, native-messaging registration.
void start_bridge(globals::Globals& g, const std::filesystem::path& data_dir);
// AutoFill link (25): its socket, pending request and published identities.
inline void start_autofill(globals::Globals& g) {
    autofill::start_autofill(g, {[&g](const vault::ItemId& item) { command_view::mark_used(g, item); }});
}
// Updates (34): the updater and its checks. The link channel and the waiting code links start
// with the other channels (`start_code_links`).
inline void start_updates(globals::Globals& g) { startup::start_updates(g); }

}  // namespace kestrava::startup::hooks
