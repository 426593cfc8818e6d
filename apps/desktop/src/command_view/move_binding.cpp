/*
 * Opens the move pane over the unlocked vault and turns the pane's events into item moves on the
 * account layer. handle_move_event asks plan_move_event what to close, say and run, then starts
 * either one move or a chain of bulk steps. Both ways end in show_move_end, which shows the
 * outcome in the window. The window's MoveRuns holds the record of running moves that opening,
 * planning and finishing share, and it is also the context object of the callbacks. Callbacks hold
 * the window through a QPointer, because it can close while a move runs.
 */
#include "command_view/move_binding.hpp"

#include <QPointer>
#include <cstdio>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "command/move_to/item_places.hpp"
#include "command_view/command_window.hpp"
#include "command_view/move_to_space_view.hpp"
#include "command_view/trash_binding.hpp"
#include "command_view/window_hooks.hpp"
#include "command_view/window_services.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "session/session.hpp"
#include "shell/shell_state.hpp"
#include "space_calls/space_items.hpp"
#include "syncing/syncing.hpp"
#include "window/presentation.hpp"

namespace kestrava::command_view {

namespace mt = command::move_to;

namespace {

// What runs a move: the session's open vault and the account state; none while locked.
std::optional<space_calls::SpaceTarget> item_mover(globals::Globals& globals) {
    const auto* session = globals.try_get<session::Session>();
    const auto* accounts = globals.try_get<account::Accounts>();
    if (session == nullptr || !session->vault || !session->vault->holds_unlocked() || accounts == nullptr ||
        !accounts->state)
        return std::nullopt;
    return space_calls::SpaceTarget{accounts->state, session->vault};
}

// Looks the item up in the entries the list holds now, so the result is null for an item that is
// not listed.
std::shared_ptr<command::IconImage> listed_icon(CommandWindow& window, const vault::ItemId& item) {
    for (const auto& entry : window.state().list.entries)
        if (entry.item_id == item) return entry.icon;
    return nullptr;
}

void move_toast(CommandWindow& window, const std::string& text) {
    (void)controls::show_toast(QString::fromStdString(text), std::nullopt, window.window());
}

void log_move_failure(const char* what, const account::CallError& error) {
    std::fprintf(stderr, "kestrava: could not move %s: %s\n", what, error.diagnostic().c_str());
}

// One item's move on the account layer; `done` runs on the main thread while `context` exists.
void run_item_move(QObject* context, const space_calls::SpaceTarget& target, const mt::MoveRequest& request,
                   space_calls::SpaceDone<void> done) {
    // item_move_call picks the direction. A move into a space must name its destination, since it
    // is dereferenced here; a move out passes the optional on whole and may go without one.
    const auto call = mt::item_move_call(request);
    if (call.into)
        space_calls::move_item_into_space(context, target, request.item.bytes, *call.destination,
                                          std::move(done));
    else
        space_calls::move_item_out_of_space(context, target, request.item.bytes, call.destination,
                                            std::move(done));
}

// The window follows the session before the toast shows, and a sync is asked for only when the end
// calls for a reload. The toast and the redraw happen either way, so a failed move is reported
// too.
void show_move_end(globals::Globals& globals, CommandWindow& window, const mt::MoveEnd& end) {
    if (end.reload) window.follow_session();
    move_toast(window, end.toast);
    if (end.reload) syncing::request_sync(globals);
    window.redraw();
}

void run_single_move(globals::Globals& globals, CommandWindow& window, const space_calls::SpaceTarget& target,
                     mt::MoveRequest request) {
    // The callback copies the request, because finishing needs it after this function has
    // returned. Success or failure reaches finish_single_move as a bool; the error itself goes
    // only to the log.
    QPointer<CommandWindow> shown_on(&window);
    auto& runs = MoveRuns::of(window);
    run_item_move(&runs, target, request, [&globals, shown_on, request](account::CallResult<void> result) {
        if (!shown_on) return;
        if (!result) log_move_failure("the item", result.error());
        show_move_end(globals, *shown_on,
                      mt::finish_single_move(MoveRuns::of(*shown_on).moving(), request, result.has_value()));
    });
}

// The progress of one bulk move, shared by its chained callbacks. Between two steps, moved +
// failed equals next. With three requests of which the second fails, the end sees next 3, moved 2
// and failed 1.
struct BulkMove {
    std::vector<mt::MoveRequest> requests;
    std::size_t next = 0;
    std::size_t moved = 0;
    std::size_t failed = 0;
};

// Moves the bulk's next item, or ends it; one item's move on the service at a time.
void run_bulk_step(globals::Globals& globals, QPointer<CommandWindow> shown_on,
                   space_calls::SpaceTarget target, std::shared_ptr<BulkMove> bulk) {
    // A closed window ends the chain here: requests not yet started are not sent.
    if (!shown_on) return;
    if (bulk->next >= bulk->requests.size()) {
        show_move_end(globals, *shown_on,
                      mt::finish_bulk_move(MoveRuns::of(*shown_on).moving(), bulk->requests, bulk->moved,
                                           bulk->failed));
        return;
    }
    // next advances before the call, so the step started from the callback takes the following
    // request. The reference stays valid because the callback holds the bulk and the vector does
    // not change while it runs.
    const mt::MoveRequest& request = bulk->requests[bulk->next++];
    run_item_move(&MoveRuns::of(*shown_on), target, request,
                  [&globals, shown_on, target, bulk](account::CallResult<void> result) {
                      if (result) {
                          ++bulk->moved;
                      } else {
                          ++bulk->failed;
                          log_move_failure("an item", result.error());
                      }
                      // Reached after a failure as well, so one failed item does not hold back the
                      // rest.
                      run_bulk_step(globals, shown_on, target, bulk);
                  });
}

void open_move_pane(globals::Globals& globals, CommandWindow& window, std::span<const vault::ItemId> items) {
    // Takes nothing from the window until the state is built: a locked vault, an empty list or an
    // item that cannot be read leaves the panes as they are.
    auto vault = open_vault(globals);
    if (!vault || items.empty()) return;
    auto reading = mt::vault_reading(vault);
    auto state = mt::open_move_to_space(
        items, items.size() == 1 ? listed_icon(window, items.front()) : nullptr, reading);
    if (!state) return;
    auto* view = new MoveToSpaceView(std::move(*state), std::move(reading),
                                     window::wants_translucency(globals, &window));
    // The pane sends its events from a later turn of the event loop, so the window is checked
    // again when one arrives.
    QPointer<CommandWindow> target(&window);
    view->on_event = [&globals, target](const mt::MoveToSpaceEvent& event) {
        if (target) handle_move_event(globals, *target, event);
    };
    if (const auto* keys = globals.try_get<startup::KeyBindings>(); keys != nullptr && keys->dispatcher)
        view->listen(*keys->dispatcher);
    // The fetch holds its own copy of the account state, since it runs later and must not reach
    // into the globals. Without accounts the pane still works, just without this fetch.
    if (const auto* accounts = globals.try_get<account::Accounts>(); accounts != nullptr && accounts->state)
        view->start_people_counts([state = accounts->state] {
            return account::run_authorised(*state, [](const sync::ServiceClient& c, std::string_view token) {
                return sync::fetch_spaces(c, token);
            });
        });
    window.install_pane(command::PaneKind::MoveToSpace, view);
}

}  // namespace

MoveRuns::MoveRuns(CommandWindow& window) : QObject(&window) {
    setObjectName("move-runs");
}

// Searches direct children only, so that a MoveRuns deeper in the widget tree is not taken for
// this window's. A new one belongs to the window through its parent.
MoveRuns& MoveRuns::of(CommandWindow& window) {
    if (auto* found = window.findChild<MoveRuns*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
    return *new MoveRuns(window);
}

void move_item_to_space(globals::Globals& globals, CommandWindow& window, const vault::ItemId& item) {
    if (MoveRuns::of(window).moving().items.contains(item)) return;
    open_move_pane(globals, window, std::span(&item, 1));
}

void move_items_to_space(globals::Globals& globals, CommandWindow& window,
                         std::span<const vault::ItemId> items) {
    // Items already moving drop out first. Two selected with one in flight leave one, which opens
    // as a single item with its icon; if none is left, open_move_pane returns at once.
    const auto left = mt::not_moving(MoveRuns::of(window).moving(), items);
    if (left.size() == 1) {
        move_item_to_space(globals, window, left.front());
        return;
    }
    open_move_pane(globals, window, left);
}

void handle_move_event(globals::Globals& globals, CommandWindow& window, const mt::MoveToSpaceEvent& event) {
    // Read once for the whole event, so the plan and the run below agree on whether a move can
    // start.
    const auto target = item_mover(globals);
    auto plan = mt::plan_move_event(MoveRuns::of(window).moving(), event, target.has_value());
    // Leads to the settings and nothing else: the pane stays open and the rest of the plan is not
    // applied.
    if (plan.open_spaces) {
        if (const auto& hooks = shell::shell_hooks(globals); hooks.open_settings_page)
            hooks.open_settings_page("spaces", window.window());
        return;
    }
    // The range anchor goes together with the selection, so no later range can start from an item
    // of the old one.
    if (plan.end_selection) {
        window.state().list.range_anchor.reset();
        window.state().list.multi_selection.clear();
    }
    // The pane may be gone after this line; what follows uses only the plan and the target.
    if (plan.close_pane) window.close_panes(command::PaneKind::MoveToSpace);
    if (plan.toast) move_toast(window, *plan.toast);
    if (!plan.run.empty() && target) {
        if (plan.bulk) {
            auto bulk = std::make_shared<BulkMove>();
            bulk->requests = std::move(plan.run);
            run_bulk_step(globals, QPointer<CommandWindow>(&window), *target, std::move(bulk));
        } else {
            run_single_move(globals, window, *target, std::move(plan.run.front()));
        }
    }
    window.redraw();
}

// Copies the panes registered earlier and changes only move_items, so the other members survive
// the set below.
void bind_move_hooks(CommandHooks&, globals::Globals& globals) {
    SelectionPanes panes;
    if (const auto* earlier = globals.try_get<SelectionPanes>()) panes = *earlier;
    panes.move_items = [&globals](std::span<const vault::ItemId> items, QWidget* window) {
        if (CommandWindow* cw = command_window_in(window)) move_items_to_space(globals, *cw, items);
    };
    globals.set(std::move(panes));
}

}  // namespace kestrava::command_view
