// Cached space and group records read back and opened on a real vault.sqlite: which rows read,
// which circles are trusted, and what their verified records say.
#include "kestrava/sync/spaces/circles.hpp"

#include <gtest/gtest.h>

#include "circle_support.hpp"
#include "vault_holder.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

// One real vault per test, with its own account as a trusted signer and Bo as a second signer who
// isn't a contact at first. The cache is replaced by each call to cache(), while contacts stay for
// the rest of the test, so checks that need an unknown Bo have to come before trust_contact.
struct Fixture {
    VaultHolder holder;
    vault::SigningKey bo_key = signing_key(0x30);
    IdBytes bo = id_of(0x50);

    const vault::SigningKey& own_key() const { return holder.keyset().signing_key; }
    IdBytes own_id() const { return holder.row().id; }

    template <typename F>
    void locked(F&& f) {
        under_lock(holder.shared(), std::forward<F>(f));
    }
    void cache(const std::vector<CachedRow>& rows) {
        locked([&](OpenVault& v) { ASSERT_TRUE(cache_circles(v, rows).has_value()); });
    }
    // Parses the cached rows and goes no further: a space whose role is "manager" reads here, yet
    // load() doesn't open it. Tests of the format use this, tests of trust and meaning use load().
    CachedCircles read() {
        CachedCircles out;
        // A failing ASSERT returns from the lambda and not from read(), so the test fails but the
        // caller still gets an empty result. That's why callers check sizes before they index.
        locked([&](OpenVault& v) {
            auto r = read_cached_circles(v);
            ASSERT_TRUE(r.has_value());
            out = std::move(*r);
        });
        return out;
    }
    // With visible set, the built-in groups are left out; the spaces come back either way.
    Circles load(bool visible = false) {
        Circles out;
        locked([&](OpenVault& v) {
            auto r = visible ? load_visible_circles(v) : load_circles(v);
            ASSERT_TRUE(r.has_value());
            out = std::move(*r);
        });
        return out;
    }
};

std::string replace_once(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // Text that isn't found fails the test. Otherwise a changed member order or format would leave
    // the record untouched, and the case would check the plain record under a misleading name.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(CachedCircles, RowsThatDoNotReadAreSkipped) {
    Fixture f;
    // A good row cached next to every case below. It shows that a row which doesn't read costs
    // that row and not its neighbours, and its low id puts it first in the result.
    const LocalCircle reference = local_circle(id_of(0x01), id_of(0x01), 1);
    const LocalCircle s = local_circle(id_of(0x10), id_of(0x10), 2);
    const LocalCircle g = local_circle(id_of(0x20), id_of(0x10), 3);
    const std::string space = space_record(s, f.own_key(), f.own_id()).dump();
    const std::string group = group_record(g, f.own_key(), f.own_id()).dump();
    // Includes the closing quote of the name, so the search can't hit publicKeySignature, which
    // starts with the same letters.
    const std::string key = "\"publicKey\":\"" + b64u(s.public_key) + "\"";
    const std::string key_text = b64u(s.public_key);
    std::string trailing_bits = key_text;
    {
        // 32 bytes leave the last character's two low bits unused: set one of them.
        static constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        // A correctly encoded last character has an index divisible by four, so setting the lowest
        // bit always picks a different one: "Q" (16) becomes "R" (17). A decoder that dropped the
        // spare bits would return the same 32 bytes for both and accept two spellings of one key.
        trailing_bits.back() = kAlphabet[kAlphabet.find(trailing_bits.back()) | 1];
    }
    // Drops the members that have a default, in contrast to no_role below, where a required one is
    // missing and the row is refused.
    OJson bare = space_record(s, f.own_key(), f.own_id());
    bare.erase("rotationPending");
    bare.erase("everyonePending");
    bare.erase("policies");
    bare["plan"] = "family";
    OJson no_role = space_record(s, f.own_key(), f.own_id());
    no_role.erase("role");
    OJson absent_key = space_record(s, f.own_key(), f.own_id());
    absent_key.erase("key");
    OJson null_grantee_epoch = space_record(s, f.own_key(), f.own_id());
    // The short "AAAA" values are valid base64url of three bytes. Reading doesn't measure them, so
    // this case turns on the null epoch alone.
    null_grantee_epoch["key"] = OJson{{"keyEpoch", 1},
                                      {"granteeKeyEpoch", nullptr},
                                      {"wrappedKey", "AAAA"},
                                      {"wrappedBy", id_text(f.bo)},
                                      {"signature", "AAAA"}};

    struct Case {
        const char* name;
        std::string kind;
        std::string json;
        bool reads;
    };
    // Each refused row departs from a good record in one respect. An epoch of -1 or 1.5 isn't
    // rounded or clamped but costs the whole row, and so does a repeated member, where a lenient
    // parser would quietly keep one of the two. White space after the value is accepted; a second
    // value isn't.
    const Case cases[] = {
        {"a whole space", "space", space, true},
        {"a whole group", "group", group, true},
        {"kind differing in letter case", "Space", space, false},
        {"another kind", "team", space, false},
        {"defaulted flags absent", "space", bare.dump(), true},
        {"no role", "space", no_role.dump(), false},
        {"keyEpoch -1", "space", replace_once(space, "\"keyEpoch\":1,", "\"keyEpoch\":-1,"), false},
        {"keyEpoch 1.5", "space", replace_once(space, "\"keyEpoch\":1,", "\"keyEpoch\":1.5,"), false},
        {"padded base64", "space", replace_once(space, key, "\"publicKey\":\"" + key_text + "=\""), false},
        {"standard alphabet +", "space",
         replace_once(space, key, "\"publicKey\":\"+" + key_text.substr(1) + "\""), false},
        {"standard alphabet /", "space",
         replace_once(space, key, "\"publicKey\":\"/" + key_text.substr(1) + "\""), false},
        {"non-zero unused bits", "space", replace_once(space, key, "\"publicKey\":\"" + trailing_bits + "\""),
         false},
        {"key null", "space", space, true},
        {"key absent", "space", absent_key.dump(), true},
        {"granteeKeyEpoch null", "space", null_grantee_epoch.dump(), true},
        {"a second JSON value", "space", space + " {}", false},
        {"a trailing line feed", "space", space + "\n", true},
        {"trailing blanks", "space", space + " \t\r\n", true},
        {"a known key twice", "space", replace_once(space, "{", "{\"name\":\"Twice\","), false},
        {"group role owner", "group", replace_once(group, "\"role\":null", "\"role\":\"owner\""), true},
        {"space role manager", "space", replace_once(space, "\"role\":\"owner\"", "\"role\":\"manager\""),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's row is built by hand because circle_row would parse and tidy it. It's stored
        // under the space's id even when it holds a group, so a row reads although its id column
        // differs from the id in its JSON.
        f.cache(
            {space_row(space_record(reference, f.own_key(), f.own_id())), CachedRow{c.kind, s.id, c.json}});
        const auto read = f.read();
        ASSERT_GE(read.spaces.size(), 1u);
        EXPECT_EQ(read.spaces[0].id, reference.id);  // the other row still counts
        // Takes off the reference row and adds the groups, so one number serves for both kinds and
        // also catches a row that lands in the wrong list.
        const std::size_t found = read.spaces.size() - 1 + read.groups.size();
        EXPECT_EQ(found, c.reads ? 1u : 0u);
    }

    // What the readable ones say.
    f.cache({space_row(bare),
             group_row(OJson::parse(replace_once(group, "\"role\":null", "\"role\":\"owner\"")))});
    auto read = f.read();
    ASSERT_EQ(read.spaces.size(), 1u);
    // Refers into read, which is assigned again further down, so sp mustn't be used after that
    // assignment.
    const SpaceJson& sp = read.spaces[0];
    EXPECT_FALSE(sp.rotation_pending || sp.everyone_pending || sp.policies.confirm_members ||
                 sp.policies.member_export || sp.policies.default_to_space);
    EXPECT_FALSE(sp.key.has_value());
    ASSERT_EQ(read.groups.size(), 1u);
    EXPECT_EQ(read.groups[0].role, std::optional<std::string>("owner"));
    f.cache({space_row(null_grantee_epoch)});
    read = f.read();
    ASSERT_EQ(read.spaces.size(), 1u);
    ASSERT_TRUE(read.spaces[0].key.has_value());
    EXPECT_FALSE(read.spaces[0].key->grantee_key_epoch.has_value());
}

TEST(Circles, OpenedOnlyWhenSignedByATrustedPerson) {
    Fixture f;
    const LocalCircle s = local_circle(id_of(0x10), id_of(0x10), 2);
    // Makes a new record on each call, so cases can alter their copy freely. The role isn't
    // covered by the signature, which lets the role cases fail or pass on the role alone.
    const auto own = [&](std::string_view role = "owner") {
        return space_record(s, f.own_key(), f.own_id(), role);
    };
    OJson long_key = own();
    // Well-formed base64url that decodes to one byte too many, so the row reads and the refusal
    // comes from the key's length.
    long_key["publicKey"] = b64u(std::vector<std::uint8_t>(33, 9));
    // Correctly signed by Bo; the one thing missing is trust in the signer. The same record is
    // used again at the end, once Bo is a contact.
    OJson by_bo = space_record(s, f.bo_key, f.bo);
    OJson forged = own();
    forged["name"] = "Home";
    forged["keyEpoch"] = 2;  // the signature was made for epoch 1
    // Changed after signing and still expected to open, since plan, policies and pending flags lie
    // outside the signed transcript. The mixed true and false policies reveal two flags read into
    // each other's place.
    OJson family = own("admin");
    family["plan"] = "family";
    family["rotationPending"] = true;
    family["everyonePending"] = true;
    family["policies"] = OJson{{"confirmMembers", true}, {"memberExport", false}, {"defaultToSpace", true}};

    struct Case {
        const char* name;
        OJson record;
        bool opens;
    };
    const Case cases[] = {
        {"signed by the account, no contacts", own(), true},
        {"signer not a contact", by_bo, false},
        {"33-byte public key", long_key, false},
        {"signature over another epoch", forged, false},
        {"role Owner capitalised", own("Owner"), false},
        {"role manager", own("manager"), false},
        {"both pending flags", family, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.cache({space_row(c.record)});
        EXPECT_EQ(f.load().spaces.size(), c.opens ? 1u : 0u);
    }

    f.cache({space_row(family)});
    // at() throws if the space didn't open, which ends the test here, where indexing an empty
    // vector would be undefined.
    const auto opened = f.load().spaces.at(0);
    EXPECT_EQ(opened.public_key, s.public_key);
    EXPECT_TRUE(opened.family);
    EXPECT_TRUE(opened.rotation_pending);
    EXPECT_TRUE(opened.everyone_pending);
    EXPECT_TRUE(opened.confirm_members);
    EXPECT_FALSE(opened.member_export);
    EXPECT_TRUE(opened.default_to_space);
    EXPECT_EQ(opened.role, SpaceRole::Admin);
    // An admin's role isn't enough by itself: the record's key is null, so there's no grant to
    // hold.
    EXPECT_FALSE(opened.holds_current_key);

    // Once the signer is trusted, the space opens.
    f.locked([&](OpenVault& v) {
        ASSERT_TRUE(trust_contact(v, f.bo, vault::PublicKey{}, f.bo_key.public_key()).has_value());
    });
    f.cache({space_row(by_bo)});
    EXPECT_EQ(f.load().spaces.size(), 1u);
}

TEST(Circles, HoldingTheCurrentKeyTakesAnAdminOrOwnerAndAGrantAtTheEpoch) {
    Fixture f;
    // The space stands at epoch 3, so a grant at 3 is current and one at 2 is left from before a
    // rotation.
    const LocalCircle s = local_circle(id_of(0x10), id_of(0x10), 2, 3);
    // The wrapped key and signature are filler bytes, not a real wrap. The flags checked below
    // therefore follow from the role and the epochs, without the key having been opened.
    const auto grant_at = [&](std::uint64_t epoch) {
        return OJson{{"keyEpoch", epoch},
                     {"granteeKeyEpoch", 1},
                     {"wrappedKey", b64u(Bytes(80, 1))},
                     {"wrappedBy", id_text(f.own_id())},
                     {"signature", b64u(Bytes(64, 2))}};
    };
    struct Case {
        const char* name;
        const char* role;
        std::optional<std::uint64_t> grant_epoch;
        bool holds;
        bool everyone_pending;
        bool granted;
    };
    // key_granted asks whether the grant is at epoch 3, whatever the role. holds_current_key also
    // needs an admin or owner: a member with grant 3 is granted but doesn't hold. everyone_pending
    // looks at the role and not at the grant, so an admin without any grant still sees it.
    const Case cases[] = {
        {"owner with the current grant", "owner", 3, true, true, true},
        {"admin with the previous epoch's grant", "admin", 2, false, true, false},
        {"admin without a grant", "admin", std::nullopt, false, true, false},
        {"member with the current grant", "member", 3, false, false, true},
        {"member with the previous epoch's grant", "member", 2, false, false, false},
        {"member without a grant", "member", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OJson r = space_record(s, f.own_key(), f.own_id(), c.role);
        if (c.grant_epoch) r["key"] = grant_at(*c.grant_epoch);
        // Set in every record, so a false everyone_pending in the result comes from the member
        // role and not from the data.
        r["everyonePending"] = true;
        f.cache({space_row(r)});
        const auto spaces = f.load().spaces;
        ASSERT_EQ(spaces.size(), 1u);
        EXPECT_EQ(spaces[0].holds_current_key, c.holds);
        EXPECT_EQ(spaces[0].everyone_pending, c.everyone_pending);
        EXPECT_EQ(spaces[0].key_granted, c.granted);
    }
}

TEST(Circles, GroupsRolesAndBuiltInGroups) {
    Fixture f;
    const LocalCircle s = local_circle(id_of(0x10), id_of(0x10), 2);
    const LocalCircle other = local_circle(id_of(0x11), id_of(0x11), 4);
    LocalCircle everyone_high = local_circle(id_of(0x40), s.id, 5);
    // Lower id and higher epoch than everyone_high, so the lookup below can tell by either value
    // which of the two built-in groups it got.
    LocalCircle everyone_low = local_circle(id_of(0x30), s.id, 6, 3);
    LocalCircle team = local_circle(id_of(0x20), s.id, 7);
    const auto sys = [&](const LocalCircle& g) {
        OJson o = group_record(g, f.own_key(), f.own_id());
        o["system"] = true;
        // A built-in group counts as the space's only with its key granted to the space's key.
        o["spaceKey"] = group_grant(g, vault::Member{vault::MemberKind::Space, s.id}, s.epoch, s.public_key,
                                    f.own_key(), f.own_id());
        return o;
    };
    OJson admin = group_record(team, f.own_key(), f.own_id());
    // A valid role in a space but not in a group: the group still opens, with its role left empty.
    admin["role"] = "admin";
    // The groups are cached with ids descending (0x40, 0x30, 0x20), so the ascending result shows
    // a sort and not the order of insertion.
    f.cache({space_row(space_record(s, f.own_key(), f.own_id())),
             space_row(space_record(other, f.own_key(), f.own_id())), group_row(sys(everyone_high)),
             group_row(sys(everyone_low)), group_row(admin)});

    const auto all = f.load();
    ASSERT_EQ(all.groups.size(), 3u);
    EXPECT_EQ(all.groups[0].id, team.id);  // ascending ids
    EXPECT_FALSE(all.groups[0].role.has_value());
    const auto visible = f.load(true);
    EXPECT_EQ(visible.spaces.size(), 2u);
    ASSERT_EQ(visible.groups.size(), 1u);
    EXPECT_EQ(visible.groups[0].id, team.id);

    f.locked([&](OpenVault& v) {
        // Two layers to unpack: the outer result says whether the lookup ran, the inner optional
        // whether there is such a group. A space without one, like `other`, is an ordinary answer
        // and no error.
        auto found = find_system_group(v, s.id);
        ASSERT_TRUE(found.has_value());
        ASSERT_TRUE(found->has_value());
        // Of two built-in groups with a grant to the same space, the lower id wins. The epoch 3 is
        // the group's own; its grant carries the space's epoch 1.
        EXPECT_EQ((*found)->id, everyone_low.id);
        EXPECT_EQ((*found)->key_epoch, 3u);
        auto none = find_system_group(v, other.id);
        ASSERT_TRUE(none.has_value());
        EXPECT_FALSE(none->has_value());
    });

    // A group of s called the built-in group of `other`: its grant names s's key, so `other`
    // has none; nor does a built-in group without any grant to its space.
    OJson relabelled = sys(everyone_low);
    relabelled["spaceId"] = id_text(other.id);
    OJson ungranted = sys(everyone_high);
    ungranted["spaceKey"] = nullptr;
    f.cache({space_row(space_record(s, f.own_key(), f.own_id())),
             space_row(space_record(other, f.own_key(), f.own_id())), group_row(relabelled),
             group_row(ungranted)});
    f.locked([&](OpenVault& v) {
        // With one built-in group moved to `other` and the remaining one stripped of its grant,
        // neither space may find a group.
        for (const auto* space : {&s, &other}) {
            auto found = find_system_group(v, space->id);
            ASSERT_TRUE(found.has_value());
            EXPECT_FALSE(found->has_value());
        }
    });

    // Only built-in groups: the spaces and no groups.
    f.cache({space_row(space_record(s, f.own_key(), f.own_id())), group_row(sys(everyone_low))});
    const auto only = f.load(true);
    EXPECT_EQ(only.spaces.size(), 1u);
    EXPECT_TRUE(only.groups.empty());

    // A group whose space is absent still opens; roles read exactly.
    for (const auto& [text, role] :
         std::vector<std::pair<OJson, std::optional<GroupRole>>>{{"manager", GroupRole::Manager},
                                                                 {"member", GroupRole::Member},
                                                                 {"Manager", std::nullopt},
                                                                 {nullptr, std::nullopt}}) {
        OJson g = group_record(team, f.own_key(), f.own_id());
        // text is a JSON value, so nullptr becomes a JSON null. That and the capitalised "Manager"
        // both give no role, yet the group itself opens in all four cases.
        g["role"] = text;
        f.cache({group_row(g)});
        const auto groups = f.load().groups;
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].role, role);
    }
}

TEST(Circles, GroupMembersAndRoleOrders) {
    // "owner" belongs to spaces and "Member" has the wrong case, so both entries are dropped
    // instead of being given a default role. The other two keep their order.
    const std::vector<GroupMemberJson> listed = {{id_of(1), "manager", true},
                                                 {id_of(2), "owner", true},
                                                 {id_of(3), "member", false},
                                                 {id_of(4), "Member", true}};
    const auto members = read_group_members(listed);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0], (GroupMember{GroupRole::Manager, true, id_of(1)}));
    EXPECT_EQ(members[1], (GroupMember{GroupRole::Member, false, id_of(3)}));

    const std::pair<SpaceRole, PageSpaceRole> pairs[] = {{SpaceRole::Member, PageSpaceRole::Member},
                                                         {SpaceRole::Admin, PageSpaceRole::Admin},
                                                         {SpaceRole::Owner, PageSpaceRole::Owner}};
    // Both directions are checked for each role. A plain cast between the two enums would compile
    // but turn 0 into 0 where 2 is meant, so code has to go through page_role and wire_role.
    for (const auto& [wire, page] : pairs) {
        EXPECT_EQ(page_role(wire), page);
        EXPECT_EQ(wire_role(page), wire);
        // The two orders are mirror images: a page value goes to a request as 2 minus it.
        EXPECT_EQ(static_cast<int>(wire), 2 - static_cast<int>(page));
    }
}

}  // namespace
}  // namespace kestrava::sync::testing
