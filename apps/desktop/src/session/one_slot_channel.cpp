// The capacity-one channel.
#include "session/one_slot_channel.hpp"

#include <QMetaObject>

namespace kestrava::session {

void OneSlotChannel::send() noexcept {
    if (closed_.load(std::memory_order_acquire)) return;
    if (waiting_.exchange(true, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(this, &OneSlotChannel::deliver, Qt::QueuedConnection);
}

void OneSlotChannel::deliver() {
    // Cleared before the receiver runs, so a send made while it works wakes it once more.
    waiting_.store(false, std::memory_order_release);
    if (closed_.load(std::memory_order_acquire)) return;
    emit received();
}

}  // namespace kestrava::session
