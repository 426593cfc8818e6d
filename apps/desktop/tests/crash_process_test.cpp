// A real `kestrava` that crashes: SIGSEGV on its main thread leaves a crash file in the data
// folder and ends the process with that signal; the next start sends one crash event to the
// stand-in's collector, named and scrubbed, and deletes the file, or with the switch off sends
// nothing and deletes it all the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app_standin_fixture.hpp"
#include "kestrava/platform/crash_reports/capture.hpp"
#include "settings/prefs.hpp"

namespace kestrava::crash {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::wait_until;
using namespace std::chrono_literals;

class CrashedApp : public testing_support::AppWithStandIn {
  protected:
    // HOME is the program's own folder, so that the images and source paths of the report
    // begin with it; every folder the program writes to is the test's.
    void start() {
        const char* inherited = std::getenv("ASAN_OPTIONS");
        // The address sanitizer leaves the fatal signals to the program's own handlers, as they
        // are without it.
        const std::string asan =
            std::string(inherited != nullptr ? inherited : "") +
            ":handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
        AppWithStandIn::start(
            {"KESTRAVA_CRASH_REPORT_ENDPOINT=" + standin_->collector_endpoint(), "ASAN_OPTIONS=" + asan},
            home());
    }
    // The start-up has passed the crash-report client once its first usage event arrived.
    bool started() const { return !usage_events().empty(); }
    // The main thread waits in its event loop's poll. Earlier, a signal may land in a library
    // whose frames cannot be unwound (zstd's decoder, while Qt reads its resources), and the
    // report then holds none of the program's own frames.
    bool main_thread_waits() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
        long number = -1;
        in >> number;
        return number == SYS_poll || number == SYS_ppoll;
    }
    // SIGSEGV to the main thread, as a fault there would raise it; the status it ended with.
    int crash() {
        EXPECT_EQ(::syscall(SYS_tgkill, pid_, pid_, SIGSEGV), 0);
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        return status;
    }
    static std::string home() { return fs::path(KESTRAVA_APP_BINARY).parent_path().string(); }
};

TEST_F(CrashedApp, TheNextStartSendsTheCrashOrDropsItWithTheSwitchOff) {
    struct Case {
        const char* name;
        bool switch_on;
    };
    for (const auto& c : {Case{"switch on", true}, Case{"switch off", false}}) {
        SCOPED_TRACE(c.name);
        standin_->reset_requests();
        const auto before = standin_->collected_events().size();
        start();
        ASSERT_TRUE(wait_until([&] { return started() && main_thread_waits(); }, 60s)) << read_file(log_);
        const int status = crash();
        ASSERT_TRUE(WIFSIGNALED(status)) << read_file(log_);
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        ASSERT_EQ(platform::crash_reports::crash_files(data()).size(), 1u) << read_file(log_);
        EXPECT_EQ(standin_->collected_events().size(), before);

        auto prefs = settings::load_settings(data() / "settings.json");
        prefs.crashReports = c.switch_on;
        ASSERT_TRUE(settings::save_settings(prefs, data() / "settings.json"));
        start();
        // Sent or dropped, the file goes; a send is stored before the file is deleted.
        ASSERT_TRUE(wait_until([&] { return platform::crash_reports::crash_files(data()).empty(); }, 60s))
            << read_file(log_);
        const auto collected = standin_->collected_events();
        stop();
        if (!c.switch_on) {
            EXPECT_EQ(collected.size(), before);
            continue;
        }
        ASSERT_EQ(collected.size(), before + 1);
        const auto& e = collected.back()["event"];
        EXPECT_EQ(e["level"], "fatal");
        EXPECT_EQ(e["release"], "0.9.0");
        EXPECT_EQ(e["exception"]["values"][0]["type"], "SIGSEGV");
        bool ours = false;
        for (const auto& f : e["exception"]["values"][0]["stacktrace"]["frames"]) {
            ours |= f.value("function", "").starts_with("kestrava::");
        }
        EXPECT_TRUE(ours) << e.dump(1);
        const std::string text = e.dump();
        EXPECT_EQ(text.find(home()), std::string::npos);
        EXPECT_NE(text.find("\"~/kestrava\""), std::string::npos);
        EXPECT_FALSE(e.contains("user") || e.contains("request") || e.contains("server_name"));
    }
}

}  // namespace
}  // namespace kestrava::crash
