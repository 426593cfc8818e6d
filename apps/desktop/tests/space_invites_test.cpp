// The incoming invitations global against the stand-in run as a process: Bea invited Ana (the
// local account) into her space; the refresher fetches on the api pool and applies on the main
// thread, one fetch at a time.
#include "space_invites/space_invites.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "../../../sync/tests/circles_pass.hpp"
#include "account/server.hpp"
#include "account_server_fixture.hpp"
#include "globals/app_globals.hpp"

namespace kestrava::space_invites {
namespace {

using account::testing::scripted;
using account::testing::wait_until;

// Checks when a refresh asks the service, what its answer changes, and which answers are thrown
// away. SetUp leaves one pending invitation on the service, clears the request log and installs a
// fresh global, so a test starts unloaded and idle. Tests then call refresh_space_invites, turn
// the event loop until the state they want appears, and compare the global with the number of GETs
// logged. The session and the accounts are globals too, so a test locks the vault or changes the
// account by setting them again.
class SpaceInvites : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        bea =
            std::make_unique<sync::testing::Person>(sync::testing::make_person(*standin, "bea@example.com"));
        auto pass = sync::testing::circles_pass(*bea);
        auto space = sync::submit_new_space(sync::testing::call_of(*bea), pass.pass, "Bea's", false);
        ASSERT_TRUE(space) << space.error().message();
        bea_space = *space;
        ASSERT_TRUE(sync::invite_to_space(sync::testing::call_of(*bea), bea_space, "ana@example.com",
                                          sync::SpaceRole::Admin));
        // The session is obtained before the log is cleared, so requests made by this setup stay
        // out of what the tests count.
        ASSERT_TRUE(account::obtain_service_session(*state));
        standin->reset_requests();
        globals.set(account::Accounts{state});
        open_vault(true);
        reset_space_invites(globals);
    }

    void open_vault(bool open) {
        // The empty owner makes this a pointer that never deletes the vault: the fixture keeps
        // ownership and must outlive every use through the session.
        std::shared_ptr<vault::db::SharedVault> shared(std::shared_ptr<void>{}, &vault);
        globals.set(session::Session{nullptr, open ? shared : nullptr, 0});
    }
    const Invites& invites() const { return globals.get<Invites>(); }
    std::size_t fetches() const { return count("GET", "v1/invitations"); }
    bool idle() const { return !invites().fetching; }
    // Lets a late answer arrive, if one is still on its way.
    static void settle() {
        // Answers are applied on the main thread, so the wait has to turn the event loop; a plain
        // sleep would leave them queued.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    globals::Globals globals;
    std::unique_ptr<sync::testing::Person> bea;
    sync::IdBytes bea_space{};
};

TEST_F(SpaceInvites, ThreeRefreshesMakeOneFetchAndOneMore) {
    refresh_space_invites(globals);
    refresh_space_invites(globals);
    refresh_space_invites(globals);
    // No events have run since the three calls, so no answer can have been applied yet. The first
    // call started a fetch and the other two share one flag, which gives 1 + 1 = 2 fetches, not 3.
    EXPECT_TRUE(invites().fetching);
    EXPECT_TRUE(invites().fetch_again);
    ASSERT_TRUE(wait_until([&] { return idle() && fetches() == 2u; }));
    // A third fetch would start only after the second ended, so the count is checked again after a
    // pause.
    settle();
    EXPECT_EQ(fetches(), 2u);
    EXPECT_TRUE(invites().loaded);
    EXPECT_FALSE(invites().fetch_again);
    const auto listed = pending_space_invitations(globals);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].space_id, bea_space);
    EXPECT_EQ(listed[0].space_name, "Bea's");
    EXPECT_EQ(listed[0].inviter_email, "bea@example.com");
    EXPECT_EQ(listed[0].role, sync::SpaceRole::Admin);
}

TEST_F(SpaceInvites, NothingIsAskedWhileTheVaultIsLockedOrTheGlobalIsAbsent) {
    open_vault(false);
    // The spy is created after the vault is closed, so whatever that change signals is not
    // counted.
    QSignalSpy changes(&globals, &globals::Globals::changed);
    refresh_space_invites(globals);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(invites().fetching);

    // These globals have an account and an open vault, so the absent invitations global is the
    // only thing left to stop the refresh.
    globals::Globals bare;
    bare.set(account::Accounts{state});
    std::shared_ptr<vault::db::SharedVault> shared(std::shared_ptr<void>{}, &vault);
    bare.set(session::Session{nullptr, shared, 0});
    refresh_space_invites(bare);
    EXPECT_TRUE(pending_space_invitations(bare).empty());
    // A request made from the pool could reach the log late, so zero is only checked after the
    // pause.
    settle();
    EXPECT_EQ(fetches(), 0u);
}

TEST_F(SpaceInvites, AFailedFetchKeepsTheListItHad) {
    standin->script(scripted("GET", "v1/invitations", 500, R"({"error":"internal"})"));
    refresh_space_invites(globals);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    // With loaded still false, the empty list reads as not known yet, not as no invitations.
    EXPECT_FALSE(invites().loaded);
    EXPECT_TRUE(invites().invitations.empty());

    refresh_space_invites(globals);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_TRUE(invites().loaded);
    ASSERT_EQ(invites().invitations.size(), 1u);

    // A session refused twice: the wrapper renews it once and gives up; the list stays.
    standin->reset_requests();
    // Two refusals cover the first try and the one after the renewal, hence two logged fetches for
    // a single refresh.
    standin->script(scripted("GET", "v1/invitations", 401, R"({"error":"unauthorized"})", 2));
    refresh_space_invites(globals);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(fetches(), 2u);
    EXPECT_TRUE(invites().loaded);
    EXPECT_EQ(invites().invitations.size(), 1u);
}

TEST_F(SpaceInvites, AFetchForAReplacedGlobalIsDropped) {
    refresh_space_invites(globals);
    reset_space_invites(globals);
    // The fresh global is idle from the start, so waiting for idle would pass at once; the logged
    // request shows that the old fetch really went out.
    ASSERT_TRUE(wait_until([&] { return fetches() == 1u; }));
    settle();
    EXPECT_TRUE(invites().invitations.empty());
    EXPECT_FALSE(invites().loaded);

    // The fresh global fetches on its own next refresh.
    refresh_space_invites(globals);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(invites().invitations.size(), 1u);
}

// A sign-in while the first account's fetch is held: the fresh global's own fetch is also
// held, the old answer comes first and must not land, then the new one does.
TEST_F(SpaceInvites, AnOldAccountsAnswerNeverLandsAfterASignIn) {
    standin::ScriptedAnswer first;
    first.method = "GET";
    first.path = "v1/invitations";
    first.hold = "first";
    standin->script(first);
    // The two holds have different names so that each answer can be released by itself, in the
    // order the test picks.
    auto second = first;
    second.hold = "second";
    standin->script(second);

    auto made = standin->create_account("cy@example.com", "correct horse 2");
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(sync::invite_to_space(sync::testing::call_of(*bea), bea_space, "cy@example.com",
                                      sync::SpaceRole::Member));
    account::testing::Computer cy;
    // set_up_computer is given no account, so acc holds Cy's during the call. The second swap
    // comes before the failure check, so acc is Ana's again even when the setup failed.
    std::swap(acc, *made);
    set_up_computer(cy, "Cy's computer");
    std::swap(acc, *made);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(account::obtain_service_session(*cy.state));

    refresh_space_invites(globals);
    ASSERT_TRUE(wait_until([&] { return fetches() == 1u; }));
    // What a sign-in does: the global starts over, the other account and its vault take over.
    reset_space_invites(globals);
    globals.set(account::Accounts{cy.state});
    std::shared_ptr<vault::db::SharedVault> cy_vault(std::shared_ptr<void>{}, &cy.vault);
    globals.set(session::Session{nullptr, cy_vault, 0});
    refresh_space_invites(globals);
    // Both requests must be held before either is released; otherwise the old answer could arrive
    // before there is a new fetch for it to disturb.
    ASSERT_TRUE(wait_until([&] { return fetches() == 2u; }));

    standin->release("first");
    settle();
    // The old answer must not end the new global's fetch either: clearing this flag would let
    // another refresh start a second fetch beside it.
    EXPECT_TRUE(invites().fetching);
    EXPECT_FALSE(invites().loaded);
    EXPECT_TRUE(invites().invitations.empty());

    standin->release("second");
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_TRUE(invites().loaded);
    const auto listed = pending_space_invitations(globals);
    ASSERT_EQ(listed.size(), 1u);
    // Both accounts were invited into the same space, so the role tells whose answer landed: Ana's
    // says Admin, Cy's says Member.
    EXPECT_EQ(listed[0].role, sync::SpaceRole::Member);
    EXPECT_EQ(listed[0].space_id, bea_space);
}

}  // namespace
}  // namespace kestrava::space_invites
