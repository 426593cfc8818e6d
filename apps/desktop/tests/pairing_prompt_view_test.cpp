// The pairing prompt laid out offscreen: whatever the browser's name, every line of the box
// stays inside it, and the screenshot of a long name.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "command/pairing.hpp"
#include "command_view/pairing_prompt.hpp"
#include "i18n/translations.hpp"
#include "screenshot_look.hpp"

namespace kestrava::command_view {
namespace {

// Lays out the pairing prompt at a fixed size for browser names of different shapes and measures
// the resulting widgets. Each name goes through the same text builder into a fresh prompt, which
// is shown before anything is measured because geometry settles only then. The checks cover the
// box within the prompt, the parts within the box, and whether the name was cut with an ellipsis.
TEST(PairingPromptView, EveryLineStaysInsideTheBoxWhateverTheBrowsersName) {
    i18n::set_current_locale("en");
    testing_support::use_screenshot_look();
    struct Case {
        const char* name;
        std::string client;
        bool shortened;
    };
    // The longest unbroken word decides, not the total length: 47 characters with spaces stay
    // whole, as do 38 letters in one word, while words of 55 and 70 letters are cut.
    const Case cases[] = {
        {"a usual name", "Firefox", false},
        {"a long name with spaces", "Chromium Developer Edition For Testing Purposes", false},
        {"38 letters without a space", "Abcdefghijklmnopqrstuvwxyzabcdefghijkl", false},
        {"70 letters without a space",
         "Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr", true},
        {"a long word among short ones", "My Supercalifragilisticexpialidociouslyextendedbrowsername Browser",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairingPrompt prompt;
        prompt.resize(800, 540);
        const auto text = command::pending_pairing_prompt(command::PairingRequest{"042137", c.client, 1},
                                                          i18n::tr("pairing.unknownBrowser"));
        ASSERT_TRUE(text);
        prompt.set_text(*text);
        prompt.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
        auto* box = prompt.findChild<QWidget*>("pairing-box");
        auto* description = prompt.findChild<QLabel*>("pairing-description");
        ASSERT_NE(box, nullptr);
        ASSERT_NE(description, nullptr);
        EXPECT_GE(box->y(), 0);
        EXPECT_LE(box->geometry().bottom(), prompt.height());
        for (const QWidget* part : box->findChildren<QWidget*>()) {
            // findChildren also returns deeper descendants, whose geometry is relative to their
            // own parent, so only direct children can be compared with the box.
            if (!part->isVisible() || part->parentWidget() != box) continue;
            SCOPED_TRACE(part->objectName().toStdString() + " " + part->metaObject()->className());
            EXPECT_TRUE(box->rect().contains(part->geometry())) << "clipped by the box";
            EXPECT_LE(part->geometry().right(), box->width() - 24) << "runs past the right padding";
        }
        // The label holds every line it wraps into, and no word is wider than its line.
        EXPECT_GE(description->height(), description->heightForWidth(description->width()));
        EXPECT_LE(description->minimumSizeHint().width(), description->width());
        const QString shown = description->text();
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.shortened) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromStdString(c.client.substr(0, 3)))) << "its start is kept";
        // Compares addresses to pick the 70-letter case, which works because c is a reference into
        // the array; a copy would never match.
        if (const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR"); dir != nullptr && &c == &cases[3]) {
            EXPECT_TRUE(prompt.grab().save(QString("%1/pairing-prompt-long-name.png").arg(dir)));
        }
    }
}

}  // namespace
}  // namespace kestrava::command_view
