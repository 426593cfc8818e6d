/*
 * Runs a real AutofillServer on a Unix socket in a temporary folder and talks to it as a client
 * would. A test connects, writes one request line and takes the resulting event from the inbox,
 * where the server's threads have put it. It then answers through the event's reply slot, or drops
 * the event, and reads the socket until the server closes it. Refused or malformed input has to
 * show up as a closed stream and no event. The server is stopped before the inbox is closed and
 * the folder removed.
 */
#include "kestrava/autofill/server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kestrava::autofill {
namespace {

using namespace std::chrono_literals;

// The main thread's side in these tests: events queue up and are taken one by one.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<AutofillEvent> events;
    // Read without the mutex from the server's threads, hence atomic. Once it is false, a post
    // returns false and the event is not queued.
    std::atomic<bool> open{true};

    EventPost post() {
        // The callable keeps a pointer to this inbox, so the inbox must outlive the server that
        // was given it.
        return [this](AutofillEvent e) {
            if (!open.load()) return false;
            {
                std::lock_guard g(lock);
                events.push_back(std::move(e));
            }
            // Notifying after the mutex is released spares the woken thread from blocking on it
            // again.
            arrived.notify_all();
            return true;
        };
    }
    // The wait is an upper bound, not a delay: an event already queued is returned at once. A test
    // that expects no event sits through the whole wait, which is why those tests pass a short
    // one.
    std::optional<AutofillEvent> take(std::chrono::milliseconds wait = 5s) {
        std::unique_lock g(lock);
        if (!arrived.wait_for(g, wait, [this] { return !events.empty(); })) return std::nullopt;
        // Moved out first, because pop_front destroys the element.
        AutofillEvent e = std::move(events.front());
        events.pop_front();
        return e;
    }
};

// Returns a descriptor that the caller must close, or -1 when the connection is refused.
int connect_to(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short of the array, so the path
    // always ends in a null byte.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns void because gtest's ASSERT macros leave the function with a plain return.
void send_text(int fd, std::string_view text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
}

// Everything the server writes until it ends the stream.
std::string read_all(int fd) {
    // Each read blocks until there is data or the stream ends, so coming back from here shows that
    // the connection is over, and an empty result that nothing was received before that.
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

class AutofillServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep parallel runs apart; anything left under the
        // same name is removed first.
        dir_ = std::filesystem::temp_directory_path() /
               ("kaf-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The server goes first, as it still holds callbacks into this fixture and has its socket
        // in the folder.
        server_.reset();
        inbox_.open = false;
        std::filesystem::remove_all(dir_);
    }
    void start(ServerLimits limits = {}) {
        // The admission callback ignores its argument and reads `admit_` on each call, so a test
        // can change the verdict while the server runs.
        auto server = AutofillServer::start(
            dir_, [this](int) { return admit_.load(); }, inbox_.post(), limits);
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
    }
    std::filesystem::path dir_;
    std::atomic<bool> admit_{true};
    Inbox inbox_;
    std::unique_ptr<AutofillServer> server_;
};

const char* kItem = "0b8a7f4e-2c1d-4e5f-8a9b-0c1d2e3f4a5b";

TEST_F(AutofillServerTest, SocketFileIsPrivateAndStaleFileReplaced) {
    // Binding a Unix socket fails when the path already exists, so starting at all requires the
    // server to clear this ordinary file away.
    std::ofstream(dir_ / "autofill.sock") << "stale";
    start();
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "autofill.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AutofillServerTest, UnknownPeerClosedWithoutAByteAndTakesNoNumber) {
    start();
    admit_ = false;
    int fd = connect_to(server_->path());
    // The line is a valid fill request, so the missing event below can only come from the refusal.
    send_text(fd, std::string("{\"type\":\"fill\",\"item\":\"") + kItem + "\"}\n");
    EXPECT_EQ(read_all(fd), "");
    ::close(fd);
    EXPECT_FALSE(inbox_.take(200ms));
    admit_ = true;
    fd = connect_to(server_->path());
    send_text(fd, "{\"type\":\"show\"}\n");
    EXPECT_EQ(read_all(fd), "");
    ::close(fd);
    ASSERT_TRUE(inbox_.take());
    // Two connections were made, but the refused one must not use up a number.
    EXPECT_EQ(server_->admitted(), 1u);
}

TEST_F(AutofillServerTest, FillWithoutNewlineThenHalfCloseIsAnswered) {
    start();
    const int fd = connect_to(server_->path());
    send_text(fd, std::string("{\"type\":\"fill\",\"code\":true,\"item\":\"") + kItem + "\"}");
    ::shutdown(fd, SHUT_WR);
    auto e = inbox_.take();
    ASSERT_TRUE(e);
    // A reference into the event held by `e`, which has to live until the reply has been sent.
    auto& fill = std::get<event::Fill>(*e).request;
    EXPECT_EQ(vault::item_id_text(*fill.item), kItem);
    EXPECT_TRUE(fill.code);
    EXPECT_EQ(fill.connection, 1u);
    EXPECT_TRUE(fill.reply.send(PasswordAnswer{"me", "p\"w"}));
    EXPECT_EQ(read_all(fd), "{\"type\":\"password\",\"user\":\"me\",\"password\":\"p\\\"w\"}\n");
    ::close(fd);
}

TEST_F(AutofillServerTest, DroppedSlotWritesCancelledAndLockedIsExact) {
    start();
    int fd = connect_to(server_->path());
    send_text(fd, std::string("{\"type\":\"fill\",\"item\":\"") + kItem + "\"}\n");
    {
        // The inner scope destroys the event together with its reply slot, and that alone must
        // make the server write the cancelled line; no send is called.
        auto e = inbox_.take();
        ASSERT_TRUE(e);
    }  // dropped here, unanswered
    EXPECT_EQ(read_all(fd), "{\"type\":\"cancelled\"}\n");
    ::close(fd);
    fd = connect_to(server_->path());
    send_text(fd, std::string("{\"type\":\"fill\",\"item\":\"") + kItem + "\"}\n");
    auto e = inbox_.take();
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::get<event::Fill>(*e).request.reply.send(LockedAnswer{}));
    EXPECT_EQ(read_all(fd), "{\"type\":\"locked\"}\n");
    ::close(fd);
}

TEST_F(AutofillServerTest, LinesThatCloseSilently) {
    start();
    const std::string cases[] = {
        "{\"type\":\"show\"}\n",                          // posts, no reply
        "{\"type\":\"fill\",\"item\":\"not-a-uuid\"}\n",  // no event
        "{\"type\":\"pick\"} trailing\n",                 // no event
        "{\"type\":\"pick\",\"sites\":[\"\xff\"]}\n",     // not UTF-8
        "",                                               // a test connection
    };
    for (const auto& line : cases) {
        const int fd = connect_to(server_->path());
        if (!line.empty()) send_text(fd, line);
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_all(fd), "") << line;
        ::close(fd);
    }
    // Of the five lines just sent, "show" alone may post. One event is taken, and the wait after
    // it shows that the other four left nothing behind.
    auto e = inbox_.take();
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::holds_alternative<event::Show>(*e));
    EXPECT_FALSE(inbox_.take(300ms));
}

TEST_F(AutofillServerTest, PickCarriesSiteAndDropsABadItem) {
    start();
    const int fd = connect_to(server_->path());
    send_text(fd, "{\"type\":\"pick\",\"sites\":[\" example.com \"],\"item\":\"zz\"}\n");
    auto e = inbox_.take();
    ASSERT_TRUE(e);
    auto& pick = std::get<event::Pick>(*e).request;
    ASSERT_TRUE(pick.site);
    EXPECT_EQ(pick.site->origin(), "https://example.com");
    // A pick treats its item as a hint, so the unreadable "zz" is dropped and the request goes on.
    // A fill with a bad item produces no event at all.
    EXPECT_FALSE(pick.item);
    EXPECT_TRUE(pick.reply.send(CodeAnswer{"123456"}));
    EXPECT_EQ(read_all(fd), "{\"type\":\"code\",\"code\":\"123456\"}\n");
    ::close(fd);
    // The watch sees the end after the reply; its hang-up names the connection.
    auto hung = inbox_.take();
    ASSERT_TRUE(hung);
    EXPECT_EQ(std::get<event::HungUp>(*hung).connection, 1u);
}

TEST_F(AutofillServerTest, PickPeerHangingUpIsReported) {
    start();
    const int fd = connect_to(server_->path());
    send_text(fd, "{\"type\":\"pick\"}\n");
    auto e = inbox_.take();
    ASSERT_TRUE(e);
    ::close(fd);
    auto hung = inbox_.take();
    ASSERT_TRUE(hung);
    // The event is still unanswered when the peer leaves. The shared connection number is what
    // lets the receiver match the hang-up to the pending pick.
    EXPECT_EQ(std::get<event::HungUp>(*hung).connection, std::get<event::Pick>(*e).request.connection);
}

TEST_F(AutofillServerTest, SlowLineAndTooManyConnectionsAreClosed) {
    ServerLimits limits;
    limits.line_time = 300ms;
    limits.live_connections = 2;
    start(limits);
    // These two send nothing yet and fill both places. Connections are accepted on another thread,
    // so the loop below waits until both are counted; otherwise the third could take one of their
    // places.
    const int a = connect_to(server_->path());
    const int b = connect_to(server_->path());
    while (server_->live() < 2) std::this_thread::sleep_for(5ms);
    const int c = connect_to(server_->path());
    EXPECT_EQ(read_all(c), "");  // closed at once, beyond the bound
    send_text(a, "{\"type\":");  // never finished: closed once the time is up
    EXPECT_EQ(read_all(a), "");
    // This one never sent a byte, and the same time limit ends it.
    EXPECT_EQ(read_all(b), "");
    for (int fd : {a, b, c}) ::close(fd);
    EXPECT_FALSE(inbox_.take(50ms));
}

TEST(AutofillServerStart, FailuresGiveTheirReasons) {
    // Empty callbacks are enough here, because each start fails before a connection could call
    // them.
    auto none = AutofillServer::start(std::nullopt, {}, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "entity not found");
    // "/tmp/" and 110 letters make 115 characters, already more than the 108 bytes Linux allows
    // for a socket path, before the socket's own name is added.
    auto deep = AutofillServer::start(std::filesystem::path("/tmp") / std::string(110, 'd'), {}, {});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "path must be shorter than SUN_LEN");
    auto missing = AutofillServer::start(std::filesystem::path("/nonexistent-kestrava"), {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrava::autofill
