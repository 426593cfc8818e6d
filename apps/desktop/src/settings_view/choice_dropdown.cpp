// The drop-down button and its deferred popup list.
#include "settings_view/choice_dropdown.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "controls/look.hpp"
#include "settings_view/settings_window_keys.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;

// Places the list again whenever its anchor moves or changes size.
class DropdownAnchorWatch final : public QObject {
  public:
    // The list is the parent, so the watch is deleted with it, and Qt then drops the event filter
    // from the anchor. This is why `list_` needs no null check.
    DropdownAnchorWatch(QWidget* anchor, PopupList* list) : QObject(list), list_(list) {
        anchor->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
            list_->place();
        // Returning false lets the anchor handle the event as usual; true would swallow its moves
        // and resizes.
        return false;
    }

  private:
    PopupList* list_;
};

}  // namespace

// The arguments are copied into the timer's handler, because the caller's references end before it
// runs. Calling this twice for one anchor draws two lists, so it is meant for once per render.
void open_popup_under(QWidget* anchor, const QString& menu_id, const std::vector<PopupEntry>& entries,
                      const DropdownMenu& menu, bool choice) {
    // The page is built before it joins the window: the list waits for that.
    QTimer::singleShot(0, anchor, [anchor = QPointer<QWidget>(anchor), menu_id, entries, menu, choice] {
        // A page may be replaced before the event loop gets here; with its anchor gone, there is
        // nothing to place a list under.
        if (!anchor) return;
        // The highlight travels as a flag and an index. A highlight of 2 becomes true and 2; none
        // becomes false and 0, so the 0 alone does not mean that the first entry is highlighted.
        auto* list =
            popup_list(menu.highlight.has_value(), menu.highlight.value_or(0), menu_id, entries, anchor,
                       kDropdownMenuOffset, menu.close_menu, settings::PopupCorner::Right, choice);
        if (!menu.title.isEmpty()) list->setAccessibleName(menu.title);
        new DropdownAnchorWatch(anchor, list);
        // Ties the list's life to the anchor's: when a render replaces the button, its old list
        // goes too. The list is the connection's context, so if it is deleted first, the handler
        // no longer runs.
        QObject::connect(anchor, &QObject::destroyed, list, [list] { list->deleteLater(); });
    });
}

// The button does not remember whether it is open. A click only calls `menu.toggle`, and the list
// appears when the caller draws the button again with `menu.open` set.
QWidget* choice_dropdown(const QString& button_id, const QString& menu_id, const QString& label,
                         const std::vector<PopupEntry>& entries, const DropdownMenu& menu, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(button_id);
    button->setCursor(Qt::PointingHandCursor);
    // A stop of the Tab order: Space, Return and ↓ open it (`SettingsWindowKeys`).
    button->setFocusPolicy(Qt::StrongFocus);
    button->setProperty(kDropdownProperty, true);
    button->setMinimumHeight(32);
    button->setStyleSheet(QString("QPushButton#%1 { background: %2; border: 1px solid %3; border-radius: 8px;"
                                  " padding: 0 10px; }")
                              .arg(button_id, look()(Ink::MutedBackground).name(QColor::HexArgb),
                                   look()(Ink::Border).name(QColor::HexArgb)));
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(12, 6, 10, 6);
    line->setSpacing(6);
    auto* text = page_text(label, 14, 500, 20, look()(Ink::Foreground), button);
    text->setObjectName("dropdown-label");
    // Lets the mouse through to the button, so a press on the text counts as a press on the
    // button; the chevron needs the same.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(text);
    auto* chevron = new QLabel(button);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setPixmap(controls::tinted_icon("icons/chevron-down.svg", 16, look()(Ink::MutedForeground),
                                             button->devicePixelRatioF()));
    line->addWidget(chevron);
    // A push button's own size hint counts its text and icon, which are both unset here, and not
    // the labels in its layout. The width therefore comes from the layout, once both labels are in
    // it: a label 80 wide and a chevron 16 wide give 12 + 80 + 6 + 16 + 10 = 124.
    button->setMinimumWidth(line->sizeHint().width());
    QObject::connect(button, &QPushButton::clicked, button, [toggle = menu.toggle] {
        if (toggle) toggle();
    });
    button->setAccessibleDescription(menu.title);
    if (menu.open) {
        std::vector<PopupEntry> marked = entries;
        // The match is by text and overwrites any mark the caller had set. Two entries with the
        // same label would both be marked, and a label that is not among the entries marks none.
        for (auto& entry : marked) entry.chosen = entry.label == label;
        open_popup_under(button, menu_id, marked, menu, true);
    }
    return button;
}

}  // namespace kestrava::settings_view
