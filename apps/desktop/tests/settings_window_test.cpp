// The settings window's record without widgets: the one-open-menu rule, Escape, changing
// section, the switch hints, the placeholder rows, the About page's update row, following the
// spaces list, the paired extensions, the opening size, the popup's place and the update
// switches written to a real settings file.
#include "settings/settings_window.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "i18n/translations.hpp"
#include "settings/about_page.hpp"
#include "settings/page_blocks.hpp"
#include "settings/prefs.hpp"
#include "temp_folder.hpp"

namespace kestrava::settings {
namespace {

// Ids made from the same byte are equal and those from different bytes differ, so a test can name
// a space by a small number.
vault::IdBytes settings_id(std::uint8_t b) {
    vault::IdBytes id{};
    id.fill(b);
    return id;
}

// Counts what the record's operations ask of the window.
struct SettingsCalls {
    int stop_recording = 0, redraw = 0, close_window = 0, focus = 0, reload_space = 0;
    std::vector<vault::IdBytes> selected;
    // Set to false to act as a selection that ends without a space page.
    bool select_opens_page = true;
    // Must point at the record under test before select_space can open a page in it; while null, a
    // selection is just noted in selected.
    SettingsWindow* window = nullptr;

    // The callbacks capture this object, so it has to stay alive and in place for as long as the
    // services are used.
    SettingsWindowServices services() {
        SettingsWindowServices s;
        s.stop_recording = [this] { ++stop_recording; };
        s.redraw = [this] { ++redraw; };
        s.close_window = [this] { ++close_window; };
        s.focus = [this] { ++focus; };
        s.reload_space = [this] { ++reload_space; };
        // The page opens with the notice "old", so a test can tell whether the caller then
        // replaced it with the request's own notice.
        s.select_space = [this](const vault::IdBytes& id) {
            selected.push_back(id);
            if (select_opens_page && window != nullptr)
                window->space_page = SpacePage{id, std::string("old")};
        };
        return s;
    }
};

class SettingsRecordTest : public ::testing::Test {
  protected:
    // The expected texts are English and the locale is shared by the whole process, so it is set
    // again before each test here.
    void SetUp() override { i18n::set_current_locale("en"); }
};

// The target is first reduced to what the menu number can carry, and then compared with the open
// menu: an equal one closes, anything else replaces it. Menus 0, 5 and 10 keep an id, menu 11 a
// position, and menu 1 nothing. So menu 1 asked for with id a becomes OpenMenu{1, {}}, which
// equals the open one and closes it.
TEST_F(SettingsRecordTest, ToggleMenuKeepsOneMenuOpen) {
    struct Case {
        const char* name;
        std::optional<OpenMenu> before;
        std::uint8_t menu;
        MenuTarget target;
        std::optional<OpenMenu> after;
    };
    const auto a = settings_id(1);
    const auto b = settings_id(2);
    const std::vector<Case> cases{
        {"nothing open opens", std::nullopt, 0, a, OpenMenu{0, a}},
        {"menu 0 same id closes", OpenMenu{0, a}, 0, a, std::nullopt},
        {"menu 0 another id moves", OpenMenu{0, a}, 0, b, OpenMenu{0, b}},
        {"menu 10 another id moves", OpenMenu{10, a}, 10, b, OpenMenu{10, b}},
        {"menu 5 same id closes", OpenMenu{5, a}, 5, a, std::nullopt},
        {"another number replaces", OpenMenu{0, a}, 2, b, OpenMenu{2, b}},
        {"menu 11 same position closes", OpenMenu{11, std::size_t{3}}, 11, std::size_t{3}, std::nullopt},
        {"menu 11 other position moves", OpenMenu{11, std::size_t{3}}, 11, std::size_t{0},
         OpenMenu{11, std::size_t{0}}},
        {"menu 12 open closes", OpenMenu{12, {}}, 12, {}, std::nullopt},
        {"menu 1 closes even with a target", OpenMenu{1, {}}, 1, a, std::nullopt},
        {"menu 1 opens without its target", std::nullopt, 1, a, OpenMenu{1, {}}},
        {"menu 11 ignores an id target", std::nullopt, 11, a, OpenMenu{11, {}}},
    };
    for (const auto& c : cases) {
        SettingsWindow w;
        w.open_menu = c.before;
        // Set beforehand so that every case shows the highlight being cleared, whether the menu
        // opens, moves or closes.
        w.menu_highlight = 2;
        SettingsCalls calls;
        toggle_settings_menu(w, c.menu, c.target, calls.services());
        EXPECT_EQ(w.open_menu, c.after) << c.name;
        EXPECT_EQ(w.menu_highlight, std::nullopt) << c.name;
        EXPECT_EQ(calls.redraw, 1) << c.name;
    }
}

// One call closes one layer. An open dialog comes before the menu, and the menu before the window.
// A busy dialog stops the call altogether, so the menu under it stays open too.
TEST_F(SettingsRecordTest, DismissClosesTheInnermostThing) {
    struct Case {
        const char* name;
        bool menu_open;
        bool dialog_open;
        bool busy;
        DismissOutcome outcome;
        bool menu_after;
        bool dialog_after;
        int closes;
    };
    const std::vector<Case> cases{
        {"menu open", true, false, false, DismissOutcome::MenuClosed, false, false, 0},
        {"nothing open", false, false, false, DismissOutcome::WindowClosed, false, false, 1},
        {"busy dialog", true, true, true, DismissOutcome::Nothing, true, true, 0},
        {"idle dialog over a menu", true, true, false, DismissOutcome::DialogClosed, true, false, 0},
    };
    for (const auto& c : cases) {
        SettingsWindow w;
        if (c.menu_open) w.open_menu = OpenMenu{3, settings_id(7)};
        w.dialog.open = c.dialog_open;
        w.dialog.busy = c.busy;
        // Left in place to show that closing a dialog also clears its error, so a later dialog
        // does not open with an old message.
        w.dialog.error = "wrong";
        SettingsCalls calls;
        EXPECT_EQ(dismiss(w, calls.services()), c.outcome) << c.name;
        EXPECT_EQ(w.open_menu.has_value(), c.menu_after) << c.name;
        EXPECT_EQ(w.dialog.open, c.dialog_after) << c.name;
        EXPECT_EQ(calls.close_window, c.closes) << c.name;
        if (c.outcome == DismissOutcome::DialogClosed) {
            EXPECT_FALSE(w.dialog.error.has_value()) << c.name;
            EXPECT_FALSE(w.dialog.busy) << c.name;
            // With the dialog gone, the keyboard focus has to be handed back to the window.
            EXPECT_EQ(calls.focus, 1) << c.name;
        }
    }
}

// Once the service has signed the computer out: each open dialog that would call it closes,
// unless its call is already under way; the sign-out's own dialog stays in its signed-out form;
// a shown space's page goes with its menu; a leave under way is left alone.
TEST_F(SettingsRecordTest, TheSignOutClosesWhatWouldCallTheService) {
    struct Case {
        const char* name;
        std::optional<AccountDialogKind> account;
        std::optional<SpaceDialogKind> space;
        bool busy;
        bool leaving;
        // What the view is told to do with the dialog. Close is given for an idle dialog that
        // would call the service, Kept for one whose call has been sent.
        SignedOutDialog step;
        // True just for the idle sign-out dialog. When the same dialog is busy and the window is
        // leaving, the flag stays false, because that sign-out is finishing on its own.
        bool signed_out_form;
    };
    const std::vector<Case> cases{
        {"no dialog", std::nullopt, std::nullopt, false, false, SignedOutDialog::Kept, false},
        {"change password", AccountDialogKind::ChangePassword, std::nullopt, false, false,
         SignedOutDialog::Close, false},
        {"change password sent", AccountDialogKind::ChangePassword, std::nullopt, true, false,
         SignedOutDialog::Kept, false},
        {"remove device", AccountDialogKind::RemoveDevice, std::nullopt, false, false, SignedOutDialog::Close,
         false},
        {"add phone", AccountDialogKind::AddPhone, std::nullopt, false, false, SignedOutDialog::Close, false},
        {"delete account", AccountDialogKind::DeleteAccount, std::nullopt, false, false,
         SignedOutDialog::Close, false},
        {"sign out", AccountDialogKind::SignOut, std::nullopt, false, false, SignedOutDialog::Kept, true},
        {"signing out", AccountDialogKind::SignOut, std::nullopt, true, true, SignedOutDialog::Kept, false},
        {"leave space", std::nullopt, SpaceDialogKind::LeaveSpace, false, false, SignedOutDialog::Close,
         false},
        {"invite", std::nullopt, SpaceDialogKind::Invite, false, false, SignedOutDialog::Close, false},
        {"leave space sent", std::nullopt, SpaceDialogKind::LeaveSpace, true, false, SignedOutDialog::Kept,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsWindow w;
        w.section = SettingsSection::Spaces;
        // The page and the menu are set in every case, so they are seen to go whatever dialog is
        // open, and even while a leave is under way.
        w.space_page.emplace().space = settings_id(4);
        w.open_menu = OpenMenu{3, settings_id(7)};
        w.leaving = c.leaving;
        // A dialog is either an account one or a space one. The "no dialog" case sets neither and
        // leaves the dialog closed.
        if (c.account) {
            w.dialog.open = true;
            w.dialog.account = AccountDialog{};
            w.dialog.account->kind = *c.account;
        } else if (c.space) {
            w.dialog.open = true;
            w.dialog.space = SpaceDialog{};
            w.dialog.space->kind = *c.space;
        }
        w.dialog.busy = c.busy;
        // The function changes the record but leaves dialog.open as it was. Its result asks the
        // caller to do the closing, which is why the flag is still true afterwards even for Close.
        EXPECT_EQ(follow_computer_signed_out(w), c.step);
        EXPECT_FALSE(w.space_page);
        EXPECT_FALSE(w.open_menu);
        // Losing the space's page does not move the user to another section.
        EXPECT_EQ(w.section, SettingsSection::Spaces);
        EXPECT_EQ(w.dialog.open, c.account || c.space) << "the view closes it";
        if (c.account) {
            EXPECT_EQ(w.dialog.account->signed_out, c.signed_out_form);
        }
    }
}

// Every field starts at a value the new section must not inherit. For example, a scroll position
// of 480 would otherwise open the About page partway down. Recording is stopped without a check
// for whether one was running, and a single redraw covers all the changes.
TEST_F(SettingsRecordTest, SelectingASectionStartsItClean) {
    SettingsWindow w;
    w.section = SettingsSection::Spaces;
    w.space_page = SpacePage{settings_id(4), std::string("joined")};
    w.open_menu = OpenMenu{1, {}};
    w.menu_highlight = 0;
    w.scroll_y = 480;
    SettingsCalls calls;
    select_settings_section(w, SettingsSection::About, calls.services());
    EXPECT_EQ(w.section, SettingsSection::About);
    EXPECT_FALSE(w.space_page.has_value());
    EXPECT_FALSE(w.open_menu.has_value());
    EXPECT_FALSE(w.menu_highlight.has_value());
    EXPECT_EQ(w.scroll_y, 0);
    EXPECT_EQ(calls.stop_recording, 1);
    EXPECT_EQ(calls.redraw, 1);
}

// Page names are matched exactly, in lower case. "About" and the empty string give no section, and
// neither does "space": the page name is "spaces", although the section's label is "Space" and its
// element id is "section-space".
TEST_F(SettingsRecordTest, PageNamesAndLabels) {
    const std::vector<std::pair<std::string, std::optional<SettingsSection>>> names{
        {"general", SettingsSection::General},
        {"autofill", SettingsSection::AutoFill},
        {"security", SettingsSection::Security},
        {"account", SettingsSection::Account},
        {"spaces", SettingsSection::Spaces},
        {"devices", SettingsSection::Devices},
        {"about", SettingsSection::About},
        {"space", std::nullopt},
        {"About", std::nullopt},
        {"", std::nullopt}};
    for (const auto& [name, section] : names) EXPECT_EQ(section_of_page(name), section) << name;
    EXPECT_EQ(settings_section_name(SettingsSection::Spaces), "Space");
    EXPECT_EQ(section_info(SettingsSection::Spaces).element_id, "section-space");
    EXPECT_EQ(settings_section_name(SettingsSection::AutoFill), "AutoFill");
}

// A failure belongs to one switch number, and the error replaces the hint just on that row. With
// switch 7 failed, row 6 keeps "Downloads.", while row 7 shows the error even though it has no
// hint. Switch 0 has a message of its own, and 5 and 7 share the general one. A row with neither a
// hint nor its own failure gets an empty line.
TEST_F(SettingsRecordTest, SwitchHintTurnsIntoTheErrorOfItsOwnSwitch) {
    struct Case {
        std::uint8_t number;
        std::optional<std::uint8_t> failed;
        std::optional<std::string> hint;
        HintLine expected;
    };
    const std::vector<Case> cases{
        {0,
         0,
         std::string("Use your fingerprint."),
         {HintLine::Kind::Error, "Couldn't turn on fingerprint unlock. Try again."}},
        {5,
         5,
         std::string("Kestrava opens when you log in."),
         {HintLine::Kind::Error, "Couldn't change it. Try again."}},
        {7, 7, std::nullopt, {HintLine::Kind::Error, "Couldn't change it. Try again."}},
        {6, std::nullopt, std::string("Downloads."), {HintLine::Kind::Plain, "Downloads."}},
        {6, 7, std::string("Downloads."), {HintLine::Kind::Plain, "Downloads."}},
        {0, 5, std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(switch_hint(c.number, c.failed, c.hint), c.expected) << int(c.number);
}

TEST_F(SettingsRecordTest, SwitchHintInPortuguese) {
    i18n::set_current_locale("pt-BR");
    EXPECT_EQ(switch_hint(2, 2, std::nullopt).text, "Não deu para mudar. Tente de novo.");
    // The locale outlives the test, so it is put back for tests that do not set one. A failed
    // EXPECT does not return early, so this line is still reached.
    i18n::set_current_locale("en");
}

// The first number falls by 15 a row, 100, 85, 70, 55, 40, and then stays at 40 instead of going
// on to 25. The two widths repeat every four rows, so row 5 has the widths of row 1.
TEST_F(SettingsRecordTest, SkeletonRowsFadeAndRepeatTheirWidths) {
    const std::vector<SkeletonRow> expected{
        {100, 132, 184}, {85, 104, 216}, {70, 156, 148}, {55, 120, 196},
        {40, 132, 184},  {40, 104, 216}, {40, 156, 148}, {40, 120, 196},
    };
    EXPECT_EQ(skeleton_rows(8), expected);
    EXPECT_TRUE(skeleton_rows(0).empty());
}

// Having no phase at all gives the same row as Unsupported. Restarting is offered in the Ready
// phase alone. After a failure the check stays available, while checking and installing disable it
// so that a second one cannot be started on top.
TEST_F(SettingsRecordTest, UpdateRowFollowsThePhase) {
    using K = startup::UpdatePhaseKind;
    struct Case {
        std::optional<startup::UpdatePhase> phase;
        std::optional<std::string> status;
        UpdateControl control;
    };
    const std::vector<Case> cases{
        {startup::UpdatePhase{K::Idle, ""}, std::nullopt, UpdateControl::CheckNow},
        {startup::UpdatePhase{K::Checking, ""}, "Looking for updates…", UpdateControl::CheckNowDisabled},
        {startup::UpdatePhase{K::Installing, "1.2.3"}, "Installing version 1.2.3…",
         UpdateControl::CheckNowDisabled},
        {startup::UpdatePhase{K::UpToDate, ""}, "This is the latest version.", UpdateControl::CheckNow},
        {startup::UpdatePhase{K::Ready, "1.2.3"}, "Version 1.2.3 is ready to install.",
         UpdateControl::RestartNow},
        {startup::UpdatePhase{K::Failed, ""}, "Couldn't update. Kestrava will try again later.",
         UpdateControl::CheckNow},
        {startup::UpdatePhase{K::Unsupported, ""}, "Development builds don't update themselves.",
         UpdateControl::CheckNowDisabled},
        {std::nullopt, "Development builds don't update themselves.", UpdateControl::CheckNowDisabled},
    };
    for (const auto& c : cases) {
        const auto row = update_row(c.phase);
        // Labels a failing case by its phase number, with -1 for the case that has no phase to
        // read.
        const auto label = c.phase ? int(c.phase->kind) : -1;
        EXPECT_EQ(row.status, c.status) << label;
        EXPECT_EQ(row.control, c.control) << label;
    }
}

// Gives a store that has finished loading. With no ids it holds an empty list, which is not the
// same as a default store: an empty list drops the shown page, a loading one keeps it.
stores::SpacesStore settings_spaces_with(std::vector<std::uint8_t> ids) {
    stores::SpacesStore store;
    std::vector<model::Space> list;
    for (auto b : ids) {
        model::Space s;
        s.id = settings_id(b);
        list.push_back(std::move(s));
    }
    store.value = std::move(list);
    return store;
}

// Nothing is decided until a list has loaded. Then the shown space is checked first and the
// requested one second. In the last case space 4 is shown and the list holds just 5: the page for
// 4 is dropped with its menu and scroll position, 5 is selected, its notice "old" becomes
// "created", and the request is cleared.
TEST_F(SettingsRecordTest, ReconcileShownSpaceFollowsTheLoadedList) {
    stores::SpacesStore loading;
    stores::SpacesStore failed;
    failed.value = stores::Failed{};
    struct Case {
        const char* name;
        stores::SpacesStore store;
        std::optional<std::uint8_t> shown;
        std::optional<std::uint8_t> requested;
        bool page_after;
        std::optional<std::string> notice_after;
        // A request is kept until its space turns up in a loaded list, since the list may arrive
        // before the new space is in it.
        bool request_after;
        int selects;
        bool page_dropped;  // with the menu closed and the page at the top
    };
    const std::vector<Case> cases{
        {"loading keeps both", loading, 4, 5, true, "old", true, 0, false},
        {"failed keeps both", failed, 4, 5, true, "old", true, 0, false},
        {"shown space still listed", settings_spaces_with({4}), 4, std::nullopt, true, "old", false, 0,
         false},
        {"shown space gone", settings_spaces_with({9}), 4, std::nullopt, false, std::nullopt, false, 0, true},
        {"empty list drops the page", settings_spaces_with({}), 4, std::nullopt, false, std::nullopt, false,
         0, true},
        {"requested space listed is shown with its notice", settings_spaces_with({5}), std::nullopt, 5, true,
         "created", false, 1, false},
        {"requested space not listed waits", settings_spaces_with({4}), 4, 5, true, "old", true, 0, false},
        {"gone page, then the request", settings_spaces_with({5}), 4, 5, true, "created", false, 1, true},
    };
    for (const auto& c : cases) {
        SettingsWindow w;
        if (c.shown) w.space_page = SpacePage{settings_id(*c.shown), std::string("old")};
        if (c.requested) w.requested_space = RequestedSpace{settings_id(*c.requested), "created"};
        w.open_menu = OpenMenu{1, {}};
        w.scroll_y = 300;
        SettingsCalls calls;
        // Without this the fake selection would open no page, and the notice would have nowhere to
        // go.
        calls.window = &w;
        reconcile_shown_space(w, c.store, calls.services());
        EXPECT_EQ(w.space_page.has_value(), c.page_after) << c.name;
        // The notice can be read just when a page is left; the line above has already checked
        // whether one should be.
        if (w.space_page) {
            EXPECT_EQ(w.space_page->notice, c.notice_after) << c.name;
        }
        EXPECT_EQ(w.requested_space.has_value(), c.request_after) << c.name;
        EXPECT_EQ(int(calls.selected.size()), c.selects) << c.name;
        // One redraw in every case, even when the list is still loading and the record stays as it
        // was.
        EXPECT_EQ(calls.redraw, 1) << c.name;
        // The menu and the scroll position are reset when a page is dropped, not when one is
        // opened. A request served with no page shown leaves the menu open and the scroll at 300.
        EXPECT_EQ(!w.open_menu.has_value(), c.page_dropped) << c.name;
        EXPECT_EQ(w.scroll_y == 0, c.page_dropped) << c.name;
    }
}

// The request is used up by the selection itself, whatever page follows. Were it kept, the next
// change of the list would select the space again. The notice is dropped because there is no space
// page to carry it.
TEST_F(SettingsRecordTest, RequestedSpaceWhoseSelectionShowsAnotherPageDropsTheNotice) {
    SettingsWindow w;
    w.requested_space = RequestedSpace{settings_id(5), "created"};
    SettingsCalls calls;
    calls.select_opens_page = false;
    reconcile_shown_space(w, settings_spaces_with({5}), calls.services());
    EXPECT_FALSE(w.requested_space.has_value());
    ASSERT_EQ(calls.selected.size(), 1u);
    EXPECT_EQ(calls.selected[0], settings_id(5));
    EXPECT_FALSE(w.space_page.has_value());
}

// With no page open there is nothing to reload, so the first call does nothing. The second asks
// for the reload and leaves the redraw out.
TEST_F(SettingsRecordTest, SpacesCounterReloadsOnlyAShownSpace) {
    SettingsWindow w;
    SettingsCalls calls;
    reload_on_spaces_revision(w, calls.services());
    EXPECT_EQ(calls.reload_space, 0);
    w.space_page = SpacePage{settings_id(1), std::nullopt};
    reload_on_spaces_revision(w, calls.services());
    EXPECT_EQ(calls.reload_space, 1);
    EXPECT_EQ(calls.redraw, 0);
}

// Milliseconds are split into whole seconds and nanoseconds: 1'999 becomes 1 second and
// 999'000'000 nanoseconds. Browser names are matched by a part of the name in any letter case, so
// "Microsoft EDGE" is Edge and "Chromium" counts as Chrome. Rows keep the order of the pairings.
TEST_F(SettingsRecordTest, PairedExtensionsTakeTheirKindAndTime) {
    // The last time accepted, itself included: "f" keeps its row. One millisecond more, as in "g",
    // leaves the whole pairing out of the list instead of showing it with a clamped time, and so
    // does the largest 64-bit value in "h".
    const std::uint64_t last_ms = 253'402'207'200'000ULL;  // 9999-12-30 22:00 UTC
    const std::vector<PairingCopy> pairings{
        {"a", "Brave Browser", 1'700'000'000'123},
        {"b", "Microsoft EDGE", 5},
        {"c", "Arc", 0},
        {"d", "Google Chrome", 1'999},
        {"e", "Search Arcade in Brave", 7},  // brave is tested first
        {"f", "Chromium", last_ms},
        {"g", "Chromium", last_ms + 1},
        {"h", "Chromium", UINT64_MAX},
    };
    const std::vector<PairedExtension> expected{
        {"a", 1'700'000'000, 123'000'000, BrowserKind::Brave},
        {"b", 0, 5'000'000, BrowserKind::Edge},
        {"c", 0, 0, BrowserKind::Arc},
        {"d", 1, 999'000'000, BrowserKind::Chrome},
        {"e", 0, 7'000'000, BrowserKind::Brave},
        {"f", 253'402'207'200, 0, BrowserKind::Chrome},
    };
    EXPECT_EQ(paired_extension_rows(pairings), expected);
}

// Width and height are limited separately, each to the smaller of the preferred 955 by 827 and the
// display. A 1024 by 700 display therefore gives 955 by 700, without keeping the proportions.
TEST_F(SettingsRecordTest, OpeningSizeIsClampedToTheDisplay) {
    const std::vector<std::pair<WindowSize, WindowSize>> cases{{{1920, 1080}, {955, 827}},
                                                               {{1024, 700}, {955, 700}},
                                                               {{800, 900}, {800, 827}},
                                                               {{955, 827}, {955, 827}}};
    for (const auto& [display, size] : cases) EXPECT_EQ(settings_window_size(display), size) << display.width;
}

// The right-aligned popup starts at the anchor's right edge less its own width: 400 + 200 - 208 =
// 392. It is then kept 8 pixels inside the window. An anchor at 900 would give 892, which is
// pulled back to 955 - 208 - 8 = 739, and one at 10 would give -138, which becomes 8. The same
// limit at the bottom turns 760 + 40 = 800 into 827 - 120 - 8 = 699.
TEST_F(SettingsRecordTest, PopupStaysInsideTheWindow) {
    struct Case {
        const char* name;
        Box anchor;
        // The offset counts from the anchor's top, not its bottom: 100 + 40 = 140, with the
        // anchor's height of 36 left out of the sum.
        int offset, height, window_w, window_h;
        Box expected;
        // Comes last with a default, so the cases that align right edges can leave it out.
        PopupCorner corner = PopupCorner::Right;
    };
    const std::vector<Case> cases{
        {"under the anchor, right edges aligned",
         {400, 100, 200, 36},
         40,
         120,
         955,
         827,
         {392, 140, 208, 120}},
        {"pushed in from the left", {10, 100, 60, 36}, 40, 120, 955, 827, {8, 140, 208, 120}},
        {"pushed up from the bottom", {400, 760, 200, 36}, 40, 120, 955, 827, {392, 699, 208, 120}},
        {"pushed in from the right", {900, 100, 200, 36}, 40, 120, 955, 827, {739, 140, 208, 120}},
        {"left edges aligned",
         {400, 100, 200, 36},
         36,
         120,
         955,
         827,
         {400, 136, 208, 120},
         PopupCorner::Left},
        {"opened at the bottom-right corner",
         {930, 800, 20, 20},
         36,
         120,
         955,
         827,
         {739, 699, 208, 120},
         PopupCorner::Left},
    };
    for (const auto& c : cases)
        EXPECT_EQ(popup_box(c.anchor, c.offset, c.height, c.window_w, c.window_h, kPopupWidth, c.corner),
                  c.expected)
            << c.name;
}

TEST_F(SettingsRecordTest, UpdateSwitchesWriteTheirKeyAndMarkAFailure) {
    testing_support::TempFolder folder;
    const auto path = folder.path() / "settings.json";
    Prefs start = default_prefs();
    start.crashReports = false;
    // An ASSERT, because the checks below read this file back and would mean nothing if it had not
    // been written.
    ASSERT_TRUE(save_settings(start, path).has_value());

    // Sets the path alone and leaves the other members of SettingsChanges at their defaults. It
    // takes the path as an argument so the same helper can aim at the blocked file later.
    const auto writing_to = [](std::filesystem::path p) {
        SettingsChanges changes;
        changes.settings_path = std::move(p);
        return changes;
    };
    SettingsWindow w;
    // A failure left from an earlier attempt, which the next successful change has to clear.
    w.failed_switch = 7;
    SettingsCalls calls;
    set_settings_switch(w, kBetaUpdatesSwitch, true, writing_to(path), calls.services());
    EXPECT_EQ(w.failed_switch, std::nullopt);
    EXPECT_TRUE(w.switches[kBetaUpdatesSwitch]);
    // The second change must build on what the first one wrote: if it saved over the file from
    // defaults or an old copy, betaUpdates would not reliably read back as true.
    set_settings_switch(w, kAutomaticUpdatesSwitch, false, writing_to(path), calls.services());
    // Read from the file and not from the record, so the check covers what a later start would
    // load.
    const Prefs read = load_settings(path);
    EXPECT_TRUE(read.betaUpdates);
    EXPECT_FALSE(read.automaticUpdates);
    EXPECT_FALSE(read.crashReports);  // the other keys stay as they were
    EXPECT_EQ(calls.redraw, 2);

    // A settings file whose folder is a plain file cannot be written: the switch keeps its
    // flag and its row shows the error.
    const auto blocked = folder.path() / "plain";
    // The temporary stream closes at the end of this statement, so the plain file is in place
    // before the switch tries to use it as a folder.
    std::ofstream(blocked) << "x";
    // States the starting flag openly; the change below asks for false, so a flag that is still
    // true shows that the failed write did not alter it.
    w.switches[kBetaUpdatesSwitch] = true;
    set_settings_switch(w, kBetaUpdatesSwitch, false, writing_to(blocked / "settings.json"),
                        calls.services());
    EXPECT_EQ(w.failed_switch, kBetaUpdatesSwitch);
    EXPECT_TRUE(w.switches[kBetaUpdatesSwitch]);
}

}  // namespace
}  // namespace kestrava::settings
