// The start-up, its steps numbered in their order; the unnumbered lines wire the windows in
// between.
#include "startup/run_app.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QUtf8StringView>
#include <cstdio>
#include <cstdlib>

#include "account/account_state.hpp"
#include "command/vault_snapshot.hpp"
#include "command_view/command_window.hpp"
#include "command_view/window_binding.hpp"
#include "controls/accessibility.hpp"
#include "controls/look.hpp"
#include "crash/crash_filter.hpp"
#include "crash/panic_hook.hpp"
#include "design/theme.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "join/pending_join.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "keymap/default_bindings.hpp"
#include "locked/read_ahead.hpp"
#include "locked_view/asking_first.hpp"
#include "locked_view/lock_window.hpp"
#include "onboarding_view/onboarding_open.hpp"
#include "session/computer_lock.hpp"
#include "session/idle_lock.hpp"
#include "session/read_runner.hpp"
#include "settings/prefs.hpp"
#include "settings/settings_globals.hpp"
#include "settings/settings_switch.hpp"
#include "shell/app_shell.hpp"
#include "signin_view/signin_binding.hpp"
#include "space_invites/space_invites.hpp"
#include "startup/code_links_start.hpp"
#include "startup/handlers.hpp"
#include "startup/settings_start.hpp"
#include "startup/site_icons_start.hpp"
#include "startup/start_steps.hpp"
#include "startup/transfer_start.hpp"
#include "startup/updates_start.hpp"
#include "usage/usage_start.hpp"
#include "window/active_window.hpp"
#include "window/presentation.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::startup {

namespace {

// Used by api_base_url when it is given no value, which includes a KESTRAVA_API_URL that env_text
// turns down as invalid UTF-8.
constexpr std::string_view kBuiltInApiUrl = "https://api.kestrava.app/";

// The leading colon makes these Qt resource paths, read from data built into the program and not
// from the disk, so add_fonts treats one that does not load as fatal.
constexpr const char* kFontFiles[] = {
    ":/assets/fonts/rubik-latin-400-normal.woff",
    ":/assets/fonts/rubik-latin-500-normal.woff",
    ":/assets/fonts/rubik-latin-600-normal.woff",
    ":/assets/fonts/rubik-latin-700-normal.woff",
    ":/assets/fonts/jetbrains-mono-latin-400-normal.woff",
    ":/assets/fonts/jetbrains-mono-latin-500-normal.woff",
    ":/assets/fonts/jetbrains-mono-latin-700-normal.woff",
};

// Ends the process on a start-up failure that cannot be carried on from. The default argument is
// evaluated where stop is called, so the crash record gets the caller's location without the
// caller passing it. With an error the text reads message, colon, error; without one, only the
// message.
[[noreturn]] void stop(std::string_view message, std::string_view error = {},
                       const std::source_location& where = std::source_location::current()) {
    crash::note_fatal_stop(where);
    std::fprintf(stderr, "kestrava: %.*s%s%.*s\n", int(message.size()), message.data(),
                 error.empty() ? "" : ": ", int(error.size()), error.data());
    // _Exit runs no exit handlers and need not flush stdio, so the message is pushed out first.
    std::fflush(stderr);
    std::_Exit(1);  // nothing of the half-built start-up is worth tearing down
}

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    const QByteArray bytes = qgetenv(name);
    // Bytes that are not UTF-8 count as no value, so the caller goes on to its next choice.
    if (!QUtf8StringView(bytes).isValidUtf8()) return std::nullopt;
    return bytes.toStdString();
}

// Hands choose_locale the environment variable, the saved setting and the system's languages, the
// first two left empty when absent. The views point into env and prefs, which outlive the call;
// env has to stay a named local, since a view into a temporary would dangle.
void choose_language(const settings::Prefs& prefs) {
    std::vector<std::string> system;
    for (const QString& tag : QLocale::system().uiLanguages()) system.push_back(tag.toStdString());
    const auto env = env_text("KESTRAVA_LANG");
    std::optional<std::string_view> setting;
    if (prefs.language) setting = *prefs.language;
    i18n::set_current_locale(
        i18n::choose_locale(env ? std::optional<std::string_view>(*env) : std::nullopt, setting, system));
}

void add_fonts() {
    for (const char* file : kFontFiles) {
        // addApplicationFont answers -1 on failure, else an id from 0 up. The path goes along as
        // the error text, so the message tells which font failed.
        if (QFontDatabase::addApplicationFont(file) < 0) stop("the fonts built into the app load", file);
    }
}

void load_theme(globals::Globals& globals) {
    // A reference to the registry held in globals, so the themes are loaded into the global itself
    // before register_theme is called on it.
    auto& registry = globals.set(design::ThemeRegistry{});
    if (auto loaded = registry.load_theme_set(design::builtin_theme_text()); !loaded) {
        stop("the theme built into the app loads", loaded.error().message());
    }
    if (auto registered = design::register_theme(globals); !registered) {
        stop("the theme built into the app loads", registered.error().message());
    }
}

void install_key_bindings(globals::Globals& globals) {
    // Neither the event filter nor the connection below owns these objects. The KeyBindings global
    // set at the end keeps both alive; without it they would be destroyed on return and no key
    // would reach a binding.
    auto map = std::make_shared<keymap::KeyMap>();
    auto dispatcher = std::make_shared<keymap::KeyDispatcher>(*map);
    // The four binds share the one stop call in this lambda, so the recorded location is the same
    // for each and only the message tells them apart.
    const auto check = [](std::expected<void, keymap::KeymapError> r) {
        if (!r) stop(r.error().message);
    };
    check(keymap::bind_quit(*map));
    dispatcher->listen_app(Quit::registration_record().type_identity(), [&globals](const Action&) {
        // Pinned is read when the action arrives, not here, so a later change of it needs no new
        // binding.
        handle_quit(
            globals, [&globals] { shell::hide_app(globals); }, [] { QApplication::quit(); });
    });
    check(keymap::bind_code_field(*map));
    check(keymap::bind_keys(*map));
    check(keymap::bind_window_keys(*map));
    qApp->installEventFilter(dispatcher.get());
    // Keystrokes move the last-activity time forward; run_app sets its starting value in step 8,
    // before the idle lock starts. Naming qApp as the context ends the connection with the
    // application.
    QObject::connect(dispatcher.get(), &keymap::KeyDispatcher::keystroke_seen, qApp,
                     [&globals] { window::set_last_activity(globals, window::monotonic_now()); });
    globals.set(KeyBindings{std::move(map), std::move(dispatcher)});
}

// The service's base as its text; a base that does not parse stops the program.
std::string service_base_url() {
    // Called once by run_app, which gives the same text to the accounts and to the usage events,
    // so the two cannot end up on different bases.
    const auto base = api_base_url(env_text("KESTRAVA_API_URL"));
    if (!base) stop("the account store opens", base.error());
    return base->toString().toStdString();
}

usage::UsageStart usage_start(const std::filesystem::path& settings_path, const settings::Prefs& prefs,
                              const std::string& base) {
    usage::UsageStart start;
    start.base_url = base;
    // Only a first start, which makes the id, reads the file again (to write it back whole).
    start.install_id =
        prefs.installId ? prefs.installId
                        : usage::install_id_for_run(settings_path, [](std::array<std::uint8_t, 16>& bytes) {
                              // Fills the whole array, which gives the new id 16 x 8 = 128 random
                              // bits to draw on.
                              vault::random_bytes(bytes.data(), bytes.size());
                          });
    start.enabled = prefs.usageAnalytics;
    return start;
}

// Repeats only the second half of load_theme; the registry stays as loaded. Both failures print
// the same words, so the location noted by stop is what separates them.
void register_theme_again(globals::Globals& globals) {
    if (auto again = design::register_theme(globals); !again) {
        stop("the theme built into the app loads", again.error().message());
    }
}

}  // namespace

// Allocated once and never deleted, so no destructor runs at exit and the many callbacks that
// capture a reference to these globals cannot outlive them.
globals::Globals& application_globals() {
    static globals::Globals* globals = new globals::Globals();
    return *globals;
}

// Returns the error instead of stopping, which is left to service_base_url. A given value that
// does not parse is an error and does not fall back to the built-in base.
std::expected<QUrl, std::string> api_base_url(std::optional<std::string_view> env_value) {
    const std::string_view text = env_value ? *env_value : kBuiltInApiUrl;
    QUrl url(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
    // A valid QUrl may still be relative, so scheme and host are checked on their own. The text
    // host:8080, for one, parses with "host" as its scheme and no host, and is refused here.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return std::unexpected(std::string("KESTRAVA_API_URL is not a URL"));
    }
    // A path of /v1 becomes /v1/ and an empty one becomes /. Resolving a relative path against a
    // base without the closing slash would replace its last segment.
    if (!url.path().endsWith('/')) url.setPath(url.path() + '/');
    return url;
}

// The command window needs three things: a local vault, the Accounts global, and no kept join that
// goes first. If one is lacking, the sign-in side opens, even when an account is stored. The kept
// join is looked up only once the other two hold.
void open_first_window(globals::Globals& globals, const std::filesystem::path& data_dir) {
    const bool account = window::has_local_vault(data_dir / "vault.sqlite", data_dir / "device.json");
    // A stored account opens the command window, on its lock screen; a recovery cut short after
    // the service completed it finishes first, since the stored copy is no longer the account.
    // A sign-up kept beside a stored account waits: it cannot be installed over it.
    if (account && globals.has<account::Accounts>() && !join::kept_join_goes_first(data_dir, true)) {
        (void)locked_view::open_lock_window(globals, [&globals](QWidget* parent) -> QWidget* {
            return new command_view::CommandWindow(globals, parent);
        });
        return;
    }
    signin_view::open_first_auth_window(globals, data_dir);
}

// Hidden mode applies only when there is a local vault; without one the window is opened in the
// ordinary way, so that the user has something to sign in with.
void open_first_window_at_launch(globals::Globals& globals, const StartupInput& input) {
    const bool account =
        window::has_local_vault(input.data_dir / "vault.sqlite", input.data_dir / "device.json");
    if (input.mode == instance::LaunchMode::Hidden && account) {
        globals.set(shell::StartingHidden{});
        open_first_window(globals, input.data_dir);
        // The marker covers only this one opening. Left in place, it would still be set when
        // FirstWindowOpener opens a window later.
        globals.remove<shell::StartingHidden>();
        shell::hide_app(globals);
    } else {
        open_first_window(globals, input.data_dir);
    }
}

void run_app(const StartupInput& input, globals::Globals& globals) {
    // Steps 1 and 3, the UI kit's own text lookup and set-up, are the QApplication's.
    const auto settings_path = input.data_dir / "settings.json";
    // The file as the program entry read it: the writers below change only their own members.
    const settings::Prefs& current = input.settings.prefs;
    // Comes first so that text made by the later steps is already in the chosen language.
    choose_language(current);  // 2
    add_fonts();               // 4
    load_theme(globals);       // 5
    controls::use_application_look(globals);
    controls::install_accessibility();  // before the first window: no control meets a reader without its role
    install_key_bindings(globals);      // 6, 11's keystrokes
    window::keep_active_window_with_the_keys();
    start_session(globals);                                       // 7
    globals.set(session::LastActivity{window::monotonic_now()});  // 8
    // A default policy, there before the idle lock starts; step 17 replaces it with the one from
    // the settings.
    globals.set(session::LockPolicy{});                           // 9
    session::start_lock_signals(globals);                         // 10
    session::start_idle_lock(globals);                            // 11
    // Stops the program on a bad base before any account state is built on it.
    const auto base = service_base_url();
    build_account_state(globals, input.data_dir, base, current.passwordEvery);  // 12
    start_usage_events(globals, usage_start(settings_path, current, base));     // 13, 14
    set_up_open_at_login(input.data_dir, current.openAtLoginSet);               // 15
    register_theme_again(globals);                                              // 16
    // The global exists only when the settings were reset, and its callback clears the crash
    // code's flag.
    if (input.settings.reset)
        globals.set(settings::SettingsReset{[] { crash::held_until_notice_seen.store(false); }});
    globals.set(settings::lock_policy_of(current.lockAfter, current.lockWithComputer));  // 17
    globals.set(ClearClipboard{current.clearClipboard});                                 // 18
    // Holds its own copy of the directory, since input is only borrowed for this call. It goes to
    // open_first_window directly, so a hidden launch does not affect later openings.
    globals.set(
        shell::FirstWindowOpener{[&globals, dir = input.data_dir] { open_first_window(globals, dir); }});
    // With no saved choice, the application counts as pinned.
    install_tray(globals, current.pinned.value_or(true), input.data_dir);  // 19
    // 20, the instance listener, runs from app_main, which holds the lock.
    shell::keep_standalone_windows_in_front(globals);
    locked_view::install_asking_first(globals);
    signin_view::bind_signin_hooks(globals);
    command_view::bind_command_hooks(globals);
    start_code_links(globals);             // 29; its channel is up before sync's loops start
    start_sync(globals);                   // 21
    start_spare_keys_and_people(globals);  // 22, 23
    onboarding_view::watch_session_for_onboarding(globals);
    space_invites::reset_space_invites(globals);                     // 24
    start_site_icons(globals);                                       // 25
    start_service_requests(globals);                                 // 26
    start_bridge(globals, input.data_dir, current.submitAfterFill);  // 27
    start_autofill(globals);                                         // 28
    start_updates(globals);                                          // 30
    start_transfer_windows(globals);
    // Needs the accounts of step 12. It may follow start_code_links, whose handler looks up the
    // shell's hooks only when a link asks for a settings page.
    start_settings_window(globals);
    let_item_cache_go_once_read(globals);
    // The first listing's access fields, order and security decision are made on the unlock's
    // thread, which has the vault to itself, rather than in the main thread's turn that
    // installs the vault.
    locked::set_make_ahead([](vault::db::OpenVault& v, const vault::db::SharedRows& listed) {
        // The lambda captures nothing, so the unlock's thread gets no reference to the globals,
        // which belong to the main thread.
        return command::make_first_listing_ahead(v, listed, vault::current_time_millis(),
                                                 session::vault_read_runner());
    });
    // Comes last because the window relies on the globals set above: without Accounts, for one, a
    // stored account would be sent to the sign-in window.
    open_first_window_at_launch(globals, input);  // 31
}

}  // namespace kestrava::startup
