/*
 * Edits and paints a single line of secret text kept as UTF-8 in a wiping buffer. Keyboard, paste
 * and input-method text all pass through insert and replace, which rebuild the buffer and end in
 * after_edit, where the repaint and the signals happen. cursor_ and anchor_ are byte offsets that
 * must stay on character boundaries; the selection is the span between them. Painting, caret
 * placement and mouse hits have to measure the same shown form, dots or clear text.
 */
#include "controls/secret_input.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "controls/look.hpp"
#include "controls/masked_dots.hpp"
#include "controls/utf8_steps.hpp"

namespace kestrava::controls {

namespace {

// Gives each input in the process its own number, which the reveal toggle uses for its object name
// when no host id is given.
std::atomic<std::uint64_t> next_entity_id{1};

// Qt hands typed text over as QString; the UTF-8 form goes into a wiping buffer and the
// QString's own copy is overwritten before it is released.
vault::SecretString to_secret(QString&& text) {
    vault::SecretString out;
    QByteArray utf8 = text.toUtf8();
    out.append(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    std::fill(utf8.data(), utf8.data() + utf8.size(), '\0');
    // QString shares its buffer between copies, and writing to a shared one first makes a private
    // copy. Overwriting therefore reaches the real characters only when this string is the sole
    // holder.
    if (!text.isDetached()) return out;
    std::fill(text.data(), text.data() + text.size(), QChar(0));
    return out;
}

}  // namespace

SecretInput::SecretInput(QWidget* parent) : QWidget(parent), entity_id_(next_entity_id++) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Asks the input method to hide what is typed, not to store it and not to predict or
    // capitalise, since a changed letter would make the secret wrong.
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setCursor(Qt::IBeamCursor);
    setMinimumHeight(20);
}

SecretInput::~SecretInput() = default;  // the buffer wipes itself

std::size_t SecretInput::length() const {
    // Counts characters by skipping UTF-8 continuation bytes, so a two-byte "é" counts as one. The
    // masked view draws one dot for each.
    return std::size_t(std::count_if(text_.view().begin(), text_.view().end(),
                                     [](char c) { return !utf8_continuation(c); }));
}

void SecretInput::set_secret(std::string_view text) {
    // The anchor is an offset into the old text and would select an arbitrary part of the new one.
    // Unlike clear(), this emits the edit signals even when nothing differs.
    anchor_.reset();
    text_.clear();
    text_.append(text);
    cursor_ = text_.size();
    after_edit();
}

void SecretInput::clear() {
    anchor_.reset();
    // A field that is already empty emits no signals.
    if (text_.empty()) return;
    text_.clear();
    cursor_ = 0;
    after_edit();
}

void SecretInput::set_masked(bool masked) {
    // Returning on no change ends signal loops: a listener may call set_masked from its changed
    // handler. The text stays as it was, so text_edited is not emitted here.
    if (masked_ == masked) return;
    masked_ = masked;
    update();
    emit changed();
}

void SecretInput::set_placeholder(const QString& text) {
    placeholder_ = text;
    update();
}

QSize SecretInput::sizeHint() const {
    return {200, 20};
}

QVariant SecretInput::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImHints:
            return int(inputMethodHints());
        case Qt::ImCursorRectangle:
            return QRect(0, 0, 1, height());
        // The input method never sees the secret around the cursor.
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            return QString();
        // Zero agrees with the empty surrounding text reported above and gives away neither the
        // caret's place nor the length.
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            return 0;
        default:
            return QWidget::inputMethodQuery(query);
    }
}

void SecretInput::set_text_fonts(const QFont& masked, const QFont& clear) {
    masked_font_ = masked;
    clear_font_ = clear;
    update();
}

void SecretInput::set_ink(std::optional<QColor> ink) {
    ink_ = ink;
    update();
}

void SecretInput::select_all() {
    anchor_ = 0;
    cursor_ = text_.size();
    update();
}

bool SecretInput::all_selected() const {
    const auto [from, to] = selection();
    // The empty check is needed because an empty field has both ends at 0, which would otherwise
    // pass as a full selection.
    return !text_.empty() && from == 0 && to == text_.size();
}

// Returns the ends in ascending order whichever way the selection was made. Equal ends, both at
// the cursor, mean nothing is selected.
std::pair<std::size_t, std::size_t> SecretInput::selection() const {
    if (!anchor_ || *anchor_ == cursor_) return {cursor_, cursor_};
    return {std::min(*anchor_, cursor_), std::max(*anchor_, cursor_)};
}

// The first extending move pins the anchor at the old caret and later ones keep it: from offset 5
// in ASCII text, two Shift+Left steps give anchor 5, cursor 3 and selection 3 to 5. The target is
// limited to the text's end but not moved to a character boundary, so callers must pass one.
void SecretInput::move_cursor(std::size_t to, bool extend) {
    if (!extend)
        anchor_.reset();
    else if (!anchor_)
        anchor_ = cursor_;
    cursor_ = std::min(to, text_.size());
    update();
}

void SecretInput::replace(std::size_t from, std::size_t to, std::string_view utf8) {
    // A selection takes precedence over the range passed in. With "abcd" and 1 to 3 selected,
    // inserting "X" gives "aXd" with the cursor at 2. Otherwise from must not exceed to, nor to
    // the text's size.
    if (const auto [first, last] = selection(); first != last) {
        from = first;
        to = last;
    }
    anchor_.reset();
    vault::SecretString next;
    // The final size is reserved up front, so the three appends need no growth. text_ stays
    // untouched until the assignment, since its prefix and suffix are still being read.
    next.reserve(text_.size() - (to - from) + utf8.size());
    next.append(text_.view().substr(0, from));
    next.append(utf8);
    next.append(text_.view().substr(to));
    text_ = std::move(next);  // the old buffer is wiped by the assignment
    cursor_ = from + utf8.size();
    after_edit();
}

void SecretInput::insert(std::string_view utf8) {
    replace(cursor_, cursor_, utf8);
}

void SecretInput::erase_before() {
    if (const auto [first, last] = selection(); first != last) return replace(first, last, {});
    if (cursor_ == 0) return;
    // Starts at the previous character's first byte, so a multi-byte character goes as a whole and
    // the text stays valid UTF-8.
    replace(utf8_char_before(text_.view(), cursor_), cursor_, {});
}

void SecretInput::erase_after() {
    if (const auto [first, last] = selection(); first != last) return replace(first, last, {});
    if (cursor_ >= text_.size()) return;
    const std::size_t from = cursor_;
    replace(from, utf8_char_after(text_.view(), cursor_), {});
    cursor_ = from;
}

// Common end of each edit. The mask is restored by direct assignment before the signals, so
// listeners see the final state and changed is emitted once rather than twice.
void SecretInput::after_edit() {
    // An emptied field starts masked again.
    if (text_.empty()) masked_ = true;
    update();
    emit text_edited();
    emit changed();
}

void SecretInput::keyPressEvent(QKeyEvent* event) {
    // Nothing leaves the field and no history is kept.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        QString clip = QGuiApplication::clipboard()->text();
        if (!clip.isEmpty()) {
            // The field is a single line, so a copied "ab\ncd" goes in as "abcd".
            clip.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
            auto secret = to_secret(std::move(clip));
            insert(secret.view());
        }
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select_all();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const auto [first, last] = selection();
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The argument tells whether Ctrl was held with Enter.
            emit submitted(event->modifiers() & Qt::ControlModifier);
            return;
        case Qt::Key_Backspace:
            erase_before();
            return;
        case Qt::Key_Delete:
            erase_after();
            return;
        // Without Shift an arrow leaves a selection at its own end, as line edits do.
        case Qt::Key_Left:
            move_cursor(!extend && first != last ? first : utf8_char_before(text_.view(), cursor_), extend);
            return;
        case Qt::Key_Right:
            move_cursor(!extend && first != last ? last : utf8_char_after(text_.view(), cursor_), extend);
            return;
        case Qt::Key_Home:
            move_cursor(0, extend);
            return;
        case Qt::Key_End:
            move_cursor(text_.size(), extend);
            return;
        default:
            break;
    }
    QString typed = event->text();
    // Control characters such as Escape and Tab are not printable and go on to the base class, as
    // do Ctrl and Meta combinations that were not handled above. The base class ignores the event,
    // which lets the parent widget see it.
    if (!typed.isEmpty() && typed.at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        auto secret = to_secret(std::move(typed));
        insert(secret.view());
        return;
    }
    QWidget::keyPressEvent(event);
}

void SecretInput::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text enters the field; text still being composed is neither stored nor drawn.
    if (!event->commitString().isEmpty()) {
        QString commit = event->commitString();
        auto secret = to_secret(std::move(commit));
        insert(secret.view());
    }
    event->accept();
}

void SecretInput::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton)
        move_cursor(position_at(event->position().x()), event->modifiers() & Qt::ShiftModifier);
    event->accept();
}

void SecretInput::mouseMoveEvent(QMouseEvent* event) {
    // A drag selects from where the press put the caret.
    if (event->buttons() & Qt::LeftButton) move_cursor(position_at(event->position().x()), true);
    event->accept();
}

void SecretInput::mouseDoubleClickEvent(QMouseEvent* event) {
    // A masked secret has no words to pick: a double click takes all of it.
    select_all();
    event->accept();
}

QFont SecretInput::shown_font() const {
    // The placeholder is drawn in the interface font, so an empty field ignores the fonts that
    // were set. The same font stands in when none was set for the current mode.
    if (text_.empty() || (masked_ ? !masked_font_ : !clear_font_)) return ui_font(14);
    return masked_ ? *masked_font_ : *clear_font_;
}

// Gives the x offset of a character boundary in the form now shown. When masked it measures as
// many dots as there are characters before the byte, not bytes, which keeps the selection band
// aligned with the painted dots.
qreal SecretInput::x_of(std::size_t byte) const {
    const QFontMetricsF fm(shown_font());
    byte = std::min(byte, text_.size());
    if (masked_) {
        const auto before = std::count_if(text_.view().begin(), text_.view().begin() + std::ptrdiff_t(byte),
                                          [](char c) { return !utf8_continuation(c); });
        return fm.horizontalAdvance(QString::fromStdString(masked_dots(std::size_t(before))));
    }
    // The clear prefix lives in a QString only for this measure and is overwritten after it.
    QString before = QString::fromUtf8(text_.data(), qsizetype(byte));
    const qreal x = fm.horizontalAdvance(before);
    std::fill(before.data(), before.data() + before.size(), QChar(0));
    return x;
}

// Tries each character boundary and keeps the one nearest to x; on a tie the earlier one wins.
// With single-byte characters shown 8 px wide, x = 11 is 11, 3 and 5 px from the first boundaries,
// so offset 1 is returned. Stepping by whole characters keeps the caret out of the middle of one.
std::size_t SecretInput::position_at(qreal x) const {
    std::size_t best = 0;
    qreal best_distance = std::abs(x);
    for (std::size_t at = 0; at < text_.size();) {
        at = utf8_char_after(text_.view(), at);
        const qreal distance = std::abs(x_of(at) - x);
        if (distance < best_distance) best = at, best_distance = distance;
    }
    return best;
}

void SecretInput::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The caret is painted only while the field has focus, so gaining or losing it needs a
    // repaint.
    update();
}

void SecretInput::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void SecretInput::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    QPainter p(this);
    p.setFont(shown_font());
    const QFontMetricsF fm(p.font());
    const QColor ink = ink_ ? *ink_ : lk(Ink::Foreground);
    const qreal baseline = (height() - fm.height()) / 2 + fm.ascent();
    qreal caret_x = 0;
    const auto selected = selection();
    // Worked out before the text is drawn, because each branch fills the band first and lets the
    // text lie on top.
    const QRectF selected_band(x_of(selected.first), 0, x_of(selected.second) - x_of(selected.first),
                               height());
    if (text_.empty()) {
        p.setPen(lk(Ink::MutedForeground));
        p.drawText(QPointF(0, baseline), placeholder_);
    } else if (masked_) {
        const std::size_t before =
            std::size_t(std::count_if(text_.view().begin(), text_.view().begin() + cursor_,
                                      [](char c) { return !utf8_continuation(c); }));
        // The dots are followed by nothing secret, but their number does show the length in
        // characters.
        const QString dots = QString::fromStdString(masked_dots(length()));
        if (selected.first != selected.second) p.fillRect(selected_band, palette().highlight());
        p.setPen(ink);
        p.drawText(QPointF(0, baseline), dots);
        caret_x = fm.horizontalAdvance(dots.left(qsizetype(before)));
    } else {
        // The clear text lives in a QString only for this paint and is overwritten after it.
        QString clear = QString::fromUtf8(text_.data(), qsizetype(text_.size()));
        QString before = QString::fromUtf8(text_.data(), qsizetype(cursor_));
        if (selected.first != selected.second) p.fillRect(selected_band, palette().highlight());
        if (glyph_runs_) {
            qreal x = 0;
            for (qsizetype i = 0; i < clear.size();) {
                // Characters beyond 16 bits take two QString units. They are drawn together, since
                // half a pair is no character and would have no proper glyph or colour.
                const qsizetype n = clear.at(i).isHighSurrogate() && i + 1 < clear.size() ? 2 : 1;
                const char32_t c =
                    n == 2 ? QChar::surrogateToUcs4(clear.at(i), clear.at(i + 1)) : clear.at(i).unicode();
                const QString glyph = clear.mid(i, n);
                p.setPen(lk(password_glyph_ink(c)));
                p.drawText(QPointF(x, baseline), glyph);
                x += fm.horizontalAdvance(glyph);
                i += n;
            }
        } else {
            p.setPen(ink);
            p.drawText(QPointF(0, baseline), clear);
        }
        caret_x = fm.horizontalAdvance(before);
        std::fill(clear.data(), clear.data() + clear.size(), QChar(0));
        std::fill(before.data(), before.data() + before.size(), QChar(0));
    }
    // Also drawn in an empty field, where caret_x is still 0 and the caret stands before the
    // placeholder.
    if (hasFocus()) p.fillRect(QRectF(caret_x, (height() - 18) / 2.0, 1.5, 18), lk(Ink::Caret));
}

Ink password_glyph_ink(char32_t c) {
    // ASCII digits are tested first because isLetterOrNumber accepts them too and would give them
    // the letters' ink. Digits of other scripts do take that ink, and whatever is left, such as
    // punctuation and spaces, gets the third.
    if (c >= '0' && c <= '9') return Ink::KindCreditCard;
    if (QChar::isLetterOrNumber(c)) return Ink::Foreground;
    return Ink::KindLogin;
}

void SecretInput::set_glyph_runs(bool on) {
    if (glyph_runs_ == on) return;
    glyph_runs_ = on;
    update();
}

SecretInput* new_masked_input(QWidget* parent) {
    // The parent owns the input through Qt; without one the caller has to delete it.
    auto* input = new SecretInput(parent);
    input->set_masked(true);
    return input;
}

}  // namespace kestrava::controls
