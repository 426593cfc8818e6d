// The create-space wizard end to end against the stand-in run as a process, with the local account
// Ana unlocked in a real session and the windows wired as the application wires them: from the
// command window's space filter by keyboard to the toast, the request the service receives and its
// signature, a refused invitation handed to the settings window with "Try again", Ctrl+W while the
// invitations go out, and a failing sync after the creation.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "account/account_state.hpp"
#include "account_server_fixture.hpp"
#include "command/actions/menus.hpp"
#include "command/pairing.hpp"
#include "command_view/command_window.hpp"
#include "command_view/popup_menus.hpp"
#include "command_view/window_binding.hpp"
#include "controls/notice_bar.hpp"
#include "controls/toast.hpp"
#include "create_space_view/create_space_window.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "session/session.hpp"
#include "settings/space/mod.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "shell/shell_state.hpp"
#include "startup/settings_start.hpp"
#include "startup/transfer_start.hpp"
#include "window_keys_support.hpp"

namespace kestrava::create_space_view {
namespace {

using account::testing::wait_until;

// The text of the space page's notice bar: its labels that carry text, in order.
std::string notice_text(const QWidget& window) {
    // Null is an expected answer here: the page may not have drawn its bar yet, and the empty
    // string lets a polling condition compare texts without touching a missing widget.
    const auto* bar = window.findChild<controls::NoticeBar*>("space-notice");
    if (bar == nullptr) return {};
    std::string text;
    // The texts are joined with no separator, so a second label with text in the bar would break
    // the comparisons with a single sentence.
    for (const auto* label : bar->findChildren<QLabel*>())
        if (!label->text().isEmpty()) text += label->text().toStdString();
    return text;
}

// The dashes are dropped and each pair of hex digits becomes one byte, so "0a1b-2c" would start
// the id with 0x0a, 0x1b, 0x2c. A pair that does not start with a hex digit makes std::stoi throw.
vault::IdBytes uuid_bytes_of(const std::string& text) {
    vault::IdBytes id{};
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    // The second bound stops before half a pair: text that is too short leaves the remaining bytes
    // zero instead of reading past its end.
    for (std::size_t i = 0; i < id.size() && 2 * i + 1 < hex.size(); ++i)
        id[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return id;
}

// A hidden window and a deleted one both give null, which is why the tests can wait on this to
// learn that the wizard is gone.
template <typename W>
W* top_level_shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w); found != nullptr && found->isVisible()) return found;
    return nullptr;
}

// Every test starts from an unlocked session held in globals, with the key handling, the settings
// and transfer windows and the command hooks already bound to it. The service, the account and its
// vault come from the base fixture; TearDown takes the windows down before the things they use.
class CreateSpaceAgainstStandIn : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the session would be built on a vault or service that never came up.
        if (HasFatalFailure()) return;
        i18n::set_current_locale("en");
        session::start_session(globals);
        // The session runs on fixed points of the steady clock, 1000 s for the last activity and
        // 2000 s for the unlocking, so nothing here depends on how long the machine has been up.
        globals.set(session::LastActivity{std::chrono::seconds(1000)});
        globals.set(session::LockPolicy{});
        // The vault leaves the fixture for the session, so a test reaches it through the session
        // from here on.
        auto open = vault.take();
        ASSERT_TRUE(open);
        session::adopt_account_items(globals, std::move(*open),
                                     {1'700'000'000'000, std::chrono::seconds(2000)});
        globals.set(account::Accounts{state});
        // Locked is defined as the session holding no vault, read anew at each call. Both lambdas
        // capture the fixture and must not be called after it is gone.
        globals.set(
            shell::LockStateSource{[this] { return globals.get<session::Session>().vault == nullptr; },
                                   [this] { session::lock_session(globals); }});
        keys = std::make_unique<testing_support::InstalledKeys>(globals);
        startup::start_settings_window(globals);
        startup::start_transfer_windows(globals);
        command_view::bind_command_hooks(globals);
    }
    void TearDown() override {
        // topLevelWidgets returns its list by value, so deleting a window does not change the list
        // being walked.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CreateSpaceWindow*>(w) || qobject_cast<settings_view::SettingsWindowView*>(w))
                delete w;
        command.reset();
        // Answers still on their way find their windows gone.
        settings::stores::api_pool().waitForDone();
        // Waiting for the pool blocks this thread, so whatever its jobs posted here is still
        // queued. It is delivered now, while the globals and the service still exist.
        QApplication::processEvents();
        keys.reset();
        ServiceFixture::TearDown();
    }

    void show_command_window() {
        command_view::WindowClocks clocks;
        // The steady clock stands at 5000 s, later than the unlocking, and the wall clock below
        // repeats the milliseconds the vault was adopted with.
        clocks.steady = [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(5000)); };
        clocks.wall_ms = [] { return std::int64_t(1'700'000'000'000); };
        command = std::make_unique<command_view::CommandWindow>(globals, nullptr, std::move(clocks));
        command->resize(800, 540);
        command->show();
        // A failed assertion ends only this helper; the test that called it goes on with the
        // failure recorded.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(command.get()));
    }
    // The space filter's "New space", by keyboard once the filter's menu is open.
    CreateSpaceWindow* new_space_from_the_filter() {
        auto* scope = command->findChild<QPushButton*>("scope");
        // gtest allows the fatal ASSERT forms only in functions returning void, hence the
        // expectation followed by a return by hand.
        EXPECT_NE(scope, nullptr);
        if (scope == nullptr) return nullptr;
        QTest::mouseClick(scope, Qt::LeftButton);
        QApplication::processEvents();
        auto& menus = command_view::PopupMenus::of(*command, globals);
        // The entry's position is worked out from the same labels the window holds, so the walk
        // still lands on it when spaces are added above.
        const auto entries = command::actions::space_categories(command->state().list.space_labels);
        const auto at = std::ranges::find_if(entries, [](const command::actions::CategoryEntry& e) {
            return e.tag == command::actions::kNewSpaceTag;
        });
        // An entry at index 3 takes three presses of Down and one at index 0 takes none. This
        // counts on the menu opening with its first entry highlighted and on Down moving one entry
        // at a time.
        for (auto i = at - entries.begin(); i > 0; --i) QTest::keyClick(&menus, Qt::Key_Down);
        QTest::keyClick(&menus, Qt::Key_Return);
        QApplication::processEvents();
        return top_level_shown<CreateSpaceWindow>();
    }
    // The three steps by keyboard: Enter on the purpose step, the name, the addresses, Enter.
    static void walk(CreateSpaceWindow& w, const QString& name, const QString& people) {
        // No card is chosen first, so Enter takes the business purpose; the request's plan in the
        // first test depends on it.
        testing_support::press_key(w, Qt::Key_Return, Qt::NoModifier);
        QApplication::processEvents();
        QTest::keyClicks(w.name_input(), name);
        QTest::keyClick(w.name_input(), Qt::Key_Return);
        QApplication::processEvents();
        QTest::keyClicks(w.people_input(), people);
        // The commas have already listed the earlier addresses. This Enter lists the one still in
        // the field, and the next finds the field blank and starts the creation, so with only one
        // the wizard would stay on this step.
        QTest::keyClick(w.people_input(), Qt::Key_Return);
        QTest::keyClick(w.people_input(), Qt::Key_Return);
    }
    // The result points into requests_, which the next call replaces, so it must not be kept
    // across calls. It is the first match: tests that need to rule out a repeated request count
    // the log themselves.
    const standin::LoggedRequest* request(std::string_view method, std::string_view target) const {
        requests_ = standin->requests();
        for (const auto& r : requests_) {
            std::string_view t = r.target;
            // Targets match with or without their leading slash.
            if (!t.empty() && t.front() == '/') t.remove_prefix(1);
            if (r.method == method && t == target) return &r;
        }
        return nullptr;
    }
    // The count comes from the service's own listing, read with the device's token, not from what
    // the client believes. An answer without "spaces" counts as zero.
    std::size_t spaces_on_the_service() const {
        const auto listed = standin->get("v1/spaces", acc.device.token);
        return listed.json().value("spaces", nlohmann::json::array()).size();
    }
    // A toast is a top-level widget of its own, so it is looked for in the application and not
    // inside the command window. The whole text must match.
    static bool toast_shown(const QString& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<controls::ToastView*>(w); t != nullptr && t->toast().text == text)
                return true;
        return false;
    }

    // Declared before the keys and the command window because both are built on it and members are
    // destroyed in reverse order.
    globals::Globals globals;
    std::unique_ptr<testing_support::InstalledKeys> keys;
    std::unique_ptr<command_view::CommandWindow> command;
    // Mutable because request() is const yet has to keep the log its result points into.
    mutable std::vector<standin::LoggedRequest> requests_;
};

TEST_F(CreateSpaceAgainstStandIn,
       FromTheSpaceFilterTheSpaceAndThreeInvitationsReachTheServiceAndTheWindowAnnouncesIt) {
    show_command_window();
    auto* wizard = new_space_from_the_filter();
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->state().show_in_command_window);
    walk(*wizard, "Home", "bea@example.com, cle@example.com, dan@example.com");
    ASSERT_TRUE(wait_until([&] { return top_level_shown<CreateSpaceWindow>() == nullptr; }));
    ASSERT_TRUE(wait_until([&] { return toast_shown("Home is ready. 3 invitations sent."); }));
    EXPECT_EQ(command->state().list.category, command::kCategorySpace) << "the filter shows the new space";

    const auto* created = request("POST", "v1/spaces");
    ASSERT_NE(created, nullptr);
    // The ordered variant keeps the keys as they were sent; the plain json type would sort them
    // and the order checked below would be lost.
    const auto body = nlohmann::ordered_json::parse(created->body);
    std::vector<std::string> keys_sent;
    for (const auto& [k, v] : body.items()) keys_sent.push_back(k);
    EXPECT_EQ(keys_sent,
              (std::vector<std::string>{"id", "name", "plan", "publicKey", "publicKeySignature", "key"}));
    EXPECT_EQ(body["name"], "Home");
    EXPECT_EQ(body["plan"], "business");
    // The id is taken from the request, so the filter has to be on the very space the wizard asked
    // for and not just on some space.
    const auto id = uuid_bytes_of(body["id"].get<std::string>());
    EXPECT_EQ(command->state().list.category_space, id);
    const auto public_key = vault::base64url_decode(body["publicKey"].get<std::string>());
    const auto signature = vault::base64url_decode(body["publicKeySignature"].get<std::string>());
    // The lengths are settled first because the copies below read exactly 32 and 64 bytes.
    ASSERT_TRUE(public_key && public_key->size() == 32u);
    ASSERT_TRUE(signature && signature->size() == 64u);
    vault::PublicKey key{};
    vault::Signature sig{};
    std::copy_n(public_key->data(), 32, key.begin());
    std::copy_n(signature->data(), 64, sig.begin());
    // The signed transcript is rebuilt from the id and key in the request and checked against the
    // account's signing key, so a signature over another space or another key would fail.
    EXPECT_TRUE(vault::ed25519_verify(acc.keyset.signing_key.public_key(),
                                      vault::space_public_key_transcript(id, 1, key), sig));
    // One flipped bit must make the check fail, which shows that the acceptance above was not
    // given to just anything.
    sig[0] ^= 1;
    EXPECT_FALSE(vault::ed25519_verify(acc.keyset.signing_key.public_key(),
                                       vault::space_public_key_transcript(id, 1, key), sig));

    const std::string invitations = "v1/spaces/" + standin::uuid_text(id) + "/invitations";
    std::vector<std::string> invited;
    for (const auto& r : standin->requests()) {
        std::string_view t = r.target;
        if (!t.empty() && t.front() == '/') t.remove_prefix(1);
        if (r.method == "POST" && t == invitations) invited.push_back(nlohmann::json::parse(r.body)["email"]);
    }
    // The invitations go out together and may arrive in any order. Sorting removes the order but
    // keeps repeats, so an address invited twice would still show.
    std::ranges::sort(invited);
    EXPECT_EQ(invited, (std::vector<std::string>{"bea@example.com", "cle@example.com", "dan@example.com"}))
        << "each once";
    EXPECT_EQ(spaces_on_the_service(), 1u);
}

TEST_F(CreateSpaceAgainstStandIn, ARefusedInvitationOpensTheSettingsWindowOnTheSpaceWithTryAgain) {
    show_command_window();
    auto* wizard = new_space_from_the_filter();
    ASSERT_NE(wizard, nullptr);
    // The service takes no address longer than 320 characters.
    const std::string overlong = std::string(310, 'a') + "@example.com";
    walk(*wizard, "Home", QString::fromStdString("bea@example.com, " + overlong));
    ASSERT_TRUE(wait_until([&] { return top_level_shown<CreateSpaceWindow>() == nullptr; }));
    settings_view::SettingsWindowView* settings = nullptr;
    // The window can be up before its notice is, so the wait needs both. The pointer keeps the
    // value of the last poll for the checks below.
    const bool noticed = wait_until([&] {
        settings = top_level_shown<settings_view::SettingsWindowView>();
        return settings != nullptr && settings->findChild<controls::NoticeBar*>("space-notice") != nullptr;
    });
    ASSERT_TRUE(noticed);
    EXPECT_EQ(settings->state().section, settings::SettingsSection::Spaces);
    ASSERT_TRUE(settings->state().space_page);
    EXPECT_EQ(notice_text(*settings), "The space was created, but 1 invitation didn't go out.");
    // An entry never set and an entry without a space both mean that nothing was passed on.
    const auto* told = globals.try_get<command::CreatedSpaces>();
    EXPECT_TRUE(told == nullptr || !told->space) << "the command window is not told";

    auto* retry = settings->findChild<QAbstractButton*>("space-notice-link");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Try again");
    retry->click();
    EXPECT_FALSE(settings->state().space_page->notice) << "the notice goes with its Try again";
    // The invite dialog of the new space opens holding the address that did not go out.
    ASSERT_TRUE(settings->state().dialog.space);
    EXPECT_EQ(settings->state().dialog.space->kind, settings::SpaceDialogKind::Invite);
    const auto* shown = settings::space::shown_space(settings->state(), settings->spaces()->record());
    ASSERT_NE(shown, nullptr);
    std::vector<std::string> held;
    for (const auto& entry : shown->invite.list.entries) held.push_back(entry.address);
    // Only the refused address is offered again; listing bea here would send her a second
    // invitation.
    EXPECT_EQ(held, std::vector<std::string>{overlong});
}

TEST_F(CreateSpaceAgainstStandIn, FromTheSettingsWindowItsSpacesPageShowsTheNewSpace) {
    settings_view::open_settings_page(globals, "spaces", nullptr);
    auto* settings = top_level_shown<settings_view::SettingsWindowView>();
    ASSERT_NE(settings, nullptr);
    // No space yet: the page's empty state holds the button (the heading has it once there is one).
    QAbstractButton* create = nullptr;
    // findChild also returns hidden widgets, so finding the button is not enough to click it.
    ASSERT_TRUE(wait_until([&] {
        create = settings->findChild<QAbstractButton*>("create-space");
        return create != nullptr && create->isVisible();
    }));
    EXPECT_EQ(settings->findChild<QAbstractButton*>("create-space-title"), nullptr);
    create->click();
    auto* wizard = top_level_shown<CreateSpaceWindow>();
    ASSERT_NE(wizard, nullptr);
    // This flag decides where the result is told: here in the page's own notice, with no toast
    // from the command window.
    EXPECT_FALSE(wizard->state().show_in_command_window);
    walk(*wizard, "Home", "bea@example.com");
    ASSERT_TRUE(wait_until([&] { return top_level_shown<CreateSpaceWindow>() == nullptr; }));
    // The settings window was open all along, so the wait is for the text and not only for a bar.
    ASSERT_TRUE(wait_until([&] {
        return settings->findChild<controls::NoticeBar*>("space-notice") != nullptr &&
               notice_text(*settings) == "Home is ready. 1 invitation sent.";
    }));
    EXPECT_EQ(settings->findChild<QAbstractButton*>("space-notice-link"), nullptr) << "nothing to try again";
    const auto* told = globals.try_get<command::CreatedSpaces>();
    EXPECT_TRUE(told == nullptr || !told->space) << "the command window is not told";
}

TEST_F(CreateSpaceAgainstStandIn, CtrlWWhileInvitationsGoOutClosesTheWizardAndTheyStillArrive) {
    // Both address lookups are held for 1.5 s, which keeps the wizard in its sending phase long
    // enough for the keys below to reach it.
    standin::ScriptedAnswer slow;
    slow.method = "GET";
    slow.path = "v1/users/lookup";
    slow.delay_ms = 1500;
    slow.times = 2;
    standin->script(slow);
    show_command_window();
    auto* opened = new_space_from_the_filter();
    ASSERT_NE(opened, nullptr);
    // The window is destroyed during the test; a QPointer turns null then, where the plain pointer
    // would dangle.
    QPointer<CreateSpaceWindow> wizard(opened);
    walk(*wizard, "Home", "bea@example.com, cle@example.com");
    ASSERT_TRUE(wait_until(
        [&] { return wizard && wizard->state().phase.kind == create_space::CreatePhase::Kind::Sending; }));
    testing_support::press_key(*wizard, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(wizard && wizard->isVisible()) << "Escape while sending does nothing";
    testing_support::press_key(*wizard, Qt::Key_W, Qt::ControlModifier);
    // Deferred deletions are not carried out by a plain processEvents call at this level, so they
    // are asked for by type before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(wizard.isNull());
    // The comparison adds 0 or 1 for each logged request, and two invitations must arrive although
    // the window that started them no longer exists.
    ASSERT_TRUE(wait_until([&] {
        std::size_t n = 0;
        for (const auto& r : standin->requests())
            n += r.method == "POST" && r.target.find("/invitations") != std::string::npos;
        return n == 2;
    }));
    // The service logs a request before its answer is back. Only after the answers have returned
    // and been delivered does the silence checked below mean anything.
    settings::stores::api_pool().waitForDone();
    QApplication::processEvents();
    const auto* told = globals.try_get<command::CreatedSpaces>();
    EXPECT_TRUE(told == nullptr || !told->space) << "nobody is told once the wizard is gone";
    EXPECT_EQ(top_level_shown<settings_view::SettingsWindowView>(), nullptr);
}

TEST_F(CreateSpaceAgainstStandIn, ASyncFailingAfterTheCreationNeitherFailsTheWizardNorMakesASecondSpace) {
    // Five failing answers leave room for repeated sync attempts, so a retry does not quietly
    // succeed and hide the case.
    standin->script(account::testing::scripted("GET", "v1/sync", 500, R"({"error":"internal"})", 5));
    auto* wizard = open_create_space_window(globals, nullptr, true);
    ASSERT_NE(wizard, nullptr);
    QPointer<CreateSpaceWindow> alive(wizard);
    std::vector<create_space::CreatePhase> phases;
    walk(*wizard, "Home", "bea@example.com");
    // Each poll notes the phase until the window is gone. A creation that fails does not finish,
    // so a Failed phase would still be there for a later poll to see.
    ASSERT_TRUE(wait_until([&] {
        if (alive) phases.push_back(alive->state().phase);
        return alive.isNull();
    }));
    for (const auto& p : phases) EXPECT_NE(p.kind, create_space::CreatePhase::Kind::Failed);
    EXPECT_EQ(spaces_on_the_service(), 1u);
    // Attempts are counted as well as spaces: a second request that the service turned down would
    // leave the listing at one.
    std::size_t posts = 0;
    for (const auto& r : standin->requests())
        posts += r.method == "POST" && (r.target == "/v1/spaces" || r.target == "v1/spaces");
    EXPECT_EQ(posts, 1u);
}

}  // namespace
}  // namespace kestrava::create_space_view
