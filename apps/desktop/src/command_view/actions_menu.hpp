// The command window's popup menus drawn with the shared menu control: a MenuRows record
// becomes the control's items, each enabled row choosing its position. Main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "command/actions/menus.hpp"
#include "controls/menu.hpp"

namespace kestrava::command_view {

[[nodiscard]] controls::Menu actions_menu(const command::actions::MenuRows& rows,
                                          std::optional<std::size_t> highlight,
                                          std::function<void(std::size_t position)> choose);

}  // namespace kestrava::command_view
