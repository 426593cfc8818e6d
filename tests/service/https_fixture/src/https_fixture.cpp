// Blocking Asio reads over TLS, a thread per listener and per connection; a connection's thread
// is joined by the next accept after it ends. Stopping shuts every socket down so the blocked
// threads return, then joins them.
#include "kestrava/standin/https_fixture.hpp"

#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "kestrava/standin/test_ca.hpp"

namespace kestrava::standin {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string FixtureRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        // Names match without regard to case and the first of several equal headers wins; a
        // missing header and an empty one both give an empty string.
        if (beast::iequals(k, beast::string_view(name.data(), name.size()))) return v;
    }
    return {};
}

// The options, paths, TLS context and acceptors are set before the first thread starts and are
// then read without the mutex. The containers, counters and flag that running threads change are
// touched only while holding it.
struct HttpsFixtureServer::Impl {
    HttpsFixtureOptions options;
    std::filesystem::path temp_dir;
    std::filesystem::path ca_file;
    // Never run: each socket operation blocks its own thread, and the sockets and acceptors merely
    // need a context to be built on.
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    std::unique_ptr<tcp::acceptor> v4;
    std::unique_ptr<tcp::acceptor> v6;
    std::vector<std::thread> listeners;
    std::map<std::uint64_t, std::thread> serving;  // by connection number
    std::vector<std::uint64_t> ended;              // connections whose thread has ended
    // Sockets being served, kept so the destructor can shut them down. accept_loop adds one before
    // its thread starts.
    std::vector<int> open_fds;
    mutable std::mutex mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, FixtureAnswer> answers;
    std::vector<FixtureRequest> log;
    std::size_t connections = 0;
    // Unlike connections, this is left alone by clear_log, so a key in serving is never used
    // twice.
    std::uint64_t next_number = 0;
    std::size_t active = 0;
    std::size_t peak = 0;

    void accept_loop(tcp::acceptor& acceptor);
    void serve(tcp::socket socket);
    void reap_ended();
    FixtureAnswer answer_for(const FixtureRequest& request, const std::string& path);
    // Waits `d`; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // wait_for gives the predicate's final value, so the negation is true after a full wait.
        // With stopping already set it returns false without waiting.
        return !stop_cv.wait_for(lock, d, [this] { return stopping; });
    }
};

namespace {

// Only the last extension counts, and its case matters: a.tar.gz is application/gzip, while
// LOGO.PNG falls back to application/octet-stream.
std::string content_type_of(const std::filesystem::path& p) {
    static const std::map<std::string, std::string> kTypes = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".txt", "text/plain"},
        {".sig", "application/octet-stream"},
        {".gz", "application/gzip"},
    };
    auto it = kTypes.find(p.extension().string());
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string head_of(const FixtureAnswer& a) {
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " ";
    const auto reason = http::obsolete_reason(static_cast<http::status>(a.status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : a.headers) {
        // An answer that brings its own length or transfer coding keeps it, and its body is sent
        // as given; a chunked body must already hold its chunk framing.
        if (beast::iequals(k, "content-length") || beast::iequals(k, "transfer-encoding")) has_length = true;
        out += k + ": " + v + "\r\n";
    }
    // An endless body has no length to announce, so the close marks its end; serve leaves its loop
    // after such an answer.
    if (a.endless) {
        out += "connection: close\r\n";
    } else if (!has_length) {
        out += "content-length: " + std::to_string(a.body.size()) + "\r\n";
    }
    out += "\r\n";
    return out;
}

}  // namespace

// Tries the responder, then the answer set for this exact host and path, then a file under the
// root, and ends with 404. `path` is the target without its query.
FixtureAnswer HttpsFixtureServer::Impl::answer_for(const FixtureRequest& request, const std::string& path) {
    if (options.responder) {
        // Called without the mutex, on the thread of the connection that asked: a responder must
        // bear parallel calls, and may itself call answer or requests without a deadlock.
        if (auto a = options.responder(request)) return std::move(*a);
    }
    const std::string& host = request.host;
    {
        std::lock_guard lock(mutex);
        auto it = answers.find({host, path});
        // Returned as a copy, so a later call of answer cannot change what this thread is still
        // sending.
        if (it != answers.end()) return it->second;
    }
    FixtureAnswer a;
    a.status = 404;
    a.headers = {{"content-type", "text/plain"}};
    a.body = "not found";
    if (options.root.empty() || path.empty() || path.front() != '/') return a;
    std::filesystem::path rel = path.substr(1);
    for (const auto& part : rel) {
        if (part == "..") return a;
    }
    std::filesystem::path file = options.root / host / rel;
    // For host a.test, the path /docs/ reads a.test/docs/index.html under the root.
    if (path.back() == '/') file /= "index.html";
    std::ifstream in(file, std::ios::binary);
    if (!in) return a;
    std::ostringstream data;
    data << in.rdbuf();
    a.status = 200;
    a.headers = {{"content-type", content_type_of(file)}};
    a.body = data.str();
    return a;
}

// Runs one connection from handshake to close. A failed read or write and a stop both leave the
// loop for the closing steps after it, which also take the descriptor out of open_fds.
void HttpsFixtureServer::Impl::serve(tcp::socket socket) {
    beast::error_code ec;
    // The stream only refers to the socket, which therefore stays usable for native_handle and
    // close after the TLS shutdown.
    ssl::stream<tcp::socket&> stream(socket, tls);
    stream.handshake(ssl::stream_base::server, ec);
    // Kept across turns because a read may take in the first bytes of the next request, which the
    // following turn needs.
    beast::flat_buffer buffer;
    while (!ec) {
        http::request<http::string_body> req;
        http::read(stream, buffer, req, ec);
        if (ec) break;
        FixtureRequest logged;
        std::string host(req[http::field::host]);
        // Drops the port: "a.test:8443" becomes "a.test". A bracketed IPv6 host such as
        // "[::1]:8443" is kept whole, port included.
        if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
            host.resize(colon);
        }
        logged.host = host;
        logged.method = std::string(req.method_string());
        logged.target = std::string(req.target());
        for (const auto& f : req)
            logged.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        {
            std::lock_guard lock(mutex);
            // Logged before the answer is sought, so a test sees the request even when its answer
            // is delayed or dropped.
            log.push_back(logged);
        }
        std::string path = logged.target.substr(0, logged.target.find('?'));
        const FixtureAnswer a = answer_for(logged, path);
        if (a.head_delay.count() > 0 && !pause(a.head_delay)) break;
        // Tested after the delay, so the two together give a wait followed by a close with no HTTP
        // answer.
        if (a.drop) break;
        asio::write(stream, asio::buffer(head_of(a)), ec);
        if (ec) break;
        // The head still announces the whole body: with 1000 bytes and a cut after 300, the client
        // reads content-length: 1000, gets 300 bytes and then the close.
        if (a.cut_after) {
            asio::write(stream, asio::buffer(a.body.data(), std::min(*a.cut_after, a.body.size())), ec);
            break;
        }
        if (a.trickle_bytes == 0) {
            asio::write(stream, asio::buffer(a.body), ec);
        } else {
            do {
                // Pauses before each piece, the first included. Ten bytes in pieces of 4 go out as
                // 4, 4 and 2; the min keeps the last piece inside the body.
                for (std::size_t at = 0; at < a.body.size() && !ec; at += a.trickle_bytes) {
                    if (!pause(a.trickle_every)) {
                        ec = asio::error::operation_aborted;
                        break;
                    }
                    asio::write(
                        stream,
                        asio::buffer(a.body.data() + at, std::min(a.trickle_bytes, a.body.size() - at)), ec);
                }
            } while (a.endless && !ec);
        }
        if (ec || !req.keep_alive() || a.endless) break;
    }
    beast::error_code ignored;
    stream.shutdown(ignored);
    {
        // Forgotten before it closes, so that stopping never shuts down a reused descriptor.
        std::lock_guard lock(mutex);
        std::erase(open_fds, socket.native_handle());
    }
    socket.close(ignored);
}

void HttpsFixtureServer::Impl::reap_ended() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(mutex);
        for (auto number : ended) {
            auto it = serving.find(number);
            if (it == serving.end()) continue;
            done.push_back(std::move(it->second));
            serving.erase(it);
        }
        // Cleared under the same lock that moved the threads out, so the two accept loops never
        // take one thread twice.
        ended.clear();
    }
    // Each has left its last locked step: the joins are immediate.
    for (auto& t : done) t.join();
}

void HttpsFixtureServer::Impl::accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        // Comes before the lock below because it takes the same mutex, which is not recursive.
        reap_ended();
        std::lock_guard lock(mutex);
        // Checked under the lock that also covers adding the socket: a connection is either in
        // open_fds when the destructor shuts those down, or is not served at all.
        if (stopping) return;
        if (ec) continue;
        ++connections;
        const std::uint64_t number = ++next_number;
        peak = std::max(peak, ++active);
        open_fds.push_back(socket.native_handle());
        // The mutex is still held, so the new thread cannot report its end before its entry is in
        // serving.
        serving.emplace(number, std::thread([this, number, s = std::move(socket)]() mutable {
                            serve(std::move(s));
                            std::lock_guard done(mutex);
                            --active;
                            ended.push_back(number);
                        }));
    }
}

std::expected<std::unique_ptr<HttpsFixtureServer>, std::string> HttpsFixtureServer::start(
    HttpsFixtureOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    auto certs = make_test_certificates(impl->options.hosts);
    if (!certs) return std::unexpected(certs.error());
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrava-https-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real folder
    // afterwards.
    if (!mkdtemp(pattern.data())) return std::unexpected(std::string("cannot make a temporary folder"));
    impl->temp_dir = pattern;
    impl->ca_file = impl->temp_dir / "ca.pem";
    if (auto w = write_pem(certs->ca_cert.get(), impl->ca_file); !w) return std::unexpected(w.error());
    SSL_CTX* ctx = impl->tls.native_handle();
    // The context takes its own references to the certificate and key, so `certs` may end with
    // this function.
    if (SSL_CTX_use_certificate(ctx, certs->server_cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, certs->server_key.get()) != 1) {
        return std::unexpected(std::string("cannot load the server certificate"));
    }

    auto listen = [&](const char* address) -> std::unique_ptr<tcp::acceptor> {
        beast::error_code ec;
        auto acceptor = std::make_unique<tcp::acceptor>(impl->io);
        // Port 0 lets the system choose for each acceptor separately, so the IPv6 port has to be
        // asked for with port_v6.
        const tcp::endpoint endpoint(asio::ip::make_address(address), 0);
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return nullptr;
        return acceptor;
    };
    impl->v4 = listen("127.0.0.1");
    if (!impl->v4) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
    // May stay null on a machine without IPv6; the users of v6 check for that.
    impl->v6 = listen("::1");
    // The Impl keeps its address when its unique_ptr moves into the server, so the threads'
    // pointer stays valid. They start after the last early return, so no error path leaves one
    // running.
    Impl* raw = impl.get();
    impl->listeners.emplace_back([raw] { raw->accept_loop(*raw->v4); });
    if (impl->v6) impl->listeners.emplace_back([raw] { raw->accept_loop(*raw->v6); });
    return std::unique_ptr<HttpsFixtureServer>(new HttpsFixtureServer(std::move(impl)));
}

HttpsFixtureServer::HttpsFixtureServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpsFixtureServer::~HttpsFixtureServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        ::shutdown(impl_->v4->native_handle(), SHUT_RDWR);
        if (impl_->v6) ::shutdown(impl_->v6->native_handle(), SHUT_RDWR);
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
        impl_->stop_cv.notify_all();
    }
    // No thread is added once stopping is set; the accept threads leave at their next turn.
    for (auto& t : impl_->listeners) t.join();
    std::map<std::uint64_t, std::thread> serving;
    {
        std::lock_guard lock(impl_->mutex);
        serving = std::move(impl_->serving);
    }
    // Joined without the mutex: a connection thread needs it to forget its descriptor and to
    // report its end.
    for (auto& [number, t] : serving) t.join();
    std::error_code ec;
    // Uses the error_code form so that a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(impl_->temp_dir, ec);
}

std::uint16_t HttpsFixtureServer::port() const {
    return impl_->v4->local_endpoint().port();
}

std::optional<std::uint16_t> HttpsFixtureServer::port_v6() const {
    if (!impl_->v6) return std::nullopt;
    return impl_->v6->local_endpoint().port();
}

const std::filesystem::path& HttpsFixtureServer::ca_file() const {
    return impl_->ca_file;
}

// Replaces an earlier answer for the same pair. The key must look as serve builds it: the host
// without its port, the path with its leading slash and without a query.
void HttpsFixtureServer::answer(const std::string& host, const std::string& path, FixtureAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->answers[{host, path}] = std::move(answer);
}

void HttpsFixtureServer::redirect(const std::string& host, const std::string& path, int status,
                                  const std::string& location) {
    FixtureAnswer a;
    a.status = status;
    // The body stays empty, so head_of sends content-length: 0 and the connection can carry the
    // next request.
    a.headers = {{"location", location}};
    answer(host, path, std::move(a));
}

std::vector<FixtureRequest> HttpsFixtureServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::size_t HttpsFixtureServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

std::size_t HttpsFixtureServer::peak_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->peak;
}

void HttpsFixtureServer::clear_log() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
    impl_->connections = 0;
    // Connections still open count toward the next peak: with three active it restarts at 3, not
    // 0.
    impl_->peak = impl_->active;
}

}  // namespace kestrava::standin
