// Spaces over raw HTTP: creation, lists, invitations, members and roles, rotations, rights,
// deletion and the activity log.
#include <thread>

#include "circle_fixture.hpp"

namespace kestrava::standin::testing {

namespace {

using SpacesTest = CircleTest;

// The fixture has already created space_ for a_. The test reads it back through the list, the sync
// page and the manifest, then checks that malformed creations leave no trace.
TEST_F(SpacesTest, CreationStoresTheOwnerAndItsGrant) {
    const auto list = s().get("v1/spaces", a_.device.token).json()["spaces"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["role"], "owner");
    EXPECT_EQ(list[0]["members"], 1);
    EXPECT_EQ(list[0]["owner"]["id"], uuid_text(a_.id));
    EXPECT_EQ(list[0]["owner"]["email"], a_.email);

    const auto p = page(a_);
    ASSERT_EQ(p["spaces"].size(), 1u);
    const auto sp = p["spaces"][0];
    EXPECT_EQ(sp["id"], uuid_text(space_.id));
    EXPECT_EQ(sp["keyEpoch"], 1);
    EXPECT_EQ(sp["signedBy"], uuid_text(a_.id));
    EXPECT_EQ(sp["everyonePending"], true);
    EXPECT_EQ(sp["key"]["wrappedBy"], uuid_text(a_.id));
    EXPECT_EQ(sp["key"]["granteeKeyEpoch"], a_.identity_epoch);
    // Opening the grant with a_'s own keys and comparing the result with the space's private key
    // shows that the stored wrap is usable, not merely present.
    auto opened = open_space_grant(a_, space_.id, sp["key"]);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(*opened == space_.private_key);
    // b_ is not a member, so the space must not appear in its sync page.
    EXPECT_EQ(page(b_)["spaces"], Json::array());
    // The manifest and the sync page have to describe the space identically.
    EXPECT_EQ(s().get("v1/sync/manifest", a_.device.token).json()["spaces"], p["spaces"]);

    // Malformed bodies change nothing; a known id is refused.
    OJson good = OJson::object();
    good["id"] = new_id();
    good["name"] = "Work";
    good["plan"] = "business";
    good["publicKey"] = random_b64(32);
    good["publicKeySignature"] = random_b64(64);
    good["key"] = OJson{{"wrappedKey", random_b64(80)}, {"signature", random_b64(64)}};
    struct Case {
        const char* name;
        const char* key;
        OJson value;
        int status;
        const char* code;
    };
    // The short values miss their length by one byte: 31 for 32 and 63 for 64. The known id
    // belongs to a_'s space while b_ sends the request, so ids are unique across accounts. A null
    // value means that the field is left out, not sent as null.
    const Case cases[] = {
        {"no name", "name", nullptr, 400, "invalid_request"},
        {"short public key", "publicKey", random_b64(31), 400, "invalid_request"},
        {"short signature", "publicKeySignature", random_b64(63), 400, "invalid_request"},
        {"wrap of 32 bytes", "key", OJson{{"wrappedKey", random_b64(32)}, {"signature", random_b64(64)}}, 400,
         "invalid_request"},
        {"mistyped id", "id", 7, 400, "invalid_request"},
        {"known id", "id", uuid_text(space_.id), 409, "already_exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OJson b = good;
        if (c.value.is_null())
            b.erase(c.key);
        else
            b[c.key] = c.value;
        const auto a = s().call("POST", "v1/spaces", b, b_.device.token);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
    }
    // b_ sent every request above, so an empty list shows that no refused creation was stored.
    EXPECT_EQ(s().get("v1/spaces", b_.device.token).json()["spaces"], Json::array());
}

TEST_F(SpacesTest, InvitationsAreCheckedStoredAndListed) {
    // The epoch is overwritten after the body has been built. With 2 it runs ahead of the space,
    // which is at epoch 1, and the answer is "stale_key".
    const auto body = [&](std::string_view role, std::uint64_t epoch = 1) {
        OJson b = invitation_body(a_, space_, vault::new_item_id().bytes, b_, role);
        b["spaceKeyEpoch"] = epoch;
        return b;
    };
    struct Case {
        const char* name;
        OJson body;
        const TestAccount* who;
        int status;
        const char* code;
    };
    OJson bad_email = body("member");
    bad_email["email"] = "bob at example";
    const Case cases[] = {
        {"role owner", body("owner"), &a_, 400, "invalid_request"},
        {"unknown role", body("manager"), &a_, 400, "invalid_request"},
        {"bad e-mail", bad_email, &a_, 400, "invalid_request"},
        {"old space key", body("member", 2), &a_, 409, "stale_key"},
        {"not a member", body("member"), &c_, 403, "forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = s().call("POST", sp_ + "/invitations", c.body, c.who->device.token);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
    }
    // Every body in the table was addressed to b_, so one that was stored despite its refusal
    // would show up here.
    EXPECT_EQ(s().get("v1/invitations", b_.device.token).json()["invitations"], Json::array());

    // The same body is sent twice and therefore with the same id, which the second request is
    // refused for.
    const OJson sent = body("admin");
    ASSERT_EQ(s().call("POST", sp_ + "/invitations", sent, a_.device.token).status, 204);
    EXPECT_EQ(s().call("POST", sp_ + "/invitations", sent, a_.device.token).error_code(), "already_exists");
    // The sync page only names what changed. The invitation itself is fetched from its own list.
    const auto changed = page(b_)["changed"];
    EXPECT_NE(std::find(changed.begin(), changed.end(), "invitations"), changed.end());
    const auto list = s().get("v1/invitations", b_.device.token).json()["invitations"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], sent["id"]);
    EXPECT_EQ(list[0]["role"], "admin");
    EXPECT_EQ(list[0]["signature"], sent["signature"]);
    EXPECT_EQ(list[0]["space"]["keyEpoch"], 1);
    // The invited person receives the space's public key and key epoch along with the signature,
    // before being a member.
    EXPECT_EQ(list[0]["space"]["publicKey"], b64url(space_.public_key));
    EXPECT_EQ(list[0]["invitedBy"]["id"], uuid_text(a_.id));
    // A member cannot invite.
    join(c_, "member");
    EXPECT_EQ(s().call("POST", sp_ + "/invitations", body("member"), c_.device.token).error_code(),
              "forbidden");
}

TEST_F(SpacesTest, FamilySpacesHoldSixPeople) {
    // The test needs its own space because the one from the fixture is a business space.
    auto family = create_space(s(), a_, "Family", "family");
    ASSERT_TRUE(family) << family.error();
    const std::string path = "v1/spaces/" + uuid_text(family->id) + "/invitations";
    // A copy of b_ with a new address for each invitation. It lends its keys to invitation_body(),
    // so no account has to exist for these addresses.
    TestAccount someone = b_;
    // The owner and five waiting invitations make six.
    for (int i = 0; i < 5; ++i) {
        someone.email = "kid" + std::to_string(i) + "@example.com";
        ASSERT_EQ(s().call("POST", path,
                           invitation_body(a_, *family, vault::new_item_id().bytes, someone, "member"),
                           a_.device.token)
                      .status,
                  204);
    }
    // Waiting invitations count like members: 1 owner + 5 invitations = 6, so this seventh person
    // is refused although nobody has accepted yet.
    someone.email = "one.more@example.com";
    const auto full =
        s().call("POST", path, invitation_body(a_, *family, vault::new_item_id().bytes, someone, "member"),
                 a_.device.token);
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(full.error_code(), "family_full");
    // A business space has no such limit.
    EXPECT_EQ(
        s().call("POST", sp_ + "/invitations",
                 invitation_body(a_, space_, vault::new_item_id().bytes, someone, "member"), a_.device.token)
            .status,
        204);
}

TEST_F(SpacesTest, ParallelInvitationsAreAllStored) {
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread writes only its own element, so the vector needs
    // no lock.
    std::vector<int> statuses(3);
    const TestAccount* people[] = {&b_, &c_, &a_};
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            // Each thread changes its own copy, because the fixture's accounts are shared between
            // them. The index is captured by value, since the loop moves on while the threads run.
            TestAccount someone = *people[i];
            someone.email = "p" + std::to_string(i) + "@example.com";
            statuses[i] = s().call("POST", sp_ + "/invitations",
                                   invitation_body(a_, space_, vault::new_item_id().bytes, someone, "member"),
                                   a_.device.token)
                              .status;
        });
    }
    // The statuses may only be read once every thread has finished.
    for (auto& t : threads) t.join();
    EXPECT_EQ(statuses, (std::vector<int>{204, 204, 204}));
    // Three 204 answers alone would not reveal a lost update. Counting the stored invitations
    // does.
    EXPECT_EQ(s().get(sp_, a_.device.token).json()["invitations"].size(), 3u);
}

TEST_F(SpacesTest, AcceptAndDeclineRefusals) {
    // All four are made while the space is at key epoch 1. b_ gets two, to accept one and be
    // refused the other. c_ gets one to decline and one to hold until the key has rotated.
    auto first = invite(s(), a_, space_, b_, "member");
    auto second = invite(s(), a_, space_, b_, "member");
    auto rotated = invite(s(), a_, space_, c_, "member");
    auto declined = invite(s(), a_, space_, c_, "member");
    ASSERT_TRUE(first && second && rotated && declined);
    ASSERT_TRUE(accept_invitation(s(), b_, *first));
    EXPECT_EQ(
        s().call("POST", "v1/invitations/" + uuid_text(*second) + "/accept", OJson::object(), b_.device.token)
            .error_code(),
        "already_member");
    // a_ owns the space and sent this invitation, yet only the invited person can accept it.
    // Anyone else is told that it does not exist.
    EXPECT_EQ(s().call("POST", "v1/invitations/" + uuid_text(*rotated) + "/accept", OJson::object(),
                       a_.device.token)
                  .error_code(),
              "not_found");
    ASSERT_EQ(s().call("POST", "v1/invitations/" + uuid_text(*declined) + "/decline", OJson::object(),
                       c_.device.token)
                  .status,
              204);
    EXPECT_EQ(s().call("POST", "v1/invitations/" + uuid_text(*declined) + "/accept", OJson::object(),
                       c_.device.token)
                  .error_code(),
              "not_found");
    // The space key rotates before the invitation is accepted.
    TestCircle next = new_circle_keys(space_.id, space_.id, 2);
    OJson rotation = OJson::object();
    rotation["keyEpoch"] = 2;
    rotation["publicKey"] = b64url(next.public_key);
    rotation["publicKeySignature"] = random_b64(64);
    // a_ is the only one listed, since b_ joined as a plain member. The groups and items are empty
    // because the space has none.
    rotation["admins"] = OJson::array(
        {OJson{{"userId", uuid_text(a_.id)}, {"wrappedKey", random_b64(80)}, {"signature", random_b64(64)}}});
    rotation["groups"] = OJson::array();
    rotation["items"] = OJson::array();
    ASSERT_EQ(s().call("POST", sp_ + "/rotate", rotation, a_.device.token).status, 204);
    // The invitation was made for epoch 1 and the space is now at 2, so it can no longer be
    // accepted.
    EXPECT_EQ(s().call("POST", "v1/invitations/" + uuid_text(*rotated) + "/accept", OJson::object(),
                       c_.device.token)
                  .error_code(),
              "stale_key");
    // a_ and b_. None of the refused attempts added a member.
    const auto members = s().get(sp_, a_.device.token).json()["members"];
    EXPECT_EQ(members.size(), 2u);

    // An invitation stays open fourteen days, as the invite dialog tells the inviter, and has
    // expired after them; the sessions are renewed across the jumps.
    auto expired = invite(s(), a_, space_, c_, "member");
    ASSERT_FALSE(expired) << "the old key epoch is refused";
    OJson late_body = invitation_body(a_, next, vault::new_item_id().bytes, c_, "member");
    ASSERT_EQ(s().call("POST", sp_ + "/invitations", late_body, a_.device.token).status, 204);
    // Searches by id, because c_ still has the invitation from before the rotation and the list
    // may hold more than this one.
    const auto listed = [&](const std::string& token) {
        const auto answer = s().get("v1/invitations", token).json();
        for (const auto& i : answer["invitations"])
            if (i["id"] == late_body["id"]) return true;
        return false;
    };
    // Fourteen days are 1,209,600 seconds. The first jump stops at 1,209,540, where the invitation
    // is still listed, and the second adds 61 to reach 1,209,601, one second past the end.
    s().advance_clock(14 * 24 * 3600 - 60);
    auto token = s().open_session(c_, c_.device);
    ASSERT_TRUE(token) << token.error();
    EXPECT_TRUE(listed(*token)) << "a minute before the fourteen days end";
    s().advance_clock(61);
    token = s().open_session(c_, c_.device);
    ASSERT_TRUE(token) << token.error();
    EXPECT_FALSE(listed(*token));
    // An expired invitation leaves the list but is still recognised: the answer is 410 "expired",
    // where a declined one gives "not_found".
    const auto late = s().call("POST", "v1/invitations/" + late_body["id"].get<std::string>() + "/accept",
                               OJson::object(), *token);
    EXPECT_EQ(late.status, 410);
    EXPECT_EQ(late.error_code(), "expired");
}

TEST_F(SpacesTest, RolesKeysAndTheLastOwner) {
    join(b_, "member");
    join(c_, "admin");
    // An admin without the key shows as needing it.
    auto details = s().get(sp_, a_.device.token).json();
    // Members come in the order they joined: a_, then b_, then c_. The size is asserted first
    // because the next lines index into the list.
    ASSERT_EQ(details["members"].size(), 3u);
    EXPECT_EQ(details["members"][2]["needsSpaceKey"], true);
    EXPECT_EQ(details["members"][1]["needsSpaceKey"], false);

    struct Case {
        const char* name;
        std::string target;
        OJson body;
        const TestAccount* who;
        int status;
        const char* code;
    };
    // A wrap of the space key for c_, made by a_ at the current epoch 1. The copy named ahead
    // differs only in claiming epoch 3.
    OJson key = OJson{{"keyEpoch", 1}};
    key.update(space_key_wrap(a_, space_, c_));
    OJson ahead = key;
    ahead["keyEpoch"] = 3;
    // a_ is the only owner at this point, so even its own request to step down is refused. The
    // last row targets a random id that belongs to no member.
    const Case cases[] = {
        {"last owner demoted", uuid_text(a_.id), OJson{{"role", "admin"}}, &a_, 409, "last_owner"},
        {"member changes roles", uuid_text(c_.id), OJson{{"role", "member"}}, &b_, 403, "forbidden"},
        {"unknown role", uuid_text(c_.id), OJson{{"role", "manager"}}, &a_, 400, "invalid_request"},
        {"key two epochs ahead", uuid_text(c_.id), OJson{{"role", "admin"}, {"key", ahead}}, &a_, 409,
         "stale_key"},
        {"not a member", uuid_text(vault::new_item_id().bytes), OJson{{"role", "admin"}}, &a_, 404,
         "not_found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = s().call("PUT", sp_ + "/members/" + c.target, c.body, c.who->device.token);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
    }
    // c_ still has no key, so the refused row that carried one stored nothing.
    EXPECT_EQ(page(c_)["spaces"][0]["key"], nullptr);
    // Giving the key needs no reauthentication; the grantee's identity epoch is filled in.
    ASSERT_EQ(s().call("PUT", sp_ + "/members/" + uuid_text(c_.id), OJson{{"role", "admin"}, {"key", key}},
                       a_.device.token)
                  .status,
              204);
    const auto c_key = page(c_)["spaces"][0]["key"];
    EXPECT_EQ(c_key["wrappedBy"], uuid_text(a_.id));
    EXPECT_EQ(c_key["granteeKeyEpoch"], c_.identity_epoch);
    auto opened = open_space_grant(c_, space_.id, c_key);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(*opened == space_.private_key);

    // The last owner can neither leave nor be removed by an admin. Leaving is sent without a body,
    // while removing someone else carries groupRotations, as RemovalReadsItsDeleteBody shows.
    EXPECT_EQ(del(sp_ + "/members/" + uuid_text(a_.id), "", a_).error_code(), "last_owner");
    EXPECT_EQ(del(sp_ + "/members/" + uuid_text(a_.id), R"({"groupRotations":[]})", c_).error_code(),
              "last_owner");
    // This has to come before a_ leaves, since a space must keep at least one owner.
    ASSERT_EQ(s().call("PUT", sp_ + "/members/" + uuid_text(c_.id), OJson{{"role", "owner"}}, a_.device.token)
                  .status,
              204);
    // With a second owner the first may leave; holding the key, the space asks for a rotation.
    EXPECT_EQ(del(sp_ + "/members/" + uuid_text(a_.id), "", a_).status, 204);
    EXPECT_EQ(page(c_)["spaces"][0]["rotationPending"], true);
    EXPECT_EQ(page(a_)["spaces"], Json::array());
}

TEST_F(SpacesTest, RemovalReadsItsDeleteBody) {
    join(b_, "member");
    // Empties the request log so that the comparison at the end sees only the deletions of this
    // test.
    s().reset_requests();
    // Without its body the removal is malformed and changes nothing.
    EXPECT_EQ(del(sp_ + "/members/" + uuid_text(b_.id), "", a_).error_code(), "invalid_request");
    // groupRotations has to be an array. An object is refused even when it is empty.
    EXPECT_EQ(del(sp_ + "/members/" + uuid_text(b_.id), R"({"groupRotations":{}})", a_).error_code(),
              "invalid_request");
    // Both refused requests left b_ in place: the owner and one member make two.
    EXPECT_EQ(s().get(sp_, a_.device.token).json()["members"].size(), 2u);
    const std::string body = R"({"groupRotations":[]})";
    EXPECT_EQ(del(sp_ + "/members/" + uuid_text(b_.id), body, a_).status, 204);
    EXPECT_EQ(s().get(sp_, a_.device.token).json()["members"].size(), 1u);
    EXPECT_EQ(page(b_)["spaces"], Json::array());
    // The request log keeps DELETE bodies as sent.
    std::vector<std::string> deletes;
    for (const auto& r : s().requests()) {
        if (r.method == "DELETE") deletes.push_back(r.body);
    }
    // The log also holds the refused requests, in the order they were sent, and an empty body is
    // kept as an empty string.
    EXPECT_EQ(deletes, (std::vector<std::string>{"", R"({"groupRotations":{}})", body}));
}

TEST_F(SpacesTest, SpaceRotationChecksEpochs) {
    const std::string item = new_id();
    ASSERT_EQ(make_item(a_, item).status, 200);
    // Sharing the item with the space creates a grant wrapped for the space's key. A rotation has
    // to bring a new wrap for it.
    ASSERT_EQ(s().call("PUT", "v1/items/" + item + "/access/space/" + uuid_text(space_.id),
                       access_write("manage"), a_.device.token)
                  .status,
              200);
    const auto listed = s().get(sp_ + "/items", a_.device.token).json()["items"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["keyEpoch"], 1);
    // Builds a complete rotation in which only the two epochs vary, so a refusal below comes from
    // one of them. The keys and wraps are fresh random bytes on each call.
    const auto rotation = [&](std::uint64_t epoch, std::uint64_t item_epoch) {
        OJson r = OJson::object();
        r["keyEpoch"] = epoch;
        r["publicKey"] = random_b64(32);
        r["publicKeySignature"] = random_b64(64);
        r["admins"] = OJson::array({OJson{
            {"userId", uuid_text(a_.id)}, {"wrappedKey", random_b64(80)}, {"signature", random_b64(64)}}});
        r["groups"] = OJson::array();
        r["items"] = OJson::array({OJson{{"itemId", item},
                                         {"itemKeyEpoch", item_epoch},
                                         {"wrappedKey", random_b64(80)},
                                         {"signature", random_b64(64)}}});
        return r;
    };
    // Set by hand so that the test can see a successful rotation clear it.
    s().set_circle_flags(OJson{{"spaceId", uuid_text(space_.id)}, {"rotationPending", true}});
    // The space is at epoch 1, so a rotation has to name 2. Naming 3 skips one and is refused.
    EXPECT_EQ(s().call("POST", sp_ + "/rotate", rotation(3, 1), a_.device.token).error_code(), "stale_key");
    auto item_id = vault::parse_item_id(item);
    // Raises the item from key epoch 1 to 2. The next rotation names the right space epoch but the
    // item's old one, and that is enough to refuse it.
    s().bump_item_epoch(item_id->bytes);
    EXPECT_EQ(s().call("POST", sp_ + "/rotate", rotation(2, 1), a_.device.token).error_code(), "stale_key");
    // A refused rotation changes nothing, not even the parts that were in order.
    EXPECT_EQ(page(a_)["spaces"][0]["keyEpoch"], 1);
    // Kept in a variable, because the stored wraps are compared with the ones sent here.
    const auto good = rotation(2, 2);
    ASSERT_EQ(s().call("POST", sp_ + "/rotate", good, a_.device.token).status, 204);
    const auto sp = page(a_)["spaces"][0];
    EXPECT_EQ(sp["keyEpoch"], 2);
    EXPECT_EQ(sp["rotationPending"], false);
    EXPECT_EQ(sp["key"]["wrappedKey"], good["admins"][0]["wrappedKey"]);
    const auto grants = s().stored_grants("item", item_id->bytes);
    // Without this flag the loop would pass even if the item had no grant for the space at all.
    bool found = false;
    for (const auto& g : grants) {
        if (g["granteeType"] != "space") continue;
        found = true;
        // The grant follows the space to epoch 2 and carries the wrap sent for this item, so
        // members can open the item with the new key.
        EXPECT_EQ(g["granteeKeyEpoch"], 2);
        EXPECT_EQ(g["wrappedKey"], good["items"][0]["wrappedKey"]);
    }
    EXPECT_TRUE(found);
}

TEST_F(SpacesTest, RightsOfMembersAndOutsiders) {
    join(b_, "member");
    struct Case {
        const char* name;
        const char* method;
        std::string target;
        std::string body;
        const TestAccount* who;
        int status;
    };
    // A well-formed id that no space has. It answers 404, while an outsider asking about an
    // existing space gets 403.
    const std::string unknown = "v1/spaces/" + new_id();
    // The row about reauthentication uses a_, the owner. Its 403 has a different cause from the
    // others, which the error code below the loop tells apart.
    const Case cases[] = {
        {"member renames", "PATCH", sp_, R"({"name":"x"})", &b_, 403},
        {"member lists items", "GET", sp_ + "/items", "", &b_, 403},
        {"member reads the log", "GET", sp_ + "/audit", "", &b_, 403},
        {"member reads outside access", "GET", sp_ + "/outside", "", &b_, 403},
        {"member removes someone", "DELETE", sp_ + "/members/" + uuid_text(a_.id), R"({"groupRotations":[]})",
         &b_, 403},
        {"outsider reads details", "GET", sp_, "", &c_, 403},
        {"unknown space", "GET", unknown, "", &a_, 404},
        {"admin deletes without reauthentication", "DELETE", sp_, "", &a_, 403},
        {"member deletes", "DELETE", sp_, "", &b_, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a =
            s().request(c.method, c.target, c.body, {{"authorization", "Bearer " + c.who->device.token}});
        EXPECT_EQ(a.status, c.status);
    }
    EXPECT_EQ(del(sp_, "", a_).error_code(), "reauth_required");
    // Plain membership is enough to read the space's details, although the item list and the log
    // are closed to b_.
    EXPECT_EQ(s().get(sp_, b_.device.token).status, 200);
    // Deleting a space needs a fresh reauthentication on top of the right to do it. The same
    // request succeeds once this is done.
    ASSERT_TRUE(s().reauthenticate(a_, a_.device));
    EXPECT_EQ(del(sp_, "", a_).status, 204);
    // The space is gone for the other members too, and its former owner now gets "not_found".
    EXPECT_EQ(page(b_)["spaces"], Json::array());
    EXPECT_EQ(s().get(sp_, a_.device.token).error_code(), "not_found");
}

TEST_F(SpacesTest, ActivityLogFiltersAndPages) {
    // Joining writes two lines to the log, one for the invitation and one for accepting it.
    // Together with the creation of the space, the test starts with three.
    join(b_, "member");
    ASSERT_EQ(s().call("PATCH", sp_, OJson{{"policies", {{"confirmMembers", true}}}}, a_.device.token).status,
              204);
    ASSERT_EQ(s().call("PATCH", sp_, OJson{{"name", "Home"}}, a_.device.token).status, 204);
    ASSERT_EQ(s().call("PUT", sp_ + "/members/" + uuid_text(b_.id) + "/confirmation",
                       OJson{{"identityEpoch", b_.identity_epoch}}, a_.device.token)
                  .status,
              204);
    // The confirmation names the identity epoch that was checked. One that differs from b_'s
    // current epoch is refused and leaves no line in the log.
    EXPECT_EQ(s().call("PUT", sp_ + "/members/" + uuid_text(b_.id) + "/confirmation",
                       OJson{{"identityEpoch", b_.identity_epoch + 1}}, a_.device.token)
                  .error_code(),
              "stale_key");
    // Newest first, so the checks by index below read this list from the top: 0 is the
    // confirmation, 2 the policy, 3 the acceptance and 4 the invitation.
    EXPECT_EQ(audit_actions(a_),
              (std::vector<std::string>{"member.confirmed", "space.renamed", "policy.changed",
                                        "invitation.accepted", "invitation.created", "space.created"}));
    const auto all = s().get(sp_ + "/audit", a_.device.token).json();
    // A null cursor means that there is no further page. All six events fit on this one.
    EXPECT_EQ(all["next"], nullptr);
    const auto policy = all["events"][2];
    // The details are compared as a whole, so an additional field would fail the test.
    EXPECT_EQ(policy["details"],
              Json({{"policy", "confirmMembers"}, {"enabled", true}, {"actorEmail", a_.email}}));
    EXPECT_EQ(policy["actorId"], uuid_text(a_.id));
    EXPECT_EQ(all["events"][3]["actorId"], uuid_text(b_.id));
    EXPECT_EQ(all["events"][4]["details"]["email"], b_.email);
    // Each line keeps who acted and whom it is about, so that it names them once they left.
    EXPECT_EQ(all["events"][3]["details"]["actorEmail"], b_.email);
    EXPECT_EQ(all["events"][0]["details"]["personEmail"], b_.email);
    EXPECT_EQ(all["events"][0]["targetId"], uuid_text(b_.id));

    // The category is the part of the action before the dot.
    EXPECT_EQ(audit_actions(a_, "?category=invitation"),
              (std::vector<std::string>{"invitation.accepted", "invitation.created"}));
    // b_ has acted once, by accepting. The confirmation was about b_ but made by a_, so it is
    // found by target and not by actor.
    EXPECT_EQ(audit_actions(a_, "?actor=" + uuid_text(b_.id)),
              (std::vector<std::string>{"invitation.accepted"}));
    EXPECT_EQ(audit_actions(a_, "?target=" + uuid_text(b_.id)),
              (std::vector<std::string>{"member.confirmed"}));
    // The upper bound lies before every event, and the result is an empty list rather than an
    // error.
    EXPECT_EQ(audit_actions(a_, "?to=2000-01-01T00:00:00.000Z"), std::vector<std::string>{});

    // With four to a page, the six events split into 4 and 2. The second page ends with the oldest
    // event and has no cursor.
    s().set_audit_page_size(4);
    const auto first = s().get(sp_ + "/audit", a_.device.token).json();
    ASSERT_EQ(first["events"].size(), 4u);
    // Asserted because the next request reads the cursor as a string, which would throw on null.
    ASSERT_TRUE(first["next"].is_string());
    const auto second =
        s().get(sp_ + "/audit?cursor=" + first["next"].get<std::string>(), a_.device.token).json();
    ASSERT_EQ(second["events"].size(), 2u);
    EXPECT_EQ(second["events"][1]["action"], "space.created");
    EXPECT_EQ(second["next"], nullptr);
}

}  // namespace

}  // namespace kestrava::standin::testing
