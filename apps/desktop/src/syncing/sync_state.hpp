// The sync record: the visible status with its state machine, the view the windows draw from,
// the bookkeeping of runs and of the signals listener, and the services the record's operations
// call (installed at start-up, faked by tests). Qt-free; main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/backup/spare_key_state.hpp"
#include "kestrava/sync/engine/report.hpp"

namespace kestrava::syncing {

// Monotonic times stop while the computer sleeps (Linux's CLOCK_MONOTONIC), so a retry delay
// never elapses during a suspend.
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

enum class SyncStatus : std::uint8_t { Idle, Syncing, Synced, Offline, Failed, Revoked };
enum class SyncEvent : std::uint8_t { Requested, Succeeded, Offline, Failed, DeviceRevoked, Restart, Reset };
enum class RunState : std::uint8_t { Idle, Running, Rerun };

// A recovery of this account that someone started, as the last successful run reported it.
struct PendingRecoveryNotice {
    std::string created_at;
    std::string available_at;  // shown as the date from which it can be finished
    friend bool operator==(const PendingRecoveryNotice&, const PendingRecoveryNotice&) = default;
};

// What the windows read.
struct SyncView {
    std::optional<PendingRecoveryNotice> recovery;
    std::optional<WallTime> synced_at;  // end of the last successful run
    std::uint64_t pending = 0;          // pending local changes when the last run ended
    bool first_sync = false;            // the run under way started with cursor 0 and no synced_at
    // The last run failed because this file of the computer could not be written.
    std::optional<std::string> unwritable_file;
    SyncStatus status = SyncStatus::Idle;
    // Changes that could not be sent, and items of the service this computer could not take,
    // in each of the last kStuckRuns successful runs: the home view says so.
    std::uint32_t unsent = 0;
    std::uint32_t untaken = 0;
    // Changes of the last successful run that wait on a question of trust (whom an item's new
    // key may go to), with why: the home view names the item.
    std::vector<sync::TrustWait> waiting_on_trust;
    // The service was asked again after it said this device was revoked, and it knows the
    // device: the home view says the computer is signed in again.
    bool signed_in_again = false;
    friend bool operator==(const SyncView&, const SyncView&) = default;
};

// What the signals listener reports; `failures` counts consecutive cycles without a connection.
struct ListenerEvent {
    enum class Kind : std::uint8_t { Connected, Signal, Lost };
    Kind kind = Kind::Signal;
    std::string message;
    std::uint32_t failures = 0;
    friend bool operator==(const ListenerEvent&, const ListenerEvent&) = default;
};

// The unbounded channel from the listener's worker to the main thread: posting never blocks;
// `wake` (set by whoever drains it) is called after each post, from the posting thread.
class ListenerChannel {
  public:
    void post(ListenerEvent event);
    [[nodiscard]] std::vector<ListenerEvent> drain();
    void set_wake(std::function<void()> wake);

  private:
    std::mutex mutex_;
    std::deque<ListenerEvent> queue_;
    std::function<void()> wake_;
};

// The running signals listener; `abort` asks its task to stop.
struct ListenerHandle {
    std::function<void()> abort;
};

// What `request_sync` hands the run, by value. `generation` is the record's when the run
// started: a sign-in since then makes the run's result another account's, and it is dropped.
// `signalled`: only the service's signals asked for this run.
struct RunStart {
    MonoTime started;
    std::optional<MonoTime> listening_since;
    bool expect_changes = false;
    std::uint64_t generation = 0;
    bool signalled = false;
};

// A failed run as the scheduler sees it; `text` is the error's debug form, no secret in it.
// Unwritable: a file of this computer could not be written.
struct RunFailure {
    enum class Kind : std::uint8_t { Offline, Server, Other, Unwritable };
    Kind kind = Kind::Other;
    // Server: the service's code; Unwritable: the file's path, once the run's starter names it.
    std::string code;
    std::string text;  // "Offline", "Server(\"forbidden\")", "DeviceKeys(Unavailable)", "Internal"
    static RunFailure internal() { return {Kind::Other, {}, "Internal"}; }
    friend bool operator==(const RunFailure&, const RunFailure&) = default;
};

// What the run's own thread read of the vault once the work was done, for the run's landing on
// the main thread, which would otherwise wait for the vault behind the readers and writers of
// the moment: the pending changes (none while locked; a failed count gives 0) and the run's
// spare-key lists as checked against the vault (none without lists or when they could not be).
struct ReadAfterRun {
    std::optional<std::uint64_t> pending;
    std::optional<sync::Backup> backup;
};

struct RunResult {
    std::optional<sync::SyncReport> report;  // set on success
    RunFailure failure;                      // read when `report` is none
    // Read on the run's thread; none: the landing asks pending_change_count and
    // apply_backup_report instead.
    std::optional<ReadAfterRun> read_after{};
};

struct SyncTiming {
    std::chrono::milliseconds tick{3000};
    std::chrono::milliseconds retry{30000};
    std::chrono::seconds unsignalled_after{10};
    // After a run that only signals asked for and that changed nothing, the next signal waits
    // this long from its end: a service that keeps signalling gets at most a run per gap.
    std::chrono::milliseconds quiet_gap{1000};
    // The shortest wait before a run for refused items that a run said are due again.
    std::chrono::milliseconds refused_floor{1000};
    // How often a computer told once that its device was revoked asks the service again.
    std::chrono::milliseconds ask_registered_again{std::chrono::hours(1)};
};

struct Syncing;

// The outside world of the sync record. Empty functions do nothing (or answer none/false).
struct SyncServices {
    // The vault is open and the account state exists.
    std::function<bool()> can_start_run;
    // Pending changes of the open vault; none while locked; a failed count gives 0.
    std::function<std::optional<std::uint64_t>()> pending_change_count;
    // The same count for the tick, taken on another thread and handed to `done` on the main
    // thread: the vault may be held a while by a reader or a writer. Empty: the tick counts
    // through pending_change_count.
    std::function<void(std::function<void(std::optional<std::uint64_t>)> done)> count_pending_aside;
    // The vault's sync cursor; none when it can't be read.
    std::function<std::optional<std::uint64_t>()> sync_cursor;
    // Starts the run's work off the main thread; its result comes back through `finish_run`.
    std::function<void(const RunStart&)> start_run;
    // Starts the signals listener with the record's channel; none when it can't start.
    std::function<std::optional<ListenerHandle>()> start_listener;
    // The service signed this computer out in an earlier run or an earlier start: no run starts
    // and the status stays Revoked. Empty: never.
    std::function<bool()> signed_out;
    // The first run that was told so: remember it past this run.
    std::function<void()> keep_signed_out;
    // One answer is not taken for good: until a second one says the same, the service is asked
    // again (`ask_registered`, a signed request that needs no sync, calling back on the main
    // thread with whether it knows the device, none when it could not tell) at each start and
    // once an hour. `confirm_signed_out` keeps the second answer for good; `lift_signed_out`
    // forgets the first one.
    std::function<bool()> signed_out_confirmed;
    std::function<void(std::function<void(Syncing&, std::optional<bool> registered)>)> ask_registered;
    std::function<void()> confirm_signed_out;
    std::function<void()> lift_signed_out;
    // The neighbours refreshed after a run.
    std::function<void(bool circles_or_invitations_changed)> refresh_space_invites;
    std::function<void(const std::optional<sync::BackupJson>&)> apply_backup_report;
    // The lists a run's thread checked (ReadAfterRun::backup), taken as apply_backup_report takes
    // the lists it checks.
    std::function<void(const std::optional<sync::Backup>&)> apply_checked_backup;
    std::function<void(bool applied, bool devices, bool account, bool circles)> refresh_stores;
    std::function<void()> settle_spare_keys;  // a failed run: spare keys stop waiting for it
    // The observers of the view; called only when the view really changed.
    std::function<void()> view_changed;
    // A line for standard error (tests capture it); empty writes to stderr.
    std::function<void(std::string_view)> error_line;
    // Calls `then` with the record on the main thread once `delay` has passed; empty: never.
    std::function<void(std::chrono::milliseconds delay, std::function<void(Syncing&)> then)> call_later;
    std::function<MonoTime()> now;       // empty: steady_clock
    std::function<WallTime()> wall_now;  // empty: system_clock
    SyncTiming timing;
};

struct Syncing {
    static constexpr std::string_view kGlobalName = "kestrava::syncing::Syncing";
    SyncView view;
    std::optional<MonoTime> last_attempt;
    std::optional<MonoTime> listening_since;
    std::shared_ptr<ListenerChannel> events = std::make_shared<ListenerChannel>();
    std::optional<ListenerHandle> listener;
    bool expect_changes = false;
    bool signals_lost_reported = false;
    bool unsignalled_reported = false;
    RunState run = RunState::Idle;
    SyncStatus status = SyncStatus::Idle;
    SyncServices services;
    // Moves at every reset (a sign-in or sign-up): runs started before belong to the account
    // that was signed in then.
    std::uint64_t generation = 0;
    // A request other than a signal came while the run was going: the rerun is not signalled.
    bool rerun_unsignalled = false;
    // End of the last run that only signals asked for and that changed nothing.
    std::optional<MonoTime> quiet_since;
    // A signal that came within the quiet gap waits for its end (one wake-up for all of them).
    bool signal_held = false;
    // When this run last asked the service whether it still knows the device, and whether it is
    // asking now.
    std::optional<MonoTime> registered_asked;
    bool asking_registered = false;
    // Moves at each successful run: only the wake-up the last one set for refused items runs.
    std::uint64_t refused_retry = 0;
    // Per change or item held back, how many successful runs in a row held it back, and whether
    // standard error has named it.
    struct HeldBackRuns {
        std::uint32_t runs = 0;
        bool named = false;
    };
    std::map<std::string, HeldBackRuns> unsent_runs;
    std::map<std::string, HeldBackRuns> untaken_runs;
};

// The machine: the state an event leads to, none when it causes no transition.
[[nodiscard]] std::optional<SyncStatus> next_status(SyncStatus from, SyncEvent event);

// A copy of the view; the empty view when there is no record.
[[nodiscard]] SyncView syncing_snapshot(const Syncing* sync);

// The view update rule: stores `next` and tells the observers, only when it differs from the
// stored view. True when it stored.
bool update_view(Syncing& sync, SyncView next);

// Applies the event; on a transition stores the new status and updates the view with that
// status (and whatever `edit` changes in the same copy). False when nothing moved.
bool advance_sync_status(Syncing& sync, SyncEvent event, const std::function<void(SyncView&)>& edit = {});

// A computer the service signed out: status and view Revoked, no started recovery in the view
// (this computer can no longer cancel or follow one). True when `signed_out` says so; the
// caller then starts nothing.
bool hold_signed_out(Syncing& sync);

// Aborts the listener task when there is one, and forgets when it last connected.
void stop_sync_task(Syncing& sync);

// The record's part of the reset at sign-in and sign-up: listener stopped, status Idle, view
// emptied (even when already Idle), no last attempt.
void reset_sync_record(Syncing& sync);

// Clocks and the error line, with their real defaults.
[[nodiscard]] MonoTime mono_now(const Syncing& sync);
[[nodiscard]] WallTime wall_now(const Syncing& sync);
void write_error_line(const Syncing& sync, std::string_view line);

}  // namespace kestrava::syncing
