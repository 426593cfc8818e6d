// The site fetcher's HTTP client: one per application, shared by every site fetch. libcurl
// with connections, DNS answers and TLS sessions shared behind locks; the user agent
// "Kestrava/" and the version; redirects never followed by libcurl; no proxy (the address check
// must see the real peer); every connection's address checked against the policy before it
// opens. Thread-safe: any number of fetches may run on it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "site_fetch/address_policy.hpp"

namespace kestrava::site_fetch {

// A fixed answer for a host name, for tests: connections to `host` on any port go to
// `address` (an IPv4 address, or an IPv6 one without brackets) on `port`, through libcurl's
// own name cache, so the address check sees `address` as it would a DNS answer.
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

    struct Shared;
    Shared& shared() const noexcept { return *shared_; }

private:
    SiteHttpClient(SiteClientOptions options, std::unique_ptr<Shared> shared);
    SiteClientOptions options_;
    std::string user_agent_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace kestrava::site_fetch
