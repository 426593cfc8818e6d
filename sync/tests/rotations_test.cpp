// Key rotations through the running stand-in with three real accounts: A (who runs the sync
// run) and C are admins of A's space, B is a plain member. The grants the stand-in stores after a
// rotation open for exactly the people who keep access, and every re-wrapped key opens with the
// new space key.
#include "kestrava/sync/spaces/rotations.hpp"

#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "space_trio.hpp"

namespace kestrava::sync::testing {
namespace {

using Rotations = SpaceTrio;

TEST_F(Rotations, APendingSpaceGetsOneRotationThatOpensForTheAdminsOnly) {
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
    s().reset_requests();
    auto report = finish_pending_rotations(call_of(owner()), pass_a_.pass);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(rotations_sent(id_text(space_) + "/rotate"), 1u);

    std::optional<vault::Key> new_key;
    std::set<IdBytes> holders;
    for (const auto& g : s().stored_grants("space", space_)) {
        if (g["keyEpoch"] != 2) continue;
        const auto who = vault::parse_item_id(g["granteeId"].get<std::string>())->bytes;
        holders.insert(who);
        Person& p = who == owner().id() ? owner() : c();
        auto opened = standin::open_space_grant(p.account, space_, g);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_FALSE(standin::open_space_grant(b().account, space_, g).has_value());
        if (who == owner().id()) new_key = *opened;
    }
    EXPECT_EQ(holders, (std::set<IdBytes>{owner().id(), c().id()}));
    ASSERT_TRUE(new_key.has_value());

    // The item's key, wrapped anew for the space, opens with the new key at its old epoch.
    bool item_opened = false;
    for (const auto& g : s().stored_grants("item", item_)) {
        if (g["granteeType"] != "space" || g["granteeKeyEpoch"] != 2) continue;
        EXPECT_EQ(g["itemKeyEpoch"], 1);
        auto key =
            vault::unwrap_item_key(*new_key, item_, 1, vault::Grantee{vault::GranteeKind::Space, space_}, 2,
                                   bytes_of(g["wrappedKey"]));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->key.span()[0], item_key_.key.span()[0]);
        EXPECT_TRUE(std::ranges::equal(key->key.span(), item_key_.key.span()));
        item_opened = true;
    }
    EXPECT_TRUE(item_opened);

    // The group's key and the everyone group's, granted again to the new space key.
    auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(details.has_value());
    ASSERT_TRUE(details->everyone.has_value());
    for (const auto& group : {group_, details->everyone->id}) {
        bool opened = false;
        for (const auto& g : s().stored_grants("group", group)) {
            // The stand-in keeps a space's copy of a group key with the space's epoch as "keyEpoch"
            // and the group's as "granteeKeyEpoch".
            if (g["granteeType"] != "space" || g["keyEpoch"] != 2) continue;
            auto key = vault::unwrap_group_key(*new_key, group, g["granteeKeyEpoch"].get<std::uint64_t>(),
                                               vault::Member{vault::MemberKind::Space, space_}, 2,
                                               bytes_of(g["wrappedKey"]));
            opened = key.has_value();
        }
        EXPECT_TRUE(opened);
    }
}

TEST_F(Rotations, WhoRotatesWhat) {
    auto pass_b = circles_pass(b());
    // A plain member, and then an admin without the current key, leave a pending space alone.
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
    s().reset_requests();
    ASSERT_TRUE(finish_pending_rotations(call_of(b()), pass_b.pass));
    ASSERT_EQ(s().call("PUT", "v1/spaces/" + id_text(space_) + "/members/" + id_text(b().id()),
                       OJson{{"role", "admin"}}, owner().token())
                  .status,
              204);
    ASSERT_TRUE(finish_pending_rotations(call_of(b()), pass_b.pass));
    EXPECT_EQ(rotations_sent("/rotate"), 0u);
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    EXPECT_EQ(rotations_sent("/rotate"), 1u);

    // A group manager who is no admin rotates the group, with empty item and full member lists
    // (of the people B's user met: A by the address typed).
    ASSERT_TRUE(find_people(b().vault->shared(), b().client, b().token(), "owner@example.com").has_value());
    ASSERT_EQ(s().call("PUT", "v1/spaces/" + id_text(space_) + "/members/" + id_text(b().id()),
                       OJson{{"role", "member"}}, owner().token())
                  .status,
              204);
    ASSERT_TRUE(add_group_member(call_of(owner()), group_, b().id(), GroupRole::Manager));
    s().set_circle_flags({{"groupId", id_text(group_)}, {"rotationPending", true}});
    s().reset_requests();
    ASSERT_TRUE(finish_pending_rotations(call_of(b()), pass_b.pass));
    std::vector<standin::LoggedRequest> sent;
    for (const auto& r : s().requests())
        if (r.method == "POST" && r.target.ends_with("/rotate")) sent.push_back(r);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].target.ends_with("v1/groups/" + id_text(group_) + "/rotate"));
    const auto body = OJson::parse(sent[0].body);
    EXPECT_EQ(body["keyEpoch"], 2);
    EXPECT_EQ(body["members"].size(), 2u);
    EXPECT_TRUE(body["items"].empty());
}

TEST_F(Rotations, UntrustedAdminsStopTheRotation) {
    auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(details.has_value());
    // Nobody the account knows: nothing proves them an admin, so the rotation goes without them.
    auto unknown = build_space_rotation(call_of(owner()), *details, {owner().id(), id_of(0x44)}, {});
    ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
    ASSERT_EQ(std::get<JsonValue::Array>(unknown->body.find("admins")->data()).size(), 1u);
    unknown->new_key.key.wipe();

    // C's keys change and wait for the user: the run logs the refusal and sends no rotation.
    s().hostile("swapped_member_keys", {{"userId", id_text(c().id())}});
    ASSERT_TRUE(fetch_space(owner().client, owner().token(), owner().vault->shared(), space_));
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
    s().reset_requests();
    ::testing::internal::CaptureStderr();
    auto report = finish_pending_rotations(call_of(owner()), pass_a_.pass);
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(err.starts_with("kestrava: rotating keys: ")) << err;
    EXPECT_EQ(rotations_sent("/rotate"), 0u);
}

// The user locks while a run is between its pass and the rotations: the run stops without a word
// (nothing failed) and sends nothing; the marks stay, and the run after the unlock rotates.
TEST_F(Rotations, ALockAfterThePassLeavesTheRotationToTheNextRun) {
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
    s().reset_requests();
    std::optional<OpenVault> locked_away;
    const SyncPass pass_then_lock = [&](const ServiceClient& client, std::string_view token) {
        auto report = pass_a_.pass(client, token);
        locked_away = owner().vault->shared().take();
        return report;
    };
    ::testing::internal::CaptureStderr();
    auto report = finish_pending_rotations(call_of(owner()), pass_then_lock);
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(err, "");
    EXPECT_EQ(rotations_sent("/rotate"), 0u);

    ASSERT_TRUE(locked_away.has_value());
    owner().vault->shared().install(std::move(*locked_away));
    report = finish_pending_rotations(call_of(owner()), pass_a_.pass);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(rotations_sent(id_text(space_) + "/rotate"), 1u);
}

TEST_F(Rotations, AFailedPassRotatesNothing) {
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
    s().reset_requests();
    standin::ScriptedAnswer a;
    a.method = "GET";
    a.path = "v1/sync";
    a.status = 503;
    s().script(a);
    auto report = finish_pending_rotations(call_of(owner()), pass_a_.pass);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(rotations_sent("/rotate"), 0u);
}

TEST_F(Rotations, RemovingAGroupMemberRotatesTheGroupWithoutThem) {
    ASSERT_TRUE(add_group_member(call_of(owner()), group_, b().id(), GroupRole::Member));
    s().reset_requests();
    ASSERT_TRUE(remove_group_member(call_of(owner()), pass_a_.pass, group_, b().id()));
    std::vector<standin::LoggedRequest> sent;
    for (const auto& r : s().requests())
        if (r.method == "DELETE") sent.push_back(r);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].target.ends_with(id_text(group_) + "/members/" + id_text(b().id())));
    const auto body = OJson::parse(sent[0].body);
    ASSERT_EQ(body["members"].size(), 1u);
    EXPECT_EQ(body["members"][0]["userId"], id_text(owner().id()));
    std::set<std::string> holders;
    for (const auto& g : s().stored_grants("group", group_))
        if (g[g["granteeType"] == "space" ? "granteeKeyEpoch" : "keyEpoch"] == 2)
            holders.insert(g["granteeId"].get<std::string>());
    EXPECT_EQ(holders, (std::set<std::string>{id_text(owner().id()), id_text(space_)}));
}

// A login of the space put on the service by A, its key granted only to the space's current
// key, so that an admin like C reaches it through the space key alone.
vault::Item upload_space_login(Person& a, const IdBytes& space, std::string_view title) {
    vault::Item item = login_item(title);
    vault::PublicKey space_pk{};
    std::uint64_t epoch = 0;
    under_lock(a.vault->shared(), [&](OpenVault& v) {
        auto circles = load_circles(v);
        ASSERT_TRUE(circles.has_value());
        for (const auto& sp : circles->spaces)
            if (sp.id == space) {
                space_pk = sp.public_key;
                epoch = sp.key_epoch;
            }
    });
    const vault::ItemKey key = new_item_key();
    auto text = vault::item_to_json(item);
    EXPECT_TRUE(text.has_value());
    const auto plain = text->view();
    auto sealed = vault::seal_item(
        key, item.id.bytes, 1, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    EXPECT_TRUE(sealed.has_value());
    ItemWrite w;
    w.version = 1;
    w.key_epoch = key.epoch;
    w.ciphertext = *sealed;
    w.signature = vault::sign_item_version(
        a.account.keyset.signing_key,
        vault::ItemVersion{item.id.bytes, vault::Owner{vault::MemberKind::Space, space}, 1, key.epoch, a.id(),
                           *sealed});
    const vault::Grantee to_space{vault::GranteeKind::Space, space};
    auto wrapped = vault::wrap_item_key(key, item.id.bytes, to_space, epoch, space_pk);
    EXPECT_TRUE(wrapped.has_value());
    w.owner_access = KeyWrapBody{
        epoch, *wrapped,
        vault::sign_item_access(a.account.keyset.signing_key,
                                vault::ItemAccessGrant{item.id.bytes, to_space, vault::ShareLevel::Manage,
                                                       key.epoch, epoch, *wrapped, a.id()})};
    w.owner_space = space;
    w.previous = SealedVersionBody{w.ciphertext, w.signature, std::nullopt};
    auto request = authorized_request(a.client, Method::Put, item_path(item.id.bytes), a.token());
    EXPECT_TRUE(request.has_value());
    attach_json(*request, build_item_upload_json(w));
    EXPECT_TRUE(std::holds_alternative<ItemAccepted>(check_item_upload(*request)));
    return item;
}

// C, an admin who reaches an item of the space through the space key, edits it; before the
// change goes out, A rotates the space's key and C's pull takes the new key, while the item's
// stored row still names the old one. The change is sent under the item's grant to the new key,
// and A's later items of the space keep reaching C.
TEST_F(Rotations, AChangeWaitingThroughARotationIsSentUnderTheNewKey) {
    const vault::Item shared = upload_space_login(owner(), space_, "Vault");
    const auto c_pass = [&] {
        return run_sync_pass(c().vault->shared(),
                             PushContext{c().client, c().token(), c().account.identity_epoch});
    };
    ASSERT_TRUE(c_pass().has_value());
    auto edited = in_vault(c(), [&](OpenVault& v) { return vault::db::read_item(v, shared.id); });
    ASSERT_TRUE(edited.has_value()) << edited.error().message();
    edited->notes = "typed on C";
    under_lock(c().vault->shared(), [&](OpenVault& v) { ASSERT_TRUE(vault::db::save_item(v, *edited)); });

    // The write is put off three times, so the change still waits when C's pull meets the rotation.
    standin::ScriptedAnswer later_please;
    later_please.method = "PUT";
    later_please.path = item_path(shared.id.bytes);
    later_please.status = 409;
    later_please.headers = {{"Content-Type", "application/json"}};
    later_please.body = R"({"error":"stale_key"})";
    later_please.times = 3;
    s().script(later_please);
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    ASSERT_TRUE(pass_a_.pass(owner().client, owner().token()));
    auto put_off = c_pass();
    ASSERT_TRUE(put_off.has_value()) << put_off.error().message();
    ASSERT_TRUE(pending(c(), vault::db::PendingTarget::content(shared.id)));
    ASSERT_EQ(put_off->unsent.size(), 1u);
    EXPECT_EQ(put_off->unsent[0].id, uuid_text(shared.id.bytes));

    const vault::Item later = upload_space_login(owner(), space_, "Later");
    auto r = c_pass();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_FALSE(pending(c(), vault::db::PendingTarget::content(shared.id)));
    EXPECT_TRUE(r->unsent.empty());
    under_lock(c().vault->shared(), [&](OpenVault& v) {
        auto arrived = vault::db::read_item(v, later.id);
        EXPECT_TRUE(arrived.has_value()) << "the space's later item reached C";
        auto kept = vault::db::read_item(v, shared.id);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->notes.view(), "typed on C");
    });
    // On the service the change is the item's next version, and it opens with the new key.
    const auto row = stored_row(c(), shared.id.bytes);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->version, 2u);
    EXPECT_EQ(row->grantee_key_epoch, 2u);
    EXPECT_TRUE(c_pass().has_value());
}

std::size_t item_fetches(standin::StandIn& s, const IdBytes& item) {
    std::size_t n = 0;
    for (const auto& r : s.requests())
        if (r.method == "GET" && r.target.ends_with("v1/items/" + id_text(item))) ++n;
    return n;
}

TEST_F(Rotations, TheListedItemRefresh) {
    const std::vector<ListedItemJson> listed = {{item_, 1, "manage"}};
    s().reset_requests();
    ASSERT_TRUE(refresh_listed_items(call_of(c()), {}));
    EXPECT_TRUE(s().requests().empty());

    // A pending content change: fetched and checked, but the cache keeps nothing.
    queue(c(), vault::db::PendingTarget::content(vault::ItemId{item_}));
    auto pending = refresh_listed_items(call_of(c()), listed);
    ASSERT_TRUE(pending.has_value()) << pending.error().message();
    EXPECT_EQ(item_fetches(s(), item_), 1u);
    EXPECT_FALSE(stored_row(c(), item_).has_value());

    // Not cached: fetched and stored to be applied; then cached at the listed epoch, not fetched.
    ASSERT_TRUE(refresh_listed_items(call_of(owner()), listed));
    ASSERT_TRUE(stored_row(owner(), item_).has_value());
    EXPECT_FALSE(stored_applied(owner(), item_));
    s().reset_requests();
    ASSERT_TRUE(refresh_listed_items(call_of(owner()), listed));
    EXPECT_EQ(item_fetches(s(), item_), 0u);

    // A fetched version older than the cached one leaves the cache as it is, without failing.
    auto newer = *stored_row(owner(), item_);
    newer.version = 7;
    under_lock(owner().vault->shared(),
               [&](OpenVault& v) { ASSERT_TRUE(vault::db::store_server_item(v, newer, true).has_value()); });
    auto entry = request_json<ItemResponse>(owner().client, Method::Get, item_path(item_), owner().token());
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(store_fetched_item(call_of(owner()), entry->item));
    EXPECT_EQ(stored_row(owner(), item_)->version, 7u);

    // A forged signature ends the step with the check's error.
    auto forged = entry->item;
    forged.signature[0] ^= 1;
    auto refused = store_fetched_item(call_of(owner()), forged);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SyncError::InvalidResponse);
}

TEST_F(Rotations, EveryoneGroupCompletion) {
    auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(details.has_value());
    ASSERT_TRUE(details->everyone.has_value());
    const IdBytes everyone = details->everyone->id;
    // C's keys changed and wait for the user: only B is added.
    s().hostile("swapped_member_keys", {{"userId", id_text(c().id())}});
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
    s().reset_requests();
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    std::vector<std::string> added;
    for (const auto& r : s().requests())
        if (r.method == "PUT" &&
            r.target.find("v1/groups/" + id_text(everyone) + "/members/") != std::string::npos)
            added.push_back(r.target.substr(r.target.size() - 36));
    EXPECT_EQ(added, (std::vector<std::string>{id_text(b().id())}));
    bool opened = false;
    for (const auto& g : s().stored_grants("group", everyone))
        if (g["granteeId"] == id_text(b().id()))
            opened = standin::open_group_grant(b().account, everyone, g).has_value();
    EXPECT_TRUE(opened);
}

// A member the service lists, confirmed, while the everyone group waits: A's user never met
// them, so nothing is wrapped for them; they show as still to be confirmed.
TEST_F(Rotations, AMintedMemberGetsNoEveryoneKey) {
    const Person minted = make_person(s(), "f@example.com");
    s().hostile("minted_member", {{"userId", id_text(minted.id())}});
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
    s().reset_requests();
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    for (const auto& r : s().requests()) {
        if (r.method == "GET") continue;  // reading their keys gives nothing away
        EXPECT_EQ(r.target.find(id_text(minted.id())), std::string::npos) << r.method << " " << r.target;
        EXPECT_EQ(r.body.find(id_text(minted.id())), std::string::npos) << r.method << " " << r.target;
    }
    auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    s().clear_hostile();
    ASSERT_TRUE(details.has_value());
    bool listed = false;
    for (const auto& m : details->members)
        if (m.id == minted.id()) {
            listed = true;
            EXPECT_FALSE(m.met);
        } else {
            EXPECT_TRUE(m.met) << m.email;  // A itself, C given the key, B whose address A typed
        }
    EXPECT_TRUE(listed);
    for (const auto& g : s().stored_grants("group", details->everyone->id))
        EXPECT_NE(g["granteeId"], id_text(minted.id()));
}

// The service names the everyone group of another space of A's as this space's: the group's
// key would go to this space's people. The space is taken as having no built-in group, and no
// second one is made while the checked circles hold the real one.
TEST_F(Rotations, AnotherSpacesGroupNamedAsEveryoneGetsNoWraps) {
    auto other = submit_new_space(call_of(owner()), pass_a_.pass, "Other", false);
    ASSERT_TRUE(other.has_value()) << other.error().message();
    auto theirs = fetch_space(owner().client, owner().token(), owner().vault->shared(), *other);
    ASSERT_TRUE(theirs.has_value() && theirs->everyone.has_value());
    const IdBytes borrowed = theirs->everyone->id;
    s().hostile("relabelled_group", {{"spaceId", id_text(space_)}, {"groupId", id_text(borrowed)}});
    auto shown = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(shown->everyone.has_value());

    s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
    s().reset_requests();
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    s().clear_hostile();
    for (const auto& r : s().requests()) {
        if (r.method == "GET") continue;
        EXPECT_EQ(r.target.find(id_text(borrowed)), std::string::npos) << r.method << " " << r.target;
        EXPECT_FALSE(r.target.ends_with("/everyone")) << r.method << " " << r.target;
    }
    for (const auto& g : s().stored_grants("group", borrowed))
        for (const Person* p : {&b(), &c()}) EXPECT_NE(g["granteeId"], id_text(p->id()));
}

// The service lists the everyone group of A's other space among this space's groups, and the
// account's second device rotates this space: that group's key stays out of the rotation (its
// own grant ties it to the other space), it is named, and the rest of the rotation goes through.
TEST_F(Rotations, AnotherSpacesGroupListedHereStaysOutOfTheRotation) {
    auto other = submit_new_space(call_of(owner()), pass_a_.pass, "Other", false);
    ASSERT_TRUE(other.has_value()) << other.error().message();
    auto theirs = fetch_space(owner().client, owner().token(), owner().vault->shared(), *other);
    ASSERT_TRUE(theirs.has_value() && theirs->everyone.has_value());
    const IdBytes foreign = theirs->everyone->id;
    Person second = second_device(s(), owner());
    CirclesPass pass_second = circles_pass(second);
    ASSERT_TRUE(pass_second.pass(second.client, second.token()).has_value());

    s().hostile("foreign_group", {{"spaceId", id_text(space_)}, {"groupId", id_text(foreign)}});
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
    s().reset_requests();
    ::testing::internal::CaptureStderr();
    auto report = finish_pending_rotations(call_of(second), pass_second.pass);
    const auto err = ::testing::internal::GetCapturedStderr();
    s().clear_hostile();
    ASSERT_TRUE(report.has_value()) << report.error().message();

    std::size_t sent = 0;
    for (const auto& r : s().requests()) {
        if (r.method != "POST" || !r.target.ends_with(id_text(space_) + "/rotate")) continue;
        ++sent;
        std::set<std::string> groups;
        const OJson body = OJson::parse(r.body);
        for (const auto& g : body["groups"]) groups.insert(g["groupId"].get<std::string>());
        EXPECT_FALSE(groups.contains(id_text(foreign)));
        EXPECT_TRUE(groups.contains(id_text(group_)));
    }
    EXPECT_EQ(sent, 1u);
    EXPECT_NE(err.find(uuid_text(foreign)), std::string::npos) << err;
    for (const auto& g : s().stored_grants("group", foreign)) EXPECT_NE(g["granteeId"], id_text(space_));
    auto after = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(after.has_value()) << after.error().message();
    EXPECT_EQ(after->space.key_epoch, 2u);
    EXPECT_FALSE(after->space.rotation_pending);
}

TEST_F(Rotations, AnEveryoneGrantNoLongerCurrentIsGivenAgain) {
    // B holds the everyone key, then the group moves to epoch 2 without B: B's entry stays with
    // `current` false, and the next completion grants B the new key.
    s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(details.has_value());
    ASSERT_TRUE(details->everyone.has_value());
    const IdBytes everyone = details->everyone->id;
    GroupRotationInput in{everyone,
                          space_,
                          {owner().id(), c().id()},
                          details->everyone->key_epoch,
                          details->space.key_epoch,
                          details->space.public_key};
    auto body = build_group_rotation(call_of(owner()), in);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    ASSERT_EQ(s().call("POST", "v1/groups/" + id_text(everyone) + "/rotate",
                       OJson::parse(text_of(write_json(*body))), owner().token())
                  .status,
              204);
    details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(details.has_value());
    bool stale = false;
    for (const auto& m : details->everyone->members)
        if (m.user_id == b().id()) stale = !m.current;
    ASSERT_TRUE(stale);

    s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
    s().reset_requests();
    ASSERT_TRUE(finish_pending_rotations(call_of(owner()), pass_a_.pass));
    std::size_t added = 0;
    for (const auto& r : s().requests())
        if (r.method == "PUT" && r.target.ends_with(id_text(everyone) + "/members/" + id_text(b().id())))
            ++added;
    EXPECT_EQ(added, 1u);
    bool opened = false;
    for (const auto& g : s().stored_grants("group", everyone))
        if (g["granteeId"] == id_text(b().id()) && g["keyEpoch"] == 2)
            opened = standin::open_group_grant(b().account, everyone, g).has_value();
    EXPECT_TRUE(opened);
}

// A's user deletes a group; the service keeps listing it as waiting for a rotation while its own
// endpoints answer that it is not there. The run names it once and goes on with the rest (the
// other group's rotation, the everyone completion); the runs after it do not try it again.
TEST_F(Rotations, ADeletedGroupListedAgainIsNamedOnceAndHoldsUpNothing) {
    auto gone = create_group(call_of(owner()), pass_a_.pass, space_, "Old");
    ASSERT_TRUE(gone.has_value()) << gone.error().message();
    s().hostile("deleted_group", {{"groupId", id_text(*gone)}});
    ASSERT_TRUE(delete_group(call_of(owner()), pass_a_.pass, *gone));
    const auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(details.has_value() && details->everyone.has_value());
    const IdBytes everyone = details->everyone->id;
    const auto asked_for = [&](const IdBytes& id) {
        std::size_t n = 0;
        for (const auto& r : s().requests())
            if (r.target.find(id_text(id)) != std::string::npos) ++n;
        return n;
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        s().set_circle_flags({{"groupId", id_text(group_)}, {"rotationPending", true}});
        if (run == 0) s().set_circle_flags({{"spaceId", id_text(space_)}, {"everyonePending", true}});
        s().reset_requests();
        ::testing::internal::CaptureStderr();
        auto report = finish_pending_rotations(call_of(owner()), pass_a_.pass);
        const auto err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(report.has_value()) << report.error().message();
        EXPECT_EQ(rotations_sent(id_text(group_) + "/rotate"), 1u);
        if (run == 0) {
            EXPECT_EQ(asked_for(*gone), 1u);  // the one request that found it gone
            EXPECT_NE(err.find(uuid_text(*gone)), std::string::npos) << err;
            std::size_t added = 0;
            for (const auto& r : s().requests())
                if (r.method == "PUT" &&
                    r.target.ends_with(id_text(everyone) + "/members/" + id_text(b().id())))
                    ++added;
            EXPECT_EQ(added, 1u);
        } else {
            EXPECT_EQ(asked_for(*gone), 0u);
            EXPECT_EQ(err, "");
        }
    }
}

// The same deleted group listed again while its space waits for a rotation too: the space's
// rotation leaves the group out, names it once and is sent, at the first run and the next.
TEST_F(Rotations, ADeletedGroupListedAgainLetsItsSpaceRotate) {
    auto gone = create_group(call_of(owner()), pass_a_.pass, space_, "Old");
    ASSERT_TRUE(gone.has_value()) << gone.error().message();
    s().hostile("deleted_group", {{"groupId", id_text(*gone)}});
    ASSERT_TRUE(delete_group(call_of(owner()), pass_a_.pass, *gone));
    std::uint64_t epoch =
        fetch_space(owner().client, owner().token(), owner().vault->shared(), space_)->space.key_epoch;
    ::testing::internal::CaptureStderr();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        s().set_circle_flags({{"spaceId", id_text(space_)}, {"rotationPending", true}});
        s().reset_requests();
        auto report = finish_pending_rotations(call_of(owner()), pass_a_.pass);
        ASSERT_TRUE(report.has_value()) << report.error().message();
        EXPECT_EQ(rotations_sent(id_text(space_) + "/rotate"), 1u);
        auto after = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->space.key_epoch, ++epoch);
        for (const auto& r : s().requests()) {
            if (r.method == "POST" && r.target.ends_with("/rotate")) {
                EXPECT_EQ(r.body.find(id_text(*gone)), std::string::npos);
            }
        }
    }
    const auto err = ::testing::internal::GetCapturedStderr();
    const auto first = err.find(uuid_text(*gone));
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(uuid_text(*gone), first + 1), std::string::npos) << err;
}

// A space A administers whose everyone group and second group C makes after A's last pass, so A's
// key ring holds neither key.
class RotationsWithoutAKey : public Rotations {
  protected:
    void SetUp() override {
        Rotations::SetUp();
        if (HasFatalFailure()) return;
        auto bare = standin::create_space(s(), owner().account, "Bare");
        ASSERT_TRUE(bare) << bare.error();
        bare_ = *bare;
        ASSERT_TRUE(pass_a_.pass(owner().client, owner().token()));
        auto inv = standin::invite(s(), owner().account, bare_, c().account, "admin");
        ASSERT_TRUE(inv) << inv.error();
        ASSERT_TRUE(standin::accept_invitation(s(), c().account, *inv));
        ASSERT_TRUE(give_member_key(call_of(owner()), bare_.id, c().id()));
        pass_c_ = circles_pass(c());
        ASSERT_TRUE(pass_c_.pass(c().client, c().token()));
    }

    standin::TestCircle bare_;
    CirclesPass pass_c_;
};

TEST_F(RotationsWithoutAKey, AMissingEveryoneKeyLeavesThatGroupOutAndAMissingGroupKeyStopsIt) {
    auto for_c = fetch_space(c().client, c().token(), c().vault->shared(), bare_.id);
    ASSERT_TRUE(for_c.has_value()) << for_c.error().message();
    ASSERT_TRUE(create_everyone_group(call_of(c()), *for_c));

    auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), bare_.id);
    ASSERT_TRUE(details.has_value());
    ASSERT_TRUE(details->everyone.has_value());
    auto rotation =
        build_space_rotation(call_of(owner()), *details, space_admin_ids(details->members, std::nullopt), {});
    ASSERT_TRUE(rotation.has_value()) << rotation.error().message();
    const auto sent = OJson::parse(text_of(write_json(rotation->body)));
    EXPECT_TRUE(sent["groups"].empty());
    EXPECT_EQ(sent["admins"].size(), 2u);
    EXPECT_EQ(s().call("POST", "v1/spaces/" + id_text(bare_.id) + "/rotate", sent, owner().token()).status,
              204);

    ASSERT_TRUE(pass_c_.pass(c().client, c().token()));
    ASSERT_TRUE(create_group(call_of(c()), pass_c_.pass, bare_.id, "Later"));
    details = fetch_space(owner().client, owner().token(), owner().vault->shared(), bare_.id);
    ASSERT_TRUE(details.has_value());
    auto refused =
        build_space_rotation(call_of(owner()), *details, space_admin_ids(details->members, std::nullopt), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SyncError::InvalidResponse);
}

TEST_F(RotationsWithoutAKey, AFailedEveryoneRotationInAnAdminHeldSpaceLetsTheRunGoOn) {
    auto details = fetch_space(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(details.has_value());
    ASSERT_TRUE(details->everyone.has_value());
    const IdBytes everyone = details->everyone->id;
    s().set_circle_flags({{"groupId", id_text(everyone)}, {"rotationPending", true}});
    standin::ScriptedAnswer a;
    a.method = "POST";
    a.path = "v1/groups/" + id_text(everyone) + "/rotate";
    a.status = 500;
    a.body = R"({"error":"internal"})";
    s().script(a);
    s().reset_requests();
    ::testing::internal::CaptureStderr();
    auto report = finish_pending_rotations(call_of(owner()), pass_a_.pass);
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(err, "");
    EXPECT_EQ(rotations_sent(id_text(everyone) + "/rotate"), 1u);
    // The everyone phase still ran: the bare space got its everyone group.
    EXPECT_EQ(rotations_sent("v1/spaces/" + id_text(bare_.id) + "/everyone"), 1u);
}

}  // namespace
}  // namespace kestrava::sync::testing
