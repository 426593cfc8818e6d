// Real `kestrava` processes sharing one data folder: the later copy hands its launch mode or
// link to the running one and ends, waits for the lock with "--takes-over", and a socket file
// left by a killed copy does not stop the next one.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "kestrava/testing/waits.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace kestrava::lib {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;

// Waits up to the scaled `limit`; a wait that runs out says where and, when told, for what.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                const testing_support::Waiting& waiting = {},
                std::source_location where = std::source_location::current()) {
    return testing_support::wait_until_polled(ready, limit, waiting, where);
}

// A process may end between finding it and reading its file; that read then fails with ESRCH,
// which the stream library raises as an exception, so this reads with plain calls.
std::string read_proc_file(const std::filesystem::path& p) {
    std::string text;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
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

    Copy start(std::vector<std::string> args, std::optional<uid_t> as_user = std::nullopt,
               const char* program = KESTRAVA_APP_BINARY) {
        Copy copy;
        copy.log = dir_ / ("copy" + std::to_string(copies_.size()) + ".log");
        std::vector<std::string> env_text;
        const std::string overrides[] = {"KESTRAVA_APP_DATA_DIR=" + data_.string(),
                                         "HOME=" + dir_.path().string(),
                                         "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                                         "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                         "XDG_DATA_HOME=" + (dir_ / "share").string(),
                                         "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                         "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view entry(*e);
            bool replaced = false;
            for (const auto& o : overrides)
                replaced |= entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1);
            if (!replaced) env_text.emplace_back(entry);
        }
        env_text.insert(env_text.end(), std::begin(overrides), std::end(overrides));
        args.insert(args.begin(), program);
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
            if (as_user && (setgroups(0, nullptr) != 0 || setresgid(*as_user, *as_user, *as_user) != 0 ||
                            setresuid(*as_user, *as_user, *as_user) != 0)) {
                _exit(126);
            }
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
        EXPECT_TRUE(wait_until([&] { return holds_lock(copy); }, 30s)) << read_file(copy.log);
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
        std::string second_line = {};
    };
    std::vector<std::string> too_many;
    for (int i = 0; i < 65; ++i)
        too_many.push_back("otpauth://totp/Ex:n" + std::to_string(i) + "?secret=C1-SECRET");
    std::string refused = "kestrava: the links were not opened (more than 64 links):";
    for (int i = 0; i < 65; ++i) refused += i == 0 ? " otpauth://totp" : ", otpauth://totp";
    const Case cases[] = {
        {"normal", {}, ""},
        {"toggle", {"--start-hidden", "--toggle"}, ""},
        {"hidden", {"--start-hidden"}, ""},
        {"link",
         {"kestrava://add-device?email=a%40b.c&key=C1-SECRET"},
         "kestrava: link from a second copy: kestrava://add-device\n"},
        {"batch",
         {"otpauth://totp/Ex:al?secret=C1-SECRET", "--start-hidden", "OTPAUTH://totp/Ex:bo?secret=C1-SECRET"},
         "kestrava: links from a second copy: otpauth://totp, OTPAUTH://totp\n"},
        {"65 links", too_many, "", refused + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Copy second = start(c.args);
        EXPECT_EQ(wait_exit(second, 30s), 0) << read_file(second.log);
        EXPECT_FALSE(log_has(second, "didn't answer"));
        if (!c.second_line.empty()) {
            EXPECT_EQ(read_file(second.log), c.second_line);
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(wait_until([&] { return log_has(first, c.line); }, 10s)) << read_file(first.log);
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
    EXPECT_TRUE(wait_until([&] { return holds_lock(second); }, 30s)) << read_file(second.log);

    Copy third = start({"--toggle"});
    EXPECT_EQ(wait_exit(third, 30s), 0) << read_file(third.log);
    EXPECT_FALSE(log_has(third, "didn't answer"));
}

TEST_F(TwoCopies, StaleSocketOfAKilledCopyIsReplaced) {
    Copy first = running_copy();
    kill(first.pid, SIGKILL);
    ASSERT_TRUE(wait_exit(first, 5s));
    ASSERT_TRUE(std::filesystem::is_socket(data_ / "instance.sock"));

    Copy second = running_copy();
    Copy third = start({"--start-hidden"});
    EXPECT_EQ(wait_exit(third, 30s), 0) << read_file(third.log);
    EXPECT_FALSE(log_has(third, "didn't answer"));
}

// The link given on the command line (it may carry an account key) is gone from the running
// copy's command line, which every local user can read.
TEST_F(TwoCopies, NoLinkInTheCommandLineOfARunningCopy) {
    Copy first =
        running_copy({"--start-hidden", "kestrava://add-device?email=a%40b.c&key=C1-CMDLINE-SECRET"});
    const std::string cmdline = read_file("/proc/" + std::to_string(first.pid) + "/cmdline");
    EXPECT_NE(cmdline.find("--start-hidden"), std::string::npos);
    EXPECT_EQ(cmdline.find("C1-CMDLINE-SECRET"), std::string::npos);
    EXPECT_EQ(cmdline.find("kestrava://"), std::string::npos);
    EXPECT_FALSE(log_has(first, "C1-CMDLINE-SECRET"));
    // The link is told as this copy's own, not a later copy's.
    EXPECT_TRUE(wait_until(
        [&] { return log_has(first, "kestrava: link from the command line: kestrava://add-device\n"); }, 10s))
        << read_file(first.log);
    EXPECT_FALSE(log_has(first, "from a second copy"));
}

// A link opened through kestrava-open (the desktop entry's handler) never sits in the
// application's command line: a watcher polling the command line of every process of the
// application sees no key over 50 launches, while the running copy receives every link.
TEST_F(TwoCopies, LauncherKeepsTheLinkOutOfTheApplicationsCommandLine) {
    Copy first = running_copy();
    std::string key = "C1-";
    for (int i = 0; i < 4; ++i) key += std::to_string(::getpid() + i * 7919 + std::rand());
    const auto app = std::filesystem::canonical(KESTRAVA_APP_BINARY);
    std::atomic<bool> stop{false};
    std::atomic<int> key_seen{0};
    std::atomic<int> handover_seen{0};
    std::thread watcher([&] {
        while (!stop) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
                const std::string name = entry.path().filename().string();
                if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::error_code link_ec;
                if (std::filesystem::read_symlink(entry.path() / "exe", link_ec) != app) continue;
                const std::string cmdline = read_proc_file(entry.path() / "cmdline");
                if (cmdline.find("--link-on-stdin") != std::string::npos) ++handover_seen;
                if (cmdline.find(key) != std::string::npos) ++key_seen;
            }
        }
    });
    const std::string link = "kestrava://add-device?email=a%40b.c&key=" + key;
    for (int launched = 0; launched < 50; launched += 5) {
        std::vector<Copy> batch;
        for (int j = 0; j < 5; ++j) batch.push_back(start({link}, std::nullopt, KESTRAVA_OPEN_BINARY));
        for (auto& c : batch) EXPECT_EQ(wait_exit(c, 30s), 0) << read_file(c.log);
    }
    EXPECT_TRUE(wait_until(
        [&] { return log_has(first, "kestrava: link from a second copy: kestrava://add-device\n", 50); },
        60s))
        << read_file(first.log);
    stop = true;
    watcher.join();
    EXPECT_EQ(key_seen.load(), 0);
    EXPECT_GT(handover_seen.load(), 0) << "the watcher never caught a copy the launcher started";
    EXPECT_FALSE(log_has(first, key));
}

// Whatever takes the socket's path, the first copy keeps the lock and no second copy runs.
TEST_F(TwoCopies, AFolderAtTheSocketPathGivesNoSecondCopy) {
    std::filesystem::create_directories(data_ / "instance.sock" / "inside");
    Copy first = running_copy();
    EXPECT_TRUE(wait_until(
        [&] {
            return log_has(first,
                           "later copies cannot reach this one: " + (data_ / "instance.sock").string());
        },
        10s))
        << read_file(first.log);
    Copy second = start({"--toggle"});
    EXPECT_EQ(wait_exit(second, 30s), 0) << read_file(second.log);
    EXPECT_TRUE(log_has(second, "kestrava: another copy is running and didn't answer\n"))
        << read_file(second.log);
    EXPECT_TRUE(holds_lock(first));
}

// A settings file that cannot be read is kept aside, with its mode, before the defaults are
// written; one line names it.
TEST_F(TwoCopies, UnreadableSettingsAreKeptAside) {
    std::filesystem::create_directories(data_);
    std::filesystem::permissions(data_, std::filesystem::perms(0700));
    // Not one JSON object: a damaged member alone would only take its own default.
    const std::string damaged = "{\"quickUnlock\": false, \"lockAfter\": ";
    testing_support::write_file(data_ / "settings.json", damaged);
    std::filesystem::permissions(data_ / "settings.json", std::filesystem::perms(0604));
    Copy first = running_copy();
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(data_ / "settings.json"); }, 5s));
    EXPECT_EQ(read_file(data_ / "settings.json.unreadable"), damaged);
    EXPECT_EQ(testing_support::mode_of(data_ / "settings.json.unreadable"), 0604u);
    EXPECT_TRUE(log_has(first, "kestrava: the settings file " + (data_ / "settings.json").string() +
                                   " could not be read; it was moved to " +
                                   (data_ / "settings.json.unreadable").string() + "\n"))
        << read_file(first.log);
}

// A data folder of another user is not used: start-up stops with a line naming it and writes
// nothing there. Run as a second user when the test may switch users.
TEST_F(TwoCopies, DataFolderOfAnotherUserStopsTheStart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run kestrava as a second user (nobody, 65534)";
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::create_directories(data_);
    std::filesystem::permissions(data_, std::filesystem::perms(0777));  // even writable for all
    Copy copy = start({}, uid_t(65534));
    EXPECT_EQ(wait_exit(copy, 30s), 1) << read_file(copy.log);
    EXPECT_EQ(read_file(copy.log), "kestrava: the data folder " + data_.string() +
                                       " cannot be made private to this user (mode 0700), so it is not used: "
                                       "it belongs to another user\n");
    EXPECT_TRUE(std::filesystem::is_empty(data_));
}

// A listener that is not this application never hears the link: the later copy checks the
// process that listens (here a forked process that became /bin/sleep) and sends nothing.
TEST_F(TwoCopies, ListenerOfAnotherProgramIsRefused) {
    std::filesystem::create_directories(data_);
    std::filesystem::permissions(data_, std::filesystem::perms(0700));
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const std::string lock_path = (data_ / "instance.lock").string();
    const std::string sock_path = (data_ / "instance.sock").string();
    pid_t listener = fork();
    if (listener == 0) {
        int lock = open(lock_path.c_str(), O_WRONLY | O_CREAT, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(1);
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0) _exit(1);
        if (fork() == 0) {
            // The process that accepts and counts what arrives; the listening one is /bin/sleep.
            alarm(10);
            int conn = accept(s, nullptr, nullptr);
            std::size_t got = 0;
            char buf[256];
            pollfd p{conn, POLLIN, 0};
            while (poll(&p, 1, 3000) > 0) {
                ssize_t n = read(conn, buf, sizeof buf);
                if (n <= 0) break;
                got += std::size_t(n);
            }
            const std::string text = std::to_string(got);
            (void)!write(report[1], text.data(), text.size());
            _exit(0);
        }
        close(report[1]);
        execl("/bin/sleep", "sleep", "30", nullptr);
        _exit(1);
    }
    close(report[1]);
    copies_.push_back(Copy{listener, {}});
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code ec;
            return std::filesystem::is_socket(sock_path) &&
                   std::filesystem::read_symlink("/proc/" + std::to_string(listener) + "/exe", ec) ==
                       std::filesystem::canonical("/bin/sleep");
        },
        5s));

    Copy second = start({"kestrava://add-device?email=a%40b.c&key=C1-LISTENER-SECRET"});
    EXPECT_EQ(wait_exit(second, 30s), 0) << read_file(second.log);
    EXPECT_EQ(read_file(second.log), "kestrava: the program listening at " + sock_path +
                                         " is not this application; nothing was sent\n");
    std::string received;
    char buf[32];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) received.append(buf, std::size_t(n));
    close(report[0]);
    EXPECT_EQ(received, "0");
}

}  // namespace
}  // namespace kestrava::lib
