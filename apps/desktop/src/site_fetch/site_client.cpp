// The client's fixed parts: libcurl started once, the resolver, and the connect-to list of
// the fixed routes.
#include "site_fetch/site_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace kestrava::site_fetch {

namespace {

// Builds the one client that site fetches share. create starts libcurl, turns the options into a
// connect-to list and passes both to the private constructor, which sets up the resolver; the
// destructor frees the list. Until that hand-over create owns the list, and a failed append leaves
// the old head in place so that create can still free it.
bool add_route_line(curl_slist*& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
}

}  // namespace

std::shared_ptr<SiteHttpClient> SiteHttpClient::create(SiteClientOptions options) {
    static std::once_flag once;
    // The result outlives the single start, so once libcurl has failed to start, later calls
    // return null too instead of using it.
    static CURLcode started = CURLE_OK;
    std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (started != CURLE_OK) return nullptr;
    curl_slist* connect_to = nullptr;
    for (const auto& route : options.routes) {
        // The empty second field matches any port: host "a.example" with port 8443 gives
        // "a.example::a.example:8443". libcurl takes the first entry that matches, so the routes
        // must come before the catch-all below.
        if (!add_route_line(connect_to, route.host + "::" + route.host + ":" + std::to_string(route.port))) {
            curl_slist_free_all(connect_to);
            return nullptr;
        }
    }
    // Any other host on any port keeps its name and goes to the test's port.
    if (options.connect_port && !add_route_line(connect_to, ":::" + std::to_string(*options.connect_port))) {
        curl_slist_free_all(connect_to);
        return nullptr;
    }
    return std::shared_ptr<SiteHttpClient>(new SiteHttpClient(std::move(options), connect_to));
}

// The user agent reads options_, not the moved-from parameter; this works because options_ is
// declared before user_agent_ and so is initialised first.
SiteHttpClient::SiteHttpClient(SiteClientOptions options, void* connect_to)
    : options_(std::move(options)), user_agent_("Kestrava/" + options_.app_version), connect_to_(connect_to) {
    NameResolverOptions lookups;
    lookups.threads = options_.lookup_threads;
    if (options_.lookup) lookups.lookup = options_.lookup;
    resolver_ = std::make_unique<NameResolver>(std::move(lookups));
}

SiteHttpClient::~SiteHttpClient() {
    curl_slist_free_all(static_cast<curl_slist*>(connect_to_));
}

// Compares exactly, case included, so the host must be lower-cased as SiteUrl::host is. The
// pointer is into options_ and is valid only while the client lives.
const FixedRoute* SiteHttpClient::route_for(std::string_view host) const noexcept {
    for (const auto& route : options_.routes) {
        if (route.host == host) return &route;
    }
    return nullptr;
}

void SiteHttpClient::stop() noexcept {
    stopped_.store(true, std::memory_order_relaxed);
    resolver_->stop();
}

}  // namespace kestrava::site_fetch
