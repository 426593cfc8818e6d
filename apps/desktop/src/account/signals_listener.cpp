// The signals listener's cycles.
#include "account/signals_listener.hpp"

#include <QtConcurrent/QtConcurrent>
#include <algorithm>

#include "account/server.hpp"
#include "account/sync_run.hpp"
#include "settings/stores.hpp"

namespace kestrava::account {

namespace {

using ListenerReport = syncing::ListenerEvent;

// Keeps a signals socket open in repeated cycles: take a session, trade it for a ticket, then
// block on the socket until it ends. Connected and signal events are posted from the sink while
// the socket call runs, and the loss is posted by the outer loop once the cycle has returned its
// reason. The channel is held weakly and locked per post, so this task does not keep it alive. One
// shared abort object joins the pool task to the handle its starter returns.
void post_listener_event(const std::weak_ptr<syncing::ListenerChannel>& events, ListenerReport event) {
    if (auto channel = events.lock()) channel->post(std::move(event));
}

// One cycle: session, ticket, socket. The reason it ended, in the form the Lost event carries.
std::string listen_one_cycle(AccountState& state, const std::weak_ptr<syncing::ListenerChannel>& events,
                             sync::SignalsAbort& abort, const ListenerTiming& timing, bool& connected) {
    auto session = obtain_service_session(state);
    if (!session) return run_failure_of(session.error()).text;
    if (!state.service.client) return "Internal";
    const sync::ServiceClient client = *state.service.client;
    auto ticket = sync::request_signals_ticket(client, session->token.view());
    if (!ticket) {
        // A stale session is dropped for the next cycle to renew; nothing else touches it.
        if (ticket.error().is_api(401, "unauthorized")) forget_service_session(state);
        return "ticket: " + ticket.error().message();
    }
    // Every event that is not Connected is passed on as a Signal. The failure count stays 0 here
    // because the loop alone counts failures, for Lost.
    const sync::SignalsSink sink = [&events](sync::SignalsEvent e) {
        const auto kind = e == sync::SignalsEvent::Connected ? ListenerReport::Kind::Connected
                                                             : ListenerReport::Kind::Signal;
        post_listener_event(events, ListenerReport{kind, {}, 0});
    };
    // `connected` is handed on to this call alone, so a cycle that stops at the session or the
    // ticket leaves it false and counts as a failure.
    const sync::SyncError ended = sync::signals_listen(timing.socket, *ticket, connected, sink, abort);
    return "hub: " + ended.message();
}

}  // namespace

void run_signals_listener(AccountState& state, const std::weak_ptr<syncing::ListenerChannel>& events,
                          sync::SignalsAbort& abort, const ListenerTiming& timing) {
    std::uint32_t failures = 0;
    while (!abort.aborted()) {
        bool connected = false;
        std::string reason = listen_one_cycle(state, events, abort, timing, connected);
        // Tested before the post, so a cycle ended by the abort reports no loss.
        if (abort.aborted()) return;
        failures = connected ? 0 : failures + 1;
        {
            // This strong reference ends with the block, before the wait; held longer, it would
            // keep the channel alive through the delay.
            auto channel = events.lock();
            if (!channel) return;
            channel->post(ListenerReport{ListenerReport::Kind::Lost, std::move(reason), failures});
        }
        // With the default delays, a cycle that had connected leaves failures at 0 and waits 1 s.
        // Cycles that never connect wait 2, 5, 10 and 30 s, and the clamp to index 4 keeps every
        // later one at 30 s.
        const auto delay =
            timing.retry_delays[std::min<std::size_t>(failures, timing.retry_delays.size() - 1)];
        if (!abort.wait_for(delay)) return;
    }
}

syncing::ListenerHandle start_signals_listener(std::shared_ptr<AccountState> state,
                                               std::weak_ptr<syncing::ListenerChannel> events,
                                               ListenerTiming timing) {
    auto abort = std::make_shared<sync::SignalsAbort>();
    // The pool waits for its tasks at exit: the record's handle going away must stop this one.
    auto stop_on_drop = std::shared_ptr<void>(nullptr, [abort](void*) { abort->abort(); });
    (void)QtConcurrent::run(&settings::stores::api_pool(), [state, events, abort, timing] {
        settings::stores::name_api_thread();
        run_signals_listener(*state, events, *abort, timing);
        release_thread_crypto_state();
    });
    // The task captures only `abort`, not `stop_on_drop`; capturing both would keep the deleter
    // from running while the task lives. A shared_ptr runs its custom deleter even for a null
    // pointer.
    return syncing::ListenerHandle{[abort, stop_on_drop] { abort->abort(); }};
}

}  // namespace kestrava::account
