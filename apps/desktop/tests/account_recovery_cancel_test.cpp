// Cancelling a pending account recovery from the command window's banner, against the
// stand-in holding a recovery started with the account's recovery code.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "../../../tests/service/tests/fixture.hpp"
#include "account_server_fixture.hpp"
#include "command_view/recovery_banner.hpp"
#include "i18n/translations.hpp"
#include "sync_request_counter.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command {
namespace {

using account::CallError;
using account::testing::scripted;
using account::testing::wait_until;

// Toasts are compared with these strings character by character, which is why the fixture switches
// the locale to English before a test runs.
constexpr const char* kCanceled = "Recovery canceled.";
constexpr const char* kRefused = "The server refused the request. Try again.";

// What the tests look at is whether a notice is present, through pending_kept(), so the two times
// are never compared with the clock.
const syncing::PendingRecoveryNotice kPending{"2026-12-17T02:00:00Z", "2026-12-24T02:00:00Z"};

syncing::SyncView pending_view() {
    syncing::SyncView view;
    view.recovery = kPending;
    return view;
}

class RecoveryCancelTest : public account::testing::ServiceFixture {
  protected:
    // The order matters: a fatal failure in the base SetUp returns only from that function, so it
    // has to be checked before `standin` and `state` are used. The locale is saved before it is
    // overwritten.
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        saved_locale = i18n::current_locale();
        i18n::set_current_locale("en");
        ASSERT_EQ(standin::testing::start_recovery(*standin, acc).status, 200);
        ASSERT_TRUE(account::obtain_service_session(*state));
        // Starting the recovery and obtaining the session may have been logged as requests, so the
        // log is emptied here and a test sees just what its own clicks send.
        standin->reset_requests();
        globals.set(account::Accounts{state});
        syncing::testing::install_counting_syncing(globals, sync_requests, pending_view());
        view = std::make_shared<command_view::RecoveryBannerView>();
        // Records the label at the moment of each notification, so `labels` gives the sequence of
        // states the banner went through. It dereferences the fixture's own `view`, so it must not
        // run after a test has reset that pointer.
        view->notify = [this] { labels.push_back(command_view::recovery_cancel_label(*view)); };
        view->show_toast = [this](const std::string& m) { toasts.push_back(m); };
        view->refresh_selection = [this] { ++refreshes; };
    }
    void TearDown() override {
        i18n::set_current_locale(saved_locale);
        ServiceFixture::TearDown();
    }

    std::vector<standin::LoggedRequest> cancels() const {
        std::vector<standin::LoggedRequest> out;
        for (const auto& r : standin->requests())
            if (r.method == "POST" && r.target.ends_with("v1/account/recovery/cancel")) out.push_back(r);
        return out;
    }
    bool pending_kept() const { return syncing::syncing_snapshot(globals).recovery.has_value(); }

    std::string saved_locale;
    globals::Globals globals;
    int sync_requests = 0;
    int refreshes = 0;
    std::shared_ptr<command_view::RecoveryBannerView> view;
    std::vector<std::string> labels;
    std::vector<std::string> toasts;
};

TEST_F(RecoveryCancelTest, TwoQuickClicksSendOneEmptyObjectAndShowOneToast) {
    QSignalSpy changes(&globals, &globals::Globals::changed);
    command_view::cancel_recovery_clicked(view, globals);
    command_view::cancel_recovery_clicked(view, globals);
    // Checked before the event loop has run again, so the first click must mark the view as
    // canceling synchronously. That mark is what lets the second click be ignored.
    EXPECT_EQ(command_view::recovery_cancel_label(*view), "Canceling…");
    ASSERT_TRUE(wait_until([&] { return !toasts.empty(); }));
    // Room for a second outcome, were one on its way.
    QElapsedTimer settle;
    // wait_until returns at the first toast, so a second request's answer could still be on its
    // way. Events are pumped for another 300 ms to make the counts below meaningful.
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(cancels().size(), 1u);
    EXPECT_EQ(cancels()[0].body, "{}");
    EXPECT_EQ(toasts, std::vector<std::string>{kCanceled});
    EXPECT_FALSE(pending_kept());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(sync_requests, 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(view->canceling_recovery);
    // One notification when the cancel starts and one when it ends; the ignored second click adds
    // none.
    EXPECT_EQ(labels, (std::vector<std::string>{"Canceling…", "Cancel recovery"}));
    // The service has no pending recovery any more.
    EXPECT_EQ(
        standin
            ->call("POST", "v1/account/recovery/cancel", nlohmann::ordered_json::object(), acc.device.token)
            .error_code(),
        "not_found");
}

TEST_F(RecoveryCancelTest, OutcomesOfTheAnswer) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* toast;
        bool cleared;
    };
    // The error code decides, not the status: `not_found` counts as canceled under 404 and under
    // 410 alike. An empty body is accepted with 204 but refused with 200, where an object is
    // expected.
    const Case cases[] = {
        {"not found", 404, R"({"error":"not_found"})", kCanceled, true},
        {"no content", 204, "", kCanceled, true},
        {"empty object", 200, "{}", kCanceled, true},
        {"empty body", 200, "", kRefused, false},
        {"rate limited", 429, R"({"error":"rate_limited"})",
         "Too many attempts. Wait a few minutes and try again.", false},
        {"not found under another status", 410, R"({"error":"not_found"})", kCanceled, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the notice a former case cleared is put back. The toasts
        // must be emptied too, or the wait below would end at once on the previous case's toast.
        globals.get<syncing::Syncing>().view = pending_view();
        toasts.clear();
        sync_requests = 0;
        standin->script(scripted("POST", "v1/account/recovery/cancel", c.status, c.body));
        command_view::cancel_recovery_clicked(view, globals);
        ASSERT_TRUE(wait_until([&] { return !toasts.empty(); }));
        EXPECT_EQ(toasts, std::vector<std::string>{c.toast});
        EXPECT_EQ(pending_kept(), !c.cleared);
        // A sync is requested after a refusal as well, not just after a success.
        EXPECT_EQ(sync_requests, 1);
        EXPECT_FALSE(view->canceling_recovery);
        EXPECT_EQ(command_view::recovery_cancel_label(*view), "Cancel recovery");
    }
}

TEST_F(RecoveryCancelTest, SuccessWithoutAPendingRecoveryLeavesTheGlobalUnnotified) {
    globals.get<syncing::Syncing>().view = syncing::SyncView{};
    QSignalSpy changes(&globals, &globals::Globals::changed);
    command_view::cancel_recovery_clicked(view, globals);
    ASSERT_TRUE(wait_until([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts, std::vector<std::string>{kCanceled});
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(sync_requests, 1);
}

TEST_F(RecoveryCancelTest, AClosedWindowGetsNoToastButTheRecoveryIsStillCleared) {
    command_view::cancel_recovery_clicked(view, globals);
    // Drops the fixture's reference while the request is still unanswered. No toast can signal the
    // end now, so the test waits for the sync request instead.
    view.reset();
    ASSERT_TRUE(wait_until([&] { return sync_requests == 1; }));
    EXPECT_TRUE(toasts.empty());
    EXPECT_FALSE(pending_kept());
    EXPECT_EQ(cancels().size(), 1u);
}

TEST_F(RecoveryCancelTest, WithoutTheAccountStateItFailsAtOnceWithoutASync) {
    globals.remove<account::Accounts>();
    command_view::cancel_recovery_clicked(view, globals);
    // Read without wait_until: with no account state the failure has to be reported inside the
    // click itself.
    EXPECT_EQ(toasts, std::vector<std::string>{"Something went wrong. Try again."});
    EXPECT_TRUE(pending_kept());
    EXPECT_EQ(sync_requests, 0);
    EXPECT_TRUE(cancels().empty());
}

}  // namespace
}  // namespace kestrava::command
