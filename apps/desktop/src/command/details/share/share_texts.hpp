// The translated texts of the share sheet's rows and levels, looked up at each drawing.
#pragma once

#include <cstdint>
#include <string>

#include "command/details/share/share_model.hpp"

namespace kestrava::command::details::share {

// "Can view", "Can edit"; every other byte "Manages".
[[nodiscard]] std::string share_level_label(std::uint8_t level);

// The second line of a row or suggestion: the space name with its people, "Group in %{space}",
// "Group", or a person's e-mail.
[[nodiscard]] std::string share_row_subtitle(const ShareTarget& target);

}  // namespace kestrava::command::details::share
