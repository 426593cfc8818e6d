// Installing and erasing the local account: files and modes, the cached session and kept key,
// refusals that leave an existing vault and its secrets alone, and failures that take back
// everything they wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "join/complete_recovery.hpp"
#include "join/local_account.hpp"
#include "join/stored_recovery.hpp"
#include "join_fixture.hpp"
#include "kestrava/vault/db/error.hpp"

namespace kestrava::account {
namespace {

using testing::LocalJoin;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::write_file;

// Installs, opens and erases a local account in a temporary folder with fake key stores, without
// any service. LocalJoin::make() supplies a joined account, install_local_account turns it into
// files, a cached session and a kept unlock key, and erase_local_account takes these away again.
// state() builds the AccountState on first use and then returns the same one, so the steps of a
// test share its sessions, kept key and usage table. The data folder is a subfolder that does not
// exist until a test or the code under test creates it.
class LocalAccountTest : public ::testing::Test {
  protected:
    std::filesystem::path data() const { return dir.path() / "data"; }
    std::shared_ptr<AccountState> state() {
        if (!state_) state_ = testing::make_account_state(data(), enclave, device_keys);
        return state_;
    }
    bool exists(const char* name) const { return std::filesystem::exists(data() / name); }

    testing_support::TempFolder dir;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device_keys;
    // Declared last so that it is destroyed first, while the key stores and the folder it was
    // built from still exist.
    std::shared_ptr<AccountState> state_;
};

TEST_F(LocalAccountTest, InstallWritesPrivateFilesCachesTheSessionAndKeepsTheKey) {
    const auto made = LocalJoin::make();
    auto s = state();
    // Creating the folder beforehand gives it default permissions, so the 0700 checked below has
    // to be set by the install. The recovery.json placed in it must be gone afterwards.
    std::filesystem::create_directories(data());
    write_file(data() / "recovery.json", "{}");
    auto opened = join::install_local_account(*s, made.joined, made.device_key);
    ASSERT_TRUE(opened) << opened.error().diagnostic();
    EXPECT_TRUE(opened->is_unlocked());
    EXPECT_EQ(opened->account.id, made.joined.account_id);
    EXPECT_EQ(opened->account.device_id, made.joined.device_id);
    EXPECT_EQ(mode_of(data()), 0700u);
    EXPECT_EQ(mode_of(data() / "vault.sqlite"), 0600u);
    EXPECT_EQ(mode_of(data() / "device.json"), 0600u);
    EXPECT_FALSE(exists("recovery.json"));
    ASSERT_TRUE(s->sessions.entry);
    EXPECT_EQ(s->sessions.entry->session.token.view(), "token-1");
    EXPECT_EQ(s->sessions.entry->session.expires_at, "2030-01-01T00:00:00Z");
    EXPECT_EQ(s->sessions.entry->obtained, std::chrono::seconds(500));
    EXPECT_TRUE(s->kept.held);
    // This form of std::equal takes its length from the kept key alone, so the joined key must be
    // at least as long.
    EXPECT_TRUE(std::equal(s->kept.key.begin(), s->kept.key.end(), made.joined.account_unlock_key.data()));
    const auto stored = read_device_secrets(s->device_secrets);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->sealedRecoveryCode.has_value());
}

TEST_F(LocalAccountTest, SignInInstallKeepsNoRecoveryCode) {
    // With false the joined account carries no recovery code, as after a sign-in, and the stored
    // secrets must then leave the field empty instead of sealing a blank.
    const auto made = LocalJoin::make(false);
    auto s = state();
    ASSERT_TRUE(join::install_local_account(*s, made.joined, made.device_key));
    const auto stored = read_device_secrets(s->device_secrets);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->sealedRecoveryCode.has_value());
}

TEST_F(LocalAccountTest, AnExistingVaultAndItsSecretsStayUntouched) {
    const auto first = LocalJoin::make();
    auto s = state();
    ASSERT_TRUE(join::install_local_account(*s, first.joined, first.device_key));
    const std::string vault_before = read_file(data() / "vault.sqlite");
    const std::string device_before = read_file(data() / "device.json");
    // The number of live device keys is compared as well, because a refused install could leave
    // the files alone and still leave a new key in the store.
    const auto keys_before = device_keys.live_keys();

    const auto second = LocalJoin::make();
    auto again = join::install_local_account(*s, second.joined, second.device_key);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), CallError::internal());
    EXPECT_EQ(read_file(data() / "vault.sqlite"), vault_before);
    EXPECT_EQ(read_file(data() / "device.json"), device_before);
    EXPECT_EQ(device_keys.live_keys(), keys_before);
}

TEST_F(LocalAccountTest, RefusalsLeaveNoFilesBehind) {
    struct Case {
        const char* name;
        // Alters one part of an otherwise valid account, so each expected error has a single
        // cause.
        std::function<void(LocalJoin&)> spoil;
        CallError expected;
    };
    // The first two rows stop the keyset from opening: it is sealed under the unlock key, the
    // account id and the version, so a changed key or version reads as a wrong password. In the
    // third it opens, but its public keys do not match the announced ones, which is an internal
    // error.
    const Case cases[] = {
        {"wrong unlock key", [](LocalJoin& m) { m.joined.account_unlock_key.data()[0] ^= 1; },
         CallError::wrong_password()},
        {"other keyset version", [](LocalJoin& m) { m.joined.keyset_version = 2; },
         CallError::wrong_password()},
        {"public keys differ", [](LocalJoin& m) { m.joined.signing_public_key[3] ^= 1; },
         CallError::internal()},
        {"parallelism 0", [](LocalJoin& m) { m.joined.kdf.params.parallelism = 0; }, CallError::internal()},
        {"parallelism 65", [](LocalJoin& m) { m.joined.kdf.params.parallelism = 65; }, CallError::internal()},
        {"iterations 0", [](LocalJoin& m) { m.joined.kdf.params.iterations = 0; }, CallError::internal()},
        {"iterations 65", [](LocalJoin& m) { m.joined.kdf.params.iterations = 65; }, CallError::internal()},
        {"memory below the service minimum", [](LocalJoin& m) { m.joined.kdf.params.memory_kib = 19'455; },
         CallError::internal()},
        {"memory above 4 GiB", [](LocalJoin& m) { m.joined.kdf.params.memory_kib = 4'194'305; },
         CallError::internal()},
        {"work above the desktop bound",
         [](LocalJoin& m) {
             // Memory is one KiB under the 4'194'305 refused above and passes are one under the
             // refused 65, so it is the two together that exceed the bound.
             m.joined.kdf.params = {4'194'304, 64, 4};
         },
         CallError::internal()},
        // The vault refuses a version above the signed range after building its file.
        {"keyset version out of range",
         [](LocalJoin& m) {
             // 2^63 is 9223372036854775808, one more than a signed 64-bit integer holds. The
             // keyset is sealed again under this version, since otherwise the install would end
             // earlier with wrong_password, as in the second row.
             m.joined.keyset_version = std::uint64_t{1} << 63;
             auto sealed = vault::seal_keyset(m.keyset, m.joined.account_unlock_key, m.joined.account_id,
                                              m.joined.keyset_version);
             m.joined.keyset = *sealed;
         },
         CallError::internal()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder and key stores in place of the fixture's, so leftovers of
        // one cannot hide or cause a failure in the next.
        testing_support::TempFolder folder;
        platform::FakeEnclaveKeys e;
        platform::FakeDeviceKeys d;
        auto s = testing::make_account_state(folder.path(), e, d);
        auto made = LocalJoin::make();
        c.spoil(made);
        auto result = join::install_local_account(*s, made.joined, made.device_key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        // SQLite's companion files are checked too, because a case that fails after the database
        // was built could leave them behind.
        for (const char* name : {"vault.sqlite", "vault.sqlite-wal", "vault.sqlite-shm",
                                 "vault.sqlite-journal", "device.json"}) {
            EXPECT_FALSE(std::filesystem::exists(folder.path() / name)) << name;
        }
        EXPECT_EQ(d.live_keys(), 0u);
        EXPECT_FALSE(s->sessions.entry);
        EXPECT_FALSE(s->kept.held);
    }
}

TEST_F(LocalAccountTest, FailingKeyStoreIsDeviceKeysWithNothingWritten) {
    const auto made = LocalJoin::make();
    auto s = state();
    // Only sealing fails here. The install must report the key store's error and leave neither
    // file, so secrets have to be sealed before anything stays on disk.
    device_keys.fail.seal = true;
    auto result = join::install_local_account(*s, made.joined, made.device_key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CallError::DeviceKeys);
    EXPECT_FALSE(exists("device.json"));
    EXPECT_FALSE(exists("vault.sqlite"));
}

TEST_F(LocalAccountTest, EraseRemovesTheAccountAndKeepsThePreferences) {
    const auto made = LocalJoin::make();
    auto s = state();
    {
        // The opened vault lives only in this block, so the database is closed before the files
        // around it are overwritten and erased.
        auto opened = join::install_local_account(*s, made.joined, made.device_key);
        ASSERT_TRUE(opened);
    }
    for (const char* name : {"settings.json", "shortcut.json", "extensions.json", "usage.json",
                             "recovery.json", "quick-unlock.json", "vault.sqlite-wal", "vault.sqlite-shm"}) {
        write_file(data() / name, "{}");
    }
    // Gives the in-memory usage table an entry, so that the check for an empty table after the
    // erase means something.
    s->usage.table[vault::new_item_id()] = {1, 2};
    ASSERT_TRUE(join::erase_local_account(*s));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(data()))
        left.push_back(entry.path().filename());
    // A directory iterator has no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"extensions.json", "settings.json", "shortcut.json"}));
    EXPECT_FALSE(s->sessions.entry);
    EXPECT_FALSE(s->kept.held);
    // Clearing the held flag is not enough: the bytes of the unlock key must be overwritten with
    // zeros.
    EXPECT_TRUE(std::all_of(s->kept.key.begin(), s->kept.key.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(s->usage.table.empty());
    EXPECT_EQ(device_keys.live_keys(), 0u);
}

TEST_F(LocalAccountTest, EraseOfAnEmptyFolderSucceedsQuietly) {
    auto s = state();
    ::testing::internal::CaptureStderr();
    // The data folder was never created. Files that are not there count as already erased, so the
    // call succeeds and prints nothing.
    EXPECT_TRUE(join::erase_local_account(*s));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LocalAccountTest, EraseGoesOnPastUsageButStopsAtTheVault) {
    auto s = state();
    // A folder that is not empty cannot be removed like a file, which makes this one step fail.
    // Losing usage.json is only reported: the erase still succeeds and device.json is gone.
    std::filesystem::create_directories(data() / "usage.json" / "x");
    write_file(data() / "device.json", "{}");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(join::erase_local_account(*s));
    const std::string first = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(first.find("kestrava: could not remove " + (data() / "usage.json").string() + ": "),
              std::string::npos);
    EXPECT_FALSE(exists("device.json"));

    // The same obstacle in place of the vault is fatal. usage.json is still blocked as well, so
    // the output holds more than one message and is searched, not compared whole.
    std::filesystem::create_directories(data() / "vault.sqlite" / "x");
    write_file(data() / "vault.sqlite-wal", "wal");
    ::testing::internal::CaptureStderr();
    auto result = join::erase_local_account(*s);
    const std::string second = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CallError::internal());
    EXPECT_NE(second.find("kestrava: could not remove " + (data() / "vault.sqlite").string() + ": "),
              std::string::npos);
    // The erase stops at the vault, so the write-ahead log beside it is not deleted while the
    // vault itself remains.
    EXPECT_TRUE(exists("vault.sqlite-wal"));
}

TEST_F(LocalAccountTest, QuickUnlockOpensTheInstalledVaultOnlyWhenEnrolled) {
    auto s = state();
    // Nothing is installed yet, so there is no enrolment to open with and the call must fail.
    EXPECT_FALSE(join::open_vault(*s, "open the vault"));
    const auto made = LocalJoin::make();
    ASSERT_TRUE(join::install_local_account(*s, made.joined, made.device_key));
    // The install wrote the enrolment itself, which is why the call below can open the vault
    // without a password.
    ASSERT_TRUE(exists("quick-unlock.json"));
    auto opened = join::open_vault(*s, "open the vault");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->is_unlocked());
    EXPECT_EQ(opened->account.id, made.joined.account_id);
}

}  // namespace
}  // namespace kestrava::account
