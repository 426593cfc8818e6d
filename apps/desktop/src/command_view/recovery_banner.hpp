// The recovery banner's "Cancel recovery" button of the command window: one cancellation at a
// time per window, its outcome shown as a toast while the window lives. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "globals/globals.hpp"
#include "keepers/recovery_cancel.hpp"

namespace kestrava::command_view {

// What the banner's button reads and changes of the window; the window keeps it alive with its
// view, and clicks hold it only weakly.
struct RecoveryBannerView {
    bool canceling_recovery = false;
    std::function<void()> notify;                        // redraw the button
    std::function<void(const std::string&)> show_toast;  // the message alone
    std::function<void()> refresh_selection;             // rebuilds the notices, the banner among them
};

// "Canceling…" while a cancellation runs, else "Cancel recovery".
[[nodiscard]] std::string recovery_cancel_label(const RecoveryBannerView& view);

// The button's click: ignored while one runs; otherwise starts the cancellation and, if the
// view is still alive when it ends, shows its outcome.
void cancel_recovery_clicked(const std::shared_ptr<RecoveryBannerView>& view, globals::Globals& globals);

// Back to the ready state, the toast ("Recovery canceled." or the failure's sentence), then the
// window's refresh and redraw.
void show_recovery_cancel_outcome(RecoveryBannerView& view, const keepers::Outcome& outcome);

}  // namespace kestrava::command_view
