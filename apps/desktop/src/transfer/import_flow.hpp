// The import window's controller: the steps from the choice of a file to the done page, the
// background jobs each step starts and how their results come back. Qt-free: the view wires
// the job runner, the vault and the window's effects in. Main thread, except the jobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/support/parallel.hpp"
#include "transfer/import_read.hpp"
#include "transfer/import_steps.hpp"

namespace kestrava::transfer {

// A background job: runs on a worker and gives the step to apply on the main thread.
using Job = std::function<std::function<void()>()>;

// What outlives a window: an import run goes on after its window closed.
struct ImportServices {
    // Runs the job's first half on the "kestrava-api" pool and its answer on the main thread.
    std::function<void(Job)> run_job;
    // Threads a batch's job borrows to seal the next batch while its own commits; empty: the
    // job's thread does it after the commit.
    vault::ParallelRunner lend_threads;
    // The open vault, or null while locked.
    std::function<std::shared_ptr<vault::db::SharedVault>()> open_vault;
    // A run starts writing / has ended (the counts of imports under way; the end also sends
    // the run's one vault-change notice).
    std::function<void()> run_started;
    std::function<void()> run_ended;
    // The "imported" usage event: the source byte and the number of items written.
    std::function<void(ImportSource, std::uint64_t)> track_imported;
    // A batch that failed other than by locking: one line on standard error.
    std::function<void(const sync::SyncError&)> log_import_failure;
    std::function<void(const std::string&)> log_vault_read_failure;
    std::function<void(const std::string&)> log_delete_failure;
    // Hands the heap's free pages back to the system: after a file was refused once read, and
    // once a run let its items go. The freed pages of a 16 MiB file stay resident otherwise.
    std::function<void()> give_back_memory;
};

// What only the window does.
struct ImportWindowEffects {
    std::function<void()> redraw;
    std::function<void()> shake;
    std::function<void()> close;
    std::function<void()> focus_password;
    std::function<void()> clear_password;
    // The icon fetcher's progress; null function or none: no icons are being fetched.
    std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>()> icon_progress;
};

class ImportFlow : public std::enable_shared_from_this<ImportFlow> {
  public:
    ImportFlow(ImportServices services, ImportWindowEffects effects, std::vector<ImportSpace> spaces);
    // Stops a reading still under way: its answer would reach no window.
    ~ImportFlow();

    [[nodiscard]] const ImportWindowState& state() const { return state_; }

    // "choose-file": true when the open panel should be shown (not while busy).
    [[nodiscard]] bool choose_pressed();
    // The panel's answer: none cancels quietly; a path starts the read.
    void file_chosen(std::optional<std::filesystem::path> path);
    // "open-backup" or Return in the password field.
    void submit_password(std::string_view password);
    // "cancel" of the password and preview steps.
    void back_to_choose();
    // "cancel" (and escape) while the file is read, the backup opened or the vault compared:
    // the work is asked to stop, its answer is dropped and the window is back at the choice,
    // without an error. Nothing of that file is ever written. Does nothing while not busy.
    void stop_reading();
    // "import-space" and the menu's entries.
    void toggle_menu();
    void pick(std::size_t position);
    // "import": starts the write.
    void confirm();
    // "delete-export": deletes the export, unless the file still holds something the import left
    // behind and the user has not yet seen that (the first press then only asks to confirm).
    void delete_export();
    // escape; gives what it did.
    DismissEffect dismiss();
    // Every change of the icon fetcher's progress (and the end of the write).
    void advance_icons_step();

  private:
    friend struct ImportRunSteps;
    void apply_read_outcome(std::filesystem::path path, ReadOutcome outcome);
    void prepare_import(std::filesystem::path path, ImportResult result);
    void redraw() const;
    void give_back_memory() const;
    // A new piece of reading work: a fresh stop, and its number, which its answer must still
    // carry to be applied.
    std::uint64_t begin_work();
    bool current(std::uint64_t work) const { return work == work_; }

    ImportServices services_;
    ImportWindowEffects effects_;
    ImportWindowState state_;
    std::stop_source stop_;
    std::uint64_t work_ = 0;
};

}  // namespace kestrava::transfer
