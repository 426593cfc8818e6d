// The one-shot channel and the query's two threads.
#include "autofill/autofill_state.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <mutex>

#include "settings/stores.hpp"

namespace kestrava::autofill {

// What the sender and the callback of one channel share. The mutex guards both fields; `settled`
// goes from false to true once and stays there, and after that `on_settled` has been moved out and
// is empty.
struct StateSlot {
    std::mutex mutex;
    bool settled = false;
    std::function<void(std::optional<std::uint8_t>)> on_settled;
};

namespace {

// Settles the slot once; the callback runs outside the lock.
void settle(const std::shared_ptr<StateSlot>& slot, std::optional<std::uint8_t> byte) {
    std::function<void(std::optional<std::uint8_t>)> call;
    {
        std::lock_guard guard(slot->mutex);
        if (slot->settled) return;
        slot->settled = true;
        // Moved out under the lock so that it can run after the unlock: the receiver may then take
        // as long as it likes, and what it captured is released when this call ends, not with the
        // slot.
        call = std::move(slot->on_settled);
    }
    if (call) call(byte);
}

}  // namespace

StateSender& StateSender::operator=(StateSender&& other) noexcept {
    // Without this test a self-move would close the sender's own channel. Otherwise the channel
    // held so far is closed first, so its receiver still hears none before the slot is replaced.
    if (this != &other) {
        close();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

StateSender::~StateSender() {
    close();
}

void StateSender::close() {
    // After a send the slot is already settled, so this none is dropped; only an unanswered
    // channel reports it.
    if (slot_) settle(slot_, std::nullopt);
    slot_.reset();
}

void StateSender::send(std::uint8_t byte) {
    if (slot_) settle(slot_, byte);
}

StateSender make_state_channel(std::function<void(std::optional<std::uint8_t>)> on_settled) {
    auto slot = std::make_shared<StateSlot>();
    slot->on_settled = std::move(on_settled);
    return StateSender(std::move(slot));
}

void autofill_state_reply(StateSender& sender, bool is_enabled) {
    sender.send(is_enabled ? 1 : 0);
}

void await_autofill_state(globals::Globals& globals, std::optional<std::uint8_t> byte) {
    if (!byte) return;
    auto* enabled = globals.try_get<AutofillEnabled>();
    if (enabled == nullptr) return;
    // Zero is off and any other byte is on. Stored before the notify, so an observer called from
    // there reads the new value.
    enabled->value = *byte != 0;
    globals.notify<AutofillEnabled>();
}

void query_autofill_state(globals::Globals& globals, bool bundled,
                          const std::function<void(std::function<void()>)>& run) {
    if (!bundled) return;
    const auto* source = globals.try_get<AutofillStateSource>();
    if (source == nullptr || !source->read) return;
    // The globals can go away while the source is being read, and again between posting the call
    // and its turn on the main thread, so the pointer is tested at both points.
    QPointer<globals::Globals> target(&globals);
    auto sender =
        std::make_shared<StateSender>(make_state_channel([target](std::optional<std::uint8_t> byte) {
            // A closed channel has nothing to carry; once the globals are gone nobody waits.
            if (!byte || target.isNull()) return;
            QMetaObject::invokeMethod(
                target.data(),
                [target, byte] {
                    if (auto* g = target.data()) await_autofill_state(*g, byte);
                },
                Qt::QueuedConnection);
        }));
    // The sender is move-only but the task has to be copyable for `std::function`, hence the
    // shared pointer.
    auto task = [read = source->read, sender]() mutable {
        if (const auto answer = read()) autofill_state_reply(*sender, *answer);
        sender.reset();  // the handler is released: an unanswered query closes its channel
    };
    if (run) {
        run(std::move(task));
    } else {
        settings::stores::api_pool().start(std::move(task));
    }
}

}  // namespace kestrava::autofill
