// Sharing with people against the stand-in as a real process: finding people, trusting their
// keys, granting and revoking, each person with a real vault of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kestrava/sync/client/fan_out.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "sharing_support.hpp"

namespace kestrava::sync::testing {
namespace {

using standin::StandIn;
using vault::db::PendingTarget;

// Adds a second account, Bo, on the owner's service. Neither vault knows the other person's keys
// at the start, so a test must call find_people or fetch_user_keys before one of them can grant
// to, or check entries of, the other.
class SharingTest : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        // A fatal failure in the base SetUp returns from the base alone. Without this check the
        // next line would dereference a null service_.
        if (HasFatalFailure()) return;
        bo_ = std::make_unique<Person>(make_person(*service_, "bo@example.com"));
    }

    IdBytes item() {
        const IdBytes id = vault::new_item_id().bytes;
        // Overwritten by each call: after a second item(), key_ belongs to the second item.
        key_ = new_item_key();
        auto out = write_item(owner(), id, key_, 0, R"({"title":"Shared login"})");
        EXPECT_TRUE(std::holds_alternative<ItemAccepted>(out));
        pull_row(owner(), id);
        return id;
    }

    // Matches a substring of the target. "v1/users/" counts reads of every person and lookups too,
    // while adding an id narrows the count to one person.
    std::size_t count(std::string_view method, std::string_view path_part) {
        std::size_t n = 0;
        for (const auto& r : s().requests())
            if (r.method == method && r.target.find(path_part) != std::string::npos) ++n;
        return n;
    }

    // Gives the stored contact, or an empty optional when there is no row. Absence is not a test
    // failure here, a read error is.
    std::optional<vault::db::Contact> contact(Person& p, const IdBytes& id) {
        std::optional<vault::db::Contact> out;
        EXPECT_TRUE(p.vault->shared()
                        .with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
                            auto c = vault::db::read_contact(v, id);
                            if (!c) return std::unexpected(c.error());
                            out = *c;
                            return {};
                        })
                        .has_value());
        return out;
    }

    Person& bo() { return *bo_; }
    std::unique_ptr<Person> bo_;
    vault::ItemKey key_;
};

TEST_F(SharingTest, AGrantOpensForItsRecipient) {
    const auto id = item();
    auto found = find_people(owner().vault->shared(), owner().client, owner().token(), "  Bo@Example.com ");
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_TRUE(found->added);
    EXPECT_EQ(found->contact.id, bo().id());
    // Adding a person changes the contacts record, so that record must be waiting for the next
    // push.
    EXPECT_TRUE(pending(owner(), PendingTarget::record("contacts")));

    auto access = grant_item_access(owner().vault->shared(), owner().client, owner().token(), id, bo().id(),
                                    vault::ShareLevel::Edit);
    ASSERT_TRUE(access.has_value()) << access.error().message();
    ASSERT_EQ(access->people.size(), 2u);
    // The two entries are told apart by their me flag, so the checks below do not depend on the
    // order of the list.
    const auto& me = access->people[0].me ? access->people[0] : access->people[1];
    const auto& them = access->people[0].me ? access->people[1] : access->people[0];
    EXPECT_TRUE(me.owner);
    EXPECT_EQ(me.email, owner().vault->row().email);
    EXPECT_EQ(me.level, vault::ShareLevel::Manage);
    EXPECT_EQ(them.person, bo().id());
    EXPECT_EQ(them.email, "bo@example.com");
    EXPECT_EQ(them.level, vault::ShareLevel::Edit);
    // One check for three flags: it passes when all of them are false. Finding someone by address
    // does not make them verified.
    EXPECT_FALSE(them.owner || them.verified || them.changed_keys);
    EXPECT_FALSE(access->in_space);
    EXPECT_EQ(access->members, 0u);

    // Bo's side: the owner's keys learnt, the entry checked, the key opened with Bo's own key.
    ASSERT_TRUE(fetch_user_keys(bo().vault->shared(), bo().client, bo().token(), {owner().id()}).has_value());
    // Works because the owner's keys were fetched just before. Bo's vault has no other source for
    // the key that signed the entry.
    const auto row = pull_row(bo(), id);
    EXPECT_EQ(row.permission, vault::ShareLevel::Edit);
    // Unwrapping takes both Bo's private key and his id, as the wrap was made for that grantee.
    auto key = unwrap_with_owner_key(row, bo().account.keyset.encryption_key, bo().id());
    ASSERT_TRUE(key.has_value()) << key.error().message();
    // The item id and version are inputs to the seal, so the row's version must be the one the
    // ciphertext was sealed at.
    auto plain = vault::open_item(*key, id, row.version, row.ciphertext);
    ASSERT_TRUE(plain.has_value());
    const std::string text(reinterpret_cast<const char*>(plain->data()), plain->size());
    EXPECT_NE(text.find("Shared login"), std::string::npos);
    // The owner's own key cannot open Bo's grant.
    EXPECT_FALSE(unwrap_with_owner_key(row, owner().account.keyset.encryption_key, owner().id()).has_value());
}

TEST_F(SharingTest, GrantRefusalsSendNothing) {
    // A fresh id that was neither uploaded nor stored, so the owner's vault has no row for it. The
    // refusal takes the form of an API error.
    const IdBytes unsynced = vault::new_item_id().bytes;
    s().reset_requests();
    auto a = grant_item_access(owner().vault->shared(), owner().client, owner().token(), unsynced, bo().id(),
                               vault::ShareLevel::View);
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().is_api(409, "not_synced"));
    const auto id = item();
    // item() has just sent an upload and a read. The log is cleared after it so that the empty
    // check below covers the second grant alone.
    s().reset_requests();
    // Bo exists on the service, but the owner has not looked him up. The grant fails and does not
    // fetch his keys by itself, as the empty log shows.
    a = grant_item_access(owner().vault->shared(), owner().client, owner().token(), id, bo().id(),
                          vault::ShareLevel::View);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().kind(), SyncError::InvalidResponse);  // no contacts row
    EXPECT_TRUE(s().requests().empty());
}

TEST_F(SharingTest, SwappedKeysAreKeptAsideAndStopTheGrant) {
    const auto id = item();
    ASSERT_TRUE(find_people(owner().vault->shared(), owner().client, owner().token(), "bo@example.com"));
    // A copy of the contact from before the swap, to compare the keys with afterwards.
    const auto trusted = contact(owner(), bo().id());
    // The stand-in swaps keys in person reads; its forged record answers the lookup.
    s().hostile("swapped_keys");
    const auto swapped = s().get("v1/users/" + uuid_text(bo().id()), owner().token()).body;
    s().clear_hostile();
    standin::ScriptedAnswer forged;
    forged.method = "GET";
    forged.path = "v1/users/lookup";
    forged.body = swapped;
    s().script(forged);
    auto again = find_people(owner().vault->shared(), owner().client, owner().token(), "bo@example.com");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), SyncError::KeysChanged);
    // The error names the person whose keys differ, so a caller can tell whom it concerns without
    // parsing a message.
    EXPECT_EQ(again.error().person(), bo().id());
    const auto after = contact(owner(), bo().id());
    // The contact is flagged as changed, but the keys trusted first stay in place. A new answer
    // from the service must not replace them silently.
    ASSERT_TRUE(after && after->changed);
    EXPECT_EQ(after->signing_public_key, trusted->signing_public_key);
    EXPECT_EQ(after->encryption_public_key, trusted->encryption_public_key);

    s().reset_requests();
    auto a = grant_item_access(owner().vault->shared(), owner().client, owner().token(), id, bo().id(),
                               vault::ShareLevel::Edit);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().kind(), SyncError::KeysChanged);
    // Other requests are allowed here; what must not go out is a grant, which is a PUT below the
    // item's access path.
    EXPECT_EQ(count("PUT", "/access/"), 0u);
}

TEST_F(SharingTest, RevokingSomeoneElseAnsweredWithoutAListKeepsTheItem) {
    const auto id = item();
    ASSERT_TRUE(find_people(owner().vault->shared(), owner().client, owner().token(), "bo@example.com"));
    ASSERT_TRUE(grant_item_access(owner().vault->shared(), owner().client, owner().token(), id, bo().id(),
                                  vault::ShareLevel::Edit));
    (void)queue(owner(), PendingTarget::content({id}));
    // The service carries out the revocation but answers without the new access list, so the
    // client has to find out by itself whether the item is still readable.
    s().hostile("revoke_without_list");
    auto access = revoke_item_access(owner().vault->shared(), owner().client, owner().token(), id,
                                     GranteeKind::User, bo().id());
    s().clear_hostile();
    ASSERT_TRUE(access.has_value()) << access.error().message();
    // Bo's entry is gone and the owner's remains, which shows that the returned list reflects the
    // state after the revocation.
    ASSERT_EQ(access->people.size(), 1u);
    EXPECT_TRUE(access->people[0].me);
    EXPECT_TRUE(stored_row(owner(), id).has_value());
    // The edit queued before the revocation must survive. Treating the missing list as loss of
    // access would have dropped both the row and this change.
    EXPECT_TRUE(pending(owner(), PendingTarget::content({id})));

    // Bo drops his own grant of another shared item: his copy goes.
    const auto second = item();
    // Bo is still in the owner's contacts from the first half, so no new lookup is needed before
    // this grant.
    ASSERT_TRUE(grant_item_access(owner().vault->shared(), owner().client, owner().token(), second, bo().id(),
                                  vault::ShareLevel::View));
    ASSERT_TRUE(fetch_user_keys(bo().vault->shared(), bo().client, bo().token(), {owner().id()}).has_value());
    // Bo has to hold a stored copy first, or the check that it is removed would pass without
    // proving anything.
    pull_row(bo(), second);
    auto gone = revoke_item_access(bo().vault->shared(), bo().client, bo().token(), second, GranteeKind::User,
                                   bo().id());
    ASSERT_TRUE(gone.has_value()) << gone.error().message();
    // Dropping one's own access is a success with an empty ItemAccess, not an error.
    EXPECT_EQ(*gone, ItemAccess{});
    EXPECT_FALSE(stored_row(bo(), second).has_value());
}

TEST_F(SharingTest, RevokeWithoutAListThenRefusedPurges) {
    const auto id = item();
    // Two scripted answers drive the same call. The DELETE gets a 204 without a list, and the read
    // of the access list that follows gets a 404. Bo needs no real grant, since the service does
    // not handle the revocation itself.
    s().script([&] {
        standin::ScriptedAnswer a;
        a.method = "DELETE";
        a.path = "v1/items/" + uuid_text(id) + "/access/user/" + uuid_text(bo().id());
        a.status = 204;
        return a;
    }());
    s().script([&] {
        standin::ScriptedAnswer a;
        a.method = "GET";
        a.path = "v1/items/" + uuid_text(id) + "/access";
        a.status = 404;
        a.body = R"({"error":"not_found"})";
        return a;
    }());
    auto access = revoke_item_access(owner().vault->shared(), owner().client, owner().token(), id,
                                     GranteeKind::User, bo().id());
    ASSERT_TRUE(access.has_value());
    // The refused read means the owner can no longer see the item. The call still succeeds, with
    // an empty access list, and the stored row is removed; in the test before this one the read
    // worked and the row stayed.
    EXPECT_EQ(*access, ItemAccess{});
    EXPECT_FALSE(stored_row(owner(), id).has_value());
}

TEST_F(SharingTest, FindingPeople) {
    // The own address: refused after the request, before any contact is written.
    auto self = find_people(owner().vault->shared(), owner().client, owner().token(), "OWNER@example.com");
    ASSERT_FALSE(self.has_value());
    // The address differs from the account's in case, so it is recognised as the caller's own
    // despite the capitals.
    EXPECT_TRUE(self.error().is_api(400, "invalid_grantee"));
    EXPECT_FALSE(contact(owner(), owner().id()).has_value());

    // A lookup answered with someone else's record.
    const auto bo_record = s().get("v1/users/lookup?email=bo%40example.com", owner().token()).body;
    standin::ScriptedAnswer a;
    a.method = "GET";
    a.path = "v1/users/lookup";
    a.body = bo_record;
    s().script(a);
    // The record is Bo's real one, so its signature gives no cause for refusal. What is wrong is
    // that it does not belong to the address asked for, and no contact may be written from it.
    auto other = find_people(owner().vault->shared(), owner().client, owner().token(), "cy@example.com");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().kind(), SyncError::InvalidResponse);
    EXPECT_FALSE(contact(owner(), bo().id()).has_value());

    // The address rides in the query, form-encoded.
    s().reset_requests();
    (void)find_people(owner().vault->shared(), owner().client, owner().token(), "a+b@x.io");
    const auto log = s().requests();
    ASSERT_FALSE(log.empty());
    // The plus must be escaped as %2B. In a form-encoded query a bare plus reads as a space, and
    // the service would look up another address.
    EXPECT_EQ(log.back().target, "v1/users/lookup?email=a%2Bb%40x.io");

    // A second lookup of a known person: known, not added.
    ASSERT_TRUE(find_people(owner().vault->shared(), owner().client, owner().token(), "bo@example.com"));
    // Bo was not stored by the mismatched answer above, so the first of these two lookups adds him
    // and the second finds him already there.
    auto known = find_people(owner().vault->shared(), owner().client, owner().token(), "bo@example.com");
    ASSERT_TRUE(known.has_value());
    EXPECT_FALSE(known->added);
}

TEST_F(SharingTest, FetchUserKeys) {
    const IdBytes unknown = vault::new_item_id().bytes;
    s().reset_requests();
    // An empty set of ids succeeds without a request.
    ASSERT_TRUE(fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {}).has_value());
    EXPECT_TRUE(s().requests().empty());
    // Three kinds of id in one call: a person to learn, an id without an account, and the caller.
    // The unknown id is passed over and does not fail the call for the others.
    ASSERT_TRUE(fetch_user_keys(owner().vault->shared(), owner().client, owner().token(),
                                {bo().id(), unknown, owner().id()}));
    EXPECT_TRUE(contact(owner(), bo().id()).has_value());
    EXPECT_FALSE(contact(owner(), unknown).has_value());
    s().reset_requests();
    // Known people are not asked for again.
    ASSERT_TRUE(fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {bo().id()}));
    EXPECT_TRUE(s().requests().empty());

    // An answer naming another person is skipped.
    Person cy = make_person(s(), "cy@example.com");
    const auto bo_answer = s().get("v1/users/" + uuid_text(bo().id()), owner().token()).body;
    standin::ScriptedAnswer a;
    a.method = "GET";
    a.path = "v1/users/" + uuid_text(cy.id());
    a.body = bo_answer;
    s().script(a);
    ASSERT_TRUE(fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {cy.id()}));
    // The call succeeded but stored nothing for cy, neither under cy's id nor with Bo's keys. cy
    // therefore stays unknown, and the next call asks again.
    EXPECT_FALSE(contact(owner(), cy.id()).has_value());
    // A transport-level refusal ends the call.
    a.path = "v1/users/" + uuid_text(cy.id());
    a.status = 500;
    a.body = "x";
    s().script(a);
    // This reaches the scripted 500 just because cy is still unknown; for a known person no
    // request would be sent.
    auto failed = fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {cy.id()});
    ASSERT_FALSE(failed.has_value());
    // The body "x" holds no error code, so the code falls back to "unknown" while the status is
    // kept.
    EXPECT_TRUE(failed.error().is_api(500, "unknown"));
}

// Accounts on the service that the owner has never seen, in id order.
std::vector<IdBytes> strangers(StandIn& s, int count) {
    std::vector<IdBytes> out;
    for (int i = 0; i < count; ++i) {
        auto made = s.create_account("stranger" + std::to_string(i) + "@example.com");
        EXPECT_TRUE(made.has_value()) << made.error();
        // A failed creation is recorded and left out, so callers check the size before they index
        // the result.
        if (made) out.push_back(made->id);
    }
    // Accounts need not get ids in the order they are created. Sorting lets a test name the first,
    // second and third person in id order.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(SharingTest, PeoplesKeysAreTakenInIdOrderAndTheFirstFailureEndsThem) {
    const auto abc = strangers(s(), 3);
    ASSERT_EQ(abc.size(), 3u);
    // B's answer breaks off on the wire; C's arrives in full, sooner than B's.
    standin::ScriptedAnswer cut;
    cut.method = "GET";
    cut.path = "v1/users/" + uuid_text(abc[1]);
    // The real answer is read first and then scripted with a cut after 10 bytes, so the break in
    // transmission is the only thing wrong with it.
    cut.body = s().get(cut.path, owner().token()).body;
    cut.cut_after = 10;
    s().script(cut);
    // Clears the read made for the script, so the counts below cover the call under test.
    s().reset_requests();
    auto r =
        fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {abc[2], abc[0], abc[1]});
    // The ids are passed out of order, yet results are taken in id order: the first person is
    // stored, the second fails and ends the call, and the third is not stored although the answer
    // arrived.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SyncError::Network) << r.error().message();
    EXPECT_TRUE(contact(owner(), abc[0]).has_value());
    EXPECT_FALSE(contact(owner(), abc[1]).has_value());
    EXPECT_FALSE(contact(owner(), abc[2]).has_value());
    // The third person was asked for while the second was still open. The answer is dropped
    // because of the earlier failure, not because the request was never made.
    EXPECT_EQ(count("GET", "v1/users/" + uuid_text(abc[2])), 1u);

    // Once B answers, the next call asks only for the two still unknown.
    s().reset_requests();
    ASSERT_TRUE(
        fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {abc[0], abc[1], abc[2]}));
    // The first person was stored by the failed call, so two of the three are left to fetch. The
    // cut answer has been used up, and both now succeed.
    EXPECT_EQ(count("GET", "v1/users/"), 2u);
    for (const auto& id : abc) EXPECT_TRUE(contact(owner(), id).has_value());
}

TEST_F(SharingTest, SevenUnknownPeopleNeverHaveMoreThanSixRequestsOpen) {
    const auto seven = strangers(s(), 7);
    ASSERT_EQ(seven.size(), 7u);
    // Every answer waits a while, so requests started together are seen together.
    for (const auto& id : seven) {
        // The script gives a delay and no body, so the service's own record still arrives, 400 ms
        // late. Without the delay the requests might finish before they overlap.
        const nlohmann::json late{{"method", "GET"}, {"path", "v1/users/" + uuid_text(id)}, {"delayMs", 400}};
        ASSERT_EQ(s().request("POST", "control/script", late.dump()).status, 204);
    }
    s().reset_requests();
    const std::set<IdBytes> asked(seven.begin(), seven.end());
    ASSERT_TRUE(fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), asked));
    // Equality checks both sides: the client does not exceed the limit, and it does fill it. With
    // seven people the last request has to wait for a free place.
    EXPECT_EQ(s().most_in_flight(), static_cast<int>(kFanOut));
    EXPECT_EQ(count("GET", "v1/users/"), 7u);
    for (const auto& id : seven) EXPECT_TRUE(contact(owner(), id).has_value());
}

// Grants the service lists, each signed by the owner unless said otherwise.
TEST_F(SharingTest, ResolvingGrants) {
    const auto id = item();
    ASSERT_TRUE(find_people(owner().vault->shared(), owner().client, owner().token(), "bo@example.com"));
    const std::string path = "v1/items/" + uuid_text(id) + "/access";
    // Starts from the service's real answer, so the owner's own entry stays genuine and the
    // made-up grants are added to it.
    auto list = s().get(path, owner().token()).json();
    const auto& sk = owner().account.keyset.signing_key;
    auto grant = [&](vault::GranteeKind kind, const IdBytes& grantee, std::string_view word,
                     vault::ShareLevel level, const vault::SigningKey& signer, const IdBytes& granter) {
        // The wrapped key is filler, as nothing in this test opens it. The signature just has to
        // cover the digest of the same bytes that are listed.
        vault::Bytes wrapped(80, 0x42);
        vault::ItemAccessGrant g{id, {kind, grantee}, level, 1, 1, wrapped, granter};
        auto sig = vault::sign_item_access(signer, g);
        // sign_item_access takes a level, not a word, so it cannot sign "fill". The transcript is
        // built by hand to make the signature match the word in the entry.
        if (word == "fill") {
            // A grant signed over the older word.
            sig = vault::ed25519_sign(
                signer, vault::item_access_transcript(id, {kind, grantee}, "fill", 1, 1,
                                                      vault::wrapped_key_digest(wrapped), granter));
        }
        // Each signed value is repeated here, including both epochs of 1. Changing one side alone
        // would make the grant fail its check.
        return nlohmann::json{{"granteeType", std::string(grantee_kind_word(kind))},
                              {"granteeId", uuid_text(grantee)},
                              {"permission", word},
                              {"itemKeyEpoch", 1},
                              {"granteeKeyEpoch", 1},
                              {"wrappedKey", b64(wrapped)},
                              {"grantedBy", uuid_text(granter)},
                              {"signature", b64(sig)},
                              {"owner", false}};
    };
    // Builds the public record of a group or a space. The two use different transcripts for the
    // key signature, and the owner signs both kinds.
    auto circle = [&](const IdBytes& cid, bool system, bool space) {
        vault::PublicKey pk{};
        pk.fill(0x33);
        const auto t = space ? vault::space_public_key_transcript(cid, 1, pk)
                             : vault::group_public_key_transcript(cid, 1, pk);
        return nlohmann::json{{"id", uuid_text(cid)},
                              {"name", system ? "Everyone" : "Ops"},
                              {"keyEpoch", 1},
                              {"publicKey", b64(pk)},
                              {"publicKeySignature", b64(vault::ed25519_sign(sk, t))},
                              {"signedBy", uuid_text(owner().id())},
                              {"system", system},
                              {"members", 7}};
    };
    const IdBytes group = id_of(0x61), everyone = id_of(0x62), space = id_of(0x63), stranger = id_of(0x64);
    // A sound signature by a key whose owner has no account. If the grant it signs were counted,
    // Bo would come out at Manage instead of View.
    const auto stranger_key = signing_key(0x70);
    list["entries"].push_back(
        grant(vault::GranteeKind::User, bo().id(), "fill", vault::ShareLevel::View, sk, owner().id()));
    list["entries"].push_back(
        grant(vault::GranteeKind::Group, group, "edit", vault::ShareLevel::Edit, sk, owner().id()));
    list["entries"].push_back(
        grant(vault::GranteeKind::Group, everyone, "view", vault::ShareLevel::View, sk, owner().id()));
    list["entries"].push_back(
        grant(vault::GranteeKind::Group, everyone, "manage", vault::ShareLevel::Manage, sk, owner().id()));
    list["entries"].push_back(
        grant(vault::GranteeKind::Space, space, "view", vault::ShareLevel::View, sk, owner().id()));
    // Signed by someone the service does not know: left out.
    list["entries"].push_back(grant(vault::GranteeKind::User, bo().id(), "manage", vault::ShareLevel::Manage,
                                    stranger_key, stranger));
    list["groups"] = nlohmann::json::array({circle(group, false, false), circle(everyone, true, false)});
    list["spaces"] = nlohmann::json::array({circle(space, false, true)});
    // Bo's listed identity no longer checks; his contacts row still names him.
    for (auto& p : list["people"])
        if (p["id"] == uuid_text(bo().id())) p["identitySignature"] = b64(std::vector<std::uint8_t>(64, 1));
    standin::ScriptedAnswer a;
    a.method = "GET";
    a.path = path;
    a.body = list.dump();
    s().script(a);
    auto access = load_item_access(owner().vault->shared(), owner().client, owner().token(), id);
    ASSERT_TRUE(access.has_value()) << access.error().message();
    ASSERT_EQ(access->people.size(), 2u);
    EXPECT_TRUE(access->people[0].me);
    EXPECT_EQ(access->people[1].person, bo().id());
    // The older word "fill" reads as View.
    EXPECT_EQ(access->people[1].level, vault::ShareLevel::View);
    // The address comes from the owner's contacts, and Bo is not reported as deleted just because
    // the service's listing of him fails its check.
    EXPECT_EQ(access->people[1].email, "bo@example.com");
    EXPECT_FALSE(access->people[1].deleted);
    // The system group is left out of this list and reported through everyone instead, so Ops is
    // the one entry.
    ASSERT_EQ(access->groups.size(), 1u);
    EXPECT_EQ(access->groups[0], (GroupGrant{"Ops", group, vault::ShareLevel::Edit}));
    // The system group was granted twice, at view and at manage; the result is the single level
    // Manage.
    EXPECT_EQ(access->everyone, vault::ShareLevel::Manage);
    // A grant to a space does not place the item in that space. The member counts of 7 in the
    // listed records are likewise not carried over into members.
    EXPECT_FALSE(access->in_space);
    EXPECT_EQ(access->members, 0u);
}

TEST(EmailRules, LooksLikeAndNormalForm) {
    struct Case {
        const char* text;
        bool looks;
    };
    // The rules behind the rows: exactly one @ with text before it, no whitespace (the no-break
    // space C2 A0 included), and a dot in the domain that is neither its first nor its last
    // character. "a@b..c." passes because its inner dots satisfy the last rule.
    const Case cases[] = {
        {"a@b.c", true},    {"@b.c", false},          {"a@b@c.d", false},     {"a b@c.d", false},
        {"a\t@c.d", false}, {"a\xC2\xA0@c.d", false}, {"a@bc", false},        {"a@.bc", false},
        {"a@bc.", false},   {"a@b..c.", true},        {"weird\"x@b.c", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looks_like_email(c.text), c.looks);
    }
    EXPECT_EQ(normalize_email("  Ana@Example.COM\t"), "ana@example.com");
    // Lower-casing reaches beyond ASCII: the UTF-8 letter C3 89 becomes C3 A9.
    EXPECT_EQ(normalize_email("\xC3\x89LA@x.io"), "\xC3\xA9la@x.io");
    EXPECT_EQ(form_urlencode("a+b@x.io"), "a%2Bb%40x.io");
    // Form encoding differs from plain percent-encoding: a space becomes a plus, the asterisk
    // stays and the tilde is escaped.
    EXPECT_EQ(form_urlencode("a b*-._~"), "a+b*-._%7E");
    EXPECT_EQ(form_urlencode("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace kestrava::sync::testing
