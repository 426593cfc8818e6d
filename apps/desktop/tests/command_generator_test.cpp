// The generator pane's and the form panel's controllers: options, strength, regeneration,
// the copy and save events as the command window handles them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/generator/generator.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command::generator {
namespace {

using vault::CharacterClass;
using vault::GeneratorError;
using vault::PasswordRecipe;
using vault::PasswordStyle;
using vault::SecretString;

// Counts the passwords it makes; fails with `failure` while one is set.
struct CountingSource {
    int calls = 0;
    std::optional<GeneratorError> failure;
    // The returned function points back at this object, which must outlive every generator that
    // uses it. failure is read on each call, so a test can break a source that is already in use.
    PasswordSource source() {
        return [this](const PasswordRecipe& r) -> std::expected<SecretString, GeneratorError> {
            // Counted before failure is looked at, so an attempt that fails counts too.
            ++calls;
            if (failure) return std::unexpected(*failure);
            return vault::make_password(r);
        };
    }
};

// A timer that never fires by itself. The generator owns it, so it reports through pointers to the
// fixture's fields: a test reads the number of starts there and calls the stored function to play
// the end of the wait.
struct FakeTimer final : OneShotTimer {
    int* starts;
    std::function<void()>* pending;
    FakeTimer(int* s, std::function<void()>* p) : starts(s), pending(p) {}
    void start(int ms, std::function<void()> fire) override {
        // Checked on every start, so no test can start the copied mark's timer with another length
        // unnoticed.
        EXPECT_EQ(ms, 2000);
        ++*starts;
        *pending = std::move(fire);
    }
    // An empty function in the fixture's field is how a test sees that nothing is waiting any
    // more.
    void cancel() override { *pending = nullptr; }
};

// Supplies a generator with recorded dependencies. All generators made in one test share these
// fields, so counts are compared as differences when several are made or the first password is not
// the point.
struct GeneratorFixture : ::testing::Test {
    CountingSource counting;
    std::vector<std::string> lines;
    int timer_starts = 0;
    std::function<void()> pending_timer;

    std::unique_ptr<Generator> make(bool pinned = false) {
        GeneratorDeps deps;
        deps.source = counting.source();
        deps.error_line = [this](std::string_view l) { lines.emplace_back(l); };
        // Ownership of the timer goes to the generator; the addresses it writes to stay with the
        // fixture, which has to live longer.
        deps.copied_timer = std::make_unique<FakeTimer>(&timer_starts, &pending_timer);
        return std::make_unique<Generator>(pinned, std::move(deps));
    }
};

// Also true for an empty text, so it does not prove that there is a password.
bool all_in(std::string_view text, std::string_view chars) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return chars.find(c) != std::string_view::npos; });
}

TEST_F(GeneratorFixture, a_new_pane_shows_a_twenty_character_random_password_with_its_strength) {
    auto g = make();
    EXPECT_EQ(g->options().recipe, PasswordRecipe{});
    EXPECT_EQ(g->password().size(), 20u);
    EXPECT_EQ(g->strength(), strength_level(g->options().recipe));
    EXPECT_EQ(g->options().slider_value, 20);
    EXPECT_FALSE(g->copied());
    // Making the pane asks the source exactly once; reading the password, the strength and the
    // options asks for nothing more.
    EXPECT_EQ(counting.calls, 1);
}

TEST(GeneratorStrength, levels_follow_the_bit_thresholds_and_the_lowest_two_read_weak) {
    struct Case {
        std::uint32_t bits;
        int level;
    };
    // The level rises at 45, 70 and 100 bits, and each limit is tried on both sides: 44 gives 1
    // and 45 gives 2, 69 gives 2 and 70 gives 3, 99 gives 3 and 100 gives 4. Even 0 bits give
    // level 1, not 0.
    for (const Case c : {Case{44, 1}, {45, 2}, {69, 2}, {70, 3}, {99, 3}, {100, 4}, {0, 1}}) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(strength_level_for_bits(c.bits), c.level);
    }
    i18n::set_current_locale("en");
    EXPECT_EQ(i18n::tr(strength_key(0)), "Weak");
    EXPECT_EQ(i18n::tr(strength_key(1)), "Weak");
    EXPECT_EQ(i18n::tr(strength_key(2)), "Fair");
    EXPECT_EQ(i18n::tr(strength_key(4)), "Very strong");
    // Words and inks are grouped differently: levels 0 and 1 share the word Weak, while levels 1
    // and 2 share the weak ink, so a level 2 password reads Fair in the weak colour.
    EXPECT_EQ(strength_ink(1), StrengthInk::Weak);
    EXPECT_EQ(strength_ink(2), StrengthInk::Weak);
    EXPECT_EQ(strength_ink(3), StrengthInk::Normal);
    EXPECT_EQ(strength_ink(4), StrengthInk::Strong);
    // Any text other than the English one passes, so the translation can be reworded freely. The
    // locale outlives the test and is therefore set back to English afterwards.
    i18n::set_current_locale("pt-BR");
    EXPECT_NE(i18n::tr(strength_key(4)), "Very strong");
    i18n::set_current_locale("en");
}

TEST_F(GeneratorFixture, each_style_keeps_its_own_recipe_across_switches) {
    auto g = make();
    g->apply_exclusions("abc");
    g->apply_length(30);
    // A copy, taken after both changes, to compare with once the other style has been used.
    const PasswordRecipe random_before = g->options().recipe;

    g->choose_style(1);
    PasswordRecipe easy = g->options().recipe;
    EXPECT_EQ(easy.style, PasswordStyle::EasyToType);
    // Neither the length 30 nor the exclusions "abc" come along: this style starts from a recipe
    // of its own, and the slider and the exclusion text follow that recipe.
    EXPECT_EQ(easy.length, 26u);
    EXPECT_TRUE(easy.lowercase && easy.uppercase && easy.digits && easy.symbols);
    EXPECT_EQ(easy.excluded, "");
    EXPECT_EQ(g->options().slider_value, 26);
    EXPECT_EQ(g->options().exclude_text, "");
    EXPECT_EQ(g->password().size(), 26u);

    // Moves the second style away from its starting recipe; without this, a style that was reset
    // on each switch would pass the last comparison too.
    g->toggle_class(CharacterClass::Digits);
    easy = g->options().recipe;
    g->choose_style(0);
    EXPECT_EQ(g->options().recipe, random_before);
    EXPECT_EQ(g->options().exclude_text, "abc");
    EXPECT_EQ(g->options().slider_value, 30);
    g->choose_style(1);
    EXPECT_EQ(g->options().recipe, easy);

    const int calls = counting.calls;
    g->choose_style(1);  // the style in force
    EXPECT_EQ(counting.calls, calls);
}

TEST_F(GeneratorFixture, the_slider_springs_back_to_the_style_minimum_and_stops_at_64) {
    // back is the value the slider has to be put to, empty when it may stay where it is. For
    // example, 9 in the easy style gives length 10 and back 10.0, and 12.5 in the random style
    // rounds to 13 with no correction. Too high a value is limited without one: 70 gives length 64
    // and an empty back.
    struct Case {
        const char* name;
        std::size_t style;
        double value;
        std::uint64_t length;
        std::optional<double> back;
    };
    const Case cases[] = {
        {"easy 9", 1, 9, 10, 10.0},
        {"easy 8", 1, 8, 10, 10.0},
        {"random 8", 0, 8, 8, std::nullopt},
        {"random 7", 0, 7, 8, 8.0},
        {"random -3", 0, -3, 8, 8.0},
        {"random 12.5 rounds up", 0, 12.5, 13, std::nullopt},
        {"random 70", 0, 70, 64, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = make();
        g->choose_style(c.style);
        EXPECT_EQ(g->apply_length(c.value), c.back);
        EXPECT_EQ(g->options().recipe.length, c.length);
        EXPECT_EQ(g->password().size(), c.length);
    }
    auto g = make();
    // NaN and infinity are ignored, and 20.4 rounds to the 20 already in force, so none of the
    // three calls may ask for a new password.
    const int calls = counting.calls;
    EXPECT_EQ(g->apply_length(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(g->apply_length(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(g->apply_length(20.4), std::nullopt);  // still 20: nothing new
    EXPECT_EQ(counting.calls, calls);
}

TEST_F(GeneratorFixture, excluding_every_digit_empties_the_numbers_box_and_notes_it) {
    // The outcome must be the same whether the class was on or off beforehand: the box is disabled
    // and unchecked, and the note appears in both cases.
    for (bool digits_on : {true, false}) {
        SCOPED_TRACE(digits_on);
        auto g = make();
        if (!digits_on) g->toggle_class(CharacterClass::Digits);
        g->apply_exclusions("0123456789");
        const PanelModel m = g->panel(false);
        // Looked up by class, so the test does not depend on the order of the boxes.
        const auto digits = std::find_if(m.boxes.begin(), m.boxes.end(),
                                         [](const ClassBox& b) { return b.cls == CharacterClass::Digits; });
        ASSERT_NE(digits, m.boxes.end());
        EXPECT_TRUE(digits->disabled);
        EXPECT_FALSE(digits->checked);
        ASSERT_EQ(m.notes.size(), 1u);
        EXPECT_EQ(m.notes[0].key, "generator.emptied.digits");
        // The other classes can still make a password, so this is a plain note and the field keeps
        // its normal border; the warning is for a recipe with nothing left at all.
        EXPECT_FALSE(m.notes[0].warning);
        EXPECT_EQ(m.exclude_border, ExcludeBorder::Normal);
        EXPECT_EQ(std::string_view(g->password()).find_first_of("0123456789"), std::string_view::npos);
    }
}

TEST_F(GeneratorFixture, a_recipe_with_no_characters_left_makes_nothing_and_logs_nothing) {
    auto g = make();
    // With these three classes off only the digits remain, so excluding the ten digits afterwards
    // leaves no character to draw from.
    g->toggle_class(CharacterClass::Lowercase);
    g->toggle_class(CharacterClass::Uppercase);
    g->toggle_class(CharacterClass::Symbols);
    const SecretString before = g->password();
    const int strength_before = g->strength();
    ASSERT_TRUE(all_in(before, "0123456789"));

    g->apply_exclusions("0123456789");
    // The last good password stays, and its strength with it, so the two still belong together
    // although the recipe has moved on.
    EXPECT_EQ(g->password(), before);
    EXPECT_EQ(g->strength(), strength_before);
    const PanelModel m = g->panel(true);
    // Just one note: the general warning takes the place of the one about emptied digits.
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_EQ(m.notes[0].key, "generator.noCharacters");
    EXPECT_TRUE(m.notes[0].warning);
    EXPECT_EQ(m.exclude_border, ExcludeBorder::Error);
    EXPECT_TRUE(m.another_dimmed);
    // Unlike a single emptied class, this state leaves the boxes enabled, so another class can
    // still be switched on to get out of it.
    for (const auto& box : m.boxes) EXPECT_FALSE(box.disabled) << box.id;
    g->regenerate();  // cmd-g
    EXPECT_EQ(g->password(), before);
    EXPECT_TRUE(lines.empty());
    // Clicking the only class's box is refused.
    g->toggle_class(CharacterClass::Digits);
    EXPECT_TRUE(g->options().recipe.digits);
}

TEST_F(GeneratorFixture, a_failing_random_source_writes_the_line_and_keeps_the_password) {
    auto g = make();
    const SecretString before = g->password();
    // Set only after the pane has made its first password, so there is something to keep.
    counting.failure = GeneratorError{GeneratorError::Kind::Random};
    g->regenerate();
    EXPECT_EQ(g->password(), before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "kestrava: could not generate a password: the system random number generator failed");
}

TEST_F(GeneratorFixture, only_a_real_change_of_the_options_generates) {
    auto g = make();
    // The cases run in order on one generator, and each leaves the options as it found them:
    // switching the look-alikes on and off again makes two passwords but ends at the same recipe.
    struct Case {
        const char* name;
        std::function<void(Generator&)> act;
        int new_passwords;
    };
    const Case cases[] = {
        {"same exclusion text twice", [](Generator& x) { x.apply_exclusions(""); }, 0},
        {"look-alikes on and off",
         [](Generator& x) {
             x.toggle_look_alikes();
             x.toggle_look_alikes();
         },
         2},
        {"same length", [](Generator& x) { x.apply_length(20); }, 0},
        {"same recipe set", [](Generator& x) { x.set_recipe(x.options().recipe); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, as the count also holds the pane's first password and those of
        // earlier cases.
        const int calls = counting.calls;
        c.act(*g);
        EXPECT_EQ(counting.calls - calls, c.new_passwords);
    }
}

TEST(GeneratorFocus, tab_wraps_and_skips_emptied_classes) {
    PasswordRecipe r;
    r.excluded = "0123456789";
    const auto order = generator_focus_order(r);
    // With every digit excluded the class has nothing to offer, so its box drops out of the order;
    // that is why Tab goes from Uppercase straight to Symbols below.
    EXPECT_EQ(std::count(order.begin(), order.end(), FocusSlot::Digits), 0);
    EXPECT_EQ(move_focus(r, FocusSlot::Exclude, +1), FocusSlot::RandomSegment);
    EXPECT_EQ(move_focus(r, FocusSlot::RandomSegment, -1), FocusSlot::Exclude);
    EXPECT_EQ(move_focus(r, FocusSlot::Uppercase, +1), FocusSlot::Symbols);
    // With nothing focused, moving forward starts at the first slot.
    EXPECT_EQ(move_focus(r, std::nullopt, +1), FocusSlot::RandomSegment);

    PasswordRecipe easy;
    easy.style = PasswordStyle::EasyToType;
    // Going back from the first slot lands on the last one, which is Symbols here: this style has
    // no exclusion slot. Moving forward from a slot that is not in the order starts again at the
    // first.
    EXPECT_EQ(move_focus(easy, FocusSlot::RandomSegment, -1), FocusSlot::Symbols);
    EXPECT_EQ(move_focus(easy, FocusSlot::Exclude, +1), FocusSlot::RandomSegment);  // not in the list

    // With no class usable the emptied boxes stay reachable.
    PasswordRecipe none;
    // Digits are then the only class left on, and all of them are excluded. Dropping emptied boxes
    // here would take away the way back to a usable recipe.
    none.lowercase = none.uppercase = none.symbols = false;
    none.excluded = "0123456789";
    const auto all = generator_focus_order(none);
    EXPECT_EQ(std::count(all.begin(), all.end(), FocusSlot::Digits), 1);
}

TEST(GeneratorPanel, easy_to_type_offers_three_boxes_and_its_note) {
    PasswordRecipe easy;
    easy.style = PasswordStyle::EasyToType;
    const PanelModel m = panel_model(easy, false);
    ASSERT_EQ(m.boxes.size(), 3u);
    EXPECT_EQ(m.boxes[0].label_key, "generator.uppercase");
    // The symbols class is labelled as hyphens in this style, but the box keeps its usual id.
    EXPECT_EQ(m.boxes[2].label_key, "generator.hyphens");
    EXPECT_EQ(m.boxes[2].id, "generator-symbols");
    EXPECT_FALSE(m.show_look_alikes);
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_EQ(m.notes[0].key, "generator.easyToTypeNote");
}

TEST(GeneratorPanel, look_alikes_over_excluded_digits_empty_the_class) {
    PasswordRecipe r;
    // Leaves 0 and 1, so the class is still usable. Avoiding look-alikes removes those two as
    // well, and only the two settings together empty it.
    r.excluded = "23456789";
    EXPECT_TRUE(panel_model(r, false).notes.empty());
    r.avoid_ambiguous = true;
    const auto m = panel_model(r, false);
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_EQ(m.notes[0].key, "generator.emptied.digits");
}

// The command window's side, with its hooks recorded.
struct HostFixture : GeneratorFixture {
    // The fixture owns the pane as the window would, so closing it really destroys it, and a use
    // after that would not go unnoticed.
    std::unique_ptr<Generator> pane;
    bool pinned = false;
    // The hooks' names in the order they ran, so a test can check the sequence and not only that
    // each was called.
    std::vector<std::string> calls;
    std::string copied_text;
    std::string form_password;
    PasswordRecipe form_recipe;

    // Every call builds a new host over the same fields, so events handled through different hosts
    // share one pane and one record.
    GeneratorHost host() {
        GeneratorHost h;
        // Gives null once the pane has been closed, which is the case an event without a pane has
        // to cope with.
        h.find_generator = [this] { return pane.get(); };
        h.pinned = [this] { return pinned; };
        h.copy_secret = [this](const SecretString& s) {
            calls.push_back("copy");
            // Kept as a string of the test's own, which stays readable after the pane and its
            // password are gone.
            copied_text = std::string(s.view());
        };
        h.track_event = [this](std::string_view name) { calls.push_back("track " + std::string(name)); };
        h.close_pane = [this] {
            calls.push_back("close");
            pane.reset();
        };
        h.show_copy_notice = [this] { calls.push_back("notice"); };
        h.save_as_login = [this](const SecretString& s, const PasswordRecipe& r) {
            calls.push_back("form");
            form_password = std::string(s.view());
            form_recipe = r;
        };
        h.toggle_pinned = [this] { calls.push_back("pin"); };
        return h;
    }
};

TEST_F(HostFixture, copy_in_an_unpinned_window_copies_the_secret_and_closes_the_pane) {
    pane = make(false);
    // Copied out first, because the event destroys the pane.
    const std::string password(pane->password().view());
    handle_generator_event(host(), GeneratorEvent::Copy);
    EXPECT_EQ(copied_text, password);
    // The order is part of the check: the secret has to be copied before the pane that holds it
    // closes, and the notice comes after the closing.
    EXPECT_EQ(calls, (std::vector<std::string>{"copy", "track password_generated", "close", "notice"}));
    EXPECT_EQ(pane, nullptr);
    calls.clear();
    handle_generator_event(host(), GeneratorEvent::Copy);  // no pane: nothing
    EXPECT_TRUE(calls.empty());
}

TEST_F(HostFixture, copy_in_a_pinned_window_marks_copied_for_two_seconds) {
    // The window's state is given twice, here for the host to report and below to the generator
    // itself; the two have to agree.
    pinned = true;
    pane = make(true);
    handle_generator_event(host(), GeneratorEvent::Copy);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->copied());
    EXPECT_EQ(timer_starts, 1);
    handle_generator_event(host(), GeneratorEvent::Copy);  // restarts the two seconds
    EXPECT_EQ(timer_starts, 2);
    ASSERT_TRUE(pending_timer);
    // Plays the end of the two seconds by hand, without waiting.
    pending_timer();
    EXPECT_FALSE(pane->copied());

    handle_generator_event(host(), GeneratorEvent::Copy);
    EXPECT_TRUE(pane->copied());
    // The new password is not the one that was copied, so the mark goes at once and its timer is
    // cancelled; the stored function is empty afterwards.
    pane->regenerate();  // Generate another
    EXPECT_FALSE(pane->copied());
    EXPECT_FALSE(pending_timer);
}

TEST_F(HostFixture, save_as_login_hands_the_form_the_password_recipe_and_level) {
    pane = make();
    // Two settings away from the defaults, so a form that kept its own recipe would fail the
    // comparisons below.
    pane->apply_exclusions("xyz");
    pane->apply_length(40);
    handle_generator_event(host(), GeneratorEvent::SaveAsLogin);
    ASSERT_NE(pane, nullptr);  // stays beneath the form

    FormGenerator form(true, std::nullopt, {});
    std::string field;
    form.set_password_text = [&](const SecretString& s) { field = std::string(s.view()); };
    // The form takes this very password instead of making another, and is handed no strength: it
    // has to arrive at the pane's level by itself.
    form.fill_from_generator(SecretString(form_password), form_recipe);
    EXPECT_EQ(field, std::string(pane->password().view()));
    EXPECT_EQ(form.options().recipe, pane->options().recipe);
    EXPECT_EQ(form.options().exclude_text, "xyz");
    EXPECT_EQ(form.options().slider_value, 40);
    EXPECT_EQ(form.strength(), pane->strength());
    EXPECT_EQ(form.recipe_used(), pane->options().recipe);
}

TEST_F(HostFixture, back_and_pin_reach_the_window) {
    pane = make();
    handle_generator_event(host(), GeneratorEvent::TogglePin);
    handle_generator_event(host(), GeneratorEvent::Close);
    // Nothing else may be recorded: neither event copies, tracks or shows a notice.
    EXPECT_EQ(calls, (std::vector<std::string>{"pin", "close"}));
}

// fills says whether an item of this kind has a password for the generator to write.
struct FormCase {
    const char* name;
    std::uint8_t kind;
    bool fills;
};

TEST(FormGeneratorTest, generate_fills_only_kinds_with_a_password) {
    for (const FormCase c :
         {FormCase{"login", 0, true}, {"wifi", 6, true}, {"card", 2, false}, {"note", 1, false}}) {
        SCOPED_TRACE(c.name);
        // The kind matters only through this first argument. When it is false, generate() leaves
        // the field empty and sets no strength.
        FormGenerator form(kind_has_password(c.kind), std::nullopt, {});
        std::string field;
        form.set_password_text = [&](const SecretString& s) { field = std::string(s.view()); };
        form.generate();
        EXPECT_EQ(!field.empty(), c.fills);
        EXPECT_EQ(form.strength().has_value(), c.fills);
    }
}

TEST(FormGeneratorTest, a_stored_length_opens_clamped_to_the_style) {
    // A stored length is brought within the style's limits on opening: 7 becomes 8 in the random
    // style and 10 in the easy one, 100 becomes 64, and 30 stays. The slider has to show the
    // corrected value too.
    struct Case {
        PasswordStyle style;
        std::uint64_t stored, shown;
    };
    for (const Case c : {Case{PasswordStyle::Random, 7, 8},
                         {PasswordStyle::EasyToType, 7, 10},
                         {PasswordStyle::Random, 100, 64},
                         {PasswordStyle::Random, 30, 30}}) {
        SCOPED_TRACE(c.stored);
        PasswordRecipe stored;
        stored.style = c.style;
        stored.length = c.stored;
        FormGenerator form(true, stored, {});
        EXPECT_EQ(form.options().recipe.length, c.shown);
        EXPECT_EQ(form.options().slider_value, double(c.shown));
    }
}

TEST(FormGeneratorTest, a_typed_character_clears_the_strength_and_another) {
    FormGenerator form(true, std::nullopt, {});
    std::string field;
    form.set_password_text = [&](const SecretString& s) { field = std::string(s.view()); };
    // Changing an option is enough to fill the field; generate() is not called.
    form.toggle_look_alikes();
    EXPECT_EQ(field.size(), 20u);
    EXPECT_TRUE(form.offers_another());
    ASSERT_TRUE(form.strength());
    EXPECT_EQ(form.recipe_used(), form.options().recipe);
    // Stands for the user typing: the text is no longer the generated one, so its strength and the
    // offer of another no longer apply.
    form.password_edited();
    EXPECT_FALSE(form.strength());
    EXPECT_FALSE(form.offers_another());
    EXPECT_EQ(form.recipe_used(), form.options().recipe);  // kept for saving
}

TEST(FormGeneratorTest, emptied_options_open_the_panel_and_other_failures_log) {
    std::vector<std::string> lines;
    int calls = 0;
    std::optional<GeneratorError> failure;
    FormGeneratorDeps deps;
    // Counts an attempt before it can fail, so refused ones are in the total of two at the end.
    deps.source = [&](const PasswordRecipe& r) -> std::expected<SecretString, GeneratorError> {
        ++calls;
        if (failure) return std::unexpected(*failure);
        return vault::make_password(r);
    };
    deps.error_line = [&](std::string_view l) { lines.emplace_back(l); };
    FormGenerator form(true, std::nullopt, std::move(deps));
    // Stands for what the user typed; neither kind of failure may overwrite it.
    std::string field = "typed";
    form.set_password_text = [&](const SecretString& s) { field = std::string(s.view()); };

    PasswordRecipe only_digits;
    // Digits alone, all of them excluded: there is nothing to draw from. That is a matter of the
    // options, so the panel opens and no line is written.
    only_digits.lowercase = only_digits.uppercase = only_digits.symbols = false;
    only_digits.excluded = "0123456789";
    form.set_recipe(only_digits);
    EXPECT_TRUE(form.options_open());
    EXPECT_EQ(field, "typed");
    EXPECT_TRUE(lines.empty());

    failure = GeneratorError{GeneratorError::Kind::Random};
    // Clearing the exclusions makes the recipe usable again, so what fails now is the random
    // source, and that does write a line.
    form.apply_exclusions("");
    EXPECT_EQ(field, "typed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "kestrava: could not generate a password: the system random number generator failed");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kestrava::command::generator
