// The hook runs the fetch on the api pool and answers through `show_fetched_icon`.
#include "startup/site_icons_start.hpp"

#include "command_view/form/lookup_services.hpp"
#include "icons/fetch_site_icon.hpp"
#include "icons/show_fetched_icon.hpp"
#include "shell/tray.hpp"

namespace kestrava::icons {

void install_site_icon_fetcher(app::Globals& globals, std::shared_ptr<site_fetch::SiteHttpClient> client) {
    auto context = std::make_shared<QObject>();
    globals.set(SiteFetchClient{client, context});
    globals.set(command_view::form::SiteIconFetcherHook{
        [client, weak = std::weak_ptr<QObject>(context)](const std::string& host,
                                                        std::function<void(std::optional<vault::SiteIcon>)> done) {
            auto owner = weak.lock();
            if (!owner) return;
            show_fetched_icon(start_site_icon_fetch(host, client), owner.get(), std::move(done));
        }});
}

void start_site_icons(app::Globals& globals) {
    site_fetch::SiteClientOptions options;
    options.app_version = std::string(shell::tray::kAppVersion);
    options.policy = site_fetch::AddressPolicy::PublicOnly;
    if (auto client = site_fetch::SiteHttpClient::create(std::move(options))) install_site_icon_fetcher(globals, std::move(client));
}

}  // namespace kestrava::icons
