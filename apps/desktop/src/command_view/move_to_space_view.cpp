/*
 * Draws the move pane and passes keys and pointer input to the move_to functions, which hold the
 * rules. Each input method runs one of them on state_ and gets back a step; apply then redraws,
 * posts an event to on_event, or both. Rows never change themselves: they report to the pane, and
 * refresh writes the state back into them. The constructor builds the widgets and fills them once,
 * while keys and people counts are connected afterwards by the opener. Without destinations, the
 * list, the "from" box and the primary button are not built, and refresh leaves them alone.
 */
#include "command_view/move_to_space_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "account/server.hpp"
#include "actions/actions.hpp"
#include "command/icon_images.hpp"
#include "command/move_to/move_texts.hpp"
#include "command_view/pane_frame.hpp"
#include "command_view/trash_dialog.hpp"
#include "controls/accessibility.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "window/dialog/dialog_parts.hpp"

namespace kestrava::command_view {

namespace mt = command::move_to;
using controls::Ink;
using controls::look;

namespace {

QString move_text(const std::string& s) {
    return QString::fromStdString(s);
}

// Tints the icon for the parent's pixel ratio and keeps its path in a property, so the widget
// still tells which icon it shows. The size is passed along because a string_view need not end in
// a null character.
QLabel* move_icon_label(std::string_view icon, Ink ink, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(controls::tinted_icon(icon, 18, look()(ink), parent->devicePixelRatioF()));
    l->setProperty("kestrava.icon", QString::fromUtf8(icon.data(), qsizetype(icon.size())));
    return l;
}

}  // namespace

// One place to move to: its icon, name, people count and digit; the pointer highlights it and a
// click chooses it.
// A destination reads as an item of the destinations' list, selected while it is the chosen one.
class MoveRowView : public QWidget, public controls::SelectableWidget {
  public:
    // The index must be the destination's position in the pane's state, since hover and click
    // report nothing else. The pane is held by reference, which works because the rows live inside
    // it.
    MoveRowView(std::size_t index, const mt::MoveDestination& destination, MoveToSpaceView& pane,
                QWidget* parent)
        : QWidget(parent), index_(index), pane_(pane) {
        setObjectName(QStringLiteral("move-space%1").arg(index));
        controls::set_accessible_role(this, QAccessible::ListItem);
        setAccessibleName(move_text(destination.name));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(12);
        // The muted tint matches chosen_ starting as false; show_state relies on that when it
        // skips an unchanged row.
        icon_ = move_icon_label(destination.space ? "icons/users.svg" : "icons/user.svg",
                                Ink::MutedForeground, this);
        row->addWidget(icon_);
        auto* names = new QVBoxLayout();
        names->setSpacing(0);
        names->addWidget(
            plain_label(move_text(destination.name), controls::ui_font(16, 500), Ink::Foreground, this));
        // Starts empty and is filled by show_state, because the people counts may arrive after the
        // pane is shown.
        people_ = plain_label(QString(), controls::ui_font(12), Ink::MutedForeground, this);
        people_->setObjectName("move-people");
        names->addWidget(people_);
        row->addLayout(names, 1);
        // Only the first kDigitRows rows carry a digit, counted from one: index 0 shows 1.
        if (index < mt::kDigitRows) {
            auto* badge = plain_label(QString::number(index + 1), controls::ui_font(12, 600),
                                      Ink::MutedForeground, this);
            badge->setObjectName("move-badge");
            badge->setAlignment(Qt::AlignCenter);
            badge->setFixedSize(22, 22);
            badge->setStyleSheet(
                QString("border: 1px solid %1; border-radius: 6px;").arg(look()(Ink::Border).name()));
            row->addWidget(badge, 0, Qt::AlignVCenter);
        }
    }

    // Runs for each row on each refresh. The people text is always written again, but the icon is
    // tinted anew only when the chosen flag flips, so moving from row 0 to row 1 redraws two icons
    // and not the whole list's.
    void show_state(const mt::MoveDestination& destination, bool chosen) {
        const auto people = mt::people_text(destination);
        people_->setText(people ? move_text(*people) : QString());
        people_->setVisible(people.has_value());
        // Read back from the label, so a screen reader gets the same text as the eye, and none
        // when the count is unknown.
        setAccessibleDescription(people_->text());
        if (chosen_ != chosen) {
            chosen_ = chosen;
            const bool users = destination.space.has_value();
            icon_->setPixmap(controls::tinted_icon(users ? "icons/users.svg" : "icons/user.svg", 18,
                                                   look()(chosen ? Ink::Foreground : Ink::MutedForeground),
                                                   devicePixelRatioF()));
            // The background of a chosen row comes from paintEvent, which setting the icon's
            // pixmap alone would not bring about for the whole row.
            update();
        }
    }
    [[nodiscard]] bool chosen() const { return chosen_; }
    [[nodiscard]] bool accessible_selected() const override { return chosen_; }

  protected:
    // Goes through the pane so that pointer and keys move the same choice; the row changes its
    // look only when refresh calls show_state.
    void enterEvent(QEnterEvent*) override { pane_.hover_row(index_); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) pane_.click_row(index_);
    }
    void paintEvent(QPaintEvent*) override {
        if (!chosen_) return;
        paint_chosen_row(*this);
    }

  private:
    std::size_t index_;
    MoveToSpaceView& pane_;
    QLabel* icon_ = nullptr;
    QLabel* people_ = nullptr;
    bool chosen_ = false;
};

// Takes over the state and the reading. The reading is kept for the pane's life because confirming
// and clicking a row both need it.
MoveToSpaceView::MoveToSpaceView(mt::MoveToSpace state, mt::MoveReading reading, bool translucent,
                                 QWidget* parent)
    : QWidget(parent), state_(std::move(state)), reading_(std::move(reading)), translucent_(translucent) {
    const auto [root, body] = pane_frame(this, "move-to-space", "MoveToSpace", 8);
    // The pane itself holds the keys: a screen reader names it by its title.
    controls::set_accessible_role(this, QAccessible::Pane);
    setAccessibleName(tr_text("details.moveTo"));
    // The pane takes the keyboard focus itself, and its buttons refuse it, so a click on a button
    // does not draw the keys away from the pane.
    setFocusPolicy(Qt::StrongFocus);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    back_ = flat_button("move-back", QString(), this);
    back_->setIcon(QIcon(
        controls::tinted_icon("icons/chevron-left.svg", 18, look()(Ink::Foreground), devicePixelRatioF())));
    back_->setFont(controls::ui_font(14, 500));
    back_->setFocusPolicy(Qt::NoFocus);
    connect(back_, &QPushButton::clicked, this, [this] { back_clicked(); });
    header->addWidget(back_, 0, Qt::AlignTop);
    // Several items share a stacked icon; a single one shows its own kind, brand or image.
    if (state_.items.size() > 1) {
        header->addWidget(stacked_items_icon(this), 0, Qt::AlignVCenter);
    } else {
        controls::KindIcon icon;
        icon.item_kind = state_.item_kind;
        icon.large = true;
        // Only values up to 9 are cast to a brand: 9 is taken, 10 leaves the icon's brand unset.
        if (state_.card_issuer <= 9) icon.brand = controls::CardBrand(state_.card_issuer);
        // An image that is absent or not loaded is passed over, and the kind's icon stays.
        if (state_.item_image && !state_.item_image->image().isNull()) icon.icon = state_.item_image->image();
        header->addWidget(controls::kind_icon_element(icon, this), 0, Qt::AlignVCenter);
    }
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    title_ = plain_label(QString(), controls::ui_font(24, 700), Ink::Foreground, this);
    subtitle_ = plain_label(QString(), controls::ui_font(14), Ink::MutedForeground, this);
    subtitle_->setObjectName("move-subtitle");
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    body->addLayout(header);

    auto* content = new QWidget(this);
    content->setObjectName("move-body");
    body->addWidget(content, 1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // With nowhere to move to, the body offers to create a space instead. build_body does not run,
    // so its labels and the scroll area stay unset and must not be touched.
    if (state_.destinations.empty()) {
        column->addSpacing(32);
        add_empty_state(column, content, "icons/users.svg", "spaces.moveNoSpaceTitle",
                        "spaces.moveNoSpaceHint", 380)
            ->setObjectName("move-no-space");
        auto* create = window::dialog_button("create-space", tr_text("settingsWindow.createSpace"), 1,
                                             std::nullopt, content);
        create->setFocusPolicy(Qt::NoFocus);
        connect(create, &QPushButton::clicked, this, [this] { create_space_clicked(); });
        column->addWidget(create, 0, Qt::AlignHCenter);
        column->addStretch(1);
    } else {
        build_body(column, content);
    }

    // primary_ exists only with destinations; refresh checks the same condition before it writes
    // the button's text.
    if (!state_.destinations.empty()) {
        auto* footer = new QHBoxLayout();
        footer->setContentsMargins(24, 0, 24, 16);
        footer->addStretch(1);
        primary_ = window::dialog_button("move-primary", QString(), 1, std::nullopt, this);
        primary_->setFocusPolicy(Qt::NoFocus);
        connect(primary_, &QPushButton::clicked, this, [this] { confirm(); });
        footer->addWidget(primary_);
        root->addLayout(footer);
    }

    // A child that covers the pane and is in no layout, so refresh and resizeEvent set its
    // geometry by hand.
    dialog_ = new ConfirmDialog({"move-cancel", "move-confirm", QString(), 1, nullptr}, this);
    dialog_->setObjectName("move-dialog");
    dialog_->hide();
    // Cancelling takes the same way as the back keys: go_back decides from the state what is left.
    connect(dialog_, &ConfirmDialog::cancelled, this, [this] { go_back(); });
    // confirm() also serves the primary button, so a signal that comes while no confirmation is up
    // would act as a press on that button. The check drops it.
    connect(dialog_, &ConfirmDialog::confirmed, this, [this] {
        if (state_.confirming) confirm();
    });
    // Comes last because refresh writes to the dialog and to the labels made above.
    refresh();
}

// Builds the fixed "from" box and description above a scrolling list. It must run before the first
// refresh, which fills these widgets whenever there are destinations.
void MoveToSpaceView::build_body(QVBoxLayout* column, QWidget* content) {
    auto* from = new QWidget(content);
    from->setObjectName("move-from");
    from->setAttribute(Qt::WA_StyledBackground);
    QColor surface = look()(Ink::MutedBackground);
    if (translucent_) surface.setAlphaF(0.6);
    // The rule names the box by its id, so the labels inside do not get the background. HexArgb
    // keeps the alpha: 0.6 becomes 99 in front of the colour's digits, which the plain name would
    // lose.
    from->setStyleSheet(
        QString("#move-from { background: %1; border-radius: 10px; }").arg(surface.name(QColor::HexArgb)));
    auto* fl = new QHBoxLayout(from);
    fl->setContentsMargins(12, 10, 12, 10);
    fl->setSpacing(12);
    fl->addWidget(
        move_icon_label(state_.place ? "icons/users.svg" : "icons/user.svg", Ink::Foreground, from));
    from_label_ = plain_label(QString(), controls::ui_font(14, 500), Ink::Foreground, from);
    from_label_->setObjectName("move-from-label");
    fl->addWidget(from_label_, 1);
    here_ = plain_label(QString(), controls::ui_font(12), Ink::MutedForeground, from);
    here_->setObjectName("move-here");
    fl->addWidget(here_);

    description_ = plain_label(QString(), controls::ui_font(14), Ink::MutedForeground, content);
    description_->setObjectName("move-description");
    description_->setWordWrap(true);

    rows_scroll_ = new QScrollArea(content);
    rows_scroll_->setObjectName("move-rows");
    rows_scroll_->setWidgetResizable(true);
    rows_scroll_->setFrameShape(QFrame::NoFrame);
    rows_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_scroll_->setFocusPolicy(Qt::NoFocus);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it and
    // its rows.
    auto* list = new QWidget();
    controls::set_accessible_role(list, QAccessible::List);
    auto* rl = new QVBoxLayout(list);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(2);
    // rows_[i] stands for state_.destinations[i] from here on. refresh pairs them by index, so the
    // destinations must keep their order and number while the pane lives.
    for (std::size_t i = 0; i < state_.destinations.size(); ++i) {
        rows_.push_back(new MoveRowView(i, state_.destinations[i], *this, list));
        rl->addWidget(rows_.back());
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    rl->addStretch(1);
    rows_scroll_->setWidget(list);
    column->addWidget(from);
    column->addWidget(description_);
    column->addWidget(rows_scroll_, 1);
}

// Skipped when there is no row to show a count. The answer comes back with this view as its
// context, and a failed fetch leaves the rows as they were.
void MoveToSpaceView::start_people_counts(SpacesFetch fetch) {
    if (!fetch || state_.destinations.empty()) return;
    account::run_on_service_runtime(
        this, std::move(fetch),
        [self = QPointer<MoveToSpaceView>(this)](account::CallResult<std::vector<sync::SpaceSummary>> r) {
            if (self && r) self->apply_people_counts(*r);
        });
}

// Writes the counts into the state first, then redraws, so later refreshes keep showing them.
void MoveToSpaceView::apply_people_counts(const std::vector<sync::SpaceSummary>& spaces) {
    mt::apply_people_counts(state_, spaces);
    refresh();
}

// Carries out what a move_to function decided. The redraw comes first, while the view surely still
// exists; the event is copied into the timer's callback, which Qt drops if the view is destroyed
// before it fires.
void MoveToSpaceView::apply(const mt::MoveStep& step) {
    if (step.refresh) refresh();
    if (!step.event) return;
    // Handled after the current input event, since the handler may drop this view.
    QTimer::singleShot(0, this, [this, event = *step.event] {
        // The opener sets on_event after construction, so it can still be empty.
        if (on_event) on_event(event);
    });
}

// This and the methods below keep one form: change the state through move_to, then apply the step.
// New input should go the same way, or the view and the state drift apart.
void MoveToSpaceView::select_previous() {
    apply(mt::select_previous(state_));
}
void MoveToSpaceView::select_next() {
    apply(mt::select_next(state_));
}
void MoveToSpaceView::go_back() {
    apply(mt::go_back(state_));
}
// Serves the key, the primary button and the dialog's confirm button; whether it asks first or
// sends the move is decided in move_to from the state.
void MoveToSpaceView::confirm() {
    apply(mt::confirm(state_, reading_));
}
void MoveToSpaceView::choose(std::size_t n) {
    apply(mt::choose(state_, n));
}
void MoveToSpaceView::hover_row(std::size_t row) {
    apply(mt::hover_row(state_, row));
}
void MoveToSpaceView::click_row(std::size_t row) {
    apply(mt::click_row(state_, row, reading_));
}
void MoveToSpaceView::back_clicked() {
    apply(mt::back_clicked(state_));
}
// The one input that builds its own step: the state does not change, so false asks for no redraw,
// and only the OpenSpaces event goes out.
void MoveToSpaceView::create_space_clicked() {
    apply(mt::MoveStep{false, mt::OpenSpaces{}});
}

// Writes the whole state into the widgets and changes none of it, so it can run any number of
// times. Texts are looked up on each call rather than kept from construction.
void MoveToSpaceView::refresh() {
    back_->setText(tr_text("details.back"));
    title_->setText(tr_text("details.moveTo"));
    subtitle_->setText(move_text(mt::header_subtitle(state_)));
    if (!state_.destinations.empty()) {
        from_label_->setText(move_text(mt::from_label(state_)));
        // The marker is optional; its label is hidden, not just emptied, so that it takes no room
        // in the box.
        const auto here = mt::here_marker(state_);
        here_->setText(here ? move_text(*here) : QString());
        here_->setVisible(here.has_value());
        description_->setText(move_text(mt::chosen_description(state_)));
        for (std::size_t i = 0; i < rows_.size(); ++i)
            rows_[i]->show_state(state_.destinations[i], i == state_.chosen);
        // Keys can move the choice to a row outside the visible part, so the list scrolls to it
        // with 4 pixels to spare above and below. The check keeps the index inside rows_.
        if (state_.chosen < rows_.size()) rows_scroll_->ensureWidgetVisible(rows_[state_.chosen], 0, 4);
        // The arrow after the label stands for the Return key.
        primary_->setText(tr_text("spaces.moveConfirm") + QStringLiteral("  \u21b5"));
    }
    dialog_->confirm_button()->setText(tr_text("spaces.moveConfirm"));
    dialog_->cancel_button()->setText(tr_text("common.cancel"));
    // The dialog follows state_.confirming alone, so nothing else has to show or hide it. It is
    // sized to the pane again and raised above the other children each time.
    if (state_.confirming) {
        dialog_->set_texts(mt::confirmation_title(state_), mt::confirmation_text(state_));
        dialog_->setGeometry(rect());
        dialog_->show();
        dialog_->raise();
    } else {
        dialog_->hide();
    }
}

// Keeps the dialog over the whole pane, also while it is hidden.
void MoveToSpaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dialog_->setGeometry(rect());
}

// Ties the key actions to this widget. They call the same methods as the pointer does, so both
// follow the same rules.
void MoveToSpaceView::listen(keymap::KeyDispatcher& dispatcher) {
    const auto on = [&](const ActionRegistration& r, std::function<void(const Action&)> f) {
        dispatcher.listen(this, r.type_identity(), std::move(f));
    };
    on(command_window::SelectPrevious::registration_record(), [this](const Action&) { select_previous(); });
    on(command_window::SelectNext::registration_record(), [this](const Action&) { select_next(); });
    // The window's Dismiss and the pane's own GoBack do the same: either one steps back.
    on(command_window::Dismiss::registration_record(), [this](const Action&) { go_back(); });
    on(move_to_space::GoBack::registration_record(), [this](const Action&) { go_back(); });
    on(move_to_space::Confirm::registration_record(), [this](const Action&) { confirm(); });
    // The action carries the position to choose, handed on as it is; an action of another type
    // gives null and is ignored.
    on(move_to_space::Choose::registration_record(), [this](const Action& a) {
        if (const auto* c = a.as<move_to_space::Choose>()) choose(c->position);
    });
}

}  // namespace kestrava::command_view
