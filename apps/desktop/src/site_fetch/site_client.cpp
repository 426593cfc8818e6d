// The share handle with its locks, and the resolve and connect-to lists of the fixed routes.
#include "site_fetch/site_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "site_fetch/site_client_shared.hpp"

namespace kestrava::site_fetch {

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SiteHttpClient::Shared*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SiteHttpClient::Shared*>(user)->locks[data].unlock();
}

bool append(curl_slist*& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
}

}  // namespace

SiteHttpClient::Shared::~Shared() {
    if (share) curl_share_cleanup(share);
    curl_slist_free_all(resolve);
    curl_slist_free_all(connect_to);
}

std::shared_ptr<SiteHttpClient> SiteHttpClient::create(SiteClientOptions options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto shared = std::make_unique<Shared>();
    shared->share = curl_share_init();
    if (!shared->share) return nullptr;
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    for (const auto& route : options.routes) {
        const bool v6 = route.address.find(':') != std::string::npos;
        const std::string address = v6 ? "[" + route.address + "]" : route.address;
        const std::string port = std::to_string(route.port);
        if (!append(shared->resolve, route.host + ":" + port + ":" + address) ||
            !append(shared->connect_to, route.host + "::" + route.host + ":" + port)) {
            return nullptr;
        }
    }
    return std::shared_ptr<SiteHttpClient>(new SiteHttpClient(std::move(options), std::move(shared)));
}

SiteHttpClient::SiteHttpClient(SiteClientOptions options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), user_agent_("Kestrava/" + options_.app_version), shared_(std::move(shared)) {}

SiteHttpClient::~SiteHttpClient() = default;

}  // namespace kestrava::site_fetch
