// The confirmation before an item in the trash is deleted for good: Cancel and "Delete for
// good", which alone deletes (Return does not). Main thread.
#pragma once

#include "command_view/trash_dialog.hpp"

namespace kestrava::command_view {

[[nodiscard]] ConfirmDialog* make_delete_dialog(QWidget* parent);

}  // namespace kestrava::command_view
