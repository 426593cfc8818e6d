// The icon fetcher's two application globals: the fetcher itself and its progress, which the
// import window shows while the new items' icons come in. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "icons/icon_fetcher.hpp"

namespace kestrava::icons {

struct IconFetcher {
    static constexpr std::string_view kGlobalName = "kestrava::icons::Fetcher";
    std::shared_ptr<Fetcher> fetcher;
};

// (sites answered, sites queued) while the fetcher works; none while it is idle.
struct IconProgress {
    static constexpr std::string_view kGlobalName = "kestrava::icons::IconProgress";
    std::optional<IconProgressPair> value;
};

}  // namespace kestrava::icons
