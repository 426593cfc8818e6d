// Site icons at start-up: the site fetcher's one HTTP client and the item form's fetch hook.
// Main thread.
#pragma once

#include <memory>

#include "globals/globals.hpp"
#include "site_fetch/site_client.hpp"

namespace kestrava::startup {

// The application's site fetch client, for every per-site fetch.
struct SiteFetchClient {
    static constexpr std::string_view kGlobalName = "kestrava::startup::SiteFetchClient";
    std::shared_ptr<site_fetch::SiteHttpClient> client;
    std::shared_ptr<QObject> context;  // answers to the form arrive while it lives
};

// Keeps `client` as the `SiteFetchClient` global and answers the item form's
// `SiteIconFetcherHook` with per-site fetches on it.
void install_site_icon_fetcher(globals::Globals& globals, std::shared_ptr<site_fetch::SiteHttpClient> client);

// Builds the production client (public addresses only, the system's authorities, the user
// agent with the application's version) and installs it; without libcurl the form fetches nothing.
void start_site_icons(globals::Globals& globals);

}  // namespace kestrava::startup
