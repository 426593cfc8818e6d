/*
 * Takes events from the bridge's threads to the pump's thread and turns each into calls on the
 * action table. A sender queues its event and runs the wake function, which posts a drain to the
 * pump; the drain empties the channel and handles the events in the order they were queued. One
 * mutex guards the queue, the closed flag and the wake function. The actions run after it is
 * released, so an action may itself send.
 */
#include "bridge/bridge_events.hpp"

#include <QMetaObject>
#include <QPointer>

#include "kestrava/bridge/pairing_crypto.hpp"

namespace kestrava::bridge {

bool BridgeEventChannel::send(BridgeEvent event) {
    // Copied under the lock and called after its release: a wake that touches the channel would
    // otherwise deadlock, and a `set_wake` meanwhile can't destroy the function while it runs.
    std::function<void()> wake;
    {
        std::lock_guard guard(lock_);
        if (closed_ || queue_.size() >= kCapacity) return false;  // a copy text zeroes as `event` goes
        queue_.push_back(std::move(event));
        wake = wake_;
    }
    if (wake) wake();
    return true;
}

std::vector<BridgeEvent> BridgeEventChannel::take_all() {
    std::lock_guard guard(lock_);
    std::vector<BridgeEvent> out;
    out.reserve(queue_.size());
    for (auto& e : queue_) out.push_back(std::move(e));
    queue_.clear();
    return out;
}

void BridgeEventChannel::close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    queue_.clear();
    wake_ = {};
}

void BridgeEventChannel::set_wake(std::function<void()> wake) {
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
}

namespace {

template <typename F, typename... Args>
void call(const F& f, Args&&... args) {
    if (f) f(std::forward<Args>(args)...);
}

}  // namespace

void handle_bridge_event(const BridgeEventActions& a, BridgeEvent event) {
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::Activity>) {
                call(a.record_activity);
            } else if constexpr (std::is_same_v<T, event::Copy>) {
                call(a.copy_to_clipboard, std::move(e.text), e.concealed);
            } else if constexpr (std::is_same_v<T, event::ShowApp>) {
                call(a.bring_app_forward);
            } else if constexpr (std::is_same_v<T, event::ShowPage>) {
                // Without a page the application still comes forward, and the site requested
                // earlier stays as it was.
                if (e.page) call(a.set_requested_site, *e.page);
                call(a.bring_app_forward);
            } else if constexpr (std::is_same_v<T, event::ItemSaved>) {
                call(a.notify_vault_changed);
                call(a.request_sync);
            } else {
                // This branch takes whatever the ones above leave, which is `PairingPrompt`. A new
                // alternative of `BridgeEvent` needs its own branch above it.
                if (e.request) {
                    // The extension's own text, up to a mebibyte of anything: the prompt shows
                    // the name it would be stored under.
                    call(a.set_pairing_notice,
                         command::PairingRequest{e.request->code, clean_client_name(e.request->client),
                                                 e.request->number});
                    call(a.bring_app_forward);
                } else if (a.pairing_notice && a.pairing_notice()) {
                    // A cleared request does not bring the application forward.
                    call(a.set_pairing_notice, std::nullopt);
                }
            }
        },
        event);
}

BridgeEventPump::BridgeEventPump(std::shared_ptr<BridgeEventChannel> channel, BridgeEventActions actions,
                                 QObject* parent)
    : QObject(parent), channel_(std::move(channel)), actions_(std::move(actions)) {
    QPointer<BridgeEventPump> self(this);
    channel_->set_wake([self] {
        // Queued even when the sender is on the pump's own thread, so no action runs inside
        // `send`. A burst posts one drain per event; the first may take them all and the later
        // ones find an empty queue.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) self->drain();
            },
            Qt::QueuedConnection);
    });
    // Events sent before the wake was set have posted nothing, so without this they would wait for
    // the next send. The actions must therefore be ready when the pump is built.
    drain();
}

BridgeEventPump::~BridgeEventPump() {
    // The channel can outlive the pump. Events sent from here on are still accepted up to the
    // capacity, but nothing drains them.
    channel_->set_wake({});
}

void BridgeEventPump::drain() {
    for (auto& event : channel_->take_all()) handle_bridge_event(actions_, std::move(event));
}

}  // namespace kestrava::bridge
