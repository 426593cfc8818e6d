// What the client's transfers share: libcurl's share handle and the fixed routes' lists.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "site_fetch/site_client.hpp"

namespace kestrava::site_fetch {

struct SiteHttpClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    curl_slist* resolve = nullptr;
    curl_slist* connect_to = nullptr;
    ~Shared();
};

}  // namespace kestrava::site_fetch
