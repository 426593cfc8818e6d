// Handlers of the recovery Back button, the import window's space menu and progress, the item
// form's choice lists and its password options.
#include <gtest/gtest.h>

#include "controls/view_handlers.hpp"

namespace kestrava::controls {
namespace {

// Runs view handlers as plain functions on small state structs, without any window. Each handler
// changes the state it is given and reports through callbacks, which here record their arguments
// or count redraws. The space menu tests share a fixture whose redraw count runs on through a
// test, so an expected total covers all the calls before it.
TEST(RecoveryBack, ByStep) {
    struct Case {
        const char* name;
        std::uint8_t step;
        std::vector<int> steps_set;
        std::vector<int> events;
    };
    // Step 1 is the only one that goes back inside the flow, to step 0. Step 2 stays where it is,
    // and the other steps send event 1 instead of setting a step.
    const Case cases[] = {
        {"codes go back to e-mail", 1, {0}, {}}, {"waiting period does nothing more", 2, {}, {}},
        {"e-mail leaves", 0, {}, {1}},           {"new password leaves", 3, {}, {1}},
        {"later steps leave", 5, {}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view starts out as working, so the check below proves that going back clears the
        // flag at every step, even where nothing else happens.
        RecoverBackState view{c.step, true};
        std::vector<int> steps, events;
        recovery_back(view, {[&](std::uint8_t s) { steps.push_back(s); },
                             [&](std::uint8_t e) { events.push_back(e); }});
        EXPECT_FALSE(view.working);
        EXPECT_EQ(steps, c.steps_set);
        EXPECT_EQ(events, c.events);
    }
    int confirms = 0;
    dialog_confirm([&] { ++confirms; });
    EXPECT_EQ(confirms, 1);
}

class SpaceMenu : public ::testing::Test {
  protected:
    // Row 0 of the menu is the personal vault, so row n stands for the space at index n - 1.
    void SetUp() override { view.spaces = {{SpaceId{1}, "Family"}, {SpaceId{2}, "Work"}}; }
    ImportSpaceMenuState view;
    int redraws = 0;
    Redraw redraw = [this] { ++redraws; };
};

TEST_F(SpaceMenu, ButtonOutsideAndRows) {
    // A highlight left from earlier must not survive the button, whether the press opens or closes
    // the menu.
    view.highlighted_space_row = 2;
    space_menu_button(view, redraw);
    EXPECT_TRUE(view.space_menu_open);
    EXPECT_FALSE(view.highlighted_space_row);
    view.highlighted_space_row = 1;
    space_menu_button(view, redraw);
    EXPECT_FALSE(view.space_menu_open);
    EXPECT_FALSE(view.highlighted_space_row);

    space_menu_button(view, redraw);
    view.highlighted_space_row = 1;
    // Unlike the button, a press outside closes the menu but keeps the highlighted row.
    space_menu_outside_press(view, redraw);
    EXPECT_FALSE(view.space_menu_open);
    EXPECT_EQ(view.highlighted_space_row, 1u);

    space_menu_row(view, 2, redraw);
    EXPECT_EQ(view.target_space, SpaceId{2});
    EXPECT_FALSE(view.highlighted_space_row);
    space_menu_row(view, 0, redraw);
    EXPECT_FALSE(view.target_space);
    // Chooses a real space first, so that the row beyond the list is seen to clear it.
    space_menu_row(view, 1, redraw);
    space_menu_row(view, 9, redraw);  // beyond the list: the personal vault
    EXPECT_FALSE(view.target_space);
    // Three button presses, one press outside and four rows: each call redraws once.
    EXPECT_EQ(redraws, 8);
}

TEST_F(SpaceMenu, HoverAndProgress) {
    space_menu_hover(view, 3, true, redraw);
    EXPECT_EQ(view.highlighted_space_row, 3u);
    // Hovering the row that is already highlighted changes nothing and must not redraw.
    space_menu_hover(view, 3, true, redraw);
    EXPECT_EQ(redraws, 1);
    space_menu_hover(view, 2, false, redraw);  // leaving another row keeps row 3
    EXPECT_EQ(view.highlighted_space_row, 3u);
    space_menu_hover(view, 3, false, redraw);
    EXPECT_FALSE(view.highlighted_space_row);
    EXPECT_EQ(redraws, 2);
    space_menu_hover(view, 3, false, redraw);
    EXPECT_EQ(redraws, 2);

    import_progress(view, 25, redraw);  // not importing: only a redraw
    EXPECT_FALSE(view.importing);
    view.importing = ImportingStep{0, 60};
    import_progress(view, 50, redraw);
    EXPECT_EQ(view.importing->done, 50u);
    // Progress redraws on both calls, even the first one, which had no import to update.
    EXPECT_EQ(redraws, 4);
}

TEST(ItemFormChoicesTest, WifiAndIdentity) {
    ItemFormChoices form;
    int redraws = 0;
    const Redraw redraw = [&] { ++redraws; };
    wifi_security_row(form, 1, redraw);
    EXPECT_EQ(form.wifi_security, 1);
    wifi_security_row(form, 2, redraw);
    EXPECT_EQ(form.wifi_security, 2);
    // Choosing the selected Wi-Fi row again clears the choice, while the identity variant below
    // keeps its value on a second press.
    wifi_security_row(form, 2, redraw);
    EXPECT_EQ(form.wifi_security, kNoWifiSecurity);
    identity_variant_row(form, 1, redraw);
    identity_variant_row(form, 1, redraw);
    EXPECT_EQ(form.identity_variant, 1);
    EXPECT_EQ(redraws, 5);
}

}  // namespace
}  // namespace kestrava::controls
