// The widgets are made once; a redraw sets their texts, visibility and dimming from the phase,
// so the typed text stays through failures.
#include "feedback/feedback_window.hpp"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "actions/actions.hpp"
#include "controls/look.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "profile/feedback.hpp"
#include "session/session.hpp"
#include "shell/tray.hpp"
#include "window/dialog/dialog_parts.hpp"
#include "window/dialog/task_window.hpp"
#include "window/window_frame.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::feedback {

namespace {

// Takes the user's feedback text, sends it and shows the outcome, in one window at a time.
// open_feedback_window brings the open window forward or makes a new one, whose id is kept both in
// the OpenFeedbackWindow global and as a property on the window; the destructor clears the global
// by that id. submit_feedback moves the phase to Sending and hands the text to the FeedbackSender
// global; the answer goes through apply_feedback_result, and redraw shows the new phase. The
// window closes by itself when the vault is no longer open.
constexpr const char* kFeedbackWindowIdProperty = "kestravaFeedbackWindowId";
constexpr QSize kFeedbackWindowSize{480, 420};

QString feedback_tr(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}

bool feedback_vault_open(const globals::Globals& globals) {
    return window::task_vault_open(globals);
}

// Makes the record on first use, so open_feedback_window always has one to read and write.
OpenFeedbackWindow& feedback_windows(globals::Globals& globals) {
    if (auto* w = globals.try_get<OpenFeedbackWindow>()) return *w;
    return globals.set(OpenFeedbackWindow{});
}

// Only the drawing changes: a dimmed button still takes clicks, so the click handlers check the
// phase themselves. setGraphicsEffect deletes the widget's previous effect, so repeated calls
// don't pile them up.
void dim_control(QWidget* widget, bool dimmed) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(dimmed ? 0.5 : 1.0);
    widget->setGraphicsEffect(effect);
}

QLabel* note_label(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(controls::ui_font(12));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// The heading: a 40 px tile (12 px corners, the muted colour) with the message icon in the key's
// mark colour, then 16 px to its right the title over the description when there is one; centred
// on the tile without a description, level with its top with one.
QWidget* feedback_heading(const QString& title, const QString& description, QWidget* parent) {
    const auto& look = controls::look();
    auto* row = new QWidget(parent);
    row->setObjectName("feedback-heading");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    auto* tile = new QLabel(row);
    tile->setObjectName("feedback-tile");
    tile->setFixedSize(40, 40);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(
        QString("background: %1; border-radius: 12px;").arg(look(controls::Ink::MutedBackground).name()));
    tile->setPixmap(controls::tinted_icon("icons/message-square.svg", 20, look(controls::Ink::KeyMark),
                                          tile->devicePixelRatioF()));
    const Qt::Alignment place = description.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop;
    line->addWidget(tile, 0, place);
    line->addWidget(window::window_heading(title, description, row), 1, place);
    return row;
}

// A left press anywhere in the box puts the focus in the text area.
class FeedbackTextBox : public QWidget {
  public:
    FeedbackTextBox(QPlainTextEdit* text, QWidget* parent) : QWidget(parent), text_(text) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) text_->setFocus();
        // QWidget's own handler ignores the press, so it still travels on to the parent.
        QWidget::mousePressEvent(event);
    }

  private:
    QPlainTextEdit* text_;
};

}  // namespace

// Builds the writing page and the thanks page in one column, wires the signals, and lets redraw
// choose which page shows. redraw uses the members made here, so it can run only once they all
// exist.
FeedbackWindow::FeedbackWindow(globals::Globals& globals, QPointer<QWidget> return_window,
                               FeedbackWindowOptions options)
    : QWidget(nullptr),
      globals_(globals),
      return_window_(std::move(return_window)),
      options_(std::move(options)) {
    setObjectName("feedback-window");
    // Lets the window itself take the focus, which submit_feedback gives it once the feedback is
    // sent.
    setFocusPolicy(Qt::StrongFocus);
    const auto& look = controls::look();
    // A caller may supply its own system description; without one the profile's is used.
    // submit_feedback calls this with no further check, so it must never stay empty.
    if (!options_.os_text) options_.os_text = [] { return profile::describe_operating_system(); };

    // The first callback refuses to close while Sending; the second closes in any phase.
    layout_ = window::task_window_frame(globals, this, kFeedbackWindowSize,
                                        {[this] {
                                             if (dismiss_closes(phase_)) close();
                                         },
                                         [this] { close(); }});
    auto* column = layout_->column_layout();

    writing_ = new QWidget(this);
    auto* w = new QVBoxLayout(writing_);
    w->setContentsMargins(0, 0, 0, 0);
    w->setSpacing(16);
    w->addWidget(feedback_heading(feedback_tr("feedbackWindow.title"), {}, writing_));
    auto* description = new QLabel(feedback_tr("feedbackWindow.description"), writing_);
    description->setObjectName("feedback-description");
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setFont(controls::ui_font(14));
    QPalette subtle = description->palette();
    subtle.setColor(QPalette::WindowText, look(controls::Ink::SubtleForeground));
    description->setPalette(subtle);
    w->addWidget(description);
    text_ = new QPlainTextEdit(writing_);
    text_->setObjectName("feedback-text");
    text_->setPlaceholderText(feedback_tr("feedbackWindow.placeholder"));
    // A screen reader names the field by what it asks; the placeholder goes once text is typed.
    text_->setAccessibleName(feedback_tr("feedbackWindow.placeholder"));
    // Tab moves on to the buttons instead of typing a tab character, so the keyboard can leave the
    // text.
    text_->setTabChangesFocus(true);
    text_->setFont(controls::ui_font(14));
    text_->setMinimumHeight(110);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setStyleSheet(QString("QPlainTextEdit { background: transparent; color: %1; }")
                             .arg(look(controls::Ink::Foreground).name()));
    auto* box = new FeedbackTextBox(text_, writing_);
    box->setObjectName("feedback-box");
    // A plain QWidget subclass paints no style sheet background or border without this attribute.
    // The selector in the sheet names the box, which keeps the border off its children.
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QString("#feedback-box { border: 1px solid %1; border-radius: 8px; background: %2; }")
                           .arg(look(controls::Ink::InputBorder).name(), look(controls::Ink::Card).name()));
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(12, 8, 12, 8);
    box_layout->addWidget(text_);
    w->addWidget(box);
    w->addWidget(
        note_label(feedback_tr("feedbackWindow.whatIsSent"), look(controls::Ink::MutedForeground), writing_));
    // Starts without text; redraw fills it and shows it only while the phase holds an error.
    error_ = note_label({}, look(controls::Ink::Error), writing_);
    error_->setObjectName("feedback-error");
    w->addWidget(error_);
    cancel_ = window::dialog_button("cancel", feedback_tr("common.cancel"), 0, std::nullopt, writing_);
    send_ = window::dialog_button("send", feedback_tr("feedbackWindow.send"), 1, std::nullopt, writing_);
    w->addWidget(window::dialog_footer(cancel_, send_, writing_));
    column->addWidget(writing_);

    sent_ = new QWidget(this);
    auto* s = new QVBoxLayout(sent_);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(24);
    s->addWidget(feedback_heading(feedback_tr("feedbackWindow.sentTitle"),
                                  feedback_tr("feedbackWindow.sentDescription"), sent_));
    auto* finish =
        window::dialog_button("finish", feedback_tr("feedbackWindow.finish"), 1, std::nullopt, sent_);
    // Return in the text is a new line; elsewhere it sends, and on the thanks it closes.
    window::make_default_button(send_);
    window::make_default_button(finish);
    s->addWidget(window::dialog_footer(finish, nullptr, sent_));
    column->addWidget(sent_);
    // Takes up the spare height below, so the visible page stays at the top.
    column->addStretch(1);

    connect(text_, &QPlainTextEdit::textChanged, this, [this] { text_changed(); });
    // The button is only dimmed while Sending, so the refusal to close has to be here.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (dismiss_closes(phase_)) close();
    });
    connect(send_, &QPushButton::clicked, this, [this] { submit_feedback(); });
    connect(finish, &QPushButton::clicked, this, [this] { close(); });
    // The signal names the global that changed. A session change that leaves the vault closed
    // closes the window in any phase, even Sending; the answer to a running request then finds no
    // window.
    connect(&globals, &globals::Globals::changed, this, [this](const QString& name) {
        if (name == QString::fromUtf8(session::Session::kGlobalName.data()) && !feedback_vault_open(globals_))
            close();
    });
    // Without key bindings or a dispatcher the action isn't wired and the button alone sends. Both
    // ways end in submit_feedback, where the phase keeps a second trigger from sending twice.
    if (auto* bindings = globals.try_get<startup::KeyBindings>();
        bindings != nullptr && bindings->dispatcher) {
        bindings->dispatcher->listen(this,
                                     feedback_window::SendFeedback::registration_record().type_identity(),
                                     [this](const Action&) { submit_feedback(); });
    }
    // Sets the first state: thanks page and error hidden, "send" dimmed because the text is empty.
    // Qt remembers the focus set before the window is shown and applies it when the window becomes
    // active.
    redraw();
    text_->setFocus();
}

// Clears the record only when it holds this window's id, so a newer window's entry survives. The
// dynamic property can still be read here because the QObject base is destroyed later.
// `return_window_` is a QPointer and reads null if that window has gone.
FeedbackWindow::~FeedbackWindow() {
    if (auto* open = globals_.try_get<OpenFeedbackWindow>();
        open != nullptr && open->window == property(kFeedbackWindowIdProperty).toULongLong()) {
        open->window = 0;
    }
    window::return_to_opener(globals_, return_window_);
}

void FeedbackWindow::submit_feedback() {
    const auto* sender = globals_.try_get<profile::FeedbackSender>();
    // Checked before begin_submit: with no sender the phase must stay Writing, since no answer
    // would ever come to lead it out of Sending.
    if (sender == nullptr || !sender->send) return;
    auto text = begin_submit(phase_, text_->toPlainText().toStdString());
    // Nothing to do when the trimmed text is empty, or when a request is already running or done.
    if (!text) return;
    // Shows the sending state before the request starts; the text to send has already been taken
    // out.
    redraw();
    QPointer<FeedbackWindow> self = this;
    // The application is the continuation's context, not the window: the request outlives a
    // closed window, and its answer is then dropped here.
    sender->send(std::move(*text), std::string(shell::tray::kAppVersion), options_.os_text())
        .then(qApp, [self](account::CallResult<void> result) {
            if (!self) return;
            apply_feedback_result(self->phase_, result ? std::nullopt : std::optional(result.error()));
            // Done before redraw hides the writing page, which may hold the focused widget.
            if (self->phase_.kind == FeedbackPhase::Kind::Sent) self->setFocus();
            self->redraw();
        });
}

// When an error goes away the whole window is redrawn, as its height changes. Otherwise only the
// dimming of "send" can change, so ordinary typing does no new fit. During Sending can_send is
// false and the button stays dimmed.
void FeedbackWindow::text_changed() {
    if (feedback_text_changed(phase_)) {
        redraw();
        return;
    }
    dim_control(send_, !can_send(phase_, text_->toPlainText().toStdString()));
}

void FeedbackWindow::redraw() {
    const bool sent = phase_.kind == FeedbackPhase::Kind::Sent;
    const bool sending = phase_.kind == FeedbackPhase::Kind::Sending;
    writing_->setVisible(!sent);
    sent_->setVisible(sent);
    error_->setVisible(phase_.error.has_value());
    error_->setText(phase_.error ? QString::fromStdString(*phase_.error) : QString());
    send_->setText(feedback_tr(sending ? "feedbackWindow.sending" : "feedbackWindow.send"));
    // Matches dismiss_closes: "cancel" looks unavailable in the one phase where it doesn't close.
    dim_control(cancel_, sending);
    dim_control(send_, !can_send(phase_, text_->toPlainText().toStdString()));
    // Comes last, because the page shown and the error text decide the height needed.
    layout_->fit_height();
}

// When a window is already open, the new `return_window` and `options` are dropped and the open
// one keeps its own.
void open_feedback_window(globals::Globals& globals, QWidget* return_window, FeedbackWindowOptions options) {
    auto& open = feedback_windows(globals);
    if (open.window != 0) {
        // The record holds an id, not a pointer, so the window is searched for among the live
        // top-level widgets. If none carries the id, the code goes on to open a new window and
        // overwrites the stale entry.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<FeedbackWindow*>(w) &&
                w->property(kFeedbackWindowIdProperty).toULongLong() == open.window) {
                window::bring_forward(globals, w);
                return;
            }
        }
    }
    static std::uint64_t next_id = 0;
    auto* window = new FeedbackWindow(globals, QPointer<QWidget>(return_window), std::move(options));
    // Counting up before use makes the first id 1, leaving 0 to mean that no window is open. Ids
    // aren't reused: after window 1 has gone, the next is 2. Property and record must get the same
    // id, as the search above and the destructor compare them.
    window->setProperty(kFeedbackWindowIdProperty, QVariant::fromValue<qulonglong>(++next_id));
    open.window = next_id;
    window::show_new_window(window, kFeedbackWindowSize);
}

}  // namespace kestrava::feedback
