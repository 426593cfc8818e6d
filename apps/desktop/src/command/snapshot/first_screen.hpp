// The first listing after an unlock, shown a screenful early: the rows whose entries make the
// home list's first rows, their entries and that list on the main thread, and the rest of the
// snapshot (the other entries, the search index, the security count) built on another thread
// by a SnapshotRest, then applied on the main thread (finish_snapshot).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command/command_state.hpp"
#include "command/selection.hpp"
#include "command/snapshot/rows.hpp"
#include "command/snapshot/security_count.hpp"

namespace kestrava::command::snapshot {

// Made by the reload on the main thread, built by one thread (run_snapshot_rest), applied on the
// main thread once built (finish_snapshot). Inputs and results are touched only by the thread
// that builds, between its claim and `built`, and by the main thread outside that span.
struct SnapshotRest {
    FirstSection first;
    std::vector<std::string> keys;  // row_sort_keys(first)
    // The state to check the items against when the reload left the count to the rest.
    std::optional<vault::SecurityState> security_state;
    std::int64_t now = 0;
    vault::ParallelRunner runner;
    globals::Globals* globals = nullptr;
    // Where the icon table is read when the rows' hosts, found here, want it.
    std::shared_ptr<db::SharedVault> vault;
    // The revision the applied snapshot stands for (none when a part could not be read).
    std::optional<std::uint64_t> revision;
    // The rows written since the read began, for the applied snapshot (none when a part could
    // not be read).
    std::shared_ptr<db::ChangeWatch> watch;

    std::vector<VaultEntry> entries;
    SearchIndex index;
    IconImages icons;
    std::optional<SecuritySection> security;

    std::size_t screen_rows = 0;  // the list's rows while the rest is pending
    // Run by the build on its own thread once the entries and their index are made, before the
    // build counts as done: what the window makes of every entry is made there, off its thread.
    std::function<void(const SnapshotRest&)> on_built;
    // Lets the build have every thread its runner may lend, for a turn that waits for it.
    std::function<void()> hurry;
    std::atomic<bool> dropped{false};
    std::mutex mutex;
    std::condition_variable built_signal;
    bool claimed = false;  // under `mutex`
    bool built = false;    // under `mutex`

    ~SnapshotRest() {
        for (auto& key : keys) wipe_text(key);
        for (auto& e : entries) wipe_entry_texts(e);
        wipe_index_texts(index);
    }

    // Claims the build for the calling thread; false when another thread has it.
    bool claim() {
        std::lock_guard lock(mutex);
        return !std::exchange(claimed, true);
    }
    void build();
    // Waits until the thread that claimed the build has built it.
    void wait_built() {
        std::unique_lock lock(mutex);
        built_signal.wait(lock, [&] { return built; });
    }

  private:
    void find_hosts();
};

// What the first screenful needs of the security count: whether it is 0 can often be told
// without the reuse index, which the rest makes.
enum class FirstSecurity : std::uint8_t {
    LeftToTheRest,  // an alert that needs no reuse count shows: not 0, counted by the rest
    None,           // no alert and no shared password: 0, the index made by the rest
    CountNow,       // two logins share a password: counted with the first screenful
};
FirstSecurity first_security(const vault::SecurityState& state, const FirstSection& first, std::int64_t now,
                             const vault::ParallelRunner& runner);

// What the unlock's thread makes of the rows it read ahead for the window's first listing
// (make_listed_ahead), taken with them when nothing at all was written since.
struct ListedAhead {
    std::vector<Access> access;     // as read_access gives them
    std::vector<std::string> keys;  // row_sort_keys
    FirstSecurity security = FirstSecurity::CountNow;
    std::int64_t day = 0;  // the day the security decision was made on (day_of)

    ~ListedAhead() {
        for (auto& key : keys) wipe_text(key);
    }
};
// Null when the server rows cannot be read.
std::shared_ptr<ListedAhead> make_listed_ahead(db::OpenVault& vault, const db::SharedRows& listed,
                                               std::int64_t now, const vault::ParallelRunner& runner);

// The rows whose entries make the home list's first `rows` rows exactly as the whole snapshot
// lists them with nothing asked from outside, in the entries' order (stable by the sort key):
// the suggested ones, the first favourites and the first other listed rows. A list over a part
// of the entries in their order picks the same suggestions from the same best ones, and lists
// the same favourites and other rows first.
std::vector<std::uint32_t> first_screen_rows(const FirstSection& f, const std::vector<std::string>& keys,
                                             const vault::UsageTable& usage, std::int64_t now,
                                             std::size_t rows, const vault::ParallelRunner& runner);

// The reload's path for the first listing after an unlock (see reload_vault): the first
// screenful's entries and their list now, the rest handed over to `ctx.early_screen`.
void reload_first_screen(CommandState& state, ReloadContext& ctx, FirstSection first, std::int64_t now,
                         const RememberedRow& remembered, std::shared_ptr<db::ChangeWatch> watch);

}  // namespace kestrava::command::snapshot
