// The command list's English texts, fixed so that list tests and benchmarks do not follow the
// translation tables.
#pragma once

#include "command/result_list.hpp"
#include "command/search_fold.hpp"

namespace kestrava::testing_support {

// The list's English texts, fixed here so that the list tests do not follow the tables.
inline const command::ListTexts& english_texts() {
    static const command::ListTexts texts = [] {
        command::ListTexts t;
        t.results = "Results";
        t.other_results = "Other results · %{count}";
        t.actions = "Actions";
        t.suggested = "Suggested";
        t.favorites = "Favorites";
        t.trash_section = "Deleted for good after 30 days";
        t.for_site = "For %{site}";
        t.categories = {"All items", "My items", "Shared with me", "Shared by me", "", "Archived", "Trash"};
        t.suggestions = {"New item", "Generate password", "Security", "New login with this code"};
        for (std::size_t i = 0; i < 4; ++i)
            t.folded_suggestions[i] = command::fold_for_search(t.suggestions[i]);
        const char* kinds[] = {"Login",   "Secure note",  "Card", "Identity",
                               "API key", "Account item", "Wi-Fi"};
        for (std::size_t k = 0; k < 7; ++k) t.kinds.folded[k] = command::fold_for_search(kinds[k]);
        return t;
    }();
    return texts;
}

}  // namespace kestrava::testing_support
