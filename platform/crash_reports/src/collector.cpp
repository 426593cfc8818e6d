// Reading the collector's endpoint and uploading envelopes with libcurl.
#include "kestrava/platform/crash_reports/collector.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace kestrava::platform::crash_reports {

namespace {

// Turns an endpoint text into a Collector and posts envelopes to it. parse_endpoint lets libcurl's
// URL parser split the text through this owning wrapper, then checks scheme, key and path in turn
// and reports the first that fails. post_envelope relies on those checks: it takes the upload
// address, key and loopback flag from the Collector as they are. It shares no state between calls
// and reports its outcome as a value, with the caller's abort flag as the one way to stop it
// early.
struct UrlParts {
    CURLU* u = curl_url();
    ~UrlParts() { curl_url_cleanup(u); }
    UrlParts() = default;
    UrlParts(const UrlParts&) = delete;
    UrlParts& operator=(const UrlParts&) = delete;

    // A missing part and a failed lookup both give nullopt. The text belongs to libcurl, so it is
    // copied and then released with curl_free.
    std::optional<std::string> get(CURLUPart part) const {
        char* text = nullptr;
        if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    }
};

bool all_of(std::string_view text, bool (*pred)(char)) {
    // Empty text fails, so a missing key or project number does not pass as all digits.
    if (text.empty()) return false;
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (!is_digit(c)) {
            return false;
        }
    }
    return dots == 3;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Claims the whole block as consumed; a smaller number would make libcurl fail the transfer.
// Without this callback the answer would be printed on standard output.
size_t drop_body(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

std::string_view endpoint_error_text(EndpointError error) {
    switch (error) {
        case EndpointError::NotAUrl:
            return "the crash-report endpoint is not an address";
        case EndpointError::NotHttps:
            return "the crash-report endpoint must use https";
        case EndpointError::BadKey:
            return "the crash-report endpoint's key is not 32 hexadecimal digits";
        case EndpointError::BadProject:
            return "the crash-report endpoint's path is not a project number";
    }
    return "the crash-report endpoint is not usable";
}

std::expected<Collector, EndpointError> parse_endpoint(std::string_view endpoint) {
    UrlParts url;
    const std::string text(endpoint);
    if (curl_url_set(url.u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(EndpointError::NotAUrl);
    }
    const auto scheme = url.get(CURLUPART_SCHEME);
    const auto host = url.get(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::unexpected(EndpointError::NotAUrl);
    Collector c;
    c.loopback = loopback_host(*host);
    // Plain http to another host is refused because the key and the report would travel readable.
    if (*scheme != "https" && !(*scheme == "http" && c.loopback))
        return std::unexpected(EndpointError::NotHttps);
    const auto key = url.get(CURLUPART_USER);
    // The key must stand alone: a password after it is an error, not ignored.
    if (!key || key->size() != 32 || !all_of(*key, is_hex) || url.get(CURLUPART_PASSWORD)) {
        return std::unexpected(EndpointError::BadKey);
    }
    const auto path = url.get(CURLUPART_PATH);
    // A path of "/42" gives project 42, while "/", "/42/" and "/a/42" fail. A query or fragment is
    // refused too, as it would be lost from the upload address.
    if (!path || path->size() < 2 || path->front() != '/' ||
        !all_of(std::string_view(*path).substr(1), is_digit) || url.get(CURLUPART_QUERY) ||
        url.get(CURLUPART_FRAGMENT)) {
        return std::unexpected(EndpointError::BadProject);
    }
    c.public_key = lower(*key);
    c.project = path->substr(1);
    // Present only when the endpoint names a port; otherwise the address leaves it out and the
    // scheme's default applies.
    const auto port = url.get(CURLUPART_PORT);
    c.envelope_url =
        *scheme + "://" + *host + (port ? ":" + *port : std::string()) + "/api/" + c.project + "/envelope/";
    return c;
}

std::string auth_header(const Collector& collector, std::string_view client) {
    return "Sentry sentry_version=7, sentry_client=" + std::string(client) +
           ", sentry_key=" + collector.public_key;
}

Upload post_envelope(const Collector& collector, std::string_view envelope, std::string_view client,
                     const std::atomic<bool>& abort, const UploadLimits& limits) {
    // An upload asked for after the cut ends here without opening a connection.
    if (abort.load()) return Upload::Aborted;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Upload::Failed;
    curl_slist* headers = nullptr;
    const std::string auth = "X-Sentry-Auth: " + auth_header(collector, client);
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    // No "Expect: 100-continue" pause before the body.
    headers = curl_slist_append(headers, "Expect:");
    // The request uses the list without copying it, so it is held here until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
    const std::string user_agent(client);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, collector.envelope_url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed, so the key goes to the configured host only, and a 3xx answer
    // ends as Refused.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which is not safe with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    // libcurl does not copy the body, so the caller's envelope must stay valid until this function
    // returns. The size set above lets it hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop_body);
    // An empty proxy overrides the environment: the tests' collector on this machine is reached directly.
    if (collector.loopback) curl_easy_setopt(c, CURLOPT_PROXY, "");
    // A multi handle polled in short steps, so that a cut ends the upload at once.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return Upload::Failed;
    int running = 1;
    CURLcode done = CURLE_OK;
    while (running > 0) {
        // Checked before each step. The easy handle is taken out of the multi handle before either
        // is cleaned up.
        if (abort.load()) {
            curl_multi_remove_handle(multi.get(), c);
            return Upload::Aborted;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        // Waits for network activity for at most 50 ms, which bounds how long a cut goes unnoticed
        // while the connection is quiet.
        if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) done = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), c);
    // A loop left early counts as a failure too, even though done still has its initial CURLE_OK.
    if (running > 0 || done != CURLE_OK) return Upload::Failed;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // 200 and 204 are Sent; 302, 429 and 500 are Refused.
    return status >= 200 && status < 300 ? Upload::Sent : Upload::Refused;
}

}  // namespace kestrava::platform::crash_reports
