// The `Updates` global and its operations: starting a check (by hand or from the watch loop),
// carrying it through the feed, the download and the install on the api pool, and restarting
// into an installed update. What lies above this module (the session, the windows, the usage
// events, quitting) comes in through `UpdateServices`, set at start-up. Main thread only; the
// network, hashing, unpacking and renames run on `UpdateServices::pool`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "globals/globals.hpp"
#include "kestrava/sync/updates/release_feed.hpp"
#include "kestrava/sync/updates/update_download.hpp"
#include "updates/update_phase.hpp"
#include "updates/update_schedule.hpp"

class QThreadPool;

namespace kestrava::updates {

struct Updates {
    static constexpr std::string_view kGlobalName = "kestrava::updates::Updates";
    UpdatePhase phase;
    std::optional<std::filesystem::path> bundle;
    std::optional<UpdateClock::time_point> check_started;
};

struct UpdateServices {
    static constexpr std::string_view kGlobalName = "kestrava::updates::UpdateServices";
    sync::updates::FeedSource feed;
    sync::updates::DownloadSource download;
    std::string platform;  // "linux-" and the machine
    // The two switches read afresh from the settings file.
    std::function<bool()> automatic_updates;
    std::function<bool()> beta_updates;
    std::function<bool()> vault_open;
    std::function<bool()> any_window_visible;
    std::function<void(std::string_view event)> track_event;
    std::function<void()> quit;
    // Starts the argument list without waiting for it; the failure text when it cannot start.
    std::function<std::expected<void, std::string>(const std::vector<std::string>&)> spawn;
    std::function<UpdateClock::time_point()> now;
    // One line for standard error; may be called from any thread.
    std::function<void(const std::string&)> log;
    QThreadPool* pool = nullptr;
    pid_t pid = 0;
};

// Sets `UpdateServices` and `Updates` (Idle with a bundle, else Unsupported, no check yet).
void create_updates(globals::Globals& globals, UpdateServices services,
                    std::optional<std::filesystem::path> bundle);
// Starts a check when the phase allows one and the bundle is known; otherwise nothing.
void start_update_check(globals::Globals& globals);
// Restarts into the installed update in the foreground when the phase is Ready.
void restart_to_update(globals::Globals& globals);
// Starts the relauncher and quits, or writes its line and keeps running. Nothing without a bundle.
void relaunch_into_update(globals::Globals& globals, bool hidden);
// Applies `fail` and tells the observers when it was accepted.
void fail_update(globals::Globals& globals);

// One wake-up of the watch loop; `loop_started` is when the loop began.
void wake_for_updates(globals::Globals& globals, UpdateClock::time_point loop_started);
// The watch loop: a main-thread timer that calls `wake_for_updates` every `period` for the life
// of `globals`. Not started when the phase is Unsupported.
void watch_for_updates(globals::Globals& globals, std::chrono::milliseconds period = kWakeEvery);

// The default argument-list starter: posix_spawn with the standard streams inherited.
[[nodiscard]] std::expected<void, std::string> spawn_detached(const std::vector<std::string>& args);

}  // namespace kestrava::updates
