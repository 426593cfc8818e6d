// The per-site task: discovery, then the normalised icon as a `SiteIcon` ready to cache and
// show. Keeps nothing between calls.
#pragma once

#include <QFuture>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/vault/item/item.hpp"
#include "site_fetch/site_client.hpp"

namespace kestrava::icons {

inline constexpr std::uint8_t kIconTile = 2;

// Milliseconds since the Unix epoch, saturating; 0 before it.
[[nodiscard]] std::int64_t epoch_ms(std::chrono::system_clock::time_point t) noexcept;

// `site`'s icon, normalised, with the page's name, `fetched_at` from `now` and tile 2; none
// when discovery finds no usable icon. Blocking: call on a worker thread.
[[nodiscard]] std::optional<vault::SiteIcon> fetch_site_icon(std::string_view site, const site_fetch::SiteHttpClient& client,
                                                             std::chrono::system_clock::time_point now);

// Runs `fetch_site_icon` on the "kestrava-api" pool; the clock is read when the icon is built.
[[nodiscard]] QFuture<std::optional<vault::SiteIcon>> start_site_icon_fetch(std::string site,
                                                                           std::shared_ptr<const site_fetch::SiteHttpClient> client);

}  // namespace kestrava::icons
