// Three accounts end to end through the running stand-in, each with its own vault and the
// engine's passes: items moved into a space, shared with a group, a member removed, an item
// moved in after the rotation and one moved back out.
#include <gtest/gtest.h>

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/spaces/group_access.hpp"
#include "kestrava/sync/spaces/item_moves.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/sync/spaces/membership.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "space_moves.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::ShareLevel;

// Every private key a person holds now: their own and every circle key of their ring.
std::vector<vault::Key> held_keys(Person& p) {
    std::vector<vault::Key> out{p.account.keyset.encryption_key};
    under_lock(p.vault->shared(), [&](OpenVault& v) {
        auto ring = load_space_keys(v);
        ASSERT_TRUE(ring.has_value());
        for (const auto* map : {&ring->space_keys(), &ring->group_keys()})
            for (const auto& [id, key] : *map) out.push_back(key.key);
    });
    return out;
}

// The id of a grant's "granteeId" text.
IdBytes id_from_text(std::string text) {
    std::erase(text, '-');
    IdBytes out{};
    for (std::size_t i = 0; i < out.size() && 2 * i + 1 < text.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string title_in(Person& p, const IdBytes& item) {
    return in_vault(p, [&](OpenVault& v) -> std::string {
        auto read = vault::db::read_item(v, vault::ItemId{item});
        return read ? std::string(read->title.view()) : std::string("(missing)");
    });
}

class SpaceMovesFlow : public SpaceMoves {
  protected:
    void pass_ok(CountedPass& pass, Person& p) {
        auto r = pass.pass(p.client, p.token());
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
};

// The owner's removal of B is refused (another admin rotated meanwhile) and B stays a member;
// the owner then removes C. The everyone group's new key reaches B, and so does an item moved
// into the space afterwards.
TEST_F(SpaceMovesFlow, ARefusedRemovalLeavesTheMemberWithTheNextKeyAndTheNextItem) {
    CountedPass pass_c = counted_pass(c());
    join(c(), pass_c, space_);
    pass_ok(pass_a_, a());
    script("DELETE", "v1/spaces/" + id_text(space_) + "/members/" + id_text(b().id()), 409, "stale_key");
    auto refused = remove_member(call_of(a()), pass_a_.pass, space_, b().id());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_api(409, "stale_key")) << refused.error().message();
    auto removed = remove_member(call_of(a()), pass_a_.pass, space_, c().id());
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    pass_ok(pass_a_, a());
    const IdBytes z = own_item("Z");
    auto moved = move_item_into_space(call_of(a()), pass_a_.pass, z, space_);
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    pass_ok(pass_b_, b());
    EXPECT_EQ(title_in(b(), z), "Z");
}

TEST_F(SpaceMovesFlow, MovedInSharedRemovedAndMovedOut) {
    // X moves in; C managed it directly and is no member.
    const IdBytes x = own_item("X");
    share_with(x, c(), ShareLevel::Manage);
    const OJson c_before = stored_grant(x, c().id());
    ASSERT_TRUE(move_item_into_space(call_of(a()), pass_a_.pass, x, space_).has_value());
    pass_ok(pass_b_, b());
    EXPECT_EQ(title_in(b(), x), "X");  // through the everyone group
    const OJson c_after = stored_grant(x, c().id());
    EXPECT_EQ(c_after["permission"], "edit");
    EXPECT_EQ(c_after["wrappedKey"], c_before["wrappedKey"]);
    vault::Signature sig{};
    ASSERT_TRUE(copy_exact_bytes(bytes_of(c_after["signature"]), sig));
    EXPECT_TRUE(vault::verify_item_access(a().account.keyset.signing_key.public_key(),
                                          {x,
                                           {vault::GranteeKind::User, c().id()},
                                           ShareLevel::Edit,
                                           c_after["itemKeyEpoch"].get<std::uint64_t>(),
                                           c_after["granteeKeyEpoch"].get<std::uint64_t>(),
                                           bytes_of(c_after["wrappedKey"]),
                                           a().id()},
                                          sig)
                    .has_value());

    // Y goes into A's other space, which B is not in, and is shared with G of the first, which B is in.
    auto g = create_group(call_of(a()), pass_a_.pass, space_, "G");
    ASSERT_TRUE(g.has_value()) << g.error().message();
    ASSERT_TRUE(add_group_member(call_of(a()), *g, b().id(), GroupRole::Member).has_value());
    auto other = submit_new_space(call_of(a()), pass_a_.pass, "Other", false);
    ASSERT_TRUE(other.has_value()) << other.error().message();
    const IdBytes y = own_item("Y");
    ASSERT_TRUE(move_item_into_space(call_of(a()), pass_a_.pass, y, *other).has_value());
    pass_ok(pass_b_, b());
    EXPECT_EQ(title_in(b(), y), "(missing)");
    auto shared = grant_group_access(call_of(a()), pass_a_.pass, y, *g, ShareLevel::View);
    ASSERT_TRUE(shared.has_value()) << shared.error().message();
    pass_ok(pass_b_, b());
    EXPECT_EQ(title_in(b(), y), "Y");

    // B leaves by A's hand; the space's groups rotate. Z moved in afterwards is closed to B.
    const auto b_keys = held_keys(b());
    ASSERT_GE(b_keys.size(), 3u);  // B's own, the everyone group's and G's
    ASSERT_TRUE(remove_member(call_of(a()), pass_a_.pass, space_, b().id()).has_value());
    pass_ok(pass_a_, a());
    const IdBytes z = own_item("Z");
    auto moved_z = move_item_into_space(call_of(a()), pass_a_.pass, z, space_);
    ASSERT_TRUE(moved_z.has_value()) << moved_z.error().message();
    const auto z_grants = s().stored_grants("item", z);
    ASSERT_GE(z_grants.size(), 3u);  // A, the space, its everyone group
    for (const auto& grant : z_grants) {
        const auto type = grant["granteeType"].get<std::string>();
        const vault::GranteeKind kind = type == "user"    ? vault::GranteeKind::User
                                        : type == "group" ? vault::GranteeKind::Group
                                                          : vault::GranteeKind::Space;
        const IdBytes grantee = id_from_text(grant["granteeId"].get<std::string>());
        ASSERT_EQ(id_text(grantee), grant["granteeId"]);
        for (const auto& key : b_keys)
            EXPECT_FALSE(vault::unwrap_item_key(
                             key, z, grant["itemKeyEpoch"].get<std::uint64_t>(), {kind, grantee},
                             grant["granteeKeyEpoch"].get<std::uint64_t>(), bytes_of(grant["wrappedKey"]))
                             .has_value())
                << grant.dump();
    }

    // X goes back to A's own vault under a fresh key.
    const auto x_before = stored_row(a(), x);
    ASSERT_TRUE(x_before.has_value());
    auto out = move_item_out_of_space(call_of(a()), pass_a_.pass, x, std::nullopt);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const auto x_after = stored_row(a(), x);
    ASSERT_TRUE(x_after.has_value());
    EXPECT_EQ(x_after->key_epoch, x_before->key_epoch + 1);
    std::set<std::string> circles;
    for (const auto& grant : s().stored_grants("item", x))
        if (grant["granteeType"] != "user") circles.insert(grant.dump());
    EXPECT_TRUE(circles.empty());
    auto versions = fetch_item_versions(a().client, a().token(), x);
    ASSERT_TRUE(versions.has_value());
    ASSERT_FALSE(versions->versions.empty());
    for (const auto& v : versions->versions) {
        SCOPED_TRACE(v.version);
        EXPECT_EQ(v.key_epoch, x_after->key_epoch);
        const vault::Owner owner = !v.owner ? x_after->owner
                                   : v.owner->type == "space"
                                       ? vault::Owner{vault::MemberKind::Space, v.owner->id}
                                       : vault::Owner{vault::MemberKind::User, v.owner->id};
        vault::Signature vs{};
        ASSERT_TRUE(copy_exact_bytes(v.signature, vs));
        EXPECT_TRUE(vault::verify_item_version(a().account.keyset.signing_key.public_key(),
                                               {x, owner, v.version, v.key_epoch, v.author_id, v.ciphertext},
                                               vs)
                        .has_value());
    }
    EXPECT_EQ(title_in(a(), x), "X");
}

}  // namespace
}  // namespace kestrava::sync::testing
