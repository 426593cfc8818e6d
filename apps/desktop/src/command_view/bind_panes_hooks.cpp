// The panes that the window opens by kind: the new-item picker leads to the form, the generator
// copies or hands its password to a new login, the security review opens the item to fix.
#include <QPointer>

#include "command/form/picker.hpp"
#include "command/generator/generator.hpp"
#include "command/security_list/security_list.hpp"
#include "command_view/bind_hooks.hpp"
#include "command_view/command_window.hpp"
#include "command_view/form/item_form_view.hpp"
#include "command_view/form/new_item_view.hpp"
#include "command_view/generator_pane.hpp"
#include "command_view/generator_panel_view.hpp"
#include "command_view/security_list_pane.hpp"
#include "command_view/window_services.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/item/item.hpp"
#include "session/session.hpp"
#include "usage/track_event.hpp"

namespace kestrava::command_view {

namespace {

using command::PaneKind;

// Null both when no key bindings are registered and when they hold no dispatcher. The makers below
// test for that and still build their pane, which then simply does not listen for actions.
keymap::KeyDispatcher* dispatcher_of(const globals::Globals& globals) {
    const auto* keys = globals.try_get<startup::KeyBindings>();
    return keys != nullptr ? keys->dispatcher.get() : nullptr;
}

// The pointer is borrowed from the key bindings held in globals. The panes get it unchecked, so
// their constructors may be handed null.
const keymap::KeyMap* keymap_of(const globals::Globals& globals) {
    const auto* keys = globals.try_get<startup::KeyBindings>();
    return keys != nullptr ? keys->map.get() : nullptr;
}

// Returns a view with no parent yet; CommandWindow::install_pane adopts it and gives it the id it
// is later dropped by.
QWidget* make_picker(CommandWindow& window, globals::Globals& globals) {
    command::form::picker::NewItem picker;
    // The pointer turns null once the window is destroyed, so a late event does nothing. globals
    // is captured by plain reference in these callbacks and has to outlive the views.
    QPointer<CommandWindow> cw = &window;
    picker.on_event = [cw, &globals](std::uint8_t choice) {
        if (!cw) return;
        // One byte carries two meanings: kGoBack leaves the picker, and any other value is passed
        // on as the kind of the new item.
        if (choice == command::form::picker::kGoBack) {
            // This runs inside the picker's own event. close_panes hides the view and deletes it
            // with deleteLater, so the view outlasts this call.
            cw->close_panes(PaneKind::NewItem);
            return;
        }
        // The picker stays beneath the form; leaving the form comes back to the list.
        cw->close_panes(PaneKind::NewItem);
        (void)open_form_pane(*cw, globals, std::nullopt, choice);
    };
    auto* view = new form::NewItemView(std::move(picker));
    if (auto* d = dispatcher_of(globals)) view->listen_actions(*d);
    return view;
}

QWidget* make_generator(CommandWindow& window, globals::Globals& globals) {
    command::generator::GeneratorDeps deps;
    deps.copied_timer = std::make_unique<QtOneShotTimer>();
    auto* pane = new GeneratorPane(
        std::make_unique<command::generator::Generator>(window_is_pinned(globals), std::move(deps)),
        keymap_of(globals));
    if (auto* d = dispatcher_of(globals)) pane->listen(*d);
    // CommandWindow::focus_current_pane focuses a pane's focus proxy when it has one, so opening
    // the generator puts the keys on the slider.
    if (QWidget* slider = pane->panel()->focus_widget(command::generator::FocusSlot::Slider))
        pane->setFocusProxy(slider);

    QPointer<CommandWindow> cw = &window;
    // The callbacks live inside the generator that the pane owns, so they watch the pane without
    // owning it, and find_generator answers null once it is gone.
    QPointer<GeneratorPane> view = pane;
    command::generator::GeneratorHost host;
    host.find_generator = [view]() -> command::generator::Generator* {
        return view ? &view->generator() : nullptr;
    };
    // Read again at each call, since the pin can change after the constructor above was given its
    // value.
    host.pinned = [&globals] { return window_is_pinned(globals); };
    host.copy_secret = [&globals](const vault::SecretString& password) {
        copy_text(globals, password, true);
    };
    host.track_event = [](std::string_view name) { usage::track_named_event(name); };
    host.close_pane = [cw] {
        if (cw) cw->close_panes(PaneKind::Generator);
    };
    host.show_copy_notice = [cw, &globals] {
        if (!cw) return;
        // An empty notice becomes nullopt, and the toast then shows its title alone.
        const std::string notice = clipboard::clear_notice(true, clearing_on(globals));
        (void)controls::show_toast(
            QString::fromStdString(i18n::tr("details.copied.password")),
            notice.empty() ? std::nullopt : std::optional(QString::fromStdString(notice)), cw->window());
    };
    host.save_as_login = [cw, &globals](const vault::SecretString& password,
                                        const vault::PasswordRecipe& recipe) {
        if (!cw) return;
        // No item id is passed, so the form starts a new login. The form pointer may be null and
        // its generator may be absent; in either case the password is not filled in.
        auto* form = open_form_pane(*cw, globals, std::nullopt, vault::kKindLogin);
        if (form != nullptr && form->form().generator)
            form->form().generator->fill_from_generator(password, recipe);
    };
    host.toggle_pinned = [cw, &globals] {
        if (cw) toggle_pinned(globals, cw);
    };
    // The host moves into the handler and lives as long as it does, so every callback must be set
    // before this line.
    pane->generator().on_event = [host = std::move(host)](command::generator::GeneratorEvent event) {
        command::generator::handle_generator_event(host, event);
    };
    return pane;
}

QWidget* make_security_list(CommandWindow& window, globals::Globals& globals) {
    command::security_list::EntryMap entries;
    // The list gets its own map of the window's entries, keyed by item id and taken as the pane
    // opens; entries that the window lists later are not added here.
    for (const auto& e : window.state().list.entries) entries.emplace(e.item_id, e);
    command::security_list::SecurityListDeps deps;
    // The vault is looked up at each call instead of being kept, so the pane follows the session
    // when it locks or opens another vault.
    deps.vault = [&globals] { return open_vault(globals); };
    deps.now = [] { return vault::current_time_millis(); };
    deps.notify_vault_changed = [&globals] { session::notify_vault_changed(globals); };
    auto* pane = new SecurityListPane(
        std::make_unique<command::security_list::SecurityList>(std::move(entries), std::move(deps)),
        keymap_of(globals));
    if (auto* d = dispatcher_of(globals)) pane->listen(*d);

    QPointer<CommandWindow> cw = &window;
    QPointer<SecurityListPane> view = pane;
    command::security_list::SecurityListHost host;
    host.close_panes = [cw] {
        if (cw) cw->close_panes(PaneKind::SecurityList);
    };
    host.open_item_form = [cw, &globals](const vault::ItemId& item) {
        if (cw) (void)open_form_pane(*cw, globals, item, vault::kKindLogin);
    };
    host.set_review_count = [cw](std::size_t count) {
        if (cw) cw->state().list.security_issue_count = count;
    };
    host.show_toast = [cw](const std::string& text) {
        if (cw) (void)controls::show_toast(QString::fromStdString(text), std::nullopt, cw->window());
    };
    pane->list().on_event = [host = std::move(host),
                             view](const command::security_list::SecurityListEvent& event) {
        // The handler needs the list inside the pane, so it checks the pane first; the window
        // callbacks in the host check the window for themselves.
        if (view) command::security_list::handle_security_list_event(host, view->list(), event);
    };
    return pane;
}

}  // namespace

// Goes through the make_pane hook, not straight to the makers above, so it builds the same panes
// as CommandWindow::run does. A null view is ignored by install_pane.
void open_pane(CommandWindow& window, globals::Globals& globals, command::PaneKind kind) {
    const auto* hooks = globals.try_get<CommandHooks>();
    if (hooks == nullptr || !hooks->make_pane) return;
    window.install_pane(kind, hooks->make_pane(kind, &window));
}

// Wraps whatever make_pane was set before, so the order of binding matters: the hook bound last is
// asked first, and this one must follow those it should fall back to.
void bind_panes_hooks(CommandHooks& hooks, globals::Globals& globals) {
    // The earlier hook is moved into the closure before the assignment replaces it; looked up
    // through hooks at call time, it would be this same function calling itself.
    hooks.make_pane = [before = std::move(hooks.make_pane), &globals](PaneKind kind,
                                                                      QWidget* parent) -> QWidget* {
        CommandWindow* window = command_window_in(parent);
        if (window != nullptr) {
            switch (kind) {
                case PaneKind::NewItem:
                    return make_picker(*window, globals);
                case PaneKind::Generator:
                    return make_generator(*window, globals);
                case PaneKind::SecurityList:
                    return make_security_list(*window, globals);
                // Other kinds leave the switch for the earlier hook. ItemForm, for example,
                // reaches before(kind, parent), or gives null when nothing was bound earlier, as
                // does a parent with no command window.
                default:
                    break;
            }
        }
        return before ? before(kind, parent) : nullptr;
    };
}

}  // namespace kestrava::command_view
