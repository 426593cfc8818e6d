// The onboarding window on the application's own hooks and opening, with the stand-in run as a
// process for the account: a browser extension paired through the real bridge socket while the
// extension step shows turns its row to "Installed" within three seconds, and Finish writes
// onboardingPending false, brings the command window and records "onboarding_finished" only
// while usage analytics are on.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <mutex>

#include "account_server_fixture.hpp"
#include "bridge/bridge_start.hpp"
#include "bridge_socket_client.hpp"
#include "command/pairing.hpp"
#include "command_view/command_window.hpp"
#include "files/private_files.hpp"
#include "kestrava/bridge/pairing_crypto.hpp"
#include "kestrava/platform/display_preferences.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locale_guard.hpp"
#include "locked_view/lock_window.hpp"
#include "onboarding_view/onboarding_open.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "settings/prefs.hpp"
#include "shell/app_shell.hpp"
#include "usage/track_event.hpp"
#include "window/presentation.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::onboarding_view {
namespace {

namespace fs = std::filesystem;
using S = onboarding::OnboardingStep;

std::string b64(std::span<const std::uint8_t> b) {
    return vault::base64_encode(b);
}

// The usage events this process sent, by their names.
struct SentEvents {
    // The usage client's callback appends while the tests clear and compare, so both sides take
    // this lock.
    std::mutex mutex;
    std::vector<std::string> names;
};
// A static, because the usage client is set once for the whole process and its callback can
// outlive the test that set it.
SentEvents& sent_events() {
    static SentEvents events;
    return events;
}

// Builds the globals the windows expect on top of the account service: a session on the fixture's
// vault, the account state, a slot for the main window, and settings in which the onboarding is
// still pending.
class OnboardingInTheApp : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A failed assertion in the base leaves only the base's SetUp, so without this check the
        // code below would go on with a half-made service.
        if (HasFatalFailure()) return;
        // Points at the fixture's own vault with no owner behind it: releasing the last copy
        // deletes nothing, and the vault must outlive every user of the pointer.
        shared = std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault);
        globals.set(session::Session{nullptr, shared, 0});
        globals.set(account::Accounts{state});
        globals.set(shell::MainWindow{});
        settings::Prefs prefs;
        prefs.onboardingPending = true;
        ASSERT_TRUE(settings::save_settings(prefs, state->settings_path));
    }
    void TearDown() override {
        // Windows left open by a test that failed midway are closed here too, so they do not reach
        // into the next one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<OnboardingWindow*>(w) != nullptr || w == shell::main_window(globals)) w->close();
        // There may be no main window at this point; deleting null does nothing.
        delete shell::main_window(globals);
        // Events left over from the closing run now, while the globals and the account service
        // still exist.
        QApplication::processEvents();
        ServiceFixture::TearDown();
    }
    OnboardingHooks app_hooks() {
        // The application's own hooks, so the tests cover its real wiring; only the two that
        // depend on the computer are emptied. The pairing test supplies its browser rows itself
        // with `set_browsers`.
        auto hooks = application_onboarding_hooks(globals);
        hooks.detect_browsers = {};  // the machine's browsers are not the test's
        hooks.conditions = {};       // five steps, whatever this computer offers
        return hooks;
    }
    // Gives null when there is no button of that name, which the tests use to see that a row has
    // changed.
    static QPushButton* button(QWidget& w, const char* id) { return w.findChild<QPushButton*>(id); }

    // The finish test compares a button's English label, so the language must not come from the
    // machine.
    testing_support::LocaleGuard english{"en"};
    globals::Globals globals;
    std::shared_ptr<vault::db::SharedVault> shared;
};

// The borderless windows that may draw a translucent background, as they open: on the list
// while a compositor runs, and off it otherwise.
TEST_F(OnboardingInTheApp, TheOnboardingAndLockWindowsAreTranslucentOnlyWithACompositor) {
    struct Case {
        const char* name;
        std::function<QWidget*()> open;
    };
    const Case cases[] = {
        {"onboarding window", [this] { return open_onboarding_window(globals, app_hooks()); }},
        {"lock window",
         [this] {
             return locked_view::open_lock_window(globals, [](QWidget* p) { return new QWidget(p); });
         }},
    };
    for (const auto& c : cases) {
        // Each window is opened under both settings, which makes four rounds.
        for (const bool reduced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reduced ? ", no compositor" : ", a compositor"));
            auto preferences = std::make_shared<platform::FakeDisplayPreferences>();
            preferences->transparency_reduced = reduced;
            globals.set(window::DisplayPreferencesSource{preferences});
            // A fresh list for each round, so the count below is about this window alone.
            globals.set(window::TranslucentWindows{});
            QPointer<QWidget> opened = c.open();
            ASSERT_FALSE(opened.isNull());
            EXPECT_EQ(window::wants_translucency(globals, opened), !reduced);
            // With a compositor the window wants translucency and the list holds 1; without one
            // both are turned round, and the list stays at 0.
            EXPECT_EQ(globals.get<window::TranslucentWindows>().windows.size(), reduced ? 0u : 1u);
            delete opened.data();
            QApplication::processEvents();
        }
    }
}

// A start in the background opens the lock window as the start-up does, and hides the app: the
// window is never shown, not even for a turn, until the app is brought forward.
TEST_F(OnboardingInTheApp, AHiddenStartShowsTheLockWindowOnlyWhenBroughtForward) {
    // Installed on the application, it sees the events of every object, whenever the window is
    // made. Counting shows catches a window that appears for a moment and hides again, which a
    // look at `isVisible` afterwards would miss.
    struct ShowCounter : QObject {
        int shows = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && watched->objectName() == "LockWindow") ++shows;
            // Nothing is swallowed; the event goes on to the window.
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    // The mark is there only while the window is being opened, and it is taken away again before
    // the app is hidden.
    globals.set(shell::StartingHidden{});
    QPointer<QWidget> opened =
        locked_view::open_lock_window(globals, [](QWidget* p) { return new QWidget(p); });
    globals.remove<shell::StartingHidden>();
    shell::hide_app(globals);
    // Gives any show that was put off to a later turn its chance to happen before the count is
    // checked.
    QApplication::processEvents();
    ASSERT_FALSE(opened.isNull());
    EXPECT_FALSE(opened->isVisible());
    EXPECT_EQ(counter.shows, 0) << "a hidden start showed the lock window";
    shell::bring_app_forward(globals);
    QApplication::processEvents();
    EXPECT_TRUE(opened->isVisible());
    // Exactly one show in all, the one from bringing the app forward.
    EXPECT_EQ(counter.shows, 1);
    qApp->removeEventFilter(&counter);
}

// Set in the run that LockWindowOnDisplay starts on Xvfb (xcb platform).
constexpr const char* kLockWindowOnDisplay = "KESTRAVA_LOCK_WINDOW_ON_DISPLAY";

// A client of its own on the display, reading windows' _NET_WM_STATE atoms by name.
class StateReader {
  public:
    // With no name given, xcb takes the display from the environment, the same one the tested
    // windows use. A separate connection reads what the server really holds, not what Qt believes
    // it has set.
    StateReader() : c_(xcb_connect(nullptr, nullptr)) {}
    // The destructor closes the connection, so a copy would close it a second time.
    StateReader(const StateReader&) = delete;
    StateReader& operator=(const StateReader&) = delete;
    ~StateReader() { xcb_disconnect(c_); }
    [[nodiscard]] std::set<std::string> state_of(xcb_window_t window) {
        const auto atom = [this](const char* name) {
            // The 0 asks the server to create the atom if it does not exist yet, so the name
            // always resolves unless the request itself fails. The reply is allocated by xcb and
            // has to be freed here.
            auto* r = xcb_intern_atom_reply(
                c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
            xcb_atom_t a = XCB_ATOM_NONE;
            if (r != nullptr) a = r->atom;
            std::free(r);
            return a;
        };
        std::set<std::string> names;
        // Reads from the start of the property, up to 64 units of four bytes, which is 64 atoms.
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
        // An error, such as a window that is already gone, gives no reply and counts as no states.
        // A window without the property gives an empty reply and the same empty set.
        if (reply == nullptr) return names;
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four, so 12 bytes are 3 atoms.
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
            auto* n = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, v[i]), nullptr);
            if (n == nullptr) continue;
            // The name in the reply has no terminating zero, so its length must be passed along.
            names.emplace(xcb_get_atom_name_name(n), std::size_t(xcb_get_atom_name_name_length(n)));
            std::free(n);
        }
        std::free(reply);
        return names;
    }

  private:
    xcb_connection_t* c_;
};

// The lock window's taskbar and level hints, set a turn after it is made with the X server's
// answer waited for aside, are what the pinned setting and the Dock rule say, and it shows once
// they are set (never, for a hidden start).
TEST_F(OnboardingInTheApp, OnDisplayTheLockWindowOpensWithItsTaskbarAndLevelHints) {
    // The property can only be read from an X server, so in an ordinary run this test steps aside
    // and `LockWindowOnDisplay` starts it again with the variable set.
    if (!qEnvironmentVariableIsSet(kLockWindowOnDisplay))
        GTEST_SKIP() << "runs in LockWindowOnDisplay's session";
    struct Case {
        const char* name;
        bool pinned;
        bool dock_shown;
        bool hidden_start;
    };
    // The first case expects both skip hints and "above", the second none of the three, the third
    // just the skip hints. The last expects the same hints as the third, on a window that stays
    // hidden.
    const Case cases[] = {
        {"unpinned, off the taskbar", false, false, false},
        {"pinned, in the taskbar", true, true, false},
        {"pinned, off the taskbar", true, false, false},
        {"a hidden start", true, false, true},
    };
    auto preferences = std::make_shared<platform::FakeDisplayPreferences>();
    globals.set(window::DisplayPreferencesSource{preferences});
    StateReader reader;
    const std::set<std::string> hints{"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        globals.set(shell::Pinned{c.pinned});
        globals.set(shell::Standalone{.windows = {}, .dock_shown = c.dock_shown});
        // Set only around the opening, as in the hidden start above, so the next case does not
        // inherit it.
        if (c.hidden_start) globals.set(shell::StartingHidden{});
        QPointer<QWidget> opened =
            locked_view::open_lock_window(globals, [](QWidget* p) { return new QWidget(p); });
        if (c.hidden_start) globals.remove<shell::StartingHidden>();
        ASSERT_FALSE(opened.isNull());
        std::set<std::string> state;
        // Asks for everything at once, since the hints and the reveal arrive some turns after the
        // opening. Each `!=` between two booleans means "one exactly when not the other": the skip
        // hints are present when the Dock is not shown, "above" when not pinned. The last reading
        // stays in `state` for the checks after the wait.
        const auto settled = [&] {
            // Until the native window exists there is no id to ask the server about.
            if (opened->windowHandle() == nullptr) return false;
            state = reader.state_of(static_cast<xcb_window_t>(opened->windowHandle()->winId()));
            return std::ranges::includes(state, hints) != c.dock_shown &&
                   state.contains("_NET_WM_STATE_ABOVE") != c.pinned && opened->isVisible() != c.hidden_start;
        };
        EXPECT_TRUE(testing_support::wait_with_events(settled, std::chrono::seconds(10),
                                                      {"the hints and the reveal"}));
        // Repeats the parts of the wait one by one, so that after a timeout the output names the
        // part that is wrong.
        EXPECT_EQ(std::ranges::includes(state, hints), !c.dock_shown);
        // `includes` is also false when just one of the two hints is set. This check makes sure
        // that a window in the taskbar has neither of them.
        EXPECT_EQ(std::ranges::any_of(hints, [&](const auto& h) { return state.contains(h); }),
                  !c.dock_shown);
        EXPECT_EQ(state.contains("_NET_WM_STATE_ABOVE"), !c.pinned);
        EXPECT_EQ(opened->isVisible(), !c.hidden_start);
        delete opened.data();
        QApplication::processEvents();
    }
}

TEST(LockWindowOnDisplay, OpensWithItsTaskbarAndLevelHints) {
    // The variable is set in the run this test starts, so that run cannot start a further one.
    if (qEnvironmentVariableIsSet(kLockWindowOnDisplay)) GTEST_SKIP() << "the run on the display itself";
    if (!testing_support::have_tool("Xvfb")) GTEST_SKIP() << "Xvfb missing (scripts/deps installs it)";
    const std::string log = testing_support::rerun_on_xvfb(
        kLockWindowOnDisplay, "OnboardingInTheApp.OnDisplayTheLockWindowOpensWithItsTaskbarAndLevelHints",
        120);
    // The exit code alone proves little, because GoogleTest also ends with 0 when a test was
    // skipped or the filter matched none. The other two lines require that one test really ran and
    // passed.
    EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

TEST_F(OnboardingInTheApp, APairingOnTheExtensionStepShowsInstalledWithinThreeSeconds) {
    // Must be there before the bridge starts, because the two notice actions below read and write
    // it.
    globals.set(command::PendingPairing{});
    const fs::path socket = dir.path() / "sockets" / "bridge.sock";
    bridge::BridgeStartInput in;
    in.data_dir = dir.path() / "support" / "app";
    in.socket_path = socket;
    // Pairings are saved with the application's own private file writer, below the test's
    // directory.
    in.writer = [](const fs::path& path, std::string_view bytes) {
        return files::write_private_file(path, std::span<const char>(bytes.data(), bytes.size()));
    };
    // The client is this test process rather than a browser, so the check on the peer is replaced
    // by one that accepts it.
    in.peer_allowed = [](int) { return true; };
    in.actions.pairing_notice = [this] { return globals.get<command::PendingPairing>().request; };
    in.actions.set_pairing_notice = [this](std::optional<command::PairingRequest> r) {
        globals.get<command::PendingPairing>().request = std::move(r);
    };
    ASSERT_TRUE(bridge::start_bridge(globals, in));

    auto* window = open_onboarding_window(globals, app_hooks());
    // The position in this list becomes the number in the widget names: Brave's row is 0 and
    // Chrome's is 1.
    window->set_browsers({{fs::path("/usr/bin/brave-browser"), true, bridge::BrowserChoice::Brave},
                          {fs::path("/usr/bin/google-chrome"), false, bridge::BrowserChoice::Chrome}});
    window->next_step();
    window->next_step();
    ASSERT_EQ(window->state().current, S::BrowserExtension);
    // The row offers an install before the pairing, so the change seen later comes from the
    // pairing.
    ASSERT_NE(button(*window, "install-0"), nullptr);

    // Brave's extension pairs, and the owner accepts the code.
    testing_support::BridgeSocketClient brave(socket);
    // The client's half of the exchange: a key pair and a nonce, which the commitment ties
    // together before anything is revealed.
    auto scalar = *bridge::draw_scalar();
    auto pub = *bridge::public_key_bytes(scalar);
    auto nonce = *bridge::draw_nonce();
    // The commitment goes first and the key and nonce follow only after the bridge has replied.
    // The reveal has to carry the same `pub` and `nonce`, or it would not match what was committed
    // to.
    brave.send(R"({"type":"pair_start","commitment":")" + b64(bridge::commitment_of(pub, nonce)) +
               R"(","client":"Brave"})");
    const auto reply = brave.receive();
    ASSERT_TRUE(reply);
    brave.send(R"({"type":"pair_reveal","public_key":")" + b64(pub) + R"(","nonce":")" + b64(nonce) + "\"}");
    auto& pending = globals.get<command::PendingPairing>();
    // The request appears here through the bridge's events and the notice action above, not as a
    // direct result of the send, so it has to be waited for.
    ASSERT_TRUE(account::testing::wait_until([&] { return pending.request.has_value(); }));
    // Answers through the same function as the prompt, with `true` for accepting; the text is the
    // key of the message to show.
    ASSERT_EQ(command::answer_pairing_prompt(pending.request, true, globals.try_get<command::PairingBridge>(),
                                             1'700'000'000'000),
              "pairing.connected");
    // Started after the owner's answer, so the three seconds cover only the way from there to the
    // row.
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(brave.receive().has_value());
    ASSERT_TRUE(
        account::testing::wait_until([&] { return window->findChild<QWidget*>("installed-0") != nullptr; }));
    // Checked apart from the wait, whose own limit need not be three seconds.
    EXPECT_LT(since.elapsed(), 3000);
    // The install button is replaced, not joined, by the installed mark, and only in the row of
    // the browser that paired.
    EXPECT_EQ(button(*window, "install-0"), nullptr);
    EXPECT_NE(button(*window, "install-1"), nullptr) << "Chrome is not paired";
}

TEST_F(OnboardingInTheApp, FinishWritesTheSettingBringsTheCommandWindowAndCountsOnlyWhenAllowed) {
    // Only the first caller in a process gets to set the client. If another test was first, its
    // callback receives the events, so this test leaves the event checks out and still runs the
    // rest.
    const bool cell_is_ours =
        usage::usage_client().set(usage::UsageClient{[](sync::JsonObject document) {
                                                         const auto* name = document.find("event");
                                                         std::lock_guard lock(sent_events().mutex);
                                                         // A document without an event name, or with one that
                                                         // is not text, is left out.
                                                         if (name != nullptr && name->as_text() != nullptr)
                                                             sent_events().names.push_back(*name->as_text());
                                                     },
                                                     {},
                                                     "0.9.0",
                                                     "x86_64"});
    // Both settings run in one test because the client can be set just once in a process.
    for (const bool analytics : {false, true}) {
        SCOPED_TRACE(analytics ? "analytics on" : "analytics off");
        usage::usage_analytics_enabled = analytics;
        {
            std::lock_guard lock(sent_events().mutex);
            sent_events().names.clear();
        }
        // Written again in each round: the Finish of the round before has set it to false on disk.
        settings::Prefs prefs;
        prefs.onboardingPending = true;
        ASSERT_TRUE(settings::save_settings(prefs, state->settings_path));
        delete shell::main_window(globals);  // as right after the sign-up: no command window yet

        QPointer<OnboardingWindow> window = open_onboarding_window(globals, app_hooks());
        // Goes on to the last step, where the button that was "next" all along carries the label
        // "Finish".
        window->next_step();
        while (window->state().current != S::RecoveryCode) window->next_step();
        QPushButton* finish = button(*window, "next");
        ASSERT_NE(finish, nullptr);
        EXPECT_EQ(finish->text(), "Finish");
        // A real click, so the button's own connection is tested and not just the function behind
        // it.
        QTest::mouseClick(finish, Qt::LeftButton);
        QApplication::processEvents();

        // Read back from the file, so a change made only in memory would not pass.
        EXPECT_FALSE(settings::load_settings(state->settings_path).onboardingPending);
        // The pointer turns null when the window is destroyed; one that is merely hidden would
        // fail here.
        EXPECT_TRUE(account::testing::wait_until([&] { return window.isNull(); })) << "the onboarding closes";
        QWidget* main = shell::main_window(globals);
        ASSERT_NE(main, nullptr) << "the command window's window opened";
        EXPECT_TRUE(account::testing::wait_until([&] { return main->isVisible(); })) << "and is in front";
        EXPECT_NE(main->findChild<command_view::CommandWindow*>(), nullptr);
        if (cell_is_ours) {
            std::lock_guard lock(sent_events().mutex);
            // With analytics off the list must stay empty; with them on it holds this one event,
            // and a second would fail too.
            EXPECT_EQ(sent_events().names, analytics ? std::vector<std::string>{"onboarding_finished"}
                                                     : std::vector<std::string>{});
        }
    }
    // The flag belongs to the whole process, so it is put back for the tests that follow.
    usage::usage_analytics_enabled = false;
    // Comes last so that the checks on the setting and the windows have run in any case.
    if (!cell_is_ours) GTEST_SKIP() << "another test of this process set the usage client first";
}

}  // namespace
}  // namespace kestrava::onboarding_view
