// A real `kestrava` started against the stand-in, with the test's own folders in place of the
// user's: the stand-in, the folders, each start's log, and the process killed at the end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_process.hpp"
#include "kestrava/standin/harness.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {

class AppWithStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::StandIn::start();
        ASSERT_TRUE(started) << started.error();
        standin_ = std::move(*started);
        for (const char* sub : {"run", "config", "data", "share", "cache"}) {
            std::filesystem::create_directories(dir_.path() / sub);
        }
        std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms(0700));
    }
    void TearDown() override { stop(); }

    // Starts the program with the data folder, the stand-in's URL, HOME (the test folder unless
    // given) and the XDG folders set, offscreen, and `extra` on top; its output in a new log.
    void start(std::vector<std::string> extra = {}, std::string home = {}) {
        log_ = dir_.path() / ("log" + std::to_string(++starts_));
        std::vector<std::string> env = {"KESTRAVA_APP_DATA_DIR=" + data().string(),
                                        "KESTRAVA_API_URL=" + standin_->url(),
                                        "HOME=" + (home.empty() ? dir_.path().string() : home),
                                        "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                                        "XDG_DATA_HOME=" + (dir_.path() / "share").string(),
                                        "XDG_CACHE_HOME=" + (dir_.path() / "cache").string(),
                                        "XDG_RUNTIME_DIR=" + (dir_.path() / "run").string(),
                                        "QT_QPA_PLATFORM=offscreen"};
        env.insert(env.end(), extra.begin(), extra.end());
        pid_ = start_program(KESTRAVA_APP_BINARY, env, log_);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The usage events the stand-in took, oldest first.
    std::vector<nlohmann::json> usage_events() const {
        std::vector<nlohmann::json> out;
        for (const auto& r : standin_->requests())
            if (r.method == "POST" && r.target.ends_with("v1/events"))
                out.push_back(nlohmann::json::parse(r.body));
        return out;
    }
    std::filesystem::path data() const { return dir_.path() / "data"; }

    TempFolder dir_;
    std::unique_ptr<standin::StandIn> standin_;
    std::filesystem::path log_;
    int starts_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kestrava::testing_support
