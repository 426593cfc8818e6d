// One listening session on a private event loop driven from the calling thread: every wait
// runs the loop until its operation completes, its time limit passes or the task is aborted.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sodium.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/signals/signals.hpp"

namespace kestrava::sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SocketClock = std::chrono::steady_clock;

// The flag is set once and nothing here clears it, so a second call returns at the first check and
// the stop function runs at most once.
void SignalsAbort::abort() {
    std::function<void()> stop;
    {
        std::lock_guard lock(mutex_);
        if (aborted_) return;
        aborted_ = true;
        stop = stop_;
    }
    // Ends any wait_for() in progress, which then returns false.
    woken_.notify_all();
    if (stop) stop();
}

bool SignalsAbort::aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

// Returns true when the whole delay passed without an abort and false as soon as one is seen. The
// predicate is checked before sleeping, so a call made after abort() returns false at once, and a
// spurious wakeup does not cut the delay short.
bool SignalsAbort::wait_for(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !woken_.wait_for(lock, delay, [this] { return aborted_; });
}

// The flag is checked and the function stored under one lock, so an abort either came first, and
// the caller is told not to begin, or comes later and finds the function to call.
bool SignalsAbort::attach(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    if (aborted_) return false;
    stop_ = std::move(stop);
    return true;
}

// A later abort() still sets the flag and wakes waiters, but has no function left to run.
void SignalsAbort::detach() {
    std::lock_guard lock(mutex_);
    stop_ = nullptr;
}

namespace {

constexpr std::string_view kSocketUserAgent = "Kestrava/0.0.0";

// The ticket is copied into a header line, where a CR or LF would end the line and begin another.
// Control characters other than tab are refused, as is DEL: "a\r\nb" fails at the 0x0D. The bytes
// are read as unsigned char so that those from 0x80 up pass instead of comparing as negative. An
// empty value passes too.
bool is_ticket_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// A completion flag with the operation's error.
struct SocketWait {
    // Tells the drain which operations have a completion to wait for; waiting for one that was
    // never begun would not end.
    bool started = false;
    bool done = false;
    beast::error_code ec;
    // Marks the operation as started, so call it only in the expression that starts the operation.
    // The returned handler keeps a pointer to this object, which must therefore stay in place
    // until the handler has run. Further results, such as a byte count, are dropped.
    auto handler() {
        started = true;
        return [this](beast::error_code e, auto&&...) {
            ec = e;
            done = true;
        };
    }
};

// Everything an operation in flight writes to; outlives the streams' closing and the drain.
struct SocketOps {
    // Only read and write are ever in flight together; the others run one after another while the
    // connection opens.
    SocketWait resolve, connect, tls, upgrade, read, write;
    tcp::resolver::results_type endpoints;
    websocket::response_type answer;
    beast::flat_buffer buffer;
};

enum class WaitEnd : std::uint8_t { Finished, TimedOut, Aborted };

// Runs the loop until `done`, the deadline or a stop from the aborting thread.
WaitEnd run_socket_until(asio::io_context& io, const SocketWait& done, SocketClock::time_point deadline) {
    // Completion is tested before the other two ends, so an operation that has finished counts as
    // Finished even if the deadline has passed or the loop was stopped in the meantime.
    while (!done.done) {
        if (io.stopped()) return WaitEnd::Aborted;
        if (SocketClock::now() >= deadline) return WaitEnd::TimedOut;
        // Runs at most one handler, which may belong to another operation: while a ping is being
        // written, a read can complete here and only sets its own flag. That is why the conditions
        // are tested again after each step.
        io.run_one_until(deadline);
    }
    return WaitEnd::Finished;
}

SyncError listener_stopped() {
    return SyncError::network("the listener was stopped");
}
SyncError open_too_slow() {
    return SyncError::network("the server did not answer in time");
}

// On every end: the socket closed at once (no close frame of ours), then every operation still
// in flight run to its cancelled end while what it writes to still exists.
class SocketDrain {
  public:
    SocketDrain(asio::io_context& io, tcp::socket& socket, tcp::resolver& resolver, SocketOps& ops)
        : io_(io), socket_(socket), resolver_(resolver), ops_(ops) {}
    SocketDrain(const SocketDrain&) = delete;
    SocketDrain& operator=(const SocketDrain&) = delete;
    ~SocketDrain() {
        // Cancelling only asks for an early end. The handlers still have to be run by the loop
        // below before the memory they write to may go.
        resolver_.cancel();
        beast::error_code ignored;
        // The socket may never have been opened or may already be closed, so the result does not
        // matter.
        socket_.close(ignored);
        for (SocketWait* d :
             {&ops_.resolve, &ops_.connect, &ops_.tls, &ops_.upgrade, &ops_.read, &ops_.write}) {
            while (d->started && !d->done) {
                // An abort leaves the loop stopped, and run_one() on a stopped loop returns at
                // once without running anything, so without the restart this would spin forever.
                // The handler that runs may belong to a different operation; that one is then
                // found done when its turn comes.
                io_.restart();
                io_.run_one();
            }
        }
    }

  private:
    asio::io_context& io_;
    tcp::socket& socket_;
    tcp::resolver& resolver_;
    SocketOps& ops_;
};

template <typename Ws>
class ListenSession {
  public:
    // Only references are kept, so everything passed in must outlive the session.
    ListenSession(asio::io_context& io, Ws& ws, SocketOps& ops, const SignalsSettings& settings,
                  const SignalsSink& sink)
        : io_(io), ws_(ws), ops_(ops), settings_(settings), sink_(sink) {}

    // The message loop after a successful upgrade.
    SyncError listen() {
        // Empty while no ping is waiting for its answer; otherwise the time at which the last ping
        // had been written.
        std::optional<SocketClock::time_point> ping_sent;
        SocketClock::time_point next_ping = SocketClock::now() + settings_.ping_interval;
        start_read();
        for (;;) {
            // One read stays pending while the deadline changes its meaning: time to ping, or time
            // to give up on the pong. With an interval of 30 s and a pong timeout of 10 s, a quiet
            // connection is pinged at 30 s; if that write ends at 31 s, the session fails at 41 s
            // unless "pong" arrives.
            const auto deadline = ping_sent ? *ping_sent + settings_.pong_timeout : next_ping;
            const WaitEnd w = run_socket_until(io_, ops_.read, deadline);
            if (w == WaitEnd::Aborted) return listener_stopped();
            if (w == WaitEnd::Finished) {
                const auto ec = ops_.read.ec;
                // The peer may end with a websocket close or by just dropping the stream; all of
                // these are reported as the same closing.
                if (ec == websocket::error::closed || ec == asio::error::eof ||
                    ec == http::error::end_of_stream) {
                    return SyncError::network("the server closed the connection");
                }
                if (ec) return SyncError::network(ec.message());
                // Binary messages are read and dropped, and so is any text other than the two
                // words below.
                if (ws_.got_text()) {
                    // A flat buffer holds the message in one piece, so a single view can cover it.
                    // The view is valid only until start_read() clears the buffer.
                    const auto data = ops_.buffer.cdata();
                    const std::string_view text(static_cast<const char*>(data.data()), data.size());
                    // Only an exact "pong" settles an outstanding ping. A "sync" arriving in
                    // between is passed on but does not extend the pong deadline.
                    if (text == "pong") {
                        ping_sent.reset();
                        next_ping = SocketClock::now() + settings_.ping_interval;
                    } else if (text == "sync" && sink_) {
                        sink_(SignalsEvent::Signal);
                    }
                }
                start_read();
                continue;
            }
            // Only a timeout gets this far. With a ping outstanding it was the pong's deadline
            // that passed; otherwise a ping is due.
            if (ping_sent) return SyncError::network("the server went quiet");
            // Nothing else is looked at while the ping goes out: a message read meanwhile is
            // taken once the write has finished.
            ops_.write = SocketWait{};
            // Sends the ping as an ordinary text message, matching the text "pong" expected in
            // answer, and not as a websocket control frame.
            ws_.text(true);
            // The buffer refers to a string literal, which lives for the whole program, so it
            // remains valid while the write is pending.
            ws_.async_write(asio::buffer(std::string_view("ping")), ops_.write.handler());
            const WaitEnd sent =
                run_socket_until(io_, ops_.write, SocketClock::now() + settings_.ping_write_timeout);
            if (sent == WaitEnd::Aborted) return listener_stopped();
            if (sent == WaitEnd::TimedOut) return SyncError::network("the ping could not be sent in time");
            if (ops_.write.ec) return SyncError::network(ops_.write.ec.message());
            // Counted from the end of the write, so a slow send does not use up the pong's time.
            // If the pong was read during the write, the next pass finds the read already done and
            // clears this again.
            ping_sent = SocketClock::now();
        }
    }

  private:
    // Call only when the previous read has completed, since its flag and buffer are reused. The
    // flag must be reset or the next wait would end at once on the old result, and the buffer must
    // be cleared because async_read appends to what it holds.
    void start_read() {
        ops_.read = SocketWait{};
        ops_.buffer.clear();
        ws_.async_read(ops_.buffer, ops_.read.handler());
    }

    asio::io_context& io_;
    Ws& ws_;
    SocketOps& ops_;
    const SignalsSettings& settings_;
    const SignalsSink& sink_;
};

// Sets the two headers of the upgrade: the fixed agent and the ticket, nothing else.
template <typename Ws>
void add_upgrade_headers(Ws& ws, const vault::SecretString& ticket) {
    // The decorator runs when the handshake builds its request, not here, and it holds the ticket
    // by reference, so the ticket must live until then.
    ws.set_option(websocket::stream_base::decorator([&ticket](websocket::request_type& req) {
        req.set(http::field::user_agent,
                beast::string_view(kSocketUserAgent.data(), kSocketUserAgent.size()));
        std::string value = "Bearer ";
        value.append(ticket.view());
        req.set(http::field::authorization, value);
        // The header field has its own copy by now, so the temporary holding the ticket is wiped;
        // sodium_memzero is not optimised away as a plain memset could be.
        sodium_memzero(value.data(), value.size());
    }));
}

// The upgrade and, on success, the session. `open_deadline` covers the upgrade as well.
template <typename Ws>
SyncError upgrade_and_listen(asio::io_context& io, Ws& ws, SocketOps& ops, const SocketAddress& address,
                             const SignalsSettings& settings, SocketClock::time_point open_deadline,
                             const SignalsTicketJson& ticket, bool& connected, const SignalsSink& sink) {
    // Must come before the handshake, which applies the decorator to its request.
    add_upgrade_headers(ws, ticket.ticket);
    const bool default_port = address.port == (address.tls ? "443" : "80");
    // Builds the Host value. The address carries IPv6 literals without brackets, so they are put
    // back, and the port is added only when it is not the scheme's default: "::1" with port 8080
    // gives "[::1]:8080", while "example.com" with TLS and port 443 stays as it is.
    std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    if (!default_port) host += ":" + address.port;
    ws.async_handshake(ops.answer, host, address.target, ops.upgrade.handler());
    const WaitEnd w = run_socket_until(io, ops.upgrade, open_deadline);
    if (w == WaitEnd::Aborted) return listener_stopped();
    if (w == WaitEnd::TimedOut) return open_too_slow();
    if (ops.upgrade.ec) {
        // The server answered over HTTP but refused the upgrade, so its status and the error code
        // from the body are reported as an API error. Every other failure here counts as a network
        // error.
        if (ops.upgrade.ec == websocket::error::upgrade_declined && ops.answer.result_int() != 0) {
            const auto code = read_error_code(ops.answer.body());
            return SyncError::api(static_cast<std::uint16_t>(ops.answer.result_int()),
                                  code.value_or("unknown"));
        }
        return SyncError::network(ops.upgrade.ec.message());
    }
    // Set only once the upgrade has succeeded and left set however the session ends, so the caller
    // can tell a lost session from one that never opened.
    connected = true;
    if (sink) sink(SignalsEvent::Connected);
    return ListenSession<Ws>(io, ws, ops, settings, sink).listen();
}

// Resolve and TCP within the opening's deadline.
std::optional<SyncError> connect_socket_tcp(asio::io_context& io, tcp::resolver& resolver,
                                            tcp::socket& socket, SocketOps& ops, const SocketAddress& address,
                                            SocketClock::time_point deadline) {
    // The results must be stored as well as the error, so this operation has its own handler
    // instead of SocketWait::handler() and has to mark itself as started.
    ops.resolve.started = true;
    resolver.async_resolve(address.host, address.port,
                           [&ops](beast::error_code ec, tcp::resolver::results_type results) {
                               ops.resolve.ec = ec;
                               ops.resolve.done = true;
                               ops.endpoints = std::move(results);
                           });
    WaitEnd w = run_socket_until(io, ops.resolve, deadline);
    if (w == WaitEnd::Aborted) return listener_stopped();
    if (w == WaitEnd::TimedOut) return open_too_slow();
    if (ops.resolve.ec) return SyncError::network(ops.resolve.ec.message());
    // Tries the resolved endpoints in turn until one accepts; they all share the one deadline.
    asio::async_connect(socket, ops.endpoints, ops.connect.handler());
    w = run_socket_until(io, ops.connect, deadline);
    if (w == WaitEnd::Aborted) return listener_stopped();
    if (w == WaitEnd::TimedOut) return open_too_slow();
    if (ops.connect.ec) return SyncError::network(ops.connect.ec.message());
    // No value means the socket is connected.
    return std::nullopt;
}

std::string socket_tls_failure(const beast::error_code& ec) {
    // A reason number has meaning only within the SSL category; the same value in another category
    // would be an unrelated error.
    if (ec.category() == asio::error::get_ssl_category()) {
        const auto reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
        if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) return "the server's certificate is not trusted";
    }
    return ec.message();
}

SyncError open_plain_socket(asio::io_context& io, const SocketAddress& address,
                            const SignalsSettings& settings, const SignalsTicketJson& ticket, bool& connected,
                            const SignalsSink& sink) {
    // One deadline for the whole opening: with a limit of 10 s, 4 s spent on resolving and
    // connecting leave 6 s for the upgrade.
    const auto deadline = SocketClock::now() + settings.open_timeout;
    SocketOps ops;
    websocket::stream<tcp::socket> ws(io);
    tcp::resolver resolver(io);
    // Declared last so that it is destroyed first, on every return path, while the stream, the
    // resolver and the operations' storage still exist.
    const SocketDrain drain(io, ws.next_layer(), resolver, ops);
    if (auto failed = connect_socket_tcp(io, resolver, ws.next_layer(), ops, address, deadline))
        return *failed;
    return upgrade_and_listen(io, ws, ops, address, settings, deadline, ticket, connected, sink);
}

SyncError open_tls_socket(asio::io_context& io, const SocketAddress& address, const SignalsSettings& settings,
                          const SignalsTicketJson& ticket, bool& connected, const SignalsSink& sink) {
    const auto deadline = SocketClock::now() + settings.open_timeout;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    SocketOps ops;
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(io, tls);
    tcp::resolver resolver(io);
    auto& stream = ws.next_layer();
    // Works on the TCP socket beneath the TLS layer, so ending the session does not wait for a TLS
    // shutdown.
    const SocketDrain drain(io, beast::get_lowest_layer(ws), resolver, ops);
    // Names the host in the TLS hello, so a server with several certificates can pick the right
    // one. It has to be set before the handshake.
    if (SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str()) != 1) {
        return SyncError::network("the server's name cannot be sent");
    }
    // Verifying the chain alone would accept a valid certificate issued for any other name; this
    // ties it to the host being connected to.
    stream.set_verify_callback(asio::ssl::host_name_verification(address.host));
    if (auto failed = connect_socket_tcp(io, resolver, beast::get_lowest_layer(ws), ops, address, deadline))
        return *failed;
    stream.async_handshake(asio::ssl::stream_base::client, ops.tls.handler());
    const WaitEnd w = run_socket_until(io, ops.tls, deadline);
    if (w == WaitEnd::Aborted) return listener_stopped();
    if (w == WaitEnd::TimedOut) return open_too_slow();
    if (ops.tls.ec) return SyncError::network(socket_tls_failure(ops.tls.ec));
    return upgrade_and_listen(io, ws, ops, address, settings, deadline, ticket, connected, sink);
}

}  // namespace

// Blocks the calling thread for the whole session and always returns an error, since a session has
// no other end. The sink is called on this same thread between waits, so a slow sink holds up
// reads and pings.
SyncError signals_listen(const SignalsSettings& settings, const SignalsTicketJson& ticket, bool& connected,
                         const SignalsSink& sink, SignalsAbort& abort) {
    auto address = signals_socket_address(ticket.url);
    if (!address) return address.error();
    // Checked before anything is opened, so a malformed ticket causes no network traffic.
    if (!is_ticket_header_value(ticket.ticket.view())) return SyncError::invalid_response();

    asio::io_context io(1);
    // The loop never stops for want of work, so that a stopped loop always means an abort.
    const auto keep_running = asio::make_work_guard(io);
    // Refused when the abort came before this point; nothing has been opened yet.
    if (!abort.attach([&io] { io.stop(); })) return listener_stopped();
    SyncError result = address->tls ? open_tls_socket(io, *address, settings, ticket, connected, sink)
                                    : open_plain_socket(io, *address, settings, ticket, connected, sink);
    abort.detach();
    return result;
}

}  // namespace kestrava::sync
