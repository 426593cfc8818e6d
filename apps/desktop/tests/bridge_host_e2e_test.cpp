// The browser bridge from end to end: this program plays the extension (its cryptography its own,
// written against OpenSSL) and starts the real `kestrava-native-host` as a browser would; the
// host reaches the real `kestrava`, unlocked on a fixture vault on Xvfb with a private keyring.
// The pairing is accepted with a click on the window's prompt; then the frames that must end a
// connection, the live-connection limit, the pushes that follow the vault, and saving, suggesting
// and filling a login, all through the host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_process.hpp"
#include "command/pairing.hpp"
#include "command_test_support.hpp"
#include "command_view/pairing_prompt.hpp"
#include "extension_session.hpp"
#include "i18n/translations.hpp"
#include "keyring_display.hpp"
#include "screenshot_look.hpp"

namespace kestrava::bridge {
namespace {

using namespace std::chrono_literals;
using testing_support::extension::base64;
using testing_support::extension::Bytes;
using testing_support::extension::bytes_of;
using testing_support::extension::Host;
using testing_support::extension::joined;
using testing_support::extension::json_member;
using testing_support::extension::Pairing;
using testing_support::extension::unbase64;
namespace ext = testing_support::extension;

constexpr const char* kE2ePassword = "correct horse";
constexpr const char* kMailPassword = "s3cret-for-mail";
constexpr const char* kSavedPassword = "n3w-pass-from-page";

std::filesystem::path host_program() {
    return std::filesystem::path(KESTRAVA_APP_BINARY).parent_path() / "kestrava-native-host";
}

// A connection through the host beside the test build's `kestrava`, as the test extension.
class Extension : public ext::Extension {
  public:
    Extension() : ext::Extension(host_program(), KESTRAVA_TEST_EXTENSION_ID) {}
};

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The application's own visible window, driven with xdotool on the session's display.
class AppWindow {
  public:
    explicit AppWindow(std::string pid) : pid_(std::move(pid)) {}
    std::string id() const {
        return run("xdotool search --all --onlyvisible --pid " + pid_ +
                   " --name '^Kestrava$' 2>/dev/null | head -1");
    }
    std::string geometry() const {
        const std::string w = id();
        if (w.empty()) return {};
        return run("xdotool getwindowgeometry " + w + " 2>/dev/null | sed -n 's/.*Geometry: //p'");
    }
    bool wait_for(const std::string& size, std::chrono::seconds limit = 90s) const {
        return testing_support::wait_until([&] { return geometry() == size; }, limit);
    }
    void focus() const {
        const std::string w = id();
        (void)run("xdotool windowactivate --sync " + w + " >/dev/null 2>&1 || xdotool windowfocus --sync " +
                  w);
    }
    void click(QPoint at) const {
        (void)run("xdotool mousemove --window " + id() + " " + std::to_string(at.x()) + " " +
                  std::to_string(at.y()) + " click 1");
    }
    // Waits until the window holds still (two pictures a moment apart alike) and keeps that
    // picture in `png`: what a prompt that comes up next changes.
    bool steady_picture(const std::filesystem::path& png) const {
        const auto next = png.parent_path() / ("next-" + png.filename().string());
        return testing_support::wait_until_polled(
            [&] {
                if (!testing_support::picture_of_window(id(), png)) return false;
                std::this_thread::sleep_for(300ms);
                const long apart = testing_support::picture_of_window(id(), next)
                                       ? testing_support::pixels_apart(png, next)
                                       : -1;
                return apart >= 0 && apart < 200;
            },
            30s, {"the window to hold still"});
    }
    void keys(const std::string& keys) const {
        focus();
        (void)run("xdotool key " + keys);
    }
    void type(const std::string& text) const {
        focus();
        (void)run("xdotool type --delay 20 '" + text + "'");
    }

  private:
    std::string pid_;
};

// A window of this program on the session's display, named the active window as a window
// manager names it: this program, the parent of the hosts it starts, is the browser in front.
class BrowserInFront {
  public:
    BrowserInFront() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_) != 0) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 640, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const std::uint32_t pid = std::uint32_t(::getpid());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        xcb_map_window(c_, window_);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &window_);
        xcb_aux_sync();
    }
    ~BrowserInFront() {
        if (window_ != 0) {
            xcb_delete_property(c_, root_, atom("_NET_ACTIVE_WINDOW"));
            xcb_destroy_window(c_, window_);
            xcb_aux_sync();
        }
        xcb_disconnect(c_);
    }
    BrowserInFront(const BrowserInFront&) = delete;
    BrowserInFront& operator=(const BrowserInFront&) = delete;
    [[nodiscard]] bool up() const { return window_ != 0; }

  private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    // Waits until the server has done everything asked so far.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

// Where the prompt's buttons sit in the 800 × 540 window: the same widget laid out here.
QPoint prompt_button(const std::string& code, const char* name) {
    testing_support::use_screenshot_look();
    command_view::PairingPrompt prompt;
    prompt.resize(800, 540);
    const auto text = command::pending_pairing_prompt(command::PairingRequest{code, "Kestrava test", 1},
                                                      i18n::tr("pairing.unknownBrowser"));
    prompt.set_text(*text);
    prompt.show();
    prompt.resize(800, 540);
    auto* button = prompt.findChild<QPushButton*>(name);
    return button->mapTo(&prompt, button->rect().center());
}

// The vault's secrets: no frame before a session may hold one.
bool holds_vault_bytes(const std::string& frame) {
    for (const char* secret : {kMailPassword, "ana@mail.example"})
        if (frame.find(secret) != std::string::npos) return true;
    return false;
}

TEST(BridgeThroughHost, MakeFixture) {
    const char* dir = std::getenv("KESTRAVA_DISPLAY_FIXTURE");
    if (dir == nullptr) GTEST_SKIP() << "runs only inside PairsFollowsAndFills's session";
    vault::Item big = testing_support::note_item(2, "Big note");
    big.notes = vault::SecretString(std::string(500'000, 'x'));
    const vault::Item items[] = {
        testing_support::login_item(1, "Mail", "ana@mail.example", {"https://mail.example/login"},
                                    kMailPassword),
        std::move(big),
    };
    testing_support::make_keyring_fixture(dir, kE2ePassword, items);
}

// The extension's side, run by PairsFollowsAndFills inside its session once the window is
// unlocked.
TEST(BridgeThroughHost, Inner) {
    const char* dir_text = std::getenv("KESTRAVA_BRIDGE_E2E");
    const char* app_pid = std::getenv("APPPID");
    if (dir_text == nullptr || app_pid == nullptr)
        GTEST_SKIP() << "runs only inside PairsFollowsAndFills's session";
    const std::filesystem::path dir(dir_text);
    // The session's home (its test folder) takes the window's pictures.
    const char* home = std::getenv("HOME");
    const std::filesystem::path pictures = home != nullptr ? std::filesystem::path(home) : dir.parent_path();
    i18n::set_current_locale("en");
    const AppWindow window(app_pid);
    std::vector<std::string> frames_before_sessions;
    const auto keep = [&](Extension& e) {
        frames_before_sessions.insert(frames_before_sessions.end(), e.before_session.begin(),
                                      e.before_session.end());
    };

    // ---- Pairing, accepted on the window's prompt ----
    Pairing paired;
    {
        Extension e;
        const auto unprompted = pictures / "unprompted.png";
        ASSERT_TRUE(window.steady_picture(unprompted));
        const auto code = e.begin_pairing("Kestrava test");
        ASSERT_TRUE(code);
        // The prompt comes up with the window in front.
        ASSERT_TRUE(testing_support::wait_for_window_change(window.id(), unprompted, "the pairing prompt"));
        window.click(prompt_button(*code, "pairing-accept"));
        auto done = e.finish_pairing();
        ASSERT_TRUE(done) << "no pair_done, or its proof does not verify";
        paired = *done;
        const std::string stored = testing_support::read_file(dir / "extensions.json");
        const auto list = nlohmann::ordered_json::parse(stored, nullptr, false);
        ASSERT_TRUE(list.is_array()) << stored;
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(list.dump(), stored) << "not the compact form";
        EXPECT_EQ(list[0].value("id", ""), paired.id);
        struct stat info {};
        ASSERT_EQ(::stat((dir / "extensions.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find("extensions.tmp"), std::string::npos)
                << entry.path();
        // The same connection opens a session; the first answer is the status, as written.
        ASSERT_TRUE(e.hello(paired));
        EXPECT_EQ(
            e.call(R"({"id":1,"method":"status"})"),
            R"({"type":"reply","id":1,"result":{"kind":"status","status":"unlocked","shortcut":["Shift","Ctrl","\\"],)"
            R"("theme":"dark","submit_after_fill":true}})");
        keep(e);
    }

    // ---- The global shortcut over this browser, with two sessions of its extension ----
    {
        // `quiet` spoke first, `e` last: only `e` is asked for its popup.
        Extension quiet, e;
        ASSERT_TRUE(quiet.hello(paired));
        ASSERT_TRUE(quiet.call(R"({"id":29,"method":"status"})"));
        ASSERT_TRUE(e.hello(paired));
        ASSERT_TRUE(e.call(R"({"id":30,"method":"status"})"));
        window.keys("ctrl+shift+backslash");
        ASSERT_TRUE(testing_support::wait_until([&] { return window.id().empty(); }, 10s,
                                                {"the shortcut over the window to hide it"}));
        {
            // The popup opens inside the browser's window, which keeps the focus, and asks for the
            // status as it opens: the application stays hidden.
            BrowserInFront browser;
            ASSERT_TRUE(browser.up());
            const auto pressed = std::chrono::steady_clock::now();
            (void)run("xdotool key ctrl+shift+backslash");
            EXPECT_EQ(e.next_message(5'000), R"({"type":"open_popup"})");
            EXPECT_TRUE(e.call(R"({"id":31,"method":"status"})"));
            EXPECT_LT(std::chrono::steady_clock::now() - pressed, testing_support::scaled(400ms))
                << "the popup's request came late";
            EXPECT_FALSE(testing_support::wait_until([&] { return !window.id().empty(); }, 3s))
                << "the application showed over the browser's open popup";
            EXPECT_FALSE(quiet.next_message(300)) << "a second session was asked for its popup";
        }
        {
            // No popup answers: the application shows its own window, with the keys.
            BrowserInFront browser;
            ASSERT_TRUE(browser.up());
            const auto pressed = std::chrono::steady_clock::now();
            (void)run("xdotool key ctrl+shift+backslash");
            EXPECT_EQ(e.next_message(5'000), R"({"type":"open_popup"})");
            const auto so_far = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - pressed);
            EXPECT_TRUE(testing_support::wait_until(
                [&] {
                    const std::string id = window.id();
                    return !id.empty() && run("xdotool getwindowfocus 2>/dev/null") == id;
                },
                2000ms - so_far, {"the command window with the focus within 2 s of the shortcut"}));
            EXPECT_FALSE(quiet.next_message(300)) << "a second session was asked for its popup";
        }
        keep(quiet);
        keep(e);
    }

    // ---- Two pairings at once: the second is turned away, the first one still waits ----
    {
        Extension first, second;
        const auto unprompted = pictures / "unprompted-again.png";
        ASSERT_TRUE(window.steady_picture(unprompted));
        ASSERT_TRUE(first.begin_pairing("Kestrava test"));
        ASSERT_TRUE(
            testing_support::wait_for_window_change(window.id(), unprompted, "the first pairing's prompt"));
        ASSERT_TRUE(second.begin_pairing("Other"));
        EXPECT_EQ(second.receive_plain(), R"({"type":"pair_rejected"})");
        EXPECT_FALSE(first.receive_plain(500));
        keep(first);
        keep(second);
    }

    // ---- Frames that end the connection with no reply ----
    struct BadCase {
        const char* name;
        std::function<void(Extension&)> send;
    };
    const BadCase bad[] = {
        {"a sealed frame replayed",
         [&](Extension& e) {
             ASSERT_TRUE(e.hello(paired));
             const std::string frame = e.sealed(R"({"id":2,"method":"status"})");
             e.host().send(frame);
             ASSERT_TRUE(e.next_message());
             e.host().send(frame);
         }},
        {"two sealed frames swapped",
         [&](Extension& e) {
             ASSERT_TRUE(e.hello(paired));
             const std::string one = e.sealed(R"({"id":3,"method":"status"})");
             const std::string two = e.sealed(R"({"id":4,"method":"status"})");
             e.host().send(two);
             e.host().send(one);
         }},
        {"a sealed frame before hello",
         [&](Extension& e) { e.host().send(R"({"type":"sealed","data":"AAAAAAAAAAAAAAAAAAAAAA=="})"); }},
        {"a reveal that does not match the commitment",
         [&](Extension& e) { ASSERT_TRUE(e.begin_pairing("Kestrava test", false)); }},
        {"a length of 1,048,577 bytes",
         [&](Extension& e) {
             const std::uint32_t size = 1'048'577;
             std::string length(4, '\0');
             std::memcpy(length.data(), &size, 4);
             e.host().write_raw(length);
         }},
        {"a frame of no bytes", [&](Extension& e) { e.host().send(""); }},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        Extension e;
        c.send(e);
        EXPECT_TRUE(e.host().ends_silently());
        keep(e);
    }

    // ---- Sixteen live connections; the seventeenth is dropped until one of them ends ----
    {
        // The connections above end as their hosts do; one the application still counts makes
        // a later one wait its turn, so each of the sixteen is opened until it is admitted.
        std::vector<std::unique_ptr<Extension>> live;
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(testing_support::wait_until_polled(
                [&] {
                    auto e = std::make_unique<Extension>();
                    if (!e->hello(paired)) return false;
                    live.push_back(std::move(e));
                    return true;
                },
                10s, {"connection " + std::to_string(i + 1) + " to be admitted"}));
        }
        Extension seventeenth;
        seventeenth.host().send(R"({"type":"hello","pairing":")" + paired.id + R"(","nonce":")" +
                                base64(ext::random_bytes(32)) + "\"}");
        EXPECT_TRUE(seventeenth.host().ends_silently());
        live.pop_back();
        EXPECT_TRUE(testing_support::wait_until_polled(
            [&] {
                Extension again;
                return again.hello(paired);
            },
            5s, {"a connection to be admitted once one of the sixteen ended"}));
    }

    // ---- Pushes that follow the vault, saving, suggesting and filling ----
    // The connections above leave the application's list as their hosts end and nothing tells
    // the extension when, so each session below is opened until the application has room for it.
    const auto admitted = [&](bool notices) {
        std::unique_ptr<Extension> session;
        const bool in = testing_support::wait_until_polled(
            [&] {
                auto e = std::make_unique<Extension>();
                if (!e->hello(paired, notices)) return false;
                session = std::move(e);
                return true;
            },
            10s, {"a session to be admitted once the sixteen ended"});
        return in ? std::move(session) : nullptr;
    };
    // The peer that will stop reading is the first confirmed session in the live list (the
    // connections above never sent a request, so pushes pass them by), so every push after the
    // lock passes it before it reaches the others.
    const auto stalled_session = admitted(false);
    ASSERT_TRUE(stalled_session);
    Extension& stalled = *stalled_session;
    ASSERT_TRUE(stalled.call(R"({"id":20,"method":"status"})"));
    const auto noticed_session = admitted(true), quiet_session = admitted(false);
    ASSERT_TRUE(noticed_session && quiet_session);
    Extension &noticed = *noticed_session, &quiet = *quiet_session;
    Extension pairing;
    ASSERT_TRUE(noticed.call(R"({"id":10,"method":"status"})"));
    ASSERT_TRUE(quiet.call(R"({"id":10,"method":"status"})"));
    pairing.host().send(R"({"type":"pair_start","commitment":")" + base64(ext::random_bytes(32)) +
                        R"(","client":"still pairing"})");
    ASSERT_TRUE(pairing.receive_plain());

    const auto saved =
        quiet.call(std::string(R"({"id":11,"method":"save_login","url":"https://shop.example/in",)") +
                   R"("username":"ana@shop.example","password":")" + kSavedPassword + "\"}");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find(R"("kind":"saved")"), std::string::npos) << *saved;
    EXPECT_EQ(noticed.next_message(), R"({"type":"items_changed"})");
    const auto suggested = quiet.call(R"({"id":12,"method":"suggest","url":"https://shop.example/cart"})");
    ASSERT_TRUE(suggested);
    EXPECT_NE(suggested->find(R"("title":"shop.example")"), std::string::npos) << *suggested;
    const std::string id = nlohmann::json::parse(*suggested)["result"]["logins"][0].value("id", "");
    const auto filled =
        quiet.call(R"({"id":13,"method":"fill","url":"https://shop.example/cart","item":")" + id + "\"}");
    ASSERT_TRUE(filled);
    EXPECT_NE(filled->find(std::string("\"password\":\"") + kSavedPassword + "\""), std::string::npos)
        << *filled;
    // The session that did not ask for notices is told nothing of the change.
    EXPECT_FALSE(quiet.next_message(500));

    // Locking and unlocking: every confirmed session is told, a connection still pairing is not.
    // The time from the key to the push is measured once as it is, once with a peer that has
    // stopped reading.
    // The sync the save started may publish its own writes before the next status: each is one
    // more "items_changed" to a session that asked for notices.
    const auto next_status = [](auto& session, int wait_ms = 15'000) {
        auto pushed = session.next_message(wait_ms);
        for (int more = 0; more < 8 && pushed == R"({"type":"items_changed"})"; ++more)
            pushed = session.next_message(wait_ms);
        return pushed;
    };
    const auto lock_and_time = [&]() -> std::optional<std::chrono::milliseconds> {
        window.focus();
        const auto pressed = std::chrono::steady_clock::now();
        window.keys("ctrl+l");
        const auto pushed = next_status(noticed);
        const std::string locked =
            R"({"type":"vault_status","status":"locked","shortcut":["Shift","Ctrl","\\"],"theme":"dark","submit_after_fill":true})";
        EXPECT_EQ(pushed, locked);
        if (pushed != locked) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     pressed);
    };
    const auto unlock = [&] {
        EXPECT_TRUE(window.wait_for("560x72"));
        window.type(kE2ePassword);
        window.keys("Return");
        EXPECT_TRUE(window.wait_for("800x540"));
        EXPECT_NE(next_status(noticed, 30'000).value_or("").find(R"("status":"unlocked")"),
                  std::string::npos);
        EXPECT_NE(quiet.next_message(30'000).value_or("").find(R"("status":"unlocked")"), std::string::npos);
    };
    const auto plain_lock = lock_and_time();
    ASSERT_TRUE(plain_lock);
    EXPECT_NE(quiet.next_message().value_or("").find(R"("status":"locked")"), std::string::npos);
    unlock();

    // Requests for a large note whose answers are never read: the host holds one, the pipes and
    // the socket the next, and the connection's thread waits in its write (for up to 5 s).
    const std::string big_note = vault::item_id_text(testing_support::test_id(2));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(stalled.host().send(
            stalled.sealed(R"({"id":21,"method":"get_item","item":")" + big_note + "\"}")));
    // The connection's thread is in its write by then; the extension sees nothing of it.
    std::this_thread::sleep_for(testing_support::scaled(1s));
    const auto stalled_lock = lock_and_time();
    ASSERT_TRUE(stalled_lock);
    std::printf("lock to push: %lld ms, with a stalled peer %lld ms\n", (long long)plain_lock->count(),
                (long long)stalled_lock->count());
    // A stalled peer used to hold the main thread for its send time-out (5 s) per frame.
    EXPECT_LT(*stalled_lock, *plain_lock + 1000ms);
    EXPECT_NE(quiet.next_message().value_or("").find(R"("status":"locked")"), std::string::npos);
    EXPECT_FALSE(pairing.receive_plain(300));
    keep(pairing);

    for (const auto& frame : frames_before_sessions) EXPECT_FALSE(holds_vault_bytes(frame)) << frame;
}

TEST(BridgeThroughHost, PairsFollowsAndFills) {
#ifndef KESTRAVA_HOST_ADMITS_TESTS
    GTEST_SKIP() << "the host admits this program as its parent only with KESTRAVA_NATIVE_HOST_TEST_PARENT";
#endif
    if (!testing_support::have_keyring_display_tools() || !testing_support::have_tool("compare")) {
        GTEST_SKIP()
            << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon or imagemagick missing (scripts/deps "
               "installs them)";
    }
    testing_support::TempFolder dir;
    std::string script = std::string(R"SH(export QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data"
"$APP" >app.out 2>app.err &
APPPID=$!
)SH") + testing_support::kAppWindowFunctions +
                         R"SH(unlock '$PASSWORD'
APPPID=$APPPID KESTRAVA_BRIDGE_E2E="$DIR" QT_QPA_PLATFORM=offscreen "$TESTS" --gtest_filter=BridgeThroughHost.Inner >inner.log 2>&1
echo "inner status $? at ${SECONDS}s"
end_session
)SH";
    script.replace(script.find("$PASSWORD"), 9, kE2ePassword);
    const std::string result =
        testing_support::run_in_keyring_display(dir, "BridgeThroughHost.MakeFixture", script, 420);
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    const std::string inner = testing_support::read_file(dir / "inner.log");
    EXPECT_NE(result.find("unlocked 800x540"), std::string::npos) << result;
    EXPECT_NE(result.find("inner status 0"), std::string::npos) << result << inner;
    EXPECT_NE(inner.find("[  PASSED  ] 1 test"), std::string::npos) << inner;
    std::printf("%s\n",
                inner
                    .substr(inner.find("lock to push") == std::string::npos ? inner.size()
                                                                            : inner.find("lock to push"))
                    .c_str());
    const std::string err = testing_support::app_errors(dir / "app.err");
    EXPECT_EQ(err.find("kestrava:"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrava::bridge
