// Keeping the extensions' view of the application current: the vault's state, the global
// shortcut and the theme follow their globals, and every change is pushed to the connected
// extensions. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge_global.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"

namespace kestrava::bridge {

// Pushes "vault_status" with the global's values to every confirmed session.
void broadcast_bridge_status(Bridge& bridge);

// The updaters: each stores a changed value (BridgeShared first, then the global) and
// broadcasts; an unchanged value sends nothing. True when the value changed.
bool update_bridge_shortcut(Bridge& bridge, std::vector<std::string> shortcut);
bool update_bridge_theme(Bridge& bridge, bool light);
bool update_bridge_submit_after_fill(Bridge& bridge, bool submit);

enum class SessionPush : std::uint8_t { None, Status, ItemsChanged };
// After a change of the session: stores the open vault and the language flag, then pushes the
// new state, or "items_changed" (to the sessions that asked for notices) when the vault stayed
// open. `status` is 0 no vault, 1 locked, 2 open. Gives what was pushed.
SessionPush session_changed(Bridge& bridge, std::uint8_t status,
                            std::shared_ptr<vault::db::SharedVault> vault, bool not_english);

// Hands the extensions' listing cache what the session's last publication names as written,
// so their next lists read just those items again. Before the extensions hear of the change,
// since they ask again at once.
void note_session_writes(Bridge& bridge, const session::Session& session);

// Registers the observers of the session, the shortcut and the theme for the application's
// lifetime, and takes their current values without pushing. Needs the `Bridge` global.
void watch_bridge_state(globals::Globals& globals);

}  // namespace kestrava::bridge
