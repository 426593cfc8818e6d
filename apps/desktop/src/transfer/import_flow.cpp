// Each job owns copies of what it needs; its answer reaches the window only through a weak
// reference, so a closed window drops it. The write is not tied to the window: a run keeps
// itself alive from batch to batch and always lowers the counts at its end.
#include "transfer/import_flow.hpp"

#include <system_error>

#include "kestrava/vault/transfer/backup_file.hpp"
#include "transfer/import_batch.hpp"
#include "transfer/import_texts.hpp"

namespace kestrava::transfer {

namespace {

// One import under way, held by shared_ptr in its jobs and their answers. `next` is the index of
// the batch being written and moves only in batch_written, on the main thread.
struct ImportRun {
    ImportServices services;
    std::weak_ptr<ImportFlow> window;
    std::shared_ptr<vault::db::SharedVault> vault;
    std::shared_ptr<const std::vector<vault::Item>> items;
    std::optional<SpaceId> destination;
    ImportSource source = ImportSource::OnePassword;
    std::string file_name;
    std::optional<std::filesystem::path> export_path;
    LeftBehind left_behind;
    std::vector<BatchRange> batches;
    std::size_t next = 0;
    // Optional because it is built only once items and destination are set, and is dropped in
    // finish to release its share of the items.
    std::optional<ImportWriter> writer;
};

}  // namespace

// The parts of the run that touch the window go through these, as the window's friends would.
struct ImportRunSteps {
    static void write_next(const std::shared_ptr<ImportRun>& run);
    static void batch_written(const std::shared_ptr<ImportRun>& run, const sync::SyncResult<void>& result);
    static void finish(const std::shared_ptr<ImportRun>& run, bool ok);
    static ImportWindowState& state(ImportFlow& flow);
};

ImportFlow::ImportFlow(ImportServices services, ImportWindowEffects effects, std::vector<ImportSpace> spaces)
    : services_(std::move(services)), effects_(std::move(effects)) {
    state_.spaces = std::move(spaces);
}

ImportFlow::~ImportFlow() {
    stop_.request_stop();
}

// A stop source cannot be reset once a stop was requested, so each piece of work gets a new one.
// The number catches answers that were already queued: a read started as work 4 is ignored once
// stop_reading has moved work_ to 5.
std::uint64_t ImportFlow::begin_work() {
    stop_.request_stop();
    stop_ = std::stop_source();
    return ++work_;
}

void ImportFlow::stop_reading() {
    // The flag is lowered before a preview is shown, so a write started from that preview is not
    // interrupted here.
    if (!state_.stoppable) return;
    begin_work();  // the work under way keeps the old stop, now requested, and an old number
    state_.busy = false;
    state_.stoppable = false;
    state_.menu_open = false;
    state_.step = StepChoose{};
    if (effects_.clear_password) effects_.clear_password();
    redraw();
}

void ImportFlow::redraw() const {
    if (effects_.redraw) effects_.redraw();
}

bool ImportFlow::choose_pressed() {
    if (state_.busy || !std::holds_alternative<StepChoose>(state_.step)) return false;
    // Busy goes up before the panel opens, so a second press is refused. The caller must then
    // report the panel's answer to file_chosen, even an empty one, or the mark stays.
    state_.busy = true;
    state_.step = StepChoose{};
    redraw();
    return true;
}

void ImportFlow::file_chosen(std::optional<std::filesystem::path> path) {
    if (!path) {
        state_.busy = false;
        redraw();
        return;
    }
    state_.busy = true;
    state_.stoppable = true;
    state_.step = StepChoose{};
    redraw();
    std::weak_ptr<ImportFlow> self = weak_from_this();
    // Must come before stop_.get_token() below, because begin_work replaces the source; a token
    // taken earlier would belong to the work just stopped.
    const std::uint64_t work = begin_work();
    services_.run_job([self, path = *path, work, stop = stop_.get_token()]() -> std::function<void()> {
        // The outcome sits behind a shared_ptr because a std::function has to be copyable, while
        // the answer wants to move the outcome out.
        auto outcome = std::make_shared<ReadOutcome>(read_import_file(path, stop));
        return [self, path, outcome, work] {
            auto flow = self.lock();
            if (flow && flow->current(work)) flow->apply_read_outcome(path, std::move(*outcome));
        };
    });
}

void ImportFlow::apply_read_outcome(std::filesystem::path path, ReadOutcome outcome) {
    // Busy and stoppable stay up on this path: the comparison with the vault follows at once and
    // lowers them in its own answer.
    if (auto* parsed = std::get_if<ReadParsed>(&outcome)) {
        prepare_import(std::move(path), std::move(parsed->result));
        return;
    }
    state_.busy = false;
    state_.stoppable = false;
    if (auto* backup = std::get_if<ReadNeedsPassword>(&outcome)) {
        state_.step = StepBackupPassword{std::move(path), std::move(backup->bytes), std::nullopt};
        if (effects_.focus_password) effects_.focus_password();
    } else if (const auto* failed = std::get_if<ReadFailed>(&outcome)) {
        state_.step = StepChoose{import_failure_text(*failed)};
    } else {
        state_.step = StepChoose{};
    }
    redraw();
    // What the read built before it refused the file is freed by now, on the worker's heap.
    if (!std::holds_alternative<StepBackupPassword>(state_.step)) give_back_memory();
}

void ImportFlow::give_back_memory() const {
    if (services_.give_back_memory) services_.give_back_memory();
}

// Second half of both routes, a file parsed directly and a backup opened with its password. It
// compares the items with the vault on a worker and leads to the preview.
void ImportFlow::prepare_import(std::filesystem::path path, ImportResult result) {
    auto vault = services_.open_vault ? services_.open_vault() : nullptr;
    if (!vault) {
        state_.busy = false;
        state_.stoppable = false;
        state_.step = StepChoose{internal_error_text()};
        redraw();
        return;
    }
    std::weak_ptr<ImportFlow> self = weak_from_this();
    auto shared_result = std::make_shared<ImportResult>(std::move(result));
    const std::uint64_t work = work_;  // the same piece of work as the read that led here
    // The token comes from the source begin_work made for the read or the opening, so one cancel
    // covers both halves.
    services_.run_job(
        [self, vault, path, shared_result, work, stop = stop_.get_token()]() -> std::function<void()> {
            auto preview = std::make_shared<vault::db::VaultResult<std::optional<ImportPreview>>>(
                find_new_items(*vault, path, std::move(*shared_result), stop));
            return [self, preview, work] {
                auto flow = self.lock();
                if (!flow || !flow->current(work)) return;
                // Three layers: *preview is the vault result, **preview the optional inside it,
                // ***preview the preview itself. A stop through begin_work also changes the
                // number, so the busy marks then belong to whoever requested it.
                if (*preview && !**preview) return;  // stopped
                flow->state_.busy = false;
                flow->state_.stoppable = false;
                if (*preview) {
                    flow->state_.step = StepPreview{std::move(***preview)};
                    if (flow->effects_.clear_password) flow->effects_.clear_password();
                } else {
                    if (flow->services_.log_vault_read_failure)
                        flow->services_.log_vault_read_failure(preview->error().message());
                    flow->state_.step = StepChoose{internal_error_text()};
                }
                flow->redraw();
                // The step no longer holds any items here, so the memory can go back, as after a
                // refused file.
                if (!*preview) flow->give_back_memory();
            };
        });
}

void ImportFlow::submit_password(std::string_view password) {
    auto* step = std::get_if<StepBackupPassword>(&state_.step);
    if (step == nullptr || state_.busy || password.empty()) return;
    state_.busy = true;
    state_.stoppable = true;
    redraw();
    // A copy, not a move: the step keeps the bytes so that another password can be tried after a
    // failure without reading the file again.
    auto bytes = std::make_shared<vault::SecretString>(step->bytes);
    auto typed = std::make_shared<vault::SecretString>(password);
    std::weak_ptr<ImportFlow> self = weak_from_this();
    const std::uint64_t work = begin_work();
    // No stop token is passed to the opening. A cancel meanwhile only makes the number stale, and
    // the job runs to its end with its result dropped.
    services_.run_job([self, bytes, typed, path = step->path, work]() -> std::function<void()> {
        auto opened = std::make_shared<std::expected<ImportResult, ImportError>>(vault::transfer::open_backup(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                          bytes->size()),
            typed->view()));
        return [self, opened, path, work] {
            auto flow = self.lock();
            if (!flow || !flow->current(work)) return;
            if (*opened) {
                flow->prepare_import(path, std::move(**opened));
                return;
            }
            flow->state_.busy = false;
            flow->state_.stoppable = false;
            // The step is looked up again because the pointer taken at submission may not outlive
            // the job. It stays the password step, now with an error text, and only a wrong
            // password shakes the window.
            if (auto* step = std::get_if<StepBackupPassword>(&flow->state_.step))
                step->error = import_error_text(opened->error());
            if (opened->error() == ImportError::WrongPassword && flow->effects_.shake) flow->effects_.shake();
            flow->redraw();
        };
    });
}

void ImportFlow::back_to_choose() {
    begin_work();  // whatever was under way for the step left is dropped
    state_.step = StepChoose{};
    state_.busy = false;
    state_.stoppable = false;
    state_.menu_open = false;
    if (effects_.clear_password) effects_.clear_password();
    redraw();
}

void ImportFlow::toggle_menu() {
    if (!std::holds_alternative<StepPreview>(state_.step)) return;
    state_.menu_open = !state_.menu_open;
    redraw();
}

void ImportFlow::pick(std::size_t position) {
    pick_destination(state_, position);
    redraw();
}

// Returns the decision made from the state, even when CloseWindow finds no close function to call.
DismissEffect ImportFlow::dismiss() {
    const DismissEffect effect = dismiss_effect(state_);
    if (effect == DismissEffect::StopReading) {
        stop_reading();
    } else if (effect == DismissEffect::CloseMenu) {
        state_.menu_open = false;
        redraw();
    } else if (effect == DismissEffect::CloseWindow && effects_.close) {
        effects_.close();
    }
    return effect;
}

void ImportFlow::confirm() {
    auto* step = std::get_if<StepPreview>(&state_.step);
    if (step == nullptr || step->preview.items.empty()) return;
    auto vault = services_.open_vault ? services_.open_vault() : nullptr;
    // With the vault locked the preview simply stays as it was, and no run is counted.
    if (!vault) return;

    auto run = std::make_shared<ImportRun>();
    run->services = services_;
    run->window = weak_from_this();
    run->vault = std::move(vault);
    run->destination = state_.destination;
    run->source = step->preview.source;
    run->file_name = step->preview.file_name;
    // A backup leaves this empty, and delete_export does nothing without a path, so only exports
    // from other sources can be deleted from the done page.
    if (run->source != ImportSource::Backup) run->export_path = step->preview.path;
    // What is left behind and the batch ranges are worked out from the preview before its items
    // are moved into the run on the lines below.
    run->left_behind = left_behind_of(step->preview);
    run->batches = import_batches(step->preview.items.size());
    run->items = std::make_shared<const std::vector<vault::Item>>(std::move(step->preview.items));
    run->writer.emplace(run->items, run->destination, services_.lend_threads);

    // Assigning the step destroys the preview that `step` points into, so everything needed from
    // it has to be in the run by now.
    state_.step = StepImporting{run->file_name, 0, run->items->size()};
    state_.menu_open = false;
    // Raised before the first batch and matched by one run_ended, either in finish or in the
    // locked branch of batch_written.
    if (services_.run_started) services_.run_started();
    redraw();
    ImportRunSteps::write_next(run);
}

ImportWindowState& ImportRunSteps::state(ImportFlow& flow) {
    return flow.state_;
}

void ImportRunSteps::write_next(const std::shared_ptr<ImportRun>& run) {
    if (run->next == run->batches.size()) {
        finish(run, true);
        return;
    }
    const BatchRange range = run->batches[run->next];
    std::optional<BatchRange> after;
    // With three batches and next at 1, this job writes batches[1] and seals batches[2]; with next
    // at 2 there is nothing to seal ahead.
    if (run->next + 1 < run->batches.size()) after = run->batches[run->next + 1];
    // The next job starts only from this one's answer, which keeps the calls to the writer
    // strictly one after another. Capturing `run` keeps it alive without a window.
    run->services.run_job([run, range, after]() -> std::function<void()> {
        auto result = std::make_shared<sync::SyncResult<void>>(run->writer->write(*run->vault, range, after));
        return [run, result] { batch_written(run, *result); };
    });
}

void ImportRunSteps::batch_written(const std::shared_ptr<ImportRun>& run,
                                   const sync::SyncResult<void>& result) {
    if (!result) {
        // Skips finish so that the window's step is left alone. Batches written before the lock
        // stay stored.
        if (is_locked_failure(result.error())) {
            // The window closes itself on the lock; the run only lowers its counts.
            if (run->services.run_ended) run->services.run_ended();
            return;
        }
        if (run->services.log_import_failure) run->services.log_import_failure(result.error());
        finish(run, false);
        return;
    }
    // Read before the index moves on. After batches 0 to 100 and 100 to 200, done is 200, the end
    // of the last stored range and not a sum of sizes.
    const BatchRange range = run->batches[run->next];
    ++run->next;
    if (auto flow = run->window.lock()) {
        if (auto* step = std::get_if<StepImporting>(&state(*flow).step)) {
            step->done = range.end;
            flow->redraw();
        }
    }
    // Outside the window check, so the remaining batches are written even when the window is gone.
    write_next(run);
}

// The order matters: the count is read before the items are released, and the items are released
// before memory is given back. A failure here does not undo earlier batches.
void ImportRunSteps::finish(const std::shared_ptr<ImportRun>& run, bool ok) {
    auto flow = run->window.lock();
    if (flow) {
        if (ok) {
            const std::size_t count = run->items->size();
            if (run->services.track_imported) run->services.track_imported(run->source, count);
            state(*flow).step = StepIcons{count, run->file_name, run->export_path, 0, 0, run->left_behind};
        } else {
            state(*flow).step = StepChoose{internal_error_text()};
        }
        flow->redraw();
    }
    // Written, or given up: the vault holds what it keeps of them (the writer shares the items).
    run->writer.reset();
    run->items.reset();
    if (run->services.run_ended) run->services.run_ended();
    if (run->services.give_back_memory) run->services.give_back_memory();
    // After a failure the step is StepChoose and this does nothing. After success it goes straight
    // to the done page if no icons are being fetched.
    if (flow) flow->advance_icons_step();
}

void ImportFlow::advance_icons_step() {
    auto* step = std::get_if<StepIcons>(&state_.step);
    if (step == nullptr) return;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
    if (effects_.icon_progress) progress = effects_.icon_progress();
    if (progress) {
        step->done = progress->first;
        step->total = progress->second;
    } else {
        // The new step is built in full before the assignment destroys the StepIcons it takes its
        // values from.
        state_.step =
            StepDone{step->count, step->export_path, DeleteStatus::None, std::move(step->left_behind), false};
    }
    redraw();
}

void ImportFlow::delete_export() {
    auto* step = std::get_if<StepDone>(&state_.step);
    // One attempt only: after Deleted or Failed, further presses do nothing.
    if (step == nullptr || !step->export_path || step->deleted != DeleteStatus::None) return;
    if (!step->left_behind.empty() && !step->confirming) {
        step->confirming = true;
        redraw();
        return;
    }
    std::error_code error;
    // remove gives false without an error when the file is already gone. That counts as a failure
    // too, and the code below supplies "no such file" so the log has a reason.
    if (std::filesystem::remove(*step->export_path, error) && !error) {
        step->deleted = DeleteStatus::Deleted;
    } else {
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        if (services_.log_delete_failure) services_.log_delete_failure(error.message());
        step->deleted = DeleteStatus::Failed;
    }
    redraw();
}

}  // namespace kestrava::transfer
