// The "Finishing…" window of a sign-up cut short: at the next start the sign-in window shows it
// while the kept sign-up is finished against the stand-in (held there, so that it can be seen),
// then hands over as after the step itself. And the run on Xvfb of the signed-out computer's
// sign-out and of this window, with their screenshots for docs/ when KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <filesystem>

#include "join/create_account.hpp"
#include "join/pending_join.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "locale_guard.hpp"
#include "signed_out_shots.hpp"
#include "signin_view/auth_window.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::account {
namespace {

using testing::Computer;
using testing::wait_until;

class FinishingWindow : public testing::JoinServiceTest {};

TEST_F(FinishingWindow, AKeptSignUpShowsFinishingThenSignsIn) {
    testing_support::signed_out_shots_look();
    testing_support::LocaleGuard english{"en"};
    const std::string email = "ana@example.com";
    Computer& c = computer();
    const auto sent = standin->call("POST", "v1/auth/email-codes", {{"email", email}, {"locale", "en"}});
    ASSERT_EQ(sent.status, 204) << sent.body;
    const auto code = standin->mail_code(email);
    ASSERT_TRUE(code);
    // The service takes the account, its answer is lost, and the check that follows never
    // reaches it: the sign-up is kept for the next start.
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
    auto first =
        join::create_account(*c.state, vault::SecretString("tundra violet harbour 41"), email, *code, true);
    ASSERT_FALSE(first);
    ASSERT_TRUE(join::pending_join_kept(c.data()));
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
    EXPECT_NE(log.find("[  PASSED  ] 3 tests."), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrava::account
