// The owner's confirmation: reason texts in both languages, one prompt at a time, outcomes as
// failures; the prompt is a scripted double.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "kestrava/bridge/owner_check.hpp"

namespace kestrava::bridge {
namespace {

// Holds its prompt up until released, then answers with `answer`.
class ScriptedConfirmer : public OwnerConfirmer {
  public:
    // Records the call, reports the prompt as up and blocks until release(). Since released_ is
    // never set back, any later call on the same object answers without waiting.
    OwnerOutcome confirm(const std::string& reason, std::chrono::milliseconds limit) override {
        std::unique_lock guard(lock_);
        reasons.push_back(reason);
        limits.push_back(limit);
        up_ = true;
        changed_.notify_all();
        // Waiting gives up the lock, which lets wait_until_up() and release() run on the other
        // thread. The predicate also covers a release() that came before the prompt.
        changed_.wait(guard, [&] { return released_; });
        up_ = false;
        return answer;
    }
    // Meant for a prompt that is being held: up_ turns false again once confirm() has its release,
    // and a later wait would then not end.
    void wait_until_up() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return up_; });
    }
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

    // Read by confirm() under the lock but set by tests without it, so set it before the call that
    // will use it. The two lists below are read once the prompting thread has been joined, or when
    // no prompt has run.
    OwnerOutcome answer = OwnerOutcome::Confirmed;
    std::vector<std::string> reasons;
    std::vector<std::chrono::milliseconds> limits;

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool up_ = false;
    bool released_ = false;
};

// The last argument chooses the language: false gives English, true Portuguese. The site name sits
// in a different place in each sentence, so the texts cannot share one prefix.
TEST(BridgeOwnerCheck, ReasonTextsInBothLanguages) {
    EXPECT_EQ(owner_prompt_reason(OwnerCheckKind::PasskeyCreate, "example.com", false),
              "save a passkey for example.com");
    EXPECT_EQ(owner_prompt_reason(OwnerCheckKind::PasskeySignIn, "example.com", false),
              "sign in to example.com with a passkey");
    EXPECT_EQ(owner_prompt_reason(OwnerCheckKind::PasskeyCreate, "example.com", true),
              "salvar uma passkey para example.com");
    EXPECT_EQ(owner_prompt_reason(OwnerCheckKind::PasskeySignIn, "example.com", true),
              "entrar em example.com com uma passkey");
}

TEST(BridgeOwnerCheck, ASecondPromptWhileOneIsUpIsCancelledAtOnce) {
    std::mutex prompt_lock;
    ScriptedConfirmer first;
    ScriptedConfirmer second;
    // Starts as Failed so that the Confirmed checked after the join can only have come from the
    // thread.
    OwnerOutcome first_outcome = OwnerOutcome::Failed;
    std::thread t([&] { first_outcome = confirm_owner(prompt_lock, first, "one"); });
    // Without this wait the second request could take prompt_lock first, and it would then be the
    // one to show a prompt.
    first.wait_until_up();
    // Runs on the test's own thread while the first prompt still holds the lock. It has to return
    // at once: the release comes only afterwards, so a version that waited for the lock would hang
    // here.
    EXPECT_EQ(confirm_owner(prompt_lock, second, "two"), OwnerOutcome::Cancelled);
    EXPECT_TRUE(second.reasons.empty());
    first.release();
    t.join();
    EXPECT_EQ(first_outcome, OwnerOutcome::Confirmed);
    EXPECT_EQ(first.limits, std::vector<std::chrono::milliseconds>{kOwnerPromptLimit});

    second.answer = OwnerOutcome::Failed;
    // Released in advance, because the next call runs on this thread and nobody else could let it
    // go.
    second.release();
    EXPECT_EQ(confirm_owner(prompt_lock, second, "two"), OwnerOutcome::Failed);  // free again
}

// The first argument becomes the message id, and 0 is written like any other id.
TEST(BridgeOwnerCheck, OutcomesBecomeTheirFailures) {
    EXPECT_EQ(owner_check_failure(5, OwnerOutcome::Cancelled),
              R"({"type":"failure","id":5,"error":{"code":"touch_id_failed","reason":"cancelled"}})");
    EXPECT_EQ(owner_check_failure(7, OwnerOutcome::LockedOut),
              R"({"type":"failure","id":7,"error":{"code":"touch_id_failed","reason":"locked_out"}})");
    EXPECT_EQ(owner_check_failure(0, OwnerOutcome::Failed),
              R"({"type":"failure","id":0,"error":{"code":"touch_id_failed","reason":"failed"}})");
}

}  // namespace
}  // namespace kestrava::bridge
