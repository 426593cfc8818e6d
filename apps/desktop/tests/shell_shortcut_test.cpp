// The global shortcut: its file, names, keycaps, layout remapping, registration, saving and
// the recorder, over a registrar double that can hold combinations "for another client".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "fake_hot_keys.hpp"
#include "i18n/translations.hpp"
#include "shell/layout_remap.hpp"
#include "shell/recorder.hpp"
#include "shell/shortcuts.hpp"
#include "temp_folder.hpp"

namespace kestrava::shell::shortcut {
namespace {

using testing_support::FakeRegistrar;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// A layout given as a table of evdev code -> (unshifted, shifted).
class TableLayout : public platform::KeyboardLayout {
  public:
    // A 0 in a pair stands for a level that types nothing.
    std::map<std::uint32_t, std::pair<char32_t, char32_t>> keys;
    // An unknown code and a 0 entry both give nullopt. With 12 mapped to '-' and '\',
    // character(12, true) is '\' and character(12, false) is '-'.
    std::optional<char32_t> character(std::uint32_t code, bool shifted) const override {
        auto it = keys.find(code);
        if (it == keys.end()) return std::nullopt;
        const char32_t c = shifted ? it->second.second : it->second.first;
        return c == 0 ? std::nullopt : std::optional(c);
    }
};

// Grabs use X keycodes, which are the evdev code plus 8: the US backslash key is evdev 43, so 51
// here. The same sum gives 45 for K (37) and 94 for the key left of Z (86) in the tests below.
constexpr platform::GrabKey kCtrlShiftBackslash{51, platform::kControlMask | platform::kShiftMask};

TEST(ShortcutFile, ReadingRules) {
    struct Case {
        const char* name;
        const char* text;
        // Two levels of optional: an outer nullopt means the text was refused, while
        // Preferences{std::nullopt} is a valid text that turns the shortcut off.
        std::optional<Preferences> want;
    };
    const KeyCombo k{"KeyK", true, false, false, false};
    // Unknown keys and white space at the end are tolerated; duplicate keys, missing fields, wrong
    // types and anything else after the value are refused. The array form lists the values by
    // position, so the first flag after the key name is command.
    const Case cases[] = {
        {"object",
         R"({"shortcut":{"key":"KeyK","command":true,"shift":false,"option":false,"control":false}})",
         Preferences{k}},
        {"null is off", R"({"shortcut":null})", Preferences{std::nullopt}},
        {"array form", R"([["KeyK",true,false,false,false]])", Preferences{k}},
        {"array of the object",
         R"([{"key":"KeyK","command":true,"shift":false,"option":false,"control":false}])", Preferences{k}},
        {"extra keys ignored",
         R"({"x":1,"shortcut":{"key":"KeyK","command":true,"shift":false,"option":false,"control":false,"y":[]}})",
         Preferences{k}},
        {"white space after", "{\"shortcut\":null} \n", Preferences{std::nullopt}},
        {"duplicate key", R"({"shortcut":null,"shortcut":null})", std::nullopt},
        {"duplicate inner key",
         R"({"shortcut":{"key":"KeyK","key":"KeyJ","command":true,"shift":false,"option":false,"control":false}})",
         std::nullopt},
        {"missing control", R"({"shortcut":{"key":"KeyK","command":true,"shift":false,"option":false}})",
         std::nullopt},
        {"missing shortcut", R"({})", std::nullopt},
        {"wrong type",
         R"({"shortcut":{"key":"KeyK","command":1,"shift":false,"option":false,"control":false}})",
         std::nullopt},
        {"key not a string",
         R"({"shortcut":{"key":5,"command":true,"shift":false,"option":false,"control":false}})",
         std::nullopt},
        {"trailing garbage", R"({"shortcut":null}x)", std::nullopt},
        {"not JSON", "shortcut", std::nullopt},
        {"too long array", R"([null,1])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_preferences(c.text), c.want);
    }
}

// read_shortcut_file returns the combination itself, with nullopt for off. A file that is absent
// or lacks a field has to give the default, so that damage is not mistaken for the user's choice
// to turn the shortcut off.
TEST(ShortcutFile, UnusableFileMeansTheDefault) {
    TempFolder dir;
    EXPECT_EQ(read_shortcut_file(dir / "shortcut.json"), default_shortcut());
    write_file(dir / "shortcut.json",
               R"({"shortcut":{"key":"KeyK","command":true,"shift":false,"option":false}})");
    EXPECT_EQ(read_shortcut_file(dir / "shortcut.json"), default_shortcut());
    write_file(dir / "shortcut.json", R"({"shortcut":null})");
    EXPECT_EQ(read_shortcut_file(dir / "shortcut.json"), std::nullopt);
}

TEST(ShortcutFile, ExactBytesAndMode) {
    TempFolder dir;
    // The folder sub does not exist yet, so the write has to create it.
    const auto path = dir / "sub" / "shortcut.json";
    // A fixed umask makes the mode check independent of the environment the tests run in: 022
    // takes the write bit from group and others, which fits the expected 0644.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(write_shortcut_file(path, Preferences{KeyCombo{"Backslash", true, false, false, false}}));
    ::umask(old);
    EXPECT_EQ(
        read_file(path),
        R"({"shortcut":{"key":"Backslash","command":true,"shift":false,"option":false,"control":false}})");
    EXPECT_EQ(testing_support::mode_of(path), 0644u);
    // The second text is shorter than the first, so the exact comparison would also show bytes
    // left over from the old file.
    ASSERT_TRUE(write_shortcut_file(path, Preferences{std::nullopt}));
    EXPECT_EQ(read_file(path), R"({"shortcut":null})");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(ShortcutKeys, NamesAndValidity) {
    // The size and both ends of the list are pinned, so adding or removing an accepted name means
    // changing this test too.
    EXPECT_EQ(accepted_key_names().size(), 205u);
    EXPECT_EQ(accepted_key_names().front(), "Backquote");
    EXPECT_EQ(accepted_key_names().back(), "ZoomToggle");
    struct Case {
        const char* name;
        KeyCombo combo;
        bool valid;
    };
    // A combination needs an accepted name, matched with its case, and at least one of Ctrl, Alt
    // or Super; Shift alone does not count. Modifier keys are refused as the main key even with
    // Ctrl, and function keys end at F35.
    const Case cases[] = {
        {"ctrl k", {"KeyK", true, false, false, false}, true},
        {"alt f35", {"F35", false, false, true, false}, true},
        {"super space", {"Space", false, false, false, true}, true},
        {"shift alone", {"KeyK", false, true, false, false}, false},
        {"no modifier", {"KeyK", false, false, false, false}, false},
        {"wrong case", {"keyk", true, false, false, false}, false},
        {"modifier key", {"ShiftLeft", true, false, false, false}, false},
        {"fn", {"Fn", true, false, false, false}, false},
        {"F36", {"F36", true, false, false, false}, false},
        {"empty", {"", true, false, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortcut_to_hot_key(c.combo).has_value(), c.valid);
    }
}

// The caps come in the fixed order Super, Alt, Shift, Ctrl, key, whatever the order of the fields.
// The flag is true on the cap of the main key and on the single Off cap, and false on modifiers.
TEST(ShortcutKeys, Keycaps) {
    i18n::set_current_locale("en");
    using S = std::vector<KeySymbol>;
    EXPECT_EQ(key_symbol(default_shortcut()), (S{{"Shift", false}, {"Ctrl", false}, {"\\", true}}));
    EXPECT_EQ(key_symbol({"KeyK", true, true, true, true}),
              (S{{"Super", false}, {"Alt", false}, {"Shift", false}, {"Ctrl", false}, {"K", true}}));
    struct Case {
        const char* key;
        const char* symbol;
    };
    // A name without a symbol of its own is shown as it stands, such as PageDown.
    const Case cases[] = {
        {"Digit1", "1"},    {"IntlBackslash", "§"}, {"Enter", "↩"},          {"ArrowLeft", "←"},
        {"Tab", "⇥"},       {"Backspace", "⌫"},     {"Delete", "⌦"},         {"Backquote", "`"},
        {"Space", "Space"}, {"F5", "F5"},           {"PageDown", "PageDown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(key_name_symbol(c.key), c.symbol);
    }
    // With no copy of the state the caps fall back to the default combination. A copy without a
    // combination shows Off, and so does one that has a combination but whose last flag is false.
    EXPECT_EQ(shortcut_keycaps(std::nullopt), key_symbol(default_shortcut()));
    EXPECT_EQ(shortcut_keycaps(ShortcutsCopy{std::nullopt, false, true}), (S{{"Off", true}}));
    EXPECT_EQ(shortcut_keycaps(ShortcutsCopy{KeyCombo{"KeyK", true}, true, false}), (S{{"Off", true}}));
    EXPECT_EQ(shortcut_status_text(false),
              "That shortcut can't be used. Pick one with Ctrl, Alt or Super that no other app is using.");
    EXPECT_EQ(shortcut_status_text(true), "Something went wrong. Try again.");
    EXPECT_EQ(recording_hint(), "Use Ctrl, Alt or Super with another key. Esc cancels.");
}

TEST(LayoutRemap, InjectedLayouts) {
    auto us = platform::xkb_layout_from_names("us");
    auto gb = platform::xkb_layout_from_names("gb");
    // This check keeps the rows meaningful: a null layout leaves names unchanged, so the rows
    // expecting no change would pass even if the layout had failed to load.
    ASSERT_TRUE(us && gb);
    TableLayout shifted_only;  // "\" only on Shift of the "-" key (and "#" where the US backslash sits)
    shifted_only.keys = {{12, {U'-', U'\\'}}, {43, {U'#', U'~'}}, {30, {U'a', U'A'}}};
    TableLayout none;
    none.keys = {{43, {U'#', U'~'}}};
    struct Case {
        const char* name;
        const platform::KeyboardLayout* layout;
        const char* key;
        const char* want;
    };
    // remap_key takes the character the named key types on a US keyboard and looks for the key
    // that types it on the given layout. Backslash means '\': gb has it left of Z, so
    // IntlBackslash, and the shifted_only table has it on code 12, so Minus. If no key types it,
    // the name stays as it was.
    const Case cases[] = {
        {"us keeps backslash", us.get(), "Backslash", "Backslash"},
        {"us keeps K", us.get(), "KeyK", "KeyK"},
        {"gb moves backslash to the key left of Z", gb.get(), "Backslash", "IntlBackslash"},
        {"gb keeps the quote key", gb.get(), "Quote", "Quote"},
        {"shifted only", &shifted_only, "Backslash", "Minus"},
        {"no key types it", &none, "Backslash", "Backslash"},
        {"not remappable", &none, "F5", "F5"},
        {"no layout", nullptr, "Backslash", "Backslash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remap_key(c.key, c.layout), c.want);
    }
    // The default is Ctrl+Shift+Backslash, so this layout should give Ctrl+Shift+Minus: the key
    // moves and the modifiers stay.
    const auto hot = hot_key_for_layout(default_shortcut(), &shifted_only);
    ASSERT_TRUE(hot);
    EXPECT_EQ(hot->key, "Minus");
    EXPECT_TRUE(hot->shift && hot->command && !hot->option &&
                !hot->control);  // shift is the combination's own
    // Shift alone is refused on this path too, whatever the layout.
    EXPECT_EQ(hot_key_for_layout({"Backslash", false, true, false, false}, us.get()), std::nullopt);
}

// Creates shortcuts over a fake registrar that the tests can still inspect. make gives the fake
// away, and registrar keeps pointing at it, which is valid as long as some Shortcuts holds it. A
// further make in the same test needs a new registrar_owned first.
class Registering : public testing::Test {
  protected:
    Shortcuts make(std::optional<std::string> file = std::nullopt, bool wayland = false) {
        // Written before create_shortcuts, which reads the file while it starts up.
        if (file) write_file(dir / "shortcut.json", *file);
        return create_shortcuts(dir / "shortcut.json", wayland, [this] {
            return std::expected<std::unique_ptr<platform::HotKeyRegistrar>, std::string>(
                std::unique_ptr<platform::HotKeyRegistrar>(registrar_owned.release()));
        });
    }
    TempFolder dir;
    std::unique_ptr<FakeRegistrar> registrar_owned = std::make_unique<FakeRegistrar>();
    // Initialised from registrar_owned, so it has to be declared after it.
    FakeRegistrar* registrar = registrar_owned.get();
};

TEST_F(Registering, StartUpRegistersTheDefaultSilently) {
    testing::internal::CaptureStderr();
    Shortcuts s = make();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(s.registered);
    EXPECT_EQ(registrar->grabbed, std::vector{kCtrlShiftBackslash});
    EXPECT_FALSE(std::filesystem::exists(dir / "shortcut.json"));  // not written until changed
}

TEST_F(Registering, OffAndWaylandRegisterNothing) {
    Shortcuts off = make(R"({"shortcut":null})");
    EXPECT_FALSE(off.registered);
    EXPECT_TRUE(registrar->grabbed.empty());
    // The first make emptied registrar_owned. The registrar pointer is not updated and still
    // refers to the fake held by off.
    registrar_owned = std::make_unique<FakeRegistrar>();
    Shortcuts wayland = make(std::nullopt, true);
    EXPECT_FALSE(wayland.available);
    EXPECT_FALSE(wayland.registered);
    EXPECT_EQ(wayland.registrar, nullptr);
    EXPECT_EQ(shortcut_key_texts(&wayland), std::vector<std::string>{});
}

// The factory's error is printed together with its reason, and start-up goes on. available stays
// true although nothing is registered: it tells whether the platform can offer a shortcut, not
// whether one is in force.
TEST_F(Registering, NoRegistrarSaysSo) {
    testing::internal::CaptureStderr();
    Shortcuts s = create_shortcuts(dir / "shortcut.json", false, [] {
        return std::expected<std::unique_ptr<platform::HotKeyRegistrar>, std::string>(
            std::unexpected("no display"));
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrava: no global shortcuts: no display\n");
    EXPECT_TRUE(s.available);
    EXPECT_FALSE(s.registered);
}

TEST_F(Registering, HeldCombinationKeepsTheOldOne) {
    Shortcuts s = make();
    const KeyCombo taken{"KeyK", true, false, false, false};
    // Makes the fake refuse Ctrl+K (keycode 45) with the BadAccess that X reports when another
    // client holds a grab.
    registrar->held_elsewhere.push_back({45, platform::kControlMask});
    testing::internal::CaptureStderr();
    // A failed registration has to leave everything as it was: the current combination, its grab
    // and the file, which is still absent because nothing was saved.
    EXPECT_EQ(save_shortcut(&s, taken), Message::Unusable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrava: could not register the shortcut: BadAccess\n");
    EXPECT_EQ(s.current, default_shortcut());
    EXPECT_TRUE(s.registered);
    EXPECT_EQ(registrar->grabbed, std::vector{kCtrlShiftBackslash});
    EXPECT_FALSE(std::filesystem::exists(dir / "shortcut.json"));
    // An unusable combination is refused before anything is unregistered.
    EXPECT_EQ(save_shortcut(&s, KeyCombo{"KeyK", false, true, false, false}), Message::Unusable);
    EXPECT_TRUE(s.registered);
}

// The opposite outcome to a held combination: registering works and saving fails. The new
// combination then stays in force, and the result is Internal instead of Unusable.
TEST_F(Registering, ReadOnlyFolderKeepsTheNewOneInForce) {
    if (::geteuid() == 0) {
        // root writes anywhere: a file in place of the folder stands for the read-only folder
        std::filesystem::create_directories(dir / "ro");
        write_file(dir / "ro" / "blocker", "");
    }
    Shortcuts s = make();
    // The path changes after make, so start-up runs in the normal folder and just the save meets
    // the blocked one.
    s.path = dir / "ro" / "blocker" / "shortcut.json";
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    if (::geteuid() != 0) {
        std::filesystem::create_directories(dir / "ro" / "blocker");
        ::chmod((dir / "ro" / "blocker").c_str(), 0500);
    }
    testing::internal::CaptureStderr();
    const KeyCombo k{"KeyK", true, false, false, false};
    EXPECT_EQ(save_shortcut(&s, k), Message::Internal);
    // Just the start is compared, because the reason after it differs between the two ways of
    // blocking the write.
    EXPECT_TRUE(
        testing::internal::GetCapturedStderr().starts_with("kestrava: could not save the shortcut: "));
    EXPECT_EQ(s.current, k);
    EXPECT_TRUE(s.registered);
    EXPECT_EQ(registrar->grabbed, (std::vector<platform::GrabKey>{{45, platform::kControlMask}}));
}

// Saving no combination is how the shortcut is turned off: the grab goes and the file records
// null. Saving a combination later registers it again from that state.
TEST_F(Registering, SavesAndTurnsOff) {
    Shortcuts s = make();
    EXPECT_EQ(save_shortcut(&s, std::nullopt), Message::None);
    EXPECT_FALSE(s.registered);
    EXPECT_TRUE(registrar->grabbed.empty());
    EXPECT_EQ(read_file(dir / "shortcut.json"), R"({"shortcut":null})");
    EXPECT_EQ(save_shortcut(&s, default_shortcut()), Message::None);
    EXPECT_EQ(registrar->grabbed, std::vector{kCtrlShiftBackslash});
}

TEST_F(Registering, LayoutChangeMovesTheGrab) {
    auto gb = std::shared_ptr<platform::KeyboardLayout>(platform::xkb_layout_from_names("gb"));
    auto us = std::shared_ptr<platform::KeyboardLayout>(platform::xkb_layout_from_names("us"));
    registrar->layout = us;
    Shortcuts s = make();
    ASSERT_EQ(registrar->grabbed, std::vector{kCtrlShiftBackslash});
    // Changing the fake's layout moves nothing by itself; reregister_for_layout reads it and
    // replaces the grab. On gb the backslash key is code 86, so keycode 94, with the same
    // modifiers. The whole list is compared, so the old grab at 51 must be gone, and returning to
    // us must give exactly 51 again.
    registrar->layout = gb;
    reregister_for_layout(s);
    EXPECT_EQ(registrar->grabbed, (std::vector<platform::GrabKey>{{94, kCtrlShiftBackslash.modifiers}}));
    EXPECT_EQ(s.registered_hot_key->key, "IntlBackslash");
    registrar->layout = us;
    reregister_for_layout(s);
    EXPECT_EQ(registrar->grabbed, std::vector{kCtrlShiftBackslash});
}

// Starts each test in the middle of a recording with the default combination released. The
// assertions in SetUp matter to the tests: a later registered state then proves that the code
// under test registered again.
class Recording : public Registering {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        state = make();
        start_recording(recorder, &state);
        ASSERT_TRUE(recorder.recording);
        ASSERT_FALSE(state.registered);
        ASSERT_TRUE(registrar->grabbed.empty());
    }
    Shortcuts state;
    Recorder recorder;
};

TEST_F(Recording, CtrlKSavesItsExactBytes) {
    // The flags of a keystroke are control, alt, shift and platform in that order, then one more.
    // Ctrl is therefore the fourth here, is saved as command, and appears as Ctrl again on the
    // keycap.
    record_keystroke(recorder, &state, Keystroke{"k", false, false, false, true, false}, false);
    EXPECT_FALSE(recorder.recording);
    EXPECT_EQ(recorder.message, Message::None);
    EXPECT_EQ(read_file(dir / "shortcut.json"),
              R"({"shortcut":{"key":"KeyK","command":true,"shift":false,"option":false,"control":false}})");
    const auto view = render_shortcut_setting(recorder, &state, {}, std::nullopt);
    EXPECT_EQ(view.keys, (std::vector<KeySymbol>{{"Ctrl", false}, {"K", true}}));
    EXPECT_TRUE(view.show_reset);
    EXPECT_EQ(view.line.tone, RecorderLine::Tone::None);
}

TEST_F(Recording, Keystrokes) {
    struct Case {
        const char* name;
        Keystroke key;
        // Shift can come from the keystroke or from this separate argument. In the row "held shift
        // counts" the key 1 has no shift flag of its own, yet Ctrl+Shift+Digit1 is saved.
        bool shift_held;
        bool still_recording;
        Message message;
        std::optional<KeyCombo> saved;
    };
    // Typed characters are traced back to their US key: ! gives Digit1 and | gives Backslash. The
    // recorder takes fewer keys than the file does: f21 is refused here although F35 is a valid
    // name. A refusal sets Unusable and keeps recording, while a lone modifier keeps recording
    // without a message.
    const Case cases[] = {
        {"! with shift is Digit1",
         {"!", false, false, true, true, false},
         false,
         false,
         Message::None,
         KeyCombo{"Digit1", true, true, false, false}},
        {"held shift counts",
         {"1", false, false, false, true, false},
         true,
         false,
         Message::None,
         KeyCombo{"Digit1", true, true, false, false}},
        {"f20 with alt",
         {"f20", false, true, false, false, false},
         false,
         false,
         Message::None,
         KeyCombo{"F20", false, false, true, false}},
        {"f+7 with super",
         {"f+7", true, false, false, false, false},
         false,
         false,
         Message::None,
         KeyCombo{"F7", false, false, false, true}},
        {"f21 refused",
         {"f21", false, true, false, false, false},
         false,
         true,
         Message::Unusable,
         std::nullopt},
        {"f256 refused",
         {"f256", false, true, false, false, false},
         false,
         true,
         Message::Unusable,
         std::nullopt},
        {"ctrl escape refused",
         {"escape", false, false, false, true, false},
         false,
         true,
         Message::Unusable,
         std::nullopt},
        {"insert refused",
         {"insert", false, true, false, false, false},
         false,
         true,
         Message::Unusable,
         std::nullopt},
        {"K alone", {"k", false, false, false, false, false}, false, true, Message::Unusable, std::nullopt},
        {"shift K", {"k", false, false, true, false, false}, false, true, Message::Unusable, std::nullopt},
        {"empty key", {"", false, false, false, true, false}, false, true, Message::Unusable, std::nullopt},
        {"lone modifier",
         {"platform", false, false, false, true, false},
         false,
         true,
         Message::None,
         std::nullopt},
        {"pipe is Backslash",
         {"|", true, false, true, false, false},
         false,
         false,
         Message::None,
         KeyCombo{"Backslash", false, true, false, true}},
        {"section sign",
         {"§", false, true, false, false, false},
         false,
         false,
         Message::None,
         KeyCombo{"IntlBackslash", false, false, true, false}},
        {"pagedown",
         {"pagedown", false, false, false, true, false},
         false,
         false,
         Message::None,
         KeyCombo{"PageDown", true, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // Each row works on a copy of the fixture's state, which still has the default
        // combination, unregistered, so what one row saves does not become the next row's starting
        // point.
        Shortcuts s = state;
        s.registrar = state.registrar;
        start_recording(r, &s);
        record_keystroke(r, &s, c.key, c.shift_held);
        EXPECT_EQ(r.recording, c.still_recording);
        EXPECT_EQ(r.message, c.message);
        if (c.saved) {
            EXPECT_EQ(s.current, c.saved);
            EXPECT_TRUE(s.registered);
            // The rows share one registrar, so a saved combination has to be released here or its
            // grab would remain during the next rows.
            unregister_shortcut(s);
        } else {
            EXPECT_EQ(s.current, default_shortcut());
            // The recording is still going on after a refusal or a lone modifier, so the default
            // has to stay released.
            EXPECT_FALSE(s.registered);
        }
    }
}

TEST_F(Recording, EveryWayOutWithoutSavingReregisters) {
    struct Case {
        const char* name;
        std::function<void(Recorder&, Shortcuts&)> leave;
    };
    // Escape cancels just when pressed alone; with Ctrl it is refused as a combination, as the
    // Keystrokes table shows.
    const Case cases[] = {
        {"escape alone",
         [](Recorder& r, Shortcuts& s) { record_keystroke(r, &s, Keystroke{"escape"}, false); }},
        {"cancel button", [](Recorder& r, Shortcuts& s) { cancel_recording(r, &s); }},
        {"window no longer active", [](Recorder& r, Shortcuts& s) { stop_recording_without_saving(r, &s); }},
        {"restore default", [](Recorder& r, Shortcuts& s) { reset_shortcut(r, &s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On the first pass SetUp has already started this recorder, so starting again has to work
        // too. Later passes begin with the shortcut registered by the row before.
        start_recording(recorder, &state);
        ASSERT_FALSE(state.registered);
        c.leave(recorder, state);
        EXPECT_FALSE(recorder.recording);
        EXPECT_TRUE(state.registered);
        EXPECT_EQ(registrar->grabbed, std::vector{kCtrlShiftBackslash});
    }
}

TEST_F(Recording, ViewWhileRecordingAndWhenTaken) {
    // The last flag is Ctrl. While recording, the caps show the modifiers held so far, and the
    // hint stands where the main key will go.
    auto view =
        render_shortcut_setting(recorder, &state, HeldModifiers{false, false, false, true}, std::nullopt);
    EXPECT_EQ(view.box_id, "shortcut-recording");
    EXPECT_EQ(view.label, "Recording");
    EXPECT_EQ(view.keys, (std::vector<KeySymbol>{{"Ctrl", false}}));
    EXPECT_EQ(view.recording_hint, "+ a key");
    EXPECT_EQ(view.change_label, "Cancel");
    EXPECT_EQ(view.line.tone, RecorderLine::Tone::Muted);
    cancel_recording(recorder, &state);
    view = render_shortcut_setting(recorder, &state, {}, std::nullopt);
    EXPECT_FALSE(view.show_reset);  // the default is in force
    unregister_shortcut(state);     // as if another client took it at start
    // The message follows from the state alone: a combination is set, the platform can offer one,
    // and it is not registered although no recording is running.
    view = render_shortcut_setting(recorder, &state, {}, std::nullopt);
    EXPECT_EQ(view.line.text, "Another app is using this shortcut. Pick another one.");
    state.available = false;
    // Without global shortcuts the view shows a command to enter in the desktop's settings. The
    // program's path contains a space, so it has to appear in quotes, with --toggle outside them.
    view = render_shortcut_setting(recorder, &state, {}, std::string("/opt/my apps/kestrava"));
    EXPECT_EQ(view.description,
              "Wayland gives apps no shortcut of their own. In your desktop's keyboard settings, "
              "add one that runs “\"/opt/my apps/kestrava\" --toggle”.");
}

}  // namespace
}  // namespace kestrava::shell::shortcut
