/*
 * Prepares all that the settings window needs before it can be opened. First the stores become
 * globals that notify their observers, then one wiring object is filled with callbacks and made a
 * global, and last the shell's hooks that open the window are set. The callbacks look up globals
 * when they run, so they see the state of that moment, while the account state is captured once at
 * start-up. The accounts therefore have to exist before start_settings_window is called.
 */
#include "startup/settings_start.hpp"

#include <QApplication>
#include <QLocale>

#include "account/account_state.hpp"
#include "account/device_secrets.hpp"
#include "autofill/autofill_start.hpp"
#include "bridge/extension_store.hpp"
#include "bridge/paired_extensions.hpp"
#include "bridge/settings_actions.hpp"
#include "command_view/window_services.hpp"
#include "keepers/keeper_removal.hpp"
#include "profile/account_stores.hpp"
#include "profile/locale_report.hpp"
#include "session/session.hpp"
#include "settings/prefs.hpp"
#include "settings/settings_globals.hpp"
#include "settings_view/settings_changes.hpp"
#include "settings_view/settings_window_view.hpp"
#include "shell/open_at_login.hpp"
#include "shell/shell_setup.hpp"
#include "shell/shell_state.hpp"
#include "signin_view/auth_window.hpp"

namespace kestrava::startup {

namespace {

// The callback is attached to the object already held in globals, not to the temporary passed in,
// so a store's notify reaches the observers of its own global type G.
template <typename G>
void create_settings_store(globals::Globals& globals) {
    auto& g = globals.set(G{});
    g.store.notify = [&globals] { globals.notify<G>(); };
}

}  // namespace

void create_settings_stores(globals::Globals& globals) {
    create_settings_store<profile::stores::PersonStoreGlobal>(globals);
    create_settings_store<profile::stores::DevicesStoreGlobal>(globals);
    create_settings_store<profile::stores::SpacesStoreGlobal>(globals);
    // Asked anew at each use, so a lock in between is noticed. Null stands for no session, no
    // vault, or a vault that is not unlocked.
    globals.get<profile::stores::SpacesStoreGlobal>().open_vault =
        [&globals]() -> std::shared_ptr<vault::db::SharedVault> {
        const auto* session = globals.try_get<session::Session>();
        if (session == nullptr || !session->vault || !session->vault->holds_unlocked()) return nullptr;
        return session->vault;
    };
    // Unlike the stores, which are set afresh, an existing counter is kept, so changes already
    // counted are not lost.
    if (!globals.has<settings::SpaceChanges>()) globals.set(settings::SpaceChanges{});
}

void start_settings_window(globals::Globals& globals) {
    // The refresh callbacks below fetch these stores with get, so they have to be there before a
    // callback can run.
    create_settings_stores(globals);
    auto state = account::current_accounts(globals);
    settings_view::SettingsWindowWiring wiring;
    wiring.settings_path = state->settings_path;
    // The results are applied on the main thread; the stores live as long as the globals.
    wiring.refresh_person = [&globals, state] {
        profile::stores::refresh_person_store(&globals.get<profile::stores::PersonStoreGlobal>().store, qApp,
                                              state);
    };
    wiring.refresh_devices = [&globals, state] {
        profile::stores::refresh_devices_store(&globals.get<profile::stores::DevicesStoreGlobal>().store,
                                               qApp, state);
    };
    wiring.refresh_spaces = [&globals, state] {
        profile::stores::refresh_spaces_store(globals.get<profile::stores::SpacesStoreGlobal>(), qApp, state);
    };
    wiring.check_autofill_enabled = [&globals] { autofill::check_autofill_enabled(globals); };
    wiring.paired_extensions = [&globals] { return bridge::paired_extensions(globals); };
    wiring.open_at_login = [] {
        const auto path = shell::launch_agent_path(shell::login_env_now());
        std::error_code ec;
        // Goes by the file on the disk, not by a saved setting. No path gives false, and so does a
        // failed lookup, since the error_code form does not throw.
        return path && std::filesystem::exists(*path, ec);
    };
    // The General, Security and AutoFill pages.
    wiring.breach_check = [&globals] { return settings_view::breach_check_on(globals); };
    wiring.touch_id_available = [state] { return state->enclave_keys.biometry_state().has_value(); };
    wiring.quick_unlock = [state] {
        // Both the setting and a readable stored entry are needed. The settings file is read on
        // each call, so a change shows without a restart, and the stored entry is not read while
        // the setting is off.
        return settings::load_settings(state->settings_path).quickUnlock &&
               account::read_quick_unlock(state->quick_unlock()).has_value();
    };
    wiring.changes = settings_view::settings_changes(globals, state);
    wiring.apply_language = [&globals, path = state->settings_path](shell::LanguageChoice choice) {
        // The system's languages are read when the choice is made, so a change since the start-up
        // is taken in.
        std::vector<std::string> system;
        for (const QString& tag : QLocale::system().uiLanguages()) system.push_back(tag.toStdString());
        shell::apply_language(globals, choice, path, system);
    };
    wiring.install_extension = [&globals] {
        const auto* opener = globals.try_get<command_view::UrlOpenerService>();
        (void)bridge::open_extension_store(opener != nullptr ? opener->opener.get() : nullptr,
                                           bridge::extension_store_page());
    };
    wiring.autofill_bundled = [] { return autofill::autofill_extension_bundled(); };
    wiring.autofill_command = [] {
        const auto program = autofill::autofill_program();
        // An empty string tells the window that no program was found.
        return program ? autofill::autofill_try_command(*program) : std::string();
    };
    wiring.remove_pairing = [&globals](const std::string& id) {
        bridge::forget_paired_extension(globals, id);
    };
    wiring.open_sign_in = [&globals] {
        (void)signin_view::open_auth_window(signin::AuthStep::SignIn, globals);
    };
    // The one new-code entry the details' keep dialog also uses; the application is its
    // context, so the outcome arrives even after the settings window has gone.
    wiring.make_new_recovery_code = [&globals](vault::SecretString password,
                                               std::function<void(account::CallResult<void>)> done) {
        keepers::make_new_recovery_code(globals, qApp, std::move(password), std::move(done));
    };
    // Moves the wiring away, so every callback has to be assigned above this line. It is in place
    // before the hooks below can open the window.
    globals.set(std::move(wiring));

    // Hooks that are already set are extended in place; replacing the whole global would drop the
    // members other steps have filled.
    auto* hooks = globals.try_get<shell::ShellHooks>();
    if (hooks == nullptr) hooks = &globals.set(shell::ShellHooks{});
    hooks->open_settings_window = [&globals](QWidget* return_window) {
        (void)settings_view::open_settings_window(globals, return_window);
    };
    hooks->open_settings_page = [&globals](const std::string& page, QWidget* return_window) {
        settings_view::open_settings_page(globals, page, return_window);
    };
    // A language change is told to the service; nothing is shown whatever it answers.
    hooks->report_locale = [state](const std::string& locale) { profile::report_locale(state, locale); };
}

}  // namespace kestrava::startup
