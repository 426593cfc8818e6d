/*
 * Edits UTF-8 text by byte offsets and draws it through a UTF-16 copy laid out with QTextLayout.
 * Keys, the mouse and the input method end in a change of the text (replace_selection, erase,
 * undo, redo) or a move of the caret (move_cursor). A change drops the drawn copy, and
 * ensure_layout builds it again before anything is measured or painted. Since the text counts
 * bytes and the layout counts UTF-16 units, units_before and byte_at_unit convert at that border.
 * The caret and the anchor must stay on character boundaries within the text, so code that
 * replaces the text sets both again.
 */
#include "controls/wiped_text_area.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyle>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "controls/look.hpp"
#include "controls/utf8_steps.hpp"
#include "controls/wiped_text.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::controls {

namespace {

constexpr qreal kMargin = 4;            // around the text, as Qt's plain text edit keeps it
constexpr std::size_t kMaxSteps = 200;  // undo steps kept

// Bytes of the UTF-8 sequence that `lead` starts.
std::size_t utf8_sequence_length(char lead) {
    // char may be signed, and a lead byte such as 0xF0 would then compare as negative. A
    // continuation byte (0x80 to 0xBF) falls through to 1, so callers have to pass a lead byte.
    const auto b = static_cast<unsigned char>(lead);
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

// Letters and digits of ASCII, and anything beyond it, make words.
bool word_byte(char c) {
    // Every byte of a multi-byte character is 0x80 or more, so a word search that goes byte by
    // byte cannot stop in the middle of one.
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
           b == '_';
}

// Shift and the keypad flag pass: they still give text or plain movement.
bool plain_modifiers(Qt::KeyboardModifiers m) {
    return !(m & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier));
}

// Keys the field answers without a modifier: text, and the keys that edit it or move in it.
bool field_key(int key) {
    // Qt numbers keys that stand for a character below Key_Escape, and the special keys from there
    // up. Of the special ones only those listed below are claimed, so Escape and Tab stay with the
    // window.
    if (key < Qt::Key_Escape) return true;
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return true;
        default:
            return false;
    }
}

// Matches by the platform's own bindings, so the keys differ between systems. A sequence handled
// in keyPressEvent belongs here too, or a window shortcut on the same keys would win over it.
bool edit_sequence(QKeyEvent* e) {
    for (auto key :
         {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo, QKeySequence::Redo,
          QKeySequence::SelectAll, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
          QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord, QKeySequence::SelectNextWord,
          QKeySequence::SelectPreviousWord, QKeySequence::MoveToStartOfDocument,
          QKeySequence::MoveToEndOfDocument, QKeySequence::SelectStartOfDocument,
          QKeySequence::SelectEndOfDocument}) {
        if (e->matches(key)) return true;
    }
    return false;
}

}  // namespace

WipedTextArea::WipedTextArea(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine | Qt::ImhNoPredictiveText);
    // Lines wrap at the viewport's width, so there is nothing to scroll to sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    keymap::mark_text_input(this);
    update_scroll_range();
}

// The drawn copy is a plain QString, which would free its characters as they are, so it is wiped
// by hand here.
WipedTextArea::~WipedTextArea() {
    drop_layout();  // the text and the steps wipe themselves
}

// The steps hold whole earlier texts, so they go along with the current one. text_changed then
// drops the drawn copy and lays out the empty text.
void WipedTextArea::wipe() {
    undo_.clear();
    redo_.clear();
    last_edit_.reset();
    anchor_.reset();
    text_.clear();
    cursor_ = 0;
    text_changed();
}

void WipedTextArea::set_text(std::string_view utf8) {
    undo_.clear();
    redo_.clear();
    last_edit_.reset();
    // The anchor and the kind of the last edit refer to the old text: a kept anchor could lie past
    // the new end, and a kept kind would let the next typed character join a step that is gone.
    anchor_.reset();
    text_ = vault::SecretString(utf8);
    cursor_ = text_.size();
    text_changed();
}

// The anchor may lie on either side of the caret, so the pair is put in order: anchor 7 and caret
// 3 give {3, 7}. With no selection both values are the caret, and callers test for that by
// comparing them.
std::pair<std::size_t, std::size_t> WipedTextArea::selection() const {
    if (!anchor_ || *anchor_ == cursor_) return {cursor_, cursor_};
    return {std::min(*anchor_, cursor_), std::max(*anchor_, cursor_)};
}

// The caret goes to the end but the view is not scrolled there, unlike with move_cursor.
void WipedTextArea::select_all() {
    anchor_ = 0;
    cursor_ = text_.size();
    last_edit_.reset();
    viewport()->update();
}

void WipedTextArea::undo() {
    if (undo_.empty()) return;
    // The present state is copied to the other stack before it is overwritten. This does not go
    // through remember, which would clear the redo steps.
    redo_.push_back({text_, cursor_});
    text_ = std::move(undo_.back().text);
    cursor_ = std::min(undo_.back().cursor, text_.size());
    undo_.pop_back();
    // The anchor is an offset into the text just replaced. Resetting the kind makes the next typed
    // character open a step of its own.
    anchor_.reset();
    last_edit_.reset();
    after_edit();
}

void WipedTextArea::redo() {
    if (redo_.empty()) return;
    undo_.push_back({text_, cursor_});
    text_ = std::move(redo_.back().text);
    cursor_ = std::min(redo_.back().cursor, text_.size());
    redo_.pop_back();
    anchor_.reset();
    last_edit_.reset();
    after_edit();
}

// Must run before the text changes, since it stores the state to go back to. Typing "abc" into an
// empty field stores one step, the empty text, at "a"; "b" and "c" find the same kind and add
// none, so one undo removes all three. Edit::Other never joins.
void WipedTextArea::remember(Edit kind) {
    redo_.clear();
    if (kind != Edit::Other && last_edit_ == kind) return;  // joins the step before
    undo_.push_back({text_, cursor_});
    // Each step is a full copy of the text, so their number is bounded: the 201st push drops the
    // oldest.
    if (undo_.size() > kMaxSteps) undo_.erase(undo_.begin());
    last_edit_ = kind;
}

// With no selection this inserts at the caret; with empty `utf8` it deletes the selection; with
// neither it returns before a step is stored. In "hello" with {1, 3} selected, "XY" gives "h" +
// "XY" + "lo" and leaves the caret at 1 + 2 = 3.
void WipedTextArea::replace_selection(std::string_view utf8, Edit kind) {
    const auto [from, to] = selection();
    if (from == to && utf8.empty()) return;
    // Replacing a selection is a step of its own, even when typed, so that undo brings the
    // selected text back by itself.
    remember(from == to ? kind : Edit::Other);
    vault::SecretString next;
    // Reserved at its final size, so that the appends need not move the text to a bigger block.
    next.reserve(text_.size() - (to - from) + utf8.size());
    next.append(text_.view().substr(0, from));
    next.append(utf8);
    next.append(text_.view().substr(to));
    text_ = std::move(next);  // the old buffer is wiped by the assignment
    cursor_ = from + utf8.size();
    anchor_.reset();
    after_edit();
}

// A selection takes precedence over the range given: Backspace or a word deletion then removes
// just what is selected. An empty range, as with Backspace at the start of the text, stores no
// step and emits nothing.
void WipedTextArea::erase(std::size_t from, std::size_t to) {
    if (const auto [first, last] = selection(); first != last) return replace_selection({}, Edit::Other);
    if (from >= to) return;
    remember(Edit::Erasing);
    vault::SecretString next;
    next.reserve(text_.size() - (to - from));
    next.append(text_.view().substr(0, from));
    next.append(text_.view().substr(to));
    text_ = std::move(next);
    cursor_ = from;
    anchor_.reset();
    after_edit();
}

// The order matters: the old layout has to go before the caret is measured, and listeners are told
// once the field is consistent again.
void WipedTextArea::after_edit() {
    text_changed();
    ensure_cursor_visible();
    emit text_edited();
}

// The anchor is set from the caret before the caret moves, and only when none is set, so that a
// run of Shift moves keeps its first fixed end. Any move ends the run of edits that undo as one.
void WipedTextArea::move_cursor(std::size_t to, bool extend) {
    if (!extend)
        anchor_.reset();
    else if (!anchor_)
        anchor_ = cursor_;
    cursor_ = std::min(to, text_.size());
    last_edit_.reset();
    ensure_cursor_visible();
    viewport()->update();
}

// An empty selection leaves the clipboard as it was, so Copy or Cut with nothing selected does not
// empty it.
void WipedTextArea::copy_selection() const {
    const auto [from, to] = selection();
    if (from == to) return;
    // What the user copies is theirs to paste: the clipboard keeps it as any copy.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text_.data() + from, qsizetype(to - from)));
}

void WipedTextArea::paste() {
    QString clip = QGuiApplication::clipboard()->text();
    if (clip.isEmpty()) return;
    // The pair goes first: replacing single carriage returns before it would turn "a\r\nb" into
    // "a\n\nb". Afterwards '\n' is the only one of these line breaks left.
    clip.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    clip.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    clip.replace(QChar::LineSeparator, QLatin1Char('\n'));
    clip.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    const vault::SecretString utf8 = utf8_secret(clip);
    // A copy of its own is zeroed; one still shared is the clipboard's.
    if (clip.isDetached()) wipe_qstring(clip);
    replace_selection(utf8.view(), Edit::Other);
}

// --- Layout ----------------------------------------------------------------------------------

void WipedTextArea::drop_layout() const {
    wipe_qstring(shown_);  // zeroed in place, where the layout shares it too
    layout_.clearLayout();
    layout_.setText(QString());
    shown_valid_ = false;
    // Layout widths are at least 1, so -1 never matches one.
    laid_width_ = -1;
}

// Does not scroll to the caret or emit text_edited; after_edit adds both for the user's edits.
void WipedTextArea::text_changed() {
    drop_layout();
    update_scroll_range();
    viewport()->update();
}

// Works in two stages: the text is decoded only after drop_layout, while the lines are also broken
// again when just the width differs. It is const and fills mutable members so that measuring code
// can call it first; when nothing changed it returns at once.
void WipedTextArea::ensure_layout() const {
    // The width the text wraps at leaves room for the scroll bar, shown or not, so that its
    // coming and going never wraps the text again.
    const int bar = verticalScrollBar()->isVisible()
                        ? 0
                        : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    // For example, with a 14 pixel bar beside a 300 pixel area, the hidden bar gives 300 - 14 and
    // the visible one finds the viewport already at 286: the same width both times.
    const int width = std::max(1, viewport()->width() - bar);
    if (shown_valid_ && laid_width_ == width) return;
    if (!shown_valid_) {
        // Decoded into a buffer of its own with room to spare, so that nothing here moves the
        // text to a bigger block and frees the old one unwiped.
        QStringDecoder utf16(QStringDecoder::Utf8);
        const QByteArrayView bytes(text_.data(), qsizetype(text_.size()));
        // requiredSpace is an upper bound for the decoded length; the extra unit is for the space
        // that may be appended below. truncate then cuts the string to what was really written.
        shown_ = QString(utf16.requiredSpace(bytes.size()) + 1, Qt::Uninitialized);
        const QChar* end = utf16.appendToBuffer(shown_.data(), bytes);
        shown_.truncate(end - shown_.constData());
        // QTextLayout breaks lines at the line separator, not at '\n'. Both are one UTF-16 unit,
        // so offsets stay the same.
        for (qsizetype i = 0; i < shown_.size(); ++i)
            if (shown_[i] == QLatin1Char('\n')) shown_[i] = QChar::LineSeparator;
        // A line begun by a final line break holds the caret: a space stands for its text.
        if (text_.view().ends_with('\n')) shown_.append(QLatin1Char(' '));
        layout_.setText(shown_);
        layout_.setFont(font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout_.setTextOption(option);
        shown_valid_ = true;
    }
    layout_.beginLayout();
    // Lines are stacked by their own heights from the top margin: three lines of 16 end at 4 + 48
    // = 52, and the content height is 56 with the bottom margin.
    qreal y = kMargin;
    for (;;) {
        QTextLine line = layout_.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max<qreal>(1, width - 2 * kMargin));
        line.setPosition(QPointF(kMargin, y));
        y += line.height();
    }
    layout_.endLayout();
    if (layout_.lineCount() == 0) y += QFontMetricsF(font()).height();
    content_height_ = y + kMargin;
    laid_width_ = width;
}

// The bar's value is the content's y at the top of the viewport, so its maximum is what does not
// fit: content of 56 in a page of 40 gives 16, and content that fits gives 0.
void WipedTextArea::update_scroll_range() {
    ensure_layout();
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setRange(0, std::max(0, int(std::ceil(content_height_)) - page));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(std::max(1, int(QFontMetricsF(font()).height())));
}

void WipedTextArea::ensure_cursor_visible() {
    // The range comes first because setValue clamps to it: a caret on a newly added last line
    // could not be reached with the old maximum.
    update_scroll_range();
    const QRectF caret = caret_rect();
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    // Scrolls by the least that shows the caret with its margin. With a page of 100, a caret
    // ending at 120 sets the value to 124 - 100 = 24.
    if (caret.top() < bar->value())
        bar->setValue(int(std::floor(caret.top() - kMargin)));
    else if (caret.bottom() > bar->value() + page)
        bar->setValue(int(std::ceil(caret.bottom() + kMargin)) - page);
}

// A character of four bytes is a surrogate pair in UTF-16 and counts two units, any other one. For
// characters of 1, 2 and 4 bytes, byte 3 is unit 2 and byte 7 is unit 4. It scans from the start,
// so its cost grows with the offset.
int WipedTextArea::units_before(std::size_t byte) const {
    const std::string_view s = text_.view().substr(0, std::min(byte, text_.size()));
    int units = 0;
    for (char c : s) {
        if (utf8_continuation(c)) continue;
        units += utf8_sequence_length(c) == 4 ? 2 : 1;
    }
    return units;
}

// The reverse of units_before, moving by whole characters: a unit inside a surrogate pair gives
// the byte after that character. A unit past the text, such as the one after the added final
// space, gives the text's size.
std::size_t WipedTextArea::byte_at_unit(int unit) const {
    const std::string_view s = text_.view();
    std::size_t at = 0;
    for (int units = 0; at < s.size() && units < unit;) {
        units += utf8_sequence_length(s[at]) == 4 ? 2 : 1;
        at = utf8_char_after(s, at);
    }
    return at;
}

QRectF WipedTextArea::caret_rect() const {
    ensure_layout();
    const qreal height = QFontMetricsF(font()).height();
    if (layout_.lineCount() == 0) return {kMargin, kMargin, 1.5, height};
    const int unit = units_before(cursor_);
    QTextLine line = layout_.lineForTextPosition(unit);
    if (!line.isValid()) line = layout_.lineAt(layout_.lineCount() - 1);
    return {line.cursorToX(unit), line.y(), 1.5, line.height()};
}

std::size_t WipedTextArea::position_at(QPointF point) const {
    ensure_layout();
    if (layout_.lineCount() == 0) return 0;
    // The lines are laid out in content coordinates, so the scrolled distance is added. A point
    // above the first line takes the first, one below the last takes the last.
    const QPointF at = point + QPointF(0, verticalScrollBar()->value());
    int index = 0;
    while (index + 1 < layout_.lineCount() && layout_.lineAt(index).rect().bottom() <= at.y()) ++index;
    const QTextLine line = layout_.lineAt(index);
    // Past the right end of a line xToCursor may give the place after its break, which belongs to
    // the next line. Capping at line_end keeps the caret on the line that was clicked.
    const int unit = std::min(line.xToCursor(at.x()), units_before(line_end(byte_at_unit(line.textStart()))));
    return byte_at_unit(std::max(unit, line.textStart()));
}

std::size_t WipedTextArea::line_start(std::size_t byte) const {
    ensure_layout();
    const QTextLine line = layout_.lineForTextPosition(units_before(byte));
    return line.isValid() ? byte_at_unit(line.textStart()) : 0;
}

std::size_t WipedTextArea::line_end(std::size_t byte) const {
    ensure_layout();
    const QTextLine line = layout_.lineForTextPosition(units_before(byte));
    if (!line.isValid()) return text_.size();
    int end = line.textStart() + line.textLength();
    // Before the line's break, or before the space a wrapped line ends with.
    if (end > line.textStart() && end <= shown_.size() &&
        (shown_[end - 1] == QChar::LineSeparator ||
         (end < shown_.size() && shown_[end - 1] == QLatin1Char(' '))))
        --end;
    return std::min(byte_at_unit(end), text_.size());
}

// Keeps the caret's x, not its character count, so it moves straight up or down in a proportional
// font. Going above the first line gives the start of the text, and below the last its end, which
// also bounds the page keys.
std::size_t WipedTextArea::vertical(std::size_t byte, int lines) const {
    ensure_layout();
    if (layout_.lineCount() == 0) return 0;
    const int unit = units_before(byte);
    QTextLine line = layout_.lineForTextPosition(unit);
    if (!line.isValid()) line = layout_.lineAt(layout_.lineCount() - 1);
    const int target = line.lineNumber() + lines;
    if (target < 0) return 0;
    if (target >= layout_.lineCount()) return text_.size();
    const QTextLine to = layout_.lineAt(target);
    const int at = to.xToCursor(line.cursorToX(unit));
    // A target line shorter than x would otherwise put the caret after its break, one line too
    // far.
    return std::min(byte_at_unit(at), line_end(byte_at_unit(to.textStart())));
}

// Skips what is not a word, then the word itself: in "ab, cd" from 6 it goes to 4, and from 4 over
// ", " to 0. next_word mirrors this and stops at a word's end.
std::size_t WipedTextArea::previous_word(std::size_t byte) const {
    const std::string_view s = text_.view();
    while (byte > 0 && !word_byte(s[byte - 1])) --byte;
    while (byte > 0 && word_byte(s[byte - 1])) --byte;
    return byte;
}

std::size_t WipedTextArea::next_word(std::size_t byte) const {
    const std::string_view s = text_.view();
    while (byte < s.size() && !word_byte(s[byte])) ++byte;
    while (byte < s.size() && word_byte(s[byte])) ++byte;
    return byte;
}

// --- Events ----------------------------------------------------------------------------------

bool WipedTextArea::event(QEvent* event) {
    // The field's own keys come before the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (edit_sequence(key) || (plain_modifiers(key->modifiers()) && field_key(key->key()))) {
            // Accepting the override makes Qt send the key on as an ordinary key press instead of
            // firing a shortcut.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool WipedTextArea::viewportEvent(QEvent* event) {
    // A new width can wrap the text anew and a new height changes the page, so the range follows
    // both. The bar's coming and going also resizes the viewport and leads here.
    if (event->type() == QEvent::Resize) update_scroll_range();
    return QAbstractScrollArea::viewportEvent(event);
}

void WipedTextArea::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // The font is given to the layout only when the text is decoded, so a change of font has to
    // drop the whole layout, not just its lines.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) text_changed();
}

void WipedTextArea::keyPressEvent(QKeyEvent* event) {
    const auto [first, last] = selection();
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // A view into the text's buffer: it is valid only until an edit replaces the text, so each
    // branch below works out its offsets first and returns after the edit.
    const std::string_view s = text_.view();
    if (event->matches(QKeySequence::Undo)) return undo();
    if (event->matches(QKeySequence::Redo)) return redo();
    if (event->matches(QKeySequence::Copy)) return copy_selection();
    if (event->matches(QKeySequence::Cut)) {
        copy_selection();
        return replace_selection({}, Edit::Other);
    }
    if (event->matches(QKeySequence::Paste)) return paste();
    if (event->matches(QKeySequence::SelectAll)) return select_all();
    if (event->matches(QKeySequence::DeleteStartOfWord)) return erase(previous_word(cursor_), cursor_);
    if (event->matches(QKeySequence::DeleteEndOfWord)) return erase(cursor_, next_word(cursor_));
    // The move and select forms share a branch because `extend` already tells them apart by Shift.
    if (event->matches(QKeySequence::MoveToPreviousWord) || event->matches(QKeySequence::SelectPreviousWord))
        return move_cursor(previous_word(cursor_), extend);
    if (event->matches(QKeySequence::MoveToNextWord) || event->matches(QKeySequence::SelectNextWord))
        return move_cursor(next_word(cursor_), extend);
    if (event->matches(QKeySequence::MoveToStartOfDocument) ||
        event->matches(QKeySequence::SelectStartOfDocument))
        return move_cursor(0, extend);
    if (event->matches(QKeySequence::MoveToEndOfDocument) ||
        event->matches(QKeySequence::SelectEndOfDocument))
        return move_cursor(text_.size(), extend);
    if (!plain_modifiers(event->modifiers())) {
        event->ignore();  // the window's keys (Ctrl+Return saves)
        return;
    }
    // A page key moves one line less than fits, so that a line of the old page stays in view: 200
    // pixels with 16 pixel lines fit 12, and the caret moves 11.
    const int page_lines =
        std::max(1, int(viewport()->height() / std::max<qreal>(1, QFontMetricsF(font()).height())) - 1);
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A line break is never joined to typing, so undo goes back line by line.
            return replace_selection("\n", Edit::Other);
        case Qt::Key_Backspace:
            return erase(utf8_char_before(s, cursor_), cursor_);
        case Qt::Key_Delete:
            return erase(cursor_, utf8_char_after(s, cursor_));
        // Without Shift an arrow leaves a selection at its own end.
        case Qt::Key_Left:
            return move_cursor(!extend && first != last ? first : utf8_char_before(s, cursor_), extend);
        case Qt::Key_Right:
            return move_cursor(!extend && first != last ? last : utf8_char_after(s, cursor_), extend);
        case Qt::Key_Up:
            return move_cursor(vertical(cursor_, -1), extend);
        case Qt::Key_Down:
            return move_cursor(vertical(cursor_, 1), extend);
        case Qt::Key_PageUp:
            return move_cursor(vertical(cursor_, -page_lines), extend);
        case Qt::Key_PageDown:
            return move_cursor(vertical(cursor_, page_lines), extend);
        case Qt::Key_Home:
            return move_cursor(line_start(cursor_), extend);
        case Qt::Key_End:
            return move_cursor(line_end(cursor_), extend);
        default:
            break;
    }
    QString typed = event->text();
    // A key with no text, or whose text begins with a control character, is left to the parent.
    if (!typed.isEmpty() && typed.at(0).isPrint()) {
        const vault::SecretString utf8 = utf8_secret(typed);
        if (typed.isDetached()) wipe_qstring(typed);  // else it is the event's, one key's text
        return replace_selection(utf8.view(), Edit::Typing);
    }
    event->ignore();
}

// Takes only committed text, through the same path as a typed key, so it replaces a selection and
// joins a run of typing.
void WipedTextArea::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) {
        QString commit = event->commitString();
        const vault::SecretString utf8 = utf8_secret(commit);
        if (commit.isDetached()) wipe_qstring(commit);
        replace_selection(utf8.view(), Edit::Typing);
    }
    event->accept();
}

QVariant WipedTextArea::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImHints:
            return int(inputMethodHints());
        case Qt::ImCursorRectangle:
            // The caret is in content coordinates: the scrolled distance comes off and the
            // viewport's place in the widget is added, so that the input method's window opens
            // beside the caret.
            return caret_rect()
                .translated(viewport()->pos() - QPoint(0, verticalScrollBar()->value()))
                .toAlignedRect();
        // The input method never sees the text around the caret.
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            return QString();
        case Qt::ImCursorPosition:
        // Constant positions, to agree with the empty surrounding text given above.
        case Qt::ImAnchorPosition:
            return 0;
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void WipedTextArea::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton)
        move_cursor(position_at(event->position()), event->modifiers() & Qt::ShiftModifier);
    event->accept();
}

void WipedTextArea::mouseMoveEvent(QMouseEvent* event) {
    // The press has already put the caret down without an anchor, so the first drag sets the
    // anchor at the pressed place.
    if (event->buttons() & Qt::LeftButton) move_cursor(position_at(event->position()), true);
    event->accept();
}

void WipedTextArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const std::string_view s = text_.view();
    const std::size_t at = position_at(event->position());
    std::size_t from = at;
    std::size_t to = at;
    while (from > 0 && word_byte(s[from - 1])) from = utf8_char_before(s, from);
    while (to < s.size() && word_byte(s[to])) to = utf8_char_after(s, to);
    if (from == to) to = utf8_char_after(s, to);
    anchor_ = from;
    cursor_ = to;
    last_edit_.reset();
    viewport()->update();
    event->accept();
}

// The caret is painted only while the field has focus, so gaining or losing it needs a repaint.
void WipedTextArea::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void WipedTextArea::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void WipedTextArea::paintEvent(QPaintEvent*) {
    // Comes before the offset and the ranges are worked out, which rely on the current lines.
    ensure_layout();
    QPainter p(viewport());
    const QPointF offset(0, -verticalScrollBar()->value());
    QList<QTextLayout::FormatRange> selected;
    if (const auto [from, to] = selection(); from != to) {
        QTextLayout::FormatRange range;
        // The selection is in bytes and the format range in UTF-16 units, so both ends are
        // converted and the length is their difference.
        range.start = units_before(from);
        range.length = units_before(to) - range.start;
        range.format.setBackground(palette().highlight());
        range.format.setForeground(palette().highlightedText());
        selected.push_back(range);
    }
    p.setPen(palette().color(QPalette::Text));
    layout_.draw(&p, offset, selected);
    if (hasFocus()) p.fillRect(caret_rect().translated(offset), look()(Ink::Caret));
}

}  // namespace kestrava::controls
