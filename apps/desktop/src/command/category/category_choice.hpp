// Switching the command window's list to a category: the list rebuilt for it, the first entry
// selected (never a header or a suggestion), scrolled to the top, nothing picked for a bulk
// action. Qt-free; the caller redraws. Main thread.
#pragma once

#include <cstdint>

#include "command/command_state.hpp"
#include "command/list_texts.hpp"
#include "command/outside_state.hpp"

namespace kestrava::command {

struct Category {
    std::uint8_t tag = kCategoryAll;
    SpaceId space{};  // the shared space, for a space's category
};

void show_category(CommandState& state, const Category& category, const CommandOutside& outside,
                   const ListTexts& texts, std::int64_t now);

}  // namespace kestrava::command
