// Clearing tasks are plain timers owned by the copier, so closing a window never stops them.
#include "clipboard/clipboard_copy.hpp"

#include <QTimer>

#include "i18n/translations.hpp"

namespace kestrava::clipboard {

ClipboardCopier::ClipboardCopier(Clipboard& clipboard, std::function<bool()> clearing_on,
                                 std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent), clipboard_(clipboard), clearing_on_(std::move(clearing_on)), delay_(delay) {}

ClipboardCopier::~ClipboardCopier() = default;

void ClipboardCopier::copy_to_clipboard(vault::SecretString text, bool secret) {
    clipboard_.put(text, secret);
    if (!secret || (clearing_on_ && !clearing_on_())) return;  // `text` is zeroed as it goes
    tasks_.push_back(Task{std::move(text), new QTimer(this)});
    auto task = std::prev(tasks_.end());
    task->timer->setSingleShot(true);
    connect(task->timer, &QTimer::timeout, this, [this, task] { clear_clipboard_if_unchanged(task); });
    task->timer->start(delay_);
}

void ClipboardCopier::clear_clipboard_if_unchanged(std::list<Task>::iterator task) {
    if (clipboard_.holds(task->text)) clipboard_.clear();
    // The timer may be inside its own signal: the event loop, or the copier's end, deletes it.
    task->timer->stop();
    task->timer->deleteLater();
    tasks_.erase(task);
}

void ClipboardCopier::clear_at_lock() {
    while (!tasks_.empty()) clear_clipboard_if_unchanged(tasks_.begin());
}

std::string clear_notice(bool secret, bool clearing_on) {
    if (!secret || !clearing_on) return {};
    return i18n::tr("details.clearsIn", {{"seconds", std::to_string(kClearDelay.count())}});
}

}  // namespace kestrava::clipboard
