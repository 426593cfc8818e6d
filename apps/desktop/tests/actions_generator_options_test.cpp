// The generator's length slider and exclude input change the recipe through one setter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "command/actions/generator_options.hpp"

namespace kestrava::command::actions {
namespace {

// Drives the generator's option setters against a default recipe and checks both the stored value
// and which callbacks fire. Recorder hands out three hooks that capture its own address, so it has
// to outlive the calls it records. Each slider case builds a fresh recipe and recorder and starts
// from the default length, which the ignored inputs show to be 20. The exclude test keeps one
// recipe and one recorder through all its steps, so its counts add up from step to step.
struct Recorder {
    int regenerations = 0;
    int copies = 0;
    std::vector<double> slider_moves;
    GeneratorHooks hooks() {
        return {[this] { ++regenerations; }, [this] { ++copies; },
                [this](double v) { slider_moves.push_back(v); }};
    }
};

TEST(GeneratorOptions, LengthSliderKeepsToTheBounds) {
    struct Case {
        const char* name;
        vault::PasswordStyle style;
        double value;
        std::uint64_t length;
        // Where the slider is pushed back to. It is filled for values under the style's minimum,
        // as with 3 giving 8 or 10; 80 is stored as 64 and still expects no move.
        std::vector<double> moved_to;
        int regenerations;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"3 with the random style", vault::PasswordStyle::Random, 3, 8, {8}, 1},
        {"3 easy to type", vault::PasswordStyle::EasyToType, 3, 10, {10}, 1},
        {"80 is cut to 64", vault::PasswordStyle::Random, 80, 64, {}, 1},
        {"a half rounds away from zero", vault::PasswordStyle::Random, 12.5, 13, {}, 1},
        {"below zero", vault::PasswordStyle::Random, -4, 8, {8}, 1},
        {"the same length makes no password", vault::PasswordStyle::Random, 20.2, 20, {}, 0},
        {"not a number is ignored", vault::PasswordStyle::Random, nan, 20, {}, 0},
        {"infinity is ignored",
         vault::PasswordStyle::Random,
         std::numeric_limits<double>::infinity(),
         20,
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vault::PasswordRecipe recipe;
        recipe.style = c.style;
        Recorder r;
        // Rounding comes before the comparison with the held length: 20.2 becomes 20 and expects
        // no regeneration, while 12.5 becomes 13 and expects one.
        on_length_slider(recipe, c.value, r.hooks());
        EXPECT_EQ(recipe.length, c.length);
        EXPECT_EQ(r.slider_moves, c.moved_to);
        EXPECT_EQ(r.regenerations, c.regenerations);
    }
}

TEST(GeneratorOptions, ExcludeInputChangesAndCopies) {
    vault::PasswordRecipe recipe;
    Recorder r;
    using K = ExcludeInputEvent::Kind;
    on_exclude_input(recipe, {K::Changed, "lI1", false}, r.hooks());
    EXPECT_EQ(recipe.excluded, "lI1");
    on_exclude_input(recipe, {K::Changed, "lI1", false}, r.hooks());
    EXPECT_EQ(r.regenerations, 1) << "an unchanged recipe makes no password";
    // Enter with the flag set must not copy. The same key with the flag clear takes the count from
    // 0 to 1.
    on_exclude_input(recipe, {K::Enter, "", true}, r.hooks());
    EXPECT_EQ(r.copies, 0);
    on_exclude_input(recipe, {K::Enter, "", false}, r.hooks());
    EXPECT_EQ(r.copies, 1);
    on_exclude_input(recipe, {K::Other, "", false}, r.hooks());
    EXPECT_EQ(r.copies, 1);
    EXPECT_EQ(r.regenerations, 1);
}

}  // namespace
}  // namespace kestrava::command::actions
