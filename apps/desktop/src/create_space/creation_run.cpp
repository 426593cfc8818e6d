// The creating task: its results, taken in list order however they arrive.
#include "create_space/creation_run.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace kestrava::create_space {

namespace {

// Shared by all pending callbacks, which keep it alive until the last one is released. An empty
// slot in `results` is an invitation still unanswered; `taken` counts the leading slots already
// processed, so everything before it is settled.
struct CreationRunState {
    CreationInput input;
    CreationServices services;
    CreationEnd end;
    std::vector<std::optional<bool>> results;
    std::size_t taken = 0;
};

void report_sending(const CreationRunState& run, std::uint64_t sent) {
    if (run.services.set_phase)
        run.services.set_phase(CreatePhase{CreatePhase::Kind::Sending, sent, run.end.total});
}

void finish_creation(CreationRunState& run) {
    if (run.services.finish) run.services.finish(run.end);
}

// Takes every result that is next in list order.
void take_invitation_results(CreationRunState& run) {
    const auto n = run.results.size();
    // Stops at the first unanswered slot. With three addresses, an answer for the second alone
    // changes nothing; once the first arrives, both are taken in turn and the phase shows 2, then
    // 3.
    while (run.taken < n && run.results[run.taken]) {
        const std::size_t i = run.taken++;
        if (!*run.results[i]) run.end.failed.push_back(run.input.addresses[i]);
        // Slot `i` is position i + 1, so the next one awaited is i + 2, capped at `n` after the
        // last.
        report_sending(run, std::min<std::uint64_t>(n, i + 2));
        // Reached once only, since `taken` never goes back and the loop does not run again at `n`.
        if (run.taken == n) finish_creation(run);
    }
}

// A refusal ends the run here: the phase becomes Failed and `finish` is not called.
void creation_answered(const std::shared_ptr<CreationRunState>& run,
                       const CreationServices::Created& result) {
    if (!result) {
        if (run->services.log)
            run->services.log("kestrava: could not create the space: " + debug_form(result.error()));
        if (run->services.set_phase) run->services.set_phase(CreatePhase{CreatePhase::Kind::Failed, 0, 0});
        return;
    }
    run->end.space = *result;
    run->end.total = run->input.addresses.size();
    // Every slot must exist before the first invitation goes out, because its callback may write
    // to one immediately.
    run->results.assign(run->input.addresses.size(), std::nullopt);
    report_sending(*run, 1);
    // With no one to invite no result will ever arrive, so the end has to be reported here.
    if (run->input.addresses.empty()) {
        finish_creation(*run);
        return;
    }
    for (std::size_t i = 0; i < run->input.addresses.size(); ++i) {
        if (!run->services.invite) {
            // Without an invite service each address counts as not sent and ends up in `failed`.
            run->results[i] = false;
            continue;
        }
        run->services.invite(run->input.addresses[i], run->end.space, [run, i](bool sent) {
            run->results[i] = sent;
            take_invitation_results(*run);
        });
    }
    // Collects the slots filled in the loop without a callback. If callbacks have already taken
    // everything, this does nothing.
    take_invitation_results(*run);
}

}  // namespace

std::string debug_form(const account::CallError& error) {
    return error.debug_form();
}

bool shown_in_command_window(bool show_in_command_window, const CreationEnd& end) {
    return show_in_command_window && end.failed.empty();
}

void run_create_space(CreationInput input, CreationServices services) {
    auto run = std::make_shared<CreationRunState>();
    run->input = std::move(input);
    run->services = std::move(services);
    if (!run->services.create) {
        // A missing create service takes the same path as a refused request, so it is logged and
        // shown as Failed.
        creation_answered(run, std::unexpected(account::CallError::internal()));
        return;
    }
    run->services.create(run->input,
                         [run](CreationServices::Created result) { creation_answered(run, result); });
}

}  // namespace kestrava::create_space
