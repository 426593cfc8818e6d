/*
 * Tests the client side of the autofill socket against small scripted servers, then the request,
 * language and completion functions without any socket. The socket tests share one path built from
 * the process id, so each one removes or rebinds it and needs it to itself while it runs. They
 * compare the kind of the answer, and some also the exact request text the client sent.
 */
#include "kestrava/autofill/app_link.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "kestrava/autofill/provider.hpp"

namespace kestrava::autofill {
namespace {

using namespace std::chrono_literals;

// A stand-in application: accepts one connection, reads the request line, writes the scripted
// bytes in small pieces and closes.
class ScriptedServer {
  public:
    ScriptedServer(const std::filesystem::path& path, std::string reply) : path_(path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this, reply = std::move(reply)] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            char c;
            while (::read(fd, &c, 1) == 1 && c != '\n') request_.push_back(c);
            // A locked reply of 18 bytes goes out as 7, 7 and 4, so a client that took one read
            // for the whole reply could fail.
            for (std::size_t at = 0; at < reply.size(); at += 7) {
                const auto piece = reply.substr(at, 7);
                (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        });
    }
    // Shutting the listener down wakes accept when no client came; without it the join would hang.
    ~ScriptedServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    // request_ is written by the thread, so it is read only after the join. The empty replacement
    // thread keeps the destructor's join valid, since joining a finished handle twice would throw.
    std::string request() {
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

  private:
    std::filesystem::path path_;
    int listener_ = -1;
    std::thread thread_;
    std::string request_;
};

std::filesystem::path socket_path() {
    return std::filesystem::temp_directory_path() / ("kal-" + std::to_string(::getpid()) + ".sock");
}

// The names follow the order of the alternatives in Answer; reordering them there would give wrong
// names here.
std::string kind(const Answer& a) {
    static const char* names[] = {"password", "passkey", "code", "locked", "cancelled"};
    return names[a.index()];
}

// Short limits keep the failing cases quick; NobodyListening relies on the 300 ms.
LinkOptions quick() {
    LinkOptions o;
    o.retry_for = 300ms;
    o.retry_every = 20ms;
    return o;
}

TEST(AutofillAppLink, RepliesAfterPickAndFill) {
    struct Case {
        std::string reply;
        const char* pick;
        const char* fill;
    };
    const std::string pk =
        R"({"type":"passkey","rp_id":"r","user_handle":"AA==","credential_id":"AA==","authenticator_data":"AA==","signature":"AA==","client_data_hash":"AA=="})";
    // Each row gives a reply and the kind expected from pick, then from fill. A reply that can't
    // be used, such as one without a newline or with a user that isn't a string, is cancelled for
    // pick but locked for fill. An unknown type or a missing password is cancelled for both, while
    // extra members and bytes after the newline are ignored. The last row holds a valid code, but
    // behind 65537 spaces, so it is refused for its length.
    const Case cases[] = {
        {"{\"type\":\"locked\"}\n", "locked", "locked"},
        {"{\"type\":\"cancelled\"}\n", "cancelled", "cancelled"},
        {"{\"type\":\"new\"}\n", "cancelled", "cancelled"},
        {"{\"type\":\"password\",\"user\":\"u\"}\n", "cancelled", "cancelled"},
        {"{\"type\":\"password\",\"user\":\"u\",\"password\":\"p\",\"x\":1}\nnoise", "password", "password"},
        {"{\"type\":\"password\",\"user\":5,\"password\":\"p\"}\n", "cancelled", "locked"},
        {"{\"type\":\"code\",\"code\":\"1\"}", "cancelled", "locked"},  // no newline: no reply
        {pk + "\n", "passkey", "passkey"},
        {"not json\n", "cancelled", "locked"},
        {std::string(65537, ' ') + "{\"type\":\"code\",\"code\":\"1\"}\n", "cancelled", "locked"},
    };
    const auto path = socket_path();
    for (const auto& c : cases) {
        {
            ScriptedServer server(path, c.reply);
            AppLink link(path, quick());
            int connected = 0;
            EXPECT_EQ(kind(link.pick(PickRequest{{"example.com"}, {}, false, {}}, [&] { ++connected; })),
                      c.pick)
                << c.reply.substr(0, 80);
            // The callback must run exactly once per pick, whatever the reply is.
            EXPECT_EQ(connected, 1);
        }
        {
            ScriptedServer server(path, c.reply);
            AppLink link(path, quick());
            EXPECT_EQ(kind(link.fill(FillRequest{"id", {}, true})), c.fill) << c.reply.substr(0, 80);
            // The server thread has been joined by now, so this compares the complete line; the
            // absent passkey is left out rather than sent as null.
            EXPECT_EQ(server.request(), R"({"type":"fill","item":"id","code":true})");
        }
    }
}

TEST(AutofillAppLink, NobodyListening) {
    const auto path = socket_path();
    ::unlink(path.c_str());
    AppLink link(path, quick());
    // One start time covers both calls: fill must give up within 100 ms instead of using the retry
    // window, while pick keeps trying until the 300 ms from quick() have passed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kind(link.fill(FillRequest{"id", {}, false})), "locked");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(kind(link.pick(PickRequest{}, [] { FAIL(); })), "cancelled");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    AppLink deep(std::filesystem::path("/tmp") / std::string(100, 'x'), quick());
    EXPECT_EQ(kind(deep.fill(FillRequest{"id", {}, false})), "locked");
}

TEST(AutofillAppLink, PickReachesAnApplicationThatStartsLater) {
    const auto path = socket_path();
    ::unlink(path.c_str());
    LinkOptions o = quick();
    // Far longer than the 100 ms before the server starts, so a slow machine is unlikely to end
    // the retries first.
    o.retry_for = 5s;
    AppLink link(path, o);
    std::unique_ptr<ScriptedServer> server;
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        server = std::make_unique<ScriptedServer>(path, "{\"type\":\"code\",\"code\":\"42\"}\n");
    });
    const Answer a = link.pick(PickRequest{{"a.com"}, {}, true, std::string("x")}, {});
    // server is set on the other thread, so it may be used only after this join.
    later.join();
    EXPECT_EQ(kind(a), "code");
    EXPECT_EQ(server->request(), R"({"type":"pick","sites":["a.com"],"code":true,"item":"x"})");
}

TEST(AutofillAppLink, ServerThatIsNotTheApplicationIsNotUsed) {
    const auto path = socket_path();
    ScriptedServer server(path, "{\"type\":\"password\",\"user\":\"u\",\"password\":\"p\"}\n");
    LinkOptions o = quick();
    // The check refuses the server even though it has a valid password ready, so locked shows that
    // the reply wasn't used.
    o.server_check = [](int) { return false; };
    AppLink link(path, o);
    EXPECT_FALSE(link.listening());
    EXPECT_EQ(kind(link.fill(FillRequest{"id", {}, false})), "locked");
    // Let the scripted server's accept end.
    const int fd = connect_socket(path);
    ::close(fd);
}

TEST(AutofillAppLink, HangingUpCancelsTheWaitingPick) {
    const auto path = socket_path();
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing here calls accept; the kernel completes connections from the queue, so pick connects
    // and then waits for a reply that never comes.
    ASSERT_EQ(::listen(listener, 4), 0);
    AppLink link(path, quick());
    std::atomic<bool> connected{false};
    // Waits for the callback first, so hang_up meets a pick that is connected and not one still
    // retrying.
    std::thread closer([&] {
        while (!connected) std::this_thread::sleep_for(5ms);
        link.hang_up();
    });
    EXPECT_EQ(kind(link.pick(PickRequest{}, [&] { connected = true; })), "cancelled");
    closer.join();
    ::close(listener);
    ::unlink(path.c_str());
}

TEST(AutofillProgram, LanguageTable) {
    const std::map<std::string, std::string> cases[] = {
        {{"LANG", "pt-PT"}},
        {{"LANG", "PT-br"}},
        {{"LANGUAGE", "pt_BR:en"}, {"LANG", "en_US.UTF-8"}},
        {{"LANGUAGE", ""}, {"LC_ALL", "es_ES"}, {"LANG", "pt_BR"}},
        {},
    };
    // Matched to cases by index. In the fourth row the empty LANGUAGE is skipped and LC_ALL
    // decides before LANG, hence en.
    const char* expected[] = {"pt-BR", "pt-BR", "pt-BR", "en", "en"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& env = cases[i];
        EXPECT_EQ(program_language([&env](const char* name) -> const char* {
                      auto it = env.find(name);
                      return it == env.end() ? nullptr : it->second.c_str();
                  }),
                  expected[i])
            << i;
    }
}

TEST(AutofillProgram, EntriesAndCompletingOnce) {
    auto read = [](const char* text) { return parse_program_request(text); };
    EXPECT_FALSE(read(R"({"sites":[]})"));
    EXPECT_FALSE(read(R"({"entry":"credential_list","entry":"code_list"})"));
    EXPECT_FALSE(read(R"({"entry":"nope"})"));
    EXPECT_FALSE(read(R"({"entry":"code_list","code":"yes"})"));
    auto named = read(R"({"entry":"provide_credential","sites":["a.com"],"item":"id","code":true})");
    ASSERT_TRUE(named);
    const auto step = std::get<AskStep>(entry_step(*named));
    EXPECT_EQ(step.pick, (PickRequest{{"a.com"}, std::nullopt, true, std::string("id")}));
    EXPECT_EQ(std::get<CancelStep>(entry_step(*read(R"({"entry":"provide_without_user_interaction"})"))).code,
              100);
    EXPECT_EQ(std::get<CancelStep>(entry_step(*read(R"({"entry":"passkey_registration"})"))).code, 0);
    // The request has no code member; the code_list entry sets it by itself.
    EXPECT_TRUE(std::get<AskStep>(entry_step(*read(R"({"entry":"code_list","sites":["x"]})"))).pick.code);

    // The first answer must stay: the cancel and the locked fill that follow change neither line
    // nor status.
    Completion done;
    done.answered_pick(PasswordAnswer{"u", "p"});
    done.cancel(1);
    done.answered_fill(LockedAnswer{});
    EXPECT_EQ(done.line().view(), "{\"type\":\"password\",\"user\":\"u\",\"password\":\"p\"}\n");
    EXPECT_EQ(done.status(), 0);
    Completion fill;
    fill.answered_fill(CancelledAnswer{});
    EXPECT_EQ(fill.line().view(), "{\"type\":\"cancel\",\"code\":100}\n");
    EXPECT_EQ(fill.status(), 1);
}

}  // namespace
}  // namespace kestrava::autofill
