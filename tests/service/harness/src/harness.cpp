// Starting and stopping the stand-in program, raw HTTP exchanges with it, its controls, and
// accounts made through its endpoints with vault-core keys.
#include "kestrava/standin/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kestrava/testing/time_scale.hpp"
#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/account/recovery.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

extern char** environ;

namespace kestrava::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using OJson = nlohmann::ordered_json;

std::string uuid_text(const vault::IdBytes& id) {
    return vault::item_id_text(vault::ItemId{id});
}
std::string b64url(std::span<const std::uint8_t> bytes) {
    return vault::base64url_encode(bytes);
}

namespace {

// The lengths are compared first because strncasecmp is bounded by a.size() and a string_view need
// not end in a null byte. "Content-Type" matches "content-type", while "content" does not match it
// as a prefix.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Returns the first stored match, ignoring case. An absent header and one with an empty value both
// give an empty string.
std::string RawAnswer::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) return v;
    }
    return {};
}

// Parsing runs with exceptions off: an empty or malformed body gives a discarded value, for which
// is_object() is false. Callers that test is_object() therefore handle failed requests and bad
// JSON in one check.
nlohmann::json RawAnswer::json() const {
    return nlohmann::json::parse(body, nullptr, false);
}

std::string RawAnswer::error_code() const {
    auto j = json();
    if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"].get<std::string>();
    return {};
}

namespace {

vault::IdBytes random_uuid() {
    return vault::new_item_id().bytes;
}

// Copies the decoded bytes into a vault::Bytes; text that does not decode gives nullopt.
std::optional<vault::Bytes> unb64(std::string_view text) {
    auto d = vault::base64url_decode(text);
    if (!d) return std::nullopt;
    return vault::Bytes(d->begin(), d->end());
}

// A view without a copy: the bytes must outlive the result.
std::string_view as_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The device entry shared by account creation and sign-in. Only the public half of the device key
// goes into it.
OJson device_json(const TestDevice& d, std::string_view name) {
    OJson out = OJson::object();
    out["id"] = uuid_text(d.id);
    out["name"] = name;
    out["platform"] = "linux";
    out["publicKey"] = b64url(d.key.public_key());
    return out;
}

// The token stays unset here; create_account and sign_in_device fill it in from the server's
// answer.
std::expected<TestDevice, std::string> new_device() {
    auto key = vault::generate_signing_key();
    if (!key) return std::unexpected("no random bytes for a device key");
    TestDevice d;
    d.id = random_uuid();
    d.key = std::move(*key);
    return d;
}

std::string describe(const RawAnswer& a) {
    return "status " + std::to_string(a.status) + " " + a.body +
           (a.error.empty() ? "" : " (" + a.error + ")");
}

}  // namespace

// When launch() fails, the unique_ptr destroys the half-started object, and its destructor removes
// the temporary folder. With a state_dir given by the caller, temp_root_ stays empty and that
// folder outlives the object.
std::expected<std::unique_ptr<StandIn>, std::string> StandIn::start(StandInOptions options) {
    std::unique_ptr<StandIn> s(new StandIn());
    s->options_ = std::move(options);
    if (s->options_.state_dir.empty()) {
        // An empty TMPDIR counts as unset and falls back to /tmp.
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string; afterwards it holds the real folder name.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrava-standin-XXXXXX";
        if (!mkdtemp(pattern.data())) return std::unexpected("cannot make a temporary folder");
        s->temp_root_ = pattern;
        s->state_dir_ = s->temp_root_ / "state";
    } else {
        s->state_dir_ = s->options_.state_dir;
    }
    if (auto launched = s->launch(); !launched) return std::unexpected(launched.error());
    return s;
}

// Spawns the program with port 0, so the system picks a free port, then learns the address from
// the console lines that the reader thread collects. It returns once the needed addresses are
// known, the output ends or the time runs out. Any earlier run must have been stopped, since pid_,
// out_fd_ and reader_ are overwritten.
std::expected<void, std::string> StandIn::launch() {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<std::string> args = {KESTRAVA_TEST_SERVICE_PROGRAM, "--port", "0", "--state",
                                     state_dir_.string()};
    if (options_.control) args.emplace_back("--control");
    if (options_.https) {
        args.emplace_back("--https-port");
        args.emplace_back("0");
    }
    std::vector<char*> argv;
    // The pointers refer into the strings of `args`, so `args` must not change from here until the
    // spawn. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, which is why rc and not errno goes to strerror
    // below. It takes argv[0] as a path and does not search PATH.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // After this, our copy of the write end is closed whether or not the spawn worked. While it
    // stayed open, the read in the reader thread would never report end of file and stop() would
    // hang in join().
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected(std::string("cannot start the stand-in: ") + std::strerror(rc));
    }
    pid_ = pid;
    out_fd_ = pipe_fds[0];
    // After a restart the console still holds the previous run's lines: only this run's count.
    std::size_t run_start = 0;
    {
        // The addresses must be emptied before the reader starts: it fills an address only while
        // it is empty, so after a restart the old port would otherwise be kept.
        std::lock_guard lock(mutex_);
        url_.clear();
        https_url_.clear();
        output_ended_ = false;
        run_start = console_.size();
    }
    // The thread uses `this` and out_fd_, so stop() joins it before the descriptor is closed or
    // the object goes away. It keeps reading after startup too, so the program does not block on a
    // full pipe.
    reader_ = std::thread([this, run_start] {
        char buf[4096];
        std::string line;
        for (;;) {
            const ssize_t n = ::read(out_fd_, buf, sizeof buf);
            // Zero means that the last writer has closed the pipe, normally because the program
            // exited; a read error ends the loop as well.
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            console_.append(buf, static_cast<std::size_t>(n));
            const auto read_line = [this, run_start](std::string_view start, std::string& into) {
                if (!into.empty()) return;
                const auto at = console_.find(start, run_start);
                if (at == std::string::npos) return;
                const auto end = console_.find('\n', at);
                if (end != std::string::npos)
                    into = console_.substr(at + start.size(), end - at - start.size());
            };
            // The releases line comes after the listening line, in the same write.
            read_line("stand-in: releases on ", https_url_);
            read_line("stand-in: listening on ", url_);
            cv_.notify_all();
        }
        // Wakes launch() at once when the program exits before printing its address, instead of
        // leaving it to wait out the time limit.
        std::lock_guard lock(mutex_);
        output_ended_ = true;
        cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex while it sleeps, which lets the reader append. The 30 seconds
    // are stretched by the test time scale.
    const bool ready = cv_.wait_for(lock, testing_support::scaled(std::chrono::seconds(30)), [this] {
        return (!url_.empty() && (!options_.https || !https_url_.empty())) || output_ended_;
    });
    // The addresses are checked again because the end of the output also satisfies the wait.
    if (!ready || url_.empty() || (options_.https && https_url_.empty())) {
        const std::string seen = console_;
        // The lock must go before stop(): stop() joins the reader, and the reader takes this mutex
        // once more on its way out, so holding it here would deadlock. The console text was copied
        // first for the message.
        lock.unlock();
        stop();
        return std::unexpected("the stand-in did not start: " + seen);
    }
    const auto colon = url_.rfind(':');
    port_ = static_cast<std::uint16_t>(std::atoi(url_.c_str() + colon + 1));
    return {};
}

// Can be called repeatedly: the pid, the thread and the descriptor are each checked first and left
// in a state that makes the next call skip them. The order matters: end the program, join the
// reader, then close the pipe.
void StandIn::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the child and waits until it is really gone, so a restart does not run two
        // programs on one state folder. There is no time limit, so the program has to exit on
        // SIGTERM.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // The join returns because the program's exit closes the write end and the reader sees end of
    // file. Closing out_fd_ first would pull the descriptor from under a read still in progress.
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

// Keeps the options, the state folder and the console text, but asks for port 0 again. The port
// can differ afterwards, so addresses built earlier must be built anew.
std::expected<void, std::string> StandIn::restart() {
    stop();
    return launch();
}

// The program is stopped before its folder is deleted, so it cannot write there meanwhile. The
// error_code form of remove_all reports file system errors without throwing out of the destructor.
StandIn::~StandIn() {
    stop();
    if (!temp_root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temp_root_, ec);
    }
}

// Returns a copy made under the lock, because the reader may be appending at the same time.
std::string StandIn::console() const {
    std::lock_guard lock(mutex_);
    return console_;
}

// Opens a new connection for each call and turns exceptions into status 0 with the text in
// `error`, so callers check the status and need no try block. The target is given without its
// leading slash: "v1/account" is sent as "/v1/account".
RawAnswer StandIn::request(std::string_view method, std::string_view target, std::string_view body,
                           const Headers& headers) const {
    RawAnswer out;
    try {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
        timeval tv{30, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        http::request<http::string_body> req;
        req.method_string(beast::string_view(method.data(), method.size()));
        const std::string full = "/" + std::string(target);
        req.target(full);
        req.version(11);
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        bool has_type = false;
        // insert adds a field even when the name is already present, so a test can send repeated
        // headers. A content type from the caller, in any letter case, suppresses the JSON default
        // below.
        for (const auto& [n, v] : headers) {
            if (same_name(n, "content-type")) has_type = true;
            req.insert(n, v);
        }
        if (!body.empty() && !has_type) req.set(http::field::content_type, "application/json");
        req.body() = std::string(body);
        req.prepare_payload();
        // prepare_payload writes no length for an empty body with methods such as DELETE or PATCH;
        // the explicit zero tells the server that no body follows. GET and HEAD go out without
        // one.
        if (body.empty() && method != "GET" && method != "HEAD") req.content_length(0);
        http::write(socket, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Raises Beast's much smaller default limit to 536,870,912 bytes so that large downloads
        // fit. A longer body ends in a read error.
        parser.body_limit(512ull * 1024 * 1024);
        beast::error_code ec;
        http::read(socket, buffer, parser, ec);
        // An answer that breaks off, for example because the server closed early, is reported
        // through `error` alone; headers and body received so far are not copied out.
        if (ec) {
            out.error = ec.message();
            return out;
        }
        const auto& res = parser.get();
        out.status = static_cast<int>(res.result_int());
        for (const auto& f : res)
            out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        out.body = res.body();
    } catch (const std::exception& e) {
        out.status = 0;
        out.error = e.what();
    }
    return out;
}

// The body is always serialised, so even an empty object is sent as the two bytes "{}" and gets
// the JSON content type. An empty token sends no authorization header at all.
RawAnswer StandIn::call(std::string_view method, std::string_view target, const OJson& body,
                        std::string_view token) const {
    Headers headers;
    if (!token.empty()) headers.emplace_back("authorization", "Bearer " + std::string(token));
    return request(method, target, body.dump(), headers);
}

RawAnswer StandIn::get(std::string_view target, std::string_view token) const {
    Headers headers;
    if (!token.empty()) headers.emplace_back("authorization", "Bearer " + std::string(token));
    return request("GET", target, {}, headers);
}

// Writes the bytes exactly as given, with no HTTP library in between, so malformed or partial
// requests can be sent. Returns what arrived before the close, the timeout or an error; a failed
// connection gives an empty string.
std::string StandIn::exchange_raw(std::string_view bytes, int timeout_ms) const {
    std::string out;
    try {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
        asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // The remaining time is worked out anew on each pass, so timeout_ms covers all the
            // reads together. With 500 ms and a first piece after 200 ms, the next poll waits at
            // most 300 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{socket.native_handle(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            beast::error_code ec;
            const std::size_t n = socket.read_some(asio::buffer(buf), ec);
            // The server closing the connection also arrives here as an error code and is the
            // usual end of the loop.
            if (ec) break;
            out.append(buf, n);
        }
    } catch (const std::exception&) {
    }
    return out;
}

// A refused or failed control request is only printed to stderr. The caller gets no result, so a
// test whose later checks fail oddly should look there first.
void StandIn::control(std::string_view method, std::string_view target, const OJson& body) const {
    const auto a = request(method, target, body.dump());
    if (a.status < 200 || a.status > 299) {
        std::fprintf(stderr, "stand-in harness: control %s failed: %s\n", std::string(target).c_str(),
                     describe(a).c_str());
    }
}

// Finds the code in one of two ways: from the console when controls are off, where `purpose` plays
// no part, or else from the control endpoint. Both give nullopt when no code is found.
std::optional<std::string> StandIn::mail_code(std::string_view email, std::string_view purpose) const {
    if (!options_.control) {
        // Without controls the code is read where a person reads it: the stand-in's console.
        const std::string line = "stand-in: code for " + std::string(email) + ": ";
        std::string text;
        std::size_t at = std::string::npos, end = std::string::npos;
        // The line reaches the console pipe just before the answer; give the reader a moment.
        const auto until =
            std::chrono::steady_clock::now() + testing_support::scaled(std::chrono::seconds(2));
        // The first pass runs whatever the clock says and without sleeping; later ones come 20 ms
        // apart until the deadline. A line whose newline has not arrived yet counts as not found
        // and is looked for again.
        for (bool first = true;
             end == std::string::npos && (first || std::chrono::steady_clock::now() < until); first = false) {
            if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            text = console();
            // Searches from the end because the console keeps earlier codes for the same address,
            // even across restarts, and the newest is wanted.
            at = text.rfind(line);
            if (at != std::string::npos) end = text.find('\n', at);
        }
        if (end == std::string::npos) return std::nullopt;
        return text.substr(at + line.size(), end - at - line.size());
    }
    std::string target = "control/mail-code?email=";
    for (unsigned char ch : email) {
        if (std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_' || ch == '*') {
            target.push_back(static_cast<char>(ch));
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            target += hex;
        }
    }
    target += "&purpose=" + std::string(purpose);
    const auto a = get(target);
    if (a.status != 200) return std::nullopt;
    const auto j = a.json();
    if (!j.is_object() || !j.contains("code")) return std::nullopt;
    return j["code"].get<std::string>();
}

// Like the setters after it, this goes through control(), so a refusal shows only on stderr.
void StandIn::advance_clock(std::int64_t seconds) const {
    control("POST", "control/clock", OJson{{"advanceSeconds", seconds}});
}
// Uses the same endpoint as advance_clock; the keys in the body tell the two requests apart.
void StandIn::move_last_seen_back(const vault::IdBytes& device, std::int64_t seconds) const {
    control("POST", "control/clock",
            OJson{{"deviceId", uuid_text(device)}, {"lastSeenBackSeconds", seconds}});
}
void StandIn::expire_sessions() const {
    control("POST", "control/expire-sessions", OJson::object());
}
void StandIn::revoke_device(const vault::IdBytes& device) const {
    control("POST", "control/revoke-device", OJson{{"deviceId", uuid_text(device)}});
}
void StandIn::set_recovery_delay(std::int64_t seconds) const {
    control("POST", "control/settings", OJson{{"recoveryDelaySeconds", seconds}});
}
void StandIn::set_page_size(std::uint32_t size) const {
    control("POST", "control/settings", OJson{{"pageSize", size}});
}
void StandIn::expire_cursors_below(std::uint64_t position) const {
    control("POST", "control/settings", OJson{{"cursorsExpiredBelow", position}});
}
void StandIn::set_audit_page_size(std::uint32_t size) const {
    control("POST", "control/settings", OJson{{"auditPageSize", size}});
}
void StandIn::set_circle_flags(const OJson& body) const {
    control("POST", "control/circle-flags", body);
}
// `kind` becomes the name of the query parameter and is not escaped. A failed read is printed and
// gives an empty array, so an empty result alone does not prove that there are no grants.
nlohmann::json StandIn::stored_grants(std::string_view kind, const vault::IdBytes& id) const {
    const auto a = get("control/grants?" + std::string(kind) + "=" + uuid_text(id));
    if (a.status != 200) {
        std::fprintf(stderr, "stand-in harness: reading grants failed: %s\n", describe(a).c_str());
        return nlohmann::json::array();
    }
    return a.json()["grants"];
}
void StandIn::bump_item_epoch(const vault::IdBytes& item) const {
    control("POST", "control/item-epoch", OJson{{"itemId", uuid_text(item)}});
}
void StandIn::rate_limit(std::string_view method, std::string_view path, int count) const {
    control("POST", "control/rate-limit", OJson{{"method", method}, {"path", path}, {"count", count}});
}

// A failed request leaves a body that is not a JSON object, so the result is then an empty list,
// just as when nothing was logged.
std::vector<LoggedRequest> StandIn::requests() const {
    std::vector<LoggedRequest> out;
    const auto a = get("control/requests");
    const auto j = a.json();
    if (!j.is_object() || !j.contains("requests")) return out;
    for (const auto& r : j["requests"]) {
        LoggedRequest l;
        l.method = r["method"].get<std::string>();
        l.target = r["target"].get<std::string>();
        for (const auto& h : r["headers"])
            l.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        // Bodies travel as base64url because a JSON string cannot hold arbitrary bytes. If one
        // does not decode, the entry is still kept, with its body left unset.
        auto body = unb64(r["body"].get<std::string>());
        if (body) l.body = std::string(as_text(*body));
        if (r.contains("at")) l.at_ns = r["at"].get<std::int64_t>();
        out.push_back(std::move(l));
    }
    return out;
}

void StandIn::reset_requests() const {
    control("POST", "control/requests/reset", OJson::object());
}

std::map<std::string, long> StandIn::request_counts() const {
    std::map<std::string, long> out;
    const auto j = get("control/request-counts").json();
    // `j` is const, and nlohmann's const operator[] is undefined for an absent key, so contains()
    // must come before each lookup.
    if (!j.is_object() || !j.contains("counts") || !j["counts"].is_object()) return out;
    for (const auto& [kind, n] : j["counts"].items())
        if (n.is_number_integer()) out[kind] = n.get<long>();
    return out;
}

// Gives -1 when the figure cannot be read, which keeps a failed request apart from a true count of
// 0.
int StandIn::most_in_flight() const {
    const auto j = get("control/in-flight").json();
    return j.is_object() && j.contains("most") && j["most"].is_number_integer() ? j["most"].get<int>() : -1;
}

// Optional settings are sent only when they hold a value, so a cut_after of 0 is still sent while
// an unset one is left out.
void StandIn::script(const ScriptedAnswer& s) const {
    OJson body = OJson::object();
    body["method"] = s.method;
    body["path"] = s.path;
    body["status"] = s.status;
    OJson headers = OJson::array();
    // Each header is a two-element array, the same shape that requests() reads, so repeated names
    // are kept.
    for (const auto& [n, v] : s.headers) headers.push_back(OJson::array({n, v}));
    body["headers"] = std::move(headers);
    // Encoded because dump() throws on text that is not valid UTF-8, and a scripted body may hold
    // any bytes.
    body["body"] = b64url(std::span(reinterpret_cast<const std::uint8_t*>(s.body.data()), s.body.size()));
    if (s.cut_after) body["cutAfter"] = *s.cut_after;
    body["stall"] = s.stall;
    if (s.trickle_ms) body["trickleMs"] = *s.trickle_ms;
    if (s.delay_ms) body["delayMs"] = *s.delay_ms;
    if (s.hold) body["hold"] = *s.hold;
    if (s.lose_answer) body["loseAnswer"] = true;
    body["times"] = s.times;
    control("POST", "control/script", body);
}

void StandIn::clear_scripts() const {
    control("POST", "control/script/clear", OJson::object());
}

// Sends the same `hold` key that script() attaches to an answer.
void StandIn::release(std::string_view hold) const {
    control("POST", "control/release", OJson{{"hold", hold}});
}

// The announced length is sent apart from the body, so it can differ from the body's real size.
// remove_release uses the same endpoint with `remove` set.
void StandIn::set_release(std::string_view path, const ReleaseFile& file) const {
    OJson body = OJson::object();
    body["path"] = path;
    body["body"] =
        b64url(std::span(reinterpret_cast<const std::uint8_t*>(file.body.data()), file.body.size()));
    body["status"] = file.status;
    if (!file.content_type.empty()) body["contentType"] = file.content_type;
    body["stall"] = file.stall;
    if (file.announced_length) body["announcedLength"] = *file.announced_length;
    control("POST", "control/releases", body);
}

void StandIn::remove_release(std::string_view path) const {
    control("POST", "control/releases", OJson{{"path", path}, {"remove", true}});
}

void StandIn::hostile(std::string_view mode, nlohmann::json settings) const {
    OJson body = OJson::object();
    body["mode"] = mode;
    // The settings are laid flat beside `mode`, so a key named "mode" among them would replace the
    // argument. A null value adds nothing, while an array would throw at it.key().
    for (auto it = settings.begin(); it != settings.end(); ++it) body[it.key()] = it.value();
    control("POST", "control/hostile", body);
}

void StandIn::signal_switches(const OJson& switches) const {
    control("POST", "control/signals", switches);
}

// Any status other than 200 gives an empty array without a message, so it looks the same as no
// open sockets. collected_events does likewise.
nlohmann::json StandIn::signal_sockets() const {
    const auto a = get("control/signals");
    if (a.status != 200) return nlohmann::json::array();
    return a.json()["sockets"];
}

nlohmann::json StandIn::collected_events() const {
    const auto a = get("control/collector");
    if (a.status != 200) return nlohmann::json::array();
    return a.json()["events"];
}

std::string StandIn::collector_endpoint(std::string_view key, std::string_view project) const {
    return "http://" + std::string(key) + "@127.0.0.1:" + std::to_string(port_) + "/" + std::string(project);
}

void StandIn::send_signal_frames(std::uint32_t frames) const {
    control("POST", "control/signals/send", OJson{{"frames", frames}});
}

void StandIn::drop_signal_sockets() const {
    control("POST", "control/signals/drop", OJson::object());
}

void StandIn::clear_hostile() const {
    control("POST", "control/hostile/clear", OJson::object());
}

// Plays a client's whole sign-up: makes the secrets, derives and seals the keys locally, fetches
// the mailed code, then posts it all at once. The returned account keeps every secret, so tests
// can later sign in, recover or unlock with it.
std::expected<TestAccount, std::string> StandIn::create_account(std::string_view email,
                                                                std::string_view password,
                                                                const vault::KdfParams& kdf) {
    TestAccount acc;
    acc.email = email;
    acc.password = password;
    acc.id = random_uuid();
    // Fresh random values on each call, so two accounts with the same password still end up with
    // different keys.
    randombytes_buf(acc.account_key.data(), acc.account_key.size());
    randombytes_buf(acc.salt.data(), acc.salt.size());
    randombytes_buf(acc.recovery_code.data(), acc.recovery_code.size());
    acc.kdf = kdf;
    auto keys = vault::unlock_with_master_password(password, acc.account_key, acc.id, acc.salt, acc.kdf);
    if (!keys) return std::unexpected("the key derivation failed");
    acc.account_unlock_key = keys->account_unlock_key;
    acc.login_key = keys->login_key;
    auto keyset = vault::generate_keyset();
    if (!keyset) return std::unexpected("no keyset");
    acc.keyset = std::move(*keyset);
    auto sealed = vault::seal_keyset(acc.keyset, acc.account_unlock_key, acc.id, 1);
    if (!sealed) return std::unexpected("the keyset did not seal");
    // Stored as the nonce followed by the ciphertext in one run of bytes. account_row splits it
    // again at byte 24, so the two places must change together.
    acc.sealed_keyset.assign(sealed->nonce.begin(), sealed->nonce.end());
    acc.sealed_keyset.insert(acc.sealed_keyset.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
    auto device = new_device();
    if (!device) return std::unexpected(device.error());
    acc.device = std::move(*device);

    // The same keyset is sealed a second time under a key derived from the recovery code, so the
    // code can open it without the password.
    const auto recovery = vault::derive_recovery_keys(acc.recovery_code, acc.id);
    auto recovery_sealed = vault::seal_recovery_keyset(acc.keyset, recovery.recovery_key, acc.id, 1);
    if (!recovery_sealed) return std::unexpected("the recovery keyset did not seal");
    vault::Bytes recovery_keyset(recovery_sealed->nonce.begin(), recovery_sealed->nonce.end());
    recovery_keyset.insert(recovery_keyset.end(), recovery_sealed->ciphertext.begin(),
                           recovery_sealed->ciphertext.end());
    const auto recovery_pk = recovery.recovery_login_key.public_key();
    // Signed with the private half of the very key being registered, which shows that the sender
    // holds it.
    const auto recovery_sig = vault::ed25519_sign(
        recovery.recovery_login_key, vault::recovery_login_key_transcript(acc.id, 1, recovery_pk));

    // The code has to be requested before mail_code can find one, and the account request below
    // carries it.
    auto sent = call("POST", "v1/auth/email-codes", OJson{{"email", email}, {"locale", "en"}});
    if (sent.status != 204) return std::unexpected("e-mail code: " + describe(sent));
    auto code = mail_code(email);
    if (!code) return std::unexpected("no mail code (is --control on?)");

    const auto login_pk = acc.login_key.public_key();
    // What goes out is public keys, sealed keysets, signatures and the derivation settings. The
    // password, the account key and the recovery code stay in `acc`.
    OJson body = OJson::object();
    body["email"] = email;
    body["code"] = *code;
    body["locale"] = "en";
    body["accountId"] = uuid_text(acc.id);
    body["kdf"] = OJson{{"salt", b64url(acc.salt)},
                        {"memoryKib", acc.kdf.memory_kib},
                        {"iterations", acc.kdf.iterations},
                        {"parallelism", acc.kdf.parallelism}};
    body["loginPublicKey"] = b64url(login_pk);
    body["loginKeySignature"] =
        b64url(vault::ed25519_sign(acc.login_key, vault::login_key_transcript(acc.id, 1, login_pk)));
    body["keyset"] = b64url(acc.sealed_keyset);
    body["encryptionPublicKey"] = b64url(vault::x25519_public_key(acc.keyset.encryption_key));
    body["signingPublicKey"] = b64url(acc.keyset.signing_key.public_key());
    body["identitySignature"] = b64url(vault::sign_identity(acc.keyset, acc.id));
    body["device"] = device_json(acc.device, "first");
    body["recovery"] = OJson{{"publicKey", b64url(recovery_pk)},
                             {"keyset", b64url(recovery_keyset)},
                             {"signature", b64url(recovery_sig)}};
    auto made = call("POST", "v1/account", body);
    if (made.status != 200) return std::unexpected("account creation: " + describe(made));
    // The raw answer is kept so that tests can look at fields this function does not read.
    acc.created_answer = made.body;
    const auto j = made.json();
    acc.device.token = j["session"]["token"].get<std::string>();
    return acc;
}

// Makes a new device and proves the right to add it by signing a challenge with the account's
// login key, not with the device's own key. The device is returned with its token; `account` is
// left unchanged.
std::expected<TestDevice, std::string> StandIn::sign_in_device(const TestAccount& account,
                                                               std::string_view name) const {
    auto device = new_device();
    if (!device) return std::unexpected(device.error());
    auto ch = call("POST", "v1/auth/challenges", OJson{{"purpose", "login"}, {"email", account.email}});
    if (ch.status != 200) return std::unexpected("challenge: " + describe(ch));
    auto challenge = unb64(ch.json()["challenge"].get<std::string>());
    if (!challenge) return std::unexpected("challenge is not base64url");
    // The transcript takes the decoded challenge, not its base64url text, and covers the device id
    // and key as well, so the signature fits this device alone.
    const auto t =
        vault::login_proof_transcript(as_text(*challenge), account.id, device->id, device->key.public_key());
    OJson body = OJson::object();
    body["email"] = account.email;
    body["challenge"] = b64url(*challenge);
    body["device"] = device_json(*device, name);
    body["signature"] = b64url(vault::ed25519_sign(account.login_key, t));
    auto in = call("POST", "v1/auth/login", body);
    if (in.status != 200) return std::unexpected("login: " + describe(in));
    device->token = in.json()["session"]["token"].get<std::string>();
    return device;
}

// Here the device's own key signs, so neither the password nor the login key is needed. It returns
// the raw answer so that tests can examine refusals; a refused challenge request comes back in the
// same way as a refused session.
RawAnswer StandIn::session_answer(const TestAccount& account, const TestDevice& device) const {
    auto ch =
        call("POST", "v1/auth/challenges", OJson{{"purpose", "session"}, {"deviceId", uuid_text(device.id)}});
    if (ch.status != 200) return ch;
    auto challenge = unb64(ch.json()["challenge"].get<std::string>());
    // Status 0 with an error text is the form request() uses for exceptions, so callers handle
    // both alike.
    if (!challenge) return RawAnswer{0, {}, {}, "challenge is not base64url"};
    const auto t = vault::device_session_transcript(as_text(*challenge), account.id, device.id);
    OJson body = OJson::object();
    body["accountId"] = uuid_text(account.id);
    body["deviceId"] = uuid_text(device.id);
    body["challenge"] = b64url(*challenge);
    body["signature"] = b64url(vault::ed25519_sign(device.key, t));
    return call("POST", "v1/auth/sessions", body);
}

// Hands the new token back instead of storing it: `device` is const and keeps its earlier token.
std::expected<std::string, std::string> StandIn::open_session(const TestAccount& account,
                                                              const TestDevice& device) const {
    auto s = session_answer(account, device);
    if (s.status != 200) return std::unexpected("session: " + describe(s));
    return s.json()["session"]["token"].get<std::string>();
}

// Needs a device that already has a session token, which both calls carry, while the login key
// signs the challenge. Success is a 204 and brings no new token.
std::expected<void, std::string> StandIn::reauthenticate(const TestAccount& account,
                                                         const TestDevice& device) const {
    auto ch = call("POST", "v1/auth/challenges/reauth", OJson::object(), device.token);
    if (ch.status != 200) return std::unexpected("reauth challenge: " + describe(ch));
    auto challenge = unb64(ch.json()["challenge"].get<std::string>());
    if (!challenge) return std::unexpected("challenge is not base64url");
    const auto t = vault::reauth_transcript(as_text(*challenge), account.id, device.id);
    OJson body = OJson::object();
    body["challenge"] = b64url(*challenge);
    body["signature"] = b64url(vault::ed25519_sign(account.login_key, t));
    auto r = call("POST", "v1/auth/reauth", body, device.token);
    if (r.status != 204) return std::unexpected("reauth: " + describe(r));
    return {};
}

vault::db::AccountRow account_row(const TestAccount& a) {
    vault::db::AccountRow row;
    row.id = a.id;
    row.email = a.email;
    row.device_id = a.device.id;
    row.kdf_memory_kib = a.kdf.memory_kib;
    row.kdf_iterations = a.kdf.iterations;
    row.kdf_parallelism = a.kdf.parallelism;
    row.salt = a.salt;
    row.keyset_version = a.keyset_version;
    // The first 24 bytes are the nonce and the rest is the ciphertext, as create_account joined
    // them: 100 bytes would give 24 and 76. The sealed keyset must hold at least 24 bytes.
    std::copy_n(a.sealed_keyset.begin(), 24, row.keyset_nonce.begin());
    row.keyset_ciphertext.assign(a.sealed_keyset.begin() + 24, a.sealed_keyset.end());
    // The public keys are taken from the private keyset, so the row always agrees with the keys
    // the account holds.
    row.encryption_public_key = vault::x25519_public_key(a.keyset.encryption_key);
    row.signing_public_key = a.keyset.signing_key.public_key();
    return row;
}

}  // namespace kestrava::standin
