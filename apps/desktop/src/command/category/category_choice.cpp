/*
 * Puts the chosen category into the state first, then rebuilds the list from it and resets what
 * belonged to the old one.
 */
#include "command/category/category_choice.hpp"

#include "command/selection.hpp"

namespace kestrava::command {

void show_category(CommandState& state, const Category& category, const CommandOutside& outside,
                   const ListTexts& texts, std::int64_t now) {
    state.category = category.tag;
    state.category_space = category.space;
    refresh_results(state, outside, texts, now);
    // Comes after the rebuild, since the selection depends on the new results.
    select_first_item(state);
    state.list_scroll.offset = 0;
    if (!state.multi_selection.empty()) {
        state.multi_selection.clear();
        state.range_anchor.reset();
    }
}

}  // namespace kestrava::command
