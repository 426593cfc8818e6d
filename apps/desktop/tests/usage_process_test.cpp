// A real `kestrava` with an empty home against the stand-in: one "app_opened" with the
// identifier it saved in settings.json, the same one at the next start, and none at all while
// the setting is off.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app_standin_fixture.hpp"
#include "settings/prefs.hpp"

namespace kestrava::usage {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::wait_until;

class UsageAtStart : public testing_support::AppWithStandIn {
  protected:
    std::vector<nlohmann::json> events() const { return usage_events(); }
    fs::path settings_file() const { return data() / "settings.json"; }
};

TEST_F(UsageAtStart, OneAppOpenedWithTheSavedIdentifierAtEveryStart) {
    start();
    ASSERT_TRUE(wait_until([&] { return events().size() == 1; }, std::chrono::seconds(30)))
        << read_file(log_);
    const auto saved = settings::load_settings(settings_file()).installId;
    ASSERT_TRUE(saved);
    const auto first = events().front();
    EXPECT_EQ(first["event"], "app_opened");
    EXPECT_EQ(first["install_id"], settings::uuid_text(*saved));
    EXPECT_EQ(first["properties"]["os"], "linux");
    stop();

    standin_->reset_requests();
    start();
    ASSERT_TRUE(wait_until([&] { return events().size() == 1; }, std::chrono::seconds(30)))
        << read_file(log_);
    EXPECT_EQ(events().front()["install_id"], settings::uuid_text(*saved));
    EXPECT_EQ(settings::load_settings(settings_file()).installId, saved);
}

TEST_F(UsageAtStart, NoneWhileTheSettingIsOff) {
    auto prefs = settings::default_prefs();
    prefs.usageAnalytics = false;
    ASSERT_TRUE(settings::save_settings(prefs, settings_file()));
    start();
    // The identifier is still made; the start-up has passed the usage step once it is saved.
    ASSERT_TRUE(wait_until([&] { return settings::load_settings(settings_file()).installId.has_value(); },
                           std::chrono::seconds(30)))
        << read_file(log_);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace kestrava::usage
