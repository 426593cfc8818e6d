// `kestrava-native-host` as a real process: started by this program (the test build's allowed
// parent) or by a shell, talking to a real listener at the socket path over real pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrava/platform/socket_path.hpp"
#include "kestrava/testing/waits.hpp"
#include "scoped_env.hpp"

// Runs the built host as a child process and checks its exit status, its output and what reaches
// the application's end of the socket. Each test gets a temporary folder with a copy of the host,
// and a scripted listener can stand in for the application. The usual order is to start the
// listener, start the host, take the accepted connection over the control socket, exchange frames,
// then finish the host and close the case. The fixture holds the process ids and descriptors of
// one host and one listener at a time, so a case must be closed before the next begins.
extern char** environ;

namespace kestrava::native_host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The limit applies to each poll, not to a whole read or test, so a stream that keeps delivering
// bytes can take longer in total.
constexpr int kLimitMs = 20'000;

// Builds the four-byte length in native byte order and then the payload. It is written apart from
// the host's own frame code, so a mistake there is not mirrored here.
std::string wire_frame(std::string_view payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    out.append(payload);
    return out;
}

bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A closed peer also makes poll return 1, and the read that follows then gives 0. False
    // therefore means that time ran out or poll failed.
    return ::poll(&p, 1, kLimitMs) == 1;
}

// Exactly `n` bytes, or fewer when the stream ends first (or nothing comes in time).
std::string read_exact(int fd, std::size_t n) {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n && wait_readable(fd)) {
        // A pipe or socket may return part of what was asked, so the loop continues from `done`.
        // Asking for no more than the remainder leaves later bytes in the stream for the next
        // check.
        const ssize_t got = ::read(fd, out.data() + done, n - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
}

// Ends at the end of the stream, on a read error or when nothing comes in time, and returns what
// it has in each case. A caller that expects the end must have closed its own copies of the
// writing end first.
std::string read_to_end(int fd) {
    std::string out;
    char buffer[65536];
    while (wait_readable(fd)) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

void write_text(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A fatal assertion leaves only this function, so the caller carries on after a failed
        // write.
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

// Takes the descriptor by reference and marks it closed, so repeating the call does nothing. Tests
// close a descriptor early and the later cleanup passes over it.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The exit status (128 + signal when killed), or none when the process is still running after
// the time limit (it is then killed).
std::optional<int> wait_exit(pid_t pid) {
    // A pidfd becomes readable when its process ends, which gives the wait a time limit that
    // waitpid lacks. It does not reap the child, so waitpid still follows.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const bool ended = ::poll(&p, 1, kLimitMs) == 1;
        ::close(pidfd);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            // The killed child has been reaped by now, so its id must not be waited for again.
            return std::nullopt;
        }
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
    // A process ended by signal 9 gives 137, which cannot be mistaken for the 0 or 1 that the
    // tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The socket path as the rule defines it, computed here on its own: FNV-1a over the folder.
std::string expected_socket_path(const std::string& data_home, const std::string& cache_home) {
    const std::string folder = data_home + "/com.tormavelink.kestrava";
    const std::string joined = folder + "/bridge.sock";
    // The limit counts the joined path in bytes: 103 is used as it stands and 104 goes on to the
    // hashed name.
    if (joined.size() < 104) return joined;
    std::uint64_t hash = 14695981039346656037ULL;
    // Each byte is mixed in before the multiplication, and the product wraps at 64 bits. Reading
    // the bytes as unsigned keeps values above 127 from being sign-extended into the hash. The
    // folder is hashed without the socket's file name.
    for (unsigned char c : folder) hash = (hash ^ c) * 1099511628211ULL;
    // Sixteen digits and the terminating null. The zero padding keeps the name the same length
    // even for a small hash.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return cache_home + "/com.tormavelink.kestrava.sockets/" + hex + ".sock";
}

// Holds one host and one listener with their pipes and sockets. Descriptors and process ids are -1
// while there is none, which lets the cleanup run after a test that stopped at any point.
class NativeHost : public testing::Test {
  protected:
    void SetUp() override {
#ifndef KESTRAVA_NATIVE_HOST_TEST_PARENT_ON
        GTEST_SKIP()
            << "the host admits this program as its parent only with KESTRAVA_NATIVE_HOST_TEST_PARENT";
#endif
        // mkdtemp writes the final name into this array, so it must be writable. The short root
        // matters too, because it is part of the socket path: the default one comes to 57 bytes.
        char pattern[] = "/tmp/knh-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        bin_ = root_ / "bin";
        home_ = root_ / "home";
        use_data_home(root_ / "data");
        cache_ = root_ / "cache";
        fs::create_directories(bin_);
        fs::create_directories(home_);
        // Binding a socket does not create folders, so the folder for hashed names must exist
        // before a listener starts there.
        fs::create_directories(cache_ / "com.tormavelink.kestrava.sockets");
        // The host looks for `kestrava` in the folder of its own executable. A copy puts that
        // folder under the test's control, whereas a symbolic link would resolve to the build
        // folder.
        fs::copy_file(KESTRAVA_NATIVE_HOST_BINARY, host_path());
    }
    // Closing the pipes and the connection first gives a host that is still running its end of
    // input, so the wait after it can finish. This also runs when the test was skipped, hence the
    // checks for unset values.
    void TearDown() override {
        close_fd(host_in_);
        close_fd(host_out_);
        close_fd(host_err_);
        close_fd(connection_);
        if (host_ > 0) (void)wait_exit(host_);
        close_fd(control_);
        // The listener may still be waiting in accept, where it does not notice the control socket
        // closing, so it is killed instead of waited for.
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
        if (!root_.empty()) fs::remove_all(root_);
    }

    fs::path host_path() const {
        return bin_ / "kestrava-native-host";
    }
    // Worked out anew on each call from the current data folder, so that folder must be set before
    // the listener starts.
    std::string socket_path() const {
        return expected_socket_path(data_.string(), cache_.string());
    }
    void use_data_home(const fs::path& data) {
        data_ = data;
        fs::create_directories(data_ / "com.tormavelink.kestrava");
    }

    // This is the complete environment of a spawned host; the test program's own is not inherited.
    // The sanitizer options are the exception, so an instrumented host keeps its settings.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"HOME=" + home_.string(), "XDG_DATA_HOME=" + data_.string(),
                                        "XDG_CACHE_HOME=" + cache_.string(), "PATH=/usr/bin:/bin"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        }
        return env;
    }

    // Starts `argv` with its three standard streams on pipes (standard input from /dev/null
    // or from `input` when given).
    pid_t spawn(std::vector<std::string> argv, bool null_input = false, int input = -1) {
        int in[2], out[2], err[2];
        // Close-on-exec keeps the parent's ends out of the child. A host that held the writing end
        // of its own input would never see that input end. The copies made by dup2 lose the flag
        // and stay open.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // `null_input` wins over `input`. In both of these cases the new input pipe has no reader
        // in the child, though `host_in_` still refers to it.
        if (null_input)
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, input >= 0 ? input : in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The pointer arrays below point into these strings, so `env` and `argv` must stay alive
        // and unchanged until posix_spawn returns.
        auto env = environment();
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The old values are overwritten without being closed, so the previous host's descriptors
        // must have been closed before another spawn.
        host_in_ = in[1];
        host_out_ = out[0];
        host_err_ = err[0];
        host_ = pid;
        return pid;
    }
    // Spawned directly, so this program is the parent that the host checks.
    void start_host() {
        spawn({host_path().string()});
    }

    // Ends the host's standard input and waits for it; its remaining output is kept.
    int finish_host() {
        // The end of input is what stops a host that is still relaying or waiting for a start
        // request, so it must come before the wait.
        close_fd(host_in_);
        auto status = wait_exit(host_);
        host_ = -1;
        // What the host wrote stays in the pipe after it exits. Since nothing reads while it is
        // being waited for, a test must take large output beforehand or the host would block on a
        // full pipe.
        rest_of_output_ = read_to_end(host_out_);
        stderr_ = read_to_end(host_err_);
        // A host that had to be killed for running too long gives -1, which matches no expected
        // status.
        return status.value_or(-1);
    }

    // Starts the scripted listener from `program` at the socket path and waits until it listens.
    void start_server(const fs::path& program) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The listener has its control socket fixed at descriptor 3.
        posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
        std::string name = program.string(), path = socket_path();
        char* argv[] = {name.data(), path.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&server_, name.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        control_ = pair[0];
        // The byte is sent only after listen has succeeded, so a host started from here on finds
        // the socket ready.
        ASSERT_EQ(read_exact(control_, 1), "r") << "the listener did not start at " << path;
    }
    // Closes what one case opened: the host's pipes, the connection and the listener, which
    // ends once its control socket closes.
    void end_case() {
        close_fd(host_out_);
        close_fd(host_err_);
        close_fd(connection_);
        // Must come before the wait: after handing over its connection the listener reads this
        // socket until it ends, and the waitpid below has no time limit.
        close_fd(control_);
        if (server_ > 0) ::waitpid(server_, nullptr, 0);
        server_ = -1;
    }
    // The scripted listener as `kestrava` beside the host, as the application would be.
    void start_app_server() {
        // copy_file refuses to replace an existing file, so a test that calls this again removes
        // the earlier copy first.
        fs::copy_file(KESTRAVA_NATIVE_HOST_TEST_SERVER, bin_ / "kestrava");
        start_server(bin_ / "kestrava");
    }

    // The connection the host made, as the listener accepted it.
    void take_connection() {
        ASSERT_TRUE(wait_readable(control_));
        char tag = 0;
        iovec part{&tag, 1};
        // Room for one descriptor in the control message, aligned as its header requires.
        alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
        // The descriptor travels with a single tag byte, hence the 1. The flag keeps a process
        // started later from inheriting the connection and holding it open.
        ASSERT_EQ(::recvmsg(control_, &message, MSG_CMSG_CLOEXEC), 1);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        ASSERT_NE(header, nullptr);
        // The number is this process's own descriptor for the connection. The listener closes its
        // copy, so closing this one is what the host sees as the application hanging up.
        std::memcpy(&connection_, CMSG_DATA(header), sizeof connection_);
    }

    fs::path root_, bin_, home_, data_, cache_;
    pid_t host_ = -1, server_ = -1;
    int host_in_ = -1, host_out_ = -1, host_err_ = -1, control_ = -1, connection_ = -1;
    std::string rest_of_output_, stderr_;
};

TEST_F(NativeHost, AShellAsParentIsRefusedBeforeAnythingIsRead) {
    const std::string refusal = "kestrava-native-host: only a browser may start this program\n";
    // The refusal is checked byte for byte, with its line break.
    ASSERT_EQ(refusal.size(), 60u);
    for (bool null_input : {true, false}) {
        SCOPED_TRACE(null_input ? "standard input at /dev/null"
                                : "a start request waiting on standard input");
        int pending[2];
        ASSERT_EQ(::pipe2(pending, O_CLOEXEC), 0);
        const std::string request = wire_frame(R"({"type":"start_app"})");
        write_text(pending[1], request);
        // The shell stays the parent: it has more to do after the host ends.
        spawn({"/bin/sh", "-c", "\"$0\"; status=$?; exit $status", host_path().string()}, null_input,
              pending[0]);
        // The shell exits with the host's status, so this is the host's own 1.
        EXPECT_EQ(finish_host(), 1);
        EXPECT_EQ(stderr_, refusal);
        EXPECT_EQ(rest_of_output_, "");
        ::close(pending[1]);
        // Only in this round was the pipe the host's input. Its writing end has just been closed
        // so that the read can end, and getting the whole request back shows that none of it was
        // consumed.
        if (!null_input) {
            EXPECT_EQ(read_to_end(pending[0]), request) << "the host read its input";
        }
        ::close(pending[0]);
        end_case();
    }
}

// Frames pass unchanged both ways until one side ends; the status says whether it ended cleanly.
TEST_F(NativeHost, RelaysFramesBetweenTheBrowserAndTheApp) {
    // One more than the largest payload, 1,048,576 bytes. Only the length is needed to trigger the
    // refusal.
    const std::uint32_t over = 1'048'577;
    const std::string over_header(reinterpret_cast<const char*>(&over), 4);
    std::string largest(1'048'576, '\0');
    // The pattern repeats every 251 bytes, which does not divide usual buffer sizes. A block lost
    // or moved by 4096 bytes shifts it by 80 places and shows up in the comparison.
    for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 7 % 251);
    // The pipes and the socket hold far less than the largest frame: one side writes on a
    // thread while the other reads.
    const auto pass = [](int to, int from, const std::string& bytes) {
        std::thread writer([&] { write_text(to, bytes); });
        // Reads just as many bytes as were sent, so anything extra from the host stays behind for
        // the check on its remaining output.
        const std::string got = read_exact(from, bytes.size());
        writer.join();
        return got == bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> script;
        // Set by the direction from the application: a clean end there gives 0, a bad or cut frame
        // 1. When the browser's side ends or fails, the relay thread shuts the socket down, the
        // main thread reads a clean end, and the status is 0.
        int status;
    };
    const Case cases[] = {
        {"zero-length frames both ways",
         [&] {
             EXPECT_TRUE(pass(host_in_, connection_, wire_frame("")));
             EXPECT_TRUE(pass(connection_, host_out_, wire_frame("")));
         },
         0},
        {"frames of the largest length both ways",
         [&] {
             EXPECT_TRUE(pass(host_in_, connection_, wire_frame(largest)));
             EXPECT_TRUE(pass(connection_, host_out_, wire_frame(largest)));
         },
         0},
        {"one byte over the limit from the app", [&] { write_text(connection_, over_header + "x"); }, 1},
        {"one byte over the limit from the browser shuts the connection down",
         [&] {
             write_text(host_in_, over_header);
             // Empty means both that the length was not passed on and that the connection ended
             // while the browser's input was still open.
             EXPECT_EQ(read_to_end(connection_), "");
         },
         0},
        {"the browser closes its input between frames",
         [&] {
             EXPECT_TRUE(pass(host_in_, connection_, wire_frame(R"({"m":1})")));
             close_fd(host_in_);
             EXPECT_EQ(read_to_end(connection_), "");
         },
         0},
        {"the app closes the connection between frames",
         [&] {
             EXPECT_TRUE(pass(connection_, host_out_, wire_frame(R"({"n":2})")));
             close_fd(connection_);
         },
         0},
        {"the app closes the connection inside a frame",
         [&] {
             // Seven of the fourteen bytes: the whole length and three of the ten payload bytes.
             write_text(connection_, wire_frame("0123456789").substr(0, 7));
             close_fd(connection_);
         },
         1},
    };
    start_app_server();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_host();
        take_connection();
        c.script();
        EXPECT_EQ(finish_host(), c.status);
        EXPECT_EQ(rest_of_output_, "");
        EXPECT_EQ(stderr_, "");
        // The listener hands over one connection; the next case gets a fresh one.
        end_case();
        start_server(bin_ / "kestrava");
    }
}

// Nothing to relay to: the host says so, waits for the exact start request, starts the app
// beside it and says that too.
TEST_F(NativeHost, StartsTheAppOnlyWhenAskedAndWhenItIsThere) {
    const fs::path marker = root_ / "started";
    struct Case {
        const char* name;
        enum { Script, None, Folder } beside;
        std::vector<std::string> frames;
        int status;
        bool started;
    };
    const Case cases[] = {
        {"a start request over several lines", Case::Script, {"{ \"type\" :\n \"start_app\" }"}, 0, true},
        {"look-alikes are dropped and the host keeps waiting",
         Case::Script,
         {R"({"type":"start_app","x":1})", R"({"type":"start_app"}x)", R"({'type':'start_app'})", "",
          R"({"type":"start_app"})"},
         0,
         true},
        {"input ends after a look-alike", Case::Script, {R"({"type":"start_app","x":1})"}, 1, false},
        {"no kestrava beside the host", Case::None, {R"({"type":"start_app"})"}, 1, false},
        {"kestrava beside the host is a folder", Case::Folder, {R"({"type":"start_app"})"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a file, a folder or nothing at all, whichever the previous case left.
        fs::remove_all(bin_ / "kestrava");
        fs::remove(marker);
        if (c.beside == Case::Script) {
            // Records its process and session ids and where its standard input comes from.
            std::ofstream(bin_ / "kestrava")
                << "#!/bin/sh\nread -r pid comm state ppid group session rest </proc/self/stat\n"
                << "echo \"$pid $session $(readlink /proc/$pid/fd/0)\" >" << marker.string() << ".tmp && mv "
                << marker.string() << ".tmp " << marker.string() << "\n";
            // A newly written file is not executable, and the host could not start the script
            // without this.
            fs::permissions(bin_ / "kestrava", fs::perms(0700));
        } else if (c.beside == Case::Folder) {
            fs::create_directories(bin_ / "kestrava");
        }
        start_host();
        // Four length bytes and 26 of payload, 0x1a in the next check. The explicit size there
        // keeps the null bytes that a plain literal would stop at.
        const std::string unavailable = read_exact(host_out_, 30);
        EXPECT_EQ(unavailable.substr(0, 4), std::string("\x1a\0\0\0", 4));
        EXPECT_EQ(unavailable.substr(4), R"({"type":"app_unavailable"})");
        for (const auto& f : c.frames) write_text(host_in_, wire_frame(f));
        // Closing the input here is also what ends the host in the case where only a look-alike
        // was sent.
        EXPECT_EQ(finish_host(), c.status);
        EXPECT_EQ(rest_of_output_, c.started ? wire_frame(R"({"type":"app_starting"})") : "");
        EXPECT_EQ(stderr_, "");
        end_case();
        if (!c.started) {
            EXPECT_FALSE(fs::exists(marker));
            continue;
        }
        // The host exits without waiting for the program it started, so the record may come later.
        // The script writes to another name and then renames it, so once the marker exists it is
        // complete.
        testing_support::wait_until_polled([&] { return fs::exists(marker); }, 10s,
                                           {"the started program's record"});
        std::ifstream record(marker);
        long pid = 0, session = 0;
        std::string input;
        ASSERT_TRUE(record >> pid >> session >> input) << "the app beside the host did not start";
        // A process whose id equals its session id leads that session, so it has left the host's.
        EXPECT_EQ(pid, session) << "not in a session of its own";
        EXPECT_EQ(input, "/dev/null");
    }
}

// The host and the application put the bridge socket at the same bytes: as is at 103 bytes,
// under the caches folder from 104.
TEST_F(NativeHost, ConnectsWhereTheApplicationListens) {
    for (std::size_t length : {std::size_t{103}, std::size_t{104}}) {
        SCOPED_TRACE(length);
        const std::string tail = "/com.tormavelink.kestrava/bridge.sock";
        const std::string base = root_.string() + "/d";
        // The padding brings the full path to the wanted length: with a 15-byte root the base is
        // 17 bytes and the tail 37, which leaves 49 letters for 103 and 50 for 104.
        use_data_home(base + std::string(length - tail.size() - base.size(), 'x'));
        const std::string path = socket_path();
        ASSERT_EQ((data_.string() + tail).size(), length);
        EXPECT_EQ(path.starts_with(cache_.string() + "/"), length == 104);

        std::optional<fs::path> application;
        {
            // bridge_socket_path runs inside this program, so it needs the values that a spawned
            // host gets from environment().
            platform::ScopedEnv env;
            env.set("HOME", home_.string());
            env.set("XDG_DATA_HOME", data_.string());
            env.set("XDG_CACHE_HOME", cache_.string());
            // The application's own data-folder override does not move the bridge socket.
            env.set("KESTRAVA_APP_DATA_DIR", (root_ / "elsewhere").string());
            application = platform::bridge_socket_path();
        }
        ASSERT_TRUE(application.has_value());
        EXPECT_EQ(application->string(), path);

        // The second round would otherwise fail to copy the listener over the first one's file.
        fs::remove(bin_ / "kestrava");
        start_app_server();
        start_host();
        take_connection();
        write_text(host_in_, wire_frame("{}"));
        // Six bytes, four of length and two of payload. Their arrival shows that the host itself
        // chose the path the listener was given.
        EXPECT_EQ(read_exact(connection_, 6), wire_frame("{}"));
        EXPECT_EQ(finish_host(), 0);
        end_case();
    }
}

// A listener at the right path that is not the application beside the host gets nothing.
TEST_F(NativeHost, RelaysToNoOtherProgram) {
    struct Case {
        const char* name;
        fs::path program;
    };
    // One program has the wrong folder and the other the right folder but the wrong name, so
    // neither half of the path is enough alone.
    const Case cases[] = {
        {"the scripted listener where it was built", KESTRAVA_NATIVE_HOST_TEST_SERVER},
        {"the same program beside the host under another name", bin_ / "kestrava-other"},
    };
    fs::copy_file(KESTRAVA_NATIVE_HOST_TEST_SERVER, bin_ / "kestrava-other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_server(c.program);
        start_host();
        // This succeeds although the host turns the listener down, because the peer can be checked
        // only after connecting.
        take_connection();
        EXPECT_EQ(read_exact(host_out_, 30), wire_frame(R"({"type":"app_unavailable"})"));
        // Not a start request, so the host drops it and then exits with 1 when its input ends.
        write_text(host_in_, wire_frame(R"({"secret":1})"));
        EXPECT_EQ(finish_host(), 1);
        EXPECT_EQ(read_to_end(connection_), "") << "the host wrote to a stranger";
        end_case();
    }
}

}  // namespace
}  // namespace kestrava::native_host
