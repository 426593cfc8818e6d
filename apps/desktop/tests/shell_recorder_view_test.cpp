// The recorder's widget: key events become the recorder's keystrokes, typing a combination
// in its window saves it, and (with KESTRAVA_DOCS_DIR set) the three looks are drawn into
// shortcut-recorder.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "design/theme.hpp"
#include "fake_hot_keys.hpp"
#include "i18n/translations.hpp"
#include "shell/recorder_view.hpp"
#include "temp_folder.hpp"

namespace kestrava::shell::shortcut {
namespace {

using testing_support::FakeRegistrar;
using testing_support::TempFolder;

// Each row builds one QKeyEvent and compares what keystroke_of makes of it. A key with no known
// name must still give a keystroke, with an empty key and its modifiers kept; record_keystroke
// later refuses an empty key.
TEST(RecorderKeys, KeyEvents) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        std::string want_key;
        // Qt::ControlModifier ends up in platform and Qt::MetaModifier in control, so Ctrl+K reads
        // k with platform set, while Super+F20 reads f20 with control set. Mixing the two up would
        // save Super combinations as Ctrl ones.
        bool platform, control, alt, shift;
    };
    const Case cases[] = {
        {"ctrl k", Qt::Key_K, Qt::ControlModifier, "k", "k", true, false, false, false},
        {"shift 1 arrives as !", Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier, "!", "!", true,
         false, false, true},
        {"super f20", Qt::Key_F20, Qt::MetaModifier, "", "f20", false, true, false, false},
        {"alt escape", Qt::Key_Escape, Qt::AltModifier, "", "escape", false, false, true, false},
        {"ctrl alone (the event carries its own modifier)", Qt::Key_Control, Qt::NoModifier, "", "platform",
         true, false, false, false},
        {"section sign", Qt::Key_section, Qt::AltModifier, "§", "§", false, false, true, false},
        {"unknown key", Qt::Key_MediaLast, Qt::ControlModifier, "", "", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.mods, c.text);
        const auto k = keystroke_of(event);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->key, c.want_key);
        EXPECT_EQ(k->platform, c.platform);
        EXPECT_EQ(k->control, c.control);
        EXPECT_EQ(k->alt, c.alt);
        EXPECT_EQ(k->shift, c.shift);
    }
}

// Starts each test with the default combination registered, since the fresh temporary folder holds
// no shortcut.json. The views get a pointer to state through a callback and still use it while
// they are destroyed, so state has to outlive them.
class RecorderHost : public testing::Test {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        auto owned = std::make_unique<FakeRegistrar>();
        registrar = owned.get();
        // The factory captures owned by reference and moves it out, so it can hand over the
        // registrar once and has to run before SetUp returns.
        state = create_shortcuts(dir / "shortcut.json", false, [&] {
            return std::expected<std::unique_ptr<platform::HotKeyRegistrar>, std::string>(std::move(owned));
        });
    }
    TempFolder dir;
    FakeRegistrar* registrar = nullptr;
    Shortcuts state;
    globals::Globals globals;
};

TEST_F(RecorderHost, TypingInItsWindowSaves) {
    ShortcutSettingView view(globals, [this] { return &state; });
    view.show();
    // Relies on the change button being the last QPushButton that findChildren returns; a button
    // added after it would be clicked instead.
    auto* change = view.findChildren<QPushButton*>().back();
    QTest::mouseClick(change, Qt::LeftButton);
    ASSERT_TRUE(view.recorder().recording);
    // Recording releases the registered combination, because a grabbed one would go to the grab
    // and could not be typed into the window.
    EXPECT_FALSE(state.registered);
    QTest::keyClick(&view, Qt::Key_K);  // no modifier: refused, still recording
    EXPECT_TRUE(view.recorder().recording);
    EXPECT_EQ(view.recorder().message, Message::Unusable);
    QTest::keyClick(&view, Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(view.recorder().recording);
    // The order is key, command, shift, option, control. Ctrl travels as platform in the keystroke
    // and is stored as command, hence the first flag.
    EXPECT_EQ(state.current, (KeyCombo{"KeyK", true, false, false, false}));
    EXPECT_TRUE(state.registered);
}

TEST_F(RecorderHost, ElementIdsFollowTheRecording) {
    ShortcutSettingView view(globals, [this] { return &state; });
    view.show();
    // isVisibleTo asks about visibility relative to the view, so the answer does not depend on the
    // window being on screen. An id that is not found counts as not shown.
    const auto shown = [&](const char* id) {
        auto* w = view.findChild<QWidget*>(id);
        return w != nullptr && w->isVisibleTo(&view);
    };
    auto* change = view.findChild<QPushButton*>("change-shortcut");
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(shown("shortcut"));
    EXPECT_FALSE(shown("shortcut-recording"));
    EXPECT_FALSE(shown("reset-shortcut")) << "the default is registered";
    EXPECT_FALSE(shown("shortcut-hint"));
    EXPECT_FALSE(shown("shortcut-error"));

    QTest::mouseClick(change, Qt::LeftButton);
    EXPECT_TRUE(shown("shortcut-recording"));
    EXPECT_FALSE(shown("shortcut"));
    EXPECT_EQ(change->text(), "Cancel");
    EXPECT_TRUE(shown("shortcut-hint"));
    QTest::keyClick(&view, Qt::Key_K);  // refused: the error replaces the hint
    EXPECT_TRUE(shown("shortcut-error"));
    EXPECT_FALSE(shown("shortcut-hint"));

    QTest::keyClick(&view, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(shown("shortcut"));
    EXPECT_TRUE(shown("reset-shortcut")) << "another combination than the default";
    EXPECT_FALSE(shown("shortcut-error"));
    // Going back to the default leaves nothing to reset, so the button hides itself.
    QTest::mouseClick(view.findChild<QPushButton*>("reset-shortcut"), Qt::LeftButton);
    EXPECT_FALSE(shown("reset-shortcut"));
}

// The inner block destroys the view in the middle of a recording, and the check after it needs
// that destructor to have run.
TEST_F(RecorderHost, ReleasedWhileRecordingReregisters) {
    {
        ShortcutSettingView view(globals, [this] { return &state; });
        view.show();
        QTest::mouseClick(view.findChildren<QPushButton*>().back(), Qt::LeftButton);
        // The fixture starts out registered, so without this check the last expectation could pass
        // even if recording had released nothing.
        ASSERT_FALSE(state.registered);
    }
    EXPECT_TRUE(state.registered);
}

TEST_F(RecorderHost, Screenshot) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    for (const char* f :
         {":/assets/fonts/rubik-latin-400-normal.woff", ":/assets/fonts/rubik-latin-600-normal.woff",
          ":/assets/fonts/jetbrains-mono-latin-400-normal.woff"}) {
        QFontDatabase::addApplicationFont(f);
    }
    // The fonts are loaded and set before any view is built, so that size hints and drawing use
    // the same font.
    QFont font("Rubik");
    font.setPixelSize(14);
    QApplication::setFont(font);
    auto& registry = globals.set(design::ThemeRegistry{});
    ASSERT_TRUE(registry.load_theme_set(design::builtin_theme_text()));
    ASSERT_TRUE(design::register_theme(globals));

    ShortcutSettingView idle(globals, [this] { return &state; });
    // The copy gives the third view a state of its own. A combination that is set but not
    // registered is what the view reports as used by another app.
    Shortcuts taken_state = state;
    taken_state.current = KeyCombo{"KeyK", true, false, true, false};
    taken_state.registered = false;  // another client held it at start
    ShortcutSettingView recording(globals, [this] { return &state; });
    recording.show_held(HeldModifiers{false, false, true, true});
    ShortcutSettingView taken(globals, [&taken_state] { return &taken_state; });
    const int width = 620;
    std::vector<QImage> shots;
    for (ShortcutSettingView* v : {&idle, &recording, &taken}) {
        // The recording starts just before its own shot. The idle view reads the same state, and
        // once the shortcut is released it would be drawn as taken.
        if (v == &recording) QTest::mouseClick(recording.findChildren<QPushButton*>().back(), Qt::LeftButton);
        v->resize(width, v->sizeHint().height());
        v->refresh();
        shots.push_back(v->grab().toImage());
    }
    int height = 0;
    for (const auto& s : shots) height += s.height();
    QImage sheet(width, height, QImage::Format_ARGB32);
    sheet.fill(QColor("#1d1d22"));
    QPainter p(&sheet);
    int y = 0;
    for (const auto& s : shots) {
        p.drawImage(0, y, s);
        y += s.height();
        p.setPen(QColor("#3a3a42"));
        // The line covers the last pixel row of the shot above, so it adds no height: after a
        // first shot of 60 pixels it is drawn at 59 and the next shot starts at 60.
        p.drawLine(0, y - 1, width, y - 1);
    }
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromUtf8(docs) + "/shortcut-recorder.png"));
    // Cancelling registers the shared shortcut again. The accessor returns a const recorder, hence
    // the cast.
    cancel_recording(const_cast<Recorder&>(recording.recorder()), &state);
}

}  // namespace
}  // namespace kestrava::shell::shortcut
