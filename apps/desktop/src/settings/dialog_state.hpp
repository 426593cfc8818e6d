// The settings window's open dialog as a plain record: the window owns it and draws it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrava::settings {

struct DialogState {
    bool open = false;
    bool busy = false;
    std::optional<std::string> error;
    // The input the error belongs to (0 is the first); none for the dialog's general error.
    std::optional<std::size_t> error_input;
};

// Drops the dialog with its error; the window takes the focus back and redraws.
inline void close_settings_dialog(DialogState& dialog) {
    dialog = DialogState{};
}

}  // namespace kestrava::settings
