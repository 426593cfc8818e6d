// The per-site task: discovery, then the normalised icon as a `SiteIcon` ready to cache and
// show. Keeps nothing between calls.
#pragma once

#include <QFuture>
#include <QThreadPool>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "icons/site_fetch_result.hpp"
#include "kestrava/vault/item/item.hpp"
#include "site_fetch/site_client.hpp"

namespace kestrava::icons {

inline constexpr std::uint8_t kIconTile = 2;

// Milliseconds since the Unix epoch, saturating; 0 before it.
[[nodiscard]] std::int64_t epoch_ms(std::chrono::system_clock::time_point t) noexcept;

// `site`'s icon, normalised, with the page's name, `fetched_at` from `now` and tile 2; none
// when discovery finds no usable icon. Blocking: call on a worker thread.
[[nodiscard]] SiteFetch fetch_site_icon(std::string_view site, const site_fetch::SiteHttpClient& client,
                                        std::chrono::system_clock::time_point now);

// The threads of the per-site fetches: 16 at most, below every other thread's priority, apart
// from the pools that the windows, sync and the service calls use. Made on first use.
[[nodiscard]] QThreadPool& site_fetch_pool();

// Runs `fetch_site_icon` on the site fetch pool; the clock is read when the icon is built.
// `first` puts it ahead of the background's queued fetches (the item form asks for its site).
[[nodiscard]] QFuture<SiteFetch> start_site_icon_fetch(
    std::string site, std::shared_ptr<const site_fetch::SiteHttpClient> client, bool first = false);

}  // namespace kestrava::icons
