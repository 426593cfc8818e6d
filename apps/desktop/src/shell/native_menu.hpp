// The application menu bar: Kestrava, File, Edit and Window, built for a lock state in the
// current language, and installed on a parentless QMenuBar. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/actions.hpp"
#include "keymap/keymap.hpp"

class QMenuBar;
class QWidget;

namespace kestrava::shell {

enum class EditRole { None, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct NativeMenuItem {
    bool separator = false;
    std::string title;
    const ActionRegistration* action = nullptr;  // kestrava::Unavailable while locked
    EditRole role = EditRole::None;
    bool disabled = false;
};
struct NativeMenu {
    std::string title;
    std::vector<NativeMenuItem> items;
};

// The four menus in order; no side effects. (No Services submenu here.)
[[nodiscard]] std::vector<NativeMenu> build_native_menu(bool unlocked);

// Replaces the menus of `bar`, the old ones deleted, unless it shows these already (then it is
// left alone); each item shows the keystroke the key map binds to its action with no key
// context, and dispatches its action (edit items go to the focused text input).
void install_native_menu(QMenuBar& bar, const std::vector<NativeMenu>& menus, const keymap::KeyMap* map,
                         keymap::KeyDispatcher* dispatcher);

// The keystroke text bound to the action with no key context (the last such row), if any.
[[nodiscard]] std::optional<std::string> global_keystroke(const keymap::KeyMap& map, const Action& action);

// Qt's text of a keystroke text ("cmd-q" → "Ctrl+Q").
[[nodiscard]] std::string keystroke_display(std::string_view keystroke_text);

}  // namespace kestrava::shell
