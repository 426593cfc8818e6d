// Changing the master password against the stand-in run as a process, on two computers of one
// account with their own data folders: the row each keeps, which password opens it after a
// lock (quick unlock included), a refused upload, the vault's lock during the derivation, a
// commit that finds the row moved, and the adoption of a change made elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "account/sync_run.hpp"
#include "account_server_fixture.hpp"
#include "i18n/translations.hpp"
#include "kestrava/sync/client/account_calls.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/account_keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "locked/password_unlock.hpp"
#include "locked/quick_unlock.hpp"
#include "profile/password_change.hpp"
#include "settings/prefs.hpp"

namespace kestrava::account::testing {
namespace {

// The password that the fixture's account starts with, and below it one that passes the strength
// check.
constexpr std::string_view kOld = "correct horse 1";
constexpr std::string_view kNew = "a far better one 77";

vault::SecretString typed(std::string_view text) {
    return vault::SecretString(text);
}

// The keyring question is answered with a fixed yes, so the unlock doesn't depend on whether the
// machine running the tests has a keyring.
locked::UnlockEnvironment unlock_here() {
    locked::UnlockEnvironment env;
    env.keyring_running = [] { return true; };
    return env;
}

// What a lock and a password unlock on this computer give: "" when it opens, else the text.
std::string unlock_text(AccountState& state, std::string_view password) {
    // The opened vault is dropped at once and not installed in the fixture, so this tests a
    // password without changing what the other calls see.
    auto opened = locked::unlock_vault_task(state, typed(password), unlock_here());
    if (opened) return "";
    return describe_error(opened.error());
}

// Opens the file again instead of asking the open vault, so comparisons show what was really
// written to disk. If it can't be opened, the EXPECT fails and an empty row is returned.
vault::db::AccountRow stored_row(const AccountState& state) {
    auto reopened = vault::db::open_vault_database(state.vault_path);
    EXPECT_TRUE(reopened);
    return reopened ? reopened->account : vault::db::AccountRow{};
}

void set_quick_unlock_setting(const AccountState& state, bool on) {
    // Loads the saved settings first and changes one field, so the other preferences are written
    // back as they were.
    settings::Prefs prefs = settings::load_settings(state.settings_path);
    prefs.quickUnlock = on;
    ASSERT_TRUE(settings::save_settings(prefs, state.settings_path));
}

class PasswordChange : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Some tests compare whole English sentences from describe_error, so the language is fixed
        // for them.
        i18n::set_current_locale("en");
    }
    void TearDown() override { i18n::set_current_locale(saved_locale); }
    // Initialised when the fixture object is built, which is before SetUp changes the language, so
    // TearDown puts back the earlier one.
    std::string saved_locale = i18n::current_locale();
};

TEST_F(PasswordChange, RefusalsBeforeTheUploadSendNothing) {
    struct Case {
        const char* name;
        std::string_view current;
        std::string_view fresh;
        CallError error;
    };
    // A weak new password is refused before the current one is checked.
    const Case cases[] = {
        {"wrong current password", "not the password", kNew, CallError::wrong_password()},
        {"weak new password", "not the password", "Zq8#mK2!p", CallError::weak_password()},
    };
    const auto before = stored_row(*state);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = profile::change_master_password(*state, vault, typed(c.current), typed(c.fresh));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // Both refusals are decided on this computer: even a wrong current password is found from
        // the local row, without a single request.
        EXPECT_TRUE(log().empty());
        EXPECT_EQ(stored_row(*state), before);
    }
}

TEST_F(PasswordChange, TwoChangesGiveTwoVersionsWithNewSalts) {
    auto first = profile::change_master_password(*state, vault, typed(kOld), typed(kNew));
    ASSERT_TRUE(first) << first.error().diagnostic();
    // The version rises by one with each change. If the account starts at 1, the first change
    // gives 2 and the second gives 3, and the service and the local row both end at 3.
    EXPECT_EQ(first->keyset_version, acc.keyset_version + 1);
    EXPECT_NE(first->kdf.salt, acc.salt);
    // The first change is already in force, so the current password here is the new one.
    auto second = profile::change_master_password(*state, vault, typed(kNew), typed("yet another one 88!"));
    ASSERT_TRUE(second) << second.error().diagnostic();
    EXPECT_EQ(second->keyset_version, acc.keyset_version + 2);
    EXPECT_NE(second->kdf.salt, first->kdf.salt);
    // The service holds the last one, and so does the local row, which the new password opens.
    auto at_service = fetch_account_record(*state);
    ASSERT_TRUE(at_service);
    EXPECT_EQ(at_service->keyset_version, acc.keyset_version + 2);
    EXPECT_EQ(at_service->kdf.salt, second->kdf.salt);
    const auto row = stored_row(*state);
    EXPECT_EQ(row.keyset_version, acc.keyset_version + 2);
    // The row needs the same salt as the service's record, because the unlock key is derived from
    // the password together with this salt.
    EXPECT_EQ(row.salt, second->kdf.salt);
    EXPECT_EQ(row.kdf_memory_kib, vault::kMinServiceKdfParams.memory_kib);
    EXPECT_TRUE(confirm_master_password(*state, typed("yet another one 88!")));
    EXPECT_EQ(confirm_master_password(*state, typed(kOld)).error(), CallError::wrong_password());
}

TEST_F(PasswordChange, TheUploadCarriesASignedLoginKeyForTheNextVersion) {
    // Runs only the derivation, without upload or commit, so the material can be looked at before
    // it goes anywhere.
    auto change = profile::spawn_keyset_derivation(*state, vault, typed(kNew));
    ASSERT_TRUE(change);
    // Ties the new login key to this account and to the next keyset version. The test rebuilds it
    // from the upload's own fields, so a signature made over another version or key would not
    // verify.
    const auto t =
        vault::login_key_transcript(acc.id, change->upload.keyset_version, change->upload.login_public_key);
    EXPECT_EQ(t.size(), 93u);
    EXPECT_EQ(change->upload.keyset_version, acc.keyset_version + 1);
    // The upload carries the next version, while base_version keeps the one it was derived from.
    // The commit can then tell whether the row has moved in between.
    EXPECT_EQ(change->base_version, acc.keyset_version);
    // Verified with the uploaded login key itself, so the signature shows that its private half
    // was at hand when the upload was made.
    EXPECT_TRUE(
        vault::ed25519_verify(change->upload.login_public_key, t, change->upload.login_key_signature));
    // Sealed under the new key: the stored form opens with it to the same keys.
    auto parts = vault::db::split_sealed_blob(change->upload.sealed_keyset);
    ASSERT_TRUE(parts);
    // Opening takes the account id and the new version again, along with the new unlock key. The
    // stored blob first has to be split into its nonce and ciphertext.
    auto opened = vault::open_keyset({parts->nonce, parts->ciphertext}, change->account_unlock_key, acc.id,
                                     change->upload.keyset_version);
    ASSERT_TRUE(opened);
    // A password change seals the same keys anew and doesn't replace them. What was encrypted to
    // this account or signed by it earlier stays valid.
    EXPECT_EQ(opened->signing_key.public_key(), acc.keyset.signing_key.public_key());
}

TEST_F(PasswordChange, LockedOrRefusedLeavesTheRowAndTheOldPassword) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        CallError error;
        const char* line;
    };
    // The first row is a plain refusal. In the second the service answers the upload, but with a
    // salt other than the one sent, and the client must treat that answer as invalid rather than
    // store it.
    const Case cases[] = {
        {"refused upload",
         [this] {
             standin->script(scripted("PUT", "v1/account/keyset", 409, R"({"error":"version_conflict"})"));
         },
         CallError::of_code("version_conflict"), ""},
        {"answer with another salt",
         [this] {
             standin->hostile("echo_drift", {{"in", "keyset"}, {"what", "salt"}});
         },
         CallError::of_code("invalid_response"), "kestrava: server error: "},
    };
    const auto before = stored_row(*state);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ::testing::internal::CaptureStderr();
        // Every row can use the old password as the current one, because a failed change leaves
        // the local row untouched.
        auto result = profile::change_master_password(*state, vault, typed(kOld), typed(kNew));
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        // Exactly one upload: neither a refusal nor a bad answer is tried again.
        EXPECT_EQ(count("PUT", "v1/account/keyset"), 1u);
        // The row may be written only after the answer was accepted. Writing it earlier would
        // leave this computer with a password that the service never confirmed.
        EXPECT_EQ(stored_row(*state), before);
        // Clears the misbehaviour and the log after each row, so the next row starts clean and the
        // count for the locked vault below can be zero.
        standin->clear_hostile();
        standin->reset_requests();
    }
    (void)vault.take();
    EXPECT_EQ(unlock_text(*state, kOld), "");

    // Locked: nothing is derived or sent.
    (void)vault.take();
    ::testing::internal::CaptureStderr();
    // The vault was taken out above, so there are no keys to seal again. The result is internal,
    // and the reason goes only to stderr.
    auto locked = profile::change_master_password(*state, vault, typed(kOld), typed(kNew));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), CallError::internal());
    EXPECT_NE(err.find("kestrava: vault error: the vault is locked\n"), std::string::npos) << err;
    EXPECT_EQ(count("PUT", "v1/account/keyset"), 0u);
}

TEST_F(PasswordChange, VaultReadersGoOnWhileTheNewKeysAreDerived) {
    const auto item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
    ASSERT_TRUE(vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    // The first latch tells the test that the derivation has begun, and the second keeps it there
    // until the read has been tried. Together they replace guesses about timing.
    std::latch deriving(1);
    std::latch release(1);
    const profile::MasterKeyDerivation held = [&](std::string_view password, const vault::AccountKey& key,
                                                  const vault::IdBytes& id, const vault::Salt& salt,
                                                  const vault::KdfParams& params) {
        deriving.count_down();
        release.wait();
        // Goes on to the real derivation once released, so the change can finish normally and its
        // result can be checked at the end.
        return vault::unlock_with_master_password(password, key, id, salt, params);
    };
    std::optional<CallResult<sync::CheckedAccount>> changed;
    std::thread change(
        [&] { changed = profile::change_master_password(*state, vault, typed(kOld), typed(kNew), held); });
    deriving.wait();
    // The read runs on its own thread, so the test can give up waiting after ten seconds. Read
    // directly, a held lock would hang the test, since the release comes only afterwards.
    auto read = std::async(std::launch::async, [&] {
        return vault
            .with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, item.id); })
            .has_value();
    });
    // A derivation holding the vault's lock would keep the read waiting until the latch opens.
    const bool read_first = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Comes before the checks because the changing thread waits on it. The checks up to the join
    // are EXPECT for the same reason: leaving early would destroy a std::thread that is still
    // joinable and end the process.
    release.count_down();
    EXPECT_TRUE(read_first);
    EXPECT_TRUE(read.get());
    // The other thread writes changed without a lock, so it may be read only after the join.
    change.join();
    ASSERT_TRUE(changed && *changed) << changed->error().diagnostic();
}

TEST_F(PasswordChange, ACommitFindingTheRowMovedWritesNothing) {
    auto change = profile::spawn_keyset_derivation(*state, vault, typed(kNew));
    ASSERT_TRUE(change);
    // Another writer took the row to the next version meanwhile.
    auto other = profile::spawn_keyset_derivation(*state, vault, typed("yet another one 88!"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(profile::commit_keyset_change(vault, *other));
    const auto moved = stored_row(*state);
    ::testing::internal::CaptureStderr();
    // The row is now past this change's base version. Writing it would silently replace the other
    // password, so the commit has to refuse.
    auto late = profile::commit_keyset_change(vault, *change);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), CallError::internal());
    EXPECT_NE(err.find("kestrava: vault error: "), std::string::npos);
    EXPECT_EQ(stored_row(*state), moved);
    // The row already holding the very change counts as committed.
    EXPECT_TRUE(profile::commit_keyset_change(vault, *other));
    EXPECT_EQ(stored_row(*state), moved);
}

TEST_F(PasswordChange, QuickUnlockTakesTheNewKeyOnlyWhenItIsOn) {
    set_quick_unlock_setting(*state, false);
    auto off = profile::change_master_password(*state, vault, typed(kOld), typed(kNew));
    ASSERT_TRUE(off);
    // With the setting off the change must not leave the new key on this computer in an enrolment
    // that the user never asked for.
    EXPECT_FALSE(std::filesystem::exists(state->quick_unlock_path));
    set_quick_unlock_setting(*state, true);
    auto on = profile::change_master_password(*state, vault, typed(kNew), typed("yet another one 88!"));
    ASSERT_TRUE(on);
    // The same operation writes the enrolment once the setting is on. This is checked before the
    // unlock, so a missing file is told apart from one with a wrong key.
    ASSERT_TRUE(std::filesystem::exists(state->quick_unlock_path));
    (void)vault.take();
    auto quick = locked::quick_unlock_vault(*state, "unlock", std::chrono::system_clock::now());
    ASSERT_TRUE(quick);
    // Quick unlock opened the vault without a password, at the version of the second change, so
    // the enrolment was made with the newest key and not an earlier one.
    EXPECT_EQ(quick->account.keyset_version, acc.keyset_version + 2);
}

// Computer A is the fixture's; B is a second computer of the same account.
class TwoComputers : public PasswordChange {
  protected:
    void SetUp() override {
        PasswordChange::SetUp();
        if (HasFatalFailure()) return;
        // Gives B its own state and vault for the same account, so the two computers share nothing
        // but the service.
        set_up_computer(b, "desk");
        if (HasFatalFailure()) return;
        // Both computers sync once, so what the setup left to send or fetch is done before a test
        // begins, and the log is then cleared.
        ASSERT_TRUE(run_sync_work(*state, vault));
        ASSERT_TRUE(run_sync_work(*b.state, b.vault));
        standin->reset_requests();
    }
    Computer b;
};

TEST_F(TwoComputers, AChangeOnOneMakesTheOtherAskForTheNewPassword) {
    const auto item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
    ASSERT_TRUE(
        b.vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    // B unlocked with the old password and quick unlock on: its enrolment holds the old key.
    set_quick_unlock_setting(*b.state, true);
    (void)b.vault.take();
    // A full password unlock with the setting on is what stores the enrolment. It has to happen
    // before A's change, so that it holds a key that is about to become outdated.
    auto unlocked_b = locked::unlock_vault_task(*b.state, typed(kOld), unlock_here());
    ASSERT_TRUE(unlocked_b);
    // The vault was emptied by take(), so the opened one has to be put back before B can sync.
    b.vault.install(std::move(*unlocked_b));

    auto changed = profile::change_master_password(*state, vault, typed(kOld), typed(kNew));
    ASSERT_TRUE(changed) << changed.error().diagnostic();
    const auto row_a = stored_row(*state);
    EXPECT_EQ(row_a.keyset_version, acc.keyset_version + 1);
    EXPECT_NE(row_a.salt, acc.salt);
    (void)vault.take();
    EXPECT_EQ(unlock_text(*state, kOld), "Wrong master password.");
    EXPECT_EQ(unlock_text(*state, kNew), "");

    // B isn't told the new password. Its sync notices the change and fetches the account record
    // once.
    auto report = run_sync_work(*b.state, b.vault);
    ASSERT_TRUE(report) << report.error().diagnostic();
    EXPECT_TRUE(report->account_changed);
    EXPECT_EQ(count("GET", "v1/account"), 1u);
    const auto row_b = stored_row(*b.state);
    EXPECT_EQ(row_b.keyset_version, row_a.keyset_version);
    EXPECT_EQ(row_b.salt, row_a.salt);
    // The sealed keyset is taken over byte for byte. B can't open it without the new password and
    // doesn't need to, because its open vault already holds the same keys.
    EXPECT_EQ(row_b.keyset_ciphertext, row_a.keyset_ciphertext);
    // The open vault keeps working with its keys, and its copy of the row is the new one.
    EXPECT_TRUE(b.vault.with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, item.id); }));
    // Looks at the row kept in memory, while stored_row reads the file. If only the file were
    // updated, later work in this session would go by the old version.
    EXPECT_TRUE(b.vault.with_slot([&](auto& slot) { return slot && slot->account == row_b; }));

    (void)b.vault.take();
    const auto now = std::chrono::system_clock::now();
    // The enrolment still holds the key derived from the old password, which doesn't open the
    // keyset sealed under the new one.
    EXPECT_FALSE(locked::quick_unlock_vault(*b.state, "unlock", now));
    // Failed once: the confirmation is gone, so the next attempt asks for the password.
    EXPECT_FALSE(locked::quick_unlock_fresh(b.state->quick_unlock(), now));
    EXPECT_EQ(unlock_text(*b.state, kOld), "Wrong master password.");
    auto reopened = locked::unlock_vault_task(*b.state, typed(kNew), unlock_here());
    ASSERT_TRUE(reopened);
    b.vault.install(std::move(*reopened));
    // A later run with nothing new changes nothing.
    standin->reset_requests();
    auto again = run_sync_work(*b.state, b.vault);
    ASSERT_TRUE(again);
    // The account record is fetched only when there is something newer to take, not on every run.
    EXPECT_EQ(count("GET", "v1/account"), 0u);
}

TEST_F(TwoComputers, AnUploadThatWasNeverCommittedIsTakenAtTheNextRun) {
    // The service took version + 1 from A, whose local commit never happened.
    auto confirmation = confirm_master_password(*state, typed(kOld));
    ASSERT_TRUE(confirmation);
    auto change = profile::spawn_keyset_derivation(*state, vault, typed(kNew));
    ASSERT_TRUE(change);
    // Uploads by hand and stops there, as if the program had ended between the service's answer
    // and the local commit. The confirmation supplies the current row and login key that the
    // upload needs.
    auto uploaded = run_authorised(*state, [&](const sync::ServiceClient& client, std::string_view token) {
        return sync::upload_keyset(client, token, *confirmation->row, *confirmation->login_key,
                                   change->upload);
    });
    ASSERT_TRUE(uploaded) << uploaded.error().diagnostic();
    EXPECT_EQ(stored_row(*state).keyset_version, acc.keyset_version);

    ASSERT_TRUE(run_sync_work(*state, vault));
    // The next run takes the keyset back from the service, so the new password works here even
    // though this computer never committed it. Otherwise the service and the local row would stay
    // apart.
    EXPECT_EQ(stored_row(*state).keyset_version, acc.keyset_version + 1);
    (void)vault.take();
    EXPECT_EQ(unlock_text(*state, kNew), "");
}

TEST_F(TwoComputers, ARecordWithOtherKeysOrNoNewerVersionIsNotTaken) {
    auto record = fetch_account_record(*b.state);
    ASSERT_TRUE(record);
    const auto before = stored_row(*b.state);
    struct Case {
        const char* name;
        std::function<void(sync::CheckedAccount&)> edit;
    };
    // Apart from the first row, each edit also raises the version, so the record is newer and has
    // to be refused for its other fault. Flipping one bit of a key or id is enough to make it
    // another one.
    const Case cases[] = {
        {"same version", [](sync::CheckedAccount&) {}},
        {"another signing key",
         [](sync::CheckedAccount& r) {
             ++r.keyset_version;
             r.signing_public_key[0] ^= 1;
         }},
        {"another encryption key",
         [](sync::CheckedAccount& r) {
             ++r.keyset_version;
             r.encryption_public_key[0] ^= 1;
         }},
        {"another account",
         [](sync::CheckedAccount& r) {
             ++r.keyset_version;
             r.id[0] ^= 1;
         }},
        {"parameters under the service minimum",
         [](sync::CheckedAccount& r) {
             ++r.keyset_version;
             r.kdf.params = {8, 1, 1};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row edits its own copy, so a fault from one row doesn't carry over into the next.
        sync::CheckedAccount edited = *record;
        c.edit(edited);
        auto adopted = profile::adopt_newer_keyset(b.vault, edited);
        // Not taking a record is a normal answer, not an error: the call succeeds and holds false.
        // A check of the outer result alone would miss a record that was wrongly taken.
        ASSERT_TRUE(adopted);
        EXPECT_FALSE(*adopted);
        EXPECT_EQ(stored_row(*b.state), before);
    }
}

}  // namespace
}  // namespace kestrava::account::testing
