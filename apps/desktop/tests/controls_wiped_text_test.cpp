// Qt strings zeroed in place and converted to UTF-8 without copies left behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <utility>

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

// A field that keeps its replaced texts wiped edits as a plain one does, step by step; a text
// another holder kept before an edit keeps its characters; and what the field held last (its
// text and the copy it drew) is zeroed when it goes, where a plain field's is freed as it is.
TEST(WipedText, AFieldThatWipesWhatItReplacesEditsAsAPlainOne) {
    using Step = std::function<void(QLineEdit&)>;
    const std::pair<const char*, Step> steps[] = {
        {"typing", [](QLineEdit& f) { QTest::keyClicks(&f, "C1-ABCDEF-GHIJK"); }},
        {"erasing", [](QLineEdit& f) { QTest::keyClick(&f, Qt::Key_Backspace); }},
        {"selecting back", [](QLineEdit& f) { QTest::keyClick(&f, Qt::Key_Left, Qt::ShiftModifier); }},
        {"typing over the selection", [](QLineEdit& f) { QTest::keyClicks(&f, "xy"); }},
        {"undoing", [](QLineEdit& f) { f.undo(); }},
        {"a control character, drawn as a space", [](QLineEdit& f) { f.insert(QString(QChar(0x07))); }},
        {"set in full", [](QLineEdit& f) { f.setText(QString::fromUtf8("C1-ZZ")); }},
    };
    QLineEdit plain;
    auto* wiping = new QLineEdit;
    wipe_replaced_texts(*wiping);
    wipe_replaced_texts(*wiping);  // a second call adds nothing
    EXPECT_EQ(wiping->findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly).size(),
              plain.findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly).size() + 1);
    QString kept;
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step(plain);
        step(*wiping);
        EXPECT_EQ(wiping->text(), plain.text());
        EXPECT_EQ(wiping->displayText(), plain.displayText());
        EXPECT_EQ(wiping->cursorPosition(), plain.cursorPosition());
        EXPECT_EQ(wiping->selectedText(), plain.selectedText());
        if (kept.isEmpty()) kept = wiping->text();
    }
    EXPECT_EQ(kept, QStringLiteral("C1-ABCDEF-GHIJK")) << "another holder's share is left alone";
    const QString held = wiping->text();
    const QString shown = wiping->displayText();
    delete wiping;
    ASSERT_EQ(held.size(), 5);
    EXPECT_TRUE(all_zero(held)) << held.toStdString();
    ASSERT_EQ(shown.size(), 5);
    EXPECT_TRUE(all_zero(shown)) << shown.toStdString();
}

}  // namespace
}  // namespace kestrava::controls
