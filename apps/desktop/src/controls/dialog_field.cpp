/*
 * Builds a labelled input field for dialogs and keeps its border, padding and note line in step
 * with one state record that the field holds. The setters change that record and then run refresh,
 * which applies it to the widgets and asks for a repaint. The inner box paints by reading the same
 * record back through its owner. An event filter on the input and the box turns focus changes into
 * repaints and clicks on the padding into focus.
 */
#include "controls/dialog_field.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "controls/reveal.hpp"
#include "controls/secret_input.hpp"

namespace kestrava::controls {

// An error outranks focus, so an invalid field keeps its error border while the person types in
// it.
Ink dialog_field_border(bool invalid, bool focused) {
    if (invalid) return Ink::Error;
    return focused ? Ink::KeyMark : Ink::InputBorder;
}

int dialog_field_padding_right(bool reveal_toggle_shown) {
    return reveal_toggle_shown ? 4 : 12;
}

Ink dialog_note_ink(const DialogNote& note) {
    return note.is_error ? Ink::Error : Ink::MutedForeground;
}

namespace {

class FieldBox : public QWidget {
  public:
    FieldBox(DialogField* owner, QWidget* parent) : QWidget(parent), owner_(owner) { setFixedHeight(44); }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& s = owner_->state();
        // Focus is read at paint time and not stored, so the border is only right because
        // DialogField::eventFilter repaints the box on each focus change.
        const bool focused = s.input && s.input->hasFocus();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(look()(dialog_field_border(s.invalid, focused)), 1.5));
        p.setBrush(look()(Ink::Background));
        // The inset is half of the 1.5 pen, which keeps the whole stroke inside the widget: at
        // width 200 the path runs from 0.75 to 199.25 and the stroke from 0 to 200.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    }

  private:
    DialogField* owner_;
};

QString style_color(Ink ink) {
    return look()(ink).name(QColor::HexArgb);
}

}  // namespace

// The input is both sender and context of the connections, so they end with it. A null input, or
// one of neither type, is left unconnected.
void connect_dialog_input(QWidget* input, std::function<void()> confirm, std::function<void()> text_changed) {
    if (auto* secret = qobject_cast<SecretInput*>(input)) {
        QObject::connect(secret, &SecretInput::submitted, secret, [confirm](bool) { confirm(); });
        QObject::connect(secret, &SecretInput::text_edited, secret, text_changed);
    } else if (auto* line = qobject_cast<QLineEdit*>(input)) {
        QObject::connect(line, &QLineEdit::returnPressed, line, confirm);
        QObject::connect(line, &QLineEdit::textEdited, line,
                         [text_changed](const QString&) { text_changed(); });
    }
}

DialogField::DialogField(DialogFieldState state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    auto* label = new QLabel(state_.label, this);
    label->setFont(ui_font(14, 500));
    label->setStyleSheet("color:" + style_color(Ink::Foreground));
    outer->addWidget(label);

    box_ = new FieldBox(this, this);
    box_layout_ = new QHBoxLayout(box_);
    box_layout_->setSpacing(8);
    if (state_.input) {
        state_.input->setParent(box_);
        state_.input->setFont(ui_font(14, 400));
        // The label above the box names the input for a screen reader.
        if (state_.input->accessibleName().isEmpty()) state_.input->setAccessibleName(state_.label);
        if (auto* line = qobject_cast<QLineEdit*>(state_.input)) {
            line->setFrame(false);
            line->setStyleSheet("background:transparent;color:" + style_color(Ink::Foreground));
        }
        box_layout_->addWidget(state_.input, 1);
        state_.input->installEventFilter(this);
    }
    if (state_.suffix) box_layout_->addWidget(state_.suffix);
    if (state_.revealable) {
        // The toggle exists only for a revealable SecretInput; otherwise reveal_ stays null, which
        // refresh has to allow for.
        if (auto* secret = qobject_cast<SecretInput*>(state_.input)) {
            reveal_ = password_field(secret, std::nullopt, box_);
            box_layout_->addWidget(reveal_);
            connect(secret, &SecretInput::changed, this, &DialogField::refresh);
        }
    }
    box_->installEventFilter(this);
    outer->addWidget(box_);
    if (state_.below) outer->addWidget(state_.below);
    note_ = new QLabel(this);
    note_->setFont(ui_font(12, 400));
    note_->setWordWrap(true);
    outer->addWidget(note_);
    // Comes last because refresh uses the box, its layout and the note label without null checks.
    refresh();
}

void DialogField::set_invalid(bool invalid) {
    state_.invalid = invalid;
    refresh();
}

void DialogField::set_note(std::optional<DialogNote> note) {
    state_.note = std::move(note);
    refresh();
}

void DialogField::refresh() {
    const bool toggle_shown = reveal_ && reveal_->current().has_value();
    // With the toggle showing the right margin drops from 12 to 4; it is worked out again whenever
    // the secret changes, as the toggle may come or go.
    box_layout_->setContentsMargins(12, 0, dialog_field_padding_right(toggle_shown), 0);
    // Without a note the label is hidden and keeps its old text, which the next note overwrites.
    note_->setVisible(state_.note.has_value());
    // The hint or error under the field is what a screen reader adds to its name.
    if (state_.input) {
        const QString note = state_.note ? state_.note->text : QString();
        if (state_.input->accessibleDescription() != note) state_.input->setAccessibleDescription(note);
    }
    if (state_.note) {
        note_->setText(state_.note->text);
        note_->setStyleSheet("color:" + style_color(dialog_note_ink(*state_.note)));
    }
    box_->update();
}

bool DialogField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == state_.input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        box_->update();
    }
    // A press on the box's padding focuses the input; the label does not.
    if (watched == box_ && event->type() == QEvent::MouseButtonPress && state_.input &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        state_.input->setFocus(Qt::MouseFocusReason);
    }
    // Both cases above only observe: the event still goes on to the input or the box.
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrava::controls
