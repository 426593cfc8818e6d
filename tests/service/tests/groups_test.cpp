// Groups, the everyone group and item moves into and out of spaces over raw HTTP.
#include "circle_fixture.hpp"

namespace kestrava::standin::testing {

namespace {

using GroupsTest = CircleTest;

TEST_F(GroupsTest, MembersKeysAndRotationOnRemoval) {
    // Both join the space but not the group: the cases below use them as people who may be added
    // and do not hold the group's key yet.
    join(b_, "member");
    join(c_, "member");
    auto made = create_group(s(), a_, space_, "Kids");
    ASSERT_TRUE(made) << made.error();
    TestCircle group = std::move(*made);
    const std::string g = "v1/groups/" + uuid_text(group.id);

    // `epoch` is the key epoch the body claims, while the wrap is made from `group` as it stands;
    // a case can so send a claim that does not fit. The lambda reads `group` by reference and
    // signs as A.
    const auto member_body = [&](const TestAccount& who, std::string_view role, std::uint64_t epoch) {
        OJson b = OJson{{"role", role}, {"key", OJson{{"keyEpoch", epoch}}}};
        b["key"].update(group_key_wrap(a_, group, who));
        return b;
    };
    struct Case {
        const char* name;
        std::string target;
        OJson body;
        const TestAccount* who;
        int status;
        const char* code;
    };
    // Each case differs in one point from the body accepted below, such as claiming epoch 2 while
    // the group is at 1. B can be the caller without the key because B has not been added yet.
    const Case cases[] = {
        {"unknown role", uuid_text(b_.id), member_body(b_, "owner", 1), &a_, 400, "invalid_request"},
        {"key of another epoch", uuid_text(b_.id), member_body(b_, "member", 2), &a_, 409, "stale_key"},
        {"caller without the key", uuid_text(c_.id), member_body(c_, "member", 1), &b_, 403, "forbidden"},
        {"not in the space", uuid_text(vault::new_item_id().bytes), member_body(b_, "member", 1), &a_, 404,
         "not_found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = s().call("PUT", g + "/members/" + c.target, c.body, c.who->device.token);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
    }
    ASSERT_EQ(
        s().call("PUT", g + "/members/" + uuid_text(b_.id), member_body(b_, "member", 1), a_.device.token)
            .status,
        204);
    // The page is kept in a variable because find_by_id() returns a pointer into it, which is read
    // on the lines that follow.
    const Json b_page = page(b_);
    const Json* seen = find_by_id(b_page["groups"], uuid_text(group.id));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ((*seen)["role"], "member");
    EXPECT_EQ((*seen)["key"]["granteeKeyEpoch"], b_.identity_epoch);
    EXPECT_EQ((*seen)["key"]["wrappedBy"], uuid_text(a_.id));
    EXPECT_EQ((*seen)["spaceKey"]["keyEpoch"], space_.epoch);
    // Comparing a Json value with nullptr tests for a JSON null in the answer, not for a null
    // pointer.
    EXPECT_EQ((*seen)["spaceKey"]["granteeKeyEpoch"], nullptr);
    auto opened = open_group_grant(b_, group.id, (*seen)["key"]);
    ASSERT_TRUE(opened) << opened.error();
    // The wrapped key opens with B's own keys to the very key the group was made with, so the
    // grant was stored and returned unchanged.
    EXPECT_TRUE(*opened == group.private_key);
    // C is in the space but not the group: the group is listed without a role or key.
    const Json c_page = page(c_);
    const Json* other = find_by_id(c_page["groups"], uuid_text(group.id));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ((*other)["role"], nullptr);
    EXPECT_EQ((*other)["key"], nullptr);

    // Removing B: the DELETE carries the group's rotation; an epoch two ahead is refused whole.
    TestCircle next;
    // Builds the step from epoch 1 to 2 with A as the one member who gets the new key, and fills
    // `next` with the group as it will be afterwards. B is left out, which is what takes the key
    // away.
    OJson rotation = group_rotation_body(a_, group, space_, {&a_}, Json::array(), next);
    OJson ahead = rotation;
    // The group is at 1, so 2 is the one epoch it can move to; 3 is refused although the rest of
    // the body is right.
    ahead["keyEpoch"] = 3;
    EXPECT_EQ(del(g + "/members/" + uuid_text(b_.id), ahead.dump(), a_).error_code(), "stale_key");
    // Removing somebody else needs the rotation in the same request; an empty body is accepted
    // further down, where a member leaves on their own.
    EXPECT_EQ(del(g + "/members/" + uuid_text(b_.id), "", a_).error_code(), "invalid_request");
    // B still has a key, so neither refusal removed the member first and failed afterwards. The
    // page is a temporary here, which holds because the pointer is used within the same
    // expression.
    EXPECT_NE(find_by_id(page(b_)["groups"], uuid_text(group.id))->at("key"), nullptr);
    ASSERT_EQ(del(g + "/members/" + uuid_text(b_.id), rotation.dump(), a_).status, 204);
    const Json a_page = page(a_);
    const Json* after = find_by_id(a_page["groups"], uuid_text(group.id));
    EXPECT_EQ((*after)["keyEpoch"], 2);
    EXPECT_EQ((*after)["rotationPending"], false);
    // A's new grant has to open to the key made by the rotation, not the old one.
    auto reopened = open_group_grant(a_, group.id, (*after)["key"]);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_TRUE(*reopened == next.private_key);
    for (const auto& grant : s().stored_grants("group", group.id)) {
        // Grants of the old epoch are passed over, as the rule concerns the new key: none of its
        // grants may name B.
        if (grant["keyEpoch"] == 2) {
            EXPECT_NE(grant["granteeId"], uuid_text(b_.id));
        }
    }
    // B is still in the space, so the group stays listed, now with a null key as it was for C
    // above.
    EXPECT_EQ(find_by_id(page(b_)["groups"], uuid_text(group.id))->at("key"), nullptr);

    // A member leaving on their own leaves the rotation for later.
    ASSERT_EQ(s().call(
                     "PUT", g + "/members/" + uuid_text(c_.id),
                     [&] {
                         // Built by hand because member_body() wraps the key in `group`, which is
                         // the old one by now; epoch 2 goes with `next`.
                         OJson b = OJson{{"role", "member"}, {"key", OJson{{"keyEpoch", 2}}}};
                         b["key"].update(group_key_wrap(a_, next, c_));
                         return b;
                     }(),
                     a_.device.token)
                  .status,
              204);
    // C makes the request for C's own membership, and the empty body brings no new key. C has seen
    // the current one, so the group is marked as waiting for a rotation.
    ASSERT_EQ(del(g + "/members/" + uuid_text(c_.id), "", c_).status, 204);
    EXPECT_EQ(find_by_id(page(a_)["groups"], uuid_text(group.id))->at("rotationPending"), true);

    ASSERT_EQ(s().call("PATCH", g, OJson{{"name", "Teens"}}, a_.device.token).status, 204);
    // B was removed above and may no longer rename. The refusal also leaves no line in the audit
    // checked below.
    EXPECT_EQ(s().call("PATCH", g, OJson{{"name", "x"}}, b_.device.token).error_code(), "forbidden");
    ASSERT_EQ(del(g, "", a_).status, 204);
    EXPECT_EQ(find_by_id(page(a_)["groups"], uuid_text(group.id)), nullptr);
    // Newest first. The one DELETE that removed B wrote two lines, the rotation and then the
    // removal, and the refused requests wrote none.
    EXPECT_EQ(audit_actions(a_, "?category=group"),
              (std::vector<std::string>{"group.deleted", "group.renamed", "group.left", "group.member_added",
                                        "group.member_removed", "group.key_rotated", "group.member_added",
                                        "group.created"}));
    // Each line names the group by its id, with its name at the time for once it is gone.
    const Json lines = s().get(sp_ + "/audit?category=group", a_.device.token).json()["events"];
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& e : lines) named.emplace_back(e["details"]["group"], e["details"]["name"]);
    const std::string id = uuid_text(group.id);
    // The two Teens lines are the deletion and the renaming, which already carries the new name;
    // the six older lines keep Kids although the group was renamed later.
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{{id, "Teens"},
                                                                       {id, "Teens"},
                                                                       {id, "Kids"},
                                                                       {id, "Kids"},
                                                                       {id, "Kids"},
                                                                       {id, "Kids"},
                                                                       {id, "Kids"},
                                                                       {id, "Kids"}}));
    // Index 3 counts from the newest: deleted, renamed, left, then the adding of C.
    EXPECT_EQ(lines[3]["details"]["personEmail"], c_.email) << "the person put in the group";
}

TEST_F(GroupsTest, EveryoneGroupAndPendingFlag) {
    join(b_, "member");
    // The flag is up before any everyone group exists, so it asks for the group to be made as well
    // as for missing keys.
    EXPECT_EQ(page(a_)["spaces"][0]["everyonePending"], true);
    // Only A gets the key here, although B has joined; the checks below rest on that gap.
    auto made = create_everyone(s(), a_, space_, {&a_});
    ASSERT_TRUE(made) << made.error();
    TestCircle everyone = std::move(*made);
    // A space takes one everyone group; the second attempt has to fail with the code in its error
    // text.
    auto again = create_everyone(s(), a_, space_, {&a_});
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already_exists"), std::string::npos);
    auto p = page(a_);
    ASSERT_EQ(p["everyone"].size(), 1u);
    EXPECT_EQ(p["everyone"][0]["system"], true);
    // The everyone group is listed apart from the groups people make, so this list stays empty.
    EXPECT_EQ(p["groups"], Json::array());
    // B is eligible but lacks the key: the space still asks for it.
    EXPECT_EQ(p["spaces"][0]["everyonePending"], true);
    // The key is given through the same members route as in any group, at epoch 1, the epoch of a
    // new group.
    OJson grant = OJson{{"role", "member"}, {"key", OJson{{"keyEpoch", 1}}}};
    grant["key"].update(group_key_wrap(a_, everyone, b_));
    ASSERT_EQ(s().call("PUT", "v1/groups/" + uuid_text(everyone.id) + "/members/" + uuid_text(b_.id), grant,
                       a_.device.token)
                  .status,
              204);
    // With A and B both holding the key nobody is left to serve, and the flag goes down.
    EXPECT_EQ(page(a_)["spaces"][0]["everyonePending"], false);
    // An invitee accepting with the inviter's everyone grant holds the key at once.
    join(c_, "member", &everyone);
    // C joined with the grant already attached, so no separate PUT was needed and the flag never
    // had to come back up for C.
    const auto c_page = page(c_);
    EXPECT_EQ(c_page["spaces"][0]["everyonePending"], false);
    auto opened = open_group_grant(c_, everyone.id, c_page["everyone"][0]["key"]);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(*opened == everyone.private_key);
    EXPECT_EQ(c_page["everyone"][0]["key"]["wrappedBy"], uuid_text(a_.id));
    // The test control can ask for the group again.
    s().set_circle_flags(OJson{{"spaceId", uuid_text(space_.id)}, {"everyonePending", true}});
    // All three members hold the key, so the flag is up because of the control and not because of
    // a missing grant.
    EXPECT_EQ(page(a_)["spaces"][0]["everyonePending"], true);
}

// Starts each test with A's own item at version 1 and key epoch 1, a space with A and B whose
// everyone key both hold, and direct manage access for B and C. C stays outside the space, so the
// tests can set a member against an outsider.
class MovesTest : public CircleTest {
  protected:
    void SetUp() override {
        CircleTest::SetUp();
        join(b_, "member");
        // Comes after the join, because B has to be in the space to be given the everyone key.
        auto made = create_everyone(s(), a_, space_, {&a_, &b_});
        ASSERT_TRUE(made) << made.error();
        everyone_ = std::move(*made);
        item_ = new_id();
        ASSERT_EQ(make_item(a_, item_).status, 200);
        // C is outside the space and manages the item; B is in it and manages it too.
        for (const TestAccount* who : {&c_, &b_}) {
            ASSERT_EQ(s().call("PUT", "v1/items/" + item_ + "/access/user/" + uuid_text(who->id),
                               access_write("manage"), a_.device.token)
                          .status,
                      200);
        }
    }
    // A body that is accepted while the item is at version `base`: move_body(1, 1) writes version
    // 2 at the unchanged key epoch 1. Passing nullopt leaves the everyone grant out, which the
    // first refused case needs.
    OJson move_body(std::uint64_t base, std::optional<std::uint64_t> everyone_epoch) {
        OJson b = OJson::object();
        b["baseVersion"] = base;
        b["version"] = base + 1;
        b["keyEpoch"] = 1;
        b["ciphertext"] = random_b64(120);
        b["signature"] = random_b64(64);
        b["spaceId"] = uuid_text(space_.id);
        b["spaceAccess"] = key_wrap(space_.epoch);
        // C is outside the space and may not keep manage, so the move lowers C's access. The entry
        // brings a new signature but no key, since C's wrapped key stays as it is.
        b["downgrades"] =
            OJson::array({OJson{{"granteeId", uuid_text(c_.id)}, {"signature", random_b64(64)}}});
        if (everyone_epoch) b["everyoneAccess"] = key_wrap(*everyone_epoch);
        return b;
    }
    // Reads the stored grants through the test control, so it shows those of all grantees, whoever
    // could see them over the API.
    Json grants() { return s().stored_grants("item", vault::parse_item_id(item_)->bytes); }
    // The pointer goes into `list`, so the list has to be a variable that outlives it. Null means
    // there is no such grant, and the tests use that as a result.
    const Json* grant_of(const Json& list, std::string_view type, const std::string& id) {
        for (const auto& g : list) {
            if (g["granteeType"] == type && g["granteeId"] == id) return &g;
        }
        return nullptr;
    }
    TestCircle everyone_;
    std::string item_;
};

TEST_F(MovesTest, MoveInGrantsAndDowngrades) {
    struct Case {
        const char* name;
        OJson body;
        const TestAccount* who;
        int status;
        const char* code;
    };
    // Everything else in the body is right, so the refusal comes from the space's key epoch; the
    // everyone grant has a case and a code of its own.
    OJson stale_space = move_body(1, 1);
    stale_space["spaceAccess"] = key_wrap(2);
    // B is in the space and keeps manage, so naming B as a downgrade makes the request invalid.
    OJson member_downgrade = move_body(1, 1);
    member_downgrade["downgrades"] =
        OJson::array({OJson{{"granteeId", uuid_text(b_.id)}, {"signature", random_b64(64)}}});
    // All of these are refused and leave the item at version 1, which is why one item serves every
    // case and the accepted move below can still use base 1.
    const Case cases[] = {
        {"everyone grant missing", move_body(1, std::nullopt), &a_, 409, "stale_circles"},
        {"everyone grant at another epoch", move_body(1, 2), &a_, 409, "stale_circles"},
        {"old base version", move_body(0, 1), &a_, 409, "version_conflict"},
        {"space key epoch moved", stale_space, &a_, 409, "stale_key"},
        {"downgrade of a member", member_downgrade, &a_, 400, "invalid_request"},
        {"not the owner", move_body(1, 1), &c_, 403, "forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = s().call("POST", "v1/items/" + item_ + "/move", c.body, c.who->device.token);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
        // This refusal also returns the item as it stands, so the client learns which version to
        // build on.
        if (c.status == 409 && std::string_view(c.code) == "version_conflict") {
            EXPECT_EQ(a.json()["item"]["version"], 1);
        }
    }
    // Taken before the move so that C's wrapped key can be compared across it.
    const auto before = grants();
    // Kept in a variable because the signatures are random: a second move_body() call would give
    // others, and the check against the stored downgrade would fail.
    const OJson body = move_body(1, 1);
    const auto moved = s().call("POST", "v1/items/" + item_ + "/move", body, a_.device.token);
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.json()["item"]["owner"]["type"], "space");
    EXPECT_EQ(moved.json()["item"]["version"], 2);
    // Moving in writes a new version but keeps the item's key; the key epoch changes when the item
    // moves out.
    EXPECT_EQ(moved.json()["item"]["keyEpoch"], 1);
    const auto after = grants();
    const Json* space = grant_of(after, "space", uuid_text(space_.id));
    const Json* group = grant_of(after, "group", uuid_text(everyone_.id));
    const Json* outsider = grant_of(after, "user", uuid_text(c_.id));
    const Json* member = grant_of(after, "user", uuid_text(b_.id));
    // Stops the test before a missing grant is read through a null pointer.
    ASSERT_TRUE(space && group && outsider && member);
    EXPECT_EQ((*space)["permission"], "manage");
    // The item's key is held once for the space as a whole and once for the everyone group; the
    // first gives manage, the second view.
    EXPECT_EQ((*space)["granteeKeyEpoch"], space_.epoch);
    EXPECT_EQ((*group)["permission"], "view");
    // C goes from manage to edit with the signature from the body and the same wrapped key as
    // before: the right was lowered without a new key.
    EXPECT_EQ((*outsider)["permission"], "edit");
    EXPECT_EQ((*outsider)["signature"], body["downgrades"][0]["signature"]);
    EXPECT_EQ((*outsider)["wrappedKey"], (*grant_of(before, "user", uuid_text(c_.id)))["wrappedKey"]);
    // B's direct grant is left alone, as the downgrade applies to people outside the space.
    EXPECT_EQ((*member)["permission"], "manage");
    // One line for the whole move; the six refused attempts left none.
    EXPECT_EQ(audit_actions(a_, "?category=item"), std::vector<std::string>{"item.moved"});
}

TEST_F(MovesTest, MoveOutRekeysAndDropsTheSpace) {
    // Puts the item in the space at version 2 and key epoch 1, the state that the bodies below
    // build on.
    ASSERT_EQ(s().call("POST", "v1/items/" + item_ + "/move", move_body(1, 1), a_.device.token).status, 200);
    // Read after the move, because the body has to bring a re-sealed copy of each stored version.
    const auto versions = s().get("v1/items/" + item_ + "/versions", a_.device.token).json()["versions"];
    // Base 2 and version 3 stay fixed, so a case varies the new key epoch and whether C is among
    // the grantees.
    const auto body = [&](std::uint64_t epoch, bool with_c) {
        OJson b = item_write(2, 3, epoch);
        // item_write() adds the owner's access for base 0 alone; here it is needed too, as the new
        // item key must reach A.
        b["ownerAccess"] = key_wrap(a_.identity_epoch);
        OJson access = OJson::array();
        // The people with direct access need a wrap of the new key. Leaving C out makes the list
        // differ from the stored one, which gives "access_changed".
        for (const TestAccount* who : {&b_, &c_}) {
            if (who == &c_ && !with_c) continue;
            OJson g = key_wrap(who->identity_epoch);
            g["granteeType"] = "user";
            g["granteeId"] = uuid_text(who->id);
            g["permission"] = "edit";
            access.push_back(std::move(g));
        }
        b["access"] = std::move(access);
        OJson history = OJson::array();
        // One entry for each stored version, matched by its id; an empty list is refused as
        // "history_changed".
        for (const auto& v : versions) {
            history.push_back(
                OJson{{"ciphertext", random_b64(120)}, {"signature", random_b64(64)}, {"id", v["id"]}});
        }
        b["history"] = std::move(history);
        return b;
    };
    struct Case {
        const char* name;
        OJson body;
        const TestAccount* who;
        int status;
        const char* code;
    };
    OJson no_history = body(2, true);
    no_history["history"] = OJson::array();
    OJson into_same = body(2, true);
    into_same["spaceId"] = uuid_text(space_.id);
    // The item is at epoch 1 and a move out takes exactly the next one: 1 is the same key, 3 skips
    // one, and 2 gets past that check to the later cases.
    const Case cases[] = {
        {"same key epoch", body(1, true), &a_, 409, "stale_key"},
        {"two epochs ahead", body(3, true), &a_, 409, "stale_key"},
        {"a grantee left out", body(2, false), &a_, 409, "access_changed"},
        {"history left out", no_history, &a_, 409, "history_changed"},
        {"into the space it is in", into_same, &a_, 403, "forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = s().call("POST", "v1/items/" + item_ + "/move-out", c.body, c.who->device.token);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
    }
    // A key epoch moved behind the client's back makes its upload stale.
    const auto id = vault::parse_item_id(item_)->bytes;
    // Takes the epoch from 1 to 2 and leaves the version at 2. The body for epoch 2, right a
    // moment ago, is now stale, and the one for epoch 3, refused in the cases above, is the next
    // step.
    s().bump_item_epoch(id);
    EXPECT_EQ(
        s().call("POST", "v1/items/" + item_ + "/move-out", body(2, true), a_.device.token).error_code(),
        "stale_key");
    const auto out = s().call("POST", "v1/items/" + item_ + "/move-out", body(3, true), a_.device.token);
    ASSERT_EQ(out.status, 200) << out.body;
    EXPECT_EQ(out.json()["item"]["keyEpoch"], 3);
    EXPECT_EQ(out.json()["item"]["owner"],
              Json::parse(R"({"type":"user","id":")" + uuid_text(a_.id) + R"("})"));
    const auto after = grants();
    // The space and its everyone group lose their grants, so members keep access only where they
    // were given it directly.
    EXPECT_EQ(grant_of(after, "space", uuid_text(space_.id)), nullptr);
    EXPECT_EQ(grant_of(after, "group", uuid_text(everyone_.id)), nullptr);
    // No grant may stay at an older epoch, because it would hold a key that no longer opens the
    // item.
    for (const auto& g : after) EXPECT_EQ(g["itemKeyEpoch"], 3);
    // The re-sealed versions are signed over the new owner, and stored under it.
    const Json stored = s().get("v1/items/" + item_ + "/versions", a_.device.token).json()["versions"];
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(stored.empty());
    for (const auto& v : stored) EXPECT_EQ(v["owner"], out.json()["item"]["owner"]) << v.dump();
    // Two accepted moves, two lines; neither the refused bodies nor the epoch change made through
    // the test control adds one.
    EXPECT_EQ(audit_actions(a_, "?category=item"),
              (std::vector<std::string>{"item.moved_out", "item.moved"}));
}

TEST_F(MovesTest, OutsideAccessAndMemberItems) {
    ASSERT_EQ(s().call("POST", "v1/items/" + item_ + "/move", move_body(1, 1), a_.device.token).status, 200);
    // C is listed for holding an item of the space without being in it. B has a direct grant as
    // well but is a member, so the list has one entry.
    const Json outside = s().get(sp_ + "/outside", a_.device.token).json()["outside"];
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0]["person"]["id"], uuid_text(c_.id));
    // The permission is edit, not the manage given in SetUp, because the move lowered it.
    EXPECT_EQ(outside[0]["items"], Json::parse(R"([{"itemId":")" + item_ + R"(","permission":"edit"}])"));
    // Being in the space is not enough to read this list: B is a plain member.
    EXPECT_EQ(s().get(sp_ + "/outside", b_.device.token).error_code(), "forbidden");

    // One item comes back once for each way B reaches it, here the direct grant and the everyone
    // group; the entries are not merged into the strongest right.
    const Json items =
        s().get(sp_ + "/members/" + uuid_text(b_.id) + "/items", a_.device.token).json()["items"];
    std::set<std::string> paths;
    for (const auto& i : items) {
        EXPECT_EQ(i["itemId"], item_);
        EXPECT_EQ(i["current"], true);
        paths.insert(i["via"]["type"].get<std::string>() + ":" + i["permission"].get<std::string>());
    }
    // A set, so the order of the answer does not matter.
    EXPECT_EQ(paths, (std::set<std::string>{"user:manage", "group:view"}));
    const Json listed =
        s().get("v1/groups/" + uuid_text(everyone_.id) + "/items", b_.device.token).json()["items"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["permission"], "view");
    // C still has the item itself but is not in the group, so the group's list is refused.
    EXPECT_EQ(s().get("v1/groups/" + uuid_text(everyone_.id) + "/items", c_.device.token).error_code(),
              "forbidden");

    ASSERT_EQ(del(sp_ + "/outside/" + uuid_text(c_.id), "", a_).status, 204);
    // The first call took away everything C had in the space, so the second finds nobody to
    // remove.
    EXPECT_EQ(del(sp_ + "/outside/" + uuid_text(c_.id), "", a_).error_code(), "not_found");
    const Json c_page = page(c_);
    // C's own page names the item as removed, which is how C's client can learn that it is gone.
    EXPECT_NE(std::find(c_page["removed"].begin(), c_page["removed"].end(), item_), c_page["removed"].end());
    // C held the item's key and the DELETE carried no new one, so the item is marked as waiting
    // for a new key, as a group is after a member leaves.
    EXPECT_EQ(s().get("v1/items/" + item_, a_.device.token).json()["item"]["rekeyPending"], true);
    EXPECT_EQ(audit_actions(a_, "?category=outside"), std::vector<std::string>{"outside.removed"});
}

TEST_F(GroupsTest, MalformedRulesChangeNothing) {
    // An empty change, a number where a boolean belongs, a valid rule next to an unknown one, and
    // a name that is not text. The third would show if the valid half were applied before the
    // refusal.
    const std::string cases[] = {R"({})", R"({"policies":{"confirmMembers":1}})",
                                 R"({"policies":{"confirmMembers":true,"unknown":true}})", R"({"name":7})"};
    for (const auto& body : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(
            s().request("PATCH", sp_, body, {{"authorization", "Bearer " + a_.device.token}}).error_code(),
            "invalid_request");
    }
    // Read after all four bodies: confirmMembers is still false although one of them set it to
    // true.
    const Json space = page(a_)["spaces"][0];
    EXPECT_EQ(space["name"], "Family");
    EXPECT_EQ(space["policies"],
              Json::parse(R"({"confirmMembers":false,"memberExport":false,"defaultToSpace":false})"));
    // The unfiltered audit holds nothing but the making of the space, so refused changes are not
    // recorded either.
    EXPECT_EQ(audit_actions(a_), std::vector<std::string>{"space.created"});
}

}  // namespace

}  // namespace kestrava::standin::testing
