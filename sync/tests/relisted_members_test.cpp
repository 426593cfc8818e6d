// The account takes a person out of a group or a space on one computer, and the service keeps
// listing them: its other computer rotates what the service asks it to, and none of the new keys
// goes to the person, until the account itself adds them again.
#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/spaces/membership.hpp"
#include "kestrava/sync/spaces/rotations.hpp"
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
    std::uint64_t group_epoch(const IdBytes& group) {
        auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
        EXPECT_TRUE(details.has_value());
        for (const auto& g : details->groups)
            if (g.id == group) return g.key_epoch;
        return 0;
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

}  // namespace
}  // namespace kestrava::sync::testing
