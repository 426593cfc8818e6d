// Accept and Decline of the keeping notices.
#include "command/keeping_notice.hpp"

#include "command/home_notices.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command {

void keeping_notice_clicked(const std::shared_ptr<KeepingNoticeView>& view, bool agree,
                            const HomeNoticeRow& row) {
    // `spare_key_busy` is what limits the window to one answer, so a second click before the
    // outcome returns here without effect.
    if (!view || !view->state || view->state->spare_key_busy || !row.person || !view->start) return;
    // Set before `start`, so that an outcome delivered during that call still clears it last.
    view->state->spare_key_busy = true;
    if (view->notify) view->notify();
    std::weak_ptr<KeepingNoticeView> weak = view;
    // The row is captured by copy because the caller's reference may be gone when the outcome
    // arrives; a closed window makes the lock fail and the outcome is dropped.
    view->start(agree, *row.person, [weak, agree, row](KeepingOutcome outcome) {
        if (auto alive = weak.lock()) show_keeping_outcome(*alive, agree, row, outcome);
    });
}

void show_keeping_outcome(KeepingNoticeView& view, bool agree, const HomeNoticeRow& row,
                          const KeepingOutcome& outcome) {
    if (view.state) view.state->spare_key_busy = false;
    std::string message;
    // A successful accept leaves the message empty, so it shows no toast and only redraws.
    if (!outcome) {
        message = account::sharing_error_text(outcome.error());
    } else if (!agree) {
        const std::string email = row.texts.empty() ? std::string() : row.texts[0];
        const auto name = row.texts.size() > 1 ? shown_name(row.texts[1]) : std::nullopt;
        message = i18n::tr("backup.declined", {{"name", name.value_or(email)}});
    }
    if (!message.empty() && view.show_toast) view.show_toast(message);
    if (view.notify) view.notify();
}

}  // namespace kestrava::command
