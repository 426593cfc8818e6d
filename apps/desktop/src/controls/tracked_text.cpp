/*
 * Lays out and paints text with extra space after each character, and builds a label and a button
 * on that. `layout_tracked` splits and measures the text, and `paint_tracked` draws the result,
 * which needs the same style for the lines to fit their measured size. Both widgets keep their
 * layout and use it for the size hint and for painting, so it has to be rebuilt before either can
 * show a new text.
 */
#include "controls/tracked_text.hpp"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <cmath>
#include <cstdio>

#include "controls/wiped_text.hpp"

namespace kestrava::controls {

// Each surrogate pair counts once because its low half is taken off: a letter followed by an emoji
// outside the basic plane is three code units but two characters. Combining marks still count
// separately.
qsizetype char_count(const QString& text) {
    qsizetype n = text.size();
    for (QChar c : text) {
        if (c.isLowSurrogate()) --n;
    }
    return n;
}

namespace {

// `pixelSize()` is −1 for a font sized in points; the size is then converted at 96 dpi, so 12 pt
// gives 16 px.
qreal pixel_size(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96 / 72;
}

// At 14 px and a tracking of −0.01 the extra is −0.14 px, so a line of ten characters comes out
// 1.4 px narrower than its plain advance.
qreal tracked_width(const QFontMetricsF& fm, const QString& line, qreal extra) {
    return fm.horizontalAdvance(line) + extra * qreal(char_count(line));
}

}  // namespace

TrackedLayout layout_tracked(const TrackedText& text, const TextStyle& style) {
    TrackedLayout out;
    out.extra = pixel_size(style.font) * qreal(text.tracking);
    out.line_height = std::round(style.line_height);
    const QFontMetricsF fm(style.font);
    // Without a wrap width the text stays one line exactly as given. With one, every run of white
    // space, line breaks included, becomes a single space or a line end.
    if (!text.wrap_width) {
        out.lines.push_back(text.text);
    } else {
        static const QRegularExpression kBreaks(QStringLiteral("\\s+"));
        const QStringList words = text.text.split(kBreaks, Qt::SkipEmptyParts);
        QString current;
        bool open = false;
        for (const QString& word : words) {
            if (!open) {
                current = word;
                open = true;
                continue;
            }
            QString candidate = current + QLatin1Char(' ') + word;
            if (tracked_width(fm, candidate, out.extra) <= *text.wrap_width) {
                current = std::move(candidate);
            } else {
                // A word goes to the next line whole. One that is wider than the wrap width gets a
                // line of its own and makes `width` exceed the limit.
                out.lines.push_back(current);
                current = word;
            }
        }
        // Also reached when there were no words: blank text gives one empty line, so the height is
        // still that of a line.
        out.lines.push_back(current);
    }
    for (const QString& line : out.lines) out.width = std::max(out.width, tracked_width(fm, line, out.extra));
    out.height = qreal(out.lines.size()) * out.line_height;
    return out;
}

void paint_tracked(QPainter& painter, const TrackedLayout& layout, const TextStyle& style, QPointF top_left,
                   const QColor& color) {
    const QFontMetricsF fm(style.font);
    // Half of what the line height leaves over around ascent and descent. It is negative when the
    // font is taller than its line, and the glyphs then stick out evenly above and below.
    const qreal box_offset = (layout.line_height - (fm.ascent() + fm.descent())) / 2;
    painter.save();
    painter.setPen(color);
    for (qsizetype i = 0; i < layout.lines.size(); ++i) {
        const QString& line = layout.lines[i];
        if (line.isEmpty()) continue;
        // The line is shaped as a whole, so kerning and joined forms are settled before any glyph
        // is moved.
        QTextLayout shaped(line, style.font);
        shaped.setCacheEnabled(true);
        shaped.beginLayout();
        QTextLine text_line = shaped.createLine();
        text_line.setLeadingIncluded(false);
        shaped.endLayout();
        // Each grapheme's glyphs move right by the extra space of the characters before it.
        const qreal top =
            top_left.y() + qreal(i) * layout.line_height + box_offset - text_line.ascent() + fm.ascent();
        // Moving whole graphemes keeps an accent on its base letter.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
        qsizetype start = 0, chars_before = 0;
        while (start < line.size()) {
            graphemes.setPosition(int(start));
            qsizetype end = graphemes.toNextBoundary();
            // `toNextBoundary` returns −1 when there is no further boundary; taking the rest of
            // the line keeps the loop moving forward.
            if (end <= start) end = line.size();
            const QList<QGlyphRun> runs = shaped.glyphRuns(int(start), int(end - start));
            // White space may have no glyph, so only other characters are reported, and painting
            // goes on with the next grapheme.
            if (runs.isEmpty() && !line.at(start).isSpace()) {
                std::fprintf(stderr, "kestrava: could not paint a glyph: no glyph for character %lld\n",
                             static_cast<long long>(start));
            }
            for (const QGlyphRun& run : runs) {
                painter.drawGlyphRun(QPointF(top_left.x() + layout.extra * qreal(chars_before), top), run);
            }
            // Counted in characters, not graphemes, to agree with `tracked_width`: after an "e"
            // with a separate accent the next glyph moves by two extras.
            chars_before += char_count(line.mid(start, end - start));
            start = end;
        }
    }
    painter.restore();
}

TrackedLabel::TrackedLabel(TrackedText text, TextStyle style, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style)), color_(std::move(color)) {
    layout_ = layout_tracked(text_, style_);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(text_.text);
}

void TrackedLabel::set_text(const QString& text) {
    text_.text = text;
    setAccessibleName(text);
    // Must come before `updateGeometry()`, since `sizeHint()` reads the new layout.
    layout_ = layout_tracked(text_, style_);
    updateGeometry();
    update();
}

void TrackedLabel::wipe_text() noexcept {
    // The lines are overwritten before the list is cleared, as clearing alone would release their
    // memory with the text still in it. The layout's width and height stay, so the size hint does
    // not change.
    for (QString& line : layout_.lines) wipe_qstring(line);
    layout_.lines.clear();
    wipe_qstring(text_.text);
    setAccessibleName(QString());
    update();
}

void TrackedLabel::set_color(const QColor& color) {
    color_ = color;
    update();
}

QSize TrackedLabel::sizeHint() const {
    // Rounded up so that a fraction of a pixel is not cut off: a width of 41.2 asks for 42.
    return {int(std::ceil(layout_.width)), int(std::ceil(layout_.height))};
}

void TrackedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal y = (height() - layout_.height) / 2;
    paint_tracked(p, layout_, style_, QPointF(0, std::round(y)), color_);
}

TextStyle app_text_style() {
    return {ui_font(14, 500), 20};
}

TrackedLabel* app_text(const QString& text, const QColor& color, QWidget* parent) {
    return new TrackedLabel(TrackedText{text, -0.01f, std::nullopt}, app_text_style(), color, parent);
}

TextButton::TextButton(const QString& id, const QString& label, std::optional<Ink> color, QWidget* parent)
    : HoverButton(parent), label_ink_(color.value_or(Ink::Foreground)) {
    setObjectName(id);
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // Painting uses this layout and not the button's own text, so both are made from the same
    // label.
    layout_ = layout_tracked(TrackedText{label, -0.01f, std::nullopt}, app_text_style());
    setFixedHeight(36);
}

QSize TextButton::sizeHint() const {
    // Leaves 14 px on either side of the label: one 50.3 px wide gives 51 + 28 = 79.
    return {int(std::ceil(layout_.width)) + 28, 36};
}

void TextButton::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Disabled: faded, and no shade under the pointer, so that it never looks pressable.
    if (!isEnabled()) p.setOpacity(0.5);
    p.setBrush(isEnabled() && (hovered() || isDown()) ? lk(Ink::Border) : lk(Ink::MutedBackground));
    p.drawRoundedRect(rect(), 12, 12);
    paint_tracked(p, layout_, app_text_style(),
                  QPointF((width() - layout_.width) / 2, (height() - layout_.height) / 2), lk(label_ink_));
}

TextButton* text_button(const QString& id, const QString& label, std::optional<Ink> color, QWidget* parent) {
    return new TextButton(id, label, color, parent);
}

}  // namespace kestrava::controls
