// Menu actions, tray items and the second copy's launch modes.
#include "shell/menu_actions.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "actions/actions.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "shell/app_shell.hpp"

namespace kestrava::shell {

namespace {

using startup::UpdatePhaseKind;

// Order out the main window, activate, and hand the main window to the opener.
void preamble_then(globals::Globals& globals, const std::function<void(QWidget*)>& open) {
    // The order counts: the main window is out of sight before the application is activated, and
    // the opener runs last, so its window appears once both are done.
    order_out_main_window(globals);
    activate_app(globals);
    // An unset hook arrives here as an empty function, and calling that would throw. The opener
    // may be handed a null window, as main_window can return one.
    if (open) open(main_window(globals));
}

QWidget* window_for_prompt(globals::Globals& globals) {
    QWidget* active = QApplication::activeWindow();
    // The toast is left out of the candidates because a child box is destroyed along with its
    // parent.
    const auto windows = windows_except_toast();
    // Preference runs from the active window, if it is a candidate, to the main window, then to
    // the first remaining window. With a toast active and a main window present, the main window
    // is chosen; with no window at all the result is null.
    if (active != nullptr && std::ranges::find(windows, active) != windows.end()) return active;
    if (QWidget* m = main_window(globals)) return m;
    return windows.empty() ? nullptr : windows.front();
}

void show_update_prompt(globals::Globals& globals) {
    const auto& hooks = shell_hooks(globals);
    // A missing hook counts as no phase, which update_prompt_for words as unsupported.
    const auto phase = hooks.update_phase ? hooks.update_phase() : std::nullopt;
    if (phase && (phase->kind == UpdatePhaseKind::Checking || phase->kind == UpdatePhaseKind::Installing)) {
        // While a check or installation runs, the function calls itself again every 250 ms without
        // blocking the event loop. Passing &globals as the context makes Qt drop the pending call
        // if that object is destroyed first.
        QTimer::singleShot(std::chrono::milliseconds(250), &globals,
                           [&globals] { show_update_prompt(globals); });
        return;
    }
    // Chosen after the phase has settled, so the box attaches to the window active now and not to
    // the one active when the check began. Without any window the result is not shown.
    QWidget* parent = window_for_prompt(globals);
    if (parent == nullptr) return;
    const UpdatePrompt prompt = update_prompt_for(phase);
    auto* box = new QMessageBox(prompt.warning ? QMessageBox::Warning : QMessageBox::Information, "Kestrava",
                                QString::fromStdString(prompt.message), QMessageBox::NoButton, parent);
    // open() returns at once and nobody keeps the pointer, so the box has to delete itself when it
    // closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* first = nullptr;
    for (const auto& b : prompt.buttons) {
        // All buttons share one role, so the role cannot tell them apart; the handler below
        // compares the clicked button with the first one instead.
        QPushButton* button = box->addButton(QString::fromStdString(b), QMessageBox::AcceptRole);
        if (first == nullptr) first = button;
    }
    // The restart flag is copied because prompt is a local that is gone by the time the user
    // answers. The hooks are fetched again for the same reason of time: they are read as they
    // stand at the click.
    QObject::connect(box, &QMessageBox::finished, box, [&globals, box, first, restart = prompt.restart] {
        if (restart && box->clickedButton() == first) {
            const auto& h = shell_hooks(globals);
            if (h.restart_to_update) h.restart_to_update();
        }
    });
    box->open();
}

}  // namespace

CloseChoice close_window_choice(const QWidget* active, const QWidget* main) {
    // With no active window, or with the main window active, the answer is Hide; a settings window
    // in front gives CloseActive. CloseActive therefore implies a non-null active window, which
    // handle_menu_action relies on.
    return active != nullptr && active != main ? CloseChoice::CloseActive : CloseChoice::Hide;
}

UpdatePrompt update_prompt_for(const std::optional<startup::UpdatePhase>& phase) {
    // No phase is treated like an explicit Unsupported. Ready can thus come from a present phase
    // alone, which makes the phase->version access below valid.
    const auto kind = phase ? phase->kind : UpdatePhaseKind::Unsupported;
    const std::string close = i18n::tr("common.close");
    switch (kind) {
        case UpdatePhaseKind::UpToDate:
            return {i18n::tr("settings.updateUpToDate"), false, {close}, false};
        case UpdatePhaseKind::Ready:
            return {i18n::tr("settings.updateReady", {{"version", phase->version}}),
                    false,
                    {i18n::tr("settings.restartToUpdate"), close},
                    true};
        case UpdatePhaseKind::Unsupported:
            return {i18n::tr("settings.updateUnsupported"), false, {close}, false};
        default:
            // Catches the remaining kinds. Checking and Installing would land here too and read as
            // a failure, so callers must wait them out first, as show_update_prompt does.
            return {i18n::tr("settings.updateFailed"), true, {close}, false};
    }
}

void handle_menu_action(globals::Globals& globals, MenuAction action) {
    const auto& hooks = shell_hooks(globals);
    // Read once, before any case acts, so locking the vault below does not alter the decision.
    const bool open = vault_unlocked(globals);
    switch (action) {
        case MenuAction::About:
            if (!open) return bring_app_forward(globals);
            // Capturing by reference is sound because preamble_then calls the opener before it
            // returns.
            return preamble_then(globals, [&](QWidget* m) {
                if (hooks.open_settings_page) hooks.open_settings_page("about", m);
            });
        case MenuAction::CheckForUpdates:
            if (!open) {
                bring_app_forward(globals);
                // Started before the prompt, which reads the phase; the other way round, the
                // prompt could report the result of an earlier check.
                if (hooks.start_update_check) hooks.start_update_check();
                show_update_prompt(globals);
                return;
            }
            preamble_then(globals, [&](QWidget* m) {
                if (hooks.open_settings_page) hooks.open_settings_page("about", m);
            });
            // With the vault open the about page is shown first and no message box is raised.
            if (hooks.start_update_check) hooks.start_update_check();
            return;
        case MenuAction::OpenSettings:
            if (!open) return bring_app_forward(globals);
            return preamble_then(globals, hooks.open_settings_window);
        case MenuAction::Import:
            if (!open) return bring_app_forward(globals);
            return preamble_then(globals, hooks.open_import_window);
        case MenuAction::Export:
            if (!open) return bring_app_forward(globals);
            return preamble_then(globals, hooks.open_export_window);
        case MenuAction::LockVault:
            if (!open) return;
            // Locking precedes bringing the application forward. If no lock source is registered,
            // the application still comes forward.
            if (const auto* source = globals.try_get<LockStateSource>(); source != nullptr && source->lock) {
                source->lock();
            }
            return bring_app_forward(globals);
        case MenuAction::SyncNow:
            if (hooks.request_sync) hooks.request_sync();
            return;
        case MenuAction::Hide:
            return hide_app(globals);
        case MenuAction::HideOthers:
        case MenuAction::ShowAll:
            return;  // no desktop here lets one application hide or show the others
        case MenuAction::CloseWindow: {
            QWidget* active = QApplication::activeWindow();
            if (close_window_choice(active, main_window(globals)) == CloseChoice::CloseActive) {
                active->close();
            } else {
                hide_app(globals);
            }
            return;
        }
        case MenuAction::Minimize:
            if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
            return;
    }
}

void register_menu_handlers(globals::Globals& globals, keymap::KeyDispatcher& dispatcher) {
    // The handler keeps a reference to globals and a copy of the enum value, so globals must
    // outlive the dispatcher's use of it. The dispatched action's own contents are ignored; its
    // type alone selects the case.
    const auto add = [&](const ActionRegistration& reg, MenuAction a) {
        dispatcher.listen_app(reg.type_identity(),
                              [&globals, a](const Action&) { handle_menu_action(globals, a); });
    };
    add(About::registration_record(), MenuAction::About);
    add(OpenSettings::registration_record(), MenuAction::OpenSettings);
    add(CheckForUpdates::registration_record(), MenuAction::CheckForUpdates);
    add(Import::registration_record(), MenuAction::Import);
    add(Export::registration_record(), MenuAction::Export);
    add(LockVault::registration_record(), MenuAction::LockVault);
    add(SyncNow::registration_record(), MenuAction::SyncNow);
    add(Hide::registration_record(), MenuAction::Hide);
    add(HideOthers::registration_record(), MenuAction::HideOthers);
    add(ShowAll::registration_record(), MenuAction::ShowAll);
    add(CloseWindow::registration_record(), MenuAction::CloseWindow);
    add(Minimize::registration_record(), MenuAction::Minimize);
}

void handle_tray_item(globals::Globals& globals, const std::string& id) {
    const auto& hooks = shell_hooks(globals);
    if (id == "open") {
        bring_app_forward(globals);
    } else if (id == "lock") {
        // Unlike the menu's LockVault, this leaves the windows as they are.
        if (const auto* source = globals.try_get<LockStateSource>(); source != nullptr && source->lock)
            source->lock();
    } else if (id == "quit") {
        // Deferred to the next turn of the event loop, so the tray callback returns before the
        // application starts quitting.
        QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
    } else if (id == "update") {
        if (hooks.restart_to_update) hooks.restart_to_update();
    } else if (id == "new-item") {
        // A true result means the request has been taken over, and neither the window nor the new
        // item is touched here.
        if (asking_first_takes_over(globals, true)) return;
        // Read before activate_app, which could change the answer. A hidden window gives shown =
        // false and passes true to show_main_window; a visible one passes false.
        const bool shown = main_window_shown(globals);
        activate_app(globals);
        show_main_window(globals, !shown);
        request_new_item(globals);
    } else if (id == "settings") {
        if (!vault_unlocked(globals)) return bring_app_forward(globals);
        // Same order as preamble_then: order out, activate, open. An identifier that matches no
        // branch does nothing.
        order_out_main_window(globals);
        activate_app(globals);
        if (hooks.open_settings_window) hooks.open_settings_window(main_window(globals));
    } else if (id == "check-for-updates") {
        if (hooks.start_update_check) hooks.start_update_check();
    }
}

void answer_second_copy(globals::Globals& globals, instance::LaunchMode mode) {
    switch (mode) {
        case instance::LaunchMode::Normal:
            bring_app_forward(globals);
            break;
        case instance::LaunchMode::Toggle:
            toggle_app(globals);
            break;
        case instance::LaunchMode::Hidden:
            break;
    }
    // Delivers the events queued by showing or toggling before this returns, instead of leaving
    // them for the next pass of the event loop. It runs for Hidden as well.
    QCoreApplication::sendPostedEvents();
}

}  // namespace kestrava::shell
