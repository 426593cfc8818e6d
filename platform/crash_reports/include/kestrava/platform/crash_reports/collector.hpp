// The crash collector: its endpoint ("https://<32 hex digits of public key>@host[:port]/<project
// number>", the collector's DSN form) and the envelope upload to "<origin>/api/<project>/envelope/"
// with the key in the X-Sentry-Auth header. Uploads block; any thread; nothing is kept between
// calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrava::platform::crash_reports {

struct Collector {
    std::string envelope_url;  // "https://host:port/api/42/envelope/"
    std::string public_key;    // 32 lower-case hex digits
    std::string project;       // decimal digits
    bool loopback = false;     // the host is this machine (never through a proxy)
};

enum class EndpointError : std::uint8_t {
    // Not an absolute URL with a host: the build setting or the variable is mistyped.
    NotAUrl,
    // Plain http to another machine: crash reports never leave in the clear.
    NotHttps,
    // The user part is not 32 hexadecimal digits.
    BadKey,
    // The path is not "/" followed by a project number.
    BadProject,
};

// The fixed one-line text of each error.
[[nodiscard]] std::string_view endpoint_error_text(EndpointError error);

// Reads an endpoint. http is accepted for 127.0.0.1, ::1 and localhost only (the tests' collector).
[[nodiscard]] std::expected<Collector, EndpointError> parse_endpoint(std::string_view endpoint);

// "Sentry sentry_version=7, sentry_client=<client>, sentry_key=<key>".
[[nodiscard]] std::string auth_header(const Collector& collector, std::string_view client);

enum class Upload : std::uint8_t {
    Sent,     // a 2xx answer
    Refused,  // another status (the event is not taken; a crash file is kept for later)
    Failed,   // no answer: no connection, a time-out, a cut exchange
    Aborted,  // `abort` turned true while the upload ran
};

struct UploadLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
};

// POSTs the envelope. The proxy variables are honoured (https_proxy, HTTPS_PROXY, http_proxy,
// no_proxy) except for a loopback collector; `abort` is polled while the upload runs.
[[nodiscard]] Upload post_envelope(const Collector& collector, std::string_view envelope,
                                   std::string_view client, const std::atomic<bool>& abort,
                                   const UploadLimits& limits = {});

}  // namespace kestrava::platform::crash_reports
