// The widgets are made once; a redraw sets their texts, visibility and dimming from the record,
// so the two inputs keep their text, caret and focus while the user types.
#include "create_space_view/create_space_window.hpp"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "account/account_state.hpp"
#include "controls/accessibility.hpp"
#include "controls/chips.hpp"
#include "controls/dialog_field.hpp"
#include "controls/look.hpp"
#include "controls/mail_badge.hpp"
#include "create_space/wizard_view.hpp"
#include "create_space_view/create_space_run.hpp"
#include "i18n/translations.hpp"
#include "session/session.hpp"
#include "syncing/syncing.hpp"
#include "window/dialog/dialog_parts.hpp"
#include "window/dialog/task_window.hpp"
#include "window/window_frame.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::create_space_view {

using controls::Ink;
using create_space::SpacePurpose;

namespace {

// Dynamic property carrying the window's number. The opening function sets it, then uses it to
// find the window again, and the destructor uses it to recognise its own entry in OpenWindow.
constexpr const char* kCreateSpaceWindowIdProperty = "kestravaCreateSpaceWindowId";

QString wizard_qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Plain text is forced because some of these labels show typed input, such as an address in the
// hint; Qt would otherwise guess and might render it as markup. The ink is resolved from the look
// at the time of the call.
QLabel* wizard_text(int pixel_size, int weight, Ink ink, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(controls::ui_font(pixel_size, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, controls::look()(ink));
    label->setPalette(p);
    return label;
}

void set_label_ink(QLabel* label, Ink ink) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, controls::look()(ink));
    label->setPalette(p);
}

// Qt deletes a widget's previous effect when a new one is set, so calling this on every redraw
// does not pile effects up. Only the opacity changes: the button stays enabled and its clicks
// still reach the wizard functions.
void dim_wizard_button(QWidget* widget, bool dimmed) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(dimmed ? 0.5 : 1.0);
    widget->setGraphicsEffect(effect);
}

// One line that ends in an ellipsis when it does not fit.
class OneLineLabel final : public QLabel {
  public:
    // The Ignored horizontal policy keeps the text from asking for width. With a normal policy a
    // long space name would push the layout wider instead of being cut.
    OneLineLabel(int pixel_size, int weight, Ink ink, QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setFont(controls::ui_font(pixel_size, weight));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        set_label_ink(this, ink);
    }
    // The uncut text is stored apart from the label's own text, because a text already shortened
    // could not grow back when the label widens.
    void set_full_text(const QString& text) {
        full_ = text;
        fit();
    }
    [[nodiscard]] const QString& full_text() const { return full_; }

  protected:
    // The cut depends on the width, so it is worked out again from full_ after each resize.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

  private:
    void fit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
    QString full_;
};

// The circle of a purpose card, with the dot while chosen.
class SelectionMark final : public QWidget {
  public:
    explicit SelectionMark(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }
    // The paint event reads selected_, so update must follow the change for the mark to be drawn
    // again.
    void set_selected(bool selected) {
        selected_ = selected;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& look = controls::look();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(look(selected_ ? Ink::KeyMark : Ink::InputBorder), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside
        // the widget: the 18-pixel square becomes an ellipse 17 wide, from 0.5 to 17.5.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (!selected_) return;
        p.setPen(Qt::NoPen);
        p.setBrush(look(Ink::KeyMark));
        // The dot is centred: 5 pixels of margin, 8 of dot and 5 of margin fill the 18 of the
        // fixed size. A change of that size needs this rectangle changed too.
        p.drawEllipse(QRectF(5, 5, 8, 8));
    }

  private:
    bool selected_ = false;
};

}  // namespace

// A purpose card: a rounded box with the selection mark, the title and the description.
// A purpose reads as a radio button named by its title, checked while it is the chosen one.
class PurposeCardView final : public QWidget, public controls::OneOfChoices {
  public:
    // The object name comes from the card's id and is set only here, while set_card may be called
    // again with new contents. It runs last because it writes to the mark and both labels, which
    // must exist by then.
    PurposeCardView(const create_space::PurposeCard& card, std::function<void()> chosen, QWidget* parent)
        : QWidget(parent), chosen_(std::move(chosen)) {
        setObjectName(QString::fromStdString(card.id));
        controls::set_accessible_role(this, QAccessible::RadioButton);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(12);
        mark_ = new SelectionMark(this);
        row->addWidget(mark_, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        title_ = wizard_text(14, 500, Ink::Foreground, this);
        text_ = wizard_text(14, 400, Ink::MutedForeground, this);
        texts->addWidget(title_);
        texts->addWidget(text_);
        row->addLayout(texts, 1);
        set_card(card);
    }
    // The accessible name and description are copied from the labels after these are set, so a
    // screen reader gets the same words as the screen.
    void set_card(const create_space::PurposeCard& card) {
        title_->setText(wizard_qs(card.title));
        text_->setText(wizard_qs(card.text));
        setAccessibleName(title_->text());
        setAccessibleDescription(text_->text());
        selected_ = card.selected;
        mark_->set_selected(selected_);
        update();
    }
    [[nodiscard]] bool selected() const { return selected_; }
    [[nodiscard]] bool accessible_chosen() const override { return selected_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(controls::look()(selected_ ? Ink::KeyMark : Ink::Border), 1));
        p.setBrush(controls::look()(Ink::Card));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    // The card does not select itself. It reports the press, and selected_ changes only when
    // redraw passes the record's purpose back through set_card, so the two cards cannot drift from
    // the record.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && chosen_) chosen_();
    }

  private:
    std::function<void()> chosen_;
    SelectionMark* mark_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    bool selected_ = false;
};

QRect create_space_bounds(std::optional<QRect> display) {
    return window::first_window_bounds(kCreateSpaceWindowSize, display);
}

// The window has no parent, which makes it top-level and lets open_create_space_window find it
// among the application's top-level widgets. The order of the body matters: build adds to the
// column of layout_, and redraw writes to the widgets that build makes.
CreateSpaceWindow::CreateSpaceWindow(globals::Globals& globals, QPointer<QWidget> opener,
                                     bool show_in_command_window)
    : QWidget(nullptr),
      globals_(globals),
      opener_(std::move(opener)),
      state_(std::make_shared<create_space::CreateSpace>()) {
    setObjectName("create-space-window");
    setFocusPolicy(Qt::StrongFocus);
    state_->show_in_command_window = show_in_command_window;
    if (const auto* s = globals.try_get<session::Session>(); s != nullptr && s->vault) {
        // The account's address for the preview and the own-address check; empty when locked.
        auto email = s->vault->with_unlocked(
            [](vault::db::OpenVault& v) -> vault::db::VaultResult<std::string> { return v.account.email; });
        // If the vault cannot be read, the address keeps its initial value and the window opens
        // all the same.
        if (email) state_->own_email = std::move(*email);
    }
    layout_ = window::task_window_frame(
        globals, this, kCreateSpaceWindowSize,
        {[this] { create_space::dismiss_create_space(*state_, services()); }, [this] { close(); }});
    build();
    // Using this as the connection's context ends it with the window. Changes are told apart by
    // the global's name; a session change closes the wizard only when the vault is no longer open,
    // even while a creation is running.
    connect(&globals, &globals::Globals::changed, this, [this](const QString& name) {
        if (name == QString::fromUtf8(session::Session::kGlobalName.data()) &&
            !window::task_vault_open(globals_))
            close();
        // A computer the service signed out can create no space; a creation already sent ends
        // as it ends.
        if (name == QString::fromUtf8(syncing::Syncing::kGlobalName.data()) &&
            syncing::computer_signed_out(globals_) && !create_space::busy(state_->phase))
            close();
    });
    redraw();
    setFocus();
}

// The entry is cleared only if it still holds this window's number. Without the comparison, a
// window destroyed late would erase the entry of a newer one, and the next request would open a
// duplicate.
CreateSpaceWindow::~CreateSpaceWindow() {
    if (auto* open = globals_.try_get<create_space::OpenWindow>();
        open != nullptr && open->window == property(kCreateSpaceWindowIdProperty).toULongLong()) {
        open->window = 0;
    }
    window::return_to_opener(globals_, opener_);
}

// Builds the callbacks through which the wizard functions act on this window. A fresh set is made
// for each event, and each callback checks a weak pointer, so one that is kept and called after
// the window is gone does nothing.
create_space::WizardServices CreateSpaceWindow::services() {
    create_space::WizardServices s;
    QPointer<CreateSpaceWindow> self(this);
    s.redraw = [self] {
        if (self) self->redraw();
    };
    // The focus callbacks only note the widget that should get the focus. The focus moves in the
    // next redraw, after the pages have been shown or hidden, because a widget on a hidden page
    // cannot take it yet.
    s.focus_view = [self] {
        if (self) self->pending_focus_ = self;
    };
    s.focus_name = [self] {
        if (self) self->pending_focus_ = self->name_;
    };
    s.focus_people = [self] {
        if (self) self->pending_focus_ = self->people_;
    };
    // QLineEdit emits textEdited for the user's edits but not for setText, so text set here does
    // not come back through on_name_changed. The same holds for the people input below.
    s.set_name_text = [self](const std::string& text) {
        if (self) self->name_->setText(wizard_qs(text));
    };
    s.set_people_text = [self](const std::string& text) {
        if (self) self->people_->setText(wizard_qs(text));
    };
    s.set_name_placeholder = [self](std::string_view key) {
        if (self) self->name_->setPlaceholderText(wizard_qs(i18n::tr(key)));
    };
    s.close_window = [self] {
        if (self) self->close();
    };
    // Account and vault are looked up on each call, so the answer reflects the moment of asking
    // and not the moment the window opened. A destroyed window answers no.
    s.can_create = [self] {
        if (!self) return false;
        const auto* accounts = self->globals_.try_get<account::Accounts>();
        return accounts != nullptr && accounts->state && window::task_vault_open(self->globals_);
    };
    // The start_creation member is filled in by open_create_space_window after construction. Until
    // then a request to start is silently ignored.
    s.start_creation = [self](create_space::CreationInput input) {
        if (self && self->start_creation) self->start_creation(std::move(input));
    };
    return s;
}

// Makes every page once, in a single column, and connects the inputs. Texts that depend on the
// record are mostly left for redraw, which also decides which page is visible, so this must run
// once and before the first redraw.
void CreateSpaceWindow::build() {
    auto* column = layout_->column_layout();
    auto* header = new QWidget(this);
    auto* h = new QVBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    step_line_ = wizard_text(12, 400, Ink::MutedForeground, header);
    step_line_->setObjectName("space-step");
    title_ = wizard_text(24, 700, Ink::Foreground, header);
    body_ = wizard_text(14, 400, Ink::SubtleForeground, header);
    h->addWidget(step_line_);
    h->addWidget(title_);
    h->addWidget(body_);
    column->addWidget(header);

    purpose_page_ = new QWidget(this);
    auto* cards = new QVBoxLayout(purpose_page_);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    // The card at index i stays tied to the purpose found there now, since its click handler keeps
    // that value. Redraw fills the cards by the same index, so purpose_cards must keep its order.
    const auto shown = create_space::purpose_cards(*state_);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto purpose = shown[i].purpose;
        cards_[i] = new PurposeCardView(
            shown[i], [this, purpose] { create_space::choose_purpose(*state_, purpose, services()); },
            purpose_page_);
        cards->addWidget(cards_[i]);
    }
    column->addWidget(purpose_page_);

    name_page_ = new QWidget(this);
    auto* n = new QVBoxLayout(name_page_);
    n->setContentsMargins(0, 0, 0, 0);
    n->setSpacing(16);
    name_ = new QLineEdit();
    name_->setObjectName("space-name");
    name_->setPlaceholderText(wizard_qs(i18n::tr(create_space::name_placeholder_key(state_->purpose))));
    name_field_ = new controls::DialogField(
        controls::DialogFieldState{name_, wizard_qs(i18n::tr("spaceWindow.nameLabel")), std::nullopt},
        name_page_);
    n->addWidget(name_field_);
    // Connected to textEdited and not textChanged, so that only the user's typing reaches the
    // record and text set by the wizard itself does not loop back.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        create_space::on_name_changed(*state_, text.toStdString(), services());
    });
    connect(name_, &QLineEdit::returnPressed, this,
            [this] { create_space::on_name_enter(*state_, services()); });
    auto* preview = new QWidget(name_page_);
    auto* p = new QVBoxLayout(preview);
    p->setContentsMargins(0, 0, 0, 0);
    p->setSpacing(8);
    auto* caption = wizard_text(12, 500, Ink::MutedForeground, preview);
    caption->setText(wizard_qs(i18n::tr("createSpace.howItArrives")));
    p->addWidget(caption);
    auto* card = window::bordered_card("invitation-preview", preview);
    auto* card_row = new QHBoxLayout(card);
    card_row->setContentsMargins(14, 12, 14, 12);
    card_row->setSpacing(12);
    card_row->addWidget(new controls::MailBadge(card), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    auto* subject = new OneLineLabel(14, 500, Ink::Foreground, card);
    subject->setObjectName("preview-subject");
    auto* first_line = new OneLineLabel(12, 400, Ink::MutedForeground, card);
    first_line->setObjectName("preview-text");
    // Redraw casts these two members back to OneLineLabel to set their full text, so they must not
    // be pointed at any other kind of label.
    subject_ = subject;
    preview_line_ = first_line;
    lines->addWidget(subject);
    lines->addWidget(first_line);
    card_row->addLayout(lines, 1);
    p->addWidget(card);
    n->addWidget(preview);
    column->addWidget(name_page_);

    people_page_ = new QWidget(this);
    auto* pp = new QVBoxLayout(people_page_);
    pp->setContentsMargins(0, 0, 0, 0);
    pp->setSpacing(8);
    people_ = new QLineEdit();
    people_->setObjectName("people-input");
    people_->setPlaceholderText(wizard_qs(i18n::tr("createSpace.peoplePlaceholder")));
    // Named by what it asks for: the placeholder goes once an address is typed.
    people_->setAccessibleName(people_->placeholderText());
    // The id, the input and show_input are set only here. Redraw starts from the widget's current
    // field and changes just the chips, the error state and the callbacks, so these three carry
    // over.
    controls::ChipField field;
    field.id = "people-field";
    field.input = people_;
    field.show_input = true;
    chips_ = new controls::ChipFieldWidget(std::move(field), people_page_);
    pp->addWidget(chips_);
    connect(people_, &QLineEdit::textEdited, this, [this](const QString& text) {
        create_space::on_people_changed(*state_, text.toStdString(), services());
    });
    connect(people_, &QLineEdit::returnPressed, this,
            [this] { create_space::on_people_enter(*state_, services()); });
    hint_ = wizard_text(14, 400, Ink::MutedForeground, people_page_);
    hint_->setObjectName("people-hint");
    pp->addWidget(hint_);
    column->addWidget(people_page_);

    // Placed outside the three pages, so its visibility follows the phase alone and not the step.
    failure_ = wizard_text(14, 400, Ink::Error, this);
    failure_->setObjectName("create-space-failed");
    column->addWidget(failure_);

    // The labels start empty because they depend on step, phase and entries; the redraw at the end
    // of the constructor fills them before the window is first shown.
    back_ = window::dialog_button("space-back", QString(), 0, std::nullopt, this);
    next_ = window::dialog_button("space-next", QString(), 1, std::nullopt, this);
    connect(back_, &QPushButton::clicked, this, [this] { create_space::wizard_back(*state_, services()); });
    connect(next_, &QPushButton::clicked, this,
            [this] { create_space::advance_wizard(*state_, services()); });
    column->addWidget(window::dialog_footer(back_, next_, this));
    // The stretch takes any spare height, which keeps header, page and footer together at the top
    // when the shown page is short.
    column->addStretch(1);
}

// Brings every widget in line with the record and can be called at any time after build. It never
// writes to the text of the two inputs, since doing so on each keystroke would move the caret.
void CreateSpaceWindow::redraw() {
    using create_space::WizardStep;
    const auto& w = *state_;
    const auto header = create_space::wizard_header(w);
    step_line_->setText(wizard_qs(header.step_line));
    title_->setText(wizard_qs(header.title));
    body_->setText(wizard_qs(header.body));

    // Each page is compared with the one current step, so at most one is visible. A new step needs
    // its own page and its own line here.
    purpose_page_->setVisible(w.step == WizardStep::Purpose);
    const auto cards = create_space::purpose_cards(w);
    for (std::size_t i = 0; i < cards.size(); ++i) cards_[i]->set_card(cards[i]);

    name_page_->setVisible(w.step == WizardStep::Name);
    const auto error = create_space::name_error(w);
    // A missing error has to clear the note explicitly, or the message would stay after a name is
    // typed.
    name_field_->set_note(error ? std::optional(controls::DialogNote{wizard_qs(*error), true})
                                : std::nullopt);
    const auto preview = create_space::invitation_preview(w);
    static_cast<OneLineLabel*>(subject_)->set_full_text(wizard_qs(preview.subject));
    static_cast<OneLineLabel*>(preview_line_)->set_full_text(wizard_qs(preview.line));

    people_page_->setVisible(w.step == WizardStep::People);
    // The old chips are cleared before the entries are added, otherwise each redraw would append
    // the whole list again. An invalid entry becomes a chip with its flag set: two entries with
    // the second invalid give chips flagged false and true.
    controls::ChipField field = chips_->field();
    field.chips.clear();
    for (const auto& e : w.invitations.entries) field.chips.push_back({wizard_qs(e.address), !e.valid});
    field.invalid = create_space::any_invalid(w);
    QPointer<CreateSpaceWindow> self(this);
    // The index is passed on as a position in the invitation list. That works because the chips
    // were pushed one per entry and in the same order; filtering or sorting them here would remove
    // the wrong address.
    field.on_remove = [self](std::size_t index) {
        if (self) create_space::remove_invitation(*self->state_, index, self->services());
    };
    field.on_backspace = [self] {
        if (self) create_space::remove_last_invitation(*self->state_, self->services());
    };
    // Noted before set_field and compared afterwards, so the focus is given back only if the
    // update took it away. The user can then go on typing addresses after one turns into a chip.
    const bool people_focused = people_->hasFocus();
    chips_->set_field(std::move(field));
    if (people_focused && !people_->hasFocus()) people_->setFocus();
    const auto hint = create_space::people_hint(w);
    hint_->setVisible(hint.has_value());
    if (hint) {
        hint_->setText(wizard_qs(hint->text));
        // The same label shows both errors and plain help, so the ink is set along with each text;
        // otherwise help shown after an error would keep the error colour.
        set_label_ink(hint_, hint->error ? Ink::Error : Ink::MutedForeground);
    }

    const auto failure = create_space::failure_line(w);
    failure_->setVisible(failure.has_value());
    if (failure) failure_->setText(wizard_qs(*failure));

    const auto footer = create_space::wizard_footer(w);
    back_->setText(wizard_qs(footer.back_label));
    next_->setText(wizard_qs(footer.next_label));
    dim_wizard_button(back_, footer.dimmed);
    dim_wizard_button(next_, footer.dimmed);

    // The request is cleared before it is carried out, so it counts once. Left in place, it would
    // pull the focus back on every later redraw, such as one caused by typing in another field.
    if (pending_focus_ != nullptr) {
        QPointer<QWidget> target(pending_focus_);
        pending_focus_ = nullptr;
        target->setFocus();
        // A page shown in this redraw takes the focus only once it is laid out.
        QTimer::singleShot(0, this, [target] {
            // The weak pointer covers a target destroyed before the timer fires, and the
            // visibility check covers a step that changed in the meantime and hid its page.
            if (target && target->isVisible()) target->setFocus();
        });
    }
    // Comes last because the height depends on which page, hint and failure line are visible and
    // on how their texts wrap.
    layout_->fit_height();
}

// Takes progress from the running creation. A phase that arrives when the record is not busy is
// dropped, so a late report cannot overwrite a finished state; the record must therefore already
// be busy before the first report.
void CreateSpaceWindow::set_phase(const create_space::CreatePhase& phase) {
    if (!create_space::busy(state_->phase)) return;
    state_->phase = phase;
    redraw();
}

void CreateSpaceWindow::keyPressEvent(QKeyEvent* event) {
    // Return is the main key and Enter the one on the number pad; Qt reports them separately.
    // Accepting the event stops it from travelling further, and all other keys keep the default
    // handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        create_space::on_wizard_enter(*state_, services());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returns null when the vault is not open or the computer is signed out, so callers must check the
// result. While a wizard is open, that one is brought forward and returned, and the opener and
// show_in_command_window of the new call are not applied to it.
CreateSpaceWindow* open_create_space_window(globals::Globals& globals, QWidget* opener,
                                            bool show_in_command_window) {
    if (!window::task_vault_open(globals) || syncing::computer_signed_out(globals)) return nullptr;
    auto* open = globals.try_get<create_space::OpenWindow>();
    if (open == nullptr) open = &globals.set(create_space::OpenWindow{});
    // Zero means that no wizard is open. A number that matches no top-level widget falls through
    // to making a new window, whose number then replaces the stale one.
    if (open->window != 0) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<CreateSpaceWindow*>(w);
                found != nullptr && w->property(kCreateSpaceWindowIdProperty).toULongLong() == open->window) {
                window::bring_forward(globals, w);
                return found;
            }
        }
    }
    static std::uint64_t next_id = 0;
    auto* window = new CreateSpaceWindow(globals, QPointer<QWidget>(opener), show_in_command_window);
    // The counter is raised before use, so the first window gets 1 and zero stays free to mean
    // none. Numbers are not reused while the program runs, so an old window cannot be taken for a
    // new one.
    window->setProperty(kCreateSpaceWindowIdProperty, QVariant::fromValue<qulonglong>(++next_id));
    open->window = next_id;
    QPointer<CreateSpaceWindow> created(window);
    // Set after construction, because the callback needs a weak pointer to the finished window. It
    // keeps globals by reference, so globals must outlive the window.
    window->start_creation = [&globals, created](create_space::CreationInput input) {
        start_create_space(globals, created, std::move(input));
    };
    // Without a primary screen the bounds are requested with no display, and the choice is left to
    // first_window_bounds.
    const QScreen* primary = QGuiApplication::primaryScreen();
    window->setGeometry(
        create_space_bounds(primary ? std::optional<QRect>(primary->geometry()) : std::nullopt));
    window->show();
    window::place_on_mouse_screen(window, 0);
    window::bring_forward(globals, window);
    return window;
}

}  // namespace kestrava::create_space_view
