// Asking first: when the application is called up with the vault locked, nothing of it on the
// screen and quick unlock fresh, the presence check comes before any window, which then shows
// already unlocked (or with the lock screen, which then does not ask again). Main thread.
#pragma once

class QThreadPool;

namespace kestrava::globals {
class Globals;
}

namespace kestrava::locked_view {

[[nodiscard]] bool should_ask_first(globals::Globals& globals);
void start_asking_first(globals::Globals& globals, bool then_new_item, QThreadPool* pool = nullptr);
// Plugs both into the shell's hooks (bringing the application forward, the tray's new item).
void install_asking_first(globals::Globals& globals);

}  // namespace kestrava::locked_view
