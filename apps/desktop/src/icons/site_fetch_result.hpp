// What one site's fetch gives the fetcher and the item form. Qt-free.
#pragma once

#include <optional>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::icons {

// The site's icon, or none; and whether the fetch found the network itself down (no resolver,
// no route) without any answer from it, so that nothing is known about the site.
struct SiteFetch {
    std::optional<vault::SiteIcon> icon;
    bool offline = false;
};

}  // namespace kestrava::icons
