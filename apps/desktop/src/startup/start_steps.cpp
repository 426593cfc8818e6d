#include "startup/start_steps.hpp"

#include "account/account_state.hpp"
#include "autofill/autofill_start.hpp"
#include "backup/spare_keys.hpp"
#include "command/details/history/service_history.hpp"
#include "command_view/window_services.hpp"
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

}  // namespace kestrava::startup
