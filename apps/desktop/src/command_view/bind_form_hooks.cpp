// The item form in the window: opened on the chosen item (one or several) or on a new item of a
// kind, with the generator panel under its password; its end goes to whoever follows a save.
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cstdio>

#include "command/form/form_destinations.hpp"
#include "command/form/form_state.hpp"
#include "command_view/bind_hooks.hpp"
#include "command_view/command_window.hpp"
#include "command_view/form/item_form_view.hpp"
#include "command_view/form/lookup_services.hpp"
#include "command_view/form_generator_panel.hpp"
#include "command_view/trash_binding.hpp"
#include "command_view/window_services.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "session/session.hpp"
#include "usage/track_event.hpp"

namespace kestrava::command_view {

namespace {

using command::PaneKind;
using command::form::ItemForm;

// The form's deferred tasks on the main thread's event loop; a task finds its form gone
// through the form's own flags.
class QtFormTimers final : public command::form::FormTimers {
  public:
    void after(int delay_ms, std::function<void()> task) override {
        // With the application object as context, the task runs on that object's thread and is
        // dropped if it is destroyed first. A delay of 0 still waits for the event loop, so the
        // task never runs inside this call.
        QTimer::singleShot(delay_ms, qApp, std::move(task));
    }
};

QtFormTimers& form_timers() {
    // Forms get a bare pointer to this object through their services, so it has to outlast them; a
    // static made at the first call does.
    static QtFormTimers timers;
    return timers;
}

void edit_chosen(CommandWindow& window, globals::Globals& globals) {
    const auto& list = window.state().list;
    // Only two or more selected items open the shared form. With one or none, the row under the
    // cursor decides.
    if (list.multi_selection.size() > 1) {
        const std::vector<vault::ItemId> items(list.multi_selection.begin(), list.multi_selection.end());
        (void)open_bulk_edit_pane(window, globals, items);
        return;
    }
    const auto row = command::row_at(list.results, list.cursor);
    // The row's index points into the entries, so it is checked before use: with 5 entries, index
    // 5 ends here.
    if (!row || row->kind != command::ResultRow::Kind::Item || row->index >= list.entries.size()) return;
    const auto& entry = list.entries[row->index];
    if (!entry.can_edit || entry.trashed) return;
    (void)open_form_pane(window, globals, entry.item_id, entry.kind);
}

}  // namespace

QWidget* make_generator_panel(ItemForm& form, QWidget* parent) {
    if (!form.generator) return nullptr;
    // The panel may go after the form (children go last), so it keeps the generator alive.
    auto keep = form.generator;
    auto* panel = new FormGeneratorPanel(*keep, parent);
    // The empty handler exists for its capture. The signal is emitted from QObject's own
    // destructor, after the panel's destructor has run, and the connection with its copy of the
    // pointer goes after that, so the panel can use the generator to its end.
    QObject::connect(panel, &QObject::destroyed, [keep] {});
    return panel;
}

command::form::FormServices form_services(globals::Globals& globals) {
    command::form::FormServices services;
    // The vault is looked up once, when the services are built, whereas the page below is looked
    // up at each call. The callbacks hold the globals by reference, so these must outlive the
    // form.
    services.vault = open_vault(globals);
    services.timers = &form_timers();
    services.vault_changed = [&globals] { session::notify_vault_changed(globals); };
    services.item_created = [](std::uint8_t kind) {
        usage::track_event(usage::UsageEvent::item_created(kind));
    };
    services.fill_page = [&globals]() -> std::optional<std::string> {
        const auto page = requested_web_page(globals);
        return page ? std::optional(page->text) : std::nullopt;
    };
    services.set_item_destination = command::form::record_item_destination;
    services.log = [](std::string_view line) {
        // A string view need not end in a zero byte, so its length is passed along as the
        // precision.
        std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    };
    services.draft_context = locale_draft_context();
    form::add_lookup_services(services, globals);
    return services;
}

form::ItemFormView* show_form_pane(CommandWindow& window, globals::Globals& globals,
                                   std::unique_ptr<ItemForm> form) {
    if (!form) return nullptr;
    // The form can report after the window is destroyed; the guarded pointer is then null and the
    // event is dropped.
    QPointer<CommandWindow> cw = &window;
    form->on_event = [cw, &globals](const command::form::ItemFormEvent& event) {
        if (!cw) return;
        // Toggling the pin does not end the form, so it is answered here and never reaches the
        // finish hook.
        if (std::holds_alternative<command::form::FormTogglePin>(event)) {
            toggle_pinned(globals, cw);
            return;
        }
        // Looked up at each event rather than when the form opens, so a hook set in between is
        // still used.
        const auto* hooks = globals.try_get<CommandHooks>();
        if (hooks != nullptr && hooks->form_finished) {
            hooks->form_finished(cw->state(), event, cw->window());
        } else {
            cw->close_panes(PaneKind::ItemForm);
        }
    };
    auto* view = new form::ItemFormView(std::move(form));
    // Without key bindings or their dispatcher the form still opens; it just isn't attached to the
    // key actions.
    if (const auto* keys = globals.try_get<startup::KeyBindings>(); keys != nullptr && keys->dispatcher)
        view->listen_actions(*keys->dispatcher);
    window.install_pane(PaneKind::ItemForm, view);
    return view;
}

form::ItemFormView* open_form_pane(CommandWindow& window, globals::Globals& globals,
                                   const std::optional<vault::ItemId>& item, std::uint8_t kind) {
    return show_form_pane(
        window, globals,
        command::form::open_item_form(item, kind, window_is_pinned(globals), form_services(globals)));
}

form::ItemFormView* open_bulk_edit_pane(CommandWindow& window, globals::Globals& globals,
                                        std::span<const vault::ItemId> items) {
    return show_form_pane(
        window, globals,
        command::form::open_bulk_edit(items, window_is_pinned(globals), form_services(globals)));
}

void bind_form_hooks(CommandHooks& hooks, globals::Globals& globals) {
    form::ItemFormView::set_generator_panel_factory(make_generator_panel);
    // The selection actions menu's Edit opens the same forms as the edit key.
    SelectionPanes panes;
    // Setting the record replaces it whole, so start from a copy of the earlier one: openers that
    // another binding put there stay, and only the two below change.
    if (const auto* earlier = globals.try_get<SelectionPanes>()) panes = *earlier;
    panes.open_item_form = [&globals](const vault::ItemId& item, QWidget* window) {
        // The item is given, so the 0 for the kind is only a filler; the kind counts for new
        // items.
        if (CommandWindow* cw = command_window_in(window)) (void)open_form_pane(*cw, globals, item, 0);
    };
    panes.open_bulk_form = [&globals](command::trash::BulkEditPlan plan, QWidget* window) {
        CommandWindow* cw = command_window_in(window);
        if (cw == nullptr) return;
        std::vector<vault::ItemId> items;
        items.reserve(plan.edit.items.size());
        for (const auto& entry : plan.edit.items) items.push_back(entry.id);
        (void)open_bulk_edit_pane(*cw, globals, items);
    };
    globals.set(std::move(panes));
    // The earlier hook is moved into the capture before the assignment replaces it, which builds a
    // chain: the binding made last sees an action first.
    hooks.item_action = [before = std::move(hooks.item_action), &globals](command::WindowState& state,
                                                                          const command::WindowAction& action,
                                                                          QWidget* window) {
        CommandWindow* cw = command_window_in(window);
        if (action.kind == command::WindowAction::Kind::Edit && cw != nullptr) {
            // Edit ends here even when no form opens, as for a trashed entry; the earlier hook is
            // not asked.
            edit_chosen(*cw, globals);
            return;
        }
        if (before) before(state, action, window);
    };
}

}  // namespace kestrava::command_view
