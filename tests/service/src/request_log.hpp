// The request log behind the test controls: the last requests the stand-in served, bounded in
// number and in bytes so that a stand-in running for weeks does not grow, with bearer tokens,
// other credentials and mailed codes replaced by their redaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrava/standin/service.hpp"

namespace kestrava::standin {

// The newest requests kept, and at most this many bytes of them (the newest always stays).
inline constexpr std::size_t kRequestLogEntries = 4096;
inline constexpr std::size_t kRequestLogBytes = std::size_t{32} << 20;

struct LoggedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When the stand-in took the request, on the system's monotonic clock (nanoseconds), so a
    // bench can line the requests up with what another process saw.
    std::int64_t at_ns = 0;
};

// "GET v1/items/{id}" for "GET v1/items/<a UUID>?x=y": the request's method and path, each
// UUID segment of the path as {id}.
std::string request_kind(const HttpRequest& request);

// The request as the log keeps it: the credential of an authorization, proxy-authorization or
// cookie header and the text of every JSON member "code" replaced by `redacted` of them.
LoggedRequest redact(const HttpRequest& request);

class RequestLog {
  public:
    void add(const HttpRequest& request);
    void clear();
    const std::deque<LoggedRequest>& entries() const { return entries_; }
    // Every request since the last clear by its kind, however many the entries no longer hold.
    const std::map<std::string, std::int64_t>& counts() const { return counts_; }

  private:
    std::deque<LoggedRequest> entries_;
    std::map<std::string, std::int64_t> counts_;
    std::size_t bytes_ = 0;
};

}  // namespace kestrava::standin
