// The keep pane's widgets, rebuilt from the look after every change of the pane.
#include "command_view/details/keep_pane_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "command_view/details/sheet_parts.hpp"
#include "controls/composer.hpp"
#include "design/qt_text.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command_view {
namespace {

namespace keep = command::details::keep;
using controls::Ink;
using design::q;

// Used for the panel's fixed width and again when the menu is placed, so the two stay in step.
constexpr int kKeepMenuWidth = 184;
constexpr int kKeepListMax = 224;  // 14 rem

// The email is the title when there is no name and moves to the subtitle when there is one, so it
// appears once either way.
PersonRowLook keeper_row_look(const keep::KeeperRowLook& look) {
    return {.id = look.id,
            .height = look.height,
            .radius = 12,
            .left = 12,
            .avatar = look.avatar,
            .title = look.name.value_or(look.email),
            .subtitle = look.name ? std::optional<std::string>(look.email) : std::nullopt,
            .trigger = look.status,
            .highlighted = look.active};
}

QLabel* plain_label(const std::string& text, const QString& id, int size, Ink ink, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(id);
    label->setTextFormat(Qt::PlainText);
    label->setText(q(text));
    label->setWordWrap(true);
    label->setFont(controls::ui_font(size, 400));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, sheet_ink(ink));
    label->setPalette(pal);
    return label;
}

}  // namespace

KeepPaneView::KeepPaneView(command::details::DetailsPane& pane, command::details::DetailsServices& services,
                           QLineEdit* field, QWidget* parent)
    : QWidget(parent), pane_(pane), services_(services) {
    setObjectName("keep-pane");
    // A pane without a look gets an empty one: no rows, no message and no menu, so the later steps
    // need no check of their own.
    look_ = keep::keep_pane_look(pane, services).value_or(keep::KeepPaneLook{});
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    field->setPlaceholderText(q(look_.placeholder));
    field->setFont(controls::ui_font(14, 400));
    field->setFrame(false);
    field->setStyleSheet(QString("QLineEdit { background: transparent; border: none; color: %1; }")
                             .arg(sheet_ink(Ink::Foreground).name()));
    // A widget that was hidden explicitly does not reappear with its parent, so the field has to
    // be shown itself.
    field->show();
    // The field keeps its focus ring while a row's menu is open, since that focus also belongs to
    // this pane.
    const bool focused = pane.focus == command::details::DetailsFocus::KeepInput ||
                         pane.focus == command::details::DetailsFocus::KeepMenu;
    // An error takes precedence over focus: a focused field with an error gets the error colour,
    // not the ring.
    const QColor border = look_.field_error ? sheet_ink(Ink::Error)
                          : focused         ? sheet_ink(Ink::Ring)
                                            : sheet_ink(Ink::InputBorder);
    auto* frame = controls::composer_frame(field, border, this);
    frame->setObjectName("keep-field");
    top->addWidget(frame, 1);
    // The last flag is set only when some other work keeps the pane busy. While the invitation
    // itself is being sent, `sending` is passed as true and this flag as false.
    auto* send = controls::send_button("keep-invite", q(look_.invite_tooltip), look_.sending,
                                       look_.busy && !look_.sending, this);
    connect(send, &QAbstractButton::clicked, this, [this] { keep::submit_keep_invite(pane_, services_); });
    top->addWidget(send);
    col->addLayout(top);

    if (look_.message) {
        auto* message = plain_label(*look_.message, "keep-error", 12, Ink::Error, this);
        message->setContentsMargins(4, 0, 4, 0);
        col->addWidget(message);
    }
    if (!look_.rows.empty()) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName("keep-list");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area, its viewport and the body would otherwise paint their own background
        // over the popover drawn in `paintEvent`.
        scroll->setStyleSheet(
            "#keep-list, #keep-list > QWidget, #keep-list-body { background: transparent; }");
        auto* body = new QWidget;
        body->setObjectName("keep-list-body");
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        int height = 0;
        for (std::size_t i = 0; i < look_.rows.size(); ++i) {
            // The handlers know their row by its index alone. That holds because the widgets are
            // rebuilt after a change, so the index must keep matching the order of the rows in the
            // look.
            auto* row = new PersonRow(
                keeper_row_look(look_.rows[i]), [this, i] { keep::hover_keeper_row(pane_, services_, i); },
                [this, i] { keep::open_keeper_menu(pane_, services_, i); }, body);
            // `rows_` has the same order and length as the look's rows; the scroll target and the
            // menu's anchor are both looked up in it by index.
            rows_.push_back(row);
            rows->addWidget(row);
            height += look_.rows[i].height;
        }
        // The body already has its layout at this point, which QScrollArea needs in order to size
        // and show the widget it is given.
        scroll->setWidget(body);
        // The list is as tall as its rows until it reaches the limit. With rows of 48 px, four
        // give 192, while six would need 288 and are held at 224, so the list scrolls.
        scroll->setFixedHeight(std::min(height, kKeepListMax));
        col->addWidget(scroll);
        // The scroll request is used once and then cleared, so the next rebuild doesn't pull the
        // list back to that row. The comparison with the row count guards against an index from a
        // longer list.
        if (pane.keep_pane && pane.keep_pane->scroll_to && *pane.keep_pane->scroll_to < rows_.size()) {
            scroll->ensureWidgetVisible(rows_[*pane.keep_pane->scroll_to], 0, 0);
            pane.keep_pane->scroll_to.reset();
        }
    }
    auto* hint = plain_label(look_.hint, "keep-hint", 14, Ink::MutedForeground, this);
    hint->setContentsMargins(12, 4, 12, 8);
    col->addWidget(hint);
    adjustSize();
}

// The veil and the menu are made on `host` instead of this widget, so the menu can reach past the
// pane's edge. They also don't go away with the pane, so `drop_floating` has to remove them. Here
// they are only created; `place_floating` gives them their position and shows them.
void KeepPaneView::build_floating(QWidget* host) {
    if (!look_.menu_row) return;
    menu_veil_ = new PressVeil(
        "keep-menu-away", [this] { keep::close_keeper_menu(pane_, services_); }, host);
    auto* panel = menu_panel("keep-menu", host);
    keymap::set_key_context(panel, "CommandMenu");
    panel->setFocusPolicy(Qt::StrongFocus);
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(6, 6, 6, 6);
    col->setSpacing(0);
    // The row is copied into each entry's handler, so a choice applies to the row the menu was
    // built for.
    const std::size_t row = *look_.menu_row;
    for (std::size_t i = 0; i < look_.options.size(); ++i) {
        const auto& o = look_.options[i];
        col->addWidget(new MenuEntry(
            {o.id, o.label, o.danger ? sheet_ink(Ink::Error) : sheet_ink(Ink::Foreground), o.checked,
             o.highlighted, true},
            [this, i] { keep::highlight_keeper_option(pane_, services_, i); },
            [this, row, i] { keep::choose_keeper_option(pane_, services_, row, i); }, panel));
    }
    panel->setFixedWidth(kKeepMenuWidth);
    menu_ = panel;
}

void KeepPaneView::place_floating(QWidget* host) {
    if (menu_ == nullptr || !look_.menu_row || *look_.menu_row >= rows_.size()) return;
    // `geometry()` is measured in the parent's coordinates, so the veil covers the pane exactly
    // when `host` is that parent.
    menu_veil_->setGeometry(geometry());
    menu_veil_->show();
    // The veil is raised before the menu is raised below. In the opposite order it would lie over
    // the menu and take the presses meant for its entries.
    menu_veil_->raise();
    QWidget* anchor = rows_[*look_.menu_row];
    const QSize size(kKeepMenuWidth, menu_->sizeHint().height());
    // The menu hangs under its row with the right edges aligned: in a row 300 px wide it starts at
    // x = 116.
    QPoint at = anchor->mapTo(host, QPoint(anchor->width() - size.width(), anchor->height()));
    // Near the bottom the menu moves up over its row to keep 4 px free: in a host 500 high, a menu
    // of 120 starts at 376 at the lowest.
    at.setY(std::min(at.y(), host->height() - size.height() - 4));
    // The inner maximum keeps the upper bound from falling below the lower one, which `std::clamp`
    // does not allow. A host 150 wide would give -38, so both bounds become 4.
    at.setX(std::clamp(at.x(), 4, std::max(4, host->width() - size.width() - 4)));
    menu_->setGeometry(QRect(at, size));
    menu_->show();
    menu_->raise();
}

// Hiding and detaching take effect at once, while the deletion waits for the event loop, so this
// can be called from a handler of the menu itself. Clearing the pointers makes a second call do
// nothing and lets `place_floating` return early.
void KeepPaneView::drop_floating() {
    for (QWidget* w : {menu_, menu_veil_}) {
        if (w == nullptr) continue;
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    menu_ = menu_veil_ = nullptr;
}

void KeepPaneView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_popover(p, rect());
}

// Presses on the pane's empty parts end here instead of passing to the widget that contains it.
void KeepPaneView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

}  // namespace kestrava::command_view
