// Real `kestrava` processes sharing one data folder: the later copy hands its launch mode or
// link to the running one and ends, waits for the lock with "--takes-over", and a socket file
// left by a killed copy does not stop the next one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "temp_folder.hpp"

extern char** environ;

namespace kestrava::lib {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

class TwoCopies : public testing::Test {
  protected:
    struct Copy {
        pid_t pid = -1;
        std::filesystem::path log;
    };

    void SetUp() override {
        data_ = dir_ / "data";
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms(0700));
    }
    void TearDown() override {
        for (auto& c : copies_) {
            if (c.pid > 0) {
                kill(c.pid, SIGKILL);
                waitpid(c.pid, nullptr, 0);
            }
        }
    }

    Copy start(std::vector<std::string> args) {
        Copy copy;
        copy.log = dir_ / ("copy" + std::to_string(copies_.size()) + ".log");
        std::vector<std::string> env_text;
        const std::string overrides[] = {
            "KESTRAVA_APP_DATA_DIR=" + data_.string(), "HOME=" + dir_.path().string(),
            "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view entry(*e);
            bool replaced = false;
            for (const auto& o : overrides)
                replaced |= entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1);
            if (!replaced) env_text.emplace_back(entry);
        }
        env_text.insert(env_text.end(), std::begin(overrides), std::end(overrides));
        args.insert(args.begin(), KESTRAVA_APP_BINARY);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log = copy.log.string();

        copy.pid = fork();
        if (copy.pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        copies_.push_back(copy);
        return copy;
    }

    // The exit status, or none when the copy still runs after `limit`.
    std::optional<int> wait_exit(Copy& copy, std::chrono::milliseconds limit) {
        std::optional<int> code;
        wait_until(
            [&] {
                int status = 0;
                if (waitpid(copy.pid, &status, WNOHANG) != copy.pid) return false;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                copy.pid = -1;
                return true;
            },
            limit);
        return code;
    }

    // Whether the copy holds the lock on instance.lock (read from /proc/locks, so the test
    // never takes the lock itself).
    bool holds_lock(const Copy& copy) {
        struct stat st {};
        if (stat((data_ / "instance.lock").c_str(), &st) != 0) return false;
        std::ifstream locks("/proc/locks");
        std::string line;
        const std::string inode = ":" + std::to_string(st.st_ino) + " ";
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string n, kind, advisory, access, pid, dev;
            fields >> n >> kind >> advisory >> access >> pid >> dev;
            if (kind == "FLOCK" && pid == std::to_string(copy.pid) && (dev + " ").ends_with(inode))
                return true;
        }
        return false;
    }

    bool log_has(const Copy& copy, const std::string& text, int times = 1) {
        const std::string log = read_file(copy.log);
        int found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        return found >= times;
    }

    Copy running_copy(std::vector<std::string> args = {}) {
        Copy copy = start(std::move(args));
        EXPECT_TRUE(wait_until([&] { return holds_lock(copy); }, 10s)) << read_file(copy.log);
        return copy;
    }

    testing_support::TempFolder dir_;
    std::filesystem::path data_;
    std::vector<Copy> copies_;
};

TEST_F(TwoCopies, SecondCopyHandsOverAndEnds) {
    Copy first = running_copy();
    // What the running copy does with a launch mode shows on the screen (the display tests);
    // here the later copy must be answered and end.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {"normal", {}, ""},
        {"toggle", {"--start-hidden", "--toggle"}, ""},
        {"hidden", {"--start-hidden"}, ""},
        {"link",
         {"kestrava://add-device?email=a%40b.c&key=C1-SECRET"},
         "kestrava: link from a second copy: kestrava://add-device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Copy second = start(c.args);
        EXPECT_EQ(wait_exit(second, 3s), 0) << read_file(second.log);
        EXPECT_FALSE(log_has(second, "didn't answer"));
        if (!c.line.empty()) {
            EXPECT_TRUE(wait_until([&] { return log_has(first, c.line); }, 3s)) << read_file(first.log);
        }
    }
    EXPECT_EQ(wait_exit(first, 100ms), std::nullopt) << read_file(first.log);
    EXPECT_FALSE(log_has(first, "C1-SECRET"));
    EXPECT_EQ(std::filesystem::status(data_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0700));
}

TEST_F(TwoCopies, TakesOverWaitsForTheLock) {
    Copy first = running_copy();
    Copy second = start({"--takes-over"});
    // While the first copy holds the lock the second keeps retrying.
    EXPECT_EQ(wait_exit(second, 800ms), std::nullopt);
    EXPECT_FALSE(holds_lock(second));
    kill(first.pid, SIGTERM);
    ASSERT_TRUE(wait_exit(first, 5s));
    EXPECT_TRUE(wait_until([&] { return holds_lock(second); }, 10s)) << read_file(second.log);

    Copy third = start({"--toggle"});
    EXPECT_EQ(wait_exit(third, 3s), 0) << read_file(third.log);
    EXPECT_FALSE(log_has(third, "didn't answer"));
}

TEST_F(TwoCopies, StaleSocketOfAKilledCopyIsReplaced) {
    Copy first = running_copy();
    kill(first.pid, SIGKILL);
    ASSERT_TRUE(wait_exit(first, 5s));
    ASSERT_TRUE(std::filesystem::is_socket(data_ / "instance.sock"));

    Copy second = running_copy();
    Copy third = start({"--start-hidden"});
    EXPECT_EQ(wait_exit(third, 3s), 0) << read_file(third.log);
    EXPECT_FALSE(log_has(third, "didn't answer"));
}

}  // namespace
}  // namespace kestrava::lib
