// The updater's HTTP client: one libcurl handle per request, a time-out for the whole request,
// the user agent "Kestrava/<version>", redirects followed for https only (at most 5) and a cap
// on the body. Blocks the calling thread; keeps nothing between calls; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrava::sync::updates {

struct UpdateHttp {
    std::string user_agent;
    std::chrono::seconds timeout{30};
    // One more certificate authority trusted beside the system's (tests, a private feed).
    std::optional<std::filesystem::path> extra_ca;
};

struct GetFailure {
    enum class Kind {
        Transport,  // no answer, a broken or timed-out transfer: `text` says which
        Status,     // the answer's status was 400-599: `text` names it
        TooBig,     // the announced or the received body went past the cap
    };
    Kind kind = Kind::Transport;
    std::string text;
};

// The body of a GET of `url`, or why there is none. A body above `max_body` bytes is refused as
// soon as its announced length or its received bytes show it.
[[nodiscard]] std::expected<std::string, GetFailure> http_get(const UpdateHttp& http, const std::string& url,
                                                              std::size_t max_body);

}  // namespace kestrava::sync::updates
