// Confirming an entry carries out its activation plan; the suggestion rows open their panes; the
// popup menus and the actions menu draw over the window; pinning flips the window setting.
#include <QPointer>

#include "command/actions/item_operations.hpp"
#include "command/actions/suggestions.hpp"
#include "command/form/form_state.hpp"
#include "command/trash/action_bar.hpp"
#include "command_view/bind_hooks.hpp"
#include "command_view/command_window.hpp"
#include "command_view/popup_menus.hpp"
#include "command_view/window_services.hpp"
#include "globals/globals.hpp"

namespace kestrava::command_view {

namespace {

namespace actions = command::actions;
using command::PaneKind;

void activate(command::WindowState& state, std::size_t entry, CommandWindow* window,
              globals::Globals& globals) {
    if (open_vault(globals) == nullptr) return;
    // What waits for the user's choice (an AutoFill request, a code link), as the action bar
    // shows it; the page keeps its full address for filling.
    actions::WaitingForUser waiting = command::trash::waiting_from(GlobalsOutside(globals));
    waiting.fill_page = requested_web_page(globals);
    auto services = item_services(window, globals);
    actions::activate_entry(state.list.entries, entry, waiting, services);
}

void suggest(command::SuggestionCode code, CommandWindow& window, globals::Globals& globals) {
    QPointer<CommandWindow> cw = &window;
    actions::SuggestionHooks hooks;
    hooks.open_new_item_picker = [cw, &globals] {
        if (cw) open_pane(*cw, globals, PaneKind::NewItem);
    };
    hooks.new_generator = [cw, &globals] {
        if (cw) open_pane(*cw, globals, PaneKind::Generator);
    };
    hooks.open_security_review = [cw, &globals] {
        if (cw) open_pane(*cw, globals, PaneKind::SecurityList);
    };
    hooks.open_code_link_form = [cw, &globals](vault::Draft draft) {
        if (!cw) return;
        auto form =
            command::form::build_form_state(draft.kind, window_is_pinned(globals), form_services(globals));
        command::form::new_item_form(*form, draft);
        cw->state().form_for_code_link = true;
        (void)show_form_pane(*cw, globals, std::move(form));
    };
    // Waiting code links come with their subsystem; without one the code-link row does nothing.
    actions::run_suggestion(std::uint8_t(code), nullptr, locale_draft_context(), hooks);
}

}  // namespace

void bind_actions_hooks(CommandHooks& hooks, globals::Globals& globals) {
    install_window_services(globals);

    hooks.activate_entry = [before = std::move(hooks.activate_entry), &globals](
                               command::WindowState& state, std::size_t entry, QWidget* window) {
        if (CommandWindow* cw = command_window_in(window)) {
            activate(state, entry, cw, globals);
            return;
        }
        if (before) before(state, entry, window);
    };
    hooks.run_suggestion = [before = std::move(hooks.run_suggestion), &globals](
                               command::WindowState& state, command::SuggestionCode code, QWidget* window) {
        if (CommandWindow* cw = command_window_in(window)) {
            suggest(code, *cw, globals);
            return;
        }
        if (before) before(state, code, window);
    };
    hooks.open_menu = [before = std::move(hooks.open_menu), &globals](
                          command::WindowState& state, std::uint8_t popup, bool keyboard, QWidget* window) {
        CommandWindow* cw = command_window_in(window);
        if (cw == nullptr || popup > std::uint8_t(actions::Popup::Selection)) {
            if (before) before(state, popup, keyboard, window);
            return;
        }
        auto& menus = PopupMenus::of(*cw, globals);
        // The window marks the popup it asked for; the menus keep their own record of it.
        state.popup = command::kNoPopup;
        if (popup >= std::uint8_t(actions::Popup::Item))
            menus.toggle_actions(keyboard);
        else
            menus.toggle(popup, keyboard);
    };
    hooks.item_action = [before = std::move(hooks.item_action), &globals](command::WindowState& state,
                                                                          const command::WindowAction& action,
                                                                          QWidget* window) {
        using K = command::WindowAction::Kind;
        CommandWindow* cw = command_window_in(window);
        if (cw != nullptr) {
            switch (action.kind) {
                case K::TogglePin:
                    toggle_pinned(globals, cw);
                    return;
                case K::OpenActions:
                    PopupMenus::of(*cw, globals).toggle_actions(true);
                    return;
                case K::CreateItem:
                    open_pane(*cw, globals, PaneKind::NewItem);
                    return;
                case K::GeneratePassword:
                    open_pane(*cw, globals, PaneKind::Generator);
                    return;
                case K::ToggleFavorite: {
                    // One chosen row (a selection of several goes through the selection's
                    // actions first): the same favourite toggle as its actions menu.
                    const auto& list = state.list;
                    const auto row = command::row_at(list.results, list.cursor);
                    if (!row || row->kind != command::ResultRow::Kind::Item ||
                        row->index >= list.entries.size() || list.entries[row->index].trashed)
                        return;
                    auto services = item_services(cw, globals);
                    (void)actions::toggle_favorite(services, list.entries[row->index].item_id);
                    return;
                }
                default:
                    break;
            }
        }
        if (before) before(state, action, window);
    };
}

}  // namespace kestrava::command_view
