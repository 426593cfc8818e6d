// The sites handed to a fetch since the vault was last unlocked. The fetcher changes the set on
// the main thread; its look reads it on the vault jobs' thread to skip the sites already tried,
// so every use takes the mutex. Site names are item text: each is wiped as it leaves.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::icons {

class AttemptedSites {
  public:
    AttemptedSites() = default;
    AttemptedSites(const AttemptedSites&) = delete;
    AttemptedSites& operator=(const AttemptedSites&) = delete;
    ~AttemptedSites() { clear(); }

    // Whether the site was new to the set.
    bool insert(const std::string& site) {
        const std::lock_guard hold(mutex_);
        return sites_.insert(site).second;
    }
    void erase(std::string_view site) {
        const std::lock_guard hold(mutex_);
        if (auto it = sites_.find(site); it != sites_.end()) {
            auto node = sites_.extract(it);
            vault::wipe_text(node.value());
        }
    }
    [[nodiscard]] bool contains(std::string_view site) const {
        const std::lock_guard hold(mutex_);
        return sites_.contains(site);
    }
    void clear() {
        const std::lock_guard hold(mutex_);
        while (!sites_.empty()) {
            auto node = sites_.extract(sites_.begin());
            vault::wipe_text(node.value());
        }
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> sites_;
};

}  // namespace kestrava::icons
