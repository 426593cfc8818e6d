// The key providers over a key store: tags, sealing, presence answers, the biometry binding,
// keyring failures, and one run against a real Secret Service when one can be started.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/platform/stored_keys.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "kestrava/testing/session_folder.hpp"

namespace kestrava::platform {
namespace {

// Drives the device and enclave key providers through create, seal, open and delete, mostly over
// an in-memory store whose size shows what was kept. A created tag is the handle that each later
// call takes, and a sealed secret opens only under the tag it was sealed for. Failures are checked
// by error value and, where the text matters, by capturing stderr. The last tests use the real
// session bus: one points it at a missing socket, and one starts a private keyring and runs this
// same binary inside it.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

std::vector<std::uint8_t> plain(const vault::SecretBytes& b) {
    return {b.begin(), b.end()};
}

TEST(KeyTags, FormAndFreshness) {
    auto a = make_key_tag();
    auto b = make_key_tag();
    ASSERT_EQ(a.size(), kKeyTagSize);
    EXPECT_NE(a, b);
    std::string text(a.begin(), a.end());
    EXPECT_TRUE(text.starts_with("keychain:"));
    // The prefix "keychain:" is nine characters long. What follows is lowercase hex without
    // hyphens, which is why the UUID positions below are 12 and 16 rather than 14 and 19.
    for (char c : text.substr(9)) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c));
    EXPECT_EQ(text[9 + 12], '4');  // UUID version nibble
    // The top two bits of this digit are the UUID variant, binary 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[9 + 16]), std::string::npos);
}

TEST(DeviceKeysOverStore, SealOpenDelete) {
    MemoryKeyStore store;
    StoredDeviceKeys keys(store);
    auto tag = keys.create_device_key();
    ASSERT_TRUE(tag);
    auto other = keys.create_device_key();
    ASSERT_TRUE(other);
    std::vector<std::uint8_t> secret(32, 7);
    auto sealed = keys.seal_device_secret(*tag, secret);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 113u);
    auto opened = keys.open_device_secret(*tag, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(plain(*opened), secret);

    testing::internal::CaptureStderr();
    // Both tags name existing keys, so the refusal comes from the key not matching the sealed data
    // and not from a missing entry.
    EXPECT_EQ(keys.open_device_secret(*other, *sealed).error(), DeviceKeysFailure::Failed);
    testing::internal::GetCapturedStderr();

    // A tag without the prefix fails without a lookup and without a line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(keys.seal_device_secret(bytes_of("key:0123"), secret).error(), DeviceKeysFailure::Failed);
    keys.delete_enclave_key(*tag);
    keys.delete_enclave_key(*tag);  // already gone: silent
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Two keys were created and one was deleted, so the repeated delete did not touch the other.
    EXPECT_EQ(store.size(), 1u);
}

TEST(DeviceKeysOverStore, NoKeyringWritesNothingAndReportsItsText) {
    MemoryKeyStore store;
    store.set_unavailable("The name org.freedesktop.secrets was not provided by any .service files");
    StoredDeviceKeys keys(store);
    testing::internal::CaptureStderr();
    EXPECT_EQ(keys.create_device_key().error(), DeviceKeysFailure::Failed);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "kestrava: Secure Enclave key generation failed: The name org.freedesktop.secrets was not "
              "provided by "
              "any .service files\n");
    store.set_unavailable(std::nullopt);
    EXPECT_EQ(store.size(), 0u);
}

// One secret is sealed once and the same bytes are then opened under each presence answer, so a
// different outcome can come only from the answer or the biometry state.
TEST(EnclaveKeysOverStore, PresenceAnswersAndBiometryBinding) {
    MemoryKeyStore store;
    FakePresence presence;
    StoredEnclaveKeys keys(store, presence);
    auto tag = keys.create_enclave_key();
    ASSERT_TRUE(tag);
    std::vector<std::uint8_t> key(32, 0x33);
    auto sealed = keys.seal_with_enclave(*tag, key);
    ASSERT_TRUE(sealed);

    struct Case {
        const char* name;
        PresenceAnswer answer;
        // Empty means that the open must succeed and give the key back.
        std::optional<EnclaveFailure> expected;
    };
    const Case cases[] = {{"present", PresenceAnswer::Present, std::nullopt},
                          {"cancelled", PresenceAnswer::Cancelled, EnclaveFailure::Cancelled},
                          {"locked out", PresenceAnswer::LockedOut, EnclaveFailure::LockedOut},
                          {"failed", PresenceAnswer::Failed, EnclaveFailure::Failed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presence.answer = c.answer;
        testing::internal::CaptureStderr();
        auto opened = keys.open_with_enclave(*tag, *sealed, "unlock Kestrava");
        std::string log = testing::internal::GetCapturedStderr();
        if (c.expected) {
            EXPECT_EQ(opened.error(), *c.expected);
            // A plain failure may write a line, so its log is left unchecked.
            if (c.answer != PresenceAnswer::Failed) {
                EXPECT_EQ(log, "");  // cancelled and locked out are quiet
            }
        } else {
            ASSERT_TRUE(opened);
            EXPECT_EQ(plain(*opened), key);
        }
    }

    // Another finger set: the key no longer opens.
    presence.answer = PresenceAnswer::Present;
    // The answer is Present again, so the changed state alone makes the open fail.
    presence.state = Bytes{9, 9};
    testing::internal::CaptureStderr();
    EXPECT_EQ(keys.open_with_enclave(*tag, *sealed, "r").error(), EnclaveFailure::Failed);
    testing::internal::GetCapturedStderr();

    // Without biometry no key is made.
    presence.state.reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(keys.create_enclave_key().error(), EnclaveFailure::Failed);
    testing::internal::GetCapturedStderr();
    // The count still covers just the first key: the refused creation stored nothing.
    EXPECT_EQ(store.size(), 1u);
}

TEST(PolkitFprintdPresence, AbsentWithoutFprintd) {
    // Without a system bus there is neither fprintd nor polkit: quick unlock is not offered.
    PolkitFprintdPresence presence;
    // With a bus present the answer would depend on the machine's fingerprint setup, so the test
    // has no fixed expectation there.
    if (std::filesystem::exists("/run/dbus/system_bus_socket"))
        GTEST_SKIP() << "this machine has a system bus";
    EXPECT_FALSE(presence.biometry_state());
}

TEST(SecretService, WithoutAServiceGivesTheKeyringText) {
    // A session bus that does not exist: every call fails with libsecret's own text.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrava-bus", 1);
    SystemKeyProviders providers;
    testing::internal::CaptureStderr();
    auto tag = providers.device_keys.create_device_key();
    const std::string log = testing::internal::GetCapturedStderr();
    // Restored before the first assertion: a failing ASSERT returns from the test at once and
    // would leave the dead address in place for later tests in this process.
    if (old) {
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ASSERT_FALSE(tag);
    EXPECT_EQ(tag.error(), DeviceKeysFailure::Failed);
    const std::string prefix = "kestrava: Secure Enclave key generation failed: ";
    ASSERT_TRUE(log.starts_with(prefix)) << log;
    // The extra 1 is the closing newline, so a log holding just the prefix and a line end fails
    // here.
    EXPECT_GT(log.size(), prefix.size() + 1) << log;
}

// Runs inside the session that SecretService.RealKeyring starts.
TEST(SecretServiceInner, RoundTrip) {
    // A normal run of the whole binary also reaches this test. The variable set by the outer test
    // keeps it from touching the user's own keyring.
    if (std::getenv("KESTRAVA_INNER_KEYRING") == nullptr) GTEST_SKIP() << "run by SecretService.RealKeyring";
    SecretServiceKeyStore store;
    StoredDeviceKeys keys(store);
    auto tag = keys.create_device_key();
    ASSERT_TRUE(tag);
    std::vector<std::uint8_t> secret(16, 0x42);
    auto sealed = keys.seal_device_secret(*tag, secret);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 97u);
    auto opened = keys.open_device_secret(*tag, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(plain(*opened), secret);
    keys.delete_enclave_key(*tag);
    auto gone = store.lookup(std::string_view(reinterpret_cast<const char*>(tag->data()), tag->size()));
    // The outer result says that the lookup itself worked and the inner optional says whether an
    // entry was found. A deleted key must give a successful lookup with nothing in it.
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
}

TEST(SecretService, RealKeyring) {
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") !=
        0) {
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
    }
    // mkdtemp writes the final name into this array, so it must be a modifiable buffer and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kestrava-keyring-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    // Resolved here because inside the started shell /proc/self/exe would name another program.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // Home, data and runtime folders all point into the temporary folder, so the keyring's files
    // stay out of the user's. A keyring that fails to start ends the shell with 77, which is
    // turned into a skip below. The exec makes the inner test's exit status the status of the
    // shell.
    const std::string command =
        "cd " + home + " && HOME=" + home + " XDG_DATA_HOME=" + home + "/data XDG_RUNTIME_DIR=" + home +
        " KESTRAVA_INNER_KEYRING=1 dbus-run-session -- sh -c '"
        ". \"" KESTRAVA_KEYRING_SH
        "\" && printf pw | keyring_start >/dev/null 2>&1 || exit 77; "
        "exec \"" +
        self + "\" --gtest_filter=SecretServiceInner.RoundTrip' >" + home + "/log 2>&1";
    int status = std::system(command.c_str());
    std::ifstream log_file(home + "/log");
    std::string log((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
    // The log is already in memory, so the folder can go before the skip and the assertions, each
    // of which may leave the test early.
    testing_support::remove_session_folder(home);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "could not start a Secret Service: " << log;
    }
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    // Status 0 is not enough: GoogleTest also exits with 0 when the filter matches nothing or the
    // inner test skips itself. This line appears only if one test really passed.
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrava::platform
