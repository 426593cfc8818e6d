// Invitations through the running stand-in: A invites D by a typed address, D lists the
// invitation with its inviter's signature checked, and forged invitations are left out.
#include "kestrava/sync/spaces/invitations.hpp"

#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/sharing/people.hpp"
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
    EXPECT_FALSE(inv.inviter_met);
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

// The account's two devices: an address typed in the invite dialog on one and in the share sheet
// on the other makes both people met on both, through the account's contacts record; a person
// the service alone lists as a member stays unconfirmed on both.
TEST_F(Invitations, WhomTheAccountMetIsTheSameOnEveryDevice) {
    Person second = second_device(s(), owner());
    Person e = make_person(s(), "e@example.com");
    Person minted = make_person(s(), "minted@example.com");
    const auto full_pass = [](Person& p) {
        auto r = run_sync_pass(p.vault->shared(), PushContext{p.client, p.token(), p.account.identity_epoch});
        ASSERT_TRUE(r.has_value()) << r.error().message();
    };
    full_pass(second);
    ASSERT_TRUE(invite_to_space(call_of(owner()), space_, "d@example.com", SpaceRole::Member));
    ASSERT_TRUE(find_people(second.vault->shared(), second.client, second.token(), "e@example.com"));
    s().hostile("minted_member", {{"userId", id_text(minted.id())}});
    ASSERT_TRUE(fetch_space(owner().client, owner().token(), owner().vault->shared(), space_));
    s().clear_hostile();
    for (int round = 0; round < 2; ++round)
        for (Person* device : {&owner(), &second}) full_pass(*device);

    const auto met = [](Person& device, const IdBytes& person) {
        std::optional<bool> out;
        under_lock(device.vault->shared(), [&](OpenVault& v) {
            auto row = vault::db::read_contact(v, person);
            ASSERT_TRUE(row.has_value());
            if (*row) out = (*row)->met;
        });
        return out;
    };
    struct Case {
        const char* name;
        Person* device;
    };
    for (const Case& c : {Case{"the device that invited", &owner()}, Case{"the other device", &second}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(met(*c.device, d().id()), std::optional(true));
        EXPECT_EQ(met(*c.device, e.id()), std::optional(true));
        EXPECT_NE(met(*c.device, minted.id()), std::optional(true));
    }
}

// An invitation from a person the service invents (a real account the account never met): on
// both devices the inviter stays unconfirmed and gets nothing, even when the service also lists
// them as a member of the account's space while its everyone group waits; the user's accept is
// what meets them, and then on both devices, whose lists then show the inviter's other
// invitation as from a person met.
TEST_F(Invitations, AnInviterNeverMetGetsNothingBeforeTheAccept) {
    Person second = second_device(s(), owner());
    Person minted = make_person(s(), "minted@example.com");
    for (const char* name : {"Theirs", "Theirs too"}) {
        auto theirs = standin::create_space(s(), minted.account, name);
        ASSERT_TRUE(theirs) << theirs.error();
        ASSERT_TRUE(standin::invite(s(), minted.account, *theirs, owner().account, "member"));
    }
    auto pass_second = circles_pass(second);
    const auto met = [&](Person& device) {
        std::optional<bool> out;
        under_lock(device.vault->shared(), [&](OpenVault& v) {
            auto row = vault::db::read_contact(v, minted.id());
            ASSERT_TRUE(row.has_value());
            if (*row) out = (*row)->met;
        });
        return out;
    };
    std::optional<IncomingInvitation> invitation;
    s().reset_requests();
    s().hostile("minted_member", {{"userId", id_text(minted.id())}});
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
    for (Person* device : {&owner(), &second}) {
        auto listed = list_invitations(device->client, device->token(), device->vault->shared());
        ASSERT_TRUE(listed.has_value()) << listed.error().message();
        ASSERT_EQ(listed->size(), 2u);
        for (const auto& inv : *listed) {
            EXPECT_EQ(inv.inviter, minted.id());
            EXPECT_FALSE(inv.inviter_met);
        }
        invitation = listed->front();
        EXPECT_EQ(met(*device), std::optional(false));
        auto report =
            finish_pending_rotations(call_of(*device), device == &second ? pass_second.pass : pass_a_.pass);
        ASSERT_TRUE(report.has_value()) << report.error().message();
    }
    s().clear_hostile();
    for (const auto& r : s().requests()) {
        if (r.method == "GET") continue;
        EXPECT_EQ(r.body.find(id_text(minted.id())), std::string::npos) << r.method << " " << r.target;
    }
    const std::pair<const char*, IdBytes> circles[] = {
        {"space", space_}, {"group", everyone_}, {"group", group_}};
    for (const auto& [kind, circle] : circles)
        for (const auto& g : s().stored_grants(kind, circle)) EXPECT_NE(g["granteeId"], id_text(minted.id()));

    ASSERT_TRUE(answer_invitation(call_of(owner()), pass_a_.pass, invitation->id, true, invitation->inviter));
    for (int round = 0; round < 2; ++round)
        for (Person* device : {&owner(), &second}) {
            auto r = run_sync_pass(device->vault->shared(), PushContext{device->client, device->token(),
                                                                        device->account.identity_epoch});
            ASSERT_TRUE(r.has_value()) << r.error().message();
        }
    EXPECT_EQ(met(owner()), std::optional(true));
    EXPECT_EQ(met(second), std::optional(true));
    for (Person* device : {&owner(), &second}) {
        auto listed = list_invitations(device->client, device->token(), device->vault->shared());
        ASSERT_TRUE(listed.has_value()) << listed.error().message();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_NE(listed->front().id, invitation->id);
        EXPECT_TRUE(listed->front().inviter_met);
    }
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
