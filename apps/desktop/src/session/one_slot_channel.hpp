// A signal channel of capacity one whose messages carry no data: a send while a message waits
// is dropped, so a burst of sends leaves one waiting message and costs one queued call. The
// receiving side is the `received` Qt signal, emitted on the thread the channel lives in.
#pragma once

#include <QObject>
#include <atomic>

namespace kestrava::session {

class OneSlotChannel final : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Never blocks; dropped when a message waits or the channel is closed. Any thread.
    void send() noexcept;
    // Ends the channel: later sends are dropped and a waiting message is not delivered.
    void close() noexcept { closed_.store(true, std::memory_order_release); }
    [[nodiscard]] bool waiting() const noexcept { return waiting_.load(std::memory_order_acquire); }
    // While held, a send only notes that it came, and the last release sends it: a writer of many
    // rows (an import) then wakes the receiver once, not once a row. Any thread; holds count.
    void hold() noexcept { held_.fetch_add(1); }
    void release() noexcept;

  signals:
    void received();

  private:
    void deliver();

    std::atomic<bool> waiting_{false};
    std::atomic<bool> closed_{false};
    std::atomic<int> held_{0};
    std::atomic<bool> missed_{false};
};

}  // namespace kestrava::session
