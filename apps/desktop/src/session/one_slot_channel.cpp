// The capacity-one channel.
#include "session/one_slot_channel.hpp"

#include <QMetaObject>
#include <QTimer>

namespace kestrava::session {

void OneSlotChannel::send() noexcept {
    if (closed_.load(std::memory_order_acquire)) return;
    if (held_.load() > 0) {
        missed_.store(true);
        // A release between the two reads may not have seen the note: send it here instead.
        if (held_.load() > 0 || !missed_.exchange(false)) return;
    }
    if (waiting_.exchange(true, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(this, &OneSlotChannel::deliver, Qt::QueuedConnection);
}

void OneSlotChannel::release() noexcept {
    if (held_.fetch_sub(1) == 1 && missed_.exchange(false)) send();
}

void OneSlotChannel::deliver() {
    if (closed_.load(std::memory_order_acquire)) return;
    const auto now = std::chrono::steady_clock::now();
    if (returned_ && now < *returned_ + gap_) {
        // Still waiting: the sends until then are the one message delivered at the gap's end.
        QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(*returned_ + gap_ - now), this,
                           &OneSlotChannel::deliver);
        return;
    }
    // Cleared before the receiver runs, so a send made while it works wakes it once more.
    waiting_.store(false, std::memory_order_release);
    emit received();
    returned_ = std::chrono::steady_clock::now();
}

}  // namespace kestrava::session
