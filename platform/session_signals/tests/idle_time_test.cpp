// The X11 idle time against a real X server (Xvfb) and real input (xdotool).
#include "kestrava/platform/idle_time.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace kestrava::platform {
namespace {

bool on_path(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// One Xvfb on a display number that no other server holds, stopped with the test.
class Xvfb {
  public:
    Xvfb() {
        for (int n = 90 + getpid() % 200; n < 400; ++n) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                continue;
            }
            display_ = ":" + std::to_string(n);
            break;
        }
        pid_ = fork();
        if (pid_ == 0) {
            execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ready_ = std::filesystem::exists(socket);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    bool ready_ = false;
};

TEST(X11IdleTime, ReadsUnderOneSecondRightAfterAKeyPress) {
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/deps)";
    Xvfb server;
    ASSERT_TRUE(server.ready());
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("XDG_SESSION_TYPE");
    X11IdleTime idle;

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double before = idle.idle_seconds();
    ASSERT_FALSE(std::isnan(before));
    EXPECT_GE(before, 1.0);  // no input since the server started

    ASSERT_EQ(std::system("xdotool key shift"), 0);
    const double after = idle.idle_seconds();
    EXPECT_GE(after, 0.0);
    EXPECT_LT(after, 1.0);
}

TEST(X11IdleTime, UnusableWithoutADisplayOrOnWayland) {
    struct Case {
        const char* name;
        const char* display;
        const char* session_type;
    };
    const Case cases[] = {
        {"no display", nullptr, nullptr},
        {"a display nobody serves", ":399", nullptr},
        {"a Wayland session", ":0", "wayland"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        if (c.session_type)
            setenv("XDG_SESSION_TYPE", c.session_type, 1);
        else
            unsetenv("XDG_SESSION_TYPE");
        X11IdleTime idle;
        EXPECT_TRUE(std::isnan(idle.idle_seconds()));
    }
    unsetenv("XDG_SESSION_TYPE");
}

}  // namespace
}  // namespace kestrava::platform
