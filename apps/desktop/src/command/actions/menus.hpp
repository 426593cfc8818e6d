// The command window's popup menus as plain rows: the application menu and its two submenus,
// the scope menu, one item's actions and a selection's actions; the codes each entry stands
// for, the key caps of their bindings, and the popup's state as the keyboard and the mouse
// move it. The window draws the rows and binds the hooks. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/actions/activation_plan.hpp"
#include "command/outside_state.hpp"
#include "command/vault_entry.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava {
class Action;
namespace keymap {
class KeyMap;
}
}  // namespace kestrava

namespace kestrava::command::actions {

// The item description that the actions menus read, unpacked from ActionFlags' bytes.
struct ItemFlags {
    bool trashed = false;
    bool archived = false;
    bool favorite = false;
    std::uint8_t spare_key_state = 2;  // 0 own spare key, 1 kept for another person, 2 none
    std::uint8_t spare_key_kind = 2;   // 0 account key, 1 recovery code, 2 none
    std::uint8_t access_level = 2;     // 0 view, 1 edit, 2 manage
    std::uint8_t move_state = 0;       // 0 movable, 1 only managers, 2 not movable
    std::uint8_t kind = 0;
    // The service signed this computer out: nothing that asks it (Share, Move to…) is offered.
    // Not one of the packed bytes: the caller sets it from the sync state.
    bool signed_out = false;
    friend bool operator==(const ItemFlags&, const ItemFlags&) = default;
};
[[nodiscard]] ActionFlags pack_flags(const ItemFlags& flags);
[[nodiscard]] ItemFlags unpack_flags(ActionFlags flags);

enum class ItemAction : std::uint8_t {
    SaveSiteAndFill = 0,
    Edit = 1,
    Fill = 2,
    Favorite = 3,
    Share = 4,
    Move = 5,
    History = 6,
    Archive = 7,
    Trash = 8,
    Restore = 9,
    DeleteForever = 10,
};

enum class SelectionAction : std::uint8_t { Edit = 0, Favorite = 1, Move = 2, Archive = 3, Trash = 4 };

// What a multi-selection offers (built by the selection actions when their menu opens).
struct SelectionOffer {
    bool has_favorites = false;  // the favourite list is not empty
    bool all_favorite = false;
    bool move_offered = false;
    bool movable_empty = false;
    std::uint8_t archive_state = 2;  // 0 archive, 1 bring back, 2 neither
    bool trash_offered = false;
};

// Popups by their number.
enum class Popup : std::uint8_t {
    App = 0,
    LearnMore = 1,
    Transfer = 2,
    Scope = 3,
    Item = 4,
    Selection = 5,
    None = 255
};

// The right end of a menu row.
struct MenuTrailing {
    enum class Kind : std::uint8_t { None, Keycaps, Mono, External, Chevron, Separator } kind = Kind::None;
    std::vector<std::string> caps;  // Keycaps
    std::string text;               // Mono
    friend bool operator==(const MenuTrailing&, const MenuTrailing&) = default;
};

struct MenuRow {
    MenuTrailing trailing;
    std::string label;
    std::optional<std::string> hint;
    std::optional<std::string> icon;
    std::optional<std::size_t> position;  // what choosing the row picks; none: disabled or separator
    std::uint8_t style = 0;               // 0 normal, 2 destructive
    bool marked = false;                  // the current choice (scope menu)
};

struct MenuRows {
    std::string element_id;
    std::vector<MenuRow> rows;
};

// The caps of the first keystroke of a binding text ("cmd-backspace" gives Ctrl ⌫ here).
[[nodiscard]] std::vector<std::string> keystroke_caps(std::string_view binding_text);
// The caps of the action's binding in the context; none when nothing binds it there.
[[nodiscard]] std::optional<std::vector<std::string>> binding_keycaps(const Action& action,
                                                                      std::string_view context,
                                                                      const keymap::KeyMap& keymap);

[[nodiscard]] std::vector<ItemAction> item_action_codes(const ItemFlags& flags);
// The command window's item menu: no Fill, and SaveSiteAndFill first while a site waits.
[[nodiscard]] std::vector<ItemAction> item_menu_entries(const std::optional<PageAddress>& site,
                                                        const ItemFlags& flags);
[[nodiscard]] std::vector<SelectionAction> selection_menu_entries(const SelectionOffer& offer);

// A scope menu entry: a category tag (255 the new-space entry) and the space of tag 4.
struct CategoryEntry {
    std::uint8_t tag = 0;
    SpaceId space{};
    std::string name;  // the space's name for tag 4
    friend bool operator==(const CategoryEntry&, const CategoryEntry&) = default;
};
inline constexpr std::uint8_t kNewSpaceTag = 255;
[[nodiscard]] std::vector<CategoryEntry> space_categories(const std::vector<SpaceLabel>& spaces);
[[nodiscard]] std::string space_filter_label(const std::vector<SpaceLabel>& spaces, std::uint8_t category,
                                             const SpaceId& space);

[[nodiscard]] MenuRows render_app_menu(const keymap::KeyMap& keymap);
[[nodiscard]] MenuRows render_learn_more_menu(std::string_view version);
[[nodiscard]] MenuRows render_transfer_menu();
// Numbers 1-4 go on the first four spaces' rows; the current category is marked.
[[nodiscard]] MenuRows render_scope_menu(const std::vector<SpaceLabel>& spaces, std::uint8_t category,
                                         const SpaceId& space);
[[nodiscard]] MenuRows render_actions_menu(const ItemFlags& flags, const std::vector<ItemAction>& codes,
                                           const std::optional<PageAddress>& site,
                                           const keymap::KeyMap& keymap);
[[nodiscard]] MenuRows render_selection_menu(const SelectionOffer& offer);

// The open popup and what its rows were built from.
struct PopupState {
    Popup popup = Popup::None;
    bool highlight_shown = false;
    std::size_t highlight = 0;
    // Absent: no item menu set up; holding none: no site waits; holding a page: it may be saved.
    std::optional<std::optional<PageAddress>> item_menu_site;
    ItemFlags item_menu_flags;
    vault::ItemId item_menu_item;
    std::optional<SelectionOffer> selection_actions;
};

// What the entries do, bound by the window.
struct PopupHooks {
    std::function<void()> drop_popup_task;
    std::function<void()> focus_search;  // after a popup closed
    std::function<void()> redraw;
    std::function<void(std::uint8_t entry)> app_entry;  // AppMenuEntry by number
    std::function<void(const CategoryEntry&)> show_category;
    std::function<void()> open_new_space;
    std::function<void(ItemAction)> run_item_action;
    std::function<void(SelectionAction)> run_selection_action;
};

[[nodiscard]] std::size_t popup_entry_count(const PopupState& state, Popup popup,
                                            const std::vector<SpaceLabel>& spaces);
void switch_popup(PopupState& state, Popup popup, const PopupHooks& hooks);
void close_popup(PopupState& state, const PopupHooks& hooks);
// Runs the entry at `position` of the popup; a position past the entry count does nothing.
void choose_popup_entry(PopupState& state, Popup popup, std::size_t position,
                        const std::vector<SpaceLabel>& spaces, const PopupHooks& hooks);
// Confirm: chooses the highlighted entry; a submenu opened this way shows its first entry.
void confirm_popup_entry(PopupState& state, const std::vector<SpaceLabel>& spaces, const PopupHooks& hooks);
// Right: on the application menu's entry of a submenu, opens it as Confirm does; otherwise
// nothing. Whether it opened one.
bool open_highlighted_submenu(PopupState& state, const std::vector<SpaceLabel>& spaces,
                              const PopupHooks& hooks);
// Dismiss: back from a submenu to the entry that opened it, else closes.
void go_back_in_popup(PopupState& state, const PopupHooks& hooks);
// Down (+1) and Up (-1) in the open popup: from the shown highlight, else from the current
// category in the scope menu, else from before the first (Down) or after the last (Up) entry;
// wraps at both ends. Any pending hover switch is dropped; a popup without entries keeps its
// highlight and is not redrawn; with no popup nothing happens.
void move_menu_highlight(PopupState& state, int step, const std::vector<SpaceLabel>& spaces,
                         std::uint8_t category, const SpaceId& space, const PopupHooks& hooks);
// The application menu's lock entry: the popup goes without taking the focus to the search
// field, the vault locks (the window redraws locked on the session's change), and what the
// popup was built from is dropped.
void lock_vault_from_menu(PopupState& state, const PopupHooks& hooks);

// What opening the item menu needs of the chosen entry.
struct ItemMenuDescription {
    std::optional<PageAddress> site;
    ItemFlags flags;
    vault::ItemId item;
};

// Opens the popup (or closes it when it is open, or when the application menu is asked for from
// one of its submenus). The scope menu highlights the current category, else position 0.
void toggle_popup(PopupState& state, Popup popup, bool keyboard, const std::vector<SpaceLabel>& spaces,
                  std::uint8_t category, const SpaceId& space, const PopupHooks& hooks);
// Opens the item menu for the described entry; closes it when open; nothing without entries.
void toggle_item_actions(PopupState& state, const std::optional<ItemMenuDescription>& chosen, bool keyboard,
                         const PopupHooks& hooks);

// One multi-selected entry as the selection menu reads it.
struct SelectedEntry {
    const VaultEntry* entry = nullptr;
    std::optional<ItemFlags> flags;  // none when the item could not be read
};
// None in the trash category and for fewer than two entries.
[[nodiscard]] std::optional<SelectionOffer> build_selection_actions(
    const std::vector<SelectedEntry>& selected, std::uint8_t category);

}  // namespace kestrava::command::actions
