// The settings window's two bridge actions.
#include "bridge/settings_actions.hpp"

#include <cstdio>

#include "bridge/bridge_global.hpp"
#include "bridge/bridge_status.hpp"

namespace kestrava::bridge {

// Needs `shared` as well as the hub, unlike forgetting an extension, which needs the hub alone.
// The update's result is dropped on purpose: nothing is reported to the settings window.
void set_bridge_submit_after_fill(globals::Globals& globals, bool submit) {
    if (auto* bridge = globals.try_get<Bridge>(); bridge != nullptr && bridge->hub && bridge->shared)
        (void)update_bridge_submit_after_fill(*bridge, submit);
}

void forget_paired_extension(globals::Globals& globals, const std::string& pairing_id) {
    auto* bridge = globals.try_get<Bridge>();
    if (bridge == nullptr || !bridge->hub) return;
    // The result is an expected value: only its error is printed, and the caller is not told
    // whether the pairing went.
    if (auto removed = remove_extension_pairing(*bridge->hub, pairing_id); !removed)
        std::fprintf(stderr, "kestrava: could not remove the extension: %s\n",
                     removed.error().message().c_str());
}

}  // namespace kestrava::bridge
