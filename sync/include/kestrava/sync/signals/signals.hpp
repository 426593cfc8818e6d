// The signals socket: the one-use ticket from the service, the socket address derived from it,
// and one listening session over a websocket (plain "ws" only to loopback, "wss" verified with
// the system's trust store). The session reports its connection and every "sync" it receives,
// keeps itself alive with its own "ping", and ends with the reason as a SyncError. No Qt; every
// call blocks its thread; nothing here logs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/client/wire.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::sync {

// The ticket answer; lives as long as one listening cycle, never stored.
struct SignalsTicketJson {
    std::string url;
    vault::SecretString ticket;
    friend bool operator==(const SignalsTicketJson&, const SignalsTicketJson&) = default;
};
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, SignalsTicketJson& out);

// POST "v1/signals/ticket" with the session token, no body.
[[nodiscard]] SyncResult<SignalsTicketJson> request_signals_ticket(const ServiceClient& client,
                                                                   std::string_view token);

// Where the socket goes: the ticket's url with "listen" resolved against it, no query or
// fragment, "wss" for https/wss and "ws" otherwise.
struct SocketAddress {
    bool tls = false;
    std::string host;    // as the resolver takes it (no brackets)
    std::string port;    // the url's, else 443 or 80
    std::string target;  // the path
    std::string url;     // the whole address, for tests and messages
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};
// InvalidResponse for a url that does not parse or take "listen", and for a plain socket to a
// host other than loopback (a ticket never travels in the clear).
[[nodiscard]] SyncResult<SocketAddress> signals_socket_address(std::string_view url);

struct SignalsSettings {
    std::chrono::milliseconds ping_interval{30'000};
    std::chrono::milliseconds pong_timeout{10'000};
    // Resolve, TCP, TLS and the upgrade together: Network after this.
    std::chrono::milliseconds open_timeout{30'000};
    // Writing one "ping": Network after this.
    std::chrono::milliseconds ping_write_timeout{10'000};
};

enum class SignalsEvent : std::uint8_t { Connected, Signal };
// Called on the listening thread; must not block.
using SignalsSink = std::function<void(SignalsEvent)>;

// Stops a listening task from another thread: the wait under way ends at once, the socket is
// closed on its own thread and nothing more is sent. Once aborted it stays aborted.
class SignalsAbort {
  public:
    void abort();
    [[nodiscard]] bool aborted() const;
    // Waits `delay` unless aborted first; false when aborted.
    bool wait_for(std::chrono::milliseconds delay);

    // The session's stop (its event loop), called by abort; false when already aborted.
    bool attach(std::function<void()> stop);
    void detach();

  private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    std::function<void()> stop_;
    bool aborted_ = false;
};

// One session: the opening (address, ticket check, connect, TLS, upgrade) and then the message
// loop until it fails. `connected` is set once the upgrade succeeded. Always ends with an error:
// InvalidResponse (address, ticket), Api (upgrade refused with an HTTP answer) or Network.
[[nodiscard]] SyncError signals_listen(const SignalsSettings& settings, const SignalsTicketJson& ticket,
                                       bool& connected, const SignalsSink& sink, SignalsAbort& abort);

}  // namespace kestrava::sync
