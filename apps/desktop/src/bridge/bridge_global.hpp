// The `kestrava::bridge::Bridge` global: the bridge server the main thread reaches, its shared
// record and the vault's status. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_service.hpp"
#include "kestrava/bridge/hub.hpp"

namespace kestrava::bridge {

struct Bridge {
    static constexpr std::string_view kGlobalName = "kestrava::bridge::Bridge";
    std::shared_ptr<BridgeHub> hub;
    std::shared_ptr<BridgeShared> shared;
    // 0 no vault on this computer, 1 locked, 2 open.
    std::uint8_t vault_status = 0;
    // The main thread's copies of what BridgeShared holds for the bridge's threads.
    std::vector<std::string> shortcut;
    bool light_theme = false;
    bool submit_after_fill = false;
};

}  // namespace kestrava::bridge
