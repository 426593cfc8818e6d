// The service client: requests made from relative paths against the service's base URL, the
// session token put on them, and answers read into records or into SyncError. Every call
// blocks its thread until the answer is read or has failed; ServiceClient is a cheap copy and
// safe to use from several threads at once, and keeps no token or answer between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/sync/client/body.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::sync {

// Limits of every exchange. A stalled service must not hold a caller (and the locks it holds)
// for good, and an endless answer must not fill the memory.
struct HttpSettings {
    // Reaching the service: Network after this.
    std::chrono::milliseconds connect_timeout{15'000};
    // No byte in either direction for this long: Network.
    std::chrono::milliseconds stall_timeout{60'000};
    // The whole call, from connecting to the last byte: Network after this, however the bytes
    // trickle in.
    std::chrono::milliseconds total_timeout{120'000};
    // Fewer than `min_speed` bytes a second (both directions) for `min_speed_time`: Network. A
    // server dripping a byte now and then keeps the stall limit at bay but not this one. Zero
    // turns the check off.
    long min_speed = 64;
    std::chrono::seconds min_speed_time{60};
    // An answer body above this many bytes: InvalidResponse (or the code "unknown" for a refusal).
    std::size_t max_body = std::size_t{64} << 20;
};

namespace detail {
struct HttpShared;
}

enum class Method : std::uint8_t { Get, Post, Put, Delete, Patch };

class ServiceClient {
  public:
    // `base_url` is absolute; plain http is accepted only for a loopback host. Network with the
    // reason when the address cannot serve. The user agent is "Kestrava/" and `app_version`.
    [[nodiscard]] static SyncResult<ServiceClient> create(std::string_view base_url,
                                                          std::string_view app_version,
                                                          HttpSettings settings = {});

    const std::string& base_url() const noexcept { return base_url_; }
    const HttpSettings& settings() const noexcept;
    const std::string& user_agent() const noexcept;

    // The connection pool and settings shared by every copy.
    const std::shared_ptr<detail::HttpShared>& http() const noexcept { return http_; }

  private:
    ServiceClient(std::string base_url, std::shared_ptr<detail::HttpShared> http)
        : base_url_(std::move(base_url)), http_(std::move(http)) {}

    std::string base_url_;
    std::shared_ptr<detail::HttpShared> http_;
};

// One request, ready to send; owns its URL, headers and body.
struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // never the token
    std::optional<vault::SecretString> authorization;          // "Bearer " and the token
    std::optional<vault::SecretString> body;
    // Set when the request cannot be sent (a header value it cannot carry): sending it fails
    // with Network and this text, and nothing goes out.
    std::optional<std::string> refused;
    std::shared_ptr<detail::HttpShared> http;

    bool has_header(std::string_view name) const;
};

// The request for `path` (relative, no leading "/") resolved against the base URL, no token.
// InvalidResponse when the path does not resolve; Network when the resolved URL is plain http
// to a host other than loopback, or neither http nor https. Nothing is sent here.
[[nodiscard]] SyncResult<Request> start_request(const ServiceClient& client, Method method,
                                                std::string_view path);
// start_request plus the header authorization "Bearer " + token. A token holding a byte below
// 0x20 other than tab, or 0x7F, leaves the request refused (see Request::refused).
[[nodiscard]] SyncResult<Request> authorized_request(const ServiceClient& client, Method method,
                                                     std::string_view path, std::string_view token);
// Writes the object as compact JSON into the body; "content-type: application/json" unless
// the request already names a content type.
void attach_json(Request& request, const JsonObject& body);

// What came back from one exchange, before it is judged.
struct Exchange {
    std::uint16_t status = 0;            // 0: no answer head arrived
    std::string body;                    // what came, in a buffer never larger than the size limit
    bool too_large = false;              // the body passed the size limit
    std::optional<HttpFailure> failure;  // the HTTP client's failure, if any
    std::optional<std::chrono::seconds> retry_after;  // the answer's Retry-After, as a delay
};
// Sends the request and reads the answer whole. Blocks; any thread.
Exchange perform(const Request& request);

// Any JSON value as read (null for a 204).
struct AnyJson {
    vault::JsonTree tree;
    vault::JsonTree::Index root = 0;
};

// The answer reader: the record, or Api (status outside 200-299, with the body's "error" code
// or "unknown"), Network (no answer, or a 2xx body cut off), InvalidResponse (204, a body
// that is not the record, a body above the limit).
template <typename T>
[[nodiscard]] SyncResult<T> read_json_response(const Request& request);
// Expecting nothing: 204, or a 2xx body that is the literal null with white space around it.
[[nodiscard]] SyncResult<void> read_empty_response(const Request& request);
// Expecting any JSON value: 204 gives null; any well-formed JSON document otherwise.
[[nodiscard]] SyncResult<AnyJson> read_any_json_response(const Request& request);

// The step shared by every reader: the refusal or transport failure of an exchange, or the
// 2xx body to decode. `status` tells 204 apart.
struct Answer {
    std::uint16_t status = 0;
    std::string body;
};
[[nodiscard]] SyncResult<Answer> judge_exchange(Exchange exchange);

template <typename T>
SyncResult<T> read_json_response(const Request& request) {
    auto answer = judge_exchange(perform(request));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status == 204) return std::unexpected(SyncError::invalid_response());
    return decode_record<T>(answer->body);
}

// send_request: authorized_request, the body when given, any JSON value back.
[[nodiscard]] SyncResult<AnyJson> send_request(const ServiceClient& client, Method method,
                                               std::string_view path, std::string_view token,
                                               const JsonObject* body = nullptr);
// request_json: the same with the answer read as record T.
template <typename T>
[[nodiscard]] SyncResult<T> request_json(const ServiceClient& client, Method method, std::string_view path,
                                         std::string_view token, const JsonObject* body = nullptr) {
    auto request = authorized_request(client, method, path, token);
    if (!request) return std::unexpected(std::move(request.error()));
    if (body) attach_json(*request, *body);
    return read_json_response<T>(*request);
}
// post_unauthenticated: POST without a token, the body, the answer read as record T.
template <typename T>
[[nodiscard]] SyncResult<T> post_unauthenticated(const ServiceClient& client, std::string_view path,
                                                 const JsonObject& body) {
    auto request = start_request(client, Method::Post, path);
    if (!request) return std::unexpected(std::move(request.error()));
    attach_json(*request, body);
    return read_json_response<T>(*request);
}
// The same, any JSON value back (the e-mail code requests).
[[nodiscard]] SyncResult<AnyJson> post_unauthenticated_any(const ServiceClient& client, std::string_view path,
                                                           const JsonObject& body);

}  // namespace kestrava::sync
