// Spare-key invitations against the stand-in as a real process, each person with a real vault.
#include <gtest/gtest.h>

#include "kestrava/sync/backup/invitations.hpp"
#include "kestrava/sync/backup/spare_key_state.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "sharing_support.hpp"

namespace kestrava::sync::testing {
namespace {

using standin::StandIn;
using vault::db::BackupInvitationRow;
using vault::db::PendingTarget;

class BackupTest : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the lines below would go on with an owner that was never completed.
        if (HasFatalFailure()) return;
        item_ = vault::new_item_id().bytes;
        auto out = write_item(owner(), item_, new_item_key(), 0, R"({"title":"Spare key"})");
        ASSERT_TRUE(std::holds_alternative<ItemAccepted>(out));
        // Brings the accepted item into the owner's vault. For an id that was never written or
        // pulled, inviting ends with not_synced, as a later test shows.
        pull_row(owner(), item_);
    }

    // Reads the invitations from the owner's vault. ASSERT cannot be used in a function that
    // returns a value, so a failed read is reported by EXPECT and then looks like an empty list.
    std::vector<BackupInvitationRow> rows() {
        auto r = owner().vault->shared().with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_backup_invitations(v); });
        EXPECT_TRUE(r.has_value());
        return r.value_or(std::vector<BackupInvitationRow>{});
    }

    // The outcome is a variant: a CheckedInvitation when an invitation was sent, or an ItemAccess
    // when the item was shared directly. With at_once left false the tests expect the first.
    SyncResult<InviteOutcome> invite(std::string_view email, vault::ShareLevel level, bool at_once = false) {
        return invite_keepers(owner().vault->shared(), owner().client, owner().token(), item_, email, level,
                              at_once);
    }

    // Every invitation request sent: its signature checked over the transcript by the test.
    void expect_sent_signatures_check(std::size_t expected) {
        std::size_t n = 0;
        for (const auto& r : s().requests()) {
            if (r.method != "POST" || r.target.find("/backup-invitations") == std::string::npos) continue;
            ++n;
            // The id and the address are taken from the body that was sent, while the item and the
            // owner come from the test. The signature must therefore cover exactly the values on
            // the wire.
            const auto body = nlohmann::json::parse(r.body);
            auto id = vault::parse_item_id(body["id"].get<std::string>());
            ASSERT_TRUE(id.has_value());
            const auto sig = vault::base64url_decode(body["signature"].get<std::string>());
            ASSERT_TRUE(sig.has_value());
            // Guards the copy into the fixed signature array. A failed ASSERT leaves only this
            // helper, so the count at its end is then not compared, but the test is still marked
            // as failed.
            ASSERT_EQ(sig->size(), 64u);
            vault::Signature signature{};
            std::copy(sig->begin(), sig->end(), signature.begin());
            EXPECT_TRUE(
                vault::ed25519_verify(owner().account.keyset.signing_key.public_key(),
                                      vault::backup_invitation_transcript(
                                          id->bytes, item_, body["email"].get<std::string>(), owner().id()),
                                      signature));
            // Normalizing the address again must change nothing, which shows that it was put into
            // its normal form before it was signed and sent.
            EXPECT_EQ(body["email"].get<std::string>(), normalize_email(body["email"].get<std::string>()));
        }
        EXPECT_EQ(n, expected);
    }

    IdBytes item_{};
};

// Follows the local row through three invitations to one address: created, replaced by a newer
// one, and kept when the third is refused.
TEST_F(BackupTest, InvitingAKeeperWithoutAnAccount) {
    // The blanks and capitals are dropped before anything is stored. That is why the second
    // invitation, written plainly, finds the same address and replaces this row.
    auto first = invite("  Keeper@Example.com ", vault::ShareLevel::View);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const auto& inv = std::get<CheckedInvitation>(*first);
    EXPECT_EQ(inv.email, "keeper@example.com");
    EXPECT_FALSE(inv.person.has_value());
    EXPECT_FALSE(inv.agreed || inv.share);
    ASSERT_EQ(rows().size(), 1u);
    // The changed list is marked as pending, which is how the rows get from this vault to the next
    // sync.
    EXPECT_TRUE(pending(owner(), PendingTarget::record("backup-invitations")));
    // Nobody with an account stands behind the address yet, so there is no one to hand the item
    // to. This differs from not_agreed, which a person with an account gives before accepting.
    auto unjoined = share_with_keepers(owner().vault->shared(), owner().client, owner().token(), inv);
    ASSERT_FALSE(unjoined.has_value());
    EXPECT_TRUE(unjoined.error().is_api(409, "not_joined"));

    // A second invitation leaves only the newest row.
    auto second = invite("keeper@example.com", vault::ShareLevel::Edit);
    ASSERT_TRUE(second.has_value());
    auto now = rows();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].id, std::get<CheckedInvitation>(*second).invitation);
    // The level follows the newest invitation too, from View to Edit.
    EXPECT_EQ(now[0].permission, vault::ShareLevel::Edit);

    // Refused: the new row goes again, the earlier one stays.
    standin::ScriptedAnswer refuse;
    refuse.method = "POST";
    refuse.path = "v1/items/" + uuid_text(item_) + "/backup-invitations";
    refuse.status = 429;
    refuse.body = R"({"error":"rate_limited"})";
    s().script(refuse);
    auto third = invite("keeper@example.com", vault::ShareLevel::View);
    ASSERT_FALSE(third.has_value());
    EXPECT_TRUE(third.error().is_api(429, "rate_limited"));
    // Compared as whole rows with the snapshot taken before the refusal, so an earlier row that
    // was written again under another id or level would fail.
    EXPECT_EQ(rows(), now);
    // First, second and the refused third; the attempt to share in between sends no invitation.
    expect_sent_signatures_check(3);
}

// The invitation that the service returns must match what was sent. A changed address or signature
// makes the call fail although the service reported success.
TEST_F(BackupTest, AlteredEchoesAreRefused) {
    for (const char* what : {"email", "signature"}) {
        SCOPED_TRACE(what);
        s().hostile("altered_invitation_echo", nlohmann::json{{"what", what}});
        auto sent = invite("keeper@example.com", vault::ShareLevel::View);
        // Switched off before the assertions, since a failing ASSERT leaves the test at once and
        // the setting should not outlast the one call it is meant for.
        s().clear_hostile();
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().kind(), SyncError::InvalidResponse);
    }
}

// The missing item is noticed before anything happens on either side: no request goes out and no
// row is written.
TEST_F(BackupTest, NotSyncedSendsNothing) {
    const IdBytes unsynced = vault::new_item_id().bytes;
    s().reset_requests();
    auto sent = post_backup_invitation(owner().vault->shared(), owner().client, owner().token(), unsynced,
                                       "keeper@example.com", vault::ShareLevel::View, false);
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().is_api(409, "not_synced"));
    EXPECT_TRUE(s().requests().empty());
    EXPECT_TRUE(rows().empty());
}

// The same call with at_once set takes one of two ways, depending on whether the address has an
// account, and the variant tells which it was.
TEST_F(BackupTest, SharingAtOnce) {
    // Without an account: an invitation of purpose "share".
    auto sent = invite("nobody@example.com", vault::ShareLevel::View, true);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_TRUE(std::get<CheckedInvitation>(*sent).share);
    // With an account: the item at once, no invitation.
    Person keeper = make_person(s(), "keeper@example.com");
    // Forgets the invitation to the first address, so that the count of 0 below speaks only about
    // the person with an account.
    s().reset_requests();
    auto shared = invite("keeper@example.com", vault::ShareLevel::Edit, true);
    ASSERT_TRUE(shared.has_value()) << shared.error().message();
    const auto& access = std::get<ItemAccess>(*shared);
    // The list may name other people as well, so it is searched for the keeper and not compared as
    // a whole.
    bool keeper_listed = false;
    for (const auto& p : access.people)
        keeper_listed |= p.person == keeper.id() && p.level == vault::ShareLevel::Edit;
    EXPECT_TRUE(keeper_listed);
    expect_sent_signatures_check(0);
    // The row for the first address may still be there, so the check is for this address and not
    // for an empty list.
    for (const auto& r : rows()) EXPECT_NE(r.email, "keeper@example.com");
}

// The level granted comes from the rows in the owner's vault and not from the invitation that was
// agreed to. Here the keeper agrees to View, a second row says Edit, and Edit is what they get.
TEST_F(BackupTest, AKeeperWhoAgreedGetsTheHighestInvitedLevel) {
    Person keeper = make_person(s(), "keeper@example.com");
    auto view = invite("keeper@example.com", vault::ShareLevel::View);
    ASSERT_TRUE(view.has_value()) << view.error().message();
    // A second row at edit, as another device of the account would have written it.
    BackupInvitationRow edit{vault::new_item_id().bytes, vault::ItemId{item_}, "keeper@example.com",
                             vault::ShareLevel::Edit};
    // Stored directly, because a second call to invite would replace the first row instead of
    // adding one.
    ASSERT_TRUE(owner().vault->shared().with_unlocked(
        [&](vault::db::OpenVault& v) { return store_backup_invitations(v, {edit}); }));
    ASSERT_EQ(rows().size(), 2u);

    const auto invitation = std::get<CheckedInvitation>(*view);
    // Before agreeing: refused, nothing consumed.
    ASSERT_TRUE(invitation.person.has_value());
    // The refusal leaves both rows in place, so the same hand-over can be tried again once the
    // keeper has agreed.
    auto early = share_with_keepers(owner().vault->shared(), owner().client, owner().token(), invitation);
    ASSERT_FALSE(early.has_value());
    EXPECT_TRUE(early.error().is_api(409, "not_agreed"));
    EXPECT_EQ(rows().size(), 2u);

    // Agreeing is the keeper's own step: it is sent with the keeper's token and names the
    // invitation by its id.
    ASSERT_EQ(s().call("POST", "v1/backup/keeping/" + uuid_text(invitation.invitation) + "/agree",
                       nlohmann::ordered_json::object(), keeper.token())
                  .status,
              204);
    const auto page = s().get("v1/sync?cursor=0", owner().token()).json();
    // Only the View invitation went through the service, the Edit row being local, so the first
    // entry is the one wanted.
    auto echoed = decode_record<BackupInvitationJson>(page["backup"]["invitations"][0].dump());
    ASSERT_TRUE(echoed.has_value());
    std::optional<CheckedInvitation> agreed;
    ASSERT_TRUE(
        owner().vault->shared().with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            // The echo is checked against the vault's own rows and the account's own signing key,
            // so the agreed state is taken over only for something this account signed. The result
            // leaves the lambda through agreed, while its return value reports only errors of the
            // vault.
            auto list = vault::db::list_backup_invitations(v);
            if (!list) return std::unexpected(list.error());
            agreed = verify_invited_person(*list, v.account.id, v.account.signing_public_key, *echoed);
            return {};
        }));
    ASSERT_TRUE(agreed.has_value());
    ASSERT_TRUE(agreed->person.has_value());
    EXPECT_TRUE(agreed->agreed);
    EXPECT_EQ(agreed->person->id, keeper.id());

    auto access = share_with_keepers(owner().vault->shared(), owner().client, owner().token(), *agreed);
    ASSERT_TRUE(access.has_value()) << access.error().message();
    bool edit_granted = false;
    for (const auto& p : access->people)
        edit_granted |= p.person == keeper.id() && p.level == vault::ShareLevel::Edit;
    EXPECT_TRUE(edit_granted);
    // Both rows are used up, including the one whose invitation the keeper never saw.
    EXPECT_TRUE(rows().empty());
    // Consumed: a second hand-over has nothing to grant.
    auto again = share_with_keepers(owner().vault->shared(), owner().client, owner().token(), *agreed);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().is_api(409, "not_invited"));
}

TEST_F(BackupTest, CheckedListsKeepWhatThisDeviceSignedAndRequestsWhoseAskerChecks) {
    Person keeper = make_person(s(), "keeper@example.com");
    auto sent = invite("keeper@example.com", vault::ShareLevel::View);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    const auto& invitation = std::get<CheckedInvitation>(*sent);
    // Reads the lists as the given person sees them and decodes them with the library's own
    // decoder, so the altered copies start from a real answer.
    const auto lists_of = [&](const Person& p) {
        auto lists =
            decode_record<BackupJson>(s().get("v1/sync?cursor=0", p.token()).json()["backup"].dump());
        EXPECT_TRUE(lists.has_value());
        return lists.value_or(BackupJson{});
    };

    BackupJson mine = lists_of(owner());
    ASSERT_EQ(mine.invitations.size(), 1u);
    BackupInvitationJson other_item = mine.invitations[0];  // no row of this device names it
    other_item.item_id = vault::new_item_id().bytes;
    // Put in front, so that code which only kept the first entry, or stopped at the first bad one,
    // would fail.
    mine.invitations.insert(mine.invitations.begin(), other_item);
    auto checked = owner().vault->shared().with_unlocked(
        [&](vault::db::OpenVault& v) { return checked_backup(v, mine); });
    ASSERT_TRUE(checked.has_value());
    ASSERT_EQ(checked->invitations.size(), 1u);
    EXPECT_EQ(checked->invitations[0].invitation, invitation.invitation);
    ASSERT_TRUE(checked->invitations[0].person.has_value()) << "the invitee has an account";
    EXPECT_EQ(checked->invitations[0].person->id, keeper.id());
    EXPECT_TRUE(checked->keeping.empty());

    BackupJson asked = lists_of(keeper);
    ASSERT_EQ(asked.keeping.size(), 1u);
    KeepingJson forged = asked.keeping[0];  // another bundle under the owner's signature
    forged.id = vault::new_item_id().bytes;
    // One flipped bit in the encryption key is enough: the signature was made over the original
    // and no longer matches. If the entry were kept, the keeper would see a key that the owner
    // never signed.
    forged.from.encryption_public_key[0] ^= 0x01;
    asked.keeping.push_back(forged);
    auto kept = keeper.vault->shared().with_unlocked(
        [&](vault::db::OpenVault& v) { return checked_backup(v, asked); });
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->invitations.empty());
    ASSERT_EQ(kept->keeping.size(), 1u);
    EXPECT_EQ(kept->keeping[0].id, invitation.invitation);
    EXPECT_EQ(kept->keeping[0].from.id, owner().id());
    // Being asked is not agreeing; no agree request was sent in this test.
    EXPECT_FALSE(kept->keeping[0].agreed);
}

// The rows are used up as part of handing over, so a refused grant has to restore them; otherwise
// the owner could not try again.
TEST_F(BackupTest, AFailedGrantPutsTheRowsBack) {
    Person keeper = make_person(s(), "keeper@example.com");
    auto sent = invite("keeper@example.com", vault::ShareLevel::View, false);
    ASSERT_TRUE(sent.has_value());
    CheckedInvitation agreed = std::get<CheckedInvitation>(*sent);
    // Set by hand instead of through the keeper's agreement, which gets the call past the
    // not_agreed check and as far as the grant itself.
    agreed.agreed = true;
    const auto before = rows();
    standin::ScriptedAnswer refuse;
    refuse.method = "PUT";
    refuse.path = "v1/items/" + uuid_text(item_) + "/access/user/" + uuid_text(keeper.id());
    refuse.status = 403;
    refuse.body = R"({"error":"forbidden"})";
    s().script(refuse);
    auto lookup = lookup_users(owner().client, owner().token(), "keeper@example.com");
    ASSERT_TRUE(lookup.has_value());
    // The grant needs the person's id and keys, here taken from a fresh lookup.
    agreed.person = *lookup;
    auto access = share_with_keepers(owner().vault->shared(), owner().client, owner().token(), agreed);
    ASSERT_FALSE(access.has_value());
    EXPECT_TRUE(access.error().is_api(403, "forbidden"));
    EXPECT_EQ(rows(), before);
}

// Works without vault or service: the function gets the rows, the account id and its public key as
// arguments, so single values can be changed one at a time.
TEST(BackupRows, VerifyInvitedPerson) {
    const auto signer = signing_key(0x10);
    const IdBytes account = id_of(0xa0), inv_id = id_of(0x30), item = id_of(0x40);
    const std::vector<BackupInvitationRow> rows{
        {inv_id, vault::ItemId{item}, "k@x.io", vault::ShareLevel::Edit}};
    BackupInvitationJson json;
    json.id = inv_id;
    json.item_id = item;
    json.email = "k@x.io";
    json.sent_at = "2026-01-01T00:00:00Z";
    const auto sig =
        vault::ed25519_sign(signer, vault::backup_invitation_transcript(inv_id, item, "k@x.io", account));
    json.signature.assign(sig.begin(), sig.end());
    auto ok = verify_invited_person(rows, account, signer.public_key(), json);
    ASSERT_TRUE(ok.has_value());
    // The JSON above was given no level; Edit can only come from the local row.
    EXPECT_EQ(ok->level, vault::ShareLevel::Edit);
    // Same row and same signature, but another account key: the invitation as a whole is refused.
    EXPECT_FALSE(verify_invited_person(rows, account, signing_key(0x20).public_key(), json).has_value());
    // The answering person: kept only when checked, alive, not the account, of the invited address.
    const auto keeper_keys = fresh_keyset();
    // Adds an answering person to a copy of the good invitation. The person's identity is signed
    // with their own key over id, epoch and both public keys, so flipping one bit of it spoils
    // that check alone.
    auto answered = [&](const IdBytes& pid, std::string email, bool deleted, bool bad_signature) {
        PersonJson p;
        p.id = pid;
        p.email = std::move(email);
        p.deleted = deleted;
        p.identity_epoch = 1;
        const auto enc = vault::x25519_public_key(keeper_keys.encryption_key);
        const auto sign = keeper_keys.signing_key.public_key();
        p.encryption_public_key.assign(enc.begin(), enc.end());
        p.signing_public_key.assign(sign.begin(), sign.end());
        auto sig =
            vault::ed25519_sign(keeper_keys.signing_key, vault::identity_transcript(pid, 1, enc, sign));
        if (bad_signature) sig[0] ^= 1;
        p.identity_signature.assign(sig.begin(), sig.end());
        auto j = json;
        j.person = p;
        return verify_invited_person(rows, account, signer.public_key(), j);
    };
    struct Case {
        const char* name;
        IdBytes id;
        const char* email;
        bool deleted, bad_signature, kept;
    };
    const Case cases[] = {
        {"the keeper", id_of(0x77), "K@X.io", false, false, true},
        {"another address", id_of(0x77), "other@x.io", false, false, false},
        {"deleted", id_of(0x77), "k@x.io", true, false, false},
        {"the account itself", account, "k@x.io", false, false, false},
        {"identity does not check", id_of(0x77), "k@x.io", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = answered(c.id, c.email, c.deleted, c.bad_signature);
        // A person who does not pass is only left out. The invitation remains valid, and its
        // person stays empty as if nobody had answered.
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->person.has_value(), c.kept);
    }

    // The invitation's own address must match exactly, unlike the person's. Changing one letter's
    // case departs from both the stored row and the signed text.
    auto other_mail = json;
    other_mail.email = "K@x.io";
    EXPECT_FALSE(verify_invited_person(rows, account, signer.public_key(), other_mail).has_value());
}

// Removing from an empty list succeeds, returns no rows and must not mark the list as pending, as
// that would queue a change that never took place.
TEST(BackupRows, RemovingNothingQueuesNothing) {
    VaultHolder holder;
    auto removed = holder.shared().with_unlocked(
        [](vault::db::OpenVault& v) { return remove_backup_invitations(v, id_of(0x40), "k@x.io"); });
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->empty());
    auto queued = holder.shared().with_unlocked([](vault::db::OpenVault& v) {
        return vault::db::has_pending(v, PendingTarget::record("backup-invitations"));
    });
    // A failed read counts as true here and so fails the test, instead of passing for "nothing
    // queued".
    EXPECT_FALSE(queued.value_or(true));
}

}  // namespace
}  // namespace kestrava::sync::testing
