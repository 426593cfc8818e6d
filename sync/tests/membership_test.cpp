// Membership changes through the running stand-in with three real accounts (A the owner, C an
// admin, B a member): bodies in their key order, grants and rotations that open only for those
// who keep access, the removed person's key ring emptied after their next pass, and the closing
// pass whose failure never turns an accepted change into a failure.
#include "kestrava/sync/spaces/membership.hpp"

#include <gtest/gtest.h>

#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "space_trio.hpp"

namespace kestrava::sync::testing {
namespace {

class Membership : public SpaceTrio {
  protected:
    SpaceDetails details_of(Person& p) {
        auto d = fetch_space(p.client, p.token(), p.vault->shared(), space_);
        EXPECT_TRUE(d.has_value()) << d.error().message();
        return d ? std::move(*d) : SpaceDetails{};
    }

    std::optional<vault::db::Contact> contact(Person& p, const IdBytes& person) {
        std::optional<vault::db::Contact> out;
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            auto row = vault::db::read_contact(v, person);
            ASSERT_TRUE(row.has_value());
            out = *row;
        });
        return out;
    }

    // The body of the one request of this method whose target ends with `tail`.
    OJson one_body(std::string_view method, std::string_view tail) {
        auto sent = logged(s(), method, tail);
        EXPECT_EQ(sent.size(), 1u) << method << " " << tail;
        return sent.empty() || sent[0].body.empty() ? OJson{} : OJson::parse(sent[0].body);
    }

    // Who holds the circle's key at this epoch, by the stand-in's stored user grants.
    std::set<IdBytes> holders(std::string_view kind, const IdBytes& id, std::uint64_t epoch) {
        std::set<IdBytes> out;
        for (const auto& g : s().stored_grants(kind, id))
            if (g.value("granteeType", "user") == "user" && g["keyEpoch"] == epoch)
                out.insert(vault::parse_item_id(g["granteeId"].get<std::string>())->bytes);
        return out;
    }
};

TEST_F(Membership, ConfirmingAMember) {
    // Not yet verified: marked verified, the contacts record queued, then the request.
    s().reset_requests();
    ASSERT_TRUE(confirm_member(call_of(owner()), space_, b().id()));
    EXPECT_EQ(one_body("PUT", id_text(b().id()) + "/confirmation"), (OJson{{"identityEpoch", 1}}));
    EXPECT_TRUE(contact(owner(), b().id())->verified);
    under_lock(owner().vault->shared(), [&](OpenVault& v) {
        auto queued = vault::db::has_pending(v, vault::db::PendingTarget::record("contacts"));
        ASSERT_TRUE(queued.has_value());
        EXPECT_TRUE(*queued);
    });

    // No contact row: nothing is sent.
    s().reset_requests();
    auto unknown = confirm_member(call_of(owner()), space_, id_of(0x44));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), SyncError::InvalidResponse);

    // C's keys changed and wait for the user: the verification must not cover them.
    s().hostile("swapped_member_keys", {{"userId", id_text(c().id())}});
    details_of(owner());
    auto changed = confirm_member(call_of(owner()), space_, c().id());
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().kind(), SyncError::KeysChanged);
    EXPECT_FALSE(contact(owner(), c().id())->verified);
    EXPECT_TRUE(logged(s(), "PUT", "/confirmation").empty());
}

TEST_F(Membership, RoleChangesCarryTheKeyOrItsRotation) {
    // Admin to owner: the role alone.
    s().reset_requests();
    ASSERT_TRUE(
        change_member_role(call_of(owner()), pass_a_.pass, space_, c().id(), SpaceRole::Owner, nullptr));
    auto body = one_body("PUT", "/members/" + id_text(c().id()));
    EXPECT_EQ(body, (OJson{{"role", "owner"}}));

    // Member to admin: the space key granted to B, and only B opens it.
    s().reset_requests();
    ASSERT_TRUE(
        change_member_role(call_of(owner()), pass_a_.pass, space_, b().id(), SpaceRole::Admin, nullptr));
    body = one_body("PUT", "/members/" + id_text(b().id()));
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"role", "key"}));
    bool opened = false;
    for (const auto& g : s().stored_grants("space", space_))
        if (g["granteeId"] == id_text(b().id())) {
            opened = standin::open_space_grant(b().account, space_, g).has_value();
            EXPECT_FALSE(standin::open_space_grant(c().account, space_, g).has_value());
        }
    EXPECT_TRUE(opened);

    // Owner to member: a new space key for the others.
    s().reset_requests();
    ASSERT_TRUE(
        change_member_role(call_of(owner()), pass_a_.pass, space_, c().id(), SpaceRole::Member, nullptr));
    body = one_body("PUT", "/members/" + id_text(c().id()));
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"role", "rotation"}));
    EXPECT_EQ(body["rotation"]["keyEpoch"], 2);
    EXPECT_EQ(holders("space", space_, 2), (std::set<IdBytes>{owner().id(), b().id()}));

    auto stranger =
        change_member_role(call_of(owner()), pass_a_.pass, space_, id_of(0x44), SpaceRole::Admin, nullptr);
    ASSERT_FALSE(stranger.has_value());
    EXPECT_EQ(stranger.error().kind(), SyncError::InvalidResponse);
}

TEST_F(Membership, RemovingAnAdminRotatesEveryKeyTheyHeld) {
    auto h = create_group(call_of(owner()), pass_a_.pass, space_, "H");
    ASSERT_TRUE(h.has_value());
    for (const auto& g : {group_, *h})
        ASSERT_TRUE(add_group_member(call_of(owner()), g, c().id(), GroupRole::Member));
    // B and C hold the everyone key; then B's keys change and wait for A's user.
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    const IdBytes everyone = details_of(owner()).everyone->id;
    ASSERT_EQ(holders("group", everyone, 1), (std::set<IdBytes>{owner().id(), b().id(), c().id()}));
    s().hostile("swapped_member_keys", {{"userId", id_text(b().id())}});
    details_of(owner());

    s().reset_requests();
    ASSERT_TRUE(remove_member(call_of(owner()), pass_a_.pass, space_, c().id()));
    const auto body = one_body("DELETE", "/members/" + id_text(c().id()));
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"groupRotations", "spaceRotation"}));
    ASSERT_EQ(body["groupRotations"].size(), 3u);
    EXPECT_EQ(body["groupRotations"][0]["groupId"], id_text(group_));
    EXPECT_EQ(body["groupRotations"][1]["groupId"], id_text(*h));
    EXPECT_EQ(body["groupRotations"][2]["groupId"], id_text(everyone));
    EXPECT_TRUE(body["spaceRotation"]["groups"].empty());

    // The new space key is A's alone; each group's new key is A's and the new space key's.
    EXPECT_EQ(holders("space", space_, 2), (std::set<IdBytes>{owner().id()}));
    std::optional<vault::Key> space_key;
    for (const auto& g : s().stored_grants("space", space_))
        if (g["keyEpoch"] == 2) {
            auto k = standin::open_space_grant(owner().account, space_, g);
            ASSERT_TRUE(k) << k.error();
            space_key = *k;
        }
    ASSERT_TRUE(space_key.has_value());
    for (const auto& group : {group_, *h, everyone}) {
        EXPECT_EQ(holders("group", group, 2), (std::set<IdBytes>{owner().id()}));
        bool opened = false;
        for (const auto& g : s().stored_grants("group", group))
            if (g["granteeType"] == "space" && g["granteeKeyEpoch"] == 2) {
                EXPECT_EQ(g["keyEpoch"], 2) << "the new space key's epoch";
                opened = vault::unwrap_group_key(*space_key, group, 2,
                                                 vault::Member{vault::MemberKind::Space, space_}, 2,
                                                 bytes_of(g["wrappedKey"]))
                             .has_value();
            }
        EXPECT_TRUE(opened) << id_text(group);
    }

    // After C's next pass C's key ring holds nothing of the space.
    auto pass_c = circles_pass(c());
    ASSERT_TRUE(pass_c.pass(c().client, c().token()));
    under_lock(c().vault->shared(), [&](OpenVault& v) {
        auto ring = load_space_keys(v);
        ASSERT_TRUE(ring.has_value());
        EXPECT_EQ(find_space_key(*ring, space_), nullptr);
        for (const auto& group : {group_, *h, everyone}) EXPECT_EQ(find_group_key(*ring, group), nullptr);
    });

    // B's keys are B's own again: the everyone completion gives B the new key.
    s().clear_hostile();
    details_of(owner());
    EXPECT_FALSE(contact(owner(), b().id()).value_or(vault::db::Contact{}).changed.has_value());
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    bool b_opened = false;
    for (const auto& g : s().stored_grants("group", everyone))
        if (g["granteeId"] == id_text(b().id()) && g["keyEpoch"] == 2)
            b_opened = standin::open_group_grant(b().account, everyone, g).has_value();
    EXPECT_TRUE(b_opened);
}

TEST_F(Membership, APlainMemberInNoGroupIsRemovedWithoutRotations) {
    auto bare = standin::create_space(s(), owner().account, "Bare");
    ASSERT_TRUE(bare) << bare.error();
    auto inv = standin::invite(s(), owner().account, *bare, b().account, "member");
    ASSERT_TRUE(inv) << inv.error();
    ASSERT_TRUE(standin::accept_invitation(s(), b().account, *inv));
    s().reset_requests();
    ASSERT_TRUE(remove_member(call_of(owner()), pass_a_.pass, bare->id, b().id()));
    EXPECT_EQ(one_body("DELETE", "/members/" + id_text(b().id())),
              (OJson{{"groupRotations", OJson::array()}}));
}

TEST_F(Membership, TheClosingPassNeverFailsAnAcceptedChange) {
    // A failed first pass ends the removal before anything is sent.
    fail_next_sync(s());
    s().reset_requests();
    ASSERT_FALSE(remove_member(call_of(owner()), pass_a_.pass, space_, b().id()));
    EXPECT_TRUE(logged(s(), "DELETE", "/members/" + id_text(b().id())).empty());

    // The closing pass fails: the removal stands, with one line.
    int runs = 0;
    const SyncPass second_fails = [&](const ServiceClient& client,
                                      std::string_view token) -> SyncResult<SyncReport> {
        if (++runs == 2) return std::unexpected(SyncError::network("offline"));
        return pass_a_.pass(client, token);
    };
    ::testing::internal::CaptureStderr();
    auto removed = remove_member(call_of(owner()), second_fails, space_, b().id());
    expect_one_line(::testing::internal::GetCapturedStderr(), "kestrava: sync failed: ");
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_EQ(logged(s(), "DELETE", "/members/" + id_text(b().id())).size(), 1u);
}

TEST_F(Membership, LeavingRenamingAndDeleting) {
    auto pass_c = circles_pass(c());
    s().reset_requests();
    ASSERT_TRUE(leave_space(call_of(c()), pass_c.pass, space_));
    auto left = logged(s(), "DELETE", "/members/" + id_text(c().id()));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].body.empty());
    EXPECT_EQ(*pass_c.runs, 1);

    ASSERT_TRUE(rename_space(call_of(owner()), pass_a_.pass, space_, " \n New  name \n"));
    EXPECT_EQ(one_body("PATCH", "v1/spaces/" + id_text(space_)), (OJson{{"name", "New  name"}}));

    // A wrong proof sends no DELETE.
    auto row = owner().vault->row();
    row.id = owner().id();
    row.device_id = owner().account.device.id;
    auto wrong_key = vault::generate_signing_key();
    ASSERT_TRUE(wrong_key.has_value());
    s().reset_requests();
    ASSERT_FALSE(delete_space(call_of(owner()), pass_a_.pass, space_, AccountProof{row, *wrong_key}));
    EXPECT_TRUE(logged(s(), "DELETE", "v1/spaces/" + id_text(space_)).empty());

    // The right one deletes; a failed closing pass leaves one line and the call's success.
    fail_next_sync(s());
    ::testing::internal::CaptureStderr();
    auto deleted =
        delete_space(call_of(owner()), pass_a_.pass, space_, AccountProof{row, owner().account.login_key});
    expect_one_line(::testing::internal::GetCapturedStderr(), "kestrava: sync failed: ");
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
    EXPECT_EQ(s().get("v1/spaces/" + id_text(space_), owner().token()).status, 404);
}

TEST(SplitAddressList, CutsAtSeparatorsAndSkipsEmptyPieces) {
    struct Case {
        std::string_view text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a@example.com;; b@example.com,\n", {"a@example.com", "b@example.com"}},
        {"", {}},
        {" ,;\n ", {}},
        {"one@example.com", {"one@example.com"}},
        {"\tx@example.com\t\ny@example.com", {"x@example.com", "y@example.com"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_address_list(c.text), c.pieces) << c.text;
}

}  // namespace
}  // namespace kestrava::sync::testing
