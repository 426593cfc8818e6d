// Where the settings window's page keys lead: the section a number of places away in sidebar
// order. Qt-free; any thread.
#pragma once

#include "settings/settings_window.hpp"

namespace kestrava::settings {

// The section `step` places after `from` (before it when negative). With `wrap` it goes round
// from the last to the first and back; without it, it stops at either end.
[[nodiscard]] SettingsSection stepped_section(SettingsSection from, int step, bool wrap);

}  // namespace kestrava::settings
