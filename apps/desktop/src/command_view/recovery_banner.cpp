// The recovery banner's cancel button.
#include "command_view/recovery_banner.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command_view {

std::string recovery_cancel_label(const RecoveryBannerView& view) {
    return i18n::tr(view.canceling_recovery ? "recovery.canceling" : "recovery.cancel");
}

void cancel_recovery_clicked(const std::shared_ptr<RecoveryBannerView>& view, globals::Globals& globals) {
    // A null view is ignored as well. The flag set below turns further clicks away here until
    // show_recovery_cancel_outcome clears it.
    if (!view || view->canceling_recovery) return;
    view->canceling_recovery = true;
    if (view->notify) view->notify();
    std::weak_ptr<RecoveryBannerView> weak = view;
    keepers::cancel_pending_recovery(globals, [weak](keepers::Outcome outcome) {
        if (auto alive = weak.lock()) show_recovery_cancel_outcome(*alive, outcome);
    });
}

void show_recovery_cancel_outcome(RecoveryBannerView& view, const keepers::Outcome& outcome) {
    // Cleared before the hooks run: the label is chosen from this flag, so a redraw with it still
    // set would go on reading as canceling.
    view.canceling_recovery = false;
    const std::string message =
        outcome ? i18n::tr("recovery.canceled") : account::sharing_error_text(outcome.error());
    // An empty hook is skipped, so a view may leave out what it does not need.
    if (view.show_toast) view.show_toast(message);
    if (view.refresh_selection) view.refresh_selection();
    if (view.notify) view.notify();
}

}  // namespace kestrava::command_view
