// The peer check against real processes: this program is let in, another program is not, and
// a program keeps being itself after its install folder was updated under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Starts `program` (a copy of sleep) and waits until the process runs it; its process id.
pid_t start_program(const std::filesystem::path& program) {
    const std::string text = program.string();
    char* argv[] = {const_cast<char*>(text.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, text.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// What an update of an install folder and a package upgrade leave a running program with. Each
// case starts a copy of sleep as "<root>/opt/kestrava/bin/kestrava" (an install folder with its
// marker), changes the files under it, and asks whether it is still the program that
// `allowed` names.
TEST(ProgramAfterItsFilesChanged, IsStillItselfAndNothingElseIs) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Changes the tree once the program runs from `install`.
        std::function<void(const fs::path& install)> change;
        // The executable the requirement allows, under the tree's root.
        const char* allowed;
        bool admitted;
    };
    const auto put_new_install = [](const fs::path& install) {
        fs::create_directories(install / "bin");
        std::ofstream(install / "kestrava.bundle") << "";
        fs::copy_file("/bin/sleep", install / "bin" / "kestrava");
    };
    const auto update_aside = [&](const fs::path& install, const char* work, bool delete_after) {
        const fs::path aside = install.parent_path() / work;
        fs::create_directories(aside);
        fs::rename(install, aside / "previous");
        put_new_install(install);
        if (delete_after) fs::remove_all(aside);
    };
    const Case kCases[] = {
        {"unchanged", [](const fs::path&) {}, "opt/kestrava/bin/kestrava", true},
        {"its folder updated, the old copy deleted",
         [&](const fs::path& i) { update_aside(i, ".kestrava-update-4242", true); },
         "opt/kestrava/bin/kestrava", true},
        {"its folder updated while another name keeps the old file",
         [&](const fs::path& i) {
             fs::create_hard_link(i / "bin" / "kestrava", i.parent_path() / "kept");
             update_aside(i, ".kestrava-update-4242", true);
         },
         "opt/kestrava/bin/kestrava", true},
        {"its folder updated, the old copy not yet deleted",
         [&](const fs::path& i) { update_aside(i, ".kestrava-update-4242", false); },
         "opt/kestrava/bin/kestrava", true},
        {"its file replaced in place, as a package upgrade does",
         [](const fs::path& i) {
             fs::copy_file("/bin/sleep", i / "bin" / "new");
             fs::rename(i / "bin" / "new", i / "bin" / "kestrava");
         },
         "opt/kestrava/bin/kestrava", true},
        {"asked for another program of the same folder",
         [&](const fs::path& i) { update_aside(i, ".kestrava-update-4242", true); },
         "opt/kestrava/bin/kestrava-native-host", false},
        {"moved aside by something other than the updater",
         [&](const fs::path& i) { update_aside(i, ".kestrava-update-x1", true); },
         "opt/kestrava/bin/kestrava", false},
        {"moved aside beside another folder",
         [&](const fs::path& i) {
             fs::create_directories(i.parent_path().parent_path() / "elsewhere" / ".kestrava-update-1");
             fs::rename(i, i.parent_path().parent_path() / "elsewhere" / ".kestrava-update-1" / "previous");
             put_new_install(i);
         },
         "opt/kestrava/bin/kestrava", false},
        {"the new folder is no install (no marker)",
         [&](const fs::path& i) {
             update_aside(i, ".kestrava-update-4242", true);
             fs::remove(i / "kestrava.bundle");
         },
         "opt/kestrava/bin/kestrava", false},
        {"its file deleted, another program allowed",
         [](const fs::path& i) { fs::remove(i / "bin" / "kestrava"); }, "opt/kestrava/bin/other", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/kestrava-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const fs::path root = pattern;
        const fs::path install = root / "opt" / "kestrava";
        put_new_install(install);
        const pid_t pid = start_program(install / "bin" / "kestrava");
        ASSERT_GT(pid, 0);
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        c.change(install);
        EXPECT_EQ(process_meets_requirement(pid, pidfd, {{root / c.allowed}}), c.admitted);
        EXPECT_FALSE(process_meets_requirement(pid, pidfd, {{"/bin/true"}}));
        if (pidfd >= 0) close(pidfd);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        fs::remove_all(root);
    }
}

// A file may carry the suffix the kernel gives a deleted executable in its real name.
TEST(ProgramAfterItsFilesChanged, ANameEndingLikeADeletedFileIsNotThatFile) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/kestrava-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::copy_file("/bin/sleep", root / "kestrava (deleted)");
    fs::copy_file("/bin/sleep", root / "kestrava");
    const fs::path program = root / "kestrava (deleted)";
    const pid_t pid = start_program(program);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(process_meets_requirement(pid, -1, {{root / "kestrava"}}));
    EXPECT_TRUE(process_meets_requirement(pid, -1, {{program}}));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fs::remove_all(root);
}

}  // namespace
}  // namespace kestrava::platform
