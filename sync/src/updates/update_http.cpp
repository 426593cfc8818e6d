// GET requests of the release feed and the update archive over libcurl.
#include "kestrava/sync/updates/update_http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrava::sync::updates {
namespace {

// The body is held so that it never takes much more than `max_body`: an announced length is
// reserved once (refused before anything is read when it passes the cap); a body of unknown
// length gathers in chunks, joined at the end, instead of a buffer that doubles past the cap.
struct Transfer {
    CURL* curl = nullptr;
    std::size_t max_body = 0;
    std::string body;                 // the body itself when its length was announced
    std::vector<std::string> chunks;  // otherwise, in the order they came
    std::size_t received = 0;
    bool announced = false;
    bool too_big = false;

    std::string take_body() {
        if (announced || chunks.empty()) return std::move(body);
        std::string whole;
        whole.reserve(received);
        for (auto& chunk : chunks) {
            whole.append(chunk);
            std::string().swap(chunk);
        }
        return whole;
    }
};

constexpr std::size_t kChunkBytes = 1 << 20;

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // At the end of each answer's head, refuse an announced length past the cap, unless the
    // answer is a redirect that will be followed.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const bool redirect = status >= 300 && status < 400;
        if (!redirect && status < 400 && length >= 0 &&
            static_cast<unsigned long long>(length) > t->max_body) {
            t->too_big = true;
            return 0;
        }
        if (!redirect && status < 400 && length >= 0) {
            t->announced = true;
            t->body.reserve(static_cast<std::size_t>(length));
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n > t->max_body - t->received) {
        t->too_big = true;
        return 0;
    }
    t->received += n;
    if (t->announced && t->body.size() + n <= t->body.capacity()) {
        t->body.append(data, n);
        return n;
    }
    // Unknown length (or more than was announced): fixed chunks, each reserved once.
    if (t->announced) {
        if (!t->body.empty()) t->chunks.push_back(std::move(t->body));
        t->body = std::string();
        t->announced = false;
    }
    std::size_t at = 0;
    while (at < n) {
        if (t->chunks.empty() || t->chunks.back().size() == t->chunks.back().capacity()) {
            t->chunks.emplace_back();
            t->chunks.back().reserve(kChunkBytes);
        }
        std::string& chunk = t->chunks.back();
        const std::size_t room = chunk.capacity() - chunk.size();
        const std::size_t take = std::min(room, n - at);
        chunk.append(data + at, take);
        at += take;
    }
    return n;
}

CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* path = static_cast<const std::filesystem::path*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

std::expected<std::string, GetFailure> http_get(const UpdateHttp& http, const std::string& url,
                                                std::size_t max_body) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) return std::unexpected(GetFailure{GetFailure::Kind::Transport, "could not start a request"});
    CURL* c = handle.get();
    Transfer t;
    t.curl = c;
    t.max_body = max_body;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_USERAGENT, http.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(http.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(http.timeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (http.extra_ca) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*http.extra_ca);
    }
    const CURLcode rc = curl_easy_perform(c);
    if (t.too_big) return std::unexpected(GetFailure{GetFailure::Kind::TooBig, "the answer is too big"});
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return std::unexpected(
            GetFailure{GetFailure::Kind::Status, "HTTP status " + std::to_string(status) + " for " + url});
    }
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        return std::unexpected(
            GetFailure{GetFailure::Kind::Transport, "request to " + url + " failed: " + text});
    }
    return t.take_body();
}

}  // namespace kestrava::sync::updates
