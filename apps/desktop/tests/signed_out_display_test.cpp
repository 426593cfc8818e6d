// The "Finishing…" window of a sign-up cut short: at the next start the sign-in window shows it
// while the kept sign-up is finished against the stand-in (held there, so that it can be seen),
// then hands over as after the step itself. And the run on Xvfb of the signed-out computer's
// sign-out and of this window, with their screenshots for docs/ when KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "controls/secret_input.hpp"
#include "join/create_account.hpp"
#include "join/pending_join.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "locale_guard.hpp"
#include "signed_out_shots.hpp"
#include "signin_view/auth_window.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::account {
namespace {

using testing::Computer;
using testing::wait_until;

class FinishingWindow : public testing::JoinServiceTest {
  protected:
    // The service takes the account, its answer is lost, and the check that follows never reaches
    // it: the sign-up is kept for the next start.
    void keep_a_lost_sign_up(Computer& c, const std::string& email) {
        const auto sent = standin->call("POST", "v1/auth/email-codes", {{"email", email}, {"locale", "en"}});
        ASSERT_EQ(sent.status, 204) << sent.body;
        const auto code = standin->mail_code(email);
        ASSERT_TRUE(code);
        standin::ScriptedAnswer lost;
        lost.method = "POST";
        lost.path = "v1/account";
        lost.lose_answer = true;
        standin->script(lost);
        standin::ScriptedAnswer cut;
        cut.method = "POST";
        cut.path = "v1/auth/sessions";
        cut.body = "{\"error\":";
        cut.cut_after = 3;
        standin->script(cut);
        ASSERT_FALSE(join::create_account(*c.state, vault::SecretString("tundra violet harbour 41"), email,
                                          *code, true));
        ASSERT_TRUE(join::pending_join_kept(c.data()));
    }
};

TEST_F(FinishingWindow, AKeptSignUpShowsFinishingThenSignsIn) {
    testing_support::signed_out_shots_look();
    testing_support::LocaleGuard english{"en"};
    const std::string email = "ana@example.com";
    Computer& c = computer();
    ASSERT_NO_FATAL_FAILURE(keep_a_lost_sign_up(c, email));
    std::string account_id;
    for (const auto& r : standin->requests())
        if (r.method == "POST" && r.target.ends_with("v1/account"))
            account_id = nlohmann::json::parse(r.body)["accountId"];
    ASSERT_FALSE(account_id.empty());

    // The next start from the same data folder.
    auto client = sync::ServiceClient::create(standin->url(), "test");
    ASSERT_TRUE(client);
    auto state = testing::make_account_state(c.data(), c.enclave, c.device_keys, *client);
    standin::ScriptedAnswer held;
    held.method = "POST";
    held.path = "v1/auth/sessions";
    held.hold = "finish";
    standin->script(held);
    standin->reset_requests();
    std::optional<vault::db::OpenVault> opened;
    signin_view::AuthHooks hooks;
    hooks.accounts = state;
    hooks.reset_sync_status = [&](vault::db::OpenVault v) { opened = std::move(v); };
    // Closed and deleted by itself once the account is made, as at a real start.
    QPointer<signin_view::AuthWindow> window =
        signin_view::open_auth_window(signin::AuthStep::SignUp, std::move(hooks));
    ASSERT_NE(window, nullptr);
    QSignalSpy created(window.data(), &signin_view::AuthWindow::account_created);
    window->finish_kept_join();
    auto* finishing = window->findChild<QLabel*>("finishing");
    ASSERT_NE(finishing, nullptr);
    ASSERT_TRUE(wait_until([&] { return count("POST", "v1/auth/sessions") == 1u; }));
    EXPECT_TRUE(finishing->isVisibleTo(window.data()));
    EXPECT_EQ(finishing->text().toStdString(), "Finishing…");
    EXPECT_TRUE(window->finishing());
    testing_support::signed_out_shot(*window, "signin-finishing");

    standin->release("finish");
    ASSERT_TRUE(wait_until([&] { return created.count() == 1 && window.isNull(); }));
    EXPECT_FALSE(join::pending_join_kept(c.data()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(vault::item_id_text(vault::ItemId{opened->account.id}), account_id);
    EXPECT_EQ(count("POST", "v1/account"), 0u) << "the service already holds it";
}

// A kept sign-up whose finish the service rate-limits: the window says it waits, keeps the
// sign-up and holds "Try again" back; once the wait the service asked for has passed it tries by
// itself and signs in to the same account.
TEST_F(FinishingWindow, ARateLimitedFinishSaysItWaitsThenFinishesByItself) {
    testing_support::signed_out_shots_look();
    testing_support::LocaleGuard english{"en"};
    const std::string email = "wait@example.com";
    Computer& c = computer();
    ASSERT_NO_FATAL_FAILURE(keep_a_lost_sign_up(c, email));

    auto client = sync::ServiceClient::create(standin->url(), "test");
    ASSERT_TRUE(client);
    auto state = testing::make_account_state(c.data(), c.enclave, c.device_keys, *client);
    standin::ScriptedAnswer limited;
    limited.method = "POST";
    limited.path = "v1/auth/challenges";
    limited.status = 429;
    limited.body = R"({"error":"rate_limited"})";
    limited.headers = {{"Retry-After", "2"}};
    standin->script(limited);
    standin->reset_requests();
    std::optional<vault::db::OpenVault> opened;
    signin_view::AuthHooks hooks;
    hooks.accounts = state;
    hooks.reset_sync_status = [&](vault::db::OpenVault v) { opened = std::move(v); };
    QPointer<signin_view::AuthWindow> window =
        signin_view::open_auth_window(signin::AuthStep::SignUp, std::move(hooks));
    ASSERT_NE(window, nullptr);
    QSignalSpy created(window.data(), &signin_view::AuthWindow::account_created);
    window->finish_kept_join();
    const auto waiting_text = [&]() -> std::string {
        if (window.isNull()) return {};
        auto* text = window->findChild<QLabel*>("waitingText");
        return text != nullptr && text->isVisibleTo(window.data()) ? text->text().toStdString()
                                                                   : std::string();
    };
    ASSERT_TRUE(wait_until([&] { return !waiting_text().empty(); }));
    EXPECT_EQ(waiting_text(), "Finishing your account… the server asked us to wait");
    EXPECT_TRUE(join::pending_join_kept(c.data())) << "kept through the rate limit";
    auto* again = window->findChild<QPushButton*>("tryAgain");
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isEnabled()) << "nothing is sent before the wait is over";
    EXPECT_EQ(count("POST", "v1/auth/challenges"), 1u);
    testing_support::signed_out_shot(*window, "signin-finishing-waits");

    ASSERT_TRUE(wait_until([&] { return created.count() == 1 && window.isNull(); }));
    EXPECT_FALSE(join::pending_join_kept(c.data()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(count("POST", "v1/auth/challenges"), 2u) << "one more try, after the wait";
}

// A sign-up of another e-mail kept on this computer stops a sign-in until the person chooses:
// the window shows the kept account's two codes once more; keeping it goes back to the form with
// nothing sent, giving it up signs in and forgets it.
TEST_F(FinishingWindow, ASignInOverAKeptSignUpShowsItsCodesAndAsks) {
    testing_support::signed_out_shots_look();
    testing_support::LocaleGuard english{"en"};
    Computer& other = computer();
    auto yara = sign_up(other, "yara@example.com", "tundra violet harbour 41");
    ASSERT_TRUE(yara) << yara.error().diagnostic();
    std::string yara_key;
    const auto items = vault::db::list_items(*yara, vault::db::ItemFilter::All);
    ASSERT_TRUE(items);
    for (const auto& item : *items)
        if (const auto* code = std::get_if<vault::AccountCode>(&item.content))
            if (vault::parse_key_code("C1", code->code.view())) yara_key = std::string(code->code.view());
    ASSERT_FALSE(yara_key.empty());

    Computer& c = computer();
    const std::string xavier = "xavier@example.com";
    ASSERT_EQ(standin->call("POST", "v1/auth/email-codes", {{"email", xavier}, {"locale", "en"}}).status,
              204);
    const auto code = standin->mail_code(xavier);
    ASSERT_TRUE(code);
    standin::ScriptedAnswer cut;
    cut.method = "POST";
    cut.path = "v1/account";
    cut.body = "{\"error\":";
    cut.cut_after = 3;
    standin->script(cut);
    ASSERT_FALSE(
        join::create_account(*c.state, vault::SecretString("tundra violet harbour 41"), xavier, *code, true));
    ASSERT_TRUE(join::pending_join_kept(c.data()));

    std::optional<vault::db::OpenVault> opened;
    signin_view::AuthHooks hooks;
    hooks.accounts = c.state;
    hooks.reset_sync_status = [&](vault::db::OpenVault v) { opened = std::move(v); };
    QPointer<signin_view::AuthWindow> window =
        signin_view::open_auth_window(signin::AuthStep::SignIn, std::move(hooks));
    ASSERT_NE(window, nullptr);
    auto* email = window->findChild<QLineEdit*>("email");
    auto* key = window->findChild<QLineEdit*>("secret-key");
    auto* password = window->findChild<controls::SecretInput*>("password");
    ASSERT_TRUE(email && key && password);
    QTest::keyClicks(email, "yara@example.com");
    QTest::keyClicks(key, QString::fromStdString(yara_key));
    password->set_secret("tundra violet harbour 41");
    emit password->text_edited();
    standin->reset_requests();
    const auto panel_shown = [&] {
        auto* panel = window.isNull() ? nullptr : window->findChild<QWidget*>("keptSignUp");
        return panel != nullptr && panel->isVisibleTo(window.data());
    };
    const auto press = [&](const char* id) {
        auto* button = window->findChild<QPushButton*>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isVisibleTo(window.data()) && button->isEnabled()) << id;
        button->click();
    };
    press("submit");
    ASSERT_TRUE(wait_until([&] { return panel_shown(); }));
    EXPECT_TRUE(log().empty()) << "nothing sent before the choice";
    const auto kept = join::kept_pending_join(c.state->device_secrets);
    ASSERT_TRUE(kept);
    const QString codes = window->findChild<QLabel*>("keptSignUpCodes")->text();
    EXPECT_TRUE(codes.contains(QString::fromStdString(
        std::string(vault::format_secret_key(kept->account_key, vault::kAccountKeyPrefix).view()))));
    EXPECT_TRUE(codes.contains(QString::fromStdString(
        std::string(vault::format_secret_key(kept->recovery_code, vault::kRecoveryCodePrefix).view()))));
    EXPECT_TRUE(window->findChild<QLabel*>("keptSignUpText")->text().contains("xavier@example.com"));
    testing_support::signed_out_shot(*window, "signin-kept-sign-up");

    press("keepKeptSignUp");
    EXPECT_FALSE(panel_shown());
    EXPECT_TRUE(email->isVisibleTo(window.data()));
    EXPECT_TRUE(join::pending_join_kept(c.data()));

    press("submit");
    ASSERT_TRUE(wait_until([&] { return panel_shown(); }));
    press("giveUpKeptSignUp");
    ASSERT_TRUE(wait_until([&] { return opened.has_value(); }));
    EXPECT_FALSE(join::pending_join_kept(c.data()));
    EXPECT_EQ(opened->account.email, "yara@example.com");
    if (!window.isNull()) window->close();
}

// The signed-out computer's bar (after a save, a lock and an unlock, and a restart), its sign-out
// dialog and the finishing sign-up once more, in a second run of this program on Xvfb (xcb
// platform): the windows shown as the application shows them.
TEST(SignedOutOnDisplay, TheSignedOutAndFinishingWindowsOnXvfb) {
    if (testing_support::signed_out_on_display()) GTEST_SKIP() << "the run on the display itself";
    if (!testing_support::have_tool("Xvfb")) GTEST_SKIP() << "Xvfb missing (scripts/deps installs it)";
    const std::string log = testing_support::rerun_on_xvfb(
        "KESTRAVA_SIGNED_OUT_ON_DISPLAY",
        "FinishingWindow.*:AccountLeavingTest.ASignedOutComputer*:RecoveryElsewhere.ASignedOutComputer*",
        300);
    EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
    EXPECT_NE(log.find("[  PASSED  ] 5 tests."), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrava::account
