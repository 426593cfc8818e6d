// Wiring the updater into the running application.
#include "startup/updates_start.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "account/account_state.hpp"
#include "kestrava/sync/updates/update_install.hpp"
#include "settings/prefs.hpp"
#include "settings/stores.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_state.hpp"
#include "shell/tray.hpp"
#include "usage/track_event.hpp"
#include "window/window_helpers.hpp"

#ifndef KESTRAVA_RELEASES_URL
#error "KESTRAVA_RELEASES_URL is a setting of the build"
#endif
#ifndef KESTRAVA_UPDATE_PUBLIC_KEY
#error "KESTRAVA_UPDATE_PUBLIC_KEY is a setting of the build"
#endif

namespace kestrava::startup {
namespace {

// Folder names are appended straight to this base, so it has to end in a slash: "base" becomes
// "base/", "base/" stays as it is, and an empty string becomes "/".
std::string with_slash(std::string url) {
    if (url.empty() || url.back() != '/') url += '/';
    return url;
}

// The machine name comes from the running kernel, giving for example "linux-x86_64"; a failed call
// still yields a usable string.
std::string platform_key() {
    utsname name{};
    if (::uname(&name) != 0) return "linux-unknown";
    return std::string("linux-") + name.machine;
}

// Goes through the current account's settings path on each call, so the update services follow a
// changed account.
settings::Prefs read_prefs(globals::Globals& globals) {
    auto accounts = account::current_accounts(globals);
    return settings::load_settings(accounts->settings_path);
}

// The link names the executable itself, whatever the working directory or the command line. An
// unreadable link gives no bundle instead of an exception.
std::optional<std::filesystem::path> running_bundle() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return sync::updates::find_bundle(exe);
}

}  // namespace

ReleaseSettings release_settings(const std::function<const char*(const char*)>& env) {
    ReleaseSettings s{with_slash(KESTRAVA_RELEASES_URL), std::nullopt, KESTRAVA_UPDATE_PUBLIC_KEY};
    // A variable that is set but empty counts as unset; otherwise `with_slash` would turn it into
    // a lone "/" and lose the built-in feed.
    if (const char* url = env("KESTRAVA_RELEASES_URL"); url != nullptr && *url != '\0')
        s.releases_url = with_slash(url);
    if (const char* ca = env("KESTRAVA_RELEASES_CA"); ca != nullptr && *ca != '\0') s.extra_ca = ca;
    return s;
}

updates::UpdateServices application_update_services(globals::Globals& globals,
                                                    const ReleaseSettings& settings) {
    const std::string agent = "Kestrava/" + std::string(shell::tray::kAppVersion);
    updates::UpdateServices s;
    s.feed = {
        .http = {.user_agent = agent, .timeout = std::chrono::seconds(30), .extra_ca = settings.extra_ca},
        .stable_folder = settings.releases_url + "v1/releases/desktop/",
        .beta_folder = settings.releases_url + "v1/releases/desktop-beta/",
        .running_version = std::string(shell::tray::kAppVersion)};
    // A whole archive gets 900 seconds where the feed gets 30, and its size has a ceiling of its
    // own.
    s.download = {
        .http = {.user_agent = agent, .timeout = std::chrono::seconds(900), .extra_ca = settings.extra_ca},
        .public_key = settings.public_key,
        .max_bytes = sync::updates::kMaxArchiveBytes};
    s.platform = platform_key();
    // These closures ask at the moment of use, so a preference or lock state that changes later is
    // seen without building the services again. They hold `globals` by reference, which must
    // outlive them.
    s.automatic_updates = [&globals] { return read_prefs(globals).automaticUpdates; };
    s.beta_updates = [&globals] { return read_prefs(globals).betaUpdates; };
    s.vault_open = [&globals] { return shell::vault_unlocked(globals); };
    s.any_window_visible = [&globals] { return shell::any_window_visible(globals); };
    s.track_event = [](std::string_view event) { usage::track_named_event(event); };
    // Posted to the event loop so that the caller's stack unwinds before the application quits.
    s.quit = [] { QTimer::singleShot(0, qApp, [] { QApplication::quit(); }); };
    s.spawn = updates::spawn_detached;
    s.now = [] { return updates::UpdateClock::now(); };
    s.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    s.pool = &settings::stores::api_pool();
    s.pid = ::getpid();
    return s;
}

void set_update_hooks(globals::Globals& globals) {
    auto* hooks = globals.try_get<shell::ShellHooks>();
    if (hooks == nullptr) hooks = &globals.set(shell::ShellHooks{});
    // The hooks look up `Updates` when called, not now, so the global has to exist before the
    // first call.
    hooks->update_phase = [&globals] {
        return std::optional<UpdatePhase>(
            window::update_phase_version(globals.get<updates::Updates>().phase));
    };
    hooks->can_check_updates = [&globals] { return globals.get<updates::Updates>().bundle.has_value(); };
    hooks->start_update_check = [&globals] { updates::start_update_check(globals); };
    hooks->restart_to_update = [&globals] { updates::restart_to_update(globals); };
    // Observers of `Updates` may have run before the hooks were in place; this has them look
    // again.
    globals.notify<updates::Updates>();
}

// The order matters: the hooks read and notify the `Updates` global, so it is created first, and
// the watch loop starts once the hooks can show what it does.
void start_updates(globals::Globals& globals) {
    updates::create_updates(globals, application_update_services(globals, release_settings()),
                            running_bundle());
    set_update_hooks(globals);
    updates::watch_for_updates(globals);
}

}  // namespace kestrava::startup
