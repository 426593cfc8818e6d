// Site icon discovery: the home page's icon links and self-declared name, the order in which
// icon URLs are tried, and the first icon the caller accepts. Blocking; call on a worker
// thread ("kestrava-api"). Keeps nothing between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site_fetch/fetch_site_url.hpp"
#include "site_fetch/find_tags.hpp"
#include "site_fetch/parse_icon_size.hpp"
#include "site_fetch/site_client.hpp"
#include "site_fetch/site_url.hpp"

namespace kestrava::site_fetch {

inline constexpr std::size_t kPageBodyLimit = 2'097'152;
inline constexpr std::size_t kIconBodyLimit = 1'048'576;
inline constexpr std::size_t kIconUrlsTried = 4;
inline constexpr std::size_t kMaxNameChars = 40;

struct IconCandidate {
    std::int32_t variant = 2;     // 0 touch icon, 1 dark scheme, 2 no scheme, 3 light scheme
    std::uint32_t score = 20000;  // lower is better
    SiteText url;
    bool touch = false;
    friend bool operator==(const IconCandidate&, const IconCandidate&) = default;
};

struct ScannedIcon {
    std::vector<std::uint8_t> body;
    std::optional<std::string> content_type;
    std::optional<std::string> name;
};

// The icon links of a page's link tags, in document order, hrefs resolved against `final_url`.
[[nodiscard]] std::vector<IconCandidate> icon_candidates(const std::vector<TagAttributes>& links,
                                                         const SiteUrl& final_url);
// Touch icons first, then dark, plain and light icons, each by score, document order kept
// among equals; repeated URLs dropped.
[[nodiscard]] std::vector<IconCandidate> order_candidates(std::vector<IconCandidate> candidates);
// The site's name from its meta tags: og:site_name, application-name, apple-mobile-web-app-title.
[[nodiscard]] std::optional<std::string> site_display_name(const std::vector<TagAttributes>& metas);
// The URLs to try, at most four: the fallback touch icon when no candidate is one, the best
// candidates, "/favicon.ico" last.
[[nodiscard]] std::vector<SiteText> icon_fetch_list(const std::vector<IconCandidate>& ordered,
                                                    const SiteUrl& page_url);

// Says whether a downloaded icon is usable (bytes and the content type when it is visible ASCII).
using IconAcceptor =
    std::function<bool(std::span<const std::uint8_t> body, const std::optional<std::string>& content_type)>;

// Finds `site`'s icon: none when the site is not allowed or no URL gives an accepted icon. Its
// requests go through `session`, which then tells whether the network answered at all.
[[nodiscard]] std::optional<ScannedIcon> scan_site_icons(std::string_view site, SiteSession& session,
                                                         const IconAcceptor& accept);
// The same in a session of its own.
[[nodiscard]] std::optional<ScannedIcon> scan_site_icons(std::string_view site, const SiteHttpClient& client,
                                                         const IconAcceptor& accept);

}  // namespace kestrava::site_fetch
