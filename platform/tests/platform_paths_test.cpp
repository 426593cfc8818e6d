// Data, home and caches folders from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "kestrava/platform/paths.hpp"
#include "scoped_env.hpp"

namespace kestrava::platform {
namespace {

// Both tests drive the path functions purely through environment variables, which ScopedEnv sets
// and its destructor puts back, so no case leaks into the next or into other tests in the process.
TEST(Paths, DataFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> app_dir;
        std::optional<std::string> xdg_data;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"override wins unchanged", "/tmp/x", "/xdg", "/home/u", "/tmp/x"},
        {"override kept as given", "rel/dir", std::nullopt, "/home/u", "rel/dir"},
        {"empty override counts as unset", "", std::nullopt, "/home/u",
         "/home/u/.local/share/com.tormavelink.kestrava/app"},
        {"xdg data home", std::nullopt, "/xdg", "/home/u", "/xdg/com.tormavelink.kestrava/app"},
        {"relative xdg ignored", std::nullopt, "xdg", "/home/u",
         "/home/u/.local/share/com.tormavelink.kestrava/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        // An empty optional unsets the variable while "" sets it to an empty string; the third
        // case depends on that difference.
        env.set("KESTRAVA_APP_DATA_DIR", c.app_dir);
        env.set("XDG_DATA_HOME", c.xdg_data);
        env.set("HOME", c.home);
        // Compares the raw text, since path equality goes element by element and would accept a
        // doubled separator.
        EXPECT_EQ(data_dir().native(), c.expected);
    }
}

TEST(Paths, HomeAndCaches) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(home_folder(), std::filesystem::path("/home/u"));
    EXPECT_EQ(caches_folder(), std::filesystem::path("/home/u/.cache"));
    // ScopedEnv saved the value at the first set of this name, so this second set doesn't change
    // what is restored.
    env.set("XDG_CACHE_HOME", "/var/cache/u");
    EXPECT_EQ(caches_folder(), std::filesystem::path("/var/cache/u"));
    // An empty HOME falls back to the user database, which always has an entry here.
    env.set("HOME", "");
    auto from_db = home_folder();
    // Stops here on an empty result, because the next line dereferences it.
    ASSERT_TRUE(from_db);
    EXPECT_FALSE(from_db->empty());
}

}  // namespace
}  // namespace kestrava::platform
