// Handlers of the recovery Back button, the import window's space menu and progress, the item
// form's choice lists and its password options.
#include "controls/password_options.hpp"
#include "controls/view_handlers.hpp"

#include <gtest/gtest.h>

namespace kestrava::controls {
namespace {

TEST(RecoveryBack, ByStep) {
    struct Case {
        const char* name;
        std::uint8_t step;
        std::vector<int> steps_set;
        std::vector<int> events;
    };
    const Case cases[] = {
        {"codes go back to e-mail", 1, {0}, {}},
        {"waiting period does nothing more", 2, {}, {}},
        {"e-mail leaves", 0, {}, {1}},
        {"new password leaves", 3, {}, {1}},
        {"later steps leave", 5, {}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoverBackState view{c.step, true};
        std::vector<int> steps, events;
        recovery_back(view, {[&](std::uint8_t s) { steps.push_back(s); }, [&](std::uint8_t e) { events.push_back(e); }});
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
    void SetUp() override {
        view.spaces = {{SpaceId{1}, "Family"}, {SpaceId{2}, "Work"}};
    }
    ImportSpaceMenuState view;
    int redraws = 0;
    Redraw redraw = [this] { ++redraws; };
};

TEST_F(SpaceMenu, ButtonOutsideAndRows) {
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
    space_menu_outside_press(view, redraw);
    EXPECT_FALSE(view.space_menu_open);
    EXPECT_EQ(view.highlighted_space_row, 1u);

    space_menu_row(view, 2, redraw);
    EXPECT_EQ(view.target_space, SpaceId{2});
    EXPECT_FALSE(view.highlighted_space_row);
    space_menu_row(view, 0, redraw);
    EXPECT_FALSE(view.target_space);
    space_menu_row(view, 1, redraw);
    space_menu_row(view, 9, redraw);  // beyond the list: the personal vault
    EXPECT_FALSE(view.target_space);
    EXPECT_EQ(redraws, 8);
}

TEST_F(SpaceMenu, HoverAndProgress) {
    space_menu_hover(view, 3, true, redraw);
    EXPECT_EQ(view.highlighted_space_row, 3u);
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
    wifi_security_row(form, 2, redraw);
    EXPECT_EQ(form.wifi_security, kNoWifiSecurity);
    identity_variant_row(form, 1, redraw);
    identity_variant_row(form, 1, redraw);
    EXPECT_EQ(form.identity_variant, 1);
    EXPECT_EQ(redraws, 5);
}

// The item form as far as its password options go.
struct Form {
    PasswordOptionsForm state;
    std::vector<std::string> calls;
    PasswordOptionsOps ops;
    Form() {
        ops.set_password_recipe = [this](const vault::PasswordRecipe& r) {
            calls.push_back("recipe");
            state.recipe = r;
        };
        ops.ensure_form_focus = [this] { calls.push_back("ensure"); };
        ops.focus_password_field = [this] { calls.push_back("password"); };
        ops.focus_style_option = [this](std::size_t i) { calls.push_back("option " + std::to_string(i)); };
        ops.set_length_slider = [this](std::uint64_t n) { calls.push_back("length " + std::to_string(n)); };
        ops.set_excluded_text = [this](const std::string& t) { calls.push_back("excluded " + t); };
        ops.redraw = [this] { calls.push_back("redraw"); };
    }
};

TEST(PasswordOptions, PanelToggleMovesFocus) {
    Form f;
    toggle_options_panel(f.state, f.ops);
    EXPECT_TRUE(f.state.options_shown);
    toggle_options_panel(f.state, f.ops);
    EXPECT_FALSE(f.state.options_shown);
    f.state.inputs_include_password = f.state.has_password_section = true;
    toggle_options_panel(f.state, f.ops);
    toggle_options_panel(f.state, f.ops);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"redraw", "ensure", "redraw", "redraw", "password", "redraw"}));
}

TEST(PasswordOptions, ClassesAndAmbiguous) {
    Form f;
    f.state.recipe.uppercase = f.state.recipe.digits = f.state.recipe.symbols = false;
    toggle_class(f.state, vault::CharacterClass::Lowercase, f.ops);  // the last class: refused
    EXPECT_TRUE(f.calls.empty());
    toggle_class(f.state, vault::CharacterClass::Digits, f.ops);
    EXPECT_TRUE(f.state.recipe.digits);
    toggle_avoid_ambiguous(f.state, f.ops);
    EXPECT_TRUE(f.state.recipe.avoid_ambiguous);
    EXPECT_EQ(f.calls.size(), 2u);
}

TEST(PasswordOptions, StyleSwitchRemembersTheOtherStyle) {
    Form f;
    f.state.recipe.length = 32;
    f.state.recipe.excluded = "0O";
    choose_style(f.state, 0, f.ops);  // already random: nothing
    EXPECT_TRUE(f.calls.empty());
    choose_style(f.state, 1, f.ops);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"length 26", "excluded ", "option 1", "recipe"}));
    EXPECT_EQ(f.state.recipe, default_recipe(vault::PasswordStyle::EasyToType));
    f.state.recipe.length = 40;  // the user changes the easy recipe
    f.calls.clear();
    choose_style(f.state, 0, f.ops);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"length 32", "excluded 0O", "option 0", "recipe"}));
    EXPECT_EQ(f.state.recipe.length, 32u);
    EXPECT_EQ(f.state.recipe.excluded, "0O");
    choose_style(f.state, 1, f.ops);
    EXPECT_EQ(f.state.recipe.length, 40u);
    EXPECT_EQ(f.state.recipe.style, vault::PasswordStyle::EasyToType);
    const auto random = default_recipe(vault::PasswordStyle::Random);
    EXPECT_EQ(random.length, 20u);
    EXPECT_TRUE(random.lowercase && random.uppercase && random.digits && random.symbols);
    EXPECT_TRUE(random.excluded.empty());
}

}  // namespace
}  // namespace kestrava::controls
