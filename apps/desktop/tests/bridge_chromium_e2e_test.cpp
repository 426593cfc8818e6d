// A real browser fills a page: headless Chromium loads the project's test extension
// (tests/extension, whose fixed key gives it the test identifier the native-messaging manifest
// admits); its worker starts `kestrava-native-host`, pairs with the real `kestrava` (unlocked on
// Xvfb with a private keyring; the prompt accepted with a click), asks for the logins of the
// loopback page it finds open, fills the page's form and submits it to the page's server here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "command/pairing.hpp"
#include "command_test_support.hpp"
#include "command_view/pairing_prompt.hpp"
#include "i18n/translations.hpp"
#include "keyring_display.hpp"
#include "screenshot_look.hpp"

// Runs one end-to-end check as three cooperating tests in separate roles.
// PairsAndFillsALoopbackPage picks a port, writes a shell script and runs it in a private display
// session; MakeFixture stores a login for that port's page, and Inner drives the browser against
// the application the script started. The environment carries the port and the process id between
// them, while printed lines and log files carry results back. Within Inner, PageServer is both the
// website and the message channel: the extension posts progress to it, and the test thread blocks
// in wait_for until the serving thread records the expected post.
extern char** environ;

namespace kestrava::bridge {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChromium = "/usr/lib/chromium/chromium";
// Contains a space, so the script below wraps it in single quotes; a single quote in the value
// would end that quoting early.
constexpr const char* kVaultPassword = "correct horse";
// Letters, digits and hyphens pass through form encoding unchanged, which lets Inner compare this
// text directly with the posted body.
constexpr const char* kSitePassword = "s3cret-for-the-page";

// The loopback page and its server: a login form at "/", the form's post at "/login", and the
// extension's progress lines at "/log". Every post is kept, in order.
class PageServer {
  public:
    explicit PageServer(std::uint16_t port) {
        // SOCK_CLOEXEC keeps the listener out of the browser and the shell commands that this
        // process starts.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The zeroed structure leaves the port to the next lines; a port of 0 would let the kernel
        // choose, and getsockname then reads back the number really bound.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started last and from the constructor body, when the socket listens and the members
        // declared after thread_ (the lock, the condition and the posts) already exist for serve()
        // to use.
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        // The flag goes up before the shutdown, so that when the shutdown wakes a blocked accept4
        // the loop sees it and ends. The descriptor is closed only after the join, since until
        // then the thread may still use its number.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // The body of the first post to `path` whose body starts with `prefix`, waiting for it;
    // none once the extension reports a failure.
    std::optional<std::string> wait_for(const std::string& path, const std::string& prefix,
                                        std::chrono::seconds limit = 60s) {
        std::unique_lock guard(lock_);
        std::optional<std::string> found;
        // The predicate scans all kept posts under the lock, before sleeping and after each wake,
        // so a post that came before this call still counts. A recorded failure stays in the list
        // and therefore also ends later waits at once.
        changed_.wait_for(guard, limit, [&] {
            bool failed = false;
            for (const auto& [p, body] : posts_) {
                // rfind with position 0 is a starts-with test; an empty prefix matches any body,
                // which is how Inner waits for the form's post.
                if (p == path && body.rfind(prefix, 0) == 0) found = body;
                failed |= p == "/log" && body.rfind("failed", 0) == 0;
            }
            return found.has_value() || failed;
        });
        return found;
    }
    std::string log() {
        std::lock_guard guard(lock_);
        std::string out;
        for (const auto& [p, body] : posts_) out += p + " " + body + "\n";
        return out;
    }

  private:
    // Clients are answered one at a time on this single thread, so a slow one delays the next.
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            answer(client);
            ::close(client);
        }
    }
    void answer(int client) {
        std::string request;
        char buffer[4096];
        std::size_t body_at = std::string::npos, length = 0;
        // Reads until the headers are complete and the announced body has arrived. With the blank
        // line at offset 196 and a content length of 50, body_at becomes 200 and the loop goes on
        // until 250 bytes are held. Without a length header it stays 0 and the end of the headers
        // suffices.
        while (body_at == std::string::npos || request.size() < body_at + length) {
            pollfd p{client, POLLIN, 0};
            // A connection that stays silent for five seconds is dropped without a reply, so an
            // idle one cannot hold the only serving thread for good.
            if (::poll(&p, 1, 5000) != 1) return;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, std::size_t(got));
            if (body_at == std::string::npos && (body_at = request.find("\r\n\r\n")) != std::string::npos) {
                body_at += 4;
                std::string head = request.substr(0, body_at);
                // Header names are case-insensitive, so a lowercased copy is searched; the request
                // itself keeps its case for the path and the body.
                for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (auto at = head.find("content-length:"); at != std::string::npos)
                    length = std::stoul(head.substr(at + 15));
            }
        }
        // For "POST /login HTTP/1.1" the first space is at 4, so the path starts at 5 and runs six
        // characters to the space at 11.
        const std::string method = request.substr(0, request.find(' '));
        const auto path_at = request.find(' ') + 1;
        const std::string path = request.substr(path_at, request.find(' ', path_at) - path_at);
        // Other GET requests, such as one for an icon, keep this empty body and still get a 200
        // reply.
        std::string reply_body;
        if (method == "GET" && path == "/") {
            reply_body =
                "<!doctype html><title>Sign in</title><form method=post action=/login>"
                "<input name=username><input name=password type=password><button>Sign in</button></form>";
        } else if (method == "POST") {
            // The lock covers the append and the notification but is released before the send, so
            // a waiting test is not held up by the network.
            std::lock_guard guard(lock_);
            posts_.emplace_back(path, request.substr(body_at, length));
            changed_.notify_all();
            reply_body = "ok";
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
            std::to_string(reply_body.size()) + "\r\n\r\n" + reply_body;
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destroying thread writes it while the serving thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    // Shared by the serving and the test thread; read and written only with lock_ held.
    std::deque<std::pair<std::string, std::string>> posts_;
};

// A loopback port free at the moment: the fixture's login names it before the page is served.
std::uint16_t free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind takes one the kernel picks and getsockname tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

// The port variable must be set, as a null pointer cannot be appended to a string; MakeFixture
// checks it first. The result has to equal PageServer::url() for the same port, or the stored
// login would not belong to the served page.
std::string page_url() {
    return std::string("http://127.0.0.1:") + std::getenv("KESTRAVA_PAGE_PORT") + "/";
}

// Returns standard output without its trailing newlines, so a printed window id can go straight
// into another command line. A command that cannot start gives an empty string, and the exit
// status is dropped.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(BridgeInChromium, MakeFixture) {
    const char* dir = std::getenv("KESTRAVA_DISPLAY_FIXTURE");
    if (dir == nullptr || std::getenv("KESTRAVA_PAGE_PORT") == nullptr)
        GTEST_SKIP() << "runs only inside PairsAndFillsALoopbackPage's session";
    const vault::Item items[] = {
        testing_support::login_item(1, "Loopback", "ana@loopback.test", {page_url()}, kSitePassword),
    };
    testing_support::make_keyring_fixture(dir, kVaultPassword, items);
}

// The browser's side, run by PairsAndFillsALoopbackPage inside its session once the window is
// unlocked: the page served, Chromium started on it, the prompt accepted, the post awaited.
TEST(BridgeInChromium, Inner) {
    // These variables come from the outer script's command line; an ordinary run of the test
    // binary lacks them and skips.
    const char* app_pid = std::getenv("APPPID");
    const char* home = std::getenv("HOME");
    const char* port = std::getenv("KESTRAVA_PAGE_PORT");
    if (std::getenv("KESTRAVA_CHROMIUM_E2E") == nullptr || app_pid == nullptr || home == nullptr ||
        port == nullptr)
        GTEST_SKIP() << "runs only inside PairsAndFillsALoopbackPage's session";
    PageServer page(std::uint16_t(std::stoi(port)));
    // The window before the pairing: its prompt shows as a change from this.
    const std::string window = shell(std::string("xdotool search --all --onlyvisible --pid ") + app_pid +
                                     " --name '^Kestrava$' | head -1");
    const std::filesystem::path unprompted = std::filesystem::path(home) / "unprompted.png";
    ASSERT_TRUE(testing_support::picture_of_window(window, unprompted));
    // Must be the folder the outer script creates before the application starts, because the host
    // manifest is registered beneath it and the browser looks there.
    const std::string profile = std::string(home) + "/.config/chromium";
    // Switching off the DisableLoadExtensionCommandLineSwitch feature is what keeps
    // --load-extension working in browsers that would otherwise ignore it.
    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-features=DisableLoadExtensionCommandLineSwitch",
                                     "--user-data-dir=" + profile,
                                     "--load-extension=" KESTRAVA_SOURCE_DIR "/tests/extension"};
    // Chromium refuses to start as root with its sandbox; users never run it so.
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    args.push_back(page.url());
    // The pointers refer to the strings inside args, so args must not grow or change from here
    // until the spawn. The list ends in a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output is opened on descriptor 1 first and then duplicated onto 2, so both streams share one
    // log, which the outer test prints on failure.
    posix_spawn_file_actions_addopen(&actions, 1, (std::string(home) + "/chromium.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t browser = -1;
    ASSERT_EQ(posix_spawn(&browser, kChromium, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    const auto code_line = page.wait_for("/log", "code ");
    ASSERT_TRUE(code_line) << page.log();
    // Skips the five characters of "code ", so "code 1234" yields "1234".
    const std::string code = code_line->substr(5);

    // The prompt is answered in the window, as the owner would.
    i18n::set_current_locale("en");
    testing_support::use_screenshot_look();
    // A second copy of the prompt, built in this process only to learn where its accept button
    // lies. Locale, look, text and size have to match the application's window, or the click would
    // land elsewhere.
    command_view::PairingPrompt prompt;
    prompt.resize(800, 540);
    prompt.set_text(*command::pending_pairing_prompt(command::PairingRequest{code, "Chromium test", 1},
                                                     i18n::tr("pairing.unknownBrowser")));
    prompt.show();
    prompt.resize(800, 540);
    // Looked up by object name; renaming the button would give null here.
    auto* accept = prompt.findChild<QPushButton*>("pairing-accept");
    // The centre in prompt coordinates serves as the offset within the real window. A 100 by 30
    // button placed at (400, 480) has its centre at (49, 14), giving (449, 494).
    const QPoint at = accept->mapTo(&prompt, accept->rect().center());
    // Clicking before the real window has changed from its earlier picture would hit whatever was
    // shown before the prompt.
    ASSERT_TRUE(
        testing_support::wait_for_window_change(window, unprompted, "the pairing prompt in the window"));
    (void)shell("xdotool mousemove --window " + window + " " + std::to_string(at.x()) + " " +
                std::to_string(at.y()) + " click 1");

    const auto posted = page.wait_for("/login", "");
    ::kill(browser, SIGTERM);
    ::waitpid(browser, nullptr, 0);
    // The browser has already been stopped and reaped, so returning early here leaves no process
    // behind.
    ASSERT_TRUE(posted) << page.log();
    // Form encoding turns "@" into "%40" and keeps the fields in page order; the button has no
    // name and so adds nothing.
    EXPECT_EQ(*posted, std::string("username=ana%40loopback.test&password=") + kSitePassword) << page.log();
    EXPECT_NE(page.log().find("/log filled"), std::string::npos) << page.log();
}

TEST(BridgeInChromium, PairsAndFillsALoopbackPage) {
#ifndef KESTRAVA_HOST_ADMITS_TESTS
    // The skip returns from the test, so nothing below runs in such a build.
    GTEST_SKIP() << "the manifests allow the test extension only with KESTRAVA_NATIVE_HOST_TEST_PARENT";
#endif
    if (::access(kChromium, X_OK) != 0)
        GTEST_SKIP() << kChromium << " is missing (scripts/deps installs chromium)";
    if (!testing_support::have_keyring_display_tools() || !testing_support::have_tool("compare")) {
        GTEST_SKIP()
            << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon or imagemagick missing (scripts/deps "
               "installs them)";
    }
    testing_support::TempFolder dir;
    ::setenv("KESTRAVA_PAGE_PORT", std::to_string(free_port()).c_str(), 1);
    // The port variable set just above is inherited by the session, so the fixture and Inner agree
    // on the page's address. The manifest is printed without spaces or newlines so that its layout
    // cannot affect the search below, and the status line follows Inner directly because $? holds
    // only the last command's result.
    std::string script = std::string(R"SH(export QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data"
# The browser's folder exists before the start, so the application registers its host there.
mkdir -p "$HOME/.config/chromium"
"$APP" >app.out 2>app.err &
APPPID=$!
)SH") + testing_support::kAppWindowFunctions +
                         R"SH(unlock '$PASSWORD'
echo "manifest $(tr -d ' \n' <"$HOME/.config/chromium/NativeMessagingHosts/com.tormavelink.kestrava.json")"
APPPID=$APPPID KESTRAVA_CHROMIUM_E2E=1 QT_QPA_PLATFORM=offscreen "$TESTS" --gtest_filter=BridgeInChromium.Inner >inner.log 2>&1
echo "inner status $? at ${SECONDS}s"
end_session
)SH";
    // Filled in here because the shell would not expand a variable inside single quotes; 9 is the
    // length of "$PASSWORD".
    script.replace(script.find("$PASSWORD"), 9, kVaultPassword);
    const std::string result =
        testing_support::run_in_keyring_display(dir, "BridgeInChromium.MakeFixture", script, 300);
    ::unsetenv("KESTRAVA_PAGE_PORT");
    // Checked before the expectations, since a session that never started would fail them all.
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    const std::string inner = testing_support::read_file(dir / "inner.log");
    // The click position in Inner is computed for exactly this window size.
    EXPECT_NE(result.find("unlocked 800x540"), std::string::npos) << result;
    EXPECT_NE(result.find("\"chrome-extension://" KESTRAVA_TEST_EXTENSION_ID "/\""), std::string::npos)
        << result;
    EXPECT_NE(result.find("inner status 0"), std::string::npos)
        << result << inner << testing_support::read_file(dir / "chromium.log");
    // Even when the page was filled, a "kestrava:" message among the application's errors fails
    // the test.
    const std::string err = testing_support::app_errors(dir / "app.err");
    EXPECT_EQ(err.find("kestrava:"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrava::bridge
