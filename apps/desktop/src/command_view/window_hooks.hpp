// The command window's hand-over points to the issues that build the item actions, the trash,
// the panes and the onboarding. Each hook is empty until its owner sets it, and the window then
// does nothing for that step; none of them pretends a result. Main thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "command/form/item_form.hpp"
#include "command/result_list.hpp"
#include "command/window_state.hpp"

namespace kestrava::command_view {

struct CommandHooks {
    static constexpr std::string_view kGlobalName = "kestrava::command::CommandHooks";
    // Item actions: what Confirm does with the chosen entry (fill, sign in, copy …), a trashed
    // entry chosen in the trash, a suggestion row, the details of an entry.
    std::function<void(command::WindowState&, std::size_t entry, QWidget* window)> activate_entry;
    std::function<void(command::WindowState&, std::size_t entry, QWidget* window)> choose_trashed_entry;
    std::function<void(command::WindowState&, command::SuggestionCode, QWidget* window)> run_suggestion;
    std::function<void(command::WindowState&, std::size_t entry, QWidget* window)> open_details;
    // The popup menus (application, scope, item and selection actions) by popup kind.
    std::function<void(command::WindowState&, std::uint8_t popup, bool keyboard, QWidget* window)> open_menu;
    // Actions on the chosen items that the action issues own: delete, archive, edit, favourite,
    // share, pin, the actions menu, a new item, the generator.
    std::function<void(command::WindowState&, const command::WindowAction&, QWidget* window)> item_action;
    // The trash: moving the confirmed items to it.
    std::function<void(command::WindowState&, QWidget* window)> confirm_trash;
    // A pane's view by kind, for the pane stack; null when its issue has not built it.
    std::function<QWidget*(command::PaneKind, QWidget* parent)> make_pane;
    // Dropping every waiting verification-code link.
    std::function<void()> drop_code_links;
    // Dropping only the oldest waiting verification-code link (a save used it up).
    std::function<void()> drop_oldest_code_link;
    // What follows the item form's end (saved, saved many, closed): panes, selection, toast.
    std::function<void(command::WindowState&, const command::form::ItemFormEvent&, QWidget* window)>
        form_finished;
    // Opening the settings window.
    std::function<void(QWidget* window)> open_settings;
    // The delete-for-good dialog's button, after the window closed the dialog.
    std::function<void(command::WindowState&, QWidget* window)> delete_forever;
    // The delete keys (`forward`: the forward-delete key); false lets the search field take it.
    std::function<bool(command::WindowState&, bool forward, bool caret_at_end, QWidget* window)> delete_key;
    // The item a Details pane's view shows; none when it cannot tell.
    std::function<std::optional<vault::ItemId>(QWidget* details_view)> shown_item;
    // Opens the keep pane in the Details pane's view; until it is set, a spare key opened
    // from the spare-keys card shows its details only.
    std::function<void(QWidget* details_view)> open_keep_pane;
};

}  // namespace kestrava::command_view
