// One GET of a site URL with its redirects followed here, each hop checked again, and the
// body read afterwards within a limit. Blocking; call on a worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site_fetch/site_client.hpp"
#include "site_fetch/site_url.hpp"

namespace kestrava::site_fetch {

inline constexpr int kMaxRequestsPerFetch = 4;

enum class FetchError {
    // The URL is not one a site fetch may load (scheme, user, address, local name).
    NotAllowed,
    // No answer: the name has no address, the connection was refused (an address the policy
    // refuses included), TLS failed, the connection broke or a time limit passed while reading
    // the body.
    Transport,
    // An answer other than 2xx or 3xx.
    Status,
    // A redirect without a readable location.
    BadLocation,
    // A fourth redirect.
    TooManyRedirects,
    // The final response head did not come within the deadline.
    Deadline,
};

[[nodiscard]] std::string_view fetch_error_message(FetchError e) noexcept;

// One caller's requests: they reuse the connections that earlier ones left open, and together
// tell whether the network itself answered. Owns libcurl handles that no other thread touches:
// use it on one thread at a time. Responses may outlive it.
class SiteSession {
  public:
    explicit SiteSession(const SiteHttpClient& client);
    ~SiteSession();
    SiteSession(const SiteSession&) = delete;
    SiteSession& operator=(const SiteSession&) = delete;

    const SiteHttpClient& client() const noexcept { return *client_; }
    // Some request failed for the network as a whole: no resolver answered, no route, or no
    // answer to a lookup in time.
    [[nodiscard]] bool network_down() const noexcept;
    // Some request got an answer from the network: a name's addresses or the word that it has
    // none, or a connection to a peer.
    [[nodiscard]] bool network_reached() const noexcept;

    struct Connections;

  private:
    friend struct SessionAccess;
    const SiteHttpClient* client_;
    std::shared_ptr<Connections> connections_;
};

struct Transfer;

// An answer whose head has come; its body is read with `read_body_limited`. Move-only; dropping
// it ends the transfer (its connection stays open for the session when the body was read).
class SiteResponse {
  public:
    SiteResponse(SiteResponse&&) noexcept;
    SiteResponse& operator=(SiteResponse&&) noexcept;
    ~SiteResponse();

    int status() const noexcept;
    const SiteUrl& final_url() const noexcept { return final_url_; }
    // The first header of that name (lower case), as received.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;

  private:
    friend std::expected<SiteResponse, FetchError> fetch_site_url(SiteSession&, const SiteUrl&);
    friend struct BodyAccess;
    SiteResponse(std::unique_ptr<Transfer> transfer, SiteUrl final_url);
    std::unique_ptr<Transfer> transfer_;
    SiteUrl final_url_;
};

// GETs `url`, following up to three redirects (relative ones too), each hop checked with
// `site_fetch_allowed`; fails when the final head has not come by the client's head deadline
// (name lookups included).
[[nodiscard]] std::expected<SiteResponse, FetchError> fetch_site_url(SiteSession& session,
                                                                     const SiteUrl& url);
// The same in a session of its own.
[[nodiscard]] std::expected<SiteResponse, FetchError> fetch_site_url(const SiteHttpClient& client,
                                                                     const SiteUrl& url);

struct BodyRead {
    std::vector<std::uint8_t> bytes;
    bool complete = false;  // false: the body went on past the limit and was cut there
};

// Reads the body up to `limit` bytes. A read error or a time limit is a failure (Transport).
[[nodiscard]] std::expected<BodyRead, FetchError> read_body_limited(SiteResponse& response,
                                                                    std::size_t limit);

}  // namespace kestrava::site_fetch
