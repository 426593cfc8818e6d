// The settings window's application globals: the open window, and the counter of changes to
// the spaces that the window follows. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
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

// Present when settings.json could not be read whole at this start: the home view says the
// settings were reset, for this run.
struct SettingsReset {
    static constexpr std::string_view kGlobalName = "kestrava::settings::SettingsReset";
};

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
