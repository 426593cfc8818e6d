// The Groups and Rules tabs: the group cards (menu, chips, the add-person field with its
// suggestions), putting people in and out of a group on the "kestrava-api" pool, the group and
// space dialogs' works, and the rule switches with one request in flight per space.
#include <QEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "account/account_state.hpp"
#include "controls/chips.hpp"
#include "controls/look.hpp"
#include "controls/switch.hpp"
#include "controls/toast.hpp"
#include "controls/tracked_text.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "kestrava/sync/spaces/rotations.hpp"
#include "profile/account_stores.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/settings_wiring.hpp"
#include "settings_view/space_draw_parts.hpp"
#include "settings_view/space_section.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;
using settings::SpaceDialogKind;

QString groups_qs(const std::string& s) {
    return QString::fromStdString(s);
}

void groups_key(QWidget* w, const vault::IdBytes& id) {
    // Stored as qulonglong whatever type the key has, so a reader of the property finds a single
    // QVariant type.
    w->setProperty("key", QVariant::fromValue<qulonglong>(space::row_key(id)));
}

// The element id of a card's control: its name and the group's key, so that each card's controls
// have ids of their own.
QString group_element_id(const char* name, const vault::IdBytes& group) {
    // The name "group-more" and a key of 42 give "group-more-42".
    return QString("%1-%2").arg(QLatin1String(name)).arg(qulonglong(space::row_key(group)));
}
// A chip's: the group's key and the chip's place.
QString group_chip_id(const vault::IdBytes& group, std::size_t position) {
    // The first chip of that group is "group-chip-42-0". The number is a place and not a person:
    // after a removal the next person moves up into it.
    return QString("%1-%2").arg(group_element_id("group-chip", group)).arg(position);
}

// A card's people: a press beside the chips' remove buttons opens the group's field.
class GroupChips final : public controls::ChipFieldWidget {
  public:
    // The flag is shared because the base class is constructed before the members: the wrapped
    // remove callback needs something to write to while `removed_` does not exist yet. The default
    // argument makes a new flag for each widget, so cards do not affect one another.
    GroupChips(controls::ChipField field, std::function<void()> open, QWidget* parent,
               std::shared_ptr<bool> removed = std::make_shared<bool>(false))
        : ChipFieldWidget(with_mark(std::move(field), removed), parent),
          removed_(std::move(removed)),
          open_(std::move(open)) {}

  protected:
    // The base class handles the press first and may run the remove callback during it. The flag
    // is lowered before and read after, which tells a press on a remove button from one beside it;
    // otherwise taking out a person would also open the field.
    void mousePressEvent(QMouseEvent* event) override {
        *removed_ = false;
        ChipFieldWidget::mousePressEvent(event);
        if (!*removed_ && open_ && event->button() == Qt::LeftButton) open_();
    }

  private:
    static controls::ChipField with_mark(controls::ChipField field, const std::shared_ptr<bool>& removed) {
        // A card that cannot be edited has no remove callback, and it stays empty rather than
        // becoming a wrapper around nothing. In the assignment the old callback is moved into the
        // new one before the new one takes its place.
        if (field.on_remove)
            field.on_remove = [removed, remove = std::move(field.on_remove)](std::size_t i) {
                *removed = true;
                remove(i);
            };
        return field;
    }
    std::shared_ptr<bool> removed_;
    // Empty when the card is not editable; a press then does nothing beyond what the base class
    // does.
    std::function<void()> open_;
};

// The dashed "New group" button under the last card: the plus and the label centred, 56 px tall.
class NewGroupButton final : public QPushButton {
  public:
    explicit NewGroupButton(QWidget* parent) : QPushButton(parent) {
        setObjectName("new-group");
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(56);
        // Needed for the repaint on enter and leave, since the hover fill depends on
        // `underMouse()`.
        setAttribute(Qt::WA_Hover, true);
        // The label is painted and never set as the button's text, so assistive tools would find
        // no name without this.
        setAccessibleName(label());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (underMouse()) {
            // The fill is drawn without a pen and the outline afterwards without a brush, so the
            // dashes lie on top of the hover colour.
            p.setPen(Qt::NoPen);
            p.setBrush(look()(Ink::MutedBackground));
            p.drawRoundedRect(box, 12, 12);
        }
        QPen dashed(look()(Ink::Border), 1, Qt::DashLine);
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 12, 12);
        const QFont font = controls::ui_font(14, 500);
        const QString text = label();
        const int text_width = QFontMetrics(font).horizontalAdvance(text);
        // The 16 px icon, an 8 px gap and the text are centred as one block. In a button 400 px
        // wide a 76 px label makes 100: the icon starts at 150 and the text at 174.
        const int total = 16 + 8 + text_width;
        const int x = (width() - total) / 2;
        p.drawPixmap(
            x, (height() - 16) / 2,
            controls::tinted_icon("icons/plus.svg", 16, look()(Ink::Foreground), devicePixelRatioF()));
        p.setPen(look()(Ink::Foreground));
        p.setFont(font);
        p.drawText(QRect(x + 24, 0, text_width + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    }

  private:
    static QString label() { return groups_qs(i18n::tr("spaceWindow.newGroup")); }
};

}  // namespace

// --- the Groups tab

// The Groups tab: a `render_space_groups_tab` card for each group, with its frame and empty state.
QWidget* SpaceSectionView::render_groups(const space::SelectedSpace& shown, const space::SpacePage& page,
                                         QWidget* parent) {
    // The tab is built anew on each redraw while the line edit is kept, so the typed text is read
    // back from it to work out the suggestions.
    const QString typed = group_input_ ? group_input_->text() : QString();
    // What each card shows and allows is decided in this view; the code below only turns it into
    // widgets.
    const auto view = space::groups_tab_view(shown, page, typed.toStdString());
    auto* tab = new QWidget(parent);
    tab->setObjectName("space-groups");
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const auto new_group = [this] { open_dialog(space::new_group_dialog(std::nullopt)); };
    if (view.cards.empty()) {
        QWidget* action = nullptr;
        if (view.manages) {
            auto* button = filled_button("new-group-empty", groups_qs(i18n::tr("spaceWindow.newGroup")));
            connect(button, &QPushButton::clicked, this, new_group);
            action = button;
        } else {
            // Made without a parent, because `space_empty_state` adopts the action.
            action = page_text(groups_qs(i18n::tr("spaceWindow.groupsOnlyAdmins")), 14, 400, 20,
                               look()(Ink::MutedForeground), nullptr);
            action->setObjectName("groups-only-admins");
        }
        column->addWidget(space_empty_state(
            "groups-empty", "icons/network.svg", groups_qs(i18n::tr("spaceWindow.groupsEmptyTitle")),
            groups_qs(i18n::tr("spaceWindow.groupsEmptyText")), 340, 380, action, tab));
        // Returning here also keeps the dashed button at the end from appearing beside the empty
        // state's own.
        return tab;
    }
    for (const auto& card : view.cards) {
        auto* frame = new QFrame(tab);
        frame->setObjectName("group-card");
        groups_key(frame, card.group_id);
        // The cards share one object name and are told apart by their key. The selector names it
        // because a QLabel is a QFrame too: a rule for plain QFrame would put a border around each
        // text in the card.
        frame->setStyleSheet(QString("QFrame#group-card { border: 1px solid %1; border-radius: 12px; }")
                                 .arg(look()(Ink::Border).name(QColor::HexArgb)));
        auto* lines = new QVBoxLayout(frame);
        lines->setContentsMargins(kRem, 12, 12, kRem);
        lines->setSpacing(10);
        auto* head = new QHBoxLayout();
        head->setSpacing(8);
        auto* name = page_text(groups_qs(card.name), 14, 500, 20, look()(Ink::Foreground), frame);
        name->setObjectName("group-name");
        head->addWidget(name);
        head->addWidget(page_text(groups_qs(card.count), 12, 400, 16, look()(Ink::MutedForeground), frame));
        head->addStretch(1);
        if (card.menu_button) {
            auto* more = new QPushButton(frame);
            more->setObjectName(group_element_id("group-more", card.group_id));
            more->setAccessibleName(QString::fromStdString(i18n::tr("command.moreActions")));
            groups_key(more, card.group_id);
            more->setFixedSize(28, 28);
            more->setFlat(!card.menu_open);
            more->setCursor(Qt::PointingHandCursor);
            more->setIcon(QIcon(
                controls::tinted_icon("icons/ellipsis-vertical.svg", 16, look()(Ink::MutedForeground), 2)));
            // The id is captured by value: `card` belongs to the local view, which is gone by the
            // time of the click.
            connect(more, &QPushButton::clicked, this,
                    [this, id = card.group_id] { toggle_menu(space::kGroupMenu, id); });
            head->addWidget(more);
            // Whether a menu is open lives in `state_`, not in a widget, so a redraw opens it
            // again on the new button. Both the kind and the target must match, or another card's
            // menu would open here too.
            if (state_.open_menu && state_.open_menu->menu == space::kGroupMenu &&
                state_.open_menu->target == settings::MenuTarget{card.group_id})
                add_menu(more, 32, space::group_menu(), space::kGroupMenu, card.group_id);
        }
        lines->addLayout(head);

        controls::ChipField chips;
        // Copies for the callbacks, which outlive the view. They also fix the order: chip number i
        // stands for `people[i]` of this drawing, even if the record changes before the press.
        const auto people = card.people;
        const auto group = card.group_id;
        for (std::size_t i = 0; i < people.size(); ++i)
            chips.chips.push_back({groups_qs(people[i].label), false, group_chip_id(group, i)});
        if (card.editable) {
            chips.on_remove = [this, people, group](std::size_t i) {
                // The chip's number is checked against the copied list before it is turned into a
                // person.
                if (i < people.size()) remove_from_group(group, people[i].user_id);
            };
        }
        // The people's area takes one of four forms: the open field with its input, the chips, a
        // text button that opens the field, or plain text for a reader who cannot edit. An open
        // field without a line edit falls through to the other three.
        if (card.field_open && group_input_) {
            chips.id = group_element_id("group-field", group);
            chips.input = group_input_;
            chips.show_input = true;
            chips.on_backspace = [this, people, group] {
                // Takes out the last person listed; with nobody in the group it does nothing.
                if (!people.empty()) remove_from_group(group, people.back().user_id);
            };
            auto* field = new controls::ChipFieldWidget(std::move(chips), frame);
            groups_key(field, group);
            lines->addWidget(field);
            // `open_group_field` and `park_group_input` both leave the input hidden, so it has to
            // be shown explicitly in its new field.
            group_input_->show();
            group_input_->setFocus();
            if (!view.suggestions.empty()) {
                std::vector<PopupEntry> entries;
                for (const auto& s : view.suggestions)
                    entries.push_back({groups_qs(s.label), std::nullopt,
                                       [this, group, user = s.user_id] { add_to_group(group, user); }});
                // The optional mark is split in two, as `popup_list` takes a flag and an index.
                // With nothing marked the index is 0 and the flag says to disregard it.
                const bool marked = view.marked.has_value();
                const std::size_t at = view.marked.value_or(0);
                // The popup is queued as a maker and not built here. The maker holds its own copy
                // of the entries and a guarded pointer to the field: if another redraw has removed
                // the field by then, no popup is made.
                menu_makers_.push_back([this, anchor = QPointer<QWidget>(field), entries, marked, at] {
                    if (!anchor) return;
                    auto* list = popup_list(
                        marked, at, "group-suggestions", entries, anchor, 48, [] {},
                        settings::PopupCorner::Left);
                    // The width is fixed before `place()`, so that the popup is positioned at its
                    // final size.
                    list->setFixedWidth(240);
                    // The list must not take the focus: the user goes on typing in the field while
                    // it is open, and `group_focus_lost` watches that field.
                    list->setFocusPolicy(Qt::NoFocus);
                    list->place();
                    menus_.emplace_back(list);
                });
            }
        } else if (!card.people.empty()) {
            chips.id = "group-people";
            auto* box = new GroupChips(std::move(chips),
                                       card.editable
                                           ? std::function<void()>([this, group] { open_group_field(group); })
                                           : std::function<void()>(),
                                       frame);
            box->setObjectName("group-people");
            groups_key(box, group);
            lines->addWidget(box);
        } else if (card.editable) {
            // Carries the same object name as the chips and the plain text, so a closed card's
            // people are found under one name in whichever form they are drawn.
            auto* add = controls::text_button("group-people", groups_qs(card.empty_text),
                                              Ink::MutedForeground, frame);
            groups_key(add, group);
            connect(add, &QAbstractButton::clicked, this, [this, group] { open_group_field(group); });
            lines->addWidget(add, 0, Qt::AlignLeft);
        } else {
            auto* nobody =
                page_text(groups_qs(card.empty_text), 14, 400, 20, look()(Ink::MutedForeground), frame);
            nobody->setObjectName("group-people");
            lines->addWidget(nobody);
        }
        if (card.footer_hint)
            lines->addWidget(page_text(groups_qs(i18n::tr("spaceWindow.groupsAfterAccepting")), 12, 400, 16,
                                       look()(Ink::MutedForeground), frame));
        if (card.busy) {
            // An effect on the frame dims everything inside it at once. The frame takes ownership
            // of the effect.
            auto* dim = new QGraphicsOpacityEffect(frame);
            dim->setOpacity(0.6);
            frame->setGraphicsEffect(dim);
        }
        column->addWidget(frame);
    }
    if (view.manages) {
        auto* button = new NewGroupButton(tab);
        connect(button, &QPushButton::clicked, this, new_group);
        column->addWidget(button);
    }
    return tab;
}

// There is one line edit for all the cards, moved to whichever group is open. When the state
// refuses to open the field, nothing here changes, not even an input already in use.
void SpaceSectionView::open_group_field(const vault::IdBytes& group) {
    if (!space::open_group_field(state_, record_, group)) return;
    if (group_input_) group_input_->deleteLater();
    // The window is the parent, not a card, because the redraw below drops the cards. The input
    // stays hidden until `render_groups` puts it into its field.
    auto* input = new QLineEdit(window_);
    input->hide();
    input->setObjectName("group-input");
    input->setPlaceholderText(QString::fromStdString(i18n::tr("spaceWindow.addPerson")));
    // A screen reader reads no placeholder: the field's name is the same words.
    input->setAccessibleName(input->placeholderText());
    input->installEventFilter(this);
    // `textEdited` fires for the user's typing only. The `clear()` in `add_to_group` therefore
    // does not come back here as a change.
    connect(input, &QLineEdit::textEdited, this, [this] {
        space::group_field_changed(state_, record_);
        redraw_();
    });
    connect(input, &QLineEdit::returnPressed, this, [this] { on_group_enter(); });
    // Set before the redraw: `render_groups` draws the open field only when `group_input_` is
    // there.
    group_input_ = input;
    focus_group_input_ = true;
    redraw_();
}

// Takes the input out of the tab so that it outlives the card it sits in. Left as the card's
// child, it would be deleted along with it and the typed text lost.
void SpaceSectionView::park_group_input() {
    if (!group_input_) return;
    // A focused field that is hidden hands the focus on as a Tab would, which reads as the user
    // leaving it (and closes an empty one under this very redraw): it lets go of the focus first.
    if (group_input_->hasFocus()) {
        // Remembered here and honoured by `refocus_group_input` after the redraw, so the user can
        // keep typing across it.
        focus_group_input_ = true;
        // `clearFocus` reports a reason that `group_focus_lost` does not count as the user's, so
        // the field stays open.
        group_input_->clearFocus();
    }
    group_input_->hide();
    group_input_->setParent(window_);
}

void SpaceSectionView::refocus_group_input() {
    if (!focus_group_input_) return;
    if (!group_input_) {
        // The input is gone, so the wish to focus it is dropped; kept, it would pull the focus to
        // the next field that happens to be made.
        focus_group_input_ = false;
        return;
    }
    // A card busy with a change may draw its field without it: the focus waits for the next page.
    if (!group_input_->isVisible() || !group_input_->isEnabled()) return;
    group_input_->setFocus(Qt::OtherFocusReason);
    focus_group_input_ = false;
}

// The group is read from the state at the moment of the key press, not remembered from when the
// field was opened. `group_field_enter` answers with the person to add, or with nothing, and then
// Enter adds nobody.
void SpaceSectionView::on_group_enter() {
    const auto* shown = space::shown_space(state_, record_);
    if (shown == nullptr || !shown->group_field || !group_input_) return;
    if (const auto user = space::group_field_enter(state_, record_, *shown->group_field,
                                                   group_input_->text().toStdString()))
        add_to_group(*shown->group_field, *user);
}

bool SpaceSectionView::eventFilter(QObject* watched, QEvent* event) {
    // A field being destroyed is no line edit any more: it is never compared as one.
    const auto* input = qobject_cast<QLineEdit*>(watched);
    if (input != nullptr && event->type() == QEvent::FocusOut && input == group_input_.data())
        group_focus_lost(watched, event);
    // The event goes on to the line edit even when `group_focus_lost` has just closed the field:
    // the edit still has to see its own loss of focus.
    return QObject::eventFilter(watched, event);
}

bool SpaceSectionView::group_focus_lost(QObject*, QEvent* event) {
    // Only the user's moves close the field: a redraw that hides the input is not one.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // A click elsewhere, Tab and Shift+Tab count as leaving. Switching to another window or
    // opening a popup arrives with other reasons and keeps the field open.
    if (reason != Qt::MouseFocusReason && reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
        return false;
    const auto* shown = space::shown_space(state_, record_);
    if (shown == nullptr || !shown->group_field || !group_input_) return false;
    // The state decides whether the field closes and is told if it is empty, so that typed text
    // can be taken into account.
    if (!space::group_field_focus_lost(state_, record_, *shown->group_field, group_input_->text().isEmpty()))
        return false;
    // This runs inside an event of that very input, so it cannot be deleted on the spot;
    // `deleteLater` waits for the event loop. The pointer is cleared at once so that the redraw
    // below no longer draws the field.
    group_input_->deleteLater();
    group_input_.clear();
    redraw_();
    return true;
}

void SpaceSectionView::add_to_group(const vault::IdBytes& group, const vault::IdBytes& person) {
    const auto* shown = space::shown_space(state_, record_);
    if (shown == nullptr) return;
    // Cleared before the request goes out, so the field is ready for the next name without waiting
    // for the answer. It is left alone when the person was added to a group whose field is not the
    // open one.
    if (shown->group_field == group && group_input_) group_input_->clear();
    // Copied because `shown` points to data held elsewhere that may have changed when the answer
    // arrives.
    const vault::IdBytes space_id = shown->id;
    // The work in the first callback captures just the ids, not `this`. The second one applies the
    // outcome, and a failure goes the same way as a success: a null error means the addition went
    // through. The pointer to the error is valid only during that call.
    run_space_action<void>(
        {.dialog = false, .pending = group, .space = space_id},
        [group, person](QObject* context, space_calls::SpaceTarget target,
                        space_calls::SpaceDone<void> done) {
            space_calls::add_person_to_group(context, std::move(target), group, person, std::move(done));
        },
        [this, space_id, group, person](account::CallResult<void> result) {
            space::apply_group_addition(state_, record_, space_id, group, person,
                                        result ? nullptr : &result.error());
        });
}

// Reached from a chip's remove button and from the field's backspace. It follows the same path as
// `add_to_group`: `pending` names the group, no dialog is involved, and one function applies
// either outcome.
void SpaceSectionView::remove_from_group(const vault::IdBytes& group, const vault::IdBytes& person) {
    const auto* shown = space::shown_space(state_, record_);
    if (shown == nullptr) return;
    const vault::IdBytes space_id = shown->id;
    run_space_action<void>(
        {.dialog = false, .pending = group, .space = space_id},
        [group, person](QObject* context, space_calls::SpaceTarget target,
                        space_calls::SpaceDone<void> done) {
            // Carries both ids as the request's single argument. The function that uses them
            // captures nothing and gets them back as `m`.
            struct Member {
                vault::IdBytes group{};
                vault::IdBytes person{};
            };
            space_calls::run_space_request<void>(
                context, std::move(target), Member{group, person},
                [](const sync::SpaceCall& call, const sync::SyncPass& pass, const Member& m) {
                    return sync::remove_group_member(call, pass, m.group, m.person);
                },
                std::move(done));
        },
        [this, space_id, group, person](account::CallResult<void> result) {
            space::apply_group_removal(state_, record_, space_id, group, person,
                                       result ? nullptr : &result.error());
        });
}

// --- the group and space dialogs

void SpaceSectionView::start_group_or_space_action(const space::SpaceActionArgs& args,
                                                   std::optional<vault::SecretString> password) {
    // `args` is a reference and the callbacks run later, so whatever they need is copied out
    // first.
    const vault::IdBytes space_id = args.space;
    const vault::IdBytes target_id = args.target;
    const std::string name = args.name;
    switch (args.kind) {
        case SpaceDialogKind::NewGroup: {
            // The addition's failure travels beside the new group: the group exists either way.
            struct Made {
                vault::IdBytes group{};
                // Empty both when the person was added and when nobody was to be added; set only
                // when the group was made but the addition failed.
                std::optional<account::CallError> addition;
            };
            const auto person = args.person;
            // The id of a group made by an earlier try of the same dialog, if there was one. After
            // a failed addition a second try then repeats the addition alone.
            const auto made_before = args.made_group;
            run_space_action<Made>(
                {.space = space_id},
                [space_id, name, person, made_before](QObject* context, space_calls::SpaceTarget target,
                                                      space_calls::SpaceDone<Made> done) {
                    // Creation and addition run as one piece of work with a single answer at the
                    // end, so the window never has to deal with the state between them.
                    space_calls::run_for_window<Made>(
                        context,
                        [target = std::move(target), space_id, name, person,
                         made_before]() -> account::CallResult<Made> {
                            struct NewGroup {
                                vault::IdBytes space{};
                                std::string name;
                            };
                            auto create = [](const sync::SpaceCall& call, const sync::SyncPass& pass,
                                             const NewGroup& a) {
                                return sync::create_group(call, pass, a.space, a.name);
                            };
                            // A group this dialog made already is not made twice.
                            vault::IdBytes group{};
                            if (made_before) {
                                group = *made_before;
                            } else {
                                auto made = space_calls::run_space_attempts(*target.state, *target.vault,
                                                                            NewGroup{space_id, name}, create);
                                // Nothing was made, so this is a real failure: the dialog shows it
                                // and no group is added to the page.
                                if (!made) return std::unexpected(made.error());
                                group = *made;
                            }
                            if (!person) return Made{group, std::nullopt};
                            struct Member {
                                vault::IdBytes group{};
                                vault::IdBytes person{};
                            };
                            auto add = [](const sync::SpaceCall& call, const sync::SyncPass& pass,
                                          const Member& m) -> sync::SyncResult<void> {
                                // The pass comes first, and its failure ends the attempt before
                                // `add_group_member` is called.
                                auto report = pass(call.client, call.token);
                                if (!report) return std::unexpected(std::move(report.error()));
                                return sync::add_group_member(call, m.group, m.person,
                                                              sync::GroupRole::Member);
                            };
                            auto added = space_calls::run_space_attempts(*target.state, *target.vault,
                                                                         Member{group, *person}, add);
                            // Returned as a success that carries the error. Returned as a failure
                            // it would lose the new group's id, and the page would not learn that
                            // the group exists.
                            if (!added) return Made{group, added.error()};
                            return Made{group, std::nullopt};
                        },
                        std::move(done));
                },
                [this, space_id, name](account::CallResult<Made> result) {
                    // Reached when the creation failed; a failed addition goes to
                    // `apply_group_created` below, whose answer tells whether the page has to be
                    // loaded again.
                    if (!result) return space::show_space_action_error(state_.dialog, result.error());
                    if (space::apply_group_created(state_, record_, space_id, result->group, name,
                                                   result->addition ? &*result->addition : nullptr))
                        reload();
                });
            break;
        }
        case SpaceDialogKind::RenameGroup:
            run_space_action<void>(
                {.space = space_id},
                [target_id, name](QObject* context, space_calls::SpaceTarget target,
                                  space_calls::SpaceDone<void> done) {
                    space_calls::rename_group(context, std::move(target), target_id, name, std::move(done));
                },
                [this, space_id, target_id, name](account::CallResult<void> result) {
                    // The name in the record changes only after the request has succeeded. On
                    // failure the record keeps the old one and the dialog shows the error.
                    if (!result) return space::show_space_action_error(state_.dialog, result.error());
                    space::apply_group_renamed(state_, record_, space_id, target_id, name);
                });
            break;
        case SpaceDialogKind::DeleteGroup:
            run_space_action<void>(
                {.space = space_id},
                [target_id](QObject* context, space_calls::SpaceTarget target,
                            space_calls::SpaceDone<void> done) {
                    space_calls::delete_group(context, std::move(target), target_id, std::move(done));
                },
                [this, space_id, target_id](account::CallResult<void> result) {
                    if (!result) return space::show_space_action_error(state_.dialog, result.error());
                    // Applied with the ids taken when the action started, not with whatever is
                    // shown by now.
                    space::apply_group_deleted(state_, record_, space_id, target_id);
                });
            break;
        case SpaceDialogKind::RenameSpace:
            run_space_action<void>(
                {.space = space_id},
                [space_id, name](QObject* context, space_calls::SpaceTarget target,
                                 space_calls::SpaceDone<void> done) {
                    space_calls::rename_space(context, std::move(target), space_id, name, std::move(done));
                },
                [this, space_id, name](account::CallResult<void> result) {
                    if (!result) return space::show_space_action_error(state_.dialog, result.error());
                    space::apply_space_renamed(state_, record_, space_id, name);
                    // The wiring may be absent, or present without this callback; the rename is
                    // complete either way, and just the refresh is skipped.
                    if (const auto* wiring = globals_.try_get<SettingsWindowWiring>();
                        wiring != nullptr && wiring->refresh_spaces)
                        wiring->refresh_spaces();
                });
            break;
        case SpaceDialogKind::DeleteSpace: {
            const std::string space_name = args.name;
            // The page goes whichever space is shown by then: the outcome is not tied to it.
            run_space_action<void>(
                {},
                [space_id,
                 password = std::make_shared<std::optional<vault::SecretString>>(std::move(password))](
                    QObject* context, space_calls::SpaceTarget target, space_calls::SpaceDone<void> done) {
                    // The password sits behind a shared pointer so that the callback can be copied
                    // without copying the secret. It is moved out for the call, and a dialog
                    // without a password hands on an empty one.
                    vault::SecretString typed =
                        password->has_value() ? std::move(**password) : vault::SecretString();
                    // Drops the emptied holder, so no password stays with the callback for as long
                    // as that lives.
                    password->reset();
                    space_calls::delete_space(context, std::move(target), space_id, std::move(typed),
                                              std::move(done));
                },
                [this, space_id, space_name](account::CallResult<void> result) {
                    if (!result) {
                        // This action names no space when it starts, so the check is made here: an
                        // error is shown only if it still concerns what is on screen, and
                        // otherwise it is dropped.
                        if (space::outcome_applies(state_, record_, space_id))
                            space::show_delete_space_error(state_.dialog, result.error());
                        return;
                    }
                    const std::string toast =
                        space::apply_space_deleted(state_, record_, space_id, space_name);
                    // The inputs belonged to the page that is going away. They are guarded
                    // pointers, as some may be gone already, and the list is emptied before the
                    // redraw so that it finds none of them.
                    for (auto& input : inputs_)
                        if (input) input->deleteLater();
                    inputs_.clear();
                    // Comes before the redraw, which would otherwise still draw from what is kept
                    // for the deleted space.
                    forget_space(space_id);
                    redraw_();
                    controls::show_toast(QString::fromStdString(toast), std::nullopt, window_);
                });
            break;
        }
        // The other kinds of dialog are not handled here and start nothing.
        default:
            break;
    }
}

// --- the Rules tab

QWidget* SpaceSectionView::render_rules(const space::SpacePage& page, QWidget* parent) {
    auto* tab = new QWidget(parent);
    tab->setObjectName("space-rules");
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(page_text(groups_qs(i18n::tr("spaceWindow.rulesIntro")), 14, 400, 20,
                                look()(Ink::MutedForeground), tab));
    // The rows are made without a parent and handed over together to `settings_section`, which
    // builds them into the card.
    std::vector<QWidget*> rows;
    // Each a `rule_switch_row`.
    for (const auto& r : space::rule_rows(page)) {
        auto* row = new QWidget();
        // Two names, so that the border's selector matches a lined row alone and does not reach
        // the labels inside it.
        row->setObjectName(r.line_above ? "rule-row-lined" : "rule-row");
        // A plain QWidget paints no style sheet border by itself; this attribute makes it do so.
        row->setAttribute(Qt::WA_StyledBackground, true);
        if (r.line_above)
            row->setStyleSheet(QString("QWidget#rule-row-lined { border-top: 1px solid %1; }")
                                   .arg(look()(Ink::Border).name(QColor::HexArgb)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(kRem, 12, kRem, 12);
        line->setSpacing(kRem);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        texts->addWidget(page_text(groups_qs(r.title), 14, 500, 20, look()(Ink::Foreground), row));
        auto* hint = page_text(groups_qs(r.hint), 14, 400, 20, look()(Ink::MutedForeground), row);
        hint->setWordWrap(true);
        texts->addWidget(hint);
        line->addLayout(texts, 1);
        // The switch takes a disabled flag, hence the negation. Its callback carries the rule's
        // own index and not the row's place, so it stays right however the rows are ordered.
        auto* toggle = controls::switch_control(
            groups_qs(r.id), groups_qs(r.title), r.checked, !r.enabled,
            [this, rule = r.rule](bool value) { flip_rule(rule, value); }, row);
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        rows.push_back(row);
    }
    column->addWidget(settings_section(QString(), nullptr, rows, tab));
    return tab;
}

// `set_space_rules` for one rule.
void SpaceSectionView::flip_rule(std::size_t rule, bool value) {
    const bool vault_open = space_target().has_value();
    const auto request = space::change_space_rule(state_, record_, rule, value, vault_open);
    redraw_();
    if (request) send_rules(*request);
}

void SpaceSectionView::send_rules(const space::RulesRequest& request) {
    // Asked for again although `flip_rule` checked it: this also runs from the answer to an
    // earlier request, and the vault may have been locked in between. In that case the in-flight
    // mark has to be lowered, or later flips would go on waiting for an answer that cannot come.
    auto target = space_target();
    if (!target) {
        // The vault locked meanwhile: nothing is sent and the page keeps what it shows.
        record_.rules[request.space].in_flight = false;
        return;
    }
    // The id is copied into the callback because `request` may be a local of the caller, gone long
    // before the answer.
    space_calls::update_space_policies(this, std::move(*target), request.space, request.rules,
                                       [self = QPointer<SpaceSectionView>(this),
                                        space_id = request.space](account::CallResult<void> result) {
                                           // The view may have been closed while the request was
                                           // on its way; the answer is then dropped.
                                           if (!self) return;
                                           const auto next = space::apply_rules_answer(
                                               self->state_, self->record_, space_id,
                                               result ? nullptr : &result.error());
                                           self->redraw_();
                                           // Flips made while a request was out are sent from
                                           // here, one request after another. Say one rule is
                                           // switched and sent, and a second is switched before
                                           // the answer: the answer to the first brings back a
                                           // `next`, and that goes out now. The chain ends when
                                           // there is none.
                                           if (next) self->send_rules(*next);
                                       });
}

}  // namespace kestrava::settings_view
