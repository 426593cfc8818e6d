// The home notices' widgets and the spare-keys menu.
#include "command_view/home_notices_view.hpp"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "command/notice_bars.hpp"
#include "command_view/notice_pieces.hpp"
#include "controls/accessibility.hpp"
#include "controls/composer.hpp"
#include "controls/look.hpp"
#include "controls/notice_bar.hpp"
#include "controls/text_link.hpp"
#include "i18n/translations.hpp"
#include "kestrava/sync/backup/spare_key_state.hpp"

namespace kestrava::command_view {

namespace {

using controls::Ink;
using controls::look;
using controls::ui_font;

// The texts come from the command code as UTF-8, which is what fromStdString decodes.
QString notice_qstring(const std::string& s) {
    return QString::fromStdString(s);
}

// One line cut with "…" at the right when it does not fit.
class NoticeElidedLabel : public QLabel {
  public:
    // The whole text stays in full_, because the label's own text() holds the cut line after a
    // resize.
    NoticeElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        // The line can carry words written by other people, such as a sharer's name. Left to its
        // default, QLabel would guess the format and could render markup in them.
        setTextFormat(Qt::PlainText);
        // A screen reader reads the whole line, not what fits.
        setAccessibleName(full_);
        // With a minimum of one pixel and an ignored width hint, a long line cannot widen the card
        // or push its buttons out; the label takes the width the layout has left.
        setMinimumWidth(1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
    }

  protected:
    // Runs at each width the layout gives the label.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The cut starts from full_, not from the text shown, so a label that grows wider gets its
        // words back. Setting the shorter text does not change the width, as the horizontal policy
        // ignores the hint, so this does not set off another resize.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

  private:
    QString full_;
};

// The outlined button that the received, recovery and resend actions share. The id becomes the
// object name, by which the widget can be found. A disabled button keeps its outline and changes
// only its text colour.
QPushButton* notice_button(const QString& id, const QString& label, QWidget* parent, bool enabled = true) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(id);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(ui_font(13, 500));
    b->setEnabled(enabled);
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 8px; padding: 5px 10px;"
                       " background: transparent; } QPushButton:disabled { color: %3; }")
            .arg(look()(Ink::Foreground).name(), look()(Ink::Border).name(),
                 look()(Ink::DisabledForeground).name()));
    return b;
}

// A card reads as a group named by its heading, its line as the description; its buttons are
// its children.
void name_notice_card(QWidget* card, const QString& heading, const QString& line) {
    // Without the role and name set here, the card would be a bare frame to a screen reader, which
    // would then meet its buttons without knowing which notice they belong to.
    controls::set_accessible_role(card, QAccessible::Grouping);
    card->setAccessibleName(heading);
    card->setAccessibleDescription(line);
}

// The key that tells whether the children must be built again.
std::string home_notices_key(const command::CommandState& s, const HomeNoticesLook& l) {
    // The key joins what the cards and bars draw, so two equal keys mean the widgets can stay. A
    // value newly drawn by rebuild has to be added here too, or a change of it alone leaves the
    // earlier widgets standing. The language is part of it because the labels are translated while
    // the widgets are built.
    std::string key = l.recovery_line + '\x1f' + l.cancel_label + (l.translucent ? "T" : "O") +
                      (s.spare_key_busy ? "B" : "-") + i18n::current_locale();
    for (const auto& r : s.notices) {
        // The separators keep neighbouring values apart: the texts "ab" and "c" give a different
        // key than "a" and "bc". A row of kind 2, level 1 with the text "x" adds a row mark,
        // "2:1", a text mark and "x".
        key += '\x1e' + std::to_string(r.kind) + ':' + std::to_string(r.level);
        for (const auto& t : r.texts) key += '\x1f' + t;
    }
    // No summary adds nothing, while a present one starts with its own mark, so a summary that
    // comes or goes changes the key in either case.
    if (const auto& c = s.spare_key_summary) {
        key += "\x1d" + std::to_string(c->variant) + std::to_string(c->total) + c->keeper +
               c->keeper_name.value_or("") + (c->accepted ? "a" : "") + (c->no_account ? "n" : "");
        // Each kind becomes one character, so kind 1 adds "1"; the order of the kinds counts as
        // well.
        for (auto k : c->kinds) key += char('0' + k);
    }
    return key;
}

// The card of one received item: tile, title and line, then the open and dismiss buttons. The
// title is built from the row's first text, the sharer, and reads with an empty name when the row
// has no texts.
QWidget* received_notice_card(const command::HomeNoticeRow& row, bool translucent,
                              const HomeNoticeHandlers& h, QWidget* parent) {
    auto* card = new NoticeCard("received-notice", translucent, parent);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(12, 10, 10, 10);
    line->setSpacing(10);
    line->addWidget(command_view::received_notice_tile(card), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const std::string sharer = row.texts.empty() ? std::string() : row.texts[0];
    const QString title = notice_qstring(i18n::tr("sharing.receivedNotice", {{"name", sharer}}));
    texts->addWidget(controls::plain_text_label(title, ui_font(14, 500), Ink::Foreground, card, false));
    name_notice_card(card, title, notice_qstring(command::received_notice_line(row)));
    // This line is cut to fit rather than making the card wider; the card's description, set just
    // above, carries it whole.
    auto* detail = new NoticeElidedLabel(notice_qstring(command::received_notice_line(row)), card);
    detail->setObjectName("received-notice-line");
    detail->setFont(ui_font(13));
    QPalette pal = detail->palette();
    pal.setColor(QPalette::WindowText, look()(Ink::MutedForeground));
    detail->setPalette(pal);
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    const vault::ItemId item = row.id.value_or(vault::ItemId{});
    auto* open = notice_button("received-open", notice_qstring(i18n::tr("command.open")), card);
    // The handler and the item are copied into the lambda, since the row and the handlers are only
    // references for the length of this call while the button lives on. The card is the
    // connection's context, so the connection ends with it.
    QObject::connect(open, &QPushButton::clicked, card, [open_received = h.open_received, item] {
        if (open_received) open_received(item);
    });
    line->addWidget(open, 0, Qt::AlignVCenter);
    auto* dismiss = new QPushButton(card);
    dismiss->setObjectName("received-dismiss");
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setIcon(QIcon(
        controls::tinted_icon("icons/x.svg", 14, look()(Ink::MutedForeground), card->devicePixelRatioF())));
    dismiss->setFixedSize(24, 24);
    dismiss->setStyleSheet("QPushButton { border: none; background: transparent; }");
    // The button shows only an icon, so a screen reader has nothing else to read for it.
    dismiss->setAccessibleName(notice_qstring(i18n::tr("common.close")));
    QObject::connect(dismiss, &QPushButton::clicked, card, [dismiss_received = h.dismiss_received, item] {
        if (dismiss_received) dismiss_received(item);
    });
    line->addWidget(dismiss, 0, Qt::AlignVCenter);
    return card;
}

// The card takes its line and button label from the look, not from a row: the window works out the
// line against the clock before each draw, and the label from its recovery banner's state. Both
// are in the key, so a changed line or label builds the card again.
QWidget* recovery_notice_card(const HomeNoticesLook& l, const HomeNoticeHandlers& h, QWidget* parent) {
    auto* card = new NoticeCard("recovery-notice", l.translucent, parent);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(12, 10, 10, 10);
    line->setSpacing(10);
    line->addWidget(command_view::recovery_notice_tile(card), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(controls::plain_text_label(notice_qstring(i18n::tr("recovery.bannerTitle")),
                                                ui_font(14, 500), Ink::Foreground, card));
    name_notice_card(card, notice_qstring(i18n::tr("recovery.bannerTitle")), notice_qstring(l.recovery_line));
    auto* detail =
        controls::plain_text_label(notice_qstring(l.recovery_line), ui_font(13), Ink::MutedForeground, card);
    detail->setObjectName("recovery-notice-line");
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    auto* cancel = notice_button("recovery-cancel", notice_qstring(l.cancel_label), card);
    // The handler is copied, so the button does not depend on the caller's struct staying alive.
    QObject::connect(cancel, &QPushButton::clicked, card, [cancel_recovery = h.cancel_recovery] {
        if (cancel_recovery) cancel_recovery();
    });
    line->addWidget(cancel, 0, Qt::AlignVCenter);
    return card;
}

// The card that sums up the spare keys. describe_spare_keys_card turns the summary and the busy
// flag into the words, picture and button; this function only lays them out.
QWidget* spare_keys_notice_card(const command::SpareKeySummary& summary, bool busy, bool translucent,
                                const HomeNoticeHandlers& h, QWidget* parent) {
    const auto c = command::describe_spare_keys_card(summary, busy);
    auto* card = new NoticeCard("spare-keys", translucent, parent);
    name_notice_card(card, notice_qstring(c.heading), notice_qstring(c.line));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(12);
    auto* art = new QLabel(card);
    art->setObjectName("spare-keys-illustration");
    // A pixmap does not tell which picture it came from, so the asset's name is kept beside it as
    // a property.
    art->setProperty("asset", notice_qstring(c.illustration));
    // The picture is made for the screen's pixel ratio, so 56 by 42 is its size in layout units
    // and it stays sharp on a dense display.
    art->setPixmap(controls::full_color_image(c.illustration, 56, 42, card->devicePixelRatioF()));
    art->setFixedSize(56, 42);
    line->addWidget(art, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading_row = new QHBoxLayout;
    heading_row->setSpacing(6);
    auto* heading =
        controls::plain_text_label(notice_qstring(c.heading), ui_font(14, 500), Ink::Foreground, card, false);
    heading->setObjectName("spare-keys-heading");
    heading_row->addWidget(heading);
    // The count beside the heading is optional; without it the heading stands alone in its row.
    if (c.of_total) {
        auto* of = controls::plain_text_label(notice_qstring(*c.of_total), ui_font(12), Ink::MutedForeground,
                                              card, false);
        of->setObjectName("spare-keys-of");
        heading_row->addWidget(of);
    }
    // The stretch takes the spare width, so heading and count stay together at the left.
    heading_row->addStretch(1);
    texts->addLayout(heading_row);
    auto* detail =
        controls::plain_text_label(notice_qstring(c.line), ui_font(13), Ink::MutedForeground, card);
    detail->setObjectName("spare-keys-line");
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    // Stays null for a card whose description asks for neither button, and then nothing is
    // connected or added.
    QPushButton* button = nullptr;
    if (c.button == command::SpareKeysButton::Leave)
        button = controls::text_link("spare-keys-leave", notice_qstring(c.button_label), card);
    else if (c.button == command::SpareKeysButton::Resend)
        button = notice_button("spare-keys-resend", notice_qstring(c.button_label), card, c.button_enabled);
    if (button) {
        // Leave and Resend share one handler. Which of them is meant is not passed on: the
        // window's spare-key operations are called with the current state.
        QObject::connect(button, &QPushButton::clicked, card, [action = h.spare_keys_action] {
            if (action) action();
        });
        line->addWidget(button, 0, Qt::AlignVCenter);
    }
    return card;
}

}  // namespace

// Only an opaque card gets the shadow. The effect belongs to the widget once it is set, so nothing
// has to delete it.
NoticeCard::NoticeCard(const QString& id, bool translucent, QWidget* parent) : QFrame(parent) {
    setObjectName(id);
    if (!translucent) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 70));
        setGraphicsEffect(shadow);
    }
}

// A left press on the card stops here. Otherwise it would go on to the parent: for the spare-keys
// menu that is the away area, where a press inside the box would close the menu. Other buttons
// take the default way.
void NoticeCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QFrame::mousePressEvent(event);
}

void NoticeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(look()(Ink::Border), 1));
    p.setBrush(look()(Ink::Card));
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: on a card 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// The column starts empty and is filled by rebuild. Its bottom margin is part of the height that
// height_for reports, so the list keeps a gap of 8 below the last notice.
HomeNoticesView::HomeNoticesView(HomeNoticeHandlers handlers, QWidget* parent)
    : QWidget(parent), handlers_(std::move(handlers)) {
    setObjectName("home-notices");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(8);
}

// Brings the view in line with the record and builds the widgets again only when the key differs,
// so a redraw for some other reason leaves the buttons, and a press in progress, alone.
void HomeNoticesView::show_state(const command::CommandState& state, const HomeNoticesLook& l) {
    const bool any = !state.notices.empty() || state.spare_key_summary.has_value();
    // Set before the key is compared: the window hides the view away from home, and coming back
    // with unchanged notices must still show it. The window reads isHidden() right after this
    // call, so it has to be settled here.
    setVisible(any);
    const std::string key = home_notices_key(state, l);
    if (key == shown_key_) return;
    shown_key_ = key;
    rebuild(state, l);
}

// The height the notices need at this width, which the window stores as the room the list leaves
// for them and later uses as their geometry. It is 0 for a hidden view that was never filled.
int HomeNoticesView::height_for(int width) const {
    if (isHidden() && shown_key_.empty()) return 0;
    // An empty column would still report its bottom margin of 8, leaving a gap above a list
    // without notices.
    if (layout()->count() == 0) return 0;
    // Wrapped text gets taller as the width shrinks, so the layout is asked for this very width
    // where it can answer; otherwise its hint holds for any width.
    return layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
}

// Empties the column and fills it from the record, in a fixed order from top to bottom: one card,
// the bars, the spare-keys card.
void HomeNoticesView::rebuild(const command::CommandState& state, const HomeNoticesLook& l) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (auto* item = column->takeAt(0)) {
        if (auto* w = item->widget()) {
            // A rebuild can follow from a click on one of these very buttons, so the widget is not
            // deleted while its signal may still be running. It is hidden at once, because until
            // the event loop deletes it, it would still be painted among the new ones.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item over to the caller, and deleting the item does not delete
        // its widget.
        delete item;
    }
    // Only the first card notice is drawn; a further one gets its turn when the first has left the
    // record.
    if (const auto first = command::first_card_notice(state.notices)) {
        const auto& row = state.notices[*first];
        column->addWidget(row.kind == 0 ? recovery_notice_card(l, handlers_, this)
                                        : received_notice_card(row, l.translucent, handlers_, this));
    }
    for (const auto& bar : command::home_notice_bars(state.notices, state.spare_key_busy)) {
        controls::NoticeBarContent content{notice_qstring(bar.id),
                                           notice_qstring(bar.icon),
                                           bar.title ? notice_qstring(*bar.title) : QString(),
                                           notice_qstring(bar.text),
                                           {},
                                           bar.busy};
        // A copy, because the buttons' lambdas keep the row after the record's list of notices may
        // have changed.
        const command::HomeNoticeRow row = state.notices[bar.row];
        for (const auto& a : bar.actions) {
            std::function<void()> clicked;
            switch (a.kind) {
                case command::NoticeActionKind::Agree:
                case command::NoticeActionKind::Decline:
                    // Both answers share one handler; the flag is fixed here for each button, so
                    // Decline calls keeping with false.
                    clicked = [keeping = handlers_.keeping,
                               agree = a.kind == command::NoticeActionKind::Agree, row] {
                        if (keeping) keeping(agree, row);
                    };
                    break;
                case command::NoticeActionKind::SeeInvite:
                    clicked = handlers_.see_invite;
                    break;
            }
            content.actions.push_back({notice_qstring(a.id), notice_qstring(a.label), std::move(clicked)});
        }
        // A bar without a title is named by its text and gets no description, so a screen reader
        // does not read the same words twice. With a title, the title is the name and the text the
        // description.
        const QString heading = bar.title ? notice_qstring(*bar.title) : notice_qstring(bar.text);
        const QString line = bar.title ? notice_qstring(bar.text) : QString();
        auto* shown = new controls::NoticeBar(std::move(content), this);
        name_notice_card(shown, heading, line);
        column->addWidget(shown);
    }
    if (state.spare_key_summary)
        column->addWidget(spare_keys_notice_card(*state.spare_key_summary, state.spare_key_busy,
                                                 l.translucent, handlers_, this));
    // Children made after the view was shown stay hidden, and out of the layout, until shown.
    for (int i = 0; i < column->count(); ++i)
        if (auto* w = column->itemAt(i)->widget()) w->show();
}

// The menu's widget is also the area around its box, where a press counts as leaving. It starts
// hidden, and show_state opens it.
SpareKeysMenuView::SpareKeysMenuView(SpareKeysMenuHandlers handlers, QWidget* parent)
    : QWidget(parent), handlers_(std::move(handlers)) {
    setObjectName("spare-keys-away");
    hide();
}

// Presses that reach this widget fell beside the box, since the box keeps its own left presses.
// Other mouse buttons do not close the menu.
void SpareKeysMenuView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    if (handlers_.away) handlers_.away();
}

void SpareKeysMenuView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The box is centred at a width of at most 380. In a window 1000 wide it starts at 310; in one
    // 300 wide it starts at 0 and takes the full 300. Before the first rebuild there is no box to
    // place.
    if (box_)
        box_->setGeometry(std::max(0, (width() - 380) / 2), 84, std::min(380, width()),
                          box_->sizeHint().height());
}

// Follows the record: closed drops the box, open builds it if something drawn has changed.
void SpareKeysMenuView::show_state(const command::CommandState& state) {
    setVisible(state.spare_keys_input_open);
    if (!state.spare_keys_input_open) {
        // With the key cleared, the next opening builds a new box even if the state is the same as
        // before. The pointers are nulled at once, because the box itself lives on until the event
        // loop deletes it and a resize must not touch it; the field is its child and goes with it.
        shown_key_.clear();
        if (box_) {
            box_->deleteLater();
            box_ = nullptr;
            field_ = nullptr;
        }
        return;
    }
    // The typed address is left out on purpose of the key: each keystroke changes the record, and
    // a rebuild for it would replace the field under the user's cursor. The field already shows
    // what was typed. The mark used for no error keeps that case apart from an empty error text.
    const std::string key = std::string(state.spare_keys_sending ? "S" : "-") +
                            (state.recovery_chosen ? "r" : "-") + (state.key_chosen ? "k" : "-") +
                            state.spare_keys_error.value_or("\x1f") + i18n::current_locale();
    if (key == shown_key_ && box_) return;
    shown_key_ = key;
    rebuild(state);
    // Puts the menu above its sibling widgets, so that it covers them and gets their presses.
    raise();
}

void SpareKeysMenuView::rebuild(const command::CommandState& state) {
    // Read before the field is replaced below.
    const bool had_focus = field_ && field_->hasFocus();
    // Deleted later, not now: Enter in the field or a click on the invite button can lead here
    // while the old box's own signal is being handled.
    if (box_) box_->deleteLater();
    // The menu's box is drawn as an opaque card, with its shadow, whatever the window's look is.
    auto* box = new NoticeCard("spare-keys-menu", false, this);
    box_ = box;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    column->addWidget(controls::plain_text_label(notice_qstring(i18n::tr("backup.leaveWith")),
                                                 ui_font(15, 500), Ink::Foreground, box));
    column->addWidget(controls::plain_text_label(notice_qstring(i18n::tr("backup.pickSomeone")), ui_font(13),
                                                 Ink::MutedForeground, box));
    field_ = new QLineEdit(box);
    // Named as its placeholder reads: a screen reader does not read the placeholder as a name.
    controls::name_element(field_, "spare-keys-email", notice_qstring(i18n::tr("backup.email")));
    field_->setPlaceholderText(notice_qstring(i18n::tr("backup.email")));
    // Brings the address back from the record after a rebuild. Text set by code does not emit
    // textEdited, so this is not reported back as typing.
    field_->setText(notice_qstring(state.spare_keys_email));
    field_->setFrame(false);
    field_->setFont(ui_font(14));
    field_->setStyleSheet("background: transparent; color: " + look()(Ink::Foreground).name());
    QObject::connect(field_, &QLineEdit::textEdited, box,
                     [edited = handlers_.email_edited](const QString& text) {
                         if (edited) edited(text.toStdString());
                     });
    // Enter does the same as the invite button.
    QObject::connect(field_, &QLineEdit::returnPressed, box, [invite = handlers_.invite] {
        if (invite) invite();
    });
    // An error outranks the focus: a focused field with an error gets the error colour, not the
    // ring.
    const Ink border = state.spare_keys_error ? Ink::Error : had_focus ? Ink::Ring : Ink::Border;
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(controls::composer_frame(field_, look()(border), box), 1);
    auto* send = controls::send_button("spare-keys-invite", notice_qstring(i18n::tr("backup.invite")),
                                       state.spare_keys_sending, false, box);
    QObject::connect(send, &QAbstractButton::clicked, box, [invite = handlers_.invite] {
        if (invite) invite();
    });
    row->addWidget(send);
    column->addLayout(row);
    if (state.spare_keys_error) {
        auto* error =
            controls::plain_text_label(notice_qstring(*state.spare_keys_error), ui_font(13), Ink::Error, box);
        error->setObjectName("spare-keys-error");
        column->addWidget(error);
    }
    column->addWidget(controls::plain_text_label(notice_qstring(i18n::tr("backup.bothHeading")),
                                                 ui_font(13, 500), Ink::Foreground, box));
    // The checkboxes hand over the kind as an int, the window's handler takes a byte. The choice
    // is kept in the record, and a changed choice changes the key, so the box is built again with
    // the new marks.
    const auto choose = [choose = handlers_.choose](int kind) {
        if (choose) choose(std::uint8_t(kind));
    };
    column->addWidget(controls::checkbox_with_hint(choose, "spare-keys-recovery", sync::kRecoveryCodeKind,
                                                   state.recovery_chosen,
                                                   notice_qstring(i18n::tr("backup.pinnedRecovery")),
                                                   notice_qstring(i18n::tr("backup.recoveryHint")), box));
    column->addWidget(controls::checkbox_with_hint(
        choose, "spare-keys-key", sync::kAccountKeyKind, state.key_chosen,
        notice_qstring(i18n::tr("backup.pinnedKey")), notice_qstring(i18n::tr("backup.keyHint")), box));
    column->addWidget(controls::plain_text_label(notice_qstring(i18n::tr("backup.bothHint")), ui_font(12),
                                                 Ink::MutedForeground, box));
    // The box is placed here as well as in resizeEvent, with the same numbers, because replacing
    // it does not resize the menu itself. The height is read last, once all rows, including an
    // error line, are in the column.
    box->setGeometry(std::max(0, (width() - 380) / 2), 84, std::min(380, width()), box->sizeHint().height());
    // A child made after its parent was shown stays hidden until it is shown itself.
    box->show();
    // The new field takes the keyboard focus when the menu opens and after a rebuild, so typing
    // can go on without another click.
    if (had_focus || !field_->hasFocus()) field_->setFocus();
}

}  // namespace kestrava::command_view
