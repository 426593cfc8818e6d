// Spaces and groups made and changed through the running stand-in: bodies in their order with
// keys that open for their recipients, the trailing pass whose failure never turns an accepted
// change into a failure (so no retry makes it twice), and the refusals made before sending.
#include "kestrava/sync/spaces/space_requests.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "circles_pass.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "space_checks.hpp"
#include "space_people.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

// Sends space and group changes through the client calls, then inspects the logged requests and
// stored grants, opening keys and verifying signatures with the accounts' real key pairs. Tests on
// this fixture start from an account on its own, while the group tests start from the circles two
// accounts share, after one pass has put their keys in the vault. The pass wrapper counts its runs
// over a whole test, so expected counts include earlier calls and any pass made during setup.
// Captured stderr shows how a failed trailing pass is reported while the change itself still
// succeeds.
class NewSpace : public StandInPeople {};

TEST_F(NewSpace, SendsATrimmedSpaceWithItsOwnGrantAndEveryoneGroup) {
    auto pass = circles_pass(owner());
    // Whitespace is trimmed at both ends, newline included, so "  Home \n" is sent as "Home". The
    // final false goes with the "business" plan expected below.
    auto id = submit_new_space(call_of(owner()), pass.pass, "  Home \n", false);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(*pass.runs, 1);

    auto posts = logged(s(), "POST", "v1/spaces");
    ASSERT_EQ(posts.size(), 1u);
    const auto body = OJson::parse(posts[0].body);
    // The JSON type keeps insertion order, so this comparison checks the order of the fields as
    // well as their presence.
    EXPECT_EQ(keys_of(body),
              (std::vector<std::string>{"id", "name", "plan", "publicKey", "publicKeySignature", "key"}));
    EXPECT_EQ(body["id"], id_text(*id));
    EXPECT_EQ(body["name"], "Home");
    EXPECT_EQ(body["plan"], "business");
    EXPECT_EQ(keys_of(body["key"]), (std::vector<std::string>{"wrappedKey", "signature"}));
    vault::PublicKey pk{};
    ASSERT_TRUE(copy_exact_bytes(bytes_of(body["publicKey"]), pk));
    const auto& signing = owner().account.keyset.signing_key.public_key();
    // The signature covers the space id, epoch 1 and the public key together, so a signature made
    // for another space or epoch would not verify here.
    EXPECT_TRUE(
        verifies(signing, vault::space_public_key_transcript(*id, 1, pk), body["publicKeySignature"]));
    const auto wrapped = bytes_of(body["key"]["wrappedKey"]);
    // The creator grants the key to itself, so its id appears twice in the transcript. The wrapped
    // key enters as a digest of the decoded bytes and not of the base64 text.
    EXPECT_TRUE(
        verifies(signing,
                 vault::space_key_grant_transcript(*id, 1, owner().id(), owner().account.identity_epoch,
                                                   vault::wrapped_key_digest(wrapped), owner().id()),
                 body["key"]["signature"]));
    EXPECT_EQ(logged(s(), "POST", "/everyone").size(), 1u);
    // After the pass the account holds the new space's key and its everyone group's.
    under_lock(owner().vault->shared(), [&](OpenVault& v) {
        auto ring = load_space_keys(v);
        ASSERT_TRUE(ring.has_value());
        const auto* key = find_space_key(*ring, *id);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->epoch, 1u);
        // Deriving the public key from the private key in the ring and comparing it with the one
        // sent proves that the vault ended up with the matching half, not just some key under the
        // right id.
        EXPECT_EQ(vault::x25519_public_key(key->key), pk);
        EXPECT_EQ(ring->group_keys().size(), 1u);
    });
}

TEST_F(NewSpace, AFailedPassAfterTheCreationStillGivesTheSpaceOnce) {
    auto pass = circles_pass(owner());
    fail_next_sync(s());
    ::testing::internal::CaptureStderr();
    auto id = submit_new_space(call_of(owner()), pass.pass, "Home", true);
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(id.has_value()) << id.error().message();
    expect_one_line(err, "kestrava: sync failed: ");
    // The list is read from the service because the failed pass can't be relied on to have updated
    // the vault. One entry with the returned id shows that the creation was neither lost nor
    // repeated.
    const auto list = OJson::parse(s().get("v1/spaces", owner().token()).body);
    ASSERT_EQ(list["spaces"].size(), 1u) << list.dump();
    EXPECT_EQ(list["spaces"][0]["id"], id_text(*id));
}

TEST_F(NewSpace, RulesCancelAndAnswers) {
    auto pass = circles_pass(owner());
    auto id = submit_new_space(call_of(owner()), pass.pass, "Home", false);
    ASSERT_TRUE(id.has_value());
    auto bo = make_person(s(), "bo@example.com");
    // The space was made through the client, so there is no helper record of it. The invitation
    // gets by with the id and epoch 1, leaving the remaining fields empty.
    auto inv =
        standin::invite(s(), owner().account, standin::TestCircle{*id, *id, 1, {}, {}}, bo.account, "member");
    ASSERT_TRUE(inv) << inv.error();
    s().reset_requests();

    // The three flags are positional: false, true, false become confirmMembers, memberExport and
    // defaultToSpace in the exact text below. Swapping two of them would still compile.
    ASSERT_TRUE(update_space_policies(call_of(owner()), pass.pass, *id, PoliciesJson{false, true, false}));
    auto patch = logged(s(), "PATCH", id_text(*id));
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch[0].body,
              R"({"policies":{"confirmMembers":false,"memberExport":true,"defaultToSpace":false}})");
    // One run from creating the space and one from this change.
    EXPECT_EQ(*pass.runs, 2);

    ASSERT_TRUE(cancel_invitation(call_of(owner()), *id, *inv));
    auto cancel = logged(s(), "DELETE", "/invitations/" + id_text(*inv));
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_TRUE(cancel[0].body.empty());
    // Cancelling is not idempotent for the caller: the second attempt passes on the service's 404
    // instead of reporting success.
    auto again = cancel_invitation(call_of(owner()), *id, *inv);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().status(), 404);

    // Bo declines one invitation (no pass) and accepts another through a failing pass.
    auto bo_pass = circles_pass(bo);
    // Declining has to come first because the run counter carries over: 0 after the decline, then
    // 1 after the accept. Both rounds use a fresh invitation.
    for (bool accept : {false, true}) {
        auto i = standin::invite(s(), owner().account, standin::TestCircle{*id, *id, 1, {}, {}}, bo.account,
                                 "member");
        ASSERT_TRUE(i) << i.error();
        // A failure is prepared for the accept round alone. Declining runs no pass that could meet
        // it.
        if (accept) fail_next_sync(s());
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(answer_invitation(call_of(bo), bo_pass.pass, *i, accept));
        const auto err = ::testing::internal::GetCapturedStderr();
        auto sent = logged(s(), "POST", id_text(*i) + (accept ? "/accept" : "/decline"));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, "{}");
        EXPECT_EQ(*bo_pass.runs, accept ? 1 : 0);
        if (accept)
            expect_one_line(err, "kestrava: joined the space, but the sync after it failed: ");
        else
            EXPECT_TRUE(err.empty()) << err;
    }
}

// The owner is an admin of another account's space here, so these tests cover changes made with a
// granted space key and not with one the owner created.
class GroupRequests : public SpaceRing {
  protected:
    void SetUp() override {
        SpaceRing::SetUp();
        if (HasFatalFailure()) return;
        pass_ = circles_pass(owner());
        // This pass has to come before the requests, since group changes need circle keys from the
        // vault. It counts as the first run in the tests below, and the log is cleared after it so
        // that its traffic doesn't mix with theirs.
        ASSERT_TRUE(pass_.pass(owner().client, owner().token()));
        s().reset_requests();
    }
    SpaceCall call() { return call_of(owner()); }
    // Asks the service afresh, so the result shows what was accepted and not what the vault has
    // cached.
    OJson space_details() {
        return OJson::parse(s().get("v1/spaces/" + id_text(work_.id), owner().token()).body);
    }
    CirclesPass pass_;
};

TEST_F(GroupRequests, ANewGroupStartsAtEpochOneWithTwoGrants) {
    auto id = create_group(call(), pass_.pass, work_.id, " \n Ops  ");
    ASSERT_TRUE(id.has_value()) << id.error().message();
    auto posts = logged(s(), "POST", "/groups");
    ASSERT_EQ(posts.size(), 1u);
    const auto body = OJson::parse(posts[0].body);
    EXPECT_EQ(keys_of(body),
              (std::vector<std::string>{"id", "name", "publicKey", "publicKeySignature", "key", "spaceKey"}));
    EXPECT_EQ(body["name"], "Ops");
    // The group's key is also wrapped for the space, and the body names the epoch of the space key
    // used for that.
    EXPECT_EQ(body["spaceKey"]["spaceKeyEpoch"], work_.epoch);
    const auto grants = s().stored_grants("group", *id);
    ASSERT_EQ(grants.size(), 2u) << grants.dump();
    for (const auto& g : grants) EXPECT_EQ(g["keyEpoch"], 1);
    // The two grants, one to the creator and one to the space, may be stored in either order, so
    // the user's is picked by type before it is opened.
    auto mine = standin::open_group_grant(owner().account, *id,
                                          grants[0]["granteeType"] == "user" ? grants[0] : grants[1]);
    ASSERT_TRUE(mine) << mine.error();
    vault::PublicKey pk{};
    ASSERT_TRUE(copy_exact_bytes(bytes_of(body["publicKey"]), pk));
    EXPECT_EQ(vault::x25519_public_key(*mine), pk);

    ASSERT_TRUE(rename_group(call(), pass_.pass, *id, "  Operations\t"));
    auto patch = logged(s(), "PATCH", id_text(*id));
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch[0].body, R"({"name":"Operations"})");
    // Setup, creation and renaming make three runs.
    EXPECT_EQ(*pass_.runs, 3);

    ASSERT_TRUE(delete_group(call(), pass_.pass, *id));
    auto deleted = logged(s(), "DELETE", id_text(*id));
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(deleted[0].body.empty());
    // "Team" is what remains. The built-in everyone group is not counted in this list.
    EXPECT_EQ(space_details()["groups"].size(), 1u);
}

TEST_F(GroupRequests, RefusalsBeforeSending) {
    // A name that is empty after trimming is refused with the status and code of an API error,
    // although no request is made.
    for (const char* blank : {"", "  \n\t"}) {
        auto made = create_group(call(), pass_.pass, work_.id, blank);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().status(), 400);
        EXPECT_EQ(made.error().code(), "invalid_request");
        auto renamed = rename_group(call(), pass_.pass, team_.id, blank);
        ASSERT_FALSE(renamed.has_value());
        EXPECT_EQ(renamed.error().code(), "invalid_request");
    }
    // The vault holds no key for this space id, so there is nothing to wrap the group's key with
    // and the call ends as forbidden. The unknown group id below ends the same way.
    auto unseen = create_group(call(), pass_.pass, id_of(0x77), "Ops");
    ASSERT_FALSE(unseen.has_value());
    EXPECT_EQ(unseen.error().status(), 403);
    EXPECT_EQ(unseen.error().code(), "forbidden");
    auto keyless = add_group_member(call(), id_of(0x78), cy().id(), GroupRole::Member);
    ASSERT_FALSE(keyless.has_value());
    EXPECT_EQ(keyless.error().code(), "forbidden");
    // Reads are allowed; what must not appear is a request that changes something. The run count
    // stays at the 1 from setup, so a refusal triggers no pass either.
    for (const auto& r : s().requests()) EXPECT_NE(r.method, "POST") << r.target;
    for (const auto& r : s().requests()) EXPECT_NE(r.method, "PATCH") << r.target;
    for (const auto& r : s().requests()) EXPECT_NE(r.method, "PUT") << r.target;
    EXPECT_EQ(*pass_.runs, 1);
}

TEST_F(GroupRequests, AFailedPassAfterTheCreationStillGivesTheGroupOnce) {
    fail_next_sync(s());
    ::testing::internal::CaptureStderr();
    auto id = create_group(call(), pass_.pass, work_.id, "Ops");
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(id.has_value()) << id.error().message();
    expect_one_line(err, "kestrava: sync failed: ");
    const auto groups = space_details()["groups"];
    ASSERT_EQ(groups.size(), 2u) << groups.dump();
    // The new group comes after "Team", which was created in setup.
    EXPECT_EQ(groups[1]["id"], id_text(*id));
}

TEST_F(GroupRequests, AddingPeopleToAGroup) {
    auto inv = standin::invite(s(), bo().account, work_, cy().account, "member");
    ASSERT_TRUE(inv) << inv.error();
    ASSERT_TRUE(standin::accept_invitation(s(), cy().account, *inv));
    auto ops = create_group(call(), pass_.pass, work_.id, "Ops");
    ASSERT_TRUE(ops.has_value());
    // create_group succeeds even when its trailing pass fails, so this asserted pass makes sure
    // that the new group's key is in the vault. Without it the add below could be refused as
    // forbidden.
    ASSERT_TRUE(pass_.pass(owner().client, owner().token()));

    // Cy is fetched and trusted on first sight; the grant opens with Cy's key.
    ASSERT_TRUE(add_group_member(call(), *ops, cy().id(), GroupRole::Manager));
    auto puts = logged(s(), "PUT", id_text(*ops) + "/members/" + id_text(cy().id()));
    ASSERT_EQ(puts.size(), 1u);
    const auto body = OJson::parse(puts[0].body);
    EXPECT_EQ(body["role"], "manager");
    EXPECT_EQ(keys_of(body["key"]), (std::vector<std::string>{"keyEpoch", "wrappedKey", "signature"}));
    // Stays false when no grant names Cy, so a missing grant fails the test just like one that
    // doesn't open.
    bool opened = false;
    for (const auto& g : s().stored_grants("group", *ops))
        if (g["granteeId"] == id_text(cy().id()))
            opened = standin::open_group_grant(cy().account, *ops, g).has_value();
    EXPECT_TRUE(opened);

    // The account itself needs no contacts row.
    ASSERT_TRUE(add_group_member(call(), team_.id, owner().id(), GroupRole::Member));
    EXPECT_EQ(OJson::parse(logged(s(), "PUT", id_text(owner().id())).back().body)["role"], "member");

    // Changed keys wait for the user: nothing is sent.
    s().hostile("swapped_member_keys", {{"userId", id_text(cy().id())}});
    // Fetching succeeds although Cy's keys now differ from those recorded earlier; the refusal
    // comes when a key would be wrapped for Cy. The log is then cleared, as it still holds the
    // earlier PUT for Cy.
    ASSERT_TRUE(fetch_space(owner().client, owner().token(), owner().vault->shared(), work_.id));
    s().reset_requests();
    auto changed = add_group_member(call(), team_.id, cy().id(), GroupRole::Member);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().kind(), SyncError::KeysChanged);
    EXPECT_TRUE(logged(s(), "PUT", id_text(cy().id())).empty());
}

TEST_F(GroupRequests, GivingAJoinedAdminTheSpaceKey) {
    auto inv = standin::invite(s(), owner().account, work_, cy().account, "admin");
    ASSERT_TRUE(inv) << inv.error();
    ASSERT_TRUE(standin::accept_invitation(s(), cy().account, *inv));

    // An id that is not among the space's members is refused before any key is sent to it.
    auto stranger = give_member_key(call(), work_.id, id_of(0x55));
    ASSERT_FALSE(stranger.has_value());
    EXPECT_EQ(stranger.error().kind(), SyncError::InvalidResponse);
    EXPECT_TRUE(logged(s(), "PUT", "/members/" + id_text(id_of(0x55))).empty());

    ASSERT_TRUE(give_member_key(call(), work_.id, cy().id()));
    auto puts = logged(s(), "PUT", "/members/" + id_text(cy().id()));
    ASSERT_EQ(puts.size(), 1u);
    const auto body = OJson::parse(puts[0].body);
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"role", "key"}));
    // The request carries the role along with the key, so it has to repeat the role Cy joined
    // with; another value here would ask for a role change.
    EXPECT_EQ(body["role"], "admin");

    // Cy's own pass has to run before the check, as the grant reaches Cy's vault through it.
    // Finding the key at the space's epoch shows that the grant was accepted and opened on Cy's
    // side.
    auto cy_pass = circles_pass(cy());
    ASSERT_TRUE(cy_pass.pass(cy().client, cy().token()));
    under_lock(cy().vault->shared(), [&](OpenVault& v) {
        auto ring = load_space_keys(v);
        ASSERT_TRUE(ring.has_value());
        const auto* key = find_space_key(*ring, work_.id);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->epoch, work_.epoch);
    });
}

}  // namespace
}  // namespace kestrava::sync::testing
