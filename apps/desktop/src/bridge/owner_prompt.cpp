/*
 * Carries a blocking question from a worker thread to the main thread and its answer back.
 * `confirm` posts `show` to the main thread's event loop and waits on an `AnswerSlot` that the
 * callback shares, so the slot outlives whichever side finishes first.
 */
#include "bridge/owner_prompt.hpp"

#include <QMetaObject>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kestrava::bridge {
namespace {

// The one answer of one prompt, shared by the waiting thread and the prompt's callback.
struct AnswerSlot {
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<OwnerOutcome> outcome;

    void set(OwnerOutcome value) {
        std::lock_guard guard(lock);
        // The first outcome stands, whether it came from the prompt or from the timeout in
        // `confirm`.
        if (outcome) return;
        outcome = value;
        arrived.notify_all();
    }
};

}  // namespace

OwnerOutcome MainThreadOwnerConfirmer::confirm(const std::string& reason, std::chrono::milliseconds limit) {
    auto slot = std::make_shared<AnswerSlot>();
    auto presenter = presenter_;
    const bool posted =
        main_thread_ &&
        QMetaObject::invokeMethod(
            main_thread_.data(),
            [presenter, reason, slot] { presenter->show(reason, [slot](OwnerOutcome o) { slot->set(o); }); },
            Qt::QueuedConnection);
    if (!posted) return OwnerOutcome::Cancelled;
    std::unique_lock guard(slot->lock);
    // The predicate covers both an answer that arrived before the wait began and a wake-up without
    // one.
    if (slot->arrived.wait_for(guard, limit, [&] { return slot->outcome.has_value(); }))
        return *slot->outcome;
    slot->outcome = OwnerOutcome::Cancelled;  // a late answer is ignored
    guard.unlock();
    if (main_thread_) {
        // Queued to the same object as `show`, so it runs after it even when the main thread was
        // busy for the whole wait.
        QMetaObject::invokeMethod(
            main_thread_.data(), [presenter] { presenter->withdraw(); }, Qt::QueuedConnection);
    }
    return OwnerOutcome::Cancelled;
}

}  // namespace kestrava::bridge
