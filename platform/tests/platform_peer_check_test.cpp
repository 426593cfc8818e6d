// The peer check against real processes: this program is let in, another program is not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "kestrava/platform/peer_check.hpp"

namespace kestrava::platform {
namespace {

class PeerCheck : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrava-peer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        addr_.sun_family = AF_UNIX;
        std::snprintf(addr_.sun_path, sizeof addr_.sun_path, "%s/p.sock", dir_.c_str());
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
    }
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(listener_);
        std::filesystem::remove_all(dir_);
    }
    // A child that connects and then, when `exec_into` is given, becomes that program.
    int connect_child(const char* exec_into) {
        child_ = fork();
        if (child_ == 0) {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_) != 0) _exit(1);
            if (exec_into != nullptr) execl(exec_into, exec_into, "30", nullptr);
            pause();
            _exit(0);
        }
        int conn = accept(listener_, nullptr, nullptr);
        if (exec_into != nullptr) {
            // Wait until the child runs the other program.
            for (int i = 0; i < 200; ++i) {
                std::error_code ec;
                auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child_) + "/exe", ec);
                if (!ec && exe == std::filesystem::canonical(exec_into)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return conn;
    }
    std::string dir_;
    int listener_ = -1;
    sockaddr_un addr_{};
    pid_t child_ = -1;
};

const std::filesystem::path kSelf = std::filesystem::read_symlink("/proc/self/exe");

TEST_F(PeerCheck, OwnProgramIsLetIn) {
    int conn = connect_child(nullptr);
    ASSERT_GE(conn, 0);
    EXPECT_TRUE(peer_meets_requirement(conn, {{kSelf}}));
    EXPECT_FALSE(peer_meets_requirement(conn, {{"/bin/sleep"}}));
    EXPECT_FALSE(peer_meets_requirement(conn, {}));
    close(conn);
}

TEST_F(PeerCheck, AnotherProgramIsRefused) {
    int conn = connect_child("/bin/sleep");
    ASSERT_GE(conn, 0);
    EXPECT_FALSE(peer_meets_requirement(conn, {{kSelf}}));
    close(conn);
}

// The kernel names the connecting process by a pidfd where it can (Linux 6.5 and later), so
// the check reads the /proc entry of that very process.
TEST_F(PeerCheck, PeerComesWithAPidfdOfTheConnectingProcess) {
    int conn = connect_child(nullptr);
    ASSERT_GE(conn, 0);
    PeerProcess peer = peer_process(conn);
    EXPECT_EQ(peer.pid, child_);
    EXPECT_EQ(peer.uid, long(getuid()));
    if (peer.pidfd < 0) {
        close(conn);
        GTEST_SKIP() << "this kernel gives no SO_PEERPIDFD; the check falls back to the process id";
    }
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(peer.pidfd));
    std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Pid:\t" + std::to_string(child_) + "\n"), std::string::npos) << text;
    close(peer.pidfd);
    // Once the peer has ended, nothing answers for it any more.
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
    EXPECT_FALSE(peer_meets_requirement(conn, {{kSelf}}));
    close(conn);
}

TEST_F(PeerCheck, NotASocketIsRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(peer_meets_requirement(fds[0], {{kSelf}}));
    EXPECT_FALSE(peer_meets_requirement(-1, {{kSelf}}));
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace kestrava::platform
