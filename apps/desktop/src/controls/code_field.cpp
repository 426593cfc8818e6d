/*
 * Holds a short digit code and paints it as a row of boxes. Typed keys, pasted text, input-method
 * commits and insert_text() all reach apply(), which lets apply_code_entry() edit the value and,
 * if it changed, repaints and emits changed(), then completed() when the code is full. Focus
 * changes meet in focus_flipped(), which tells the content-type sink and runs the blink timer. The
 * free functions carry the rules, so they work without a widget.
 */
#include "controls/code_field.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "keymap/keymap.hpp"

namespace kestrava::controls {

// Builds the new value as head, digits of `text`, then tail, cutting off at the code length. With
// "1234", range {1, 3} and text "9a87", the result is "1" + "987" + "4" = "19874". Inserting "99"
// at the front of "12345" with six boxes gives "991234": the tail loses its last digit.
CodeEntryResult apply_code_entry(CodeValue& code, std::optional<CodeRange> range, std::string_view text) {
    const std::size_t len = code.value.size();
    std::size_t start = len, end = len;
    if (range) {
        // Taking the smaller of both ends keeps start <= end for a reversed range: {4, 2} becomes
        // an insertion at 2.
        start = std::min({range->start, range->end, len});
        end = std::min(range->end, len);
    }
    std::string next;
    next.reserve(code.length);
    const auto add = [&](char c) {
        if (next.size() < code.length) next.push_back(c);
    };
    for (std::size_t i = 0; i < start; ++i) add(code.value[i]);
    for (char c : text) {
        if (c >= '0' && c <= '9') add(c);
    }
    for (std::size_t i = end; i < len; ++i) add(code.value[i]);
    // Typing into a full code ends here, so it raises no second completion.
    if (next == code.value) return {};
    code.value = std::move(next);
    return {true, code.value.size() == code.length};
}

std::size_t code_active_box(const CodeValue& code) {
    // Guards the subtraction below, which would wrap round for an unsigned zero.
    if (code.length == 0) return 0;
    return std::min(code.length - 1, code.value.size());
}

Ink code_box_border(std::size_t index, std::size_t active, bool focused, bool invalid) {
    const bool active_focused = focused && index == active;
    // The focused active box keeps its ring in an invalid code, so the user still sees where
    // typing goes.
    if (invalid && !active_focused) return Ink::Error;
    return active_focused ? Ink::Ring : Ink::InputBorder;
}

CodeBoxContent code_box_content(const CodeValue& code, std::size_t index, bool focused, bool caret_visible) {
    // Digits come first, so a full code shows no caret although its last box is still the active
    // one.
    if (index < code.value.size()) return CodeBoxContent::Digit;
    if (focused && caret_visible && index == code_active_box(code)) return CodeBoxContent::Caret;
    return CodeBoxContent::Empty;
}

void update_code_offered(bool& offered, bool focused, const std::function<void(bool)>& tell) {
    if (offered == focused) return;
    // Stored before `tell` runs, so a nested call with the same focus does not report again.
    offered = focused;
    if (tell) tell(focused);
}

void set_one_time_code_hints(QWidget* widget, bool one_time_code) {
    const Qt::InputMethodHints hints = Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText;
    // Only these two bits are set or cleared; other hints on the widget stay.
    widget->setInputMethodHints(one_time_code ? widget->inputMethodHints() | hints
                                              : widget->inputMethodHints() & ~hints);
    // The input method reads the hints from the focused widget, so an unfocused one has nothing to
    // announce.
    if (widget->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImHints);
}

namespace {
constexpr int kBoxHeight = 60;
constexpr int kCellGap = 8;
constexpr int kBlinkMs = 500;
}  // namespace

CodeField::CodeField(std::size_t length, QWidget* parent) : QWidget(parent) {
    state_.length = length;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    setMinimumHeight(kBoxHeight);
    keymap::set_key_context(this, "CodeField");
    content_type_sink_ = [this](bool on) { set_one_time_code_hints(this, on); };
}

QSize CodeField::sizeHint() const {
    return {int(state_.length) * (48 + kCellGap), kBoxHeight};
}

void CodeField::set_invalid(bool invalid) {
    invalid_ = invalid;
    update();
}

void CodeField::set_caret_visible(bool visible) {
    caret_visible_ = visible;
    update();
}

void CodeField::insert_text(std::string_view text, std::optional<CodeRange> range) {
    apply(text, range);
}

void CodeField::paste_code() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return;
    // The range spans the whole value, so "12-34 56" from the clipboard gives "123456" whatever
    // was typed before.
    apply(text.toStdString(), CodeRange{0, state_.value.size()});
}

void CodeField::apply(std::string_view text, std::optional<CodeRange> range) {
    const auto result = apply_code_entry(state_, range, text);
    if (!result.changed) return;
    update();
    emit changed();
    if (result.completed) emit completed();
}

QVariant CodeField::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImHints:
            return int(inputMethodHints());
        case Qt::ImCursorRectangle:
            return QRect(QPoint(0, 0), size());
        case Qt::ImSurroundingText:
            return QString::fromStdString(state_.value);
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            // Cursor and anchor both sit at the end, which means no selection. inputMethodEvent()
            // counts replacements from this same place.
            return int(state_.value.size());
        case Qt::ImCurrentSelection:
            return QString();
        default:
            return QWidget::inputMethodQuery(query);
    }
}

void CodeField::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        paste_code();
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        // Removing the last digit is an empty text over its range. The key is taken even when no
        // digit is left.
        if (!state_.value.empty()) apply({}, CodeRange{state_.value.size() - 1, state_.value.size()});
        return;
    }
    const QString text = event->text();
    // Control and Meta combinations go on to the base class as shortcuts. A printable letter is
    // consumed here, though the entry rule drops it.
    if (!text.isEmpty() && text.at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        apply(text.toStdString(), std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CodeField::inputMethodEvent(QInputMethodEvent* event) {
    // A composing text is ignored; only committed text reaches the entry rule.
    if (!event->commitString().isEmpty()) {
        std::optional<CodeRange> range;
        if (event->replacementLength() != 0 || event->replacementStart() != 0) {
            const auto len = std::int64_t(state_.value.size());
            // The replacement start is relative to the cursor at the end: with 4 digits, start -1
            // and length 1 give the range {3, 4}. The clamp stops a start before the first digit.
            const auto start = std::clamp<std::int64_t>(len + event->replacementStart(), 0, len);
            range = CodeRange{std::size_t(start), std::size_t(start + event->replacementLength())};
        }
        apply(event->commitString().toStdString(), range);
    }
    event->accept();
}

// Runs after either focus event and reads hasFocus() for the direction. The caret starts visible
// on gaining focus, and a timer id of 0 means that none is running, so a second timer is never
// started.
void CodeField::focus_flipped() {
    update_code_offered(offered_, hasFocus(), content_type_sink_);
    if (hasFocus()) {
        caret_visible_ = true;
        if (blink_timer_ == 0) blink_timer_ = startTimer(kBlinkMs);
    } else if (blink_timer_ != 0) {
        killTimer(blink_timer_);
        blink_timer_ = 0;
    }
    update();
}

void CodeField::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    focus_flipped();
}

void CodeField::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    focus_flipped();
}

void CodeField::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void CodeField::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blink_timer_) return QWidget::timerEvent(event);
    caret_visible_ = !caret_visible_;
    update();
}

void CodeField::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const std::size_t n = state_.length;
    // Must come before the box width, which divides by n and uses n - 1.
    if (n == 0) return;
    const bool focused = hasFocus();
    const std::size_t active = code_active_box(state_);
    // The boxes share what the gaps leave: six boxes in 340 px get (340 - 40) / 6 = 50 each, and
    // the second starts at 58.
    const qreal box_w = (width() - kCellGap * qreal(n - 1)) / qreal(n);
    p.setFont(mono_font(24));
    for (std::size_t i = 0; i < n; ++i) {
        const QRectF box(i * (box_w + kCellGap) + 0.75, 0.75, box_w - 1.5, kBoxHeight - 1.5);
        p.setPen(QPen(lk(code_box_border(i, active, focused, invalid_)), 1.5));
        p.setBrush(lk(Ink::Card));
        p.drawRoundedRect(box, 12, 12);
        switch (code_box_content(state_, i, focused, caret_visible_)) {
            case CodeBoxContent::Digit:
                p.setPen(lk(Ink::Foreground));
                p.drawText(box, Qt::AlignCenter, QString(QChar(state_.value[i])));
                break;
            case CodeBoxContent::Caret:
                p.fillRect(QRectF(box.center().x() - 1, box.center().y() - 14, 2, 28), lk(Ink::Caret));
                break;
            case CodeBoxContent::Empty:
                break;
        }
    }
}

}  // namespace kestrava::controls
