/*
 * Builds the widgets that dialogs are put together from, and gives a window a button that Return
 * presses. Colours are read from `controls::look()` while a widget is built and written into its
 * style sheet as fixed values, so a widget shows a changed look only once it is built again. The
 * default button is tied to its window through dynamic properties alone: one call marks the
 * button, another puts a single event filter on the window, and the filter searches for the marked
 * button at the key press. The two calls may therefore come in either order, and a redraw may
 * replace the button without telling the window.
 */
#include "window/dialog/dialog_parts.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/accessibility.hpp"
#include "controls/look.hpp"

namespace kestrava::window {

namespace {

using controls::Ink;

// Plain text: headings and rows name files, browsers' reasons and people as they came.
QLabel* text_label(const QString& text, int pixels, int line, int weight, Ink ink, QWidget* parent) {
    auto* label = new QLabel(parent);
    // QLabel would otherwise guess the format, and a file name that looks like HTML would be
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(controls::ui_font(pixels, weight));
    label->setStyleSheet(
        QString("color: %1; line-height: %2px;").arg(controls::look()(ink).name(QColor::HexArgb)).arg(line));
    return label;
}

// A dynamic property lets a plain QPushButton carry the mark, so no subclass is needed.
constexpr const char* kDefaultButtonProperty = "kestrava-default-button";

// Return or Enter that reached the window unanswered presses its shown default button.
class DefaultOnReturn final : public QObject {
  public:
    using QObject::QObject;
    // The filter sits on the window itself, so it sees a key only when the focused child ignored
    // it and Qt passed it up the parents, or when the window has the focus. False lets the key go
    // on; true, returned only after a click, ends it here.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad's Enter carries KeypadModifier, so that bit is masked out before the test.
        // Other modifiers still count: Ctrl+Return is not a press of the default button.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        // A line edit already had its Return (its own submit) and passes the key on regardless.
        if (qobject_cast<const QLineEdit*>(QApplication::focusWidget()) != nullptr) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        QPushButton* b = window != nullptr ? default_button(window) : nullptr;
        if (b == nullptr) return false;
        b->click();
        return true;
    }

    // Takes the first match among all descendants, so of two marked buttons a hidden or disabled
    // one gives way to the other. `isVisibleTo` asks whether the button would show if the window
    // did, which gives the right answer before the window is shown too.
    static QPushButton* default_button(QWidget* window) {
        for (auto* b : window->findChildren<QPushButton*>()) {
            if (b->property(kDefaultButtonProperty).toBool() && b->isVisibleTo(window) && b->isEnabled())
                return b;
        }
        return nullptr;
    }
};

}  // namespace

// Sets the mark without clearing it on other buttons. When two marked buttons show and are
// enabled, the first that `default_button` finds gets the press.
void make_default_button(QPushButton* button) {
    button->setProperty(kDefaultButtonProperty, true);
}

// The property on the window makes a repeated call do nothing, so content that is rebuilt does not
// pile up filters. The filter is the window's child and goes with it.
void press_default_on_return(QWidget* window) {
    constexpr const char* kHears = "kestrava-default-on-return";
    if (window->property(kHears).toBool()) return;
    window->setProperty(kHears, true);
    window->installEventFilter(new DefaultOnReturn(window));
}

// A window remembers its focus child even while it is inactive. That child keeps the focus as long
// as it would still show; only a missing or hidden one, or the window itself, gives way to the
// default button. Without a default button nothing changes.
void focus_default_button(QWidget* window) {
    const QWidget* f = window->focusWidget();
    if (f != nullptr && f != window && f->isVisibleTo(window)) return;
    if (QPushButton* b = DefaultOnReturn::default_button(window)) b->setFocus(Qt::OtherFocusReason);
}

QPushButton* dialog_button(const QString& id, const QString& label, int style,
                           std::optional<std::string_view> icon, QWidget* parent) {
    const auto& look = controls::look();
    auto* b = new QPushButton(label, parent);
    b->setObjectName(id);
    b->setFocusPolicy(Qt::TabFocus);
    // In a QDialog an auto-default button can be picked by Qt for Return, which would compete with
    // the marked button. With this off, QPushButton answers Space but not Return, hence the next
    // call.
    b->setAutoDefault(false);
    controls::press_on_return(b);
    b->setMinimumHeight(36);
    b->setFont(controls::ui_font(14, 500));
    const QColor ink = style == 1 ? look(Ink::KeyForeground) : look(Ink::Foreground);
    if (icon) b->setIcon(QIcon(controls::tinted_icon(*icon, 16, ink, 2)));
    // Style values other than 1 and 2 fall through to the plain fill. Only style 1 changes the
    // text colour as well.
    const QColor fill = style == 2   ? look(Ink::Error)
                        : style == 1 ? look(Ink::Key)
                                     : look(Ink::MutedBackground);
    // Disabled (a busy Cancel, a confirm waiting for valid input) shows at half strength.
    const auto faded = [](const QColor& c) {
        // The colour's own alpha is dropped: (200, 100, 50) becomes rgba(200, 100, 50, 50%)
        // whether or not it was opaque.
        return QString("rgba(%1, %2, %3, 50%)").arg(c.red()).arg(c.green()).arg(c.blue());
    };
    // The keyboard's button carries a ring in the text colour (the accent's own would vanish on an
    // accent button); the same width of border stays clear otherwise.
    b->setStyleSheet(
        QString("QPushButton { background: %1; color: %2; border-radius: 10px; padding: 0 14px;"
                " border: 2px solid transparent; }"
                "QPushButton:focus { border-color: %5; }"
                "QPushButton:disabled { background: %3; color: %4; }")
            .arg(fill.name(), ink.name(), faded(fill), faded(ink), look(Ink::Foreground).name()));
    return b;
}

QWidget* window_heading(const QString& title, const QString& description, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName("window-heading");
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* t = text_label(title, 24, 28, 700, Ink::Foreground, block);
    t->setObjectName("heading-title");
    // The title is a plain label to Qt; the role is what tells a screen reader that it is a
    // heading.
    controls::set_accessible_role(t, QAccessible::Heading);
    v->addWidget(t);
    // An empty description gets no label at all, since an empty one would still add the 8-point
    // spacing below the title.
    if (!description.isEmpty()) {
        auto* d = text_label(description, 14, 20, 400, Ink::SubtleForeground, block);
        d->setObjectName("heading-description");
        v->addWidget(d);
    }
    return block;
}

QWidget* bordered_card(const QString& id, QWidget* parent) {
    auto* c = new QWidget(parent);
    c->setObjectName(id);
    // Lets a plain QWidget paint the border and background of its style sheet.
    c->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border to the card; a rule without one would give every child
    // widget a border as well. `id` therefore has to be usable as a style sheet name, without
    // spaces.
    c->setStyleSheet(QString("#%1 { border: 1px solid %2; border-radius: 12px; background: %3; }")
                         .arg(id, controls::look()(Ink::Border).name(QColor::HexArgb),
                              controls::look()(Ink::Card).name(QColor::HexArgb)));
    return c;
}

QWidget* labelled_rows(const std::vector<std::pair<QString, QString>>& rows, QWidget* parent) {
    auto* card = bordered_card("labelled-rows", parent);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    const QString line = controls::look()(Ink::Border).name(QColor::HexArgb);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* row = new QWidget(card);
        // The index makes each name unique, so the style sheet selector below matches this row
        // alone.
        row->setObjectName(QString("labelled-row-%1").arg(i));
        row->setAttribute(Qt::WA_StyledBackground);
        // With three rows, rows 1 and 2 draw a line above themselves and row 0 none, so lines fall
        // only between rows and none doubles the card's own border. An empty list gives an empty
        // card.
        if (i > 0)
            row->setStyleSheet(QString("#labelled-row-%1 { border-top: 1px solid %2; }").arg(i).arg(line));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(16, 14, 16, 14);
        h->setSpacing(12);
        auto* label = text_label(rows[i].first, 14, 20, 500, Ink::Foreground, row);
        label->setFixedWidth(96);
        h->addWidget(label, 0, Qt::AlignTop);
        h->addWidget(text_label(rows[i].second, 14, 20, 400, Ink::MutedForeground, row), 1);
        v->addWidget(row);
    }
    return card;
}

QWidget* notice_row(int kind, const QString& text, QWidget* parent) {
    static constexpr const char* kIcons[] = {"icons/info.svg", "icons/triangle-alert.svg",
                                             "icons/triangle-alert.svg", "icons/circle-check.svg"};
    static constexpr const char* kColours[] = {"#2f6fdf", "#c98a00", "#d23f3f", "#2e9d5b"};
    // Kind 7 becomes 3 and -1 becomes 0, so the index stays inside both tables. The tables must
    // keep four entries in the same order, and the object name carries the clamped kind.
    kind = std::clamp(kind, 0, 3);
    auto* row = new QWidget(parent);
    row->setObjectName(QString("notice-%1").arg(kind));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* icon = new QLabel(row);
    // The 18-point icon is centred in the 20 points also passed as the text's line, so it stands
    // beside the first line when the text wraps.
    icon->setFixedHeight(20);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(
        controls::tinted_icon(kIcons[kind], 18, QColor(kColours[kind]), row->devicePixelRatioF()));
    h->addWidget(icon, 0, Qt::AlignTop);
    h->addWidget(text_label(text, 14, 20, 400, Ink::Foreground, row), 1);
    return row;
}

QWidget* dialog_footer(QWidget* first, QWidget* second, QWidget* parent) {
    auto* footer = new QWidget(parent);
    footer->setObjectName("dialog-footer");
    auto* h = new QHBoxLayout(footer);
    h->setContentsMargins(0, 4, 0, 0);
    h->setSpacing(12);
    // The stretch comes first and takes up the spare width, which pushes the buttons to the right
    // end.
    h->addStretch(1);
    // Without `first`, a given `second` is not added either and keeps the parent it had.
    if (first == nullptr) return footer;
    // The footer becomes the button's owner, whatever its parent was before.
    first->setParent(footer);
    h->addWidget(first);
    if (second != nullptr) {
        second->setParent(footer);
        h->addWidget(second);
    }
    return footer;
}

}  // namespace kestrava::window
