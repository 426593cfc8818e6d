// How the forms read a plain text input: an owned copy without the Unicode White_Space at either
// end (the vault core's set, which is ICU's). Qt-free; any thread.
#pragma once

#include <string>
#include <string_view>

#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::controls {

[[nodiscard]] inline std::string read_input_text(std::string_view typed) {
    return std::string(vault::trim_white_space(typed));
}

}  // namespace kestrava::controls
