/*
 * Turns a bare QWidget into a task window, with its look, keys, layout and place in the list of
 * standalone windows, and brings such windows or their openers forward again. `task_window_frame`
 * is meant to run once per window, because each call adds listeners, a list entry and a layout.
 * The window deletes itself on close, so the list and the openers are held through QPointer.
 */
#include "window/dialog/task_window.hpp"

#include <QPalette>
#include <QTimer>

#include "actions/actions.hpp"
#include "controls/look.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "keymap/keymap.hpp"
#include "shell/app_shell.hpp"
#include "window/dialog/dialog_parts.hpp"
#include "window/window_frame.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::window {

WindowLayout* task_window_frame(globals::Globals& globals, QWidget* window, QSize size,
                                TaskWindowActions actions) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle("Kestrava");
    window->setMinimumSize(kTaskWindowMinimum);
    window->resize(size);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, controls::look()(controls::Ink::Background));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    keymap::set_key_context(window, "TransferWindow");
    press_default_on_return(window);
    if (auto* bindings = globals.try_get<startup::KeyBindings>();
        bindings != nullptr && bindings->dispatcher) {
        // An empty handler is not registered, since calling an empty std::function throws.
        if (actions.dismiss)
            bindings->dispatcher->listen(
                window, transfer_window::Dismiss::registration_record().type_identity(),
                [dismiss = std::move(actions.dismiss)](const Action&) { dismiss(); });
        if (actions.close)
            bindings->dispatcher->listen(window,
                                         transfer_window::CloseWindow::registration_record().type_identity(),
                                         [close = std::move(actions.close)](const Action&) { close(); });
    }
    // A window of its own: the command window giving way to it hides only itself, not the
    // application with this window.
    auto& standalone = shell::standalone_state_or_default(globals);
    // Closed windows leave null pointers in the list; they are cleared out here, when the next
    // window is added.
    std::erase_if(standalone.windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    standalone.windows.push_back(window);
    shell::update_dock_presence(globals);
    // The window is still inside its destructor when `destroyed` is emitted, so the update waits
    // for the next turn of the event loop. With `globals` as the context, neither step runs once
    // the globals are gone.
    QObject::connect(window, &QObject::destroyed, &globals, [&globals] {
        QTimer::singleShot(0, &globals, [&globals] { shell::update_dock_presence(globals); });
    });
    return new WindowLayout(globals, window);
}

void bring_forward(globals::Globals& globals, QWidget* window) {
    if (window == nullptr) return;
    window::forget_ordered_out(WindowHandle::of(window), globals);
    window->show();
    window->raise();
    window->activateWindow();
}

// No session, a session without a vault and a locked vault all count as not open.
bool task_vault_open(const globals::Globals& globals) {
    const auto* s = globals.try_get<session::Session>();
    return s != nullptr && s->vault && s->vault->holds_unlocked();
}

void return_to_opener(globals::Globals& globals, const QPointer<QWidget>& opener) {
    // The pointer is null if the opener was closed meanwhile. If the vault was locked in the
    // meantime, the opener is left as it is.
    if (opener && task_vault_open(globals)) bring_forward(globals, opener.data());
}

}  // namespace kestrava::window
