// The reduce-motion and reduce-transparency readings against a private display and bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kestrava/platform/display_preferences.hpp"

namespace kestrava::platform {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DisplayPreferences, ReducedMotionVariableWins) {
    struct Case {
        const char* name;
        const char* value;
        bool reduced;
    };
    // No session bus here: the portal cannot answer, so only the variable decides.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrava-bus");
    const Case cases[] = {{"set to 1", "1", true}, {"set to 0", "0", false}, {"unset", nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv motion("QT_REDUCED_MOTION", c.value);
        EXPECT_EQ(SystemDisplayPreferences().reduce_motion(), c.reduced);
    }
    EXPECT_FALSE(portal_enable_animations());
}

TEST(DisplayPreferences, NoDisplayMeansNoTranslucency) {
    ScopedEnv display("DISPLAY", nullptr);
    EXPECT_FALSE(compositor_running());
    EXPECT_TRUE(SystemDisplayPreferences().reduce_transparency());
    ScopedEnv unreachable("DISPLAY", ":4321");
    EXPECT_FALSE(compositor_running()) << "a display that does not answer";
    EXPECT_TRUE(SystemDisplayPreferences().reduce_transparency());
}

}  // namespace
}  // namespace kestrava::platform
