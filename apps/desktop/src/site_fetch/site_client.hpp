// The site fetcher's HTTP client: one per application, shared by every site fetch. libcurl
// with nothing shared between transfers (its connection cache and its TLS sessions may not be
// used by two threads at once); names looked up by the client's own few threads, never by a
// thread per lookup; the user agent "Kestrava/" and the version; redirects never followed by
// libcurl; no proxy (the address check must see the real peer); every connection's address
// checked against the policy before it opens. Thread-safe: any number of fetches may run on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site_fetch/address_policy.hpp"
#include "site_fetch/name_lookup.hpp"

namespace kestrava::site_fetch {

// A fixed answer for a host name, for tests: connections to `host` on any port go to
// `address` (an IPv4 address, or an IPv6 one without brackets) on `port`, as if a lookup had
// given `address`, so the address check sees it as it would a DNS answer.
struct FixedRoute {
    std::string host;
    std::string address;
    std::uint16_t port = 443;
};

struct SiteFetchLimits {
    // From the start of a fetch to the final response head, redirects included.
    std::chrono::milliseconds head_deadline{3000};
    // One request, head and body.
    std::chrono::milliseconds request_timeout{10000};
    // A body slower than this many bytes per second over `low_speed_time` is given up.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{5};
};

struct SiteClientOptions {
    std::string app_version;
    AddressPolicy policy = AddressPolicy::PublicOnly;
    // The certificate authorities to trust; none: the system's.
    std::optional<std::filesystem::path> ca_file;
    std::vector<FixedRoute> routes;
    SiteFetchLimits limits;
    // Threads that look names up, at most; and the lookup itself (none: the system's resolver).
    std::size_t lookup_threads = 4;
    LookupFunction lookup;
    // For tests: every connection not routed above goes to this port of the looked-up address.
    std::optional<std::uint16_t> connect_port;
};

class SiteHttpClient {
  public:
    // None when libcurl cannot start.
    [[nodiscard]] static std::shared_ptr<SiteHttpClient> create(SiteClientOptions options);
    ~SiteHttpClient();
    SiteHttpClient(const SiteHttpClient&) = delete;
    SiteHttpClient& operator=(const SiteHttpClient&) = delete;

    const SiteClientOptions& options() const noexcept { return options_; }
    const std::string& user_agent() const noexcept { return user_agent_; }
    NameResolver& resolver() const noexcept { return *resolver_; }
    const FixedRoute* route_for(std::string_view host) const noexcept;
    // libcurl's connect-to list of the routes (read only once built), or null.
    void* connect_to() const noexcept { return connect_to_; }

    // The names looked up so far, answers and lookups under way, forgotten and wiped: at the lock.
    void forget_names() const noexcept { resolver_->forget(); }
    // Ends every fetch on this client soon (they fail) and refuses new ones: for quitting.
    void stop() noexcept;
    [[nodiscard]] bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

  private:
    SiteHttpClient(SiteClientOptions options, void* connect_to);
    SiteClientOptions options_;
    std::string user_agent_;
    std::unique_ptr<NameResolver> resolver_;
    void* connect_to_ = nullptr;  // curl_slist*
    std::atomic<bool> stopped_{false};
};

}  // namespace kestrava::site_fetch
