// Each request is one easy handle driven by its session's multi handle, so that the head can be
// waited for under the fetch's deadline and the body read later: the body's first bytes pause
// the transfer until `read_body_limited` asks for them. Names are looked up by the client's
// resolver before each hop and handed to libcurl as fixed answers; libcurl is never let to
// look a name up itself (that would start a thread of its own per lookup).
#include "site_fetch/fetch_site_url.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "site_fetch/utf8_text.hpp"

namespace kestrava::site_fetch {

using Clock = std::chrono::steady_clock;

// Fetches a site URL hop by hop: each hop is looked up, set up as a `Transfer` on the session's
// multi handle and driven until its head is complete. libcurl's callbacks fill the `Transfer`:
// headers are collected at once, while the body stays paused until `read_body_limited` resumes it.
// The multi handle and the two network flags are shared by the session and its transfers, so a
// response can be read after its session is gone. The client is held by plain pointer and must
// outlive both.
struct SiteSession::Connections {
    CURLM* multi = nullptr;
    bool down = false;
    bool reached = false;
    Connections() : multi(curl_multi_init()) {}
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
    // Runs when the session and its last transfer have let go. Each `Transfer` takes its easy
    // handle out first, so none is still attached here.
    ~Connections() {
        if (multi) curl_multi_cleanup(multi);
    }
};

// The friend through which `start_get` reaches the session's private connections.
struct SessionAccess {
    static const std::shared_ptr<SiteSession::Connections>& of(const SiteSession& s) {
        return s.connections_;
    }
};

SiteSession::SiteSession(const SiteHttpClient& client)
    : client_(&client), connections_(std::make_shared<Connections>()) {}
SiteSession::~SiteSession() = default;
// Neither flag is ever cleared, so after several requests both can be true.
bool SiteSession::network_down() const noexcept {
    return connections_->down;
}
bool SiteSession::network_reached() const noexcept {
    return connections_->reached;
}

// libcurl holds this object's address for its callbacks and as the handle's private pointer, so it
// must not move: it lives behind a `unique_ptr`, and moving a response moves only that pointer.
struct Transfer {
    const SiteHttpClient* client = nullptr;
    std::shared_ptr<SiteSession::Connections> connections;
    CURL* easy = nullptr;
    curl_slist* resolve = nullptr;
    // Set only once the multi handle has accepted `easy`, so the destructor never removes a handle
    // that was not added.
    bool added = false;
    std::vector<std::pair<std::string, std::string>> headers;
    bool head_done = false;
    bool reading = false;
    std::size_t limit = 0;
    bool cut = false;
    std::vector<std::uint8_t> body;
    // Set by whichever `drive` call on the session reads the end message, not necessarily the one
    // driving this transfer.
    bool finished = false;
    CURLcode result = CURLE_OK;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        // The order matters: the easy handle leaves the multi handle before it is destroyed, and
        // the resolve list, which libcurl uses without copying, is freed last.
        if (added) curl_multi_remove_handle(connections->multi, easy);
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(resolve);
    }

    long status() const {
        // Stays 0 as long as no status line has been received.
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Called by libcurl once per complete header line, without a terminating null. Any return other
// than `n` would abort the transfer, so lines that are not understood are skipped but still
// counted.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        const long code = t->status();
        // An interim 1xx head is followed by the real one.
        if (code < 100 || code >= 200) t->head_done = true;
        return n;
    }
    if (line.starts_with("HTTP/")) {
        // A new status line starts a new head. After a 103 and then a 200, only the headers of the
        // 200 remain.
        t->headers.clear();
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->headers.emplace_back(ascii_lower(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // libcurl keeps the refused bytes and delivers them again once the transfer is resumed, so
    // nothing is lost.
    if (!t->reading) return CURL_WRITEFUNC_PAUSE;
    // Cannot wrap below zero, as `body` never grows past `limit`. With limit 100, 80 bytes held
    // and 50 arriving, 20 are kept and the body is cut; had 20 arrived, it would fit exactly and
    // not be cut.
    const std::size_t room = t->limit - t->body.size();
    if (n > room) {
        t->body.insert(t->body.end(), data, data + room);
        t->cut = true;
        return 0;  // stops the transfer
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
}

// Runs for each new connection with the very address about to be used, whichever way it was found.
// A reused connection does not come here again; it was checked when opened. CURL_SOCKET_BAD makes
// libcurl treat the attempt as a failed connection.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    const auto* client = static_cast<const SiteHttpClient*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    if (!address_allowed(client->options().policy, &address->addr, address->addrlen)) return CURL_SOCKET_BAD;
    // The close-on-exec flag keeps the socket from leaking into programs this process starts.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Every name has its answer before the transfer starts; a lookup libcurl would start itself is
// refused, so no transfer ever gets a resolver thread of its own.
int refuse_own_lookup(void*, void*, void*) {
    // A non-zero return makes libcurl fail the transfer instead of starting the lookup.
    return 1;
}

// `Done` also covers a transfer that ended before the awaited condition held, so callers still
// check its fields.
enum class Driven { Done, DeadlinePassed, Stopped };

// Runs the session's transfers until `done` holds or `t` ends. Transfers of the session that
// end meanwhile are marked ended too, so that none misses its end.
template <typename Done>
Driven drive(Transfer& t, std::optional<Clock::time_point> deadline, Done done) {
    CURLM* multi = t.connections->multi;
    while (!t.finished && !done()) {
        if (t.client->stopped()) return Driven::Stopped;
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        // Reading a message removes it from the queue. One that belongs to another transfer must
        // be recorded on its owner now, or that transfer would wait for an end it never sees.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* owner = nullptr;
            // Gives back the `Transfer` pointer that `start_get` stored as the handle's private
            // data.
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&owner));
            if (owner) {
                owner->finished = true;
                owner->result = msg->data.result;
            }
        }
        // Checked before the deadline, so a head that arrived in this round counts even if time
        // has just run out.
        if (t.finished || done()) break;
        // Short waits, so that a client stopped for quitting is noticed soon.
        long long wait_ms = 250;
        if (deadline) {
            const auto now = Clock::now();
            if (now >= *deadline) return Driven::DeadlinePassed;
            // Rounded up: with 0.4 ms left it waits 1 ms, where rounding down would give 0 and
            // spin until the deadline.
            wait_ms = std::min<long long>(
                wait_ms, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count());
        }
        // Returns early when a socket becomes active, so the wait is only an upper bound.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
    return Driven::Done;
}

// What a finished or abandoned transfer says about the network: a head or a connection means
// it answered; a connection that found no route means it is down.
void note_network(Transfer& t) {
    auto& c = *t.connections;
    curl_off_t connect_us = 0;
    curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connect_us);
    // An answer takes precedence: a transfer that got this far never sets `down`, however it ended
    // later.
    if (t.head_done || connect_us > 0) {
        c.reached = true;
        return;
    }
    long os_error = 0;
    curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error);
    // Other connection errors, such as ECONNREFUSED, leave `down` as it was, because they concern
    // one site and not the network.
    if (t.finished && t.result == CURLE_COULDNT_CONNECT && os_error == ENETUNREACH) c.down = true;
}

std::string address_list(const std::vector<std::string>& addresses) {
    std::string out;
    for (const auto& a : addresses) {
        if (!out.empty()) out.push_back(',');
        // Brackets keep the colons of an IPv6 address apart from those that separate the fields of
        // the resolve line: ::1 becomes [::1].
        out += a.find(':') != std::string::npos ? "[" + a + "]" : a;
    }
    return out;
}

struct Answer {
    std::string port;
    std::string addresses;
};

// The address libcurl will connect to for `url`: the test's route, else the resolver's answer.
std::expected<Answer, FetchError> look_up(const SiteHttpClient& client, SiteSession::Connections& c,
                                          const SiteUrl& url, const SiteText& name,
                                          Clock::time_point deadline) {
    // A fixed route bypasses the resolver and touches neither network flag.
    if (const FixedRoute* route = client.route_for(url.host)) {
        return Answer{std::to_string(route->port), address_list({route->address})};
    }
    // The client's override wins, then the URL's own port, then 443, the HTTPS default.
    const std::uint16_t port = client.options().connect_port.value_or(url.port.value_or(443));
    auto found = client.resolver().resolve(name, deadline);
    if (!found) {
        switch (found.error()) {
            case LookupFailure::NoSuchName:
                // Word that a name does not exist is still an answer, so the network was reached
                // although the fetch fails.
                c.reached = true;
                return std::unexpected(FetchError::Transport);
            case LookupFailure::Unreachable:
                c.down = true;
                return std::unexpected(FetchError::Transport);
            case LookupFailure::TimedOut:
                c.down = true;
                return std::unexpected(FetchError::Deadline);
        }
    }
    return Answer{std::to_string(port), address_list(*found)};
}

// "name:port:addresses"; libcurl's copy is wiped as it frees it, this one as it goes.
bool add_resolve_line(curl_slist*& list, std::string_view name, const Answer& answer) {
    SiteText line(name);
    line += ':';
    line += answer.port;
    line += ':';
    line += answer.addresses;
    // Append copies the text and returns the list's head, or null with the old list intact. `list`
    // is replaced only on success, so its owner can still free what it holds.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
}

// The lookup blocks here and spends the same deadline as the wait for the head. From its creation
// on, `t` owns each handle and list, so every early return releases them.
std::expected<std::unique_ptr<Transfer>, FetchError> start_get(SiteSession& session, const SiteUrl& url,
                                                               Clock::time_point deadline) {
    const SiteHttpClient& client = session.client();
    const auto& connections = SessionAccess::of(session);
    if (!connections->multi) return std::unexpected(FetchError::Transport);
    auto name = lookup_name(url);
    if (!name) return std::unexpected(FetchError::Transport);
    auto answer = look_up(client, *connections, url, *name, deadline);
    if (!answer) return std::unexpected(answer.error());

    auto t = std::make_unique<Transfer>();
    t->client = &client;
    t->connections = connections;
    t->easy = curl_easy_init();
    if (!t->easy) return std::unexpected(FetchError::Transport);
    // libcurl keys its answers by the name as it will look it up; with and without trailing dots.
    SiteText dotted = *name;
    dotted += '.';
    for (const SiteText* key : {&*name, &dotted}) {
        if (!add_resolve_line(t->resolve, *key, *answer)) return std::unexpected(FetchError::Transport);
    }
    const auto& options = client.options();
    CURL* c = t->easy;
    curl_easy_setopt(c, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(c, CURLOPT_URL, url.text.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Redirects are left to `fetch_site_url`, because libcurl would follow them without the
    // per-hop URL check and lookup.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name, in addition to the chain check above.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    // Keeps libcurl from using signals for timeouts, which would affect the whole process when
    // called on a worker thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, client.user_agent().c_str());
    // Covers the whole transfer including the body, unlike the head deadline, which `drive`
    // enforces.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limits.request_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.limits.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, const_cast<SiteHttpClient*>(&client));
    curl_easy_setopt(c, CURLOPT_RESOLVE, t->resolve);
    curl_easy_setopt(c, CURLOPT_RESOLVER_START_FUNCTION, refuse_own_lookup);
    if (client.connect_to())
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(client.connect_to()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    if (curl_multi_add_handle(connections->multi, c) != CURLM_OK)
        return std::unexpected(FetchError::Transport);
    t->added = true;
    return t;
}

// Names are stored in lower case and compared exactly, so asking for "Location" finds nothing. If
// a header is repeated, the first one wins.
std::optional<std::string> header_of(const Transfer& t, std::string_view name) {
    for (const auto& [k, v] : t.headers) {
        if (k == name) return v;
    }
    return std::nullopt;
}

}  // namespace

std::string_view fetch_error_message(FetchError e) noexcept {
    switch (e) {
        case FetchError::NotAllowed:
            return "the address may not be fetched";
        case FetchError::Transport:
            return "the site could not be reached";
        case FetchError::Status:
            return "the site answered with an error";
        case FetchError::BadLocation:
            return "the site redirected without a usable location";
        case FetchError::TooManyRedirects:
            return "the site redirected too many times";
        case FetchError::Deadline:
            return "the site did not answer in time";
    }
    // Reached only by a value outside the enumeration.
    return "the site could not be reached";
}

SiteResponse::SiteResponse(std::unique_ptr<Transfer> transfer, SiteUrl final_url)
    : transfer_(std::move(transfer)), final_url_(std::move(final_url)) {}
// The moves and the destructor are defined here because `unique_ptr` needs the complete `Transfer`
// to delete it.
SiteResponse::SiteResponse(SiteResponse&&) noexcept = default;
SiteResponse& SiteResponse::operator=(SiteResponse&&) noexcept = default;
SiteResponse::~SiteResponse() = default;

int SiteResponse::status() const noexcept {
    // Not for a moved-from response, whose `transfer_` is null.
    return static_cast<int>(transfer_->status());
}

std::optional<std::string> SiteResponse::header(std::string_view name) const {
    return header_of(*transfer_, name);
}

struct BodyAccess {
    static Transfer& of(SiteResponse& r) { return *r.transfer_; }
};

std::expected<SiteResponse, FetchError> fetch_site_url(SiteSession& session, const SiteUrl& url) {
    // Taken once, so all hops share it: time spent on a slow redirect is missing from the next
    // request.
    const auto deadline = Clock::now() + session.client().options().limits.head_deadline;
    SiteUrl current = url;
    // Four requests are the first plus three redirects; a usable fourth redirect ends the loop as
    // TooManyRedirects.
    for (int request = 0; request < kMaxRequestsPerFetch; ++request) {
        if (!site_fetch_allowed(current)) return std::unexpected(FetchError::NotAllowed);
        if (session.client().stopped()) return std::unexpected(FetchError::Transport);
        auto started = start_get(session, current, deadline);
        if (!started) return std::unexpected(started.error());
        auto& t = *started;
        const Driven driven = drive(*t, deadline, [&] { return t->head_done; });
        // Comes before every return below, since those destroy the transfer whose handle it reads.
        note_network(*t);
        if (driven == Driven::DeadlinePassed) return std::unexpected(FetchError::Deadline);
        if (driven == Driven::Stopped || !t->head_done) return std::unexpected(FetchError::Transport);
        const long status = t->status();
        // The transfer moves into the response still attached to the multi handle, its body paused
        // if one has begun to arrive.
        if (status >= 200 && status <= 299) return SiteResponse(std::move(t), std::move(current));
        // A 304 passes this test as well and, having no location, ends as BadLocation.
        if (status < 300 || status > 399) return std::unexpected(FetchError::Status);
        const auto location = header_of(*t, "location");
        if (!location || !is_visible_ascii(*location)) return std::unexpected(FetchError::BadLocation);
        // Relative locations are resolved against the hop that sent them, not against the URL
        // first asked for.
        auto next = resolve_site_url(current, *location);
        if (!next) return std::unexpected(FetchError::BadLocation);
        current = std::move(*next);
    }
    return std::unexpected(FetchError::TooManyRedirects);
}

std::expected<SiteResponse, FetchError> fetch_site_url(const SiteHttpClient& client, const SiteUrl& url) {
    // Destroyed on return, but the response's transfer shares the connections, so its body can
    // still be read.
    SiteSession session(client);
    return fetch_site_url(session, url);
}

std::expected<BodyRead, FetchError> read_body_limited(SiteResponse& response, std::size_t limit) {
    Transfer& t = BodyAccess::of(response);
    // Must be set before the transfer is resumed: `curl_easy_pause` may call `on_body` at once,
    // which would otherwise pause again.
    t.reading = true;
    t.limit = limit;
    t.body.clear();
    t.cut = false;
    // A response without a body may already have finished while its head was awaited.
    if (!t.finished) {
        // No deadline is passed to `drive`; the request timeout, the low-speed limit or stopping
        // the client ends a stalled read.
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
        (void)drive(t, std::nullopt, [] { return false; });
    }
    BodyRead out;
    // Tested before the result, because stopping at the limit makes libcurl report a write error
    // although the bytes kept are valid.
    if (t.cut) {
        out.bytes = std::move(t.body);
        out.complete = false;
        return out;
    }
    // A stopped client leaves `finished` false, so a partly read body is reported as a failure and
    // never as complete.
    if (!t.finished || t.result != CURLE_OK) return std::unexpected(FetchError::Transport);
    out.bytes = std::move(t.body);
    out.complete = true;
    return out;
}

}  // namespace kestrava::site_fetch
