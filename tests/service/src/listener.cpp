// Blocking Beast reads on a thread per connection, over plain TCP or TLS; answers are written as
// raw bytes so that a scripted answer can carry any status and headers, stop short or never come.
#include "kestrava/standin/listener.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <thread>
#include <type_traits>

#include "kestrava/standin/test_ca.hpp"

namespace kestrava::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The state behind one listener. acceptor is built on io, so io has to stay declared before it:
// members are destroyed in reverse order and the acceptor must go first. An empty tls means plain
// TCP.
struct Listener::Impl {
    Service& service;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<ssl::context> tls;  // set on the HTTPS listener
    explicit Impl(Service& s) : service(s) {}
};

namespace {

// A request body read into a string whose buffer never outgrows the body limit: the string's
// own growth doubles, so a chunked body refused just under the limit would hold twice it.
struct CappedBody {
    using value_type = std::string;

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        // Runs once the header is known. A chunked body has no length, so nothing is reserved and
        // put() does the growing. A declared length is checked before any memory is taken for it.
        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            ec = {};
            if (!length) return;
            if (*length > kMaxBodyBytes) {
                ec = http::error::body_limit;
                return;
            }
            // With the whole length reserved, the later put() calls for this body find enough
            // capacity and never reallocate.
            body_.reserve(static_cast<std::size_t>(*length));
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            const std::size_t extra = beast::buffer_bytes(buffers);
            // Written as a subtraction so that a huge extra cannot overflow a sum. body_.size()
            // never passes the limit, because this check runs before each append, so the
            // difference cannot wrap either.
            if (extra > kMaxBodyBytes - body_.size()) {
                ec = http::error::body_limit;
                return 0;
            }
            const std::size_t need = body_.size() + extra;
            if (need > body_.capacity()) {
                std::string bigger;
                // Doubles the capacity but stops at the limit. With capacity 1000, size 900 and
                // 300 new bytes, need is 1200 and 2000 is reserved; were the limit 1500, it would
                // reserve 1500. need itself is within the limit by the check above.
                bigger.reserve(std::min<std::size_t>(std::max(need, 2 * body_.capacity()), kMaxBodyBytes));
                bigger.append(body_);
                body_.swap(bigger);
            }
            for (const auto b : beast::buffers_range_ref(buffers))
                body_.append(static_cast<const char*>(b.data()), b.size());
            ec = {};
            return extra;
        }

        void finish(beast::error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

// Turns an answer into the bytes to send. A content-length among the scripted headers is kept as
// it stands; otherwise the full body size is announced, even when less of the body follows.
std::string encode(const HttpAnswer& a) {
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " ";
    const auto reason = http::obsolete_reason(static_cast<http::status>(a.status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : a.headers) {
        if (beast::iequals(name, "content-length")) has_length = true;
        out += name + ": " + value + "\r\n";
    }
    if (!has_length) out += "content-length: " + std::to_string(a.body.size()) + "\r\n";
    // These answers end the connection, so the client is told not to reuse it.
    if (a.close || a.cut_after || a.trickle) out += "connection: close\r\n";
    out += "\r\n";
    if (a.trickle) {
        // The body follows byte by byte (write_trickled).
    } else if (a.cut_after) {
        // A body of 10 bytes with cut_after 4 sends "content-length: 10" and 4 bytes, so the
        // client sees the body break off once the connection closes. A cut_after beyond the body
        // sends all of it.
        out += a.body.substr(0, std::min<std::size_t>(*a.cut_after, a.body.size()));
    } else {
        out += a.body;
    }
    return out;
}

// The answer to a request that could not be read. It closes, since after a parse error or an
// unread body there is no telling where the next request would begin.
HttpAnswer refusal(int status) {
    HttpAnswer a;
    a.status = status;
    a.headers.emplace_back("content-type", "application/json");
    a.body = R"({"error":"invalid_request"})";
    a.close = true;
    return a;
}

// The head at once, then one body byte after each pause until the body ends or the client goes.
template <class Stream>
void write_trickled(Stream& socket, const HttpAnswer& answer, beast::error_code& ec) {
    // encode() leaves the body out when trickle is set but still announces its full length, so the
    // client keeps waiting for the bytes sent below.
    asio::write(socket, asio::buffer(encode(answer)), ec);
    for (char byte : answer.body) {
        if (ec) return;
        std::this_thread::sleep_for(*answer.trickle);
        asio::write(socket, asio::buffer(&byte, 1), ec);
    }
}

// One signals socket on an event loop of its own, run by the connection's thread: the hub's
// messages are posted to it from any thread, and a "ping" is answered "pong" while the switch
// allows.
class HubPeer final : public SignalsPeer {
  public:
    explicit HubPeer(Service& service) : service_(service) {}

    websocket::stream<tcp::socket>& stream() { return ws_; }

    // May be called from any thread. Only the posted handler touches outbox_, on the thread inside
    // run(), so the queue needs no lock. Text posted before run() starts waits in io_.
    void send_text(std::string text) override {
        asio::post(io_, [this, text = std::move(text)]() mutable {
            outbox_.push_back(std::move(text));
            pump();
        });
    }
    // Cuts the TCP connection without a WebSocket close frame. The pending read then fails, which
    // lets run() return.
    void drop() override {
        asio::post(io_, [this] {
            beast::error_code ignored;
            ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
            ws_.next_layer().close(ignored);
        });
    }
    // Until the socket ends.
    void run() {
        read();
        io_.run();
    }

  private:
    void read() {
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            // No further read is started, so once any write in progress has completed, io_ has no
            // work left and run() returns.
            if (ec) {
                ended_ = true;
                return;
            }
            const auto data = buffer_.cdata();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            if (ws_.got_text() && text == "ping" && service_.answers_pings()) {
                outbox_.emplace_back("pong");
                pump();
            }
            // async_read appends to the buffer. Without the clear, a second "ping" would be seen
            // as "pingping" and get no answer.
            buffer_.clear();
            read();
        });
    }
    void pump() {
        // A stream allows one write at a time. Calls made during a write just leave their text
        // queued, and the completion handler calls pump() again for the next one.
        if (writing_ || ended_ || outbox_.empty()) return;
        writing_ = true;
        ws_.text(true);
        // The write refers to the queued string without copying it, so the string stays at the
        // front until completion. push_back on a deque leaves references to existing elements
        // valid.
        ws_.async_write(asio::buffer(outbox_.front()), [this](beast::error_code ec, std::size_t) {
            writing_ = false;
            outbox_.pop_front();
            if (!ec) pump();
        });
    }

    Service& service_;
    asio::io_context io_{1};
    websocket::stream<tcp::socket> ws_{io_};
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool ended_ = false;
};

// An upgrade request on the plain listener: refused with an ordinary answer, or the socket
// handed to a peer of the hub for as long as it lasts.
template <class Request>
void serve_socket(tcp::socket& socket, const Request& message, const HttpRequest& request, Service& service) {
    beast::error_code ec;
    // Asked before the handshake, while the connection still speaks plain HTTP and can carry an
    // ordinary status.
    const SocketAdmission admission = service.admit_socket(request);
    if (admission.refused) {
        asio::write(socket, asio::buffer(encode(*admission.refused)), ec);
        return;
    }
    auto peer = std::make_shared<HubPeer>(service);
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return;
    // release() takes the native handle away from the caller's socket so that it can be driven by
    // the peer's own io_context. From here on the peer owns the connection.
    peer->stream().next_layer().assign(protocol, socket.release(), ec);
    if (ec) return;
    // The upgrade request has already been read, so it is passed in and accept() only has to send
    // the handshake response.
    peer->stream().accept(message, ec);
    if (ec) return;
    if (admission.close_at_once) {
        peer->stream().close(websocket::close_code::normal, ec);
        return;
    }
    // Registered only after the handshake, and before run(), so messages arriving in between are
    // queued in io_. run() blocks until the socket ends, and the id is then taken out again.
    const std::uint64_t id = service.add_socket(admission, peer);
    peer->run();
    service.remove_socket(id);
}

template <class Stream>
void serve_stream(Stream& socket, Service& service, bool https) {
    // Lives across requests, because a read may take in the start of the next request along with
    // the current one. The parser serves a single message and is made anew each time.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<CappedBody> parser;
        parser.body_limit(kMaxBodyBytes);
        parser.header_limit(64 * 1024);
        beast::error_code ec;
        http::read_header(socket, buffer, parser, ec);
        if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            // libcurl waits for this before it sends a larger body.
            asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        }
        // A request without a body is already done after its header. An error from the steps
        // before skips this read and is sorted out below.
        if (!ec && !parser.is_done()) http::read(socket, buffer, parser, ec);
        // The client has gone, so there is nobody to answer. Other failures get a 413 for a body
        // over the limit and a 400 for the rest.
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset)
            break;
        if (ec) {
            const HttpAnswer a = refusal(ec == http::error::body_limit ? 413 : 400);
            asio::write(socket, asio::buffer(encode(a)), ec);
            break;
        }
        const auto& msg = parser.get();
        HttpRequest request;
        request.method = std::string(msg.method_string());
        std::string_view target(msg.target().data(), msg.target().size());
        // Takes off one slash only: "/a/b" becomes "a/b", and "//a" becomes "/a".
        if (!target.empty() && target.front() == '/') target.remove_prefix(1);
        request.target = std::string(target);
        for (const auto& field : msg) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = msg.body();
        request.https = https;
        const bool keep_alive = msg.keep_alive();
        // HubPeer wraps a bare TCP socket, so upgrades are taken on the plain listener only. Over
        // TLS such a request goes to handle() like any other.
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            if (websocket::is_upgrade(msg)) {
                serve_socket(socket, msg, request, service);
                break;
            }
        }

        HttpAnswer answer = service.handle(request);
        // Checked in this order, drop wins over stall and stall over trickle; neither of the first
        // two sends a byte.
        if (answer.drop) break;
        if (answer.stall) {
            // Hold the connection without a word until the client gives up.
            char sink[256];
            while (!ec) socket.read_some(asio::buffer(sink), ec);
            break;
        }
        if (answer.trickle) {
            write_trickled(socket, answer, ec);
            break;
        }
        asio::write(socket, asio::buffer(encode(answer)), ec);
        // After a cut body the connection has to end, or the client would take the next answer for
        // the missing bytes.
        if (ec || !keep_alive || answer.close || answer.cut_after) break;
    }
}

// Runs on the connection's own thread and owns the socket. A null tls selects plain HTTP.
void serve(tcp::socket socket, Service& service, ssl::context* tls) {
    beast::error_code ignored;
    if (tls) {
        // The TLS stream only refers to the socket, which therefore outlives it and is shut down
        // and closed below for both kinds. A failed handshake goes straight there.
        ssl::stream<tcp::socket&> stream(socket, *tls);
        beast::error_code ec;
        stream.handshake(ssl::stream_base::server, ec);
        if (!ec) {
            serve_stream(stream, service, true);
            stream.shutdown(ignored);
        }
    } else {
        serve_stream(socket, service, false);
    }
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

std::expected<std::unique_ptr<Listener>, std::string> Listener::bind(Service& service, std::uint16_t port) {
    auto impl = std::make_unique<Impl>(service);
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    impl->acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec keeps the first error for the
    // message. The option has to be set before bind() to affect it.
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

// Makes fresh certificates for "localhost" and writes the CA certificate to ca_file, so the file
// is there for clients to load by the time this returns successfully.
std::expected<std::unique_ptr<Listener>, std::string> Listener::bind_https(
    Service& service, std::uint16_t port, const std::filesystem::path& ca_file) {
    auto certs = make_test_certificates({"localhost"});
    if (!certs) return std::unexpected(certs.error());
    if (auto written = write_pem(certs->ca_cert.get(), ca_file); !written)
        return std::unexpected(written.error());
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX* ctx = tls->native_handle();
    // The context takes its own references, so certs may go at the end of this function. The
    // certificate is loaded first, which lets OpenSSL refuse a key that does not match it.
    if (SSL_CTX_use_certificate(ctx, certs->server_cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, certs->server_key.get()) != 1) {
        return std::unexpected(std::string("cannot load the server certificate"));
    }
    // The port is open from here, but connections are accepted only in run(), so tls can still be
    // set afterwards.
    auto listener = bind(service, port);
    if (!listener) return listener;
    (*listener)->impl_->tls = std::move(tls);
    return listener;
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as the unique_ptr needs in order to delete it.
Listener::~Listener() = default;

// Asks the socket itself, so after binding to port 0 this gives the port the system chose.
std::uint16_t Listener::port() const {
    return impl_->acceptor.local_endpoint().port();
}

// Does not return. Connection threads are detached and keep using the service, the TLS context and
// io, so the listener and the service must outlive them all.
void Listener::run() {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(impl_->io);
        impl_->acceptor.accept(socket, ec);
        if (ec) continue;
        std::thread(serve, std::move(socket), std::ref(impl_->service), impl_->tls.get()).detach();
    }
}

}  // namespace kestrava::standin
