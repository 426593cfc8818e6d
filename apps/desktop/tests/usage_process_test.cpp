// A real `kestrava` with an empty home against the stand-in: one "app_opened" with the
// identifier it saved in settings.json, the same one at the next start, and none at all while
// the setting is off.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "app_process.hpp"
#include "kestrava/standin/harness.hpp"
#include "settings/prefs.hpp"
#include "temp_folder.hpp"

namespace kestrava::usage {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::wait_until;

class UsageAtStart : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::StandIn::start();
        ASSERT_TRUE(started) << started.error();
        standin_ = std::move(*started);
        for (const char* sub : {"run", "config", "data"}) fs::create_directories(dir_.path() / sub);
        fs::permissions(dir_.path() / "run", fs::perms(0700));
    }
    void TearDown() override { stop(); }

    void start() {
        log_ = dir_.path() / ("log" + std::to_string(++starts_));
        pid_ = testing_support::start_program(KESTRAVA_APP_BINARY,
                                              {"KESTRAVA_APP_DATA_DIR=" + (dir_.path() / "data").string(),
                                               "KESTRAVA_API_URL=" + standin_->url(),
                                               "HOME=" + dir_.path().string(),
                                               "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                                               "XDG_DATA_HOME=" + (dir_.path() / "share").string(),
                                               "XDG_CACHE_HOME=" + (dir_.path() / "cache").string(),
                                               "XDG_RUNTIME_DIR=" + (dir_.path() / "run").string(),
                                               "QT_QPA_PLATFORM=offscreen"},
                                              log_);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& r : standin_->requests())
            if (r.method == "POST" && r.target.ends_with("v1/events")) out.push_back(nlohmann::json::parse(r.body));
        return out;
    }
    fs::path settings_file() const { return dir_.path() / "data" / "settings.json"; }

    testing_support::TempFolder dir_;
    std::unique_ptr<standin::StandIn> standin_;
    fs::path log_;
    int starts_ = 0;
    pid_t pid_ = -1;
};

TEST_F(UsageAtStart, OneAppOpenedWithTheSavedIdentifierAtEveryStart) {
    start();
    ASSERT_TRUE(wait_until([&] { return events().size() == 1; }, std::chrono::seconds(30))) << read_file(log_);
    const auto saved = settings::load_settings(settings_file()).installId;
    ASSERT_TRUE(saved);
    const auto first = events().front();
    EXPECT_EQ(first["event"], "app_opened");
    EXPECT_EQ(first["install_id"], settings::uuid_text(*saved));
    EXPECT_EQ(first["properties"]["os"], "linux");
    stop();

    standin_->reset_requests();
    start();
    ASSERT_TRUE(wait_until([&] { return events().size() == 1; }, std::chrono::seconds(30))) << read_file(log_);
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
