// The reduce-motion and reduce-transparency readings against a private display and bus.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestrava/platform/display_preferences.hpp"
#include "scoped_env.hpp"

namespace kestrava::platform {
namespace {

TEST(DisplayPreferences, ReducedMotionVariableWins) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool reduced;
    };
    // No session bus here: the portal cannot answer, so only the variable decides.
    ScopedEnv bus;
    bus.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrava-bus");
    const Case cases[] = {{"set to 1", "1", true}, {"set to 0", "0", false}, {"unset", std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv motion;
        motion.set("QT_REDUCED_MOTION", c.value);
        EXPECT_EQ(SystemDisplayPreferences().reduce_motion(), c.reduced);
    }
    EXPECT_FALSE(portal_enable_animations());
}

TEST(DisplayPreferences, NoDisplayMeansNoTranslucency) {
    ScopedEnv display;
    display.set("DISPLAY", std::nullopt);
    EXPECT_FALSE(compositor_running());
    EXPECT_TRUE(SystemDisplayPreferences().reduce_transparency());
    display.set("DISPLAY", ":4321");
    EXPECT_FALSE(compositor_running()) << "a display that does not answer";
    EXPECT_TRUE(SystemDisplayPreferences().reduce_transparency());
}

}  // namespace
}  // namespace kestrava::platform
