// Each request is one easy handle driven by its own multi handle, so that the head can be
// waited for under the fetch's deadline and the body read later: the body's first bytes pause
// the transfer until `read_body_limited` asks for them.
#include "site_fetch/fetch_site_url.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "site_fetch/site_client_shared.hpp"
#include "site_fetch/utf8_text.hpp"

namespace kestrava::site_fetch {

using Clock = std::chrono::steady_clock;

struct Transfer {
    const SiteHttpClient* client = nullptr;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::vector<std::pair<std::string, std::string>> headers;
    bool head_done = false;
    bool reading = false;
    std::size_t limit = 0;
    bool cut = false;
    std::vector<std::uint8_t> body;
    bool finished = false;
    CURLcode result = CURLE_OK;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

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
        t->headers.clear();
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->headers.emplace_back(ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->reading) return CURL_WRITEFUNC_PAUSE;
    const std::size_t room = t->limit - t->body.size();
    if (n > room) {
        t->body.insert(t->body.end(), data, data + room);
        t->cut = true;
        return 0;  // stops the transfer
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
}

curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    const auto* client = static_cast<const SiteHttpClient*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    if (!address_allowed(client->options().policy, &address->addr, address->addrlen)) return CURL_SOCKET_BAD;
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs the transfer until `done` holds or it ends; false when `deadline` passed first.
template <typename Done>
bool drive(Transfer& t, std::optional<Clock::time_point> deadline, Done done) {
    while (!t.finished && !done()) {
        int running = 0;
        curl_multi_perform(t.multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(t.multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.easy) {
                t.finished = true;
                t.result = msg->data.result;
            }
        }
        if (t.finished || done()) break;
        int wait_ms = 1000;
        if (deadline) {
            const auto now = Clock::now();
            if (now >= *deadline) return false;
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, remaining));
        }
        curl_multi_poll(t.multi, nullptr, 0, wait_ms, nullptr);
    }
    return true;
}

std::unique_ptr<Transfer> start_get(const SiteHttpClient& client, const SiteUrl& url) {
    auto t = std::make_unique<Transfer>();
    t->client = &client;
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (!t->multi || !t->easy) return nullptr;
    const auto& options = client.options();
    CURL* c = t->easy;
    curl_easy_setopt(c, CURLOPT_SHARE, client.shared().share);
    curl_easy_setopt(c, CURLOPT_URL, url.text.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, client.user_agent().c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limits.request_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.limits.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, const_cast<SiteHttpClient*>(&client));
    if (client.shared().resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, client.shared().resolve);
    if (client.shared().connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, client.shared().connect_to);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    if (curl_multi_add_handle(t->multi, c) != CURLM_OK) return nullptr;
    return t;
}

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
    return "the site could not be reached";
}

SiteResponse::SiteResponse(std::unique_ptr<Transfer> transfer, SiteUrl final_url)
    : transfer_(std::move(transfer)), final_url_(std::move(final_url)) {}
SiteResponse::SiteResponse(SiteResponse&&) noexcept = default;
SiteResponse& SiteResponse::operator=(SiteResponse&&) noexcept = default;
SiteResponse::~SiteResponse() = default;

int SiteResponse::status() const noexcept { return static_cast<int>(transfer_->status()); }

std::optional<std::string> SiteResponse::header(std::string_view name) const { return header_of(*transfer_, name); }

struct BodyAccess {
    static Transfer& of(SiteResponse& r) { return *r.transfer_; }
};

std::expected<SiteResponse, FetchError> fetch_site_url(const SiteHttpClient& client, const SiteUrl& url) {
    const auto deadline = Clock::now() + client.options().limits.head_deadline;
    SiteUrl current = url;
    for (int request = 0; request < kMaxRequestsPerFetch; ++request) {
        if (!site_fetch_allowed(current)) return std::unexpected(FetchError::NotAllowed);
        auto t = start_get(client, current);
        if (!t) return std::unexpected(FetchError::Transport);
        if (!drive(*t, deadline, [&] { return t->head_done; })) return std::unexpected(FetchError::Deadline);
        if (!t->head_done) return std::unexpected(FetchError::Transport);
        const long status = t->status();
        if (status >= 200 && status <= 299) return SiteResponse(std::move(t), std::move(current));
        if (status < 300 || status > 399) return std::unexpected(FetchError::Status);
        const auto location = header_of(*t, "location");
        if (!location || !is_visible_ascii(*location)) return std::unexpected(FetchError::BadLocation);
        auto next = resolve_site_url(current, *location);
        if (!next) return std::unexpected(FetchError::BadLocation);
        current = std::move(*next);
    }
    return std::unexpected(FetchError::TooManyRedirects);
}

std::expected<BodyRead, FetchError> read_body_limited(SiteResponse& response, std::size_t limit) {
    Transfer& t = BodyAccess::of(response);
    t.reading = true;
    t.limit = limit;
    t.body.clear();
    t.cut = false;
    if (!t.finished) {
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
        (void)drive(t, std::nullopt, [] { return false; });
    }
    BodyRead out;
    if (t.cut) {
        out.bytes = std::move(t.body);
        out.complete = false;
        return out;
    }
    if (!t.finished || t.result != CURLE_OK) return std::unexpected(FetchError::Transport);
    out.bytes = std::move(t.body);
    out.complete = true;
    return out;
}

}  // namespace kestrava::site_fetch
