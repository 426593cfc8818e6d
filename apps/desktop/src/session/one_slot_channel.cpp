// The capacity-one channel.
#include "session/one_slot_channel.hpp"

#include <QMetaObject>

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
    // Cleared before the receiver runs, so a send made while it works wakes it once more.
    waiting_.store(false, std::memory_order_release);
    if (closed_.load(std::memory_order_acquire)) return;
    emit received();
}

}  // namespace kestrava::session
