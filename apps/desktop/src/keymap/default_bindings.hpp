// The application's fixed key map: 117 rows in 20 batches, in the order of registration.
#pragma once

#include "keymap/keymap.hpp"

namespace kestrava::keymap {

// Row 1: "cmd-q" quits.
[[nodiscard]] std::expected<void, KeymapError> bind_quit(KeyMap& map);
// Row 2: "cmd-v" in the code field.
[[nodiscard]] std::expected<void, KeymapError> bind_code_field(KeyMap& map);
// Rows 3 to 104 in 13 batches.
[[nodiscard]] std::expected<void, KeymapError> bind_keys(KeyMap& map);
// Rows 105 to 117 in five batches (the window-closing rows and the global ones).
[[nodiscard]] std::expected<void, KeymapError> bind_window_keys(KeyMap& map);

// All four, in the start-up's order.
[[nodiscard]] std::expected<void, KeymapError> bind_all(KeyMap& map);

}  // namespace kestrava::keymap
