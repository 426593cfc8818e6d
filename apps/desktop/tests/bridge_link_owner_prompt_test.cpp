// The owner's prompt is shown on the main thread for a connection thread that waits; the
// answer comes back to that thread, and a prompt left unanswered is withdrawn as cancelled.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "bridge/owner_prompt.hpp"
#include "qt_app.hpp"

namespace kestrava::bridge {
namespace {

using namespace std::chrono_literals;

// One class plays both owners: with `reply` set, show() answers before it returns, and without it
// the callback is kept so that the caller's limit runs out. The fields have no lock, so show() has
// to run on the main thread, which the test checks through `shown_on`.
class ScriptedPresenter : public OwnerPromptPresenter {
  public:
    void show(const std::string& reason, std::function<void(OwnerOutcome)> answer) override {
        shown_on = std::this_thread::get_id();
        reasons.push_back(reason);
        if (reply)
            answer(*reply);
        else
            pending = std::move(answer);
    }
    void withdraw() override {
        ++withdrawn;
        // Confirmed differs from the Cancelled the caller has to get, so a late answer that
        // slipped through would fail the test.
        if (pending) pending(OwnerOutcome::Confirmed);  // too late: ignored
    }
    std::optional<OwnerOutcome> reply;
    std::function<void(OwnerOutcome)> pending;
    std::vector<std::string> reasons;
    std::thread::id shown_on;
    int withdrawn = 0;
};

// confirm() holds up its own thread until an answer comes, while the prompt needs this thread's
// event loop. Joining without pumping events would leave the prompt unshown.
OwnerOutcome confirm_from_a_connection_thread(OwnerConfirmer& confirmer, std::chrono::milliseconds limit) {
    std::atomic<bool> done{false};
    OwnerOutcome outcome = OwnerOutcome::Failed;
    std::thread t([&] {
        outcome = confirmer.confirm("sign in to example.com with a passkey", limit);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // `outcome` is a plain variable; it is read only after the join, so the two threads don't race
    // on it.
    t.join();
    // Work still queued for this thread runs before the caller counts withdrawals.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    return outcome;
}

TEST(BridgeLinkOwnerPrompt, AnswersComeBackAndSilenceIsWithdrawn) {
    auto& app = testing_support::qt_app();
    auto presenter = std::make_shared<ScriptedPresenter>();
    MainThreadOwnerConfirmer confirmer(&app, presenter);

    for (OwnerOutcome answer : {OwnerOutcome::Confirmed, OwnerOutcome::Cancelled, OwnerOutcome::Failed}) {
        presenter->reply = answer;
        EXPECT_EQ(confirm_from_a_connection_thread(confirmer, 10s), answer);
    }
    EXPECT_EQ(presenter->shown_on, std::this_thread::get_id());
    EXPECT_EQ(presenter->reasons.back(), "sign in to example.com with a passkey");
    EXPECT_EQ(presenter->withdrawn, 0);

    presenter->reply.reset();
    EXPECT_EQ(confirm_from_a_connection_thread(confirmer, 100ms), OwnerOutcome::Cancelled);
    EXPECT_EQ(presenter->withdrawn, 1);
}

}  // namespace
}  // namespace kestrava::bridge
