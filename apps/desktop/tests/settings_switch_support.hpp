// The settings controls on a real session and a real settings.json: the account state on the
// key-provider doubles, the process's wiring of the changes (with a fixed clock and its own
// autostart folders), and a way to make the data folder refuse writes.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "account/account_state.hpp"
#include "crash/crash_filter.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "session_fixture.hpp"
#include "settings/prefs.hpp"
#include "settings_view/settings_changes.hpp"
#include "usage/track_event.hpp"

namespace kestrava::testing_support {

// Makes writes into `folder` fail while it lives: the folder becomes read-only, or, for root
// (who writes anywhere), the process may not grow a file past zero bytes.
class RefusedWrites {
  public:
    explicit RefusedWrites(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (::geteuid() == 0) {
            ::getrlimit(RLIMIT_FSIZE, &saved_);
            old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
            rlimit none = saved_;
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &none);
        } else {
            ::chmod(folder_.c_str(), 0500);
        }
    }
    ~RefusedWrites() {
        if (::geteuid() == 0) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            ::signal(SIGXFSZ, old_handler_);
        } else {
            ::chmod(folder_.c_str(), 0700);
        }
    }
    RefusedWrites(const RefusedWrites&) = delete;
    RefusedWrites& operator=(const RefusedWrites&) = delete;

  private:
    std::filesystem::path folder_;
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
};

// Standard error into a pipe while it lives (a file would refuse the lines while writes are
// refused); `text` ends the capture and gives what was written.
class StderrPipe {
  public:
    StderrPipe() {
        std::fflush(stderr);
        if (::pipe(fds_) != 0) return;
        saved_ = ::dup(2);
        ::dup2(fds_[1], 2);
    }
    ~StderrPipe() { (void)text(); }
    std::string text() {
        if (saved_ < 0) return out_;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        ::close(fds_[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) out_.append(buffer, std::size_t(n));
        ::close(fds_[0]);
        return out_;
    }
    StderrPipe(const StderrPipe&) = delete;
    StderrPipe& operator=(const StderrPipe&) = delete;

  private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
    std::string out_;
};

inline constexpr std::chrono::sys_seconds kSwitchNow{std::chrono::seconds(1'800'000'000)};

class SettingsSwitchTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        saved_usage = usage::usage_analytics_enabled.load();
        saved_crash = crash::crash_reports_on.load();
        usage::usage_analytics_enabled = true;
        crash::crash_reports_on = true;
        data = folder.path() / "data";
        std::filesystem::create_directories(data);
        state = std::make_shared<account::AccountState>(data, settings::PasswordEvery::TwoWeeks, enclave,
                                                        device_keys);
        ASSERT_TRUE(settings::save_settings(settings::default_prefs(), state->settings_path));
        globals->set(startup::ClearClipboard{true});
        settings_view::SettingsChangesSetup setup;
        setup.login_env =
            shell::LoginEnv{(folder.path() / "home").string(), (folder.path() / "config").string(), {}};
        setup.now = [] { return std::chrono::system_clock::time_point(kSwitchNow); };
        changes = settings_view::settings_changes(*globals, state, setup);
        const auto prefs = settings::load_settings(state->settings_path);
        window.switches[1] = prefs.lockWithComputer;
        window.switches[2] = prefs.clearClipboard;
        window.switches[4] = prefs.submitAfterFill;
        window.switches[6] = prefs.automaticUpdates;
        window.switches[7] = prefs.betaUpdates;
        window.switches[8] = prefs.usageAnalytics;
        window.switches[9] = prefs.crashReports;
        services.redraw = [this] { ++redraws; };
    }
    void TearDown() override {
        usage::usage_analytics_enabled = saved_usage;
        crash::crash_reports_on = saved_crash;
        SessionTest::TearDown();
    }

    nlohmann::json settings_json() const { return nlohmann::json::parse(read_file(state->settings_path)); }
    void flip(std::uint8_t number, bool value) {
        settings::set_settings_switch(window, number, value, changes, services);
    }

    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device_keys;
    std::filesystem::path data;
    std::shared_ptr<account::AccountState> state;
    settings::SettingsChanges changes;
    settings::SettingsWindow window;
    settings::SettingsWindowServices services;
    int redraws = 0;
    bool saved_usage = false;
    bool saved_crash = true;
};

}  // namespace kestrava::testing_support
