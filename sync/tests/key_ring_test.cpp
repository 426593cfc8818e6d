// The key ring over circles made by real accounts through the stand-in: every proven circle has
// its key, and each kind of tampering with a cached record leaves that circle (and only what
// depends on it) out.
#include "kestrava/sync/spaces/key_ring.hpp"

#include <gtest/gtest.h>

#include "space_people.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

// Flips one bit of the middle byte, byte 32 of 64 for instance. The result is still well-formed
// base64url of the same length, so a rejection comes from checking the content and not from
// decoding it. The text must decode to at least one byte.
std::string flip_b64(const std::string& text) {
    auto bytes = vault::base64url_decode(text);
    EXPECT_TRUE(bytes.has_value());
    Bytes b(bytes->begin(), bytes->end());
    b[b.size() / 2] ^= 1;
    return b64u(b);
}

// Puts cached rows into the owner's vault, loads the ring from them and compares what it holds
// with the circles that SpaceRing made: work_ and own_ are spaces, team_ and everyone_ are groups.
class KeyRing : public SpaceRing {
  protected:
    struct Held {
        std::set<IdBytes> spaces;
        std::set<IdBytes> groups;
    };

    // The ids the ring holds after caching `rows`; each held key is checked against the circle's.
    Held ring_over(const std::vector<CachedRow>& rows) {
        // An ASSERT inside the lambda leaves just the lambda, so after a failure the caller gets
        // back whatever was gathered up to then, possibly nothing.
        Held out;
        with_vault(owner(), [&](OpenVault& v) {
            ASSERT_TRUE(cache_circles(v, rows).has_value());
            auto ring = load_space_keys(v);
            ASSERT_TRUE(ring.has_value());
            for (const auto& [id, key] : ring->space_keys()) {
                out.spaces.insert(id);
                // An id that is neither space is compared with own_ and so fails on its key,
                // unless the keys are equal.
                const auto& c = id == work_.id ? work_ : own_;
                EXPECT_TRUE(key.key == c.private_key);
                EXPECT_EQ(key.epoch, c.epoch);
            }
            for (const auto& [id, key] : ring->group_keys()) {
                out.groups.insert(id);
                EXPECT_TRUE(key.key == (id == team_.id ? team_ : everyone_).private_key);
            }
        });
        return out;
    }
};

TEST_F(KeyRing, ProvenCirclesOnlyEachTamperingLeavesOneOut) {
    using Change = std::function<void(OJson&)>;
    // One change to one cached row, and the full set of circles that must still have keys
    // afterwards. The numbers are positions in the ids array below.
    struct Case {
        const char* name;
        int circle;  // 0 work, 1 own, 2 team, 3 everyone
        Change change;
        std::set<int> spaces;  // 0 work, 1 own
        std::set<int> groups;  // 2 team, 3 everyone
    };
    // The new signature is valid for the new key, so the signature check cannot be what drops this
    // circle. What is left to catch it is comparing the unwrapped private key with the published
    // public key.
    const auto resign_own = [this](OJson& r) {
        // A key pair other than the granted one, published and signed by the account itself.
        const auto other = local_circle(own_.id, own_.id, 9, own_.epoch);
        r["publicKey"] = b64u(other.public_key);
        r["publicKeySignature"] = b64u(
            vault::ed25519_sign(owner().account.keyset.signing_key,
                                vault::space_public_key_transcript(own_.id, own_.epoch, other.public_key)));
        r["signedBy"] = id_text(owner().id());
    };
    // The two groups differ in how they can be opened. The team has a direct grant as well as one
    // through the work space, while the everyone group depends on the work space. A bad work grant
    // therefore gives spaces {1} and groups {2}: own is untouched, the team opens directly, and
    // everyone falls with the space.
    const std::vector<Case> cases = {
        {"untouched", 0, [](OJson&) {}, {0, 1}, {2, 3}},
        {"space grant signature flipped",
         0,
         [](OJson& r) { r["key"]["signature"] = flip_b64(r["key"]["signature"]); },
         {1},
         {2}},
        {"space grant without granteeKeyEpoch",
         0,
         [](OJson& r) { r["key"]["granteeKeyEpoch"] = nullptr; },
         {1},
         {2}},
        {"space grant for the previous epoch", 0, [](OJson& r) { r["key"]["keyEpoch"] = 0; }, {1}, {2}},
        {"space grant for another grantee epoch",
         0,
         [](OJson& r) { r["key"]["granteeKeyEpoch"] = 7; },
         {1},
         {2}},
        {"wrapped by a real account that is no contact",
         0,
         [this](OJson& r) { r["key"]["wrappedBy"] = id_text(cy().id()); },
         {1},
         {2}},
        {"space's own signature flipped: its group opens directly",
         0,
         [](OJson& r) { r["publicKeySignature"] = flip_b64(r["publicKeySignature"]); },
         {1},
         {2}},
        {"a member's grant opens like an owner's", 0, [](OJson& r) { r["role"] = "member"; }, {0, 1}, {2, 3}},
        {"unwrapped key does not match the published key", 1, resign_own, {0}, {2, 3}},
        {"group's direct grant bad: its space grant opens it",
         2,
         [](OJson& r) { r["key"]["signature"] = flip_b64(r["key"]["signature"]); },
         {0, 1},
         {2, 3}},
        {"group's direct and space grants bad",
         2,
         [](OJson& r) {
             // Both ways in have to be broken, since the case before shows that the space grant
             // alone still opens the team.
             r["key"]["signature"] = flip_b64(r["key"]["signature"]);
             r["spaceKey"]["wrappedKey"] = flip_b64(r["spaceKey"]["wrappedKey"]);
         },
         {0, 1},
         {3}},
        {"group's direct grant wrapped by no contact, space grant gone",
         2,
         [this](OJson& r) {
             // The account exists, but the owner does not have it as a contact, so its grant is
             // not accepted. With spaceKey null there is no second way to the team's key.
             r["key"]["wrappedBy"] = id_text(cy().id());
             r["spaceKey"] = nullptr;
         },
         {0, 1},
         {3}},
        {"built-in group's space grant for another space epoch",
         3,
         [](OJson& r) { r["spaceKey"]["keyEpoch"] = 2; },
         {0, 1},
         {2}},
    };
    // The order must match the numbers used in Case: spaces at 0 and 1, groups at 2 and 3.
    const IdBytes ids[] = {work_.id, own_.id, team_.id, everyone_.id};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the untouched rows and caches the whole set again, so one
        // tampering does not carry over into the next.
        std::vector<CachedRow> rows = rows_;
        for (auto& r : rows)
            if (r.id == ids[c.circle]) {
                OJson j = OJson::parse(r.json);
                c.change(j);
                r.json = j.dump();
            }
        const Held held = ring_over(rows);
        std::set<IdBytes> spaces, groups;
        for (int i : c.spaces) spaces.insert(ids[i]);
        for (int i : c.groups) groups.insert(ids[i]);
        // Whole sets are compared, so a key that should have been left out fails the case just as
        // a missing one does.
        EXPECT_EQ(held.spaces, spaces);
        EXPECT_EQ(held.groups, groups);
    }
}

TEST_F(KeyRing, LockedEmptyAndItemKeysThroughTheRing) {
    // Locked before anything is read.
    owner().vault->shared().with_slot([](std::optional<OpenVault>& slot) {
        ASSERT_TRUE(slot.has_value());
        // With its state moved out, the vault counts as locked although the slot is still filled.
        auto state = std::move(slot->state);
        auto ring = load_space_keys(*slot);
        ASSERT_FALSE(ring.has_value());
        // This must hold before the next line, which reads the vault error inside.
        ASSERT_EQ(ring.error().kind(), SyncError::Vault);
        EXPECT_EQ(ring.error().vault_error()->kind(), vault::VaultError::Locked);
        // The parts below open this same vault and need its state back.
        slot->state = std::move(state);
    });

    with_vault(owner(), [&](OpenVault& v) {
        // No circles is a valid result and not an error: the ring loads empty, and lookups in it
        // give null.
        ASSERT_TRUE(cache_circles(v, {}).has_value());
        auto ring = load_space_keys(v);
        ASSERT_TRUE(ring.has_value());
        EXPECT_EQ(find_group_key(*ring, team_.id), nullptr);
        EXPECT_EQ(find_space_key(*ring, work_.id), nullptr);
    });

    // An item key granted to the group opens with the ring's group key at the group's epoch only.
    const IdBytes item = id_of(0x77);
    const auto item_key = new_item_key();
    const vault::Grantee grantee{vault::GranteeKind::Group, team_.id};
    // Wrapping needs only the group's public key; the private half comes from the ring when the
    // key is opened below.
    auto wrapped = vault::wrap_item_key(item_key, item, grantee, team_.epoch, team_.public_key);
    ASSERT_TRUE(wrapped.has_value());
    auto split = vault::split_wrapped_key(*wrapped);
    ASSERT_TRUE(split.has_value());
    // The row repeats the item id, key epoch, grantee and grantee epoch that the key was wrapped
    // with, and holds the wrapped key as its two separate parts.
    vault::db::ServerItemRow row;
    row.id = vault::ItemId{item};
    row.item_key_epoch = item_key.epoch;
    row.grantee = grantee;
    row.grantee_key_epoch = team_.epoch;
    row.wrapped_key = {split->enc, split->ciphertext};
    with_vault(owner(), [&](OpenVault& v) {
        ASSERT_TRUE(cache_circles(v, rows_).has_value());
        auto ring = load_space_keys(v);
        ASSERT_TRUE(ring.has_value());
        auto opened = unwrap_with_owner_key(*ring, row);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->key == item_key.key);
        // The wrapped bytes stay the same and just the epoch moves on by one. The ring has the
        // team's key at team_.epoch, so the row is refused as an invalid response.
        vault::db::ServerItemRow later = row;
        later.grantee_key_epoch = team_.epoch + 1;
        EXPECT_EQ(unwrap_with_owner_key(*ring, later).error().kind(), SyncError::InvalidResponse);
        // The kind is still Group, but the id is a person's, so the ring has no group key to find
        // for it.
        vault::db::ServerItemRow elsewhere = row;
        elsewhere.grantee.id = cy().id();
        EXPECT_EQ(unwrap_with_owner_key(*ring, elsewhere).error().kind(), SyncError::InvalidResponse);
    });
}

}  // namespace
}  // namespace kestrava::sync::testing
