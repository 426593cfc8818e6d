// The layout table and the key-name to X key mappings.
#include "shell/layout_remap.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>

namespace kestrava::shell::shortcut {

namespace {

// Looks up accelerator key names in three constant tables and turns them into what X11 needs: an
// evdev code, a keysym or a modifier mask. hot_key_for_layout converts a stored combination and
// passes its key through remap_key, which scans the first table against the live layout; the
// result is again a key name, so evdev_code_of and keysym_of work on remapped and plain names
// alike. A name belongs to one table, which decides whether it resolves by physical position or by
// symbol. The tables are the sole shared state and are read-only. Row order in the first one
// matters, because remap_key takes the earliest match.
constexpr LayoutKey kTable[] = {
    {"KeyA", 30, U'a'},        {"KeyS", 31, U's'},         {"KeyD", 32, U'd'},      {"KeyF", 33, U'f'},
    {"KeyH", 35, U'h'},        {"KeyG", 34, U'g'},         {"KeyZ", 44, U'z'},      {"KeyX", 45, U'x'},
    {"KeyC", 46, U'c'},        {"KeyV", 47, U'v'},         {"KeyB", 48, U'b'},      {"KeyQ", 16, U'q'},
    {"KeyW", 17, U'w'},        {"KeyE", 18, U'e'},         {"KeyR", 19, U'r'},      {"KeyY", 21, U'y'},
    {"KeyT", 20, U't'},        {"Digit1", 2, U'1'},        {"Digit2", 3, U'2'},     {"Digit3", 4, U'3'},
    {"Digit4", 5, U'4'},       {"Digit6", 7, U'6'},        {"Digit5", 6, U'5'},     {"Equal", 13, U'='},
    {"Digit9", 10, U'9'},      {"Digit7", 8, U'7'},        {"Minus", 12, U'-'},     {"Digit8", 9, U'8'},
    {"Digit0", 11, U'0'},      {"BracketRight", 27, U']'}, {"KeyO", 24, U'o'},      {"KeyU", 22, U'u'},
    {"BracketLeft", 26, U'['}, {"KeyI", 23, U'i'},         {"KeyP", 25, U'p'},      {"KeyL", 38, U'l'},
    {"KeyJ", 36, U'j'},        {"Quote", 40, U'\''},       {"KeyK", 37, U'k'},      {"Semicolon", 39, U';'},
    {"Backslash", 43, U'\\'},  {"Comma", 51, U','},        {"Slash", 53, U'/'},     {"KeyN", 49, U'n'},
    {"KeyM", 50, U'm'},        {"Period", 52, U'.'},       {"Backquote", 41, U'`'}, {"IntlBackslash", 86, 0},
    {"IntlYen", 124, 0},       {"IntlRo", 89, 0},
};
// Adding or dropping a row stops the build here, as a reminder that the documented count and the
// tie-breaking order change with it.
static_assert(std::size(kTable) == 50);

// Physical keys outside the table, by their evdev codes.
constexpr std::pair<std::string_view, std::uint32_t> kFixedKeys[] = {
    {"Escape", 1},
    {"Backspace", 14},
    {"Tab", 15},
    {"Enter", 28},
    {"Space", 57},
    {"F1", 59},
    {"F2", 60},
    {"F3", 61},
    {"F4", 62},
    {"F5", 63},
    {"F6", 64},
    {"F7", 65},
    {"F8", 66},
    {"F9", 67},
    {"F10", 68},
    {"NumLock", 69},
    {"ScrollLock", 70},
    {"Numpad7", 71},
    {"Numpad8", 72},
    {"Numpad9", 73},
    {"NumpadSubtract", 74},
    {"Numpad4", 75},
    {"Numpad5", 76},
    {"Numpad6", 77},
    {"NumpadAdd", 78},
    {"Numpad1", 79},
    {"Numpad2", 80},
    {"Numpad3", 81},
    {"Numpad0", 82},
    {"NumpadDecimal", 83},
    {"F11", 87},
    {"F12", 88},
    {"Katakana", 90},
    {"Hiragana", 91},
    {"Convert", 92},
    {"KanaMode", 93},
    {"NonConvert", 94},
    {"NumpadEnter", 96},
    {"NumpadDivide", 98},
    {"PrintScreen", 99},
    {"Home", 102},
    {"ArrowUp", 103},
    {"PageUp", 104},
    {"ArrowLeft", 105},
    {"ArrowRight", 106},
    {"End", 107},
    {"ArrowDown", 108},
    {"PageDown", 109},
    {"Insert", 110},
    {"Delete", 111},
    {"AudioVolumeMute", 113},
    {"AudioVolumeDown", 114},
    {"AudioVolumeUp", 115},
    {"Power", 116},
    {"NumpadEqual", 117},
    {"Pause", 119},
    {"NumpadComma", 121},
    {"Lang1", 122},
    {"Lang2", 123},
    {"NumpadMultiply", 55},
    {"ContextMenu", 127},
    {"F13", 183},
    {"F14", 184},
    {"F15", 185},
    {"F16", 186},
    {"F17", 187},
    {"F18", 188},
    {"F19", 189},
    {"F20", 190},
    {"F21", 191},
    {"F22", 192},
    {"F23", 193},
    {"F24", 194},
};

// Special keys reached through the symbol the keymap gives them.
constexpr std::pair<std::string_view, std::uint32_t> kSymbolKeys[] = {
    {"BrowserBack", XF86XK_Back},
    {"BrowserFavorites", XF86XK_Favorites},
    {"BrowserForward", XF86XK_Forward},
    {"BrowserHome", XF86XK_HomePage},
    {"BrowserRefresh", XF86XK_Refresh},
    {"BrowserSearch", XF86XK_Search},
    {"BrowserStop", XF86XK_Stop},
    {"Eject", XF86XK_Eject},
    {"LaunchApp1", XF86XK_Launch0},
    {"LaunchApp2", XF86XK_Launch1},
    {"LaunchMail", XF86XK_Mail},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaSelect", XF86XK_AudioMedia},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"Sleep", XF86XK_Sleep},
    {"WakeUp", XF86XK_WakeUp},
    {"Help", XK_Help},
    {"Undo", XK_Undo},
    {"Again", XK_Redo},
    {"Find", XK_Find},
    {"Copy", XF86XK_Copy},
    {"Cut", XF86XK_Cut},
    {"Paste", XF86XK_Paste},
    {"Open", XF86XK_Open},
    {"Select", XK_Select},
    {"Suspend", XF86XK_Suspend},
    {"BrightnessDown", XF86XK_MonBrightnessDown},
    {"BrightnessUp", XF86XK_MonBrightnessUp},
    {"DisplayToggleIntExt", XF86XK_Display},
    {"KeyboardBacklightToggle", XF86XK_KbdLightOnOff},
    {"LaunchControlPanel", XF86XK_Tools},
    {"LaunchScreenSaver", XF86XK_ScreenSaver},
    {"MailForward", XF86XK_MailForward},
    {"MailReply", XF86XK_Reply},
    {"MailSend", XF86XK_Send},
    {"MediaFastForward", XF86XK_AudioForward},
    {"MediaPause", XF86XK_AudioPause},
    {"MediaPlay", XF86XK_AudioPlay},
    {"MediaRecord", XF86XK_AudioRecord},
    {"MediaRewind", XF86XK_AudioRewind},
    {"MicrophoneMuteToggle", XF86XK_AudioMicMute},
    {"ZoomToggle", XF86XK_ZoomIn},
    {"NumpadStar", XK_KP_Multiply},
    {"NumpadParenLeft", XK_parenleft},
    {"NumpadParenRight", XK_parenright},
    {"NumpadHash", XK_numbersign},
    {"NumpadBackspace", XK_BackSpace},
    {"NumpadClear", XK_Clear},
    {"ShowAllWindows", XF86XK_Launch5},
    {"SelectTask", XF86XK_Launch6},
    {"LaunchAssistant", XF86XK_Launch7},
    {"KeyboardLayoutSelect", XK_ISO_Next_Group},
    {"Hyper", XK_Hyper_L},
    {"Super", XK_Super_L},
    {"Props", XF86XK_MenuKB},
    {"Abort", XK_Cancel},
    {"Resume", XF86XK_Start},
    {"Turbo", XF86XK_Launch8},
    {"Lang3", XK_Katakana},
    {"Lang4", XK_Hiragana},
    {"Lang5", XK_Zenkaku_Hankaku},
    {"F25", XK_F25},
    {"F26", XK_F26},
    {"F27", XK_F27},
    {"F28", XK_F28},
    {"F29", XK_F29},
    {"F30", XK_F30},
    {"F31", XK_F31},
    {"F32", XK_F32},
    {"F33", XK_F33},
    {"F34", XK_F34},
    {"F35", XK_F35},
    {"PrivacyScreenToggle", XF86XK_Launch9},
};

}  // namespace

std::span<const LayoutKey> layout_table() {
    return kTable;
}

std::string remap_key(std::string_view key, const platform::KeyboardLayout* layout) {
    if (layout == nullptr) return std::string(key);
    // Names match exactly, case included. Keys that have a code but no row here, such as Enter or
    // F5, miss and come back unchanged.
    const auto own = std::ranges::find(kTable, key, &LayoutKey::name);
    // Only the keys with a nominal character move; the Intl keys are only candidates.
    if (own == std::end(kTable) || own->nominal == 0) return std::string(key);
    // Holds the earliest Shift match while the scan goes on, since a later row may still type the
    // character without Shift and that one wins. The view points into kTable, so it outlives the
    // loop.
    std::optional<std::string_view> shifted_match;
    for (const auto& entry : kTable) {
        // On a French layout "KeyA" has nominal 'a', and evdev 16 types 'a', so the result is
        // "KeyQ". On a UK layout the backslash sits on evdev 86, so "Backslash" becomes
        // "IntlBackslash", which is why rows with nominal 0 are scanned too.
        if (layout->character(entry.evdev, false) == own->nominal) return std::string(entry.name);
        // French digits need Shift: for "Digit1" no row types '1' plainly, but evdev 2 does with
        // Shift, so "Digit1" is kept through this branch. Testing shifted_match first keeps the
        // earliest row and saves a layout query once one is found.
        if (!shifted_match && layout->character(entry.evdev, true) == own->nominal)
            shifted_match = entry.name;
    }
    // Reached when no row types the character plainly. On a German layout the backslash needs
    // AltGr, which neither query covers, so "Backslash" falls back to its own name and stays on
    // its US position.
    return std::string(shifted_match.value_or(key));
}

std::optional<HotKey> hot_key_for_layout(const KeyCombo& combo, const platform::KeyboardLayout* layout) {
    auto hot = shortcut_to_hot_key(combo);
    // A combination that cannot become a hot key yields nothing, and the layout is then not
    // consulted.
    if (!hot) return std::nullopt;
    // remap_key returns a string of its own, so reading hot->key and assigning over it in one
    // statement is fine.
    hot->key = remap_key(hot->key, layout);
    return hot;
}

std::optional<std::uint32_t> evdev_code_of(std::string_view key) {
    // This search ignores the nominal character, so the three Intl keys resolve here even though
    // remap_key does not move them. The code is evdev's, not an X keycode, which is customarily 8
    // higher: "KeyA" gives 30, where X would use 38.
    if (const auto it = std::ranges::find(kTable, key, &LayoutKey::name); it != std::end(kTable))
        return it->evdev;
    for (const auto& [name, code] : kFixedKeys) {
        if (name == key) return code;
    }
    // Also the answer for names that kSymbolKeys holds, such as "MediaStop"; a caller has to try
    // keysym_of for those before treating the name as unknown.
    return std::nullopt;
}

std::optional<std::uint32_t> keysym_of(std::string_view key) {
    // The result is a symbol, not a key position, so the keymap must still say which key carries
    // it. The mapping cannot be reversed: "MediaPlayPause" and "MediaPlay" both give
    // XF86XK_AudioPlay.
    for (const auto& [name, sym] : kSymbolKeys) {
        if (name == key) return sym;
    }
    return std::nullopt;
}

std::uint16_t x_modifiers(const HotKey& key) {
    // Starts from no modifiers and sets one bit per flag, so command with shift gives kControlMask
    // | kShiftMask. Lock states such as Caps Lock are not part of the mask.
    std::uint16_t m = 0;
    if (key.command) m |= platform::kControlMask;
    if (key.shift) m |= platform::kShiftMask;
    if (key.option) m |= platform::kMod1Mask;
    // Easy to swap by mistake: the field called control becomes Mod4, while kControlMask belongs
    // to command above.
    if (key.control) m |= platform::kMod4Mask;
    return m;
}

}  // namespace kestrava::shell::shortcut
