// Unlocking a real vault.sqlite with the master password and with quick unlock, over provider
// doubles and small key-derivation costs: outcomes, what is logged, and that a failure
// leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QThreadPool>
#include <chrono>
#include <csignal>
#include <latch>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "account/account_state.hpp"
#include "account/call_error.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locked/password_unlock.hpp"
#include "locked/quick_unlock.hpp"
#include "locked_fixture.hpp"
#include "qt_app.hpp"
#include "temp_folder.hpp"

namespace kestrava::locked {
namespace {

using account::CallError;
using namespace std::chrono_literals;
using testing_support::file_bytes;
using testing_support::kNow;
using testing_support::kPassword;
using testing_support::UnlockFixture;

TEST_F(UnlockFixture, RightPasswordOpensKeepsTheKeyAndEnrolsQuickUnlock) {
    // The task is called directly on the test's thread, so its effects on the state and the files
    // can be checked as soon as it returns.
    auto opened = unlock_vault_task(*state, vault::SecretString(kPassword), env());
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->is_unlocked());
    {
        // The kept key is shared with other threads and is read only under its mutex; the block
        // releases it before the enrolment is read.
        std::lock_guard lock(state->kept.mutex);
        EXPECT_TRUE(state->kept.held);
        // Compared with a key the fixture derives separately from the same account and password.
        EXPECT_TRUE(std::equal(state->kept.key.begin(), state->kept.key.end(), unlock_key().data()));
    }
    const auto enrolment = account::read_quick_unlock(state->quick_unlock());
    ASSERT_TRUE(enrolment.has_value());
    // The confirmation time comes from the environment's clock, not the system's, which is why an
    // exact number can be expected.
    EXPECT_EQ(enrolment->passwordConfirmedAt, 1'800'000'000u);
    EXPECT_TRUE(quick_unlock_fresh(state->quick_unlock(), kNow + 10s));
}

// The unlock's own thread turns the account's spare keys kept as API keys into account items,
// as the session's install would, so that the main thread has no pass over every item left.
TEST_F(UnlockFixture, TheAccountsOwnSpareKeysAreAccountItemsBeforeTheVaultIsHandedOver) {
    // Makes an API key item whose secret is written in the recovery code format, with key bytes
    // counting up from the seed. Both items are built alike; key_id tells whether the key belongs
    // to this account.
    const auto spare = [](std::uint8_t seed, const std::string& key_id) {
        vault::Key16 key;
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
        vault::ApiKey api;
        api.key_id = vault::SecretString(key_id);
        api.secret = vault::format_secret_key(key, vault::kRecoveryCodePrefix);
        vault::Item item = vault::new_item(std::move(api), 1'700'000'000'000);
        item.id = vault::db::testing::item_of(seed);
        item.title = vault::SecretString("Kestrava");
        return item;
    };
    std::string email;
    {
        // The items are saved through a separate handle that closes with the block, before the
        // unlock opens the file itself.
        auto v = vault::db::open_vault_database(folder / "vault.sqlite");
        ASSERT_TRUE(v.has_value());
        ASSERT_TRUE(vault::db::unlock_vault(*v, unlock_key()).has_value());
        email = v->account.email;
        ASSERT_TRUE(vault::db::save_item(*v, spare(1, email)).has_value());
        ASSERT_TRUE(vault::db::save_item(*v, spare(2, "someone.else@example.com")).has_value());
    }
    auto opened = unlock_vault_task(*state, vault::SecretString(kPassword), env());
    ASSERT_TRUE(opened.has_value());
    auto own = vault::db::read_item(*opened, vault::db::testing::item_of(1));
    ASSERT_TRUE(own.has_value());
    // get_if returns null while the item is still an API key, so this check is what shows that the
    // conversion took place.
    const auto* code = std::get_if<vault::AccountCode>(&own->content);
    ASSERT_NE(code, nullptr) << "the account's own spare key is an account item";
    EXPECT_EQ(code->email, email);
    auto other = vault::db::read_item(*opened, vault::db::testing::item_of(2));
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(std::holds_alternative<vault::ApiKey>(other->content)) << "another person's stays";
}

// The rows are read from the file while the keys are derived; what the unlock keeps for the
// window is the listing of the vault it hands over, also after failed tries that read them too.
TEST_F(UnlockFixture, TheRowsListedAheadAreTheHandedOverVaultsRowsAfterFailedTriesToo) {
    {
        auto v = vault::db::open_vault_database(folder / "vault.sqlite");
        ASSERT_TRUE(v.has_value());
        ASSERT_TRUE(vault::db::unlock_vault(*v, unlock_key()).has_value());
        std::vector<vault::Item> items;
        for (int i = 0; i < 300; ++i) {  // enough that the rows open on the read pool
            vault::Item item =
                vault::db::testing::sample_login(static_cast<std::uint8_t>(i), "Site " + std::to_string(i));
            // The seed is a single byte, so items 0 and 256 both pass 0. Byte 15 takes the upper
            // part, 0 for the first and 1 for the second, which keeps their ids apart.
            item.id.bytes[15] = static_cast<std::uint8_t>(i >> 8);
            items.push_back(std::move(item));
        }
        ASSERT_TRUE(vault::db::save_items(*v, items, std::nullopt).has_value());
        // The first, the last and one in between go to the trash with different times (1000, 1064
        // and 1299), leaving 297 of the 300 items live.
        for (const int at : {0, 64, 299})
            ASSERT_TRUE(vault::db::mark_item_trashed(*v, items[at].id, 1000 + at).has_value());
    }
    // The fixture took its copy before these items were saved, so the bytes are read again to
    // compare with.
    vault_before = file_bytes(folder / "vault.sqlite");
    struct Case {
        const char* name;
        std::vector<std::string> failed_tries;
    };
    // The cases share one state and run in order, so the tries with wrong passwords also follow
    // earlier successful unlocks.
    const Case cases[] = {
        {"the right password", {}},
        {"a wrong password first", {"correct horse"}},
        {"two wrong passwords first", {"", "correct horse battery"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& wrong : c.failed_tries) {
            auto refused = unlock_vault_task(*state, vault::SecretString(wrong), env());
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error(), CallError::wrong_password());
            // From the second case on, this also covers the successful unlock before it, which
            // must have left the file's bytes as they were.
            EXPECT_EQ(file_bytes(folder / "vault.sqlite"), vault_before);
        }
        auto opened = unlock_vault_task(*state, vault::SecretString(kPassword), env());
        ASSERT_TRUE(opened.has_value());
        // Takes the listing made during the unlock, before anything else is asked of the vault.
        auto ahead = vault::db::take_rows_listed_ahead(*opened);
        ASSERT_TRUE(ahead.has_value()) << "kept for the window, nothing written since";
        // Emptied before listing again, so that the second listing does not lean on items the
        // vault already holds in memory.
        opened->state->items.clear();
        auto listed = vault::db::list_shared_rows(*opened);
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(ahead->rows.live.size(), 297u);
        // The sizes are asserted before the loop because both lists are read by the same index.
        // The comparison covers the order of the rows as well as their contents.
        ASSERT_EQ(ahead->rows.live.size(), listed->live.size());
        for (std::size_t i = 0; i < listed->live.size(); ++i)
            EXPECT_EQ(ahead->rows.live[i]->item, listed->live[i]->item) << i;
        ASSERT_EQ(ahead->rows.trashed.size(), listed->trashed.size());
        for (std::size_t i = 0; i < listed->trashed.size(); ++i)
            EXPECT_EQ(ahead->rows.trashed[i]->item, listed->trashed[i]->item) << i;
        EXPECT_EQ(ahead->rows.trashed_at, listed->trashed_at);
    }
}

TEST_F(UnlockFixture, FailuresGiveTheirErrorsAndLeaveTheFile) {
    struct Case {
        const char* name;
        // Gets the fixture as a parameter, so the table's lambdas need no captures.
        std::function<void(UnlockFixture&)> arrange;
        std::string password;
        CallError expected;
        std::string shown;
        std::string logged_prefix;  // empty: nothing on standard error
    };
    // Nothing is undone between cases: device.json stays missing after the second, and the keyring
    // stays off after the third. The corrupt database still has to give the internal error, so it
    // must be noticed before the device keys matter.
    const Case cases[] = {
        {"wrong password", [](UnlockFixture&) {}, "correct horse", CallError::wrong_password(),
         "Wrong master password.", ""},
        {"no device.json", [](UnlockFixture& f) { std::filesystem::remove(f.folder / "device.json"); },
         kPassword, CallError::device_keys(), "The keyring didn't respond. Unlock it and try again.", ""},
        {"no keyring",
         [](UnlockFixture& f) {
             // Both sides are set: the key store refuses, and the environment reports that no
             // keyring runs. The Unavailable cause is what gives this case a different text from
             // the missing device.json.
             f.device.store.set_unavailable("no Secret Service");
             f.keyring_running = false;
         },
         kPassword, CallError::device_keys(CallError::DeviceKeysCause::Unavailable),
         "No keyring is running, so this computer can't keep your keys safely.", ""},
        {"corrupt database",
         [](UnlockFixture& f) {
             // The stream is a temporary, closed at the end of the statement, so all 4096 bytes
             // are written before the next line reads the file.
             std::ofstream(f.folder / "vault.sqlite", std::ios::binary | std::ios::trunc)
                 << std::string(4096, 'x');
             f.vault_before = file_bytes(f.folder / "vault.sqlite");
         },
         kPassword, CallError::internal(), "Something went wrong. Try again.", "kestrava: vault error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnlockFixture& f = *this;
        c.arrange(f);
        ::testing::internal::CaptureStderr();
        auto outcome = unlock_vault_task(*state, vault::SecretString(c.password), env());
        // The capture ends before the first assertion, so a failure that leaves the test early
        // cannot leave standard error redirected.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.expected);
        EXPECT_EQ(account::describe_auth_error(outcome.error()), c.shown);
        if (c.logged_prefix.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // Searching backwards from position 0 can only match at the very start, so this tests
            // for a prefix; the rest of the message may vary.
            EXPECT_EQ(err.rfind(c.logged_prefix, 0), 0u) << err;
        }
        EXPECT_EQ(file_bytes(folder / "vault.sqlite"), vault_before);
        // A failed unlock must not leave a key behind in the state.
        std::lock_guard lock(state->kept.mutex);
        EXPECT_FALSE(state->kept.held);
    }
}

TEST_F(UnlockFixture, PoolDeliversOnTheMainThreadAndDroppedWorkIsInternal) {
    // Outcomes reach the callback through the event loop, so an application object has to exist
    // first.
    auto& app = testing_support::qt_app();
    QThreadPool pool;
    // With a single worker, the blocking job below is enough to keep the unlock waiting in the
    // queue.
    pool.setMaxThreadCount(1);
    std::latch release(1);
    pool.start([&release] { release.wait(); });  // holds the only worker
    std::optional<UnlockOutcome> got;
    start_password_unlock(
        pool, state, vault::SecretString(kPassword), [&](UnlockOutcome o) { got = std::move(o); }, env());
    // Has to come before the latch is released, or the freed worker could pick up the unlock.
    // Removing a queued job must still produce an outcome, or the screen would wait in Checking
    // for good.
    pool.clear();  // the queued unlock never runs
    release.count_down();
    pool.waitForDone();
    // The pool is idle by now, so the outcome has been posted; the limit of 50 rounds turns a lost
    // one into a failure instead of a hang.
    for (int i = 0; i < 50 && !got; ++i) app.processEvents();
    // Two layers are checked: the optional tells whether the callback ran, the outcome inside it
    // whether the vault opened.
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error().kind, CallError::Kind::Internal);
    EXPECT_EQ(account::describe_auth_error(got->error()), "Something went wrong. Try again.");

    // Cleared so that the value found below can only come from the second unlock, which is allowed
    // to run.
    got.reset();
    start_password_unlock(
        pool, state, vault::SecretString(kPassword), [&](UnlockOutcome o) { got = std::move(o); }, env());
    pool.waitForDone();
    for (int i = 0; i < 50 && !got; ++i) app.processEvents();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->has_value());
}

// The pool re-enrols quick unlock once the outcome is out, and only after a right password.
TEST_F(UnlockFixture, PoolReenrolsOnlyAfterAnOpenedVault) {
    struct Case {
        const char* name;
        const char* password;
        bool opened;
    };
    const Case cases[] = {
        {"right password", kPassword, true},
        {"wrong password", "not the password", false},
    };
    auto& app = testing_support::qt_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the enrolment from the previous case, so that one found afterwards was made by
        // this unlock.
        account::remove_quick_unlock(state->quick_unlock());
        QThreadPool pool;
        std::optional<UnlockOutcome> got;
        start_password_unlock(
            pool, state, vault::SecretString(c.password), [&](UnlockOutcome o) { got = std::move(o); },
            env());
        // Waits for the whole job, including the enrolment that follows the outcome; reading it as
        // soon as the callback had run could be too early.
        pool.waitForDone();
        for (int i = 0; i < 50 && !got; ++i) app.processEvents();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->has_value(), c.opened);
        const auto enrolment = account::read_quick_unlock(state->quick_unlock());
        ASSERT_EQ(enrolment.has_value(), c.opened);
        if (enrolment) {
            EXPECT_EQ(enrolment->passwordConfirmedAt, 1'800'000'000u);
            EXPECT_TRUE(quick_unlock_fresh(state->quick_unlock(), kNow + 10s));
        }
    }
}

TEST_F(UnlockFixture, Freshness) {
    const auto store = state->quick_unlock();
    EXPECT_FALSE(quick_unlock_fresh(store, kNow));  // no enrolment
    ASSERT_TRUE(account::save_quick_unlock(store, unlock_key().span(), kNow).has_value());
    const auto period = std::chrono::seconds(store.password_period);
    struct Case {
        const char* name;
        std::chrono::system_clock::time_point at;
        std::optional<platform::Bytes> biometry;
        bool fresh;
    };
    // Fresh means from kNow up to, but not including, kNow plus the period, with the same biometry
    // as at enrolment. The double reports the bytes 1, 2, 3, 4 when the enrolment is saved, so a
    // changed value or none at all ends it.
    const Case cases[] = {
        {"just enrolled", kNow, platform::Bytes{1, 2, 3, 4}, true},
        {"a second short of the period", kNow + period - 1s, platform::Bytes{1, 2, 3, 4}, true},
        {"exactly one period old", kNow + period, platform::Bytes{1, 2, 3, 4}, false},
        {"confirmation in the future", kNow - 1s, platform::Bytes{1, 2, 3, 4}, false},
        {"fingers changed", kNow + 1s, platform::Bytes{9}, false},
        {"no biometry", kNow + 1s, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every pass, so no row depends on what an earlier one left in the double.
        enclave.presence.state = c.biometry;
        EXPECT_EQ(quick_unlock_fresh(store, c.at), c.fresh);
    }
}

TEST_F(UnlockFixture, QuickUnlockOpensAndKeepsTheKey) {
    const auto store = state->quick_unlock();
    ASSERT_TRUE(account::save_quick_unlock(store, unlock_key().span(), kNow).has_value());
    auto opened = quick_unlock_vault(*state, "unlock Kestrava", kNow + 5s);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->is_unlocked());
    std::lock_guard lock(state->kept.mutex);
    EXPECT_TRUE(state->kept.held);
    // Unlocking five seconds later leaves the time at the last password entry, so using quick
    // unlock never extends the period.
    EXPECT_EQ(account::read_quick_unlock(store)->passwordConfirmedAt, 1'800'000'000u);  // not moved
}

TEST_F(UnlockFixture, QuickUnlockFailures) {
    const auto store = state->quick_unlock();
    // An enrolment whose sealed value is not 32 bytes.
    const auto enrol_raw = [&](std::span<const std::uint8_t> plain) {
        auto tag = enclave.create_enclave_key();
        ASSERT_TRUE(tag.has_value());
        auto sealed = enclave.seal_with_enclave(*tag, plain);
        ASSERT_TRUE(sealed.has_value());
        // Everything else matches a usable enrolment: a real enclave key, the double's current
        // biometry and a confirmation time equal to kNow. That leaves the length of the sealed
        // value as the reason to fail.
        account::Enrollment e{vault::base64_encode(*tag), vault::base64_encode(*sealed),
                              vault::base64_encode(platform::Bytes{1, 2, 3, 4}), 1'800'000'000u};
        ASSERT_TRUE(account::write_quick_unlock(store.path, e).has_value());
    };
    // One byte below and one above the 32 of a real key, so neither a short nor a long value may
    // be accepted.
    for (std::size_t size : {31u, 33u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> plain(size, 0x5a);
        enrol_raw(plain);
        auto r = quick_unlock_vault(*state, "unlock Kestrava", kNow);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), platform::EnclaveFailure::Failed);
    }
    // Cancelled and locked out come through as the provider's codes.
    ASSERT_TRUE(account::save_quick_unlock(store, unlock_key().span(), kNow).has_value());
    enclave.presence.answer = platform::PresenceAnswer::Cancelled;
    EXPECT_EQ(quick_unlock_vault(*state, "r", kNow).error(), platform::EnclaveFailure::Cancelled);
    // Set back to Present, so that the age of the enrolment is the only thing left to explain the
    // next failure.
    enclave.presence.answer = platform::PresenceAnswer::Present;
    // Not fresh.
    EXPECT_EQ(quick_unlock_vault(*state, "r", kNow + std::chrono::seconds(store.password_period)).error(),
              platform::EnclaveFailure::Failed);
}

TEST_F(UnlockFixture, AKeyThatNoLongerUnlocksMakesTheEnrolmentStale) {
    const auto store = state->quick_unlock();
    // A key of the right length that is not this vault's, so it passes the length check and fails
    // only when the vault is opened with it.
    vault::Key other;
    other[0] = 1;
    ASSERT_TRUE(account::save_quick_unlock(store, other.span(), kNow).has_value());
    ::testing::internal::CaptureStderr();
    auto r = quick_unlock_vault(*state, "r", kNow);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), platform::EnclaveFailure::Failed);
    // The enrolment stays on disk with its time set to 0, which makes it too old at once, so the
    // same useless key is not offered again.
    EXPECT_EQ(account::read_quick_unlock(store)->passwordConfirmedAt, 0u);
    EXPECT_FALSE(quick_unlock_fresh(store, kNow));
    EXPECT_EQ(file_bytes(folder / "vault.sqlite"), vault_before);

    // When the reset cannot be written (no file may grow), the enrolment and its key go.
    ASSERT_TRUE(account::save_quick_unlock(store, other.span(), kNow).has_value());
    // Counted after the second enrolment is saved, so the difference of one below is that
    // enrolment's own key.
    const auto keys_before = enclave.live_keys();
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an ordinary error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to 0. The hard limit stays as it was, because an unprivileged
    // process could not raise it again afterwards.
    const rlimit no_growth{0, old_limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &no_growth), 0);
    (void)quick_unlock_vault(*state, "r", kNow);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // The old handler returns only after the limit has been lifted, so no write in between can end
    // the process.
    std::signal(SIGXFSZ, old_handler);
    // Removing a file needs no growth, so it still works under the limit and takes the place of
    // the reset that could not be written.
    EXPECT_FALSE(std::filesystem::exists(store.path));
    EXPECT_EQ(enclave.live_keys(), keys_before - 1);
}

TEST_F(UnlockFixture, AnUnreadableTrashIsOneLineAndTheUnlockGoesOn) {
    {
        // The connection closes with this block, before the unlock opens the file.
        auto db = vault::db::open_vault_database(folder / "vault.sqlite");
        ASSERT_TRUE(db.has_value());
        // Inserted with plain SQL instead of save_item, so the row holds one-byte blobs that were
        // never sealed and cannot be opened as an item.
        ASSERT_TRUE(
            db->connection.exec("INSERT INTO items VALUES (zeroblob(16), x'00', x'00', 5)").has_value());
    }
    ::testing::internal::CaptureStderr();
    auto opened = unlock_vault_task(*state, vault::SecretString(kPassword), env());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Reading ahead only prepares the listing, so its failure is logged and the vault is handed
    // over all the same.
    EXPECT_TRUE(opened.has_value());
    EXPECT_EQ(err.rfind("kestrava: could not read the vault ahead: ", 0), 0u) << err;
    // Exactly one line break means the failure is reported once, with a message that does not run
    // over several lines.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace kestrava::locked
