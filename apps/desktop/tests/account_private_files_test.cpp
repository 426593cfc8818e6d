// The private-file writer, private folders, device.json and quick-unlock.json.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "account/device_secrets.hpp"
#include "account/kept_key.hpp"
#include "files/private_files.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/testing/waits.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "settings/prefs.hpp"
#include "temp_folder.hpp"

namespace kestrava::account {
namespace {

using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// While it lives, every write that would grow a file beyond `room` bytes fails with "File too
// large", even for root; this stands in for a full disk. (Captured standard error is a file
// too, so tests that capture it leave room for their line.)
class NoRoomToWrite {
  public:
    // Lowers the soft limit alone and keeps the hard one, so the destructor can raise it again
    // without privileges. SIGXFSZ is ignored before the limit drops, because its default action
    // ends the process; when ignored, the write returns an error instead. Both settings hold for
    // the whole process, so an object of this class should live no longer than the write under
    // test.
    explicit NoRoomToWrite(rlim_t room = 0) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit none = old_;
        none.rlim_cur = room;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoRoomToWrite() {
        // The limit goes back first and the handler second, so there is no moment when a write
        // could still raise the signal with its default action in place.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    sighandler_t old_handler_{};
};

// Names in the folder other than `keep`.
std::vector<std::string> other_files(const std::filesystem::path& dir, const std::string& keep) {
    // Looks at this folder's own entries and does not descend. The iterator gives no fixed order,
    // so a caller expecting more than one name would have to sort them.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
}

// Copies into a plain vector so that the content can be compared with the expected arrays.
std::vector<std::uint8_t> bytes(const vault::SecretBytes& b) {
    return {b.begin(), b.end()};
}

// A function that returns a value cannot use ASSERT, so bad base64 is recorded as a failure and
// the test goes on with empty bytes.
vault::SecretBytes decode(const std::string& text) {
    auto d = vault::base64_decode(text);
    EXPECT_TRUE(d) << text;
    return d.value_or(vault::SecretBytes{});
}

TEST(PrivateFiles, TemporaryNames) {
    struct Case {
        const char* target;
        const char* tmp;
    };
    // The ending .json is replaced, not added to, and the folder stays the same. The paths are
    // only computed with, so /d need not exist.
    for (const Case& c :
         {Case{"/d/device.json", "/d/device.tmp"}, Case{"/d/quick-unlock.json", "/d/quick-unlock.tmp"},
          Case{"/d/recovery.json", "/d/recovery.tmp"}, Case{"/d/settings.json", "/d/settings.tmp"}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(files::temporary_path(c.target), c.tmp);
    }
}

TEST(PrivateFiles, FailedWriteLeavesTheTarget) {
    TempFolder dir;
    write_file(dir / "device.json", "old");
    // Declared outside the block so that the result outlives the limit: the checks below run once
    // writing is possible again.
    std::expected<void, std::error_code> written;
    {
        // With no room at all, even the first byte of the new text fails.
        NoRoomToWrite full;
        written = files::write_private_file(dir / "device.json", std::string_view("new"));
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_too_large);
    EXPECT_EQ(read_file(dir / "device.json"), "old");
    EXPECT_EQ(other_files(dir.path(), "device.json"), std::vector<std::string>{});  // no temporary file left
}

// The result is 0600 whatever the file-creation mask, and whatever waits at the old fixed
// temporary name lends nothing to it: a stale world-readable file, a link to a file elsewhere,
// a folder. No temporary file of the write is left.
TEST(PrivateFiles, WritesMode0600AndNeverReusesAStaleTemporaryFile) {
    struct Case {
        const char* name;
        // Sets the obstacle at the temporary name before the write; `elsewhere` is the file a
        // planted link points to.
        std::function<void(const std::filesystem::path& tmp, const std::filesystem::path& elsewhere)> place;
    };
    const Case cases[] = {
        {"nothing there", [](const auto&, const auto&) {}},
        {"stale 0644 file",
         [](const auto& tmp, const auto&) {
             write_file(tmp, "stale");
             std::filesystem::permissions(tmp, std::filesystem::perms(0644));
         }},
        {"link elsewhere",
         [](const auto& tmp, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, tmp); }},
        {"folder", [](const auto& tmp, const auto&) { std::filesystem::create_directory(tmp); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        write_file(dir / "elsewhere", "untouched");
        std::filesystem::permissions(dir / "elsewhere", std::filesystem::perms(0644));
        c.place(dir / "device.tmp", dir / "elsewhere");
        // With a mask of 0 the system removes no permission bits, so the 0600 checked below must
        // come from the writer itself. The mask belongs to the whole process and is put back
        // before ASSERT can leave the test.
        const mode_t old_mask = umask(0);
        auto written = files::write_private_file(dir / "device.json", std::string_view("secret"));
        umask(old_mask);
        ASSERT_TRUE(written);
        EXPECT_EQ(read_file(dir / "device.json"), "secret");
        EXPECT_EQ(mode_of(dir / "device.json"), 0600u);
        // Writing through the planted link would change this file's text, and setting the mode
        // through it would change 0644.
        EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
        EXPECT_EQ(mode_of(dir / "elsewhere"), 0644u);
        auto others = other_files(dir.path(), "device.json");
        // What the case itself planted may stay where it is, so that name is taken out before the
        // list is compared; any other extra name fails.
        std::erase(others, "device.tmp");
        EXPECT_EQ(others, std::vector<std::string>{"elsewhere"});
    }
}

TEST(PrivateFiles, PrivateFolder) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "open");
    std::filesystem::permissions(dir / "open", std::filesystem::perms(0755));
    // A folder that already exists is accepted but narrowed, here from 0755 to 0700.
    ASSERT_TRUE(files::make_private_dir(dir / "open"));
    EXPECT_EQ(mode_of(dir / "open"), 0700u);
    // Neither level exists yet, so missing parents are created too. The mode is checked for the
    // last level.
    ASSERT_TRUE(files::make_private_dir(dir / "a" / "b"));
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);

    write_file(dir / "file", "x");
    ::testing::internal::CaptureStderr();
    // The parent is a regular file, so no folder can be made below it. The failure is reported
    // twice: as a line on standard error with the full path, and as the returned error code.
    auto made = files::make_private_dir(dir / "file" / "sub");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrava: could not create " + (dir / "file" / "sub").string() + ": Not a directory\n");
    EXPECT_EQ(made.error(), std::errc::not_a_directory);
}

TEST(DeviceJson, ExactBytes) {
    // The members are given in the order they are written: key, sealedSecretKey, sealedDeviceKey,
    // sealedRecoveryCode. A missing recovery code is written as null and not left out.
    Stored s{"a2V5", "c2s=", "ZGs=", std::nullopt};
    EXPECT_EQ(
        serialize_stored(s),
        R"({"key":"a2V5","sealedSecretKey":"c2s=","sealedDeviceKey":"ZGs=","sealedRecoveryCode":null})");
    s.sealedRecoveryCode = "cmM=";
    EXPECT_EQ(
        serialize_stored(s),
        R"({"key":"a2V5","sealedSecretKey":"c2s=","sealedDeviceKey":"ZGs=","sealedRecoveryCode":"cmM="})");
    EXPECT_EQ(parse_stored(serialize_stored(s)), s);
}

TEST(DeviceJson, Reading) {
    const Stored full{"k", "s", "d", "r"};
    const Stored no_code{"k", "s", "d", std::nullopt};
    struct Case {
        const char* name;
        const char* text;
        std::optional<Stored> expected;
    };
    // The recovery code may be absent or null, with the same result; the other three must be
    // present as strings. Unknown members are skipped in any position, yet a member given twice
    // refuses the record even when it is unknown. Parsing does not decode the values: "k" is
    // accepted although it is not valid base64.
    const Case cases[] = {
        {"all four", R"({"key":"k","sealedSecretKey":"s","sealedDeviceKey":"d","sealedRecoveryCode":"r"})",
         full},
        {"no recovery code", R"({"key":"k","sealedSecretKey":"s","sealedDeviceKey":"d"})", no_code},
        {"null recovery code",
         R"({"key":"k","sealedSecretKey":"s","sealedDeviceKey":"d","sealedRecoveryCode":null})", no_code},
        {"unknown member", R"({"x":[1],"key":"k","sealedSecretKey":"s","sealedDeviceKey":"d"})", no_code},
        {"other order", R"({"sealedDeviceKey":"d","sealedSecretKey":"s","key":"k"})", no_code},
        {"no device key", R"({"key":"k","sealedSecretKey":"s"})", std::nullopt},
        {"no key", R"({"sealedSecretKey":"s","sealedDeviceKey":"d"})", std::nullopt},
        {"given twice", R"({"key":"k","key":"k","sealedSecretKey":"s","sealedDeviceKey":"d"})", std::nullopt},
        {"unknown given twice", R"({"x":1,"x":1,"key":"k","sealedSecretKey":"s","sealedDeviceKey":"d"})",
         std::nullopt},
        {"number for a key", R"({"key":1,"sealedSecretKey":"s","sealedDeviceKey":"d"})", std::nullopt},
        {"number for the code",
         R"({"key":"k","sealedSecretKey":"s","sealedDeviceKey":"d","sealedRecoveryCode":1})", std::nullopt},
        {"not an object", R"(["k"])", std::nullopt},
        {"trailing text", R"({"key":"k","sealedSecretKey":"s","sealedDeviceKey":"d"}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_stored(c.text), c.expected);
    }
}

TEST(QuickUnlockJson, ExactBytesAndReading) {
    const Enrollment e{"a2V5", "c2s=", "ZW4=", 1700000000};
    EXPECT_EQ(
        serialize_enrollment(e),
        R"({"key":"a2V5","sealedUnlockKey":"c2s=","enrolled":"ZW4=","passwordConfirmedAt":1700000000})");
    EXPECT_EQ(parse_enrollment(serialize_enrollment(e)), e);
    struct Case {
        const char* name;
        const char* text;
        bool valid;
    };
    // The time must be a plain unsigned 64-bit integer. The large case is 2^64 - 1, the greatest
    // that fits. 1e3 is refused although it equals the whole number 1000, because its form is that
    // of a floating-point number.
    const Case cases[] = {
        {"large time",
         R"({"key":"k","sealedUnlockKey":"s","enrolled":"e","passwordConfirmedAt":18446744073709551615})",
         true},
        {"time as string", R"({"key":"k","sealedUnlockKey":"s","enrolled":"e","passwordConfirmedAt":"1"})",
         false},
        {"negative time", R"({"key":"k","sealedUnlockKey":"s","enrolled":"e","passwordConfirmedAt":-1})",
         false},
        {"fractional time", R"({"key":"k","sealedUnlockKey":"s","enrolled":"e","passwordConfirmedAt":1.5})",
         false},
        {"exponent time", R"({"key":"k","sealedUnlockKey":"s","enrolled":"e","passwordConfirmedAt":1e3})",
         false},
        {"missing time", R"({"key":"k","sealedUnlockKey":"s","enrolled":"e"})", false},
        {"missing enrolled", R"({"key":"k","sealedUnlockKey":"s","passwordConfirmedAt":1})", false},
        {"given twice",
         R"({"key":"k","key":"k","sealedUnlockKey":"s","enrolled":"e","passwordConfirmedAt":1})", false},
        {"unknown skipped",
         R"({"v":{},"key":"k","sealedUnlockKey":"s","enrolled":"e","passwordConfirmedAt":1})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks acceptance alone; the round trip above covers the values.
        EXPECT_EQ(parse_enrollment(c.text).has_value(), c.valid);
    }
}

class DeviceSecretsFile : public ::testing::Test {
  protected:
    TempFolder dir;
    platform::FakeDeviceKeys keys;
    // Built from `dir` and a pointer to `keys`, so it must be declared after both: members are
    // initialized in order of declaration and destroyed in reverse.
    DeviceSecretsStore store{dir / "device.json", &keys};
    std::array<std::uint8_t, 16> account_key{};
    std::array<std::uint8_t, 32> device_key{};
    // Gives the two keys different content, 1 to 16 for the account key and 0xa0 to 0xbf for the
    // device key, so that swapped or shortened keys show up when they are opened again.
    void SetUp() override {
        for (std::size_t i = 0; i < 16; ++i) account_key[i] = static_cast<std::uint8_t>(i + 1);
        for (std::size_t i = 0; i < 32; ++i) device_key[i] = static_cast<std::uint8_t>(0xa0 + i);
    }
};

TEST_F(DeviceSecretsFile, SaveLayoutAndOpen) {
    const std::string code = "R1-ABCDE-FGHIJ-KLMNO-PQRST-UVWXY";  // stands in for the 33-character text
    ASSERT_TRUE(save_device_secrets(store, account_key, device_key, vault::SecretString(code)));
    EXPECT_EQ(mode_of(store.path), 0600u);
    const std::string text = read_file(store.path);
    auto stored = parse_stored(text);
    ASSERT_TRUE(stored);
    // Reading and writing again gives the same bytes, so the file has no extra whitespace, newline
    // or member.
    EXPECT_EQ(serialize_stored(*stored), text);
    const auto tag = decode(stored->key);
    // 41 bytes are the 9 of "keychain:" and 32 more that differ from key to key.
    EXPECT_EQ(tag.size(), 41u);
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 9), "keychain:");
    const auto sealed_account = decode(stored->sealedSecretKey);
    const auto sealed_device = decode(stored->sealedDeviceKey);
    ASSERT_TRUE(stored->sealedRecoveryCode);
    const auto sealed_code = decode(*stored->sealedRecoveryCode);
    // Sealing adds 81 bytes to what it seals: 16 become 97 for the account key, 32 become 113 for
    // the device key, and the code's 33 become 114.
    EXPECT_EQ(sealed_account.size(), 97u);
    EXPECT_EQ(sealed_device.size(), 113u);
    EXPECT_EQ(sealed_code.size(), code.size() + 81);
    // All three values open with the one tag, so a save makes a single key and not one for each
    // value.
    EXPECT_EQ(bytes(*keys.open_device_secret(tag, sealed_account)),
              std::vector(account_key.begin(), account_key.end()));
    EXPECT_EQ(bytes(*keys.open_device_secret(tag, sealed_device)),
              std::vector(device_key.begin(), device_key.end()));
    EXPECT_EQ(bytes(*keys.open_device_secret(tag, sealed_code)),
              std::vector<std::uint8_t>(code.begin(), code.end()));
    // Reading returns the record still sealed; opening the values is a separate step that needs
    // the keys.
    EXPECT_EQ(read_device_secrets(store), stored);
}

// The peak of this process's resident memory, in kB, as the kernel counts it since the last
// reset (writing 5 to clear_refs starts it again from the present size).
long resident_peak_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // "VmHWM:" has 6 characters. stol skips the blanks after it and stops at the unit, so "
        // 20480 kB" gives 20480.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Neither a link to an endless device nor a file of 300 MB in the device file's place is read:
// each is refused within a second and 20 MB. Each read runs in a child that the test ends at
// the deadline, so an endless read fails the test instead of filling the machine.
TEST_F(DeviceSecretsFile, ALinkToADeviceOrAHugeFileIsRefusedAtOnce) {
    ASSERT_TRUE(save_device_secrets(store, account_key, device_key, std::nullopt));
    const auto saved = read_device_secrets(store);
    ASSERT_TRUE(saved);
    // A good copy outside the store's path, used as a link target, as the source of the last case
    // and for the child's warm-up read.
    const auto plain = dir / "plain.json";
    std::filesystem::copy_file(store.path, plain);
    const auto huge = dir / "huge.json";
    {
        // Sparse: 300 MB long, next to nothing on the disk. Its start is the real record.
        std::filesystem::copy_file(store.path, huge);
        // The added part reads as zeros, so the file begins with a valid record and is wrong in
        // what follows it and in its size.
        std::filesystem::resize_file(huge, 300u * 1024 * 1024);
    }
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool opens;
    };
    // The third case links to a record that would open if it were a regular file, so it is the
    // link itself that is refused. The last case shows that the same content in a regular file is
    // read. Renaming uses up `huge`, which is fine as that case runs once.
    const Case cases[] = {
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", store.path); }, false},
        {"a 300 MB file", [&] { std::filesystem::rename(huge, store.path); }, false},
        {"a link to a good record", [&] { std::filesystem::create_symlink(plain, store.path); }, false},
        {"the good record", [&] { std::filesystem::copy_file(plain, store.path); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link without touching its target. It has to come before planting, because
        // create_symlink and copy_file fail when the name is taken.
        std::filesystem::remove(store.path);
        c.plant();
        // The child works on its own copy of the fixture and shares just the files with the test,
        // so its exit status is the one way its result comes back.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A first read of the good record pays for what any read costs once in this process
            // (code pages a loaded machine dropped, the allocator's first pages); only the case's
            // own read is measured.
            DeviceSecretsStore warm = store;
            warm.path = plain;
            (void)read_device_secrets(warm);
            // The order matters: the warm-up read first, then the reset of the peak, then the
            // starting value. Resetting earlier would count the warm-up's memory as growth.
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = resident_peak_kb();
            const bool opened = read_device_secrets(store).has_value();
            const long grown = resident_peak_kb() - before;
            // The exit status carries the verdict: 1 for the wrong outcome, 2 for a growth above
            // 20480 kB, 0 for neither; a wrong outcome wins if both apply. _exit leaves at once,
            // so the child does not go on running the test or the destructors of its copied
            // objects.
            _exit(opened != c.opens ? 1 : grown > 20 * 1024 ? 2 : 0);
        }
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs and the child's id once it has
        // ended, filling in `status` at that moment.
        const bool ended = testing_support::wait_until_polled(
            [&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(1),
            {"the child's read of the device file to end"});
        if (!ended) {
            kill(child, SIGKILL);
            // The killed child is collected with a waiting call, so no zombie remains, and the
            // loop goes on to the next case.
            waitpid(child, &status, 0);
            ADD_FAILURE() << "still reading after a second";
            continue;
        }
        // A child ended by a signal, such as a crash, has no exit status to read, so it fails here
        // and not below.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 1) << "read the wrong way";
        EXPECT_NE(WEXITSTATUS(status), 2) << "took more than 20 MB";
    }
}

TEST_F(DeviceSecretsFile, ResavingKeepsOneKey) {
    ASSERT_TRUE(save_device_secrets(store, account_key, device_key, std::nullopt));
    const auto first = read_device_secrets(store);
    ASSERT_TRUE(save_device_secrets(store, account_key, device_key, std::nullopt));
    const auto second = read_device_secrets(store);
    ASSERT_TRUE(first && second);
    // Each save makes a fresh key and seals under it. The count of one below shows that the key of
    // the first save was deleted, not left beside the new one.
    EXPECT_NE(first->key, second->key);
    EXPECT_EQ(second->sealedRecoveryCode, std::nullopt);
    EXPECT_EQ(keys.live_keys(), 1u);
}

TEST_F(DeviceSecretsFile, FailuresKeepTheOldFileAndKey) {
    ASSERT_TRUE(save_device_secrets(store, account_key, device_key, std::nullopt));
    const std::string before = read_file(store.path);

    // The two switches stop the save at different points: before a new key exists, and after it
    // was made but before anything is sealed. In the second case the new key has to be deleted
    // again, or the count below would be 2.
    keys.fail.create = true;
    EXPECT_EQ(save_device_secrets(store, account_key, device_key, std::nullopt).error(),
              SecretsError::Failed);
    keys.fail.create = false;
    keys.fail.seal = true;
    EXPECT_EQ(save_device_secrets(store, account_key, device_key, std::nullopt).error(),
              SecretsError::Failed);
    keys.fail.seal = false;
    EXPECT_EQ(read_file(store.path), before);
    EXPECT_EQ(keys.live_keys(), 1u);

    // The write fails: a line, the new key deleted, the old file and key kept.
    ::testing::internal::CaptureStderr();
    {
        // 128 bytes hold the 60-byte error line, which goes to a captured file under the same
        // limit. The sealed account key alone takes 132 characters in base64, so the record cannot
        // fit.
        NoRoomToWrite full(128);  // device.json is longer
        EXPECT_EQ(save_device_secrets(store, account_key, device_key, std::nullopt).error(),
                  SecretsError::Failed);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrava: could not save the device secrets: File too large\n");
    EXPECT_EQ(read_file(store.path), before);
    EXPECT_EQ(keys.live_keys(), 1u);
    // The count does not tell which key was left. Opening the old record with its own tag proves
    // that it is the old one.
    const auto tag = decode(parse_stored(before)->key);
    EXPECT_TRUE(keys.open_device_secret(tag, decode(parse_stored(before)->sealedSecretKey)));
}

TEST_F(DeviceSecretsFile, Remove) {
    ::testing::internal::CaptureStderr();
    remove_device_secrets(store);  // nothing there: nothing printed
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(save_device_secrets(store, account_key, device_key, std::nullopt));
    // The file holds the tag that names the key, so both have to go: a key whose file is gone
    // could no longer be found through it.
    remove_device_secrets(store);
    EXPECT_FALSE(std::filesystem::exists(store.path));
    EXPECT_EQ(keys.live_keys(), 0u);
}

class QuickUnlockFile : public ::testing::Test {
  protected:
    TempFolder dir;
    platform::FakeEnclaveKeys keys;
    // Declared after `dir` and `keys`, on which it depends. It keeps a plain pointer to the keys
    // and does not own them.
    QuickUnlockStore store{dir / "quick-unlock.json", &keys, 1209600};
    std::array<std::uint8_t, 32> unlock_key{};
    // A fixed time, so that the stored seconds can be compared exactly.
    std::chrono::system_clock::time_point at{std::chrono::seconds(1700000123)};
    void SetUp() override { unlock_key.fill(0x77); }
};

TEST_F(QuickUnlockFile, EnrolLayoutAndOpen) {
    ASSERT_TRUE(save_quick_unlock(store, unlock_key, at));
    EXPECT_EQ(mode_of(store.path), 0600u);
    auto e = read_quick_unlock(store);
    ASSERT_TRUE(e);
    EXPECT_EQ(serialize_enrollment(*e), read_file(store.path));
    EXPECT_EQ(e->passwordConfirmedAt, 1700000123u);
    // The enrolment records the presence state at the time of saving, as base64.
    EXPECT_EQ(e->enrolled, vault::base64_encode(*keys.presence.state));
    const auto sealed = decode(e->sealedUnlockKey);
    // The same 81 bytes of sealing as in the device file: 32 + 81 = 113.
    EXPECT_EQ(sealed.size(), 113u);
    auto opened = keys.open_with_enclave(decode(e->key), sealed, "unlock Kestrava");
    ASSERT_TRUE(opened);
    EXPECT_EQ(bytes(*opened), std::vector(unlock_key.begin(), unlock_key.end()));

    // A time before 1970 is stored as 0.
    ASSERT_TRUE(save_quick_unlock(store, unlock_key,
                                  std::chrono::system_clock::time_point(std::chrono::seconds(-5))));
    // The stored time is unsigned, so -5 taken over as it is would become 18446744073709551611, a
    // moment far in the future.
    EXPECT_EQ(read_quick_unlock(store)->passwordConfirmedAt, 0u);
    EXPECT_EQ(keys.live_keys(), 1u);  // enrolling again leaves one key
}

TEST_F(QuickUnlockFile, FailuresLeaveNoFileOrKey) {
    // Without a presence state there is nothing to record as enrolled, so saving fails and leaves
    // no file.
    keys.presence.state.reset();
    EXPECT_EQ(save_quick_unlock(store, unlock_key, at).error(), platform::EnclaveFailure::Failed);
    EXPECT_FALSE(std::filesystem::exists(store.path));
    keys.presence.state = platform::Bytes{5};

    keys.fail.create = true;
    // The kind of failure reported by the keys reaches the caller unchanged: Cancelled here,
    // LockedOut below. A missing presence state and a failed write are both given as Failed.
    keys.failure_kind = platform::EnclaveFailure::Cancelled;
    EXPECT_EQ(save_quick_unlock(store, unlock_key, at).error(), platform::EnclaveFailure::Cancelled);
    keys.fail.create = false;
    keys.fail.seal = true;
    keys.failure_kind = platform::EnclaveFailure::LockedOut;
    EXPECT_EQ(save_quick_unlock(store, unlock_key, at).error(), platform::EnclaveFailure::LockedOut);
    keys.fail.seal = false;
    // Sealing fails after the key was made, so a count of 0 shows that the new key was taken back.
    EXPECT_EQ(keys.live_keys(), 0u);
    EXPECT_FALSE(std::filesystem::exists(store.path));

    ::testing::internal::CaptureStderr();
    {
        // The error line needs 58 of the 128 bytes. The sealed key alone is 152 characters in
        // base64, so the record does not fit.
        NoRoomToWrite full(128);  // quick-unlock.json is longer
        EXPECT_EQ(save_quick_unlock(store, unlock_key, at).error(), platform::EnclaveFailure::Failed);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrava: could not save the quick unlock: File too large\n");
    // No earlier enrolment exists here, so the count is 0 and not 1 as in the matching device file
    // test.
    EXPECT_EQ(keys.live_keys(), 0u);
}

TEST_F(QuickUnlockFile, RemoveAndKeepUnlockedKey) {
    KeptKey kept;
    const auto settings_path = dir / "settings.json";
    settings::Prefs prefs;
    prefs.quickUnlock = false;
    ASSERT_TRUE(settings::save_settings(prefs, settings_path));
    // The key is kept in memory whatever the setting says; the setting decides just about the
    // enrolment file. The clock is passed in as a function, so the test controls the time that is
    // stored.
    keep_unlocked_key(kept, settings_path, store, unlock_key, [&] { return at; });
    EXPECT_TRUE(kept.held);
    EXPECT_EQ(kept.key, unlock_key);
    EXPECT_FALSE(std::filesystem::exists(store.path));

    prefs.quickUnlock = true;
    // The setting is read from the file, so changing `prefs` has no effect until it is saved.
    ASSERT_TRUE(settings::save_settings(prefs, settings_path));
    std::array<std::uint8_t, 32> second{};
    second.fill(0x11);
    keep_unlocked_key(kept, settings_path, store, second, [&] { return at; });
    // A later key replaces the one already held.
    EXPECT_EQ(kept.key, second);
    ASSERT_TRUE(read_quick_unlock(store));

    forget_account_key(kept);
    EXPECT_FALSE(kept.held);
    // Forgetting also overwrites the key with zeros; clearing `held` alone would leave the bytes
    // in memory.
    EXPECT_EQ(kept.key, (std::array<std::uint8_t, 32>{}));

    remove_quick_unlock(store);
    EXPECT_FALSE(std::filesystem::exists(store.path));
    EXPECT_EQ(keys.live_keys(), 0u);
}

// The re-enrolment made after an unlock's outcome has gone out enrols the key still kept, and
// nothing once the key is forgotten (the vault locked meanwhile) or the setting is off.
TEST_F(QuickUnlockFile, ReenrolmentUsesTheKeptKeyOnly) {
    struct Case {
        const char* name;
        bool setting_on;
        bool held;
        bool enrolled;
    };
    const Case cases[] = {
        {"kept key, setting on", true, true, true},
        {"key forgotten meanwhile", true, false, false},
        {"setting off", false, true, false},
    };
    const auto settings_path = dir / "settings.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings::Prefs prefs;
        prefs.quickUnlock = c.setting_on;
        ASSERT_TRUE(settings::save_settings(prefs, settings_path));
        KeptKey kept;
        // The key is remembered in each case and then forgotten where `held` is false, which
        // follows the real sequence of an unlock and a lock and is not the same as a KeptKey that
        // never had a key.
        remember_account_key(kept, unlock_key);
        if (!c.held) forget_account_key(kept);
        // No key is passed: the call has to take it from `kept` when it runs, so a key forgotten
        // by then cannot be enrolled.
        reenrol_quick_unlock(kept, settings_path, store, [&] { return at; });
        const auto enrolment = read_quick_unlock(store);
        // Ends the test on a mismatch, since the folder and the keys are shared by the cases and a
        // wrong state would carry over.
        ASSERT_EQ(enrolment.has_value(), c.enrolled);
        if (enrolment) {
            EXPECT_EQ(enrolment->passwordConfirmedAt, 1700000123u);
            auto opened = keys.open_with_enclave(decode(enrolment->key), decode(enrolment->sealedUnlockKey),
                                                 "unlock Kestrava");
            ASSERT_TRUE(opened);
            EXPECT_EQ(bytes(*opened), std::vector(unlock_key.begin(), unlock_key.end()));
        }
        // Clears the way for the next case. In the two cases without an enrolment this finds no
        // file, so the count of 0 also shows that no key was made without one.
        remove_quick_unlock(store);
        EXPECT_EQ(keys.live_keys(), 0u);
    }
}

}  // namespace
// Turning quick unlock off takes away both the enrolment file and its keyring key; turning it
// on needs a kept key and enrols with it.
TEST_F(QuickUnlockFile, SwitchOnNeedsAKeptKeyAndOffRemovesFileAndKey) {
    KeptKey kept;
    const auto settings_path = dir / "settings.json";
    // Refused before anything is changed: neither an enrolment nor a settings file appears.
    EXPECT_EQ(set_quick_unlock(kept, settings_path, store, true, at).error(),
              QuickUnlockSwitchError::NoKeptKey);
    EXPECT_FALSE(std::filesystem::exists(store.path));
    EXPECT_FALSE(std::filesystem::exists(settings_path));

    remember_account_key(kept, unlock_key);
    ASSERT_TRUE(set_quick_unlock(kept, settings_path, store, true, at));
    ASSERT_TRUE(read_quick_unlock(store));
    EXPECT_EQ(keys.live_keys(), 1u);
    // Switching on stores the setting as well as the enrolment, so later unlocks find it on.
    EXPECT_TRUE(settings::load_settings(settings_path).quickUnlock);

    ASSERT_TRUE(set_quick_unlock(kept, settings_path, store, false, at));
    EXPECT_FALSE(std::filesystem::exists(store.path));
    EXPECT_EQ(keys.live_keys(), 0u);
    EXPECT_FALSE(settings::load_settings(settings_path).quickUnlock);

    // Without a fingerprint reader nothing is enrolled and the setting stays off.
    keys.presence.state.reset();
    // The key is still kept from above, so the error is EnrolmentFailed and not NoKeptKey. The
    // setting was off before this call, and a failed enrolment must not leave it on with no file
    // behind it.
    EXPECT_EQ(set_quick_unlock(kept, settings_path, store, true, at).error(),
              QuickUnlockSwitchError::EnrolmentFailed);
    EXPECT_FALSE(std::filesystem::exists(store.path));
    EXPECT_FALSE(settings::load_settings(settings_path).quickUnlock);
}

}  // namespace kestrava::account
