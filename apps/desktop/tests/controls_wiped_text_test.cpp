// Qt strings zeroed in place and converted to UTF-8 without copies left behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "controls/wiped_text.hpp"

namespace kestrava::controls {
namespace {

bool all_zero(const QString& s) {
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() == 0; });
}

TEST(WipedText, Utf8LengthOfAPrefix) {
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"ascii", QStringLiteral("Mail")},
        {"two-byte letters", QString::fromUtf8("S\xC3\xA3o Paulo")},
        {"three-byte symbols", QString::fromUtf8("\xE2\x82\xAC 5")},
        {"a pair of surrogates", QString::fromUtf8("a\xF0\x9F\x94\x91z")},
        {"empty", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (qsizetype units = 0; units <= c.text.size(); ++units) {
            // A prefix that cuts a pair in two counts as the encoder counts it.
            const QString prefix = c.text.left(units);
            EXPECT_EQ(utf8_length(c.text, units), std::size_t(prefix.toUtf8().size())) << units;
        }
        EXPECT_EQ(utf8_secret(c.text).view(), c.text.toStdString());
    }
    EXPECT_EQ(utf8_length(QStringLiteral("abc"), 10), 3u) << "past the end counts the whole text";
}

TEST(WipedText, StringsAndFieldsAreZeroedWhereTheyLived) {
    QString owned = QString::fromUtf8("planted text");
    const QString sharer = owned;  // the same buffer
    wipe_qstring(owned);
    EXPECT_TRUE(owned.isEmpty());
    ASSERT_EQ(sharer.size(), 12);
    EXPECT_TRUE(all_zero(sharer));

    QString literal = QStringLiteral("built in");
    wipe_qstring(literal);  // read-only data: emptied, not written
    EXPECT_TRUE(literal.isEmpty());
    EXPECT_EQ(QStringLiteral("built in"), QString::fromUtf8("built in"));

    QLineEdit field;
    field.setPlaceholderText(QString::fromUtf8("made of a name"));
    const QString placeholder = field.placeholderText();
    QTest::keyClicks(&field, "typed name");
    const QString held = field.text();
    // The text the field lays out and draws, a copy of its own.
    const QString shown = field.displayText();
    wipe_line_edit(field);
    EXPECT_TRUE(field.text().isEmpty());
    ASSERT_EQ(held.size(), 10);
    EXPECT_TRUE(all_zero(held));
    ASSERT_EQ(shown.size(), 10);
    EXPECT_TRUE(all_zero(shown)) << shown.toStdString();
    EXPECT_TRUE(field.placeholderText().isEmpty());
    ASSERT_EQ(placeholder.size(), 14);
    EXPECT_TRUE(all_zero(placeholder)) << placeholder.toStdString();
}

}  // namespace
}  // namespace kestrava::controls
