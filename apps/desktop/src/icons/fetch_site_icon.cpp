// The accepted body is normalised once: the scan's acceptor keeps the result it made.
#include "icons/fetch_site_icon.hpp"

#include <QtConcurrent>

#include <limits>

#include "icons/normalize_icon.hpp"
#include "settings/stores.hpp"
#include "site_fetch/scan_site_icons.hpp"

namespace kestrava::icons {

std::int64_t epoch_ms(std::chrono::system_clock::time_point t) noexcept {
    const auto since = t.time_since_epoch();
    if (since.count() < 0) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::duration<long double, std::milli>>(since).count();
    if (ms >= static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::optional<vault::SiteIcon> fetch_site_icon(std::string_view site, const site_fetch::SiteHttpClient& client,
                                               std::chrono::system_clock::time_point now) {
    std::optional<NormalizedIcon> kept;
    auto scanned = site_fetch::scan_site_icons(site, client, [&](std::span<const std::uint8_t> body, const std::optional<std::string>& type) {
        kept = normalize_icon(body, type ? std::optional<std::string_view>(*type) : std::nullopt);
        return kept.has_value();
    });
    if (!scanned || !kept) return std::nullopt;
    vault::SiteIcon icon;
    icon.site = std::string(site);
    icon.media_type = kept->media_type;
    icon.data = std::move(kept->data);
    icon.name = std::move(scanned->name);
    icon.fetched_at = epoch_ms(now);
    icon.tile = kIconTile;
    return icon;
}

QFuture<std::optional<vault::SiteIcon>> start_site_icon_fetch(std::string site, std::shared_ptr<const site_fetch::SiteHttpClient> client) {
    return QtConcurrent::run(&settings::stores::api_pool(), [site = std::move(site), client = std::move(client)] {
        settings::stores::name_api_thread();
        return fetch_site_icon(site, *client, std::chrono::system_clock::now());
    });
}

}  // namespace kestrava::icons
