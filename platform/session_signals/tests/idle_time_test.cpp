// The X11 idle time against a real X server (Xvfb) and real input (xdotool).
#include "kestrava/platform/idle_time.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "kestrava/testing/waits.hpp"

namespace kestrava::platform {
namespace {

// The shell's `command -v` looks the tool up, so the answer follows the same PATH that `execlp`
// and `std::system` search later.
bool on_path(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// One Xvfb on a display number it picks itself (another test may be choosing one at this
// moment), stopped with the test.
class Xvfb {
  public:
    // Blocks until the server reports its display number, its end of the pipe closes or the
    // deadline passes. Each failure leaves `ready_` false for the test to assert on.
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // `pipe` sets no close-on-exec flag, so the write end stays open across `execlp` under
            // the same number, which is passed as text.
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            // Reached only when `execlp` fails. `_exit` skips the exit handlers and stream buffers
            // copied from the test process.
            _exit(127);
        }
        ::close(fds[1]);
        // The number comes once the server listens; the pipe ends without one when it fails.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto until =
            std::chrono::steady_clock::now() + testing_support::scaled(std::chrono::seconds(10));
        char c = 0;
        // Each poll waits at most 100 ms, so the deadline is checked again even when the server
        // stays silent.
        while (std::chrono::steady_clock::now() < until && poll(&p, 1, 100) >= 0) {
            if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        // The newline proves the number is whole: "99\n" gives ":99", while "9" followed by the
        // end of the pipe is rejected.
        if (!number.empty() && c == '\n') {
            display_ = ":" + number;
            ready_ = true;
        }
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
    // Stays -1 when no child was started; the destructor must not pass that to `kill`, where -1
    // addresses every process it may signal.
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
    // Reads the environment and connects in its constructor, so both variables are set first.
    // Declared after `server`, it disconnects before the server is stopped.
    X11IdleTime idle;

    // No input since the server started: the idle time passes a second.
    double before = 0;
    EXPECT_TRUE(testing_support::wait_until_polled(
        [&] {
            before = idle.idle_seconds();
            return before >= 1.0;
        },
        std::chrono::seconds(5), {"an idle second", [&] { return std::to_string(before) + " s idle"; }}));
    ASSERT_FALSE(std::isnan(before));

    ASSERT_EQ(std::system("xdotool key shift"), 0);
    const double after = idle.idle_seconds();
    // NaN fails this comparison too, so a lost answer cannot pass as a short idle time.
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
