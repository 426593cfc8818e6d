// Three accounts share a space end to end with vault-core keys across a restart of the stand-in;
// each hostile mode of the circles changes exactly what it names; the stand-in without controls
// serves the spaces endpoints.
#include "circle_fixture.hpp"
#include "kestrava/vault/crypto/signature.hpp"

namespace kestrava::standin::testing {

namespace {

using CircleFlowTest = CircleTest;

// The JSON-pointer paths at which two answers differ.
std::set<std::string> changed_paths(const Json& before, const Json& after) {
    std::set<std::string> out;
    // The diff is a JSON Patch, and only the path of each operation is kept, not its kind or
    // value. Arrays are compared by index, so a reordered list shows up as changes. Equal
    // documents give an empty set.
    for (const auto& op : Json::diff(before, after)) out.insert(op["path"].get<std::string>());
    return out;
}

TEST_F(CircleFlowTest, ThreeAccountsShareASpaceAcrossARestart) {
    // Made before the invitations, so that they can take the everyone key along. The owner is its
    // only member at this point.
    auto made = create_everyone(s(), a_, space_, {&a_});
    ASSERT_TRUE(made) << made.error();
    const TestCircle everyone = std::move(*made);
    auto to_b = invite(s(), a_, space_, b_, "member", &everyone);
    auto to_c = invite(s(), a_, space_, c_, "admin", &everyone);
    ASSERT_TRUE(to_b && to_c);
    for (const auto& [who, inv] : {std::pair{&b_, *to_b}, std::pair{&c_, *to_c}}) {
        const Json listed = s().get("v1/invitations", who->device.token).json()["invitations"];
        // Two invitations are pending in the space, so a size of 1 shows that each invitee sees
        // just their own.
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["id"], uuid_text(inv));
        // The inviter's signature over the invitation verifies with the inviter's published key.
        const auto sig = unb64(listed[0]["signature"].get<std::string>());
        vault::Signature signature{};
        // The target array has a fixed size, so the length must be checked before the copy; a
        // longer signature would write past its end.
        ASSERT_EQ(sig.size(), signature.size());
        std::copy(sig.begin(), sig.end(), signature.begin());
        // The served role goes into the transcript, so a role altered after signing would make the
        // verification below fail.
        const auto role = listed[0]["role"] == "admin" ? vault::SpaceRole::Admin : vault::SpaceRole::Member;
        // Uses the inviter's key from the local account, not one taken from the answer, so the
        // answer cannot vouch for itself.
        EXPECT_TRUE(vault::ed25519_verify(
            a_.keyset.signing_key.public_key(),
            vault::space_invitation_transcript(space_.id, inv, 1, space_.public_key, who->email, role, a_.id),
            signature));
        ASSERT_TRUE(accept_invitation(s(), *who, inv));
    }

    // The memberships were accepted before the restart and the keys are handed out after it, so
    // the steps below depend on stored accounts, sessions and invitations.
    auto restarted = s().restart();
    ASSERT_TRUE(restarted) << restarted.error();

    // A gives C the space key; C's next page carries it at the current epoch.
    OJson key = OJson{{"keyEpoch", space_.epoch}};
    // Adds the wrapped key for C beside the epoch already in the object. The role sent with it
    // repeats the one from the invitation.
    key.update(space_key_wrap(a_, space_, c_));
    ASSERT_EQ(s().call("PUT", sp_ + "/members/" + uuid_text(c_.id), OJson{{"role", "admin"}, {"key", key}},
                       a_.device.token)
                  .status,
              204);
    const Json c_page = page(c_);
    ASSERT_EQ(c_page["spaces"].size(), 1u);
    const auto c_key = c_page["spaces"][0]["key"];
    EXPECT_EQ(c_key["keyEpoch"], c_page["spaces"][0]["keyEpoch"]);
    EXPECT_EQ(c_key["wrappedBy"], uuid_text(a_.id));
    auto opened = open_space_grant(c_, space_.id, c_key);
    ASSERT_TRUE(opened) << opened.error();
    // Comparing the opened private key with the original proves the whole path from A's wrap
    // through the service to C.
    EXPECT_TRUE(*opened == space_.private_key);
    // The request above carried only the space key, so this grant must stem from the invitation
    // made with the everyone group.
    auto c_everyone = open_group_grant(c_, everyone.id, c_page["everyone"][0]["key"]);
    ASSERT_TRUE(c_everyone) << c_everyone.error();
    EXPECT_TRUE(*c_everyone == everyone.private_key);

    // A makes a group with B, then removes B from the space with the group's rotation.
    auto group_made = create_group(s(), a_, space_, "Shared");
    ASSERT_TRUE(group_made) << group_made.error();
    const TestCircle group = std::move(*group_made);
    OJson member = OJson{{"role", "member"}, {"key", OJson{{"keyEpoch", 1}}}};
    member["key"].update(group_key_wrap(a_, group, b_));
    ASSERT_EQ(s().call("PUT", "v1/groups/" + uuid_text(group.id) + "/members/" + uuid_text(b_.id), member,
                       a_.device.token)
                  .status,
              204);
    // The comparison is with JSON null: B's page lists the group together with a key grant.
    ASSERT_NE(find_by_id(page(b_)["groups"], uuid_text(group.id))->at("key"), nullptr);
    TestCircle next;
    const Json listed =
        s().get("v1/groups/" + uuid_text(group.id) + "/items", a_.device.token).json()["items"];
    // The rotation names only A as a remaining user, so B gets no grant at the new epoch. The new
    // keys are written to the last argument and are compared with A's opened grant below.
    const OJson rotation = group_rotation_body(a_, group, space_, {&a_}, listed, next);
    // Removal and rotation travel in one request.
    ASSERT_EQ(del(sp_ + "/members/" + uuid_text(b_.id),
                  OJson{{"groupRotations", OJson::array({rotation})}}.dump(), a_)
                  .status,
              204);
    const Json b_page = page(b_);
    EXPECT_EQ(b_page["spaces"], Json::array());
    EXPECT_EQ(b_page["groups"], Json::array());
    EXPECT_EQ(b_page["everyone"], Json::array());
    const Json a_page = page(a_);
    const Json* rotated = find_by_id(a_page["groups"], uuid_text(group.id));
    ASSERT_NE(rotated, nullptr);
    EXPECT_EQ((*rotated)["keyEpoch"], group.epoch + 1);
    int at_new_epoch = 0;
    for (const auto& grant : s().stored_grants("group", group.id)) {
        // The stored list may also hold grants of the old epoch and grants to other kinds of
        // grantee; only user grants of the new epoch matter here.
        if (grant["keyEpoch"] != group.epoch + 1 || grant["granteeType"] != "user") continue;
        ++at_new_epoch;
        EXPECT_NE(grant["granteeId"], uuid_text(b_.id));
        auto own = open_group_grant(a_, group.id, grant);
        ASSERT_TRUE(own) << own.error();
        EXPECT_TRUE(*own == next.private_key);
    }
    // The loop alone would also pass with no matching grant, so the count makes sure that A's was
    // really checked.
    EXPECT_EQ(at_new_epoch, 1);
    // B held the everyone key, which nobody rotated: the group asks for it.
    EXPECT_EQ(a_page["everyone"][0]["rotationPending"], true);
    // The list runs from newest to oldest. The lower "group.created" is the everyone group and the
    // upper one is "Shared". The single removal request accounts for the top two entries.
    EXPECT_EQ(audit_actions(a_),
              (std::vector<std::string>{"member.removed", "group.key_rotated", "group.member_added",
                                        "group.created", "member.key_given", "invitation.accepted",
                                        "invitation.accepted", "invitation.created", "invitation.created",
                                        "group.created", "space.created"}));
}

TEST_F(CircleFlowTest, ForgedCirclesChangeOnlyWhatTheyName) {
    join(b_, "member");
    ASSERT_TRUE(create_group(s(), a_, space_, "Kids"));
    // The honest page serves as the baseline. The group made just before gives the forgeries
    // something to alter under "/groups/0".
    const Json clean = page(a_);
    // A key pair the owner validly signs but whose private half the wrap does not hold.
    const TestCircle other = new_circle_keys(space_.id, space_.id, 1);
    // The signature is genuine, so checking it does not expose the forged key; only comparing the
    // key with the unwrapped private half does.
    const auto other_sig = vault::ed25519_sign(
        a_.keyset.signing_key, vault::space_public_key_transcript(space_.id, 1, other.public_key));
    // The paths are the complete set of expected differences, so a forgery that touches one more
    // field fails too.
    struct Case {
        const char* name;
        Json settings;
        std::set<std::string> paths;
    };
    const Case cases[] = {
        {"unknown signer", {{"what", "unknown_signer"}}, {"/spaces/0/signedBy"}},
        {"unknown wrapper",
         {{"what", "unknown_wrapper"}},
         {"/spaces/0/key/wrappedBy", "/groups/0/key/wrappedBy"}},
        {"mismatched key",
         {{"what", "mismatched_key"},
          {"publicKey", b64url(other.public_key)},
          {"publicKeySignature", b64url(other_sig)}},
         {"/spaces/0/publicKey", "/spaces/0/publicKeySignature"}},
        {"system group", {{"what", "system_group"}}, {"/groups/0/system"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s().hostile("forged_circles", c.settings);
        Json forged = page(a_);
        // Evens out the cursor, so that a difference there is not counted as part of the forgery.
        forged["cursor"] = clean["cursor"];
        EXPECT_EQ(changed_paths(clean, forged), c.paths);
        s().clear_hostile();
    }
    s().hostile("forged_circles", {{"what", "mismatched_key"}, {"publicKey", b64url(other.public_key)}});
    const Json forged = page(a_);
    EXPECT_EQ(forged["spaces"][0]["publicKey"], b64url(other.public_key));
    auto opened = open_space_grant(a_, space_.id, forged["spaces"][0]["key"]);
    ASSERT_TRUE(opened);
    // The untouched wrap still opens, but the public key derived from its private half is not the
    // announced one. This is the check that uncovers the mismatch.
    EXPECT_NE(vault::x25519_public_key(*opened), other.public_key);
}

TEST_F(CircleFlowTest, HostileSpaceDetailsAndInvitations) {
    join(b_, "member");
    auto second = create_space(s(), a_, "Work");
    ASSERT_TRUE(second);
    // Left unaccepted on purpose of the last part, which needs a pending invitation in C's list.
    ASSERT_TRUE(invite(s(), a_, space_, c_, "admin"));

    // Another space's record, as it was signed, under this space's path.
    const Json clean = s().get(sp_, a_.device.token).json();
    s().hostile("other_space_id", {{"spaceId", uuid_text(second->id)}});
    const Json other = s().get(sp_, a_.device.token).json();
    s().clear_hostile();
    EXPECT_EQ(other["space"]["id"], uuid_text(second->id));
    EXPECT_EQ(other["space"]["publicKey"], b64url(second->public_key));
    // A match at position 0 means the path starts with "/space/", so only the space record was
    // replaced and the member list is still that of the first space.
    for (const auto& path : changed_paths(clean, other)) EXPECT_EQ(path.rfind("/space/", 0), 0u) << path;

    // A known member with a fresh bundle that signs itself.
    s().hostile("swapped_member_keys", {{"userId", uuid_text(b_.id)}});
    const Json swapped = s().get(sp_, a_.device.token).json();
    s().clear_hostile();
    // Index 1 is B, who joined after the owner. Id, role and the other fields stay the same; only
    // the key bundle differs.
    EXPECT_EQ(changed_paths(clean, swapped),
              (std::set<std::string>{"/members/1/encryptionPublicKey", "/members/1/signingPublicKey",
                                     "/members/1/identitySignature"}));
    const auto sign_pk = unb64(swapped["members"][1]["signingPublicKey"].get<std::string>());
    const auto enc_pk = unb64(swapped["members"][1]["encryptionPublicKey"].get<std::string>());
    const auto sig = unb64(swapped["members"][1]["identitySignature"].get<std::string>());
    vault::PublicKey spk{}, epk{};
    vault::Signature s64{};
    ASSERT_TRUE(sign_pk.size() == 32 && enc_pk.size() == 32 && sig.size() == 64);
    std::copy(sign_pk.begin(), sign_pk.end(), spk.begin());
    std::copy(enc_pk.begin(), enc_pk.end(), epk.begin());
    std::copy(sig.begin(), sig.end(), s64.begin());
    // The swapped bundle verifies under its own signing key, so a signature check alone would
    // accept it. Only comparison with B's known keys shows the swap.
    EXPECT_TRUE(
        vault::ed25519_verify(spk, vault::identity_transcript(b_.id, b_.identity_epoch, epk, spk), s64));

    // Bad invitations: one thing each.
    const Json invitations = s().get("v1/invitations", c_.device.token).json();
    struct Case {
        const char* what;
        std::set<std::string> paths;
    };
    // Each mode alters one field. The key is cut to 31 bytes, one short of an X25519 key, and the
    // role becomes "manager", which is neither "member" nor "admin".
    const Case cases[] = {
        {"signature", {"/invitations/0/signature"}},
        {"short_key", {"/invitations/0/space/publicKey"}},
        {"role", {"/invitations/0/role"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s().hostile("bad_invitations", {{"what", c.what}});
        const Json bad = s().get("v1/invitations", c_.device.token).json();
        s().clear_hostile();
        EXPECT_EQ(changed_paths(invitations, bad), c.paths);
        if (std::string_view(c.what) == "short_key") {
            EXPECT_EQ(unb64(bad["invitations"][0]["space"]["publicKey"].get<std::string>()).size(), 31u);
        }
        if (std::string_view(c.what) == "role") {
            EXPECT_EQ(bad["invitations"][0]["role"], "manager");
        }
    }
}

TEST(CircleWithoutControls, TheRunStandInServesSpaces) {
    StandInOptions options;
    options.control = false;
    auto started = StandIn::start(options);
    ASSERT_TRUE(started) << started.error();
    // The first star opens the expected value and the second follows the pointer in it, so
    // "started" has to stay alive as long as this reference is used.
    StandIn& s = **started;
    auto a = s.create_account("alice@example.com");
    auto b = s.create_account("bob@example.com");
    // The message reads the error of whichever account failed, since error() may only be called on
    // a result that holds one.
    ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
    auto space = create_space(s, *a, "Home");
    ASSERT_TRUE(space) << space.error();
    auto inv = invite(s, *a, *space, *b, "member");
    ASSERT_TRUE(inv) << inv.error();
    ASSERT_TRUE(accept_invitation(s, *b, *inv));
    EXPECT_EQ(s.get("v1/sync?cursor=0", b->device.token).json()["spaces"][0]["id"], uuid_text(space->id));
    // The space exists and was just listed, so the 404 means that the control path itself is not
    // served.
    EXPECT_EQ(s.get("control/grants?space=" + uuid_text(space->id)).status, 404);
}

}  // namespace

}  // namespace kestrava::standin::testing
