// Invitations through the running stand-in: A invites D by a typed address, D lists the
// invitation with its inviter's signature checked, and forged invitations are left out.
#include "kestrava/sync/spaces/invitations.hpp"

#include <gtest/gtest.h>

#include "kestrava/vault/db/contacts.hpp"
#include "space_trio.hpp"

namespace kestrava::sync::testing {
namespace {

class Invitations : public SpaceTrio {
  protected:
    void SetUp() override {
        SpaceTrio::SetUp();
        if (HasFatalFailure()) return;
        d_ = std::make_unique<Person>(make_person(s(), "d@example.com"));
        auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
        ASSERT_TRUE(details.has_value());
        ASSERT_TRUE(details->everyone.has_value());
        everyone_ = details->everyone->id;
    }

    Person& d() { return *d_; }

    // The one invitation body sent since the log was reset.
    OJson sent_invitation() {
        auto sent = logged(s(), "POST", id_text(space_) + "/invitations");
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? OJson{} : OJson::parse(sent[0].body);
    }

    std::unique_ptr<Person> d_;
    IdBytes everyone_{};
};

TEST_F(Invitations, ATypedAddressIsInvitedWithTheEveryoneKeyAndListedForTheInvitee) {
    s().reset_requests();
    ASSERT_TRUE(invite_to_space(call_of(owner()), space_, "  D@Example.COM\n", SpaceRole::Admin));
    const auto body = sent_invitation();
    EXPECT_EQ(keys_of(body),
              (std::vector<std::string>{"id", "email", "role", "spaceKeyEpoch", "signature", "everyone"}));
    EXPECT_EQ(body["email"], "d@example.com");
    EXPECT_EQ(body["role"], "admin");
    EXPECT_EQ(body["spaceKeyEpoch"], 1);
    bool looked_up = false;
    for (const auto& r : s().requests())
        if (r.target.find("v1/users/lookup") != std::string::npos) looked_up = true;
    EXPECT_TRUE(looked_up);

    auto listed = list_invitations(d().client, d().token(), d().vault->shared());
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    const auto& inv = listed->front();
    EXPECT_EQ(id_text(inv.id), body["id"]);
    EXPECT_EQ(inv.space_id, space_);
    EXPECT_EQ(inv.space_name, "Shared");
    EXPECT_EQ(inv.role, SpaceRole::Admin);
    EXPECT_EQ(inv.inviter_email, "owner@example.com");
    EXPECT_EQ(inv.inviter, owner().id());
    const auto met_owner = [&] {
        bool met = false;
        under_lock(d().vault->shared(), [&](vault::db::OpenVault& v) {
            auto row = vault::db::read_contact(v, owner().id());
            ASSERT_TRUE(row.has_value() && row->has_value());
            met = (*row)->met;
        });
        return met;
    };
    // Listing the invitation only records the inviter's keys; accepting it is meeting them.
    EXPECT_FALSE(met_owner());

    // Joining keeps the inviter's grant of the everyone key, which opens with D's key.
    auto pass_d = circles_pass(d());
    ASSERT_TRUE(answer_invitation(call_of(d()), pass_d.pass, inv.id, true, inv.inviter));
    EXPECT_TRUE(met_owner());
    bool opened = false;
    for (const auto& g : s().stored_grants("group", everyone_))
        if (g["granteeId"] == id_text(d().id()))
            opened = standin::open_group_grant(d().account, everyone_, g).has_value();
    EXPECT_TRUE(opened);
}

TEST_F(Invitations, WhenNoGrantGoesAlong) {
    // The owner role is refused before anything is sent, the lookup included.
    s().reset_requests();
    auto owner_role = invite_to_space(call_of(owner()), space_, "d@example.com", SpaceRole::Owner);
    ASSERT_FALSE(owner_role.has_value());
    EXPECT_EQ(owner_role.error().kind(), SyncError::Api);
    EXPECT_EQ(owner_role.error().message(), SyncError::api(400, "invalid_request").message());
    EXPECT_TRUE(s().requests().empty());

    // Nobody has the address.
    ASSERT_TRUE(invite_to_space(call_of(owner()), space_, "nobody@example.com", SpaceRole::Member));
    EXPECT_FALSE(sent_invitation().contains("everyone"));

    // The space asks members to be confirmed first.
    ASSERT_TRUE(
        update_space_policies(call_of(owner()), pass_a_.pass, space_, PoliciesJson{true, false, false}));
    s().reset_requests();
    ASSERT_TRUE(invite_to_space(call_of(owner()), space_, "d@example.com", SpaceRole::Member));
    EXPECT_FALSE(sent_invitation().contains("everyone"));

    // A space the account does not see.
    auto unseen = invite_to_space(call_of(owner()), id_of(0x44), "d@example.com", SpaceRole::Member);
    ASSERT_FALSE(unseen.has_value());
    EXPECT_EQ(unseen.error().message(), SyncError::api(403, "forbidden").message());
}

TEST_F(Invitations, ForgedInvitationsAreLeftOut) {
    ASSERT_TRUE(invite_to_space(call_of(owner()), space_, "d@example.com", SpaceRole::Member));
    for (const char* what : {"signature", "short_key", "role"}) {
        s().hostile("bad_invitations", {{"what", what}});
        auto listed = list_invitations(d().client, d().token(), d().vault->shared());
        ASSERT_TRUE(listed.has_value()) << what << ": " << listed.error().message();
        EXPECT_TRUE(listed->empty()) << what;
    }
    // The inviter was met and recorded all the same.
    under_lock(d().vault->shared(), [&](OpenVault& v) {
        auto row = vault::db::read_contact(v, owner().id());
        ASSERT_TRUE(row.has_value());
        EXPECT_TRUE(row->has_value());
    });
    s().clear_hostile();
    auto listed = list_invitations(d().client, d().token(), d().vault->shared());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 1u);

    // An answer without its list is no answer.
    standin::ScriptedAnswer a;
    a.method = "GET";
    a.path = "v1/invitations";
    a.body = "{}";
    s().script(a);
    auto invalid = list_invitations(d().client, d().token(), d().vault->shared());
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().kind(), SyncError::InvalidResponse);
}

}  // namespace
}  // namespace kestrava::sync::testing
