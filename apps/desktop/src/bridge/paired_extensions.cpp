/*
 * Copies the hub's pairings into plain records for the settings window, working from a snapshot
 * and converting creation times from seconds to milliseconds on the way. A missing bridge, hub or
 * pairing store gives an empty list.
 */
#include "bridge/paired_extensions.hpp"

#include <limits>

#include "bridge/bridge_global.hpp"

namespace kestrava::bridge {

std::vector<settings::PairingCopy> paired_extensions(const globals::Globals& globals) {
    std::vector<settings::PairingCopy> out;
    const auto* bridge = globals.try_get<Bridge>();
    if (bridge == nullptr || !bridge->hub || !bridge->hub->pairings) return out;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const auto& p : bridge->hub->pairings->snapshot()) {
        // Seconds become milliseconds; a product past 64 bits is the largest value.
        const std::uint64_t ms = p.created_at > kMax / 1000 ? kMax : p.created_at * 1000;
        out.push_back({p.id, p.client, ms});
    }
    return out;
}

}  // namespace kestrava::bridge
