// The settings window's application globals: the open window, and the counter of changes to
// the spaces that the window follows. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string_view>

#include "globals/globals.hpp"

namespace kestrava::settings {

// The open settings window, or none.
struct OpenWindow {
    static constexpr std::string_view kGlobalName = "kestrava::settings::OpenWindow";
    QPointer<QWidget> window;
};

// Raised after a sync run or a reading of the known people that may have changed the spaces,
// while the spaces store is wanted.
struct SpaceChanges {
    static constexpr std::string_view kGlobalName = "SpaceChanges";
    std::uint64_t value = 0;
};

// Present when settings.json could not be read whole at this start: the lock bar and the home
// view say the settings were reset, for this run.
struct SettingsReset {
    static constexpr std::string_view kGlobalName = "kestrava::settings::SettingsReset";
    // Called each time a window has drawn the notice: what the start held back may leave from
    // then on. Empty: nothing was held.
    std::function<void()> seen;
};

// Tells the global, when present, that its notice was drawn.
inline void settings_reset_seen(const globals::Globals& globals) {
    if (const auto* reset = globals.try_get<SettingsReset>(); reset != nullptr && reset->seen) reset->seen();
}

// Adds 1 to the counter (made at 0 on first use) and tells its observers once.
inline void bump_space_changes(globals::Globals& globals) {
    if (auto* changes = globals.try_get<SpaceChanges>()) {
        ++changes->value;
        globals.notify<SpaceChanges>();
    } else {
        globals.set(SpaceChanges{1});
    }
}

}  // namespace kestrava::settings
