// Building and installing the menu bar.
#include "shell/native_menu.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include "i18n/translations.hpp"

namespace kestrava::shell {

namespace {

// Describes the menu bar as plain data for a given lock state, then turns that data into Qt menus.
// build_native_menu makes the items through the small helpers; install_native_menu adds keystroke
// texts, compares the outcome with a signature stored on the bar, and rebuilds when something
// differs. A triggered edit item calls a slot on the focused widget, while another item builds its
// action and sends it through the dispatcher. The data can be discarded after installing, but the
// dispatcher and the action records must outlive the menus.
std::string t(std::string_view key) {
    return i18n::tr(key, {{"name", "Kestrava"}});
}

// Swaps the action as well as greying the item: item<Import> with needs_vault true and unlocked
// false carries Unavailable's record, so no route through the item leads to Import while locked.
template <typename A>
NativeMenuItem item(std::string_view key, bool needs_vault, bool unlocked) {
    NativeMenuItem i;
    i.title = t(key);
    if (needs_vault && !unlocked) {
        i.action = &Unavailable::registration_record();
        i.disabled = true;
    } else {
        i.action = &A::registration_record();
    }
    return i;
}

// Leaves action null, so code that walks the items must test role before using action.
NativeMenuItem edit(std::string_view key, EditRole role) {
    NativeMenuItem i;
    i.title = t(key);
    i.role = role;
    return i;
}

NativeMenuItem separator() {
    // Positional initialisation: the values follow the field order of NativeMenuItem, so
    // reordering its fields changes their meaning here.
    return NativeMenuItem{true, {}, nullptr, EditRole::None, false};
}

// These strings are looked up by name at run time and must match the slot names of Qt's text
// widgets, such as QLineEdit::selectAll. A misspelling still compiles and the menu item then does
// nothing.
const char* edit_slot(EditRole role) {
    switch (role) {
        case EditRole::Undo:
            return "undo";
        case EditRole::Redo:
            return "redo";
        case EditRole::Cut:
            return "cut";
        case EditRole::Copy:
            return "copy";
        case EditRole::Paste:
            return "paste";
        case EditRole::SelectAll:
            return "selectAll";
        case EditRole::None:
            break;
    }
    return nullptr;
}

// Standard keys let Qt pick the platform's own combination. UnknownKey produces an empty sequence,
// which the caller shows as no keystroke.
QKeySequence::StandardKey edit_key(EditRole role) {
    switch (role) {
        case EditRole::Undo:
            return QKeySequence::Undo;
        case EditRole::Redo:
            return QKeySequence::Redo;
        case EditRole::Cut:
            return QKeySequence::Cut;
        case EditRole::Copy:
            return QKeySequence::Copy;
        case EditRole::Paste:
            return QKeySequence::Paste;
        case EditRole::SelectAll:
            return QKeySequence::SelectAll;
        case EditRole::None:
            break;
    }
    return QKeySequence::UnknownKey;
}

}  // namespace

std::optional<std::string> global_keystroke(const keymap::KeyMap& map, const Action& action) {
    std::optional<std::string> found;
    for (const auto& b : map.bindings()) {
        // No early exit, so a later row overrides an earlier one: of two context-free rows for the
        // same action, the second one's text is returned. Rows with a context are passed over even
        // if their action matches.
        if (!b.context && b.action->equals(action)) found = b.keystroke_text;
    }
    return found;
}

// The true arguments mark the five items that need an open vault: settings, lock, sync, import and
// export. About and the update check stay enabled, since handle_menu_action has a locked branch
// for them.
std::vector<NativeMenu> build_native_menu(bool u) {
    std::vector<NativeMenu> menus;
    menus.push_back(
        {"Kestrava",
         {item<About>("nativeMenu.about", false, u),
          item<CheckForUpdates>("nativeMenu.checkForUpdates", false, u), separator(),
          item<OpenSettings>("nativeMenu.settings", true, u), separator(),
          item<Hide>("nativeMenu.hide", false, u), item<HideOthers>("nativeMenu.hideOthers", false, u),
          item<ShowAll>("nativeMenu.showAll", false, u), separator(),
          item<Quit>("nativeMenu.quit", false, u)}});
    menus.push_back(
        {t("nativeMenu.file"),
         {item<LockVault>("nativeMenu.lock", true, u), item<SyncNow>("nativeMenu.syncNow", true, u),
          separator(), item<Import>("nativeMenu.import", true, u), item<Export>("nativeMenu.export", true, u),
          separator(), item<CloseWindow>("nativeMenu.close", false, u)}});
    menus.push_back(
        {t("nativeMenu.edit"),
         {edit("nativeMenu.undo", EditRole::Undo), edit("nativeMenu.redo", EditRole::Redo), separator(),
          edit("nativeMenu.cut", EditRole::Cut), edit("nativeMenu.copy", EditRole::Copy),
          edit("nativeMenu.paste", EditRole::Paste), edit("nativeMenu.selectAll", EditRole::SelectAll)}});
    menus.push_back({t("nativeMenu.window"), {item<Minimize>("nativeMenu.minimize", false, u)}});
    return menus;
}

std::string keystroke_display(std::string_view text) {
    auto k = keymap::parse_keystroke(text);
    // Text that does not parse gives an empty string, not an error.
    if (!k) return {};
    return QKeySequence(k->to_qt()).toString(QKeySequence::NativeText).toStdString();
}

void install_native_menu(QMenuBar& bar, const std::vector<NativeMenu>& menus, const keymap::KeyMap* map,
                         keymap::KeyDispatcher* dispatcher) {
    // Each item's title with its keystroke, worked out before anything is touched.
    std::vector<std::vector<QString>> titles;
    // The signature opens with the dispatcher's address because the click handlers capture that
    // pointer; the same menus with another dispatcher must be rebuilt.
    QStringList shown{QString::number(reinterpret_cast<quintptr>(dispatcher))};
    for (const auto& m : menus) {
        shown << QString::fromStdString(m.title);
        auto& row = titles.emplace_back();
        for (const auto& i : m.items) {
            QString title;
            if (!i.separator) {
                title = QString::fromStdString(i.title);
                if (i.role != EditRole::None) {
                    // Shown only: the focused input handles its own keys.
                    const QString keys = QKeySequence(edit_key(i.role)).toString(QKeySequence::NativeText);
                    // Qt draws text after a tab in the shortcut column without registering a
                    // shortcut, so the key press is not claimed by the menu.
                    if (!keys.isEmpty()) title += '\t' + keys;
                } else if (map != nullptr && !i.disabled) {
                    // Key map rows are compared with an action value, so one is built from null
                    // JSON. If that fails, the item keeps its bare title.
                    auto value = i.action->build(nlohmann::json(nullptr));
                    if (value) {
                        if (auto bound = global_keystroke(*map, **value)) {
                            title += '\t' + QString::fromStdString(keystroke_display(*bound));
                        }
                    }
                }
            }
            // Separators push an empty title too; this keeps row positions equal to item
            // positions, which titles[mi][ii] below depends on.
            row.push_back(title);
            // Records whatever would change the look or the effect of an item. Locking turns the
            // settings item's disabled flag from 0 to 1 and changes its action address, and a new
            // key binding changes its title, so either one leads to a rebuild.
            shown << (i.separator ? QStringLiteral("-") : title)
                  << QString::number(reinterpret_cast<quintptr>(i.action)) << QString::number(int(i.role))
                  << QString::number(int(i.disabled));
        }
    }
    // Every vault change asks again: the same menus stay as they are, and a menu open meanwhile
    // stays open.
    static const char* const kShown = "kestrava.shownMenus";
    // The second test covers a bar that carries the signature but has lost its menus; it is filled
    // again.
    if (bar.property(kShown).toStringList() == shown && !bar.actions().isEmpty()) return;
    bar.setProperty(kShown, shown);
    // clear() only takes the menus off the bar; they are its children until deleted. Later, since
    // this may run from one of their own items.
    for (QMenu* old : bar.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    bar.clear();
    for (std::size_t mi = 0; mi < menus.size(); ++mi) {
        const auto& m = menus[mi];
        QMenu* menu = bar.addMenu(QString::fromStdString(m.title));
        for (std::size_t ii = 0; ii < m.items.size(); ++ii) {
            const auto& i = m.items[ii];
            if (i.separator) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(titles[mi][ii]);
            action->setEnabled(!i.disabled);
            // Without this Qt may guess a role from the text on macOS and move items such as About
            // or Quit to another menu.
            action->setMenuRole(QAction::NoRole);
            if (i.role != EditRole::None) {
                const char* slot = edit_slot(i.role);
                QObject::connect(action, &QAction::triggered, action, [slot] {
                    // Focus is looked up at the click, not when the menu is built. A focused
                    // widget without such a slot makes invokeMethod return false, and nothing
                    // happens.
                    if (QWidget* focused = QApplication::focusWidget())
                        QMetaObject::invokeMethod(focused, slot);
                });
                // Skips the dispatch code below, which would dereference the null action of an
                // edit item.
                continue;
            }
            // Copies the record pointer out of the item, because the caller's menus may be gone
            // when the user clicks.
            const ActionRegistration* reg = i.action;
            QObject::connect(action, &QAction::triggered, action, [reg, dispatcher] {
                if (dispatcher == nullptr) return;
                // A fresh action is built for each click; if building fails, the click has no
                // effect.
                auto value = reg->build(nlohmann::json(nullptr));
                if (value) dispatcher->dispatch(QApplication::focusWidget(), **value);
            });
        }
    }
}

}  // namespace kestrava::shell
