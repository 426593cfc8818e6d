/*
 * Connects the window's trash, archive, delete and multi-selection actions to the trash logic. The
 * hooks that need services build them from the globals each time they run, so they work with the
 * session open at that moment. The item action hook wraps the one installed before it and passes
 * on what it does not handle. Deleting for good may need the account service; that call then runs
 * on the service runtime and its result is applied when it comes back.
 */
#include "command_view/trash_binding.hpp"

#include <QPointer>
#include <cstdio>

#include "account/account_state.hpp"
#include "command/trash/purge_on_service.hpp"
#include "command/trash/trash.hpp"
#include "controls/toast.hpp"
#include "globals/globals.hpp"
#include "session/session.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command_view {

namespace {

// An empty multi-selection counts as 0 without asking which rows an action would apply to, so a
// caller can tell a real multi-selection from a single row.
std::size_t multi_selected(const command::WindowState& state) {
    return state.list.multi_selection.empty() ? 0 : command::trash::rows_to_act_on(state.list).size();
}

}  // namespace

// Without a session the vault keeps its default value, while the other services are still filled
// in.
command::trash::TrashServices trash_services(globals::Globals& globals, QWidget* window) {
    command::trash::TrashServices s;
    if (const auto* session = globals.try_get<session::Session>(); session != nullptr)
        s.vault = session->vault.get();
    s.notify_vault_changed = [&globals] { session::notify_vault_changed(globals); };
    s.request_sync = [&globals] { syncing::request_sync(globals); };
    // A toast may be asked for after the window has closed; the guarded pointer then reads as null
    // and the text is dropped.
    QPointer<QWidget> shown_on(window);
    s.show_toast = [shown_on](std::string text) {
        if (shown_on) (void)controls::show_toast(QString::fromStdString(text), std::nullopt, shown_on);
    };
    // A string_view need not end in a null character, so the length is passed along with the data.
    s.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
    return s;
}

void run_window_selection_action(command::WindowState& state, command::actions::SelectionAction action,
                                 globals::Globals& globals, QWidget* window) {
    const auto rows = command::trash::rows_to_act_on(state.list);
    const auto selection = command::trash::build_selection(state.list.entries, rows);
    auto services = trash_services(globals, window);
    command::trash::SelectionHooks hooks;
    // A hook is set only when the matching pane function exists. Each closure keeps its own copy
    // of that function and adds the window, which the trash logic does not pass.
    if (const auto* panes = globals.try_get<SelectionPanes>()) {
        if (panes->open_item_form)
            hooks.open_item_form = [f = panes->open_item_form, window](const vault::ItemId& id) {
                f(id, window);
            };
        if (panes->open_bulk_form)
            hooks.open_bulk_form = [f = panes->open_bulk_form, window](command::trash::BulkEditPlan plan) {
                f(std::move(plan), window);
            };
        if (panes->move_items)
            hooks.move_items = [f = panes->move_items, window](std::span<const vault::ItemId> ids) {
                f(ids, window);
            };
    }
    (void)command::trash::run_selection_action(state, action, selection, services, hooks);
}

void delete_confirmed_forever(command::WindowState& state, globals::Globals& globals, QWidget* window) {
    auto services = trash_services(globals, window);
    // This call does its own part of the deletion and reports the route; only a Service route
    // continues with the request below.
    const auto route = command::trash::delete_forever(state.list, services);
    if (route.kind != command::trash::DeleteRoute::Kind::Service) return;
    const auto* session = globals.try_get<session::Session>();
    const auto* accounts = globals.try_get<account::Accounts>();
    if (session == nullptr || !session->vault || accounts == nullptr || !accounts->state) return;
    // Copies of the shared pointers go into the job, so the account state and the vault stay alive
    // while it runs, even if the session lets go of them meanwhile.
    auto vault = session->vault;
    auto account = accounts->state;
    const vault::ItemId item = route.item;
    account::run_on_service_runtime(
        window,
        [account, vault, item] { return command::trash::purge_item_on_service(*account, *vault, item); },
        [services](const account::CallResult<void>& result) mutable {
            command::trash::apply_purge_result(result, services);
        });
}

// The hooks keep a reference to the globals, which must therefore outlive them. An item action
// handler that should stay reachable has to be installed before this call, since it is picked up
// here.
void bind_trash_hooks(CommandHooks& hooks, globals::Globals& globals) {
    using K = command::WindowAction::Kind;
    using command::actions::SelectionAction;
    hooks.confirm_trash = [&globals](command::WindowState& state, QWidget* window) {
        auto services = trash_services(globals, window);
        (void)command::trash::move_to_trash(state.list, services);
    };
    hooks.choose_trashed_entry = [&globals](command::WindowState& state, std::size_t entry, QWidget* window) {
        auto services = trash_services(globals, window);
        command::trash::choose_trashed_entry(state.list.entries, entry, services);
    };
    hooks.delete_forever = [&globals](command::WindowState& state, QWidget* window) {
        delete_confirmed_forever(state, globals, window);
    };
    // Returns true for every outcome except PassOn, which leaves the key to the caller.
    hooks.delete_key = [](command::WindowState& state, bool forward, bool caret_at_end, QWidget*) {
        return command::trash::on_delete_key(state, forward, caret_at_end) !=
               command::trash::DeleteKey::PassOn;
    };
    auto previous = std::move(hooks.item_action);
    hooks.item_action = [&globals, previous](command::WindowState& state, const command::WindowAction& action,
                                             QWidget* window) {
        switch (action.kind) {
            case K::ToggleArchive: {
                auto services = trash_services(globals, window);
                (void)command::trash::set_archived(state.list, command::trash::rows_to_act_on(state.list),
                                                   services);
                return;
            }
            // The action carries no caret position, so the caret is reported as being at the end;
            // the action's flag takes the place of the forward argument.
            case K::Delete:
                (void)command::trash::on_delete_key(state, action.flag, true);
                return;
            case K::ToggleFavorite:
            case K::Edit:
                // Two or more selected rows are handled together here. With one row or none, the
                // action goes to the earlier handler below: 1 selected item is edited there, 2 go
                // through the selection action.
                if (multi_selected(state) >= 2) {
                    run_window_selection_action(
                        state, action.kind == K::Edit ? SelectionAction::Edit : SelectionAction::Favorite,
                        globals, window);
                    return;
                }
                break;
            default:
                break;
        }
        // Reached by the kinds not handled above and by Edit and ToggleFavorite without a
        // multi-selection. If no handler was installed earlier, the action is dropped.
        if (previous) previous(state, action, window);
    };
}

}  // namespace kestrava::command_view
