// A signal channel of capacity one whose messages carry no data: a send while a message waits
// is dropped, so a burst of sends leaves one waiting message and costs one queued call. The
// receiving side is the `received` Qt signal, emitted on the thread the channel lives in. A
// message waits until `gap` has passed since the receiver's last return: a writer committing
// every few milliseconds (a long pull) would otherwise keep the receiver, whose work grows with
// what was written, busy without a pause.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <optional>

namespace kestrava::session {

class OneSlotChannel final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kDefaultGap{100};
    explicit OneSlotChannel(QObject* parent = nullptr, std::chrono::milliseconds gap = kDefaultGap)
        : QObject(parent), gap_(gap) {}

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
    std::chrono::milliseconds gap_;
    std::optional<std::chrono::steady_clock::time_point> returned_;  // the receiver's last return
};

}  // namespace kestrava::session
