// The list's texts in the current language, with the labels the search compares folded.
#pragma once

#include "command/result_list.hpp"

namespace kestrava::command {

// Looks every text up anew; call again after the language changes. Main thread.
[[nodiscard]] ListTexts current_list_texts();

}  // namespace kestrava::command
