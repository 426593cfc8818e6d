// The check's task: feed, then download and install, each on the pool, the phase moved on the
// main thread between them.
#include "updates/updates.hpp"

#include <spawn.h>

#include <QFuture>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <cstring>

#include "kestrava/sync/updates/update_install.hpp"

// POSIX leaves this declaration to the program; `spawn_detached` passes it on so that the child
// gets this process's environment.
extern char** environ;

namespace kestrava::updates {
namespace {

namespace su = sync::updates;

// Observers hear only of accepted moves; a refused event leaves the phase as it was and is dropped
// silently.
void advance_and_notify(globals::Globals& globals, UpdateEvent event) {
    auto& u = globals.get<Updates>();
    if (advance_update_phase(u.phase, event)) globals.notify<Updates>();
}

// Last step of the chain, back on the main thread. An error text is logged and moves the phase
// through Fail; success moves Installing on and keeps the version shown.
void finish_install(globals::Globals& globals, const std::expected<void, std::string>& outcome) {
    const auto& services = globals.get<UpdateServices>();
    if (!outcome) {
        services.log("kestrava: update failed: " + outcome.error());
        fail_update(globals);
        return;
    }
    // Counted before the phase is looked at, because the install has succeeded whatever the phase
    // is now.
    if (services.track_event) services.track_event("update_installed");
    auto& u = globals.get<Updates>();
    if (u.phase.kind != UpdatePhaseKind::Installing) return;
    // Must be a copy: advancing empties the version text in the record, so it is put back
    // afterwards, before observers are told.
    const std::string version = u.phase.version;
    if (advance_update_phase(u.phase, UpdateEvent::Install)) {
        u.phase.version = version;
        globals.notify<Updates>();
    }
}

// Runs the download and the install as one pool task. Failure comes back in two ways: an error
// value goes through `finish_install`, which logs it, and an exception goes to `onFailed`, which
// only moves the phase.
void install_release(globals::Globals& globals, const su::Release& release,
                     const std::filesystem::path& bundle) {
    const auto& services = globals.get<UpdateServices>();
    QtConcurrent::run(services.pool,
                      [download = services.download, release, bundle, pid = services.pid] {
                          return su::download_and_verify_update(
                              download, release, [&](std::span<const std::uint8_t> bytes) {
                                  return su::install_update(bundle, bytes, pid);
                              });
                      })
        .then(
            &globals,
            [&globals](const std::expected<void, std::string>& outcome) { finish_install(globals, outcome); })
        .onFailed(&globals, [&globals] { fail_update(globals); });
}

// Asks the feeds on the pool, then continues on the main thread, since `globals` is the context
// object of `then`. The outcome has three cases: an error, success with no release, and success
// with a release, which goes on to the install.
void run_update_check(globals::Globals& globals, std::filesystem::path bundle, bool beta) {
    const auto& services = globals.get<UpdateServices>();
    QtConcurrent::run(services.pool,
                      [feed = services.feed, platform = services.platform, beta, log = services.log] {
                          return su::check_release_feeds(feed, platform, "latest.json", beta, log);
                      })
        .then(&globals,
              [&globals, bundle](const su::FeedOutcome& outcome) {
                  if (!outcome) {
                      globals.get<UpdateServices>().log("kestrava: update check failed: " + outcome.error());
                      fail_update(globals);
                      return;
                  }
                  // The outer expected says whether the check worked, the inner optional whether
                  // it found something; hence the double dereference below.
                  if (!outcome->has_value()) {
                      advance_and_notify(globals, UpdateEvent::FindNothing);
                      return;
                  }
                  const su::Release& release = **outcome;
                  auto& u = globals.get<Updates>();
                  if (advance_update_phase(u.phase, UpdateEvent::Find)) {
                      // Advancing leaves the version empty, so it is filled in here, before the
                      // observers are notified.
                      if (u.phase.kind == UpdatePhaseKind::Installing) u.phase.version = release.version;
                      globals.notify<Updates>();
                  }
                  install_release(globals, release, bundle);
              })
        .onFailed(&globals, [&globals] { fail_update(globals); });
}

}  // namespace

// Call this before any other operation here, as they all read these globals. `log`, `now`,
// `spawn`, `quit`, `vault_open` and `any_window_visible` are called without a test and must be
// set; an empty std::function throws. The two settings switches and `track_event` may be left
// empty.
void create_updates(globals::Globals& globals, UpdateServices services,
                    std::optional<std::filesystem::path> bundle) {
    globals.set(std::move(services));
    Updates u;
    u.phase.kind = bundle ? UpdatePhaseKind::Idle : UpdatePhaseKind::Unsupported;
    u.bundle = std::move(bundle);
    globals.set(std::move(u));
}

void start_update_check(globals::Globals& globals) {
    auto& u = globals.get<Updates>();
    if (!check_may_start(u.phase.kind, u.bundle.has_value())) return;
    const auto& services = globals.get<UpdateServices>();
    // Stays set after the check ends, whatever its result, and so becomes the reference for the
    // next automatic one. A check started by hand postpones that one too.
    u.check_started = services.now();
    if (!advance_update_phase(u.phase, UpdateEvent::Check)) return;
    globals.notify<Updates>();
    // Read on the main thread at each start, so a changed setting applies from the next check. An
    // unset function means no beta.
    const bool beta = services.beta_updates && services.beta_updates();
    run_update_check(globals, *u.bundle, beta);
}

void restart_to_update(globals::Globals& globals) {
    if (globals.get<Updates>().phase.kind == UpdatePhaseKind::Ready) relaunch_into_update(globals, false);
}

void relaunch_into_update(globals::Globals& globals, bool hidden) {
    const auto& u = globals.get<Updates>();
    if (!u.bundle) return;
    const auto& services = globals.get<UpdateServices>();
    // Quitting comes only after the relauncher has started. When it fails the phase is untouched,
    // so a Ready update is tried again at a later idle wake-up.
    if (auto started = services.spawn(su::relaunch_command(services.pid, *u.bundle, hidden)); !started) {
        services.log("kestrava: could not restart into the update: " + started.error());
        return;
    }
    services.quit();
}

void fail_update(globals::Globals& globals) {
    advance_and_notify(globals, UpdateEvent::Fail);
}

void wake_for_updates(globals::Globals& globals, UpdateClock::time_point loop_started) {
    const auto& u = globals.get<Updates>();
    const auto& services = globals.get<UpdateServices>();
    switch (wake_step({u.phase.kind, u.check_started, loop_started, services.now()})) {
        case WakeStep::Nothing:
            return;
        case WakeStep::CheckIfAutomatic:
            // The setting is read only when a check is due. While it is off `check_started` does
            // not move, so turning it on takes effect at the next wake-up.
            if (services.automatic_updates && services.automatic_updates()) start_update_check(globals);
            return;
        case WakeStep::RestartIfIdle:
            // Both must be false: a hidden restart may not close a vault or a window in use.
            if (!services.vault_open() && !services.any_window_visible()) relaunch_into_update(globals, true);
            return;
    }
}

void watch_for_updates(globals::Globals& globals, std::chrono::milliseconds period) {
    if (globals.get<Updates>().phase.kind == UpdatePhaseKind::Unsupported) return;
    auto* timer = new QTimer(&globals);
    timer->setInterval(period);
    // Fixed once and captured by value, so every tick measures from the same start. With the
    // default 60 s period, the tick at 60 s is too early and the one at 120 s makes the first
    // check.
    const auto started = globals.get<UpdateServices>().now();
    QObject::connect(timer, &QTimer::timeout, &globals,
                     [&globals, started] { wake_for_updates(globals, started); });
    timer->start();
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& args) {
    // Guards `argv[0]` below, which would otherwise be the null terminator.
    if (args.empty()) return std::unexpected(std::string("nothing to start"));
    std::vector<char*> argv;
    // The pointers borrow from `args`, which outlives the call. The cast is needed because
    // posix_spawn takes `char* const[]`; it does not write to the strings.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // The error comes back as the return value, not in errno. The first argument must be a path,
    // as posix_spawn does not search PATH.
    if (const int rc = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
        return std::unexpected(std::string(std::strerror(rc)));
    }
    return {};
}

}  // namespace kestrava::updates
