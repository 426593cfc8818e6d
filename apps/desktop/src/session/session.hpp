// The session: the application's one holder of the open vault, how windows learn that it
// opened, changed or locked (every change of the `Session` global notifies its observers),
// installing a freshly unlocked vault and locking it. Main thread unless said otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "session/one_slot_channel.hpp"

namespace kestrava::session {

// Replaced after every sleep, session-switch or screen-lock notification.
struct ComputerLocked {
    static constexpr std::string_view kGlobalName = "ComputerLocked";
};

// The number of imports under way; absent counts as none.
struct ImportsRunning {
    static constexpr std::string_view kGlobalName = "ImportsRunning";
    std::uint64_t count = 0;
};

// Stops the program when the session was never created.
[[nodiscard]] const Session& current_session(const globals::Globals& globals);

// Creates the vault-change signal and the `Session` global (locked), and starts publishing
// what the change hook signals.
void start_session(globals::Globals& globals);

// Publishes a write to the windows when the vault's change counter moved since the last
// publication; waits while an import runs.
void notify_vault_changed(globals::Globals& globals);

// An import's run begins and ends: while any runs, nothing is published and its rows wake no
// window; the end of the last publishes what they wrote.
void import_started(globals::Globals& globals);
void import_ended(globals::Globals& globals);

// Locks now: drops the vault's keys and opened rows under its mutex, releases the session's
// reference, notifies the observers (also when nothing was open) and zeroes the account key
// kept in `Accounts` when that global exists. A worker still holding the vault finds it locked.
void lock_session(globals::Globals& globals);

// The clocks adopt_account_items reads; tests inject fixed ones.
struct AdoptClock {
    std::int64_t wall_millis;            // for the updated time of converted items
    std::chrono::nanoseconds monotonic;  // for LastActivity
};
[[nodiscard]] AdoptClock adopt_clock_now();

// Installs a freshly unlocked vault: first turns the account's own spare-key items into
// account items (a failure is one line on standard error and does not stop the install), then
// connects its change hook to the session, publishes it and records the activity time.
void adopt_account_items(globals::Globals& globals, vault::db::OpenVault vault,
                         AdoptClock clock = adopt_clock_now());
// adopt_account_items without the conversion, for a vault whose unlock converted its items on
// the thread that opened it (see convert_listed_account_items).
void install_vault(globals::Globals& globals, vault::db::OpenVault vault,
                   AdoptClock clock = adopt_clock_now());

// The conversion step alone: every live item, not already an account item, in which
// spare_key_field finds a spare key of `email` becomes an account item, saved one by one in
// listing order; the first failure (listing or save) ends it and is returned.
[[nodiscard]] vault::db::VaultResult<void> convert_account_items(vault::db::OpenVault& vault,
                                                                 std::string_view email,
                                                                 std::int64_t now_millis);
// The same over a listing of the live items just read (list_shared_items), without another
// pass over the rows: for the thread that opens the vault, which has it to itself.
[[nodiscard]] vault::db::VaultResult<void> convert_listed_account_items(
    vault::db::OpenVault& vault, std::span<const std::shared_ptr<const vault::db::ItemCacheEntry>> live,
    std::string_view email, std::int64_t now_millis);

// Holds the sleep inhibitor exactly while the vault is open and locking with the computer is
// on; called after everything that changes either.
void update_sleep_delay(globals::Globals& globals);

}  // namespace kestrava::session
