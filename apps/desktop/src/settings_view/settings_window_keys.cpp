/*
 * Turns key presses in one window into changes of the settings record, button clicks and moves of
 * the focus. The filter sits on the application, so eventFilter first narrows the events to a
 * press aimed at this window's focused widget; key then tries page steps, the open menu, the page
 * list and the focused button, in that order. True consumes the key, false lets Qt deliver it as
 * usual. The record is shared by reference with the window and must stay alive as long as keys can
 * arrive; the hooks may be empty.
 */
#include "settings_view/settings_window_keys.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <utility>

#include "settings/section_steps.hpp"
#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

using settings::SettingsSection;

// The window is also the QObject parent, so it owns this object and deletes it.
SettingsWindowKeys::SettingsWindowKeys(QWidget* window, settings::SettingsWindow& state,
                                       SettingsKeyHooks hooks)
    : QObject(window), window_(window), state_(state), hooks_(std::move(hooks)) {
    qApp->installEventFilter(this);
}

SettingsWindowKeys::~SettingsWindowKeys() {
    if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool SettingsWindowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !window_) return false;
    QWidget* focused = QApplication::focusWidget();
    // Qt offers an ignored key to the parents too, and each offer passes this filter; without the
    // check against the focused widget one press could act several times.
    if (focused == nullptr || watched != focused || focused->window() != window_.data()) return false;
    const auto* press = static_cast<QKeyEvent*>(event);
    // Enter on the number pad carries KeypadModifier, which would fail key's test for no
    // modifiers.
    return key(focused, press->key(), press->modifiers() & ~Qt::KeypadModifier);
}

void SettingsWindowKeys::show_section(SettingsSection section) {
    if (hooks_.select_section) hooks_.select_section(section);
    if (QWidget* entry = hooks_.section_entry ? hooks_.section_entry(section) : nullptr)
        entry->setFocus(Qt::OtherFocusReason);
}

bool SettingsWindowKeys::menu_key(int pressed) {
    PopupList* list = nullptr;
    for (auto* l : window_->findChildren<PopupList*>())
        if (l->isVisible()) list = l;
    if (list == nullptr) return false;
    switch (pressed) {
        case Qt::Key_Up:
        case Qt::Key_Down: {
            const auto next = list->step_choice(state_.menu_highlight, pressed == Qt::Key_Down ? 1 : -1);
            // At a step with no choice to go to, the key is still consumed, so the focused control
            // does not react to it.
            if (!next) return true;
            state_.menu_highlight = next;
            if (hooks_.redraw) hooks_.redraw();
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Without a highlight the focused control takes the key (a drop-down's button closes).
            return state_.menu_highlight && list->choose(*state_.menu_highlight);
        default:
            return false;
    }
}

bool SettingsWindowKeys::key(QWidget* focused, int pressed, Qt::KeyboardModifiers modifiers) {
    const bool ctrl = modifiers == Qt::ControlModifier;
    const bool ctrl_shift = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    int page_step = 0;
    if ((ctrl && (pressed == Qt::Key_Tab || pressed == Qt::Key_PageDown))) page_step = 1;
    // With Shift held, Qt usually reports Tab as Key_Backtab, so both are accepted.
    if ((ctrl_shift && (pressed == Qt::Key_Tab || pressed == Qt::Key_Backtab)) ||
        (ctrl && pressed == Qt::Key_PageUp))
        page_step = -1;
    if (page_step != 0) {
        // A dialog over the page keeps it.
        if (state_.dialog.open) return true;
        show_section(settings::stepped_section(state_.section, page_step, true));
        return true;
    }
    if (modifiers != Qt::NoModifier) return false;
    if (state_.open_menu && menu_key(pressed)) return true;
    const QVariant section = focused->property(kSectionEntryProperty);
    if (section.isValid() && (pressed == Qt::Key_Up || pressed == Qt::Key_Down)) {
        // Steps from the focused entry, which need not be the shown one. If the step lands on the
        // shown section nothing changes, yet the key is used up.
        const auto from = SettingsSection(section.toUInt());
        const auto to = settings::stepped_section(from, pressed == Qt::Key_Down ? 1 : -1, false);
        if (to != state_.section) show_section(to);
        return true;
    }
    auto* button = qobject_cast<QAbstractButton*>(focused);
    if (button == nullptr) return false;
    // With a menu open the click is withheld, as it would toggle that menu shut.
    if (pressed == Qt::Key_Down && focused->property(kDropdownProperty).toBool() && !state_.open_menu) {
        button->click();
        return true;
    }
    if (pressed == Qt::Key_Return || pressed == Qt::Key_Enter) {
        if (button->isEnabled()) button->click();
        return true;
    }
    return false;
}

}  // namespace kestrava::settings_view
