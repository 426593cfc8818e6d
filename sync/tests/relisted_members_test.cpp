// The account takes a person out of a group or a space on one computer, and the service keeps
// listing them: its other computer rotates what the service asks it to, and none of the new keys
// goes to the person, until the account itself adds them again. A removal cut short (a computer
// stopped before or after its request, a refusal that could not be checked) is settled at the
// next run: a person still a member gets the next keys, one removed gets none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine_support.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/sync/spaces/invitations.hpp"
#include "kestrava/sync/spaces/membership.hpp"
#include "kestrava/sync/spaces/rotations.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"
#include "kestrava/vault/db/trust_rows.hpp"
#include "space_trio.hpp"

namespace kestrava::sync::testing {
namespace {

// A (the owner's first computer) and A2, its second, both run the engine's whole pass, so what
// one of them records about people reaches the other through the account's contacts record.
class RelistedMembers : public SpaceTrio {
  protected:
    void SetUp() override {
        SpaceTrio::SetUp();
        if (HasFatalFailure()) return;
        second_ = std::make_unique<Person>(second_device(s(), owner()));
        ASSERT_TRUE(add_group_member(call_of(owner()), group_, b().id(), GroupRole::Member));
        ASSERT_TRUE(add_group_member(call_of(owner()), group_, c().id(), GroupRole::Member));
        // B and C hold the everyone group's key: what A2 does later is only what the tests ask.
        s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
        ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
        for (Person* device : {&owner(), second_.get()}) {
            auto r = full_pass(*device)(device->client, device->token());
            ASSERT_TRUE(r.has_value()) << r.error().message();
        }
        // A2 has met B and C through A's record, as A's user met them.
        for (const Person* p : {&b(), &c()}) {
            under_lock(second_->vault->shared(), [&](OpenVault& v) {
                auto row = vault::db::read_contact(v, p->id());
                ASSERT_TRUE(row.has_value() && row->has_value());
                EXPECT_TRUE((*row)->met) << (*row)->email;
            });
        }
    }
    Person& a2() { return *second_; }

    static SyncPass full_pass(Person& p) {
        return sync_pass_over(p.vault->shared(), p.account.identity_epoch);
    }

    // Every request A2 made but reads, whose target or body names `person`.
    std::vector<std::string> naming(const IdBytes& person) {
        std::vector<std::string> out;
        for (const auto& r : s().requests()) {
            if (r.method == "GET" || r.target.find("control/") != std::string::npos) continue;
            if (r.target.find(id_text(person)) != std::string::npos ||
                r.body.find(id_text(person)) != std::string::npos)
                out.push_back(r.method + " " + r.target);
        }
        return out;
    }
    std::set<std::string> rotated_members(const IdBytes& group) {
        std::set<std::string> out;
        for (const auto& r : s().requests()) {
            if (r.method != "POST" || !r.target.ends_with("v1/groups/" + id_text(group) + "/rotate"))
                continue;
            const OJson body = OJson::parse(r.body);
            for (const auto& m : body["members"]) out.insert(m["userId"].get<std::string>());
        }
        return out;
    }
    // The people every space rotation A2 sent wrapped the new space key for.
    std::set<std::string> rotated_admins() {
        std::set<std::string> out;
        for (const auto& r : s().requests()) {
            if (r.method != "POST" || !r.target.ends_with("v1/spaces/" + id_text(space_) + "/rotate"))
                continue;
            const OJson body = OJson::parse(r.body);
            for (const auto& a : body["admins"]) out.insert(a["userId"].get<std::string>());
        }
        return out;
    }
    std::uint64_t group_epoch(const IdBytes& group) {
        auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
        EXPECT_TRUE(details.has_value());
        for (const auto& g : details->groups)
            if (g.id == group) return g.key_epoch;
        return 0;
    }

    // Whether the device holds the person's removal from the circle.
    static bool marked(Person& device, const IdBytes& person, const IdBytes& circle) {
        bool out = false;
        under_lock(device.vault->shared(), [&](OpenVault& v) {
            auto removed = removed_from_any(v, person, {circle});
            ASSERT_TRUE(removed.has_value());
            out = *removed;
        });
        return out;
    }
    static std::size_t in_doubt(Person& device) {
        std::size_t out = 0;
        under_lock(device.vault->shared(), [&](OpenVault& v) {
            auto rows = vault::db::list_removals_in_doubt(v);
            ASSERT_TRUE(rows.has_value());
            out = rows->size();
        });
        return out;
    }

    // Waits until `met` holds (a minute at most, however loaded the machine).
    static bool eventually(const std::function<bool()>& met) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!met()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Runs `removal` on A in a child process that is killed once the stand-in holds A's request
    // `method` of the path ending in `tail` (held as "cut", released by the test): A stops there,
    // as a computer switched off mid-removal. A's vault is open again afterwards.
    void kill_mid_removal(const std::function<void(const SpaceCall&, const SyncPass&)>& removal,
                          const std::string& method, const std::string& tail) {
        standin::ScriptedAnswer held;
        held.method = method;
        held.path = tail;
        held.hold = "cut";
        s().script(held);
        s().reset_requests();
        const std::string url = s().url();
        // SQLite connections must not cross a fork: the child opens the file itself.
        (void)owner().vault->shared().take();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            owner().vault->reopen();
            auto client = ServiceClient::create(url, "1.2.3");
            if (!client) ::_exit(2);
            const SpaceCall call{*client, owner().token(), owner().vault->shared(),
                                 owner().account.identity_epoch};
            removal(call, full_pass(owner()));
            ::_exit(0);
        }
        bool gone = false;
        const bool taken = eventually([&] {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) gone = true;
            if (gone) return true;
            for (const auto& r : s().requests())
                if (r.method == method && r.target.ends_with(tail)) return true;
            return false;
        });
        EXPECT_FALSE(gone) << "the removal ended before its request " << method << " " << tail;
        if (!gone) {
            EXPECT_TRUE(taken) << "the removal never reached " << method << " " << tail;
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        owner().vault->reopen();
    }

    std::unique_ptr<Person> second_;
};

// A takes B out of the group; the service keeps B listed and asks for the group's rotation. A2
// rotates it without B; once A's user adds B again, A2's next rotation includes B.
TEST_F(RelistedMembers, AGroupMemberTakenOutOnOneComputerGetsNoKeyFromTheOther) {
    s().hostile("relisted_member", {{"userId", id_text(b().id())}});
    ASSERT_TRUE(remove_group_member(call_of(owner()), full_pass(owner()), group_, b().id()));
    ASSERT_TRUE(full_pass(owner())(owner().client, owner().token()));
    const std::uint64_t before = group_epoch(group_);
    s().reset_requests();
    auto report = finish_pending_rotations(call_of(a2()), full_pass(a2()));
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(rotations_sent(id_text(group_) + "/rotate"), 1u);
    EXPECT_EQ(rotated_members(group_), (std::set<std::string>{id_text(owner().id()), id_text(c().id())}));
    EXPECT_EQ(naming(b().id()), std::vector<std::string>{});
    EXPECT_EQ(group_epoch(group_), before + 1);
    for (const auto& g : s().stored_grants("group", group_))
        EXPECT_NE(g["granteeId"], id_text(b().id())) << "epoch " << g["keyEpoch"];
    s().clear_hostile();

    // Added again by the account: the removal no longer holds on either computer.
    ASSERT_TRUE(full_pass(owner())(owner().client, owner().token()));
    ASSERT_TRUE(add_group_member(call_of(owner()), group_, b().id(), GroupRole::Member));
    ASSERT_TRUE(full_pass(owner())(owner().client, owner().token()));
    s().set_circle_flags({{"groupId", id_text(group_)}, {"rotationPending", true}});
    s().reset_requests();
    ASSERT_TRUE(finish_pending_rotations(call_of(a2()), full_pass(a2())));
    EXPECT_EQ(rotated_members(group_),
              (std::set<std::string>{id_text(owner().id()), id_text(b().id()), id_text(c().id())}));
    bool opened = false;
    for (const auto& g : s().stored_grants("group", group_))
        if (g["granteeId"] == id_text(b().id()) && g["keyEpoch"] == before + 2)
            opened = standin::open_group_grant(b().account, group_, g).has_value();
    EXPECT_TRUE(opened);
}

// A takes C, an admin in the group G, out of the space; the service keeps C listed as an admin,
// in G and in the everyone group, and asks for their rotations and the everyone completion. A2
// rotates the space and both groups, and neither a key nor the everyone group's grant goes to C.
TEST_F(RelistedMembers, AnAdminTakenOutOfTheSpaceOnOneComputerGetsNoKeyFromTheOther) {
    s().hostile("relisted_member", {{"userId", id_text(c().id())}});
    ASSERT_TRUE(remove_member(call_of(owner()), full_pass(owner()), space_, c().id()));
    ASSERT_TRUE(full_pass(owner())(owner().client, owner().token()));
    auto listed = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(listed.has_value());
    ASSERT_TRUE(listed->space.rotation_pending);
    const std::uint64_t space_before = listed->space.key_epoch;
    const IdBytes everyone = listed->everyone->id;
    s().reset_requests();
    auto report = finish_pending_rotations(call_of(a2()), full_pass(a2()));
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(rotations_sent(id_text(space_) + "/rotate"), 1u);
    EXPECT_EQ(rotations_sent(id_text(group_) + "/rotate"), 1u);
    EXPECT_EQ(naming(c().id()), std::vector<std::string>{});
    auto after = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->space.key_epoch, space_before + 1);
    for (const auto& g : s().stored_grants("space", space_)) EXPECT_NE(g["granteeId"], id_text(c().id()));
    for (const auto& group : {group_, everyone})
        for (const auto& g : s().stored_grants("group", group)) EXPECT_NE(g["granteeId"], id_text(c().id()));
    s().clear_hostile();
}

// A's computer stops right after its DELETE of B from the group left (its answer lost, no pass
// after it); the service keeps B listed and asks for the group's rotation. The removal went out
// in A's contacts record before the DELETE, so A2's rotation leaves B out.
TEST_F(RelistedMembers, ARemovalCutShortRightAfterItsRequestStillBindsTheOtherComputer) {
    s().hostile("relisted_member", {{"userId", id_text(b().id())}});
    standin::ScriptedAnswer lost;
    lost.method = "DELETE";
    lost.path = "v1/groups/" + id_text(group_) + "/members/" + id_text(b().id());
    lost.lose_answer = true;
    s().script(lost);
    const std::uint64_t before = group_epoch(group_);
    // The answer lost, or the copy the client sends again refused: A cannot tell it landed.
    ASSERT_FALSE(remove_group_member(call_of(owner()), full_pass(owner()), group_, b().id()).has_value());
    ASSERT_EQ(group_epoch(group_), before + 1);  // the removal landed
    // A's own mark stays: the group's key is the one the removal sent.
    under_lock(owner().vault->shared(), [&](OpenVault& v) {
        auto removed = removed_from_any(v, b().id(), {group_});
        ASSERT_TRUE(removed.has_value());
        EXPECT_TRUE(*removed);
    });
    s().reset_requests();
    auto report = finish_pending_rotations(call_of(a2()), full_pass(a2()));
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(rotations_sent(id_text(group_) + "/rotate"), 1u);
    EXPECT_EQ(rotated_members(group_), (std::set<std::string>{id_text(owner().id()), id_text(c().id())}));
    for (const auto& g : s().stored_grants("group", group_))
        EXPECT_NE(g["granteeId"], id_text(b().id())) << "epoch " << g["keyEpoch"];
    s().clear_hostile();
}

// A's DELETE of B from the group is refused, with each refusal the service gives: B stays in
// the group, and neither of A's computers keeps a removal of B, so the next rotation of the group
// from A2 still wraps its key for B.
TEST_F(RelistedMembers, ARefusedRemovalIsTakenBackOnEveryComputer) {
    const std::pair<int, std::string> refusals[] = {{400, "invalid_request"},
                                                    {403, "forbidden"},
                                                    {404, "not_found"},
                                                    {409, "stale_key"},
                                                    {409, "last_owner"}};
    for (const auto& [status, code] : refusals) {
        SCOPED_TRACE(code);
        standin::ScriptedAnswer refused;
        refused.method = "DELETE";
        refused.path = "v1/groups/" + id_text(group_) + "/members/" + id_text(b().id());
        refused.status = status;
        refused.body = R"({"error":")" + code + R"("})";
        s().script(refused);
        auto removed = remove_group_member(call_of(owner()), full_pass(owner()), group_, b().id());
        ASSERT_FALSE(removed.has_value());
        EXPECT_TRUE(removed.error().is_api(status, code)) << removed.error().message();
        ASSERT_TRUE(full_pass(a2())(a2().client, a2().token()));
        for (Person* device : {&owner(), &a2()})
            under_lock(device->vault->shared(), [&](OpenVault& v) {
                auto marked = removed_from_any(v, b().id(), {group_});
                ASSERT_TRUE(marked.has_value());
                EXPECT_FALSE(*marked) << (device == &owner() ? "A" : "A2");
            });
    }
    s().set_circle_flags({{"groupId", id_text(group_)}, {"rotationPending", true}});
    s().reset_requests();
    ASSERT_TRUE(finish_pending_rotations(call_of(a2()), full_pass(a2())));
    EXPECT_EQ(rotated_members(group_),
              (std::set<std::string>{id_text(owner().id()), id_text(b().id()), id_text(c().id())}));
}

// The service names B, a plain member A's user invited as one, the space's owner and asks for
// the space's rotation. Each of A's computers rotates it for A and C, whom A's user gave the key
// to: nothing goes to B, the rotation lands, and B is named once, not at every run.
TEST_F(RelistedMembers, AMemberTheServiceCallsOwnerGetsNoSpaceKeyFromEitherComputer) {
    s().hostile("relabelled_role",
                {{"spaceId", id_text(space_)}, {"userId", id_text(b().id())}, {"role", "owner"}});
    auto listed = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(space_admin_ids(listed->members, std::nullopt).size(), 3u);
    const std::uint64_t before = listed->space.key_epoch;
    std::uint64_t epoch = before;
    ::testing::internal::CaptureStderr();
    for (Person* device : {&a2(), &owner()}) {
        SCOPED_TRACE(device == &owner() ? "A" : "A2");
        for (int run = 0; run < 2; ++run) {
            s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
            s().reset_requests();
            auto report = finish_pending_rotations(call_of(*device), full_pass(*device));
            ASSERT_TRUE(report.has_value()) << report.error().message();
            EXPECT_EQ(rotations_sent(id_text(space_) + "/rotate"), 1u);
            EXPECT_EQ(rotated_admins(), (std::set<std::string>{id_text(owner().id()), id_text(c().id())}));
            ++epoch;
        }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::size_t named = 0;
    for (auto at = log.find(id_text(b().id())); at != std::string::npos;
         at = log.find(id_text(b().id()), at + 1))
        ++named;
    EXPECT_EQ(named, 1u) << log;
    auto after = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->space.key_epoch, before + 4);
    EXPECT_EQ(epoch, before + 4);
    for (const auto& g : s().stored_grants("space", space_)) EXPECT_NE(g["granteeId"], id_text(b().id()));
    s().clear_hostile();
}

// A's user invites D as an admin, then cancels it. D joins later as a plain member through
// another invitation, and the service calls D the space's owner: the cancelled invitation no
// longer counts as the account's word, so no rotation of A's wraps the space key for D.
TEST_F(RelistedMembers, ACancelledAdminInvitationGivesNoSpaceKeyToAMemberTheServiceCallsOwner) {
    Person d = make_person(s(), "d@example.com");
    ASSERT_TRUE(invite_to_space(call_of(owner()), space_, "D@example.com", SpaceRole::Admin));
    const auto given = [&] {
        bool out = false;
        under_lock(owner().vault->shared(), [&](OpenVault& v) {
            auto g = space_key_given(v, d.id(), space_);
            ASSERT_TRUE(g.has_value());
            out = *g;
        });
        return out;
    };
    ASSERT_TRUE(given());
    auto listed = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(listed.has_value());
    std::optional<IdBytes> sent;
    for (const auto& inv : listed->invitations)
        if (inv.email == "d@example.com") sent = inv.id;
    ASSERT_TRUE(sent.has_value());
    ASSERT_TRUE(cancel_invitation(call_of(owner()), space_, *sent));
    EXPECT_FALSE(given());

    auto again = standin::invite(s(), owner().account, standin::TestCircle{space_, space_, 1, {}, {}},
                                 d.account, "member");
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(standin::accept_invitation(s(), d.account, *again));
    s().hostile("relabelled_role",
                {{"spaceId", id_text(space_)}, {"userId", id_text(d.id())}, {"role", "owner"}});
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
    s().reset_requests();
    ::testing::internal::CaptureStderr();
    auto report = finish_pending_rotations(call_of(owner()), full_pass(owner()));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(rotated_admins(), (std::set<std::string>{id_text(owner().id()), id_text(c().id())}));
    for (const auto& g : s().stored_grants("space", space_)) EXPECT_NE(g["granteeId"], id_text(d.id()));
    s().clear_hostile();
}

// A's computer is switched off right after its DELETE of B from the group went out: the service
// takes it (the group moves to the key A sent) but keeps B listed and asks for another rotation.
// A2 rotates without B; when A starts again, the removal is settled as done and its mark stays,
// though nothing but the keys says so any more.
TEST_F(RelistedMembers, ARemovalStoppedAfterItsRequestIsSettledAsDoneAtTheNextStart) {
    s().hostile("relisted_member", {{"userId", id_text(b().id())}});
    const std::uint64_t before = group_epoch(group_);
    const std::string tail = "v1/groups/" + id_text(group_) + "/members/" + id_text(b().id());
    kill_mid_removal([&](const SpaceCall& call,
                         const SyncPass& pass) { (void)remove_group_member(call, pass, group_, b().id()); },
                     "DELETE", tail);
    if (HasFatalFailure()) return;
    s().release("cut");
    ASSERT_TRUE(eventually([&] { return group_epoch(group_) == before + 1; }));
    EXPECT_EQ(in_doubt(owner()), 1u);

    s().reset_requests();
    auto report = finish_pending_rotations(call_of(a2()), full_pass(a2()));
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(rotated_members(group_), (std::set<std::string>{id_text(owner().id()), id_text(c().id())}));

    // A starts again.
    s().set_circle_flags({{"groupId", id_text(group_)}, {"rotationPending", true}});
    s().reset_requests();
    auto again = finish_pending_rotations(call_of(owner()), full_pass(owner()));
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(in_doubt(owner()), 0u);
    EXPECT_TRUE(marked(owner(), b().id(), group_));
    ASSERT_TRUE(full_pass(a2())(a2().client, a2().token()));
    EXPECT_TRUE(marked(a2(), b().id(), group_));
    EXPECT_EQ(naming(b().id()), std::vector<std::string>{});
    for (const auto& g : s().stored_grants("group", group_))
        EXPECT_NE(g["granteeId"], id_text(b().id())) << "epoch " << g["keyEpoch"];
    s().clear_hostile();
}

// The same for a space: A's removal of C, an admin in G, goes out and A stops. The service keeps
// C listed everywhere; A2 rotates the space, G and the everyone group, and C gets none of them,
// nor after A starts again.
TEST_F(RelistedMembers, ASpaceRemovalStoppedAfterItsRequestLeavesTheAdminWithoutKeys) {
    s().hostile("relisted_member", {{"userId", id_text(c().id())}});
    auto listed = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(listed.has_value());
    const std::uint64_t before = listed->space.key_epoch;
    const IdBytes everyone = listed->everyone->id;
    kill_mid_removal([&](const SpaceCall& call,
                         const SyncPass& pass) { (void)remove_member(call, pass, space_, c().id()); },
                     "DELETE", "v1/spaces/" + id_text(space_) + "/members/" + id_text(c().id()));
    if (HasFatalFailure()) return;
    s().release("cut");
    ASSERT_TRUE(eventually([&] {
        auto now = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
        return now && now->space.key_epoch == before + 1;
    }));
    for (Person* device : {&a2(), &owner()}) {
        SCOPED_TRACE(device == &owner() ? "A" : "A2");
        s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
        auto report = finish_pending_rotations(call_of(*device), full_pass(*device));
        ASSERT_TRUE(report.has_value()) << report.error().message();
        EXPECT_TRUE(marked(*device, c().id(), space_));
    }
    EXPECT_EQ(in_doubt(owner()), 0u);
    auto after = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(after->space.key_epoch, before + 1);
    for (const auto& g : s().stored_grants("space", space_)) EXPECT_NE(g["granteeId"], id_text(c().id()));
    for (const auto& group : {group_, everyone})
        for (const auto& g : s().stored_grants("group", group)) EXPECT_NE(g["granteeId"], id_text(c().id()));
    s().clear_hostile();
}

// A's removal of B from the group is cut short before anyone can tell it did not happen: A stops
// after sharing the mark but before its DELETE goes, or the DELETE is refused and the connection
// drops before A can check why. B is still in the group. The mark reached A2 first; the next run
// on A settles it against the group's listing, takes it back on both computers, and A2's next
// rotation of the group wraps its key for B.
TEST_F(RelistedMembers, ARemovalCutShortThatDidNotHappenIsTakenBackAtTheNextRun) {
    const std::string tail = "v1/groups/" + id_text(group_) + "/members/" + id_text(b().id());
    struct Case {
        const char* name;
        std::function<void()> cut_short;
    };
    const Case cases[] = {
        {"stopped before its request",
         [&] {
             kill_mid_removal(
                 [&](const SpaceCall& call, const SyncPass& pass) {
                     (void)remove_group_member(call, pass, group_, b().id());
                 },
                 "GET", "v1/groups/" + id_text(group_) + "/items");
             s().release("cut");
         }},
        {"refused, the check cut short",
         [&] {
             standin::ScriptedAnswer refused;
             refused.method = "DELETE";
             refused.path = tail;
             refused.status = 409;
             refused.body = R"({"error":"stale_key"})";
             s().script(refused);
             int passes = 0;
             const SyncPass inner = full_pass(owner());
             const SyncPass dropping = [&](const ServiceClient& client, std::string_view token) {
                 if (++passes == 2) return SyncResult<SyncReport>(std::unexpected(SyncError::network("cut")));
                 return inner(client, token);
             };
             auto removed = remove_group_member(call_of(owner()), dropping, group_, b().id());
             ASSERT_FALSE(removed.has_value());
             EXPECT_TRUE(removed.error().is_api(409, "stale_key")) << removed.error().message();
         }},
    };
    for (const auto& cut : cases) {
        SCOPED_TRACE(cut.name);
        const std::uint64_t before = group_epoch(group_);
        cut.cut_short();
        if (HasFatalFailure()) return;
        EXPECT_EQ(group_epoch(group_), before);
        // A2 learned of the removal before it could go.
        ASSERT_TRUE(full_pass(a2())(a2().client, a2().token()));
        EXPECT_TRUE(marked(a2(), b().id(), group_));
        EXPECT_TRUE(marked(owner(), b().id(), group_));

        auto report = finish_pending_rotations(call_of(owner()), full_pass(owner()));
        ASSERT_TRUE(report.has_value()) << report.error().message();
        EXPECT_FALSE(marked(owner(), b().id(), group_));
        EXPECT_EQ(in_doubt(owner()), 0u);
        ASSERT_TRUE(full_pass(a2())(a2().client, a2().token()));
        EXPECT_FALSE(marked(a2(), b().id(), group_));

        s().set_circle_flags({{"groupId", id_text(group_)}, {"rotationPending", true}});
        s().reset_requests();
        ASSERT_TRUE(finish_pending_rotations(call_of(a2()), full_pass(a2())));
        EXPECT_EQ(rotated_members(group_),
                  (std::set<std::string>{id_text(owner().id()), id_text(b().id()), id_text(c().id())}));
        bool opened = false;
        for (const auto& g : s().stored_grants("group", group_))
            if (g["granteeId"] == id_text(b().id()) && g["keyEpoch"] == before + 1)
                opened = standin::open_group_grant(b().account, group_, g).has_value();
        EXPECT_TRUE(opened);
        // A's cache follows the rotation before the next case.
        ASSERT_TRUE(full_pass(owner())(owner().client, owner().token()));
    }
}

}  // namespace
}  // namespace kestrava::sync::testing
