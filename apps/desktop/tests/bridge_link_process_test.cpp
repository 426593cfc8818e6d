// The bridge in a running `kestrava`: a program that is not the native host gets no byte and
// the application says so on standard error; a second copy with another data folder finds the
// first one serving and runs without a bridge, leaving the first one's socket alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "app_process.hpp"
#include "bridge/bridge_service.hpp"
#include "bridge/bridge_start.hpp"
#include "temp_folder.hpp"

namespace kestrava::bridge {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::wait_until;

class BridgeInTheApp : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms(0700));
    }
    void TearDown() override {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Starts a copy with its own data folder; the bridge's folders are shared.
    fs::path start(const std::string& name) {
        const fs::path log = dir_ / ("log-" + name);
        const pid_t pid = testing_support::start_program(
            KESTRAVA_APP_BINARY,
            {"KESTRAVA_APP_DATA_DIR=" + (dir_ / name / "app").string(), "HOME=" + dir_.path().string(),
             "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_DATA_HOME=" + (dir_ / "share").string(),
             "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
             "QT_QPA_PLATFORM=offscreen"},
            log);
        pids_.push_back(pid);
        return log;
    }
    fs::path socket() const { return dir_ / "share" / "com.tormavelink.kestrava" / "bridge.sock"; }

    // Connects as a program that is not the host; true when the application closes the
    // connection without writing a byte.
    bool refused_without_a_byte() {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket().c_str());
        // A copy binds its socket before it listens, so a connection made as the file appears
        // can be turned away: that is not yet an answer.
        int fd = -1;
        const bool connected = wait_until([&] {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            ::close(fd);
            return false;
        });
        if (!connected) return false;
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        const bool ended = ::poll(&p, 1, 20'000) == 1 && ::recv(fd, &c, 1, 0) == 0;
        ::close(fd);
        return ended;
    }

    testing_support::TempFolder dir_;
    std::vector<pid_t> pids_;
};

TEST_F(BridgeInTheApp, OnlyTheNativeHostIsAdmittedAndASecondCopyDoesNotTakeOver) {
    const fs::path first = start("one");
    // The socket is bound first and then limited to its owner.
    struct stat before {};
    ASSERT_TRUE(wait_until([&] {
        return ::stat(socket().c_str(), &before) == 0 && (before.st_mode & 0777) == 0600;
    })) << read_file(first);
    EXPECT_EQ(before.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::status(socket().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    EXPECT_TRUE(refused_without_a_byte());
    ASSERT_TRUE(wait_until([&] { return read_file(first).find(kRefusedPeer) != std::string::npos; }))
        << read_file(first);

    const fs::path second = start("two");
    ASSERT_TRUE(wait_until([&] { return read_file(second).find(kOtherCopy) != std::string::npos; }))
        << read_file(second);
    struct stat after {};
    ASSERT_EQ(::stat(socket().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The first copy still serves: the second copy's probe and this connection are refused
    // there too, and within the minute of the first line they add none.
    EXPECT_TRUE(refused_without_a_byte());
    const auto log = read_file(first);
    std::size_t lines = 0;
    for (auto at = log.find("kestrava: refused a connection"); at != std::string::npos;
         at = log.find("kestrava: refused a connection", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

}  // namespace
}  // namespace kestrava::bridge
