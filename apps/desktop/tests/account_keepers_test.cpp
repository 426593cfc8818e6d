// Keeper and sharing operations of the account layer against the stand-in: the owner's vault
// holds an item the test uploaded, a second account is the keeper or the person shared with.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "../../../sync/tests/sharing_support.hpp"
#include "account/sync_pass.hpp"
#include "account_server_fixture.hpp"
#include "i18n/translations.hpp"
#include "keepers/keepers.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "locale_guard.hpp"
#include "session/session.hpp"
#include "sync_request_counter.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::account {
namespace {

using sync::testing::Person;
using testing::scripted;
using testing::wait_until;
using vault::ShareLevel;

class KeepersTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the lines below would go on with a fixture that was never completed.
        if (HasFatalFailure()) return;
        auto client = sync::ServiceClient::create(standin->url(), "test");
        ASSERT_TRUE(client);
        // Reusing the account's keyset, id and keyset version is what lets this vault hold items
        // that the session in state can also read and share.
        owner = std::make_unique<Person>(
            Person{acc, *client,
                   std::make_unique<sync::testing::VaultHolder>(acc.keyset, acc.id, acc.keyset_version)});
        bea = std::make_unique<Person>(sync::testing::make_person(*standin, "bea@example.com"));
        item = vault::new_item_id();
        auto out = sync::testing::write_item(*owner, item.bytes, sync::testing::new_item_key(), 0,
                                             R"({"title":"Key"})");
        ASSERT_TRUE(std::holds_alternative<sync::ItemAccepted>(out));
        // Brings the uploaded item's server row into the owner's vault, so the sharing operations
        // start from an item that is already synced. The tests of unsynced items make their own.
        sync::testing::pull_row(*owner, item.bytes);
        // A session first, so that the logs below hold the operations' requests only.
        ASSERT_TRUE(obtain_service_session(*state));
        // Clears what the uploads, the pull and the sign-in sent, so every count in a test starts
        // from zero.
        standin->reset_requests();
    }

    keepers::SharedVault& owner_vault() { return owner->vault->shared(); }
    // A failed read is reported by the EXPECT and then given as an empty list. A test that wants
    // no rows therefore still fails when the vault could not be read.
    std::vector<vault::db::BackupInvitationRow> rows() {
        auto r = owner_vault().with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_backup_invitations(v); });
        EXPECT_TRUE(r);
        return r.value_or(std::vector<vault::db::BackupInvitationRow>{});
    }
    // Drops this device's invitation rows for Bea.
    void forget_rows() {
        // Removes rows for this item and this address only. The call also has to succeed when
        // nothing is left to remove, because one resend case drops the rows before the answer and
        // again at the end.
        auto gone = owner_vault().with_unlocked([&](vault::db::OpenVault& v) {
            return sync::remove_backup_invitations(v, item.bytes, "bea@example.com");
        });
        ASSERT_TRUE(gone);
    }
    // The same text is used to script an answer and to count requests, so both speak of the same
    // invitation.
    std::string resend_path(const sync::IdBytes& invitation) const {
        return "v1/items/" + standin::uuid_text(item.bytes) + "/backup-invitations/" +
               standin::uuid_text(invitation) + "/resend";
    }

    // The globals of the spare-key screens: the session's vault, the sync requests counted.
    void make_globals(bool vault_open = true) {
        // With vault_open false the session is present but its vault pointer is null, which is how
        // the screens see a locked vault here.
        globals.set(Accounts{state});
        // This shared_ptr is made from an empty owner, so it points at the vault without owning it
        // and never deletes it. The owner has to outlive the globals that hold it.
        std::shared_ptr<keepers::SharedVault> shared(std::shared_ptr<void>{}, &owner_vault());
        globals.set(session::Session{nullptr, vault_open ? shared : nullptr, 0});
        syncing::testing::install_counting_syncing(globals, sync_requests);
    }

    // Stands before globals on purpose of lifetime: members are destroyed in reverse order, so the
    // session in globals, with its non-owning pointer into this vault, goes first.
    std::unique_ptr<Person> owner;
    std::unique_ptr<Person> bea;
    vault::ItemId item;
    globals::Globals globals;
    // Counts across the whole test, so a test that checks it sets it back to zero just before the
    // call it measures.
    int sync_requests = 0;
};

TEST_F(KeepersTest, InviteSendsOneSignedPostAndLeavesAQueuedRow) {
    auto sent =
        keepers::invite_keeper(*state, owner_vault(), item, "  Bea@Example.com ", ShareLevel::Edit, false);
    ASSERT_TRUE(sent) << sent.error().diagnostic();
    ASSERT_TRUE(std::holds_alternative<sync::CheckedInvitation>(*sent));
    const auto& invitation = std::get<sync::CheckedInvitation>(*sent);

    const std::string invite_target = "v1/items/" + standin::uuid_text(item.bytes) + "/backup-invitations";
    EXPECT_EQ(count("POST", invite_target), 1u);
    // Only the invitation posts are checked. The count above proves that there is exactly one, so
    // the body checks can't be skipped by a loop that matches nothing.
    for (const auto& r : standin->requests()) {
        if (r.method != "POST" || r.target.find("/backup-invitations") == std::string::npos) continue;
        const auto body = nlohmann::json::parse(r.body);
        EXPECT_EQ(body["email"], "bea@example.com");
        const auto sig = vault::base64url_decode(body["signature"].get<std::string>());
        // An Ed25519 signature is 64 bytes long. The size is checked before the copy because the
        // target array is fixed and a longer value would run past its end.
        ASSERT_TRUE(sig && sig->size() == 64u);
        vault::Signature signature{};
        std::copy(sig->begin(), sig->end(), signature.begin());
        // The transcript is rebuilt here from the invitation id, the item id, the tidied address
        // and the owner's account id. If the client signed other values for one of these, the
        // signature would not verify with the owner's public key.
        EXPECT_TRUE(vault::ed25519_verify(
            acc.keyset.signing_key.public_key(),
            vault::backup_invitation_transcript(invitation.invitation, item.bytes, "bea@example.com", acc.id),
            signature));
    }
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, invitation.invitation);
    EXPECT_EQ(stored[0].permission, ShareLevel::Edit);
    // The invitation row is also marked as pending under its record name. The result has two
    // layers, and the check below needs both: the vault could be read, and the mark is there.
    auto queued = owner_vault().with_unlocked([](vault::db::OpenVault& v) {
        return vault::db::has_pending(v, vault::db::PendingTarget::record("backup-invitations"));
    });
    EXPECT_TRUE(queued && *queued);
}

TEST_F(KeepersTest, AFreshLocalItemIsUploadedBeforeTheInvitation) {
    vault::Login login;
    login.username = "ana";
    vault::Item fresh = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000);
    fresh.title = "Fresh";
    // Saved in the local vault only, so the service doesn't know this item yet. The invitation has
    // to cause the upload by itself.
    ASSERT_TRUE(
        owner_vault().with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, fresh); }));

    auto invited =
        keepers::invite_keeper(*state, owner_vault(), fresh.id, "bea@example.com", ShareLevel::View, false);
    ASSERT_TRUE(invited) << invited.error().diagnostic();
    const auto seen = log();
    const std::string path = "v1/items/" + standin::uuid_text(fresh.id.bytes);
    // Log entries are the method and the target in order of arrival. This search compares whole
    // entries, so a PUT to a longer path below the item would not pass for the upload.
    const auto upload = std::find(seen.begin(), seen.end(), "PUT " + path);
    const auto invite = std::find(seen.begin(), seen.end(), "POST " + path + "/backup-invitations");
    // Both entries must be found before their positions are compared. With a missing invitation
    // the second iterator would be end(), and the order check would pass with nothing to compare.
    ASSERT_NE(upload, seen.end());
    ASSERT_NE(invite, seen.end());
    EXPECT_LT(upload, invite);
    EXPECT_EQ(count("POST", path + "/backup-invitations"), 1u);
    // The outer result tells whether the vault could be read, and the inner optional whether the
    // server row exists. The row shows that the upload was also recorded on this computer.
    auto row = owner_vault().with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::read_server_item(v, fresh.id); });
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->has_value());
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(KeepersTest, TheAccountsPassRunsWithTheSignedInSession) {
    vault::Item fresh = vault::new_item(vault::ItemContent(vault::SecureNote{}), 1700000000000);
    fresh.title = "Note";
    ASSERT_TRUE(
        owner_vault().with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, fresh); }));
    auto report = run_sync_pass(*state, owner_vault());
    ASSERT_TRUE(report) << report.error().diagnostic();
    // The fixture's item is already on the service and pulled, so the one push is the new note.
    // Zero pending then means that the pass left nothing behind.
    EXPECT_EQ(report->pushed, 1u);
    EXPECT_EQ(report->pending, 0u);
    EXPECT_FALSE(report->locked);
    // The new item's key is wrapped for the account at the session's identity epoch.
    auto entry = sync::request_json<sync::ItemResponse>(owner->client, sync::Method::Get,
                                                        sync::item_path(fresh.id.bytes), owner->token());
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->item.access.grantee_key_epoch, acc.identity_epoch);
}

TEST_F(KeepersTest, AnItemTheSyncCannotUploadIsNotSyncedAndNothingIsSentForIt) {
    // An id that was never saved in the vault. The sync pass has nothing to upload for it, so
    // there is still no server row when the operation looks for one.
    const vault::ItemId local = vault::new_item_id();
    auto invited =
        keepers::invite_keeper(*state, owner_vault(), local, "bea@example.com", ShareLevel::View, false);
    ASSERT_FALSE(invited);
    // This code is made on the client: the log below holds only the sync requests, so the service
    // was never asked about the item.
    EXPECT_EQ(invited.error(), CallError::of_code("not_synced"));
    auto shared = keepers::share_by_email(*state, owner_vault(), local, "bea@example.com", ShareLevel::View);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), CallError::of_code("not_synced"));
    // Only the passes talked to the service.
    for (const auto& r : log()) {
        EXPECT_EQ(r.find(standin::uuid_text(local.bytes)), std::string::npos) << r;
        // The operations may run as many passes as they like, but an invitation, a lookup or a
        // grant would have another method or path and fail here.
        EXPECT_TRUE(r.starts_with("GET v1/sync")) << r;
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(KeepersTest, ResendOutcomesAndWhatTheyChange) {
    // The fields error and shared choose one of three endings: a failure, access given at once, or
    // an invitation that stays. No row sets both of them.
    struct Case {
        const char* name;
        std::optional<std::pair<int, std::string>> answer;  // scripted for the resend; none: the real one
        bool share;
        bool forget_rows;  // the local rows gone before the answer comes
        std::optional<CallError> error;
        bool shared;  // the item went straight to Bea
    };
    // An existing account is treated specially only when status 409 and the code account_exists
    // come together. A 409 with "conflict" and a 400 with "account_exists" both stay plain
    // failures, even though share is true. With the right pair, share decides between granting
    // access and keeping the invitation.
    const Case cases[] = {
        {"answered", std::nullopt, false, false, std::nullopt, false},
        {"unknown invitation", std::nullopt, false, true, CallError::of_code("invalid_response"), false},
        {"account exists, share at once", std::pair{409, std::string(R"({"error":"account_exists"})")}, true,
         false, std::nullopt, true},
        {"account exists, keep", std::pair{409, std::string(R"({"error":"account_exists"})")}, false, false,
         std::nullopt, false},
        {"409 with another code", std::pair{409, std::string(R"({"error":"conflict"})")}, true, false,
         CallError::of_code("conflict"), false},
        {"account exists with another status", std::pair{400, std::string(R"({"error":"account_exists"})")},
         true, false, CallError::of_code("account_exists"), false},
    };
    make_globals();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first =
            keepers::invite_keeper(*state, owner_vault(), item, "bea@example.com", ShareLevel::View, false);
        ASSERT_TRUE(first) << first.error().diagnostic();
        // A new invitation is made for each row, so its id, and with it the resend path to script,
        // is known only from here on.
        const auto sent = std::get<sync::CheckedInvitation>(*first);
        keepers::KeeperEntry entry = backup::keeper_entry(sent);
        entry.share = c.share;
        // The screen's state starts with exactly this one invitation. That makes each ending
        // visible in it: unchanged after an error, empty after sharing, or one refreshed entry.
        backup::State waiting;
        waiting.backup = sync::Backup{{sent}, {}};
        globals.set(std::move(waiting));
        // Has to come after the invitation, which stores the row, and before the resend, which
        // needs it. Here the service answers normally, yet the result is invalid_response because
        // the local row is gone.
        if (c.forget_rows) {
            forget_rows();
        }
        if (c.answer)
            standin->script(
                scripted("POST", resend_path(entry.invitation), c.answer->first, c.answer->second));
        // The invitation above has its own requests, so both counters start again here and hold
        // only what the resend does.
        sync_requests = 0;
        standin->reset_requests();

        std::optional<CallResult<keepers::KeeperOutcome>> got;
        keepers::resend_keeper_invitation(globals, &globals, entry,
                                          [&](CallResult<keepers::KeeperOutcome> r) { got = std::move(r); });
        // The result comes later through the event loop, so the test has to wait before it reads
        // got or the state.
        ASSERT_TRUE(wait_until([&] { return got.has_value(); }));
        EXPECT_EQ(count("POST", resend_path(entry.invitation)), 1u);
        const auto& pending = globals.get<backup::State>().backup->invitations;
        if (c.error) {
            ASSERT_FALSE(*got);
            EXPECT_EQ(got->error(), *c.error);
            // A failure leaves the listed invitation as it was and asks for no sync, so the user
            // can simply try again from the same entry.
            EXPECT_EQ(pending, std::vector<sync::CheckedInvitation>{sent});
            EXPECT_EQ(sync_requests, 0);
        } else if (c.shared) {
            ASSERT_TRUE(*got) << got->error().diagnostic();
            EXPECT_TRUE(std::holds_alternative<sync::ItemAccess>(**got));
            // Access was given directly, so the invitation leaves the list, and one sync is
            // requested.
            EXPECT_TRUE(pending.empty());
            EXPECT_EQ(sync_requests, 1);
        } else {
            ASSERT_TRUE(*got) << got->error().diagnostic();
            ASSERT_TRUE(std::holds_alternative<sync::CheckedInvitation>(**got));
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0].email, "bea@example.com");
            // The listed entry has to be the invitation that the callback received, so the screen
            // and the caller hold the same id.
            EXPECT_EQ(pending[0].invitation, std::get<sync::CheckedInvitation>(**got).invitation);
            EXPECT_EQ(sync_requests, 0);
        }
        // Each case starts from no access for Bea and no rows.
        (void)keepers::take_access(*state, owner_vault(), item, bea->id());
        forget_rows();
    }
}

TEST_F(KeepersTest, ResendWithoutAnOpenVaultIsInternalAndSendsNothing) {
    make_globals(false);
    std::optional<CallResult<keepers::KeeperOutcome>> got;
    keepers::resend_keeper_invitation(globals, &globals,
                                      keepers::KeeperEntry{item, sync::IdBytes{1}, "bea@example.com"},
                                      [&](CallResult<keepers::KeeperOutcome> r) { got = std::move(r); });
    // There is no wait here: without an open vault the callback runs before the call returns.
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error(), CallError::internal());
    EXPECT_TRUE(log().empty());
}

TEST_F(KeepersTest, AKeeperWhoAgreedGetsTheItemInOnePut) {
    auto sent =
        keepers::invite_keeper(*state, owner_vault(), item, "bea@example.com", ShareLevel::View, false);
    ASSERT_TRUE(sent) << sent.error().diagnostic();
    const auto invitation = std::get<sync::CheckedInvitation>(*sent);
    // Bea agrees with her own token straight at the service, so the owner's computer doesn't know
    // about it yet. The invitation held above is still the one from before her answer.
    ASSERT_EQ(standin
                  ->call("POST", "v1/backup/keeping/" + standin::uuid_text(invitation.invitation) + "/agree",
                         nlohmann::ordered_json::object(), bea->token())
                  .status,
              204);
    // The resend brings back the agreed invitation.
    auto agreed = keepers::resend_invitation(*state, owner_vault(), backup::keeper_entry(invitation));
    ASSERT_TRUE(agreed) << agreed.error().diagnostic();
    const auto checked = std::get<sync::CheckedInvitation>(*agreed);
    // Sharing below works from this refreshed invitation, so the agreement has to be visible in it
    // first.
    ASSERT_TRUE(checked.agreed);
    standin->reset_requests();
    auto access = keepers::share_with_keeper(*state, owner_vault(), checked);
    ASSERT_TRUE(access) << access.error().diagnostic();
    EXPECT_EQ(count("PUT", "v1/items/" + standin::uuid_text(item.bytes) + "/access/"), 1u);
    bool bea_listed = false;
    // Gathers over the whole list, because the owner may be listed as well and the order of people
    // is not part of the check.
    for (const auto& p : access->people) bea_listed |= p.person == bea->id();
    EXPECT_TRUE(bea_listed);
}

TEST_F(KeepersTest, SharingByEmailLooksThePersonUpThenGrants) {
    auto shared = keepers::share_by_email(*state, owner_vault(), item, " bea@example.com", ShareLevel::Edit);
    ASSERT_TRUE(shared) << shared.error().diagnostic();
    const auto sent = log();
    const auto lookup = std::find_if(
        sent.begin(), sent.end(), [](const std::string& l) { return l.starts_with("GET v1/users/lookup"); });
    const auto grant = std::find_if(sent.begin(), sent.end(),
                                    [](const std::string& l) { return l.starts_with("PUT v1/items/"); });
    // Both requests have to exist before their order is compared, since a missing grant would give
    // end() and pass the comparison.
    ASSERT_NE(lookup, sent.end());
    ASSERT_NE(grant, sent.end());
    EXPECT_LT(lookup, grant);
    // The grant names the person by account id, not by address. That id is what the lookup is for,
    // which is why it has to come first.
    EXPECT_NE(grant->find("/access/user/" + standin::uuid_text(bea->id())), std::string::npos);

    // The owner's own address is a valid account, but an item can't be shared with the person who
    // shares it. The refusal has its own code, which sharing_error_text turns into a sentence.
    auto own = keepers::share_by_email(*state, owner_vault(), item, acc.email, ShareLevel::View);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), CallError::of_code("invalid_grantee"));
}

TEST_F(KeepersTest, RevokesSendTheRightPerson) {
    ASSERT_TRUE(keepers::share_by_email(*state, owner_vault(), item, "bea@example.com", ShareLevel::Edit));
    standin->reset_requests();
    // The service confirms without a list: the owner's item stays.
    standin->hostile("revoke_without_list");
    auto removed = keepers::take_access(*state, owner_vault(), item, bea->id());
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
    // leaving request below needs ordinary answers.
    standin->clear_hostile();
    ASSERT_TRUE(removed) << removed.error().diagnostic();
    EXPECT_EQ(count("DELETE", "v1/items/" + standin::uuid_text(item.bytes) + "/access/user/" +
                                  standin::uuid_text(bea->id())),
              1u);
    // An answer without a list of people must not be read as the loss of the item: the owner took
    // away someone else's access, so the local row stays.
    EXPECT_TRUE(sync::testing::stored_row(*owner, item.bytes).has_value());

    standin->reset_requests();
    (void)keepers::leave_shared_item(*state, owner_vault(), item);
    // Leaving uses the same DELETE path as taking access away, but with the caller's own account
    // id. Only the request matters here, so the call's result is ignored.
    EXPECT_EQ(count("DELETE", "v1/items/" + standin::uuid_text(item.bytes) + "/access/user/" +
                                  standin::uuid_text(acc.id)),
              1u);
}

using testing_support::LocaleGuard;

TEST(SharingErrorText, EveryCodeAndVariant) {
    // A null sentence means that the text has to equal device_keys_message(), so that wording is
    // not repeated in this table.
    struct Case {
        const char* name;
        CallError error;
        const char* en;
    };
    // This mapping differs from describe_error in places. A weak password gets the internal
    // sentence here, and keys_changed has its own advice about the safety code, where
    // describe_error gives the general server sentence.
    const Case cases[] = {
        {"offline", CallError::offline(),
         "Couldn't reach the Kestrava server. Check your connection and try again."},
        {"wrong password", CallError::wrong_password(), "Wrong master password."},
        {"weak password", CallError::weak_password(), "Something went wrong. Try again."},
        {"internal", CallError::internal(), "Something went wrong. Try again."},
        {"not synced", CallError::of_code("not_synced"),
         "This item is still on its way to the server. Try again in a moment."},
        {"rate limited", CallError::of_code("rate_limited"),
         "Too many attempts. Wait a few minutes and try again."},
        {"keys changed", CallError::of_code("keys_changed"),
         "This person's keys changed. Check the safety code with them before sharing."},
        {"own address", CallError::of_code("invalid_grantee"),
         "This item can't be shared with that account."},
        {"invalid request", CallError::of_code("invalid_request"), "Check the e-mail and try again."},
        {"unconfirmed", CallError::of_code("code_unconfirmed"),
         "Couldn't confirm the new code. Make another one to be sure."},
        {"too many", CallError::of_code("too_many_invitations"),
         "Too many invitations are waiting on this item. Cancel one before inviting someone else."},
        {"removed", CallError::of_code("removed_without_code"),
         "The person was removed, but the new code wasn't made. Try again."},
        {"other code", CallError::of_code("account_exists"), "The server refused the request. Try again."},
        {"device keys", CallError::device_keys(), nullptr},
    };
    LocaleGuard en("en");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.en) {
            EXPECT_EQ(sharing_error_text(c.error), c.en);
        } else {
            EXPECT_EQ(sharing_error_text(c.error), device_keys_message());
        }
    }
    LocaleGuard pt("pt-BR");
    // The first check ties the code to its translation key. The second makes sure that the
    // Portuguese text is really another one, since a fallback to English would satisfy the first
    // alone.
    EXPECT_EQ(sharing_error_text(CallError::of_code("not_synced")), i18n::tr("sharing.notSyncedYet"));
    EXPECT_NE(sharing_error_text(CallError::of_code("not_synced")),
              "This item is still on its way to the server. Try again in a moment.");
}

}  // namespace
}  // namespace kestrava::account
