// Key grants made by the account over circles of real accounts: each object opens with the
// recipient's key through the key ring's own unwrap path, carries the account's signature over
// its transcript, and keeps its keys in order; and the refusals that come before any wrap.
#include "kestrava/sync/spaces/grants.hpp"

#include <gtest/gtest.h>

#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "space_people.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

// The grant is written to its JSON text and parsed back, so the tests look at the keys, their
// order and the number types a receiver would read, not at the in-memory object.
OJson written(const JsonObject& o) {
    return OJson::parse(text_of(write_json(o)));
}

// Comparing the result with a full list fails on a missing, extra or misplaced key alike.
std::vector<std::string> keys_of(const OJson& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
}

// A value that does not decode marks the test as failed and yields empty bytes, so the caller goes
// on without reading an absent result. EXPECT is used because ASSERT cannot return from a function
// that has a return value.
Bytes bytes_of(const OJson& v) {
    auto d = vault::base64url_decode(v.get<std::string>());
    EXPECT_TRUE(d.has_value());
    return d ? Bytes(d->begin(), d->end()) : Bytes{};
}

// The decoded bytes have to fit the fixed-size signature. If the copy is refused the test is
// already marked as failed, whatever the later verification says.
vault::Signature signature_of(const OJson& v) {
    vault::Signature s{};
    EXPECT_TRUE(copy_exact_bytes(bytes_of(v), s));
    return s;
}

// Fixture in which the owner's vault has the circles cached before each test. The grant calls get
// a vault and ids but no private key of the space or group, so they depend on this cache to find
// what they wrap.
class Grants : public SpaceRing {
  protected:
    void SetUp() override {
        SpaceRing::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the caching below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        with_vault(owner(), [&](OpenVault& v) { ASSERT_TRUE(cache_circles(v, rows_).has_value()); });
    }
    const vault::PublicKey& ana_signing() { return owner().account.keyset.signing_key.public_key(); }
    // Asks the service for a person as the owner and verifies the key bundle. Neither call is
    // given a vault, so the person does not become a contact of the owner here; the invitee test
    // needs exactly that.
    CheckedPerson checked(const Person& p) {
        auto json = request_json<PersonResponse>(owner().client, Method::Get, "v1/users/" + id_text(p.id()),
                                                 owner().token());
        EXPECT_TRUE(json.has_value());
        auto c = verify_key_bundle(json->person);
        EXPECT_TRUE(c.has_value());
        return *c;
    }
    // The cached row of `id` read back as its record.
    template <typename T>
    T record(const IdBytes& id) {
        auto r = decode_record<T>(row_of(id).json);
        EXPECT_TRUE(r.has_value());
        return *r;
    }
};

// Follows one grant from both ends: the owner makes it, its signature is checked over the
// transcript, and the recipient then caches a space row carrying it and gets the same private key
// out of the key ring. The refusals and the grant to oneself come last.
TEST_F(Grants, SpaceKeyForAPersonOpensInTheirRing) {
    // The grant call has no client to fetch with, so Cy's keys must be among the owner's contacts
    // beforehand. The stranger case below shows the refusal when they are not.
    ASSERT_TRUE(fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {cy().id()}));
    OJson grant;
    with_vault(owner(), [&](OpenVault& v) {
        auto made = grant_space_key(v, owner().account.identity_epoch, work_.id, cy().id());
        ASSERT_TRUE(made.has_value()) << made.error().message();
        grant = written(*made);
    });
    // This object names no epoch of the recipient's key, so the service-side row built further
    // down adds granteeKeyEpoch itself.
    EXPECT_EQ(keys_of(grant), (std::vector<std::string>{"keyEpoch", "wrappedKey", "signature"}));
    EXPECT_EQ(grant["keyEpoch"], work_.epoch);
    // The signature covers both ids, both epochs, the granter and a digest of the wrapped key.
    // Changing one of them, such as handing the grant to another person, makes the verification
    // fail.
    EXPECT_TRUE(vault::ed25519_verify(
        ana_signing(),
        vault::space_key_grant_transcript(work_.id, work_.epoch, cy().id(), cy().account.identity_epoch,
                                          vault::wrapped_key_digest(bytes_of(grant["wrappedKey"])),
                                          owner().id()),
        signature_of(grant["signature"])));

    // Cy, trusting Ana and Bo, caches the space as the service would send it with the grant.
    ASSERT_TRUE(fetch_user_keys(cy().vault->shared(), cy().client, cy().token(), {owner().id(), bo().id()}));
    // The owner's cached row serves as the template: only its key object is replaced, so what Cy
    // caches differs from the owner's row in the grant alone.
    OJson space = OJson::parse(row_of(work_.id).json);
    space["key"] = OJson{{"keyEpoch", grant["keyEpoch"]},
                         {"granteeKeyEpoch", cy().account.identity_epoch},
                         {"wrappedKey", grant["wrappedKey"]},
                         {"wrappedBy", id_text(owner().id())},
                         {"signature", grant["signature"]}};
    with_vault(cy(), [&](OpenVault& v) {
        ASSERT_TRUE(cache_circles(v, {space_row(space)}).has_value());
        auto ring = load_space_keys(v);
        ASSERT_TRUE(ring.has_value());
        const auto* key = find_space_key(*ring, work_.id);
        // A null pointer means the ring did not open the grant; the comparison after it would
        // catch a grant that opened to another key.
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(key->key == work_.private_key);
    });

    with_vault(owner(), [&](OpenVault& v) {
        // No key of the space: forbidden before any contact is read (the person is unknown).
        auto none = grant_space_key(v, 1, id_of(0x99), id_of(0x98));
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error(), forbidden_error());
        // Here the space's key is held, so the call gets as far as looking up the person, and an
        // id without a contact ends as InvalidResponse instead of forbidden.
        auto stranger = grant_space_key(v, 1, work_.id, id_of(0x98));
        ASSERT_FALSE(stranger.has_value());
        EXPECT_EQ(stranger.error().kind(), SyncError::InvalidResponse);
        // The account itself: its own key at the epoch the caller gives.
        auto self = grant_space_key(v, 7, work_.id, owner().id());
        ASSERT_TRUE(self.has_value());
        const auto wrapped = bytes_of(written(*self)["wrappedKey"]);
        // The unwrap has to name epoch 7, the number handed to the grant call, because for the
        // account itself the epoch comes from the caller and not from a contact.
        auto opened = vault::unwrap_space_key(owner().account.keyset.encryption_key, work_.id, work_.epoch,
                                              owner().id(), 7, wrapped);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->key == work_.private_key);
    });
}

// The contact is first stored with Cy's real keys and then seen with other ones. Until the change
// is accepted no key may be wrapped for Cy; afterwards the grant has to go to the new key.
TEST_F(Grants, KeysChangedUntilAcceptedThenTheNewKeys) {
    ASSERT_TRUE(fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {cy().id()}));
    // Starts from the verified person and replaces the epoch and both public keys, so the id stays
    // Cy's while the identity looks renewed. The whole fresh keyset is kept because its private
    // half opens the last grant.
    CheckedPerson renewed = checked(cy());
    const auto fresh = fresh_keyset();
    renewed.identity_epoch = 2;
    renewed.encryption_public_key = vault::x25519_public_key(fresh.encryption_key);
    renewed.signing_public_key = fresh.signing_key.public_key();
    with_vault(owner(), [&](OpenVault& v) {
        // Besides answering Changed, this check leaves the new keys in the contact's changed
        // field, which the acceptance step below reads.
        ASSERT_EQ(check_contact_keys(v, renewed).value(), KeyTrust::Changed);
        auto keys = trusted_keys_of(v, 1, cy().id());
        ASSERT_FALSE(keys.has_value());
        EXPECT_EQ(keys.error(), SyncError::keys_changed(cy().id()));
        auto grant = grant_space_key(v, 1, work_.id, cy().id());
        ASSERT_FALSE(grant.has_value());
        EXPECT_EQ(grant.error(), SyncError::keys_changed(cy().id()));
        // This call is handed the new keys directly and is refused all the same: bringing the keys
        // along does not replace accepting them.
        EXPECT_FALSE(grant_built_in_group_key(v, 1, work_.id, renewed).has_value());

        // The user accepts the new keys (the safety-code step stores them as the trusted ones).
        auto row = vault::db::read_contact(v, cy().id());
        // Two layers are checked: the read has to succeed, and it has to find a contact. Only then
        // may the double dereference below be made.
        ASSERT_TRUE(row && *row);
        vault::db::Contact accepted = **row;
        accepted.identity_epoch = accepted.changed->epoch;
        accepted.encryption_public_key = accepted.changed->encryption_public_key;
        accepted.signing_public_key = accepted.changed->signing_public_key;
        // Cleared last, since the three assignments above copy out of it. With no pending change
        // left, the contact counts as trusted again.
        accepted.changed.reset();
        ASSERT_TRUE(vault::db::store_contact(v, accepted).has_value());
        // The epoch is 2, from the accepted contact. The 1 passed to the call stands for the
        // account's own epoch and plays no part for another person.
        EXPECT_EQ(trusted_keys_of(v, 1, cy().id()).value(),
                  (PersonKeys{renewed.encryption_public_key, cy().id(), 2}));
        auto now = grant_space_key(v, 1, work_.id, cy().id());
        ASSERT_TRUE(now.has_value());
        // Opening with the fresh private key at epoch 2 proves that the wrap used the accepted key
        // and not the one stored first.
        auto opened = vault::unwrap_space_key(fresh.encryption_key, work_.id, work_.epoch, cy().id(), 2,
                                              bytes_of(written(*now)["wrappedKey"]));
        EXPECT_TRUE(opened.has_value());
        // For the account's own id the given epoch, 5, comes back unchanged together with the
        // public key of its own keyset.
        EXPECT_EQ(
            trusted_keys_of(v, 5, owner().id()).value(),
            (PersonKeys{vault::x25519_public_key(owner().account.keyset.encryption_key), owner().id(), 5}));
    });
}

// An invitee may be unknown to the owner, so this grant takes the verified person instead of an
// id. The test checks that the call stores the contact, and that Dee can open the result with her
// own key.
TEST_F(Grants, BuiltInGroupKeyForAnInvitee) {
    Person dee = make_person(s(), "dee@example.com");
    const CheckedPerson first_seen = checked(dee);
    OJson grant;
    with_vault(owner(), [&](OpenVault& v) {
        // Makes sure that Dee is not a contact yet; otherwise the check after the grant would
        // prove nothing about who stored her.
        ASSERT_FALSE(vault::db::read_contact(v, dee.id()).value().has_value());
        auto made = grant_built_in_group_key(v, 1, work_.id, first_seen);
        ASSERT_TRUE(made.has_value());
        grant = written(*made);
        // Seen for the first time: now a contact, and the contacts record is queued.
        EXPECT_TRUE(vault::db::read_contact(v, dee.id()).value().has_value());
        EXPECT_TRUE(vault::db::has_pending(v, vault::db::PendingTarget::record("contacts")).value());
        // Nothing for the account itself, nor for a space without a built-in group the account holds.
        EXPECT_FALSE(grant_built_in_group_key(v, 1, work_.id, checked(owner())).has_value());
        EXPECT_FALSE(grant_built_in_group_key(v, 1, own_.id, first_seen).has_value());
    });
    // Unlike the space key grant, this object carries the recipient's key epoch, placed between
    // the key epoch and the wrapped key.
    EXPECT_EQ(keys_of(grant),
              (std::vector<std::string>{"keyEpoch", "granteeKeyEpoch", "wrappedKey", "signature"}));
    // The epoch has to be written as a plain JSON integer; a number in quotes would fail here.
    ASSERT_TRUE(grant["granteeKeyEpoch"].is_number_unsigned());
    EXPECT_EQ(grant["granteeKeyEpoch"], dee.account.identity_epoch);
    EXPECT_EQ(grant["keyEpoch"], everyone_.epoch);

    // Dee opens it with her own key, as her ring opens a direct grant.
    const KeyWrapJson wrap{everyone_.epoch, dee.account.identity_epoch, bytes_of(grant["wrappedKey"]),
                           owner().id(), bytes_of(grant["signature"])};
    // The signing keys Dee trusts are listed by hand instead of being loaded from her vault, so
    // one of them can be taken away for the refusal below.
    SignerKeys signers{
        dee.id(),
        {{owner().id(), ana_signing()}, {bo().id(), bo().account.keyset.signing_key.public_key()}},
        {}};
    const vault::Member to{vault::MemberKind::User, dee.id()};
    auto opened = unwrap_group_grant(dee.account.keyset.encryption_key, record<GroupJson>(everyone_.id), wrap,
                                     to, dee.account.identity_epoch, signers);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->key == everyone_.private_key);
    // Signed by someone Dee does not trust: not opened.
    signers.signing.erase(owner().id());
    EXPECT_FALSE(unwrap_group_grant(dee.account.keyset.encryption_key, record<GroupJson>(everyone_.id), wrap,
                                    to, dee.account.identity_epoch, signers)
                     .has_value());
}

// Covers both ways to give a group an item's key: regranting a list of items from the local rows,
// and granting a single item whose key is at hand. Both results are opened with the group's key
// and their signatures checked.
TEST_F(Grants, ItemKeysForAGroup) {
    const IdBytes one = vault::new_item_id().bytes, two = vault::new_item_id().bytes;
    const auto key_one = new_item_key(), key_two = new_item_key();
    write_item(owner(), one, key_one, 0, "first");
    write_item(owner(), two, key_two, 0, "second");
    // Regranting is given no item keys, so it has to find them in the owner's local rows. Without
    // these two pulls both items would be refused like the unknown one in the table below.
    pull_row(owner(), one);
    pull_row(owner(), two);
    const vault::Grantee team{vault::GranteeKind::Group, team_.id};

    // Opens an item grant object as the ring opens a stored row held through the group.
    const auto open = [&](const CircleKeys& ring, const IdBytes& item, std::uint64_t item_epoch,
                          const OJson& o) {
        // The grant carries the encapsulated key and the ciphertext joined in one value, while a
        // stored row keeps them apart.
        auto split = vault::split_wrapped_key(bytes_of(o["wrappedKey"]));
        EXPECT_TRUE(split.has_value());
        vault::db::ServerItemRow row;
        row.id = vault::ItemId{item};
        row.item_key_epoch = item_epoch;
        row.grantee = team;
        row.grantee_key_epoch = team_.epoch;
        row.wrapped_key = {split->enc, split->ciphertext};
        return unwrap_with_owner_key(ring, row);
    };
    // The level is part of the signed transcript, so this holds only for the very word that was
    // signed. The item's key epoch is fixed at 1, the epoch of both items here.
    const auto signed_at = [&](const IdBytes& item, std::string_view level, const OJson& o) {
        return vault::ed25519_verify(ana_signing(),
                                     vault::item_access_transcript(
                                         item, team, level, 1, team_.epoch,
                                         vault::wrapped_key_digest(bytes_of(o["wrappedKey"])), owner().id()),
                                     signature_of(o["signature"]))
            .has_value();
    };

    with_vault(owner(), [&](OpenVault& v) {
        auto ring = load_space_keys(v);
        ASSERT_TRUE(ring.has_value());
        // Checked up front so that a later failure to open a grant points at the grant and not at
        // a group key the ring lacks.
        ASSERT_NE(find_group_key(*ring, team_.id), nullptr);
        const auto regrant = [&](std::vector<ListedItemJson> entries,
                                 std::optional<vault::ShareLevel> level) {
            // The level is an override: without it each entry is signed with its own level, with
            // it the entry's level is not needed.
            return regrant_item_keys(v, *ring, entries, team, team_.epoch, team_.public_key, level);
        };

        auto made = regrant({{one, 1, "fill"}, {two, 1, "edit"}}, std::nullopt);
        ASSERT_TRUE(made.has_value()) << made.error().message();
        ASSERT_EQ(made->size(), 2u);
        const OJson first = written((*made)[0]), second = written((*made)[1]);
        EXPECT_EQ(keys_of(first),
                  (std::vector<std::string>{"itemId", "itemKeyEpoch", "wrappedKey", "signature"}));
        EXPECT_EQ(first["itemId"], id_text(one));
        EXPECT_EQ(second["itemKeyEpoch"], 1u);
        EXPECT_TRUE(open(*ring, one, 1, first).value().key == key_one.key);
        EXPECT_TRUE(open(*ring, two, 1, second).value().key == key_two.key);
        EXPECT_TRUE(signed_at(one, "view", first));  // "fill" is granted as view
        EXPECT_TRUE(signed_at(two, "edit", second));

        // The entry has no level of its own and passes only thanks to the override. The same entry
        // without one is refused in the table below.
        auto managed = regrant({{one, 1, std::nullopt}}, vault::ShareLevel::Manage);
        ASSERT_TRUE(managed.has_value());
        EXPECT_TRUE(signed_at(one, "manage", written((*managed)[0])));
        // Nothing to grant is a success with an empty result, not an error.
        EXPECT_TRUE(regrant({}, std::nullopt).value().empty());

        struct Refusal {
            const char* name;
            std::vector<ListedItemJson> entries;
            SyncError error;
        };
        // One bad entry refuses the whole call: in the first case the leading "view" entry is
        // fine, yet "share" after it leaves no grants at all. The stale case asks for epoch 2
        // while the local row holds epoch 1.
        const Refusal refusals[] = {
            {"a level the service does not use",
             {{one, 1, "view"}, {two, 1, "share"}, {one, 1, "edit"}},
             SyncError::invalid_response()},
            {"no level and no override", {{one, 1, std::nullopt}}, SyncError::invalid_response()},
            {"the item's key moved on", {{one, 2, "view"}}, stale_key_error()},
            {"an item the local rows lack", {{id_of(0x66), 1, "view"}}, SyncError::invalid_response()},
        };
        for (const auto& r : refusals) {
            SCOPED_TRACE(r.name);
            auto out = regrant(r.entries, std::nullopt);
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), r.error);
        }

        auto to_group = grant_item_to_group(key_one, one, owner().id(), owner().account.keyset.signing_key,
                                            GroupTarget{team_.id, team_.epoch, team_.public_key});
        ASSERT_TRUE(to_group.has_value());
        const OJson g = written(*to_group);
        // The object for a single item names neither the item nor its key epoch, but does carry
        // the group's key epoch. No level is passed in, and the signature checked below is over
        // "view".
        EXPECT_EQ(keys_of(g), (std::vector<std::string>{"granteeKeyEpoch", "wrappedKey", "signature"}));
        EXPECT_EQ(g["granteeKeyEpoch"], team_.epoch);
        EXPECT_TRUE(open(*ring, one, 1, g).value().key == key_one.key);
        EXPECT_TRUE(signed_at(one, "view", g));
    });
}

TEST(RotationRecipients, AdminsAndOwnersButTheOneLeaving) {
    const IdBytes a = id_of(0x0a), b = id_of(0x0b), c = id_of(0x0c), d = id_of(0x0d);
    const std::vector<SpaceMemberEntry> members = {
        {a, SpaceRole::Owner}, {b, SpaceRole::Admin}, {c, SpaceRole::Member}, {d, SpaceRole::Admin}};
    // Of the four members, b is the one leaving and c is a plain member, which leaves a and d, in
    // the order of the member list.
    EXPECT_EQ(rotation_recipients(members, b), (std::vector<IdBytes>{a, d}));
    // The leaving person need not be in the list, and a list without an admin or owner gives an
    // empty result.
    EXPECT_TRUE(rotation_recipients({{c, SpaceRole::Member}}, a).empty());
}

}  // namespace
}  // namespace kestrava::sync::testing
