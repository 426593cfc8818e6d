// Tracked text layout: the extra space per character, wrapping and the text button.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "controls/tracked_text.hpp"

namespace kestrava::controls {
namespace {

// Checks text laid out with extra space per character: its width, line breaks and painted
// position, and then the text button's ink, height and name. layout_tracked turns a text, a
// tracking factor and an optional wrap width into lines and sizes, and paint_tracked draws that
// result, so both must be given the same style. Widths are compared with the plain advance of the
// same font, not with fixed numbers.
TEST(TrackedText, TighterByExtraPerCharacter) {
    const TextStyle style{ui_font(14, 500), 20};
    const QString label = QStringLiteral("Kestrava 1");
    ASSERT_EQ(label.size(), 10);
    const auto layout = layout_tracked(TrackedText{label, -0.01f, std::nullopt}, style);
    const qreal plain = QFontMetricsF(style.font).horizontalAdvance(label);
    EXPECT_NEAR(plain - layout.width, 1.4, 1e-4);
    EXPECT_NEAR(layout.extra, -0.14, 1e-6);
    EXPECT_EQ(layout.lines.size(), 1);
    EXPECT_EQ(layout.height, 20);
    // Looser tracking counts the last character too; an emoji is one character.
    const QString emoji = QString::fromUtf8("ok \xF0\x9F\x94\x91");
    // The emoji takes two UTF-16 units, so QString::size would give 5 here.
    EXPECT_EQ(char_count(emoji), 4);
    const auto loose = layout_tracked(TrackedText{emoji, 0.14f, std::nullopt}, {ui_font(12, 500), 16});
    // Four characters at 12 × 0.14 = 1.68 px each add 6.72 px; counting UTF-16 units would add
    // 8.4.
    EXPECT_NEAR(loose.width - QFontMetricsF(ui_font(12, 500)).horizontalAdvance(emoji), 4 * 12 * 0.14, 1e-3);
}

TEST(TrackedText, Wrapping) {
    const TextStyle style{ui_font(14, 400), 20.4};
    struct Case {
        const char* name;
        QString text;
        qreal wrap;
        QStringList lines;
    };
    // The wrap widths are far from any likely word width, so the breaks do not hang on the exact
    // font: 0.1 is too narrow for two words, 1000 wide enough for three.
    const Case cases[] = {
        {"over-long word keeps one line", "Incomprehensibilities", 30, {"Incomprehensibilities"}},
        {"white-space runs give one space", "one   two\n\tthree", 1000, {"one two three"}},
        {"empty text gives one empty line", "", 100, {""}},
        {"breaks where the next word does not fit", "aaa bbb ccc", 0.1, {"aaa", "bbb", "ccc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = layout_tracked(TrackedText{c.text, -0.01f, c.wrap}, style);
        EXPECT_EQ(layout.lines, c.lines);
        // The style asks for 20.4, but the layout works in whole lines of 20, so three lines are
        // 60 high.
        EXPECT_EQ(layout.line_height, 20);
        EXPECT_EQ(layout.height, 20 * c.lines.size());
    }
    const auto longest = layout_tracked(TrackedText{"Incomprehensibilities", 0, 30.0}, style);
    EXPECT_GT(longest.width, 30);  // nothing is cut
}

TEST(TrackedText, PaintsGlyphsCentredInTheLine) {
    const TextStyle style{ui_font(14, 500), 20};
    const auto layout = layout_tracked(TrackedText{"HHHH", -0.01f, std::nullopt}, style);
    QImage image(60, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&image);
        paint_tracked(p, layout, style, QPointF(0, 0), Qt::white);
    }
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Faint edge pixels are left out, so top and bottom mark rows with solid ink.
            if (qAlpha(image.pixel(x, y)) > 128) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
    }
    ASSERT_GE(top, 0) << "nothing painted";
    // Capitals of a 14 px font sit inside the 20 px line, not glued to its top.
    EXPECT_GE(top, 2);
    EXPECT_LE(bottom, 18);
}

TEST(TextButton, LabelColourOnly) {
    TextButton plain("b", "Change", std::nullopt);
    EXPECT_EQ(plain.label_ink(), Ink::Foreground);
    TextButton danger("d", "Remove", Ink::Error);
    EXPECT_EQ(danger.label_ink(), Ink::Error);
    EXPECT_EQ(plain.height(), 36);
    EXPECT_EQ(plain.objectName(), "b");
}

}  // namespace
}  // namespace kestrava::controls
