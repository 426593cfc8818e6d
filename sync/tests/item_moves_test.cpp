// Moving items into and out of spaces against the running stand-in: the bodies as sent, the
// grants the service stores, the refusals made here, and the rule of one pass and one retry.
#include "kestrava/sync/spaces/item_moves.hpp"

#include <gtest/gtest.h>

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "space_moves.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::ShareLevel;

std::string move_path(const IdBytes& item, std::string_view tail) {
    return item_path(item) + std::string(tail);
}

// The order of the keys survives parsing, which the comparisons with keys_of depend on.
OJson body_of(const standin::LoggedRequest& r) {
    return OJson::parse(r.body);
}

// Only the body builder is under test, so this runs without the service. An empty list of
// downgrades is still written as an array, whereas everyoneAccess appears only when it is set.
TEST(MoveBodies, KeysComeInTheirFixedOrder) {
    MoveIntoBody body;
    body.base_version = 3;
    body.version = 4;
    body.key_epoch = 2;
    // The ciphertext and the wrapped key are filler bytes; the test looks at names and order, not
    // at cryptography. The signatures stay at their defaults and are written all the same.
    body.ciphertext = Bytes(40, 7);
    body.space = id_of(9);
    body.space_access = KeyWrapBody{5, Bytes(48, 1), {}};
    const std::vector<std::string> head{"baseVersion", "version", "keyEpoch",    "ciphertext",
                                        "signature",   "spaceId", "spaceAccess", "downgrades"};

    // Written and parsed again, so the check covers the order in the text that would be sent and
    // not just the order in memory.
    const auto without = OJson::parse(text_of(write_json(build_move_into_json(body))));
    EXPECT_EQ(keys_of(without), head);
    EXPECT_EQ(without["downgrades"], OJson::array());
    EXPECT_EQ(keys_of(without["spaceAccess"]),
              (std::vector<std::string>{"granteeKeyEpoch", "wrappedKey", "signature"}));
    EXPECT_EQ(without["spaceId"], id_text(id_of(9)));

    body.downgrades.push_back({id_of(4), {}});
    JsonObject everyone;
    everyone.insert("granteeKeyEpoch", JsonValue::uint(1));
    body.everyone_access = everyone;
    const auto with = OJson::parse(text_of(write_json(build_move_into_json(body))));
    // The optional key is appended at the end, so the order of the first eight stays the same with
    // and without it.
    auto all = head;
    all.push_back("everyoneAccess");
    EXPECT_EQ(keys_of(with), all);
    EXPECT_EQ(keys_of(with["downgrades"][0]), (std::vector<std::string>{"granteeId", "signature"}));
}

// The service swaps the space's key at the epoch A already saw for one a member signed: the
// move is refused before anything is wrapped for that key.
TEST_F(SpaceMoves, ASwappedSpaceKeyTakesNoMove) {
    ASSERT_TRUE(find_people(a().vault->shared(), a().client, a().token(), b().account.email).has_value());
    const IdBytes x = own_item("X");
    const auto fake_public = local_circle(space_, space_, 0x5a, 1).public_key;
    // B really signs this key for epoch 1, so a check of the signature alone would accept it. What
    // gives it away is that the key differs from the one A saw at the same epoch.
    const auto sig = vault::ed25519_sign(b().account.keyset.signing_key,
                                         vault::space_public_key_transcript(space_, 1, fake_public));
    s().hostile("swapped_circle_key", {{"spaceId", id_text(space_)},
                                       {"publicKey", b64u(fake_public)},
                                       {"publicKeySignature", b64u(sig)},
                                       {"signedBy", id_text(b().id())}});
    // Logged requests from the setup are dropped here, so the check for a POST sees only what the
    // move itself sent.
    s().reset_requests();
    auto moved = move_item_into_space(call_of(a()), pass_a_.pass, x, space_);
    // Switched off before the checks, so the swapped key stays in force for this one move only.
    s().clear_hostile();
    EXPECT_FALSE(moved.has_value());
    EXPECT_TRUE(logged(s(), "POST", move_path(x, "/move")).empty());
}

TEST_F(SpaceMoves, IntoASpaceDowngradesOnlyOutsideManagersOverTheirOwnWrappedKey) {
    auto d = make_person(s(), "d@example.com");
    const IdBytes x = own_item("X");
    share_with(x, b(), ShareLevel::Manage);  // a member of the space: keeps manage
    share_with(x, c(), ShareLevel::Manage);  // outside the space: edit
    share_with(x, d, ShareLevel::Edit);      // below manage: untouched
    // Has to be read before the move, because the stored grant is replaced by the downgraded one.
    const OJson c_before = stored_grant(x, c().id());
    s().reset_requests();

    auto moved = move_item_into_space(call_of(a()), pass_a_.pass, x, space_);
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    // With nothing unsent and no conflict the first attempt lands, so no pass is needed.
    EXPECT_EQ(*pass_a_.runs, 0);

    const auto posts = logged(s(), "POST", move_path(x, "/move"));
    ASSERT_EQ(posts.size(), 1u);
    const OJson body = body_of(posts[0]);
    EXPECT_EQ(keys_of(body),
              (std::vector<std::string>{"baseVersion", "version", "keyEpoch", "ciphertext", "signature",
                                        "spaceId", "spaceAccess", "downgrades", "everyoneAccess"}));
    // Of the three people only C is listed. B manages too but belongs to the space, and D is
    // already at edit.
    ASSERT_EQ(body["downgrades"].size(), 1u);
    EXPECT_EQ(body["downgrades"][0]["granteeId"], id_text(c().id()));

    const OJson c_after = stored_grant(x, c().id());
    EXPECT_EQ(c_after["permission"], "edit");
    // Lowering the level does not wrap the key again. The same wrapped key is kept and just the
    // level and the signature change, so C can still open the item.
    EXPECT_EQ(c_after["wrappedKey"], c_before["wrappedKey"]);
    // The level is among the signed facts, so a downgrade needs a new signature. Rebuilding the
    // facts at Edit from the stored epochs and wrapped key shows that A signed exactly that; the
    // old signature over Manage would not verify.
    const vault::ItemAccessGrant at_edit{x,
                                         {vault::GranteeKind::User, c().id()},
                                         ShareLevel::Edit,
                                         c_after["itemKeyEpoch"].get<std::uint64_t>(),
                                         c_after["granteeKeyEpoch"].get<std::uint64_t>(),
                                         bytes_of(c_after["wrappedKey"]),
                                         a().id()};
    vault::Signature sig{};
    // The copy fails on any other length, so a short or long signature stops the test here.
    ASSERT_TRUE(copy_exact_bytes(bytes_of(c_after["signature"]), sig));
    const vault::PublicKey& a_signing = a().account.keyset.signing_key.public_key();
    EXPECT_TRUE(vault::verify_item_access(a_signing, at_edit, sig).has_value());
    EXPECT_EQ(stored_grant(x, b().id())["permission"], "manage");
    EXPECT_EQ(stored_grant(x, d.id())["permission"], "edit");
    EXPECT_EQ(stored_grant(x, space_)["permission"], "manage");

    // A's mirror row already shows the new owner and the version that was sent, although no pass
    // has run since: the move itself updates it.
    const auto row = stored_row(a(), x);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->owner, (vault::Owner{vault::MemberKind::Space, space_}));
    EXPECT_EQ(row->version, body["version"].get<std::uint64_t>());
    EXPECT_TRUE(stored_applied(a(), x));
}

TEST_F(SpaceMoves, AConflictGetsOnePassAndOneMoreAttemptNeverMore) {
    struct Case {
        const char* name;
        int status;
        const char* code;
        // How many requests get the scripted refusal. With 1 the second attempt reaches the real
        // service, with 2 both attempts are refused.
        int times;
        bool fail_pass;
        std::optional<std::pair<int, std::string>> error;  // none: the move lands
        // Counts refused requests as well as the one that lands.
        std::size_t posts;
        int passes;
    };
    // A single version conflict goes 409, pass, second POST lands: two posts, one pass. Stale
    // circles twice goes 409, pass, 409 and ends there with the second refusal. Forbidden ends
    // after one post and no pass. When the pass fails, its own 500 is returned in place of the 409
    // and no second post follows.
    const Case cases[] = {
        {"version conflict once", 409, "version_conflict", 1, false, std::nullopt, 2, 1},
        {"stale circles twice", 409, "stale_circles", 2, false, std::pair{409, std::string("stale_circles")},
         2, 1},
        {"forbidden is never retried", 403, "forbidden", 1, false, std::pair{403, std::string("forbidden")},
         1, 0},
        {"the pass after a conflict fails", 409, "version_conflict", 1, true,
         std::pair{500, std::string("internal")}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new item for each case, since the refusal is scripted for one item's path and an item
        // that has landed in the space could not be moved in again.
        const IdBytes x = own_item(c.name);
        s().reset_requests();
        *pass_a_.runs = 0;
        script("POST", move_path(x, "/move"), c.status, c.code, c.times);
        // Armed after the item is on the service, so that the failure meets the pass inside the
        // move and not the preparation.
        if (c.fail_pass) fail_next_sync(s());
        auto moved = move_item_into_space(call_of(a()), pass_a_.pass, x, space_);
        if (c.error) {
            ASSERT_FALSE(moved.has_value());
            EXPECT_TRUE(moved.error().is_api(c.error->first, c.error->second)) << moved.error().message();
            // A refused move must leave the local row with its user as the owner.
            EXPECT_EQ(stored_row(a(), x)->owner.kind, vault::MemberKind::User);
        } else {
            EXPECT_TRUE(moved.has_value()) << moved.error().message();
        }
        EXPECT_EQ(logged(s(), "POST", move_path(x, "/move")).size(), c.posts);
        EXPECT_EQ(*pass_a_.runs, c.passes);
    }
}

// Both halves are refused locally at first, so the pass is spent before a request goes out. That
// is why one pass goes with one POST here, and not with two as after a conflict from the service.
TEST_F(SpaceMoves, UnsentChangesAndAStaleEveryoneGroupEachCostOnePass) {
    // Not yet on the service: a pass first, and that attempt lands.
    const IdBytes fresh = own_item("fresh", false);
    auto moved = move_item_into_space(call_of(a()), pass_a_.pass, fresh, space_);
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    EXPECT_EQ(*pass_a_.runs, 1);
    EXPECT_EQ(logged(s(), "POST", move_path(fresh, "/move")).size(), 1u);

    // The cached everyone group forgotten: refused here without a request, then a pass and a move.
    const IdBytes x = own_item("stale");
    s().reset_requests();
    *pass_a_.runs = 0;
    // Only the local cache loses the group; the service still has it. The pass can therefore bring
    // it back and the second attempt finds what it needs.
    ASSERT_TRUE(in_vault(a(), [](OpenVault& v) {
                    return v.connection.exec("DELETE FROM server_circles WHERE kind = 'group'");
                }).has_value());
    moved = move_item_into_space(call_of(a()), pass_a_.pass, x, space_);
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    EXPECT_EQ(*pass_a_.runs, 1);
    EXPECT_EQ(logged(s(), "POST", move_path(x, "/move")).size(), 1u);
    EXPECT_EQ(stored_grant(x, space_)["permission"], "manage");
}

TEST_F(SpaceMoves, AnItemAlreadyInASpaceIsRefusedBeforeAnythingIsSent) {
    const IdBytes x = own_item("X");
    ASSERT_TRUE(move_item_into_space(call_of(a()), pass_a_.pass, x, space_).has_value());
    s().reset_requests();
    auto again = move_item_into_space(call_of(a()), pass_a_.pass, x, space_);
    ASSERT_FALSE(again.has_value());
    // The local refusal has the same form as one from the service, so callers handle both alike.
    EXPECT_TRUE(again.error().is_api(403, "forbidden"));
    EXPECT_TRUE(logged(s(), "POST", "/move").empty());
    // A pass could not change the outcome, so a refusal of this kind does not cost one.
    EXPECT_EQ(*pass_a_.runs, 0);
}

TEST_F(SpaceMoves, OutOfASpaceRefusalsComeBeforeAnyKeyWork) {
    const IdBytes personal = own_item("personal");
    const IdBytes x = own_item("X");
    ASSERT_TRUE(move_item_into_space(call_of(a()), pass_a_.pass, x, space_).has_value());
    auto pass_b = pass_b_.pass(b().client, b().token());  // B now sees X at view through everyone
    ASSERT_TRUE(pass_b.has_value()) << pass_b.error().message();
    struct Case {
        const char* name;
        Person* who;
        IdBytes item;
        // No value means the person's own vault as the target.
        std::optional<IdBytes> to;
    };
    // The cases cover the three grounds for refusal: the item is in no space, the target is the
    // space it is in, or the person may only view it.
    const Case cases[] = {
        {"an item of the own vault", &a(), personal, std::nullopt},
        {"to the space that owns it", &a(), x, space_},
        {"a member who may only view it", &b(), x, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s().reset_requests();
        // A new counter for each case and person, so the count starts at zero and belongs to
        // whoever makes the move.
        auto pass = counted_pass(*c.who);
        auto out = move_item_out_of_space(call_of(*c.who), pass.pass, c.item, c.to);
        ASSERT_FALSE(out.has_value());
        EXPECT_TRUE(out.error().is_api(403, "forbidden")) << out.error().message();
        EXPECT_TRUE(logged(s(), "POST", "/move-out").empty());
        EXPECT_EQ(*pass.runs, 0);
    }
}

TEST_F(SpaceMoves, BackToTheOwnVaultUnderAFreshKeyWithoutTheSpace) {
    const IdBytes x = own_item("X");
    // C has manage for now, but the move into the space lowers that to edit because C is outside
    // it. The move out is then expected to keep edit, not to give manage back.
    share_with(x, c(), ShareLevel::Manage);
    ASSERT_TRUE(move_item_into_space(call_of(a()), pass_a_.pass, x, space_).has_value());
    const auto before = stored_row(a(), x);
    ASSERT_TRUE(before.has_value());
    s().reset_requests();
    // One refusal makes the move run twice, so the checks below also cover what a retry leaves
    // behind.
    script("POST", move_path(x, "/move-out"), 409, "version_conflict");

    auto out = move_item_out_of_space(call_of(a()), pass_a_.pass, x, std::nullopt);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*pass_a_.runs, 1);
    const auto posts = logged(s(), "POST", move_path(x, "/move-out"));
    ASSERT_EQ(posts.size(), 2u);
    // The absence of spaceId is what tells the service that the target is the own vault; it must
    // not be sent as null.
    EXPECT_FALSE(body_of(posts[1]).contains("spaceId"));
    // Going home needs nothing wrapped for the space, so the space is not looked up.
    EXPECT_TRUE(logged(s(), "GET", "v1/spaces/" + id_text(space_)).empty());

    const auto after = stored_row(a(), x);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->owner, (vault::Owner{vault::MemberKind::User, a().id()}));
    // Exactly one epoch further in spite of two attempts: the refused one must not use up an
    // epoch.
    EXPECT_EQ(after->key_epoch, before->key_epoch + 1);
    EXPECT_EQ(after->level, ShareLevel::Manage);
    // The grants of the space and of its everyone group must both be gone, so that membership no
    // longer opens the item.
    for (const auto& g : s().stored_grants("item", x)) EXPECT_EQ(g["granteeType"], "user") << g.dump();
    // People keep the level they held (C's edit since the move in) under the new key.
    const OJson c_grant = stored_grant(x, c().id());
    EXPECT_EQ(c_grant["permission"], "edit");
    // The grant has to name the new epoch, since a key wrapped for the old one would not open the
    // item any more.
    EXPECT_EQ(c_grant["itemKeyEpoch"], after->key_epoch);
}

TEST_F(SpaceMoves, IntoAnotherSpaceOutsideManagersGetEdit) {
    const IdBytes x = own_item("X");
    ASSERT_TRUE(move_item_into_space(call_of(a()), pass_a_.pass, x, space_).has_value());
    // Shared after the move in on purpose. Shared earlier, C would already have been lowered to
    // edit, and the move out would have nothing left to downgrade.
    share_with(x, c(), ShareLevel::Manage);
    ASSERT_EQ(stored_grant(x, c().id())["permission"], "manage");
    auto other = submit_new_space(call_of(a()), pass_a_.pass, "Other", false);
    ASSERT_TRUE(other.has_value()) << other.error().message();
    s().reset_requests();
    *pass_a_.runs = 0;

    auto out = move_item_out_of_space(call_of(a()), pass_a_.pass, x, *other);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // Creating the space ran through the same counter, which is why it was set back first. The
    // move itself lands at the first attempt.
    EXPECT_EQ(*pass_a_.runs, 0);
    const auto posts = logged(s(), "POST", move_path(x, "/move-out"));
    ASSERT_EQ(posts.size(), 1u);
    const OJson body = body_of(posts[0]);
    const auto keys = keys_of(body);
    // As in the move in, the optional key comes after the fixed ones.
    EXPECT_EQ(keys.back(), "spaceId");
    EXPECT_EQ(body["spaceId"], id_text(*other));
    // The target is named twice, as the new owner and as spaceId, and the two must agree.
    EXPECT_EQ(body["owner"]["id"], id_text(*other));

    // C is not in the new space either, so manage becomes edit, while the new space itself gets
    // manage.
    EXPECT_EQ(stored_grant(x, c().id())["permission"], "edit");
    EXPECT_EQ(stored_grant(x, *other)["permission"], "manage");
    // Null means there is no such grant: the space the item left keeps no access.
    EXPECT_TRUE(stored_grant(x, space_).is_null());
    EXPECT_EQ(stored_row(a(), x)->owner, (vault::Owner{vault::MemberKind::Space, *other}));
}

}  // namespace
}  // namespace kestrava::sync::testing
