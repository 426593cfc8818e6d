// After the master password is typed into the lock screen, the items read and the vault
// locked, a dump of the process a second later holds neither the password (UTF-8 or UTF-16),
// nor an item marker, nor the account-unlock key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QThreadPool>
#include <thread>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "account/account_state.hpp"
#include "controls/secret_input.hpp"
#include "core_dump_support.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locked_view/locked_view.hpp"
#include "session/session.hpp"
#include "globals/app_globals.hpp"
#include "temp_folder.hpp"
#include "qt_waits.hpp"

namespace kestrava::locked {
namespace {

using namespace testing_support::core_dump;
constexpr const char* kProbe = "KESTRAVA_LOCK_CORE_PROBE";
constexpr const char* kDoneLine = "kestrava-lock-probe-locked";

// The password reaches the child through a file read straight into a wiping buffer.
vault::SecretString read_secret_file(const std::filesystem::path& p) {
    vault::SecretString text;
    text.reserve(256);
    const int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) return text;
    char c = 0;
    while (::read(fd, &c, 1) == 1) text.push_back(c);
    c = 0;
    ::close(fd);
    std::filesystem::remove(p);
    return text;
}

TEST(LockedCoreDump, ProbeChild) {
    const char* dir = std::getenv(kProbe);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of NothingSurvivesTheLock";
    const std::filesystem::path folder(dir);
    app::Globals globals;
    session::start_session(globals);
    globals.set(session::LastActivity{});
    globals.set(session::LockPolicy{});
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    auto state =
        std::make_shared<account::AccountState>(folder, settings::PasswordEvery::TwoWeeks, enclave, device);
    {
        vault::SecretString key_hex = read_secret_file(folder / "account-key");
        auto key = vault::hex_decode(key_hex.view());
        ASSERT_TRUE(key && key->size() == 16);
        std::array<std::uint8_t, 32> device_key{};
        ASSERT_TRUE(account::save_device_secrets(state->device_secrets,
                                                 std::span<const std::uint8_t, 16>(key->data(), 16),
                                                 device_key, std::nullopt)
                        .has_value());
    }
    globals.set(account::Accounts{state});
    QThreadPool pool;
    {
        LockedEnvironment env;
        env.pool = &pool;
        env.unlock.keyring_running = [] { return true; };
        Locked view(globals, state, false, env);
        view.show();
        {
            vault::SecretString password = read_secret_file(folder / "password");
            for (char c : password.view()) QTest::keyClick(view.input(), c);
        }
        QTest::keyClick(view.input(), Qt::Key_Return);
        ASSERT_TRUE(testing_support::wait_with_events(
            [&] { return session::current_session(globals).vault != nullptr; }, std::chrono::seconds(10),
            {"the vault to open"}));
    }
    auto listed = session::current_session(globals).vault->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    listed = std::unexpected(vault::db::VaultError(vault::db::VaultErrorKind::Locked));
    session::lock_session(globals);
    QCoreApplication::processEvents();
    leave_sanitizer_shadow_out_of_dumps();
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::printf("%s\n", kDoneLine);
    std::fflush(stdout);
    for (;;) pause();
}

TEST(LockedCoreDump, NothingSurvivesTheLock) {
    if (std::getenv(kProbe) != nullptr) GTEST_SKIP();
    if (std::system("command -v gcore >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (gdb) is needed";
    testing_support::TempFolder folder;
    const std::string password = "mp-" + random_hex(16);
    const std::string notes = "note-" + random_hex(16);
    auto account = vault::db::testing::make_real_account(password);
    {
        auto v = vault::db::testing::set_up_vault(folder / "vault.sqlite", account);
        ASSERT_TRUE(v.has_value());
        vault::SecureNote body;
        vault::Item note = vault::new_item(std::move(body), 1'700'000'000'000);
        note.title = vault::SecretString("Safe");
        note.notes = vault::SecretString(notes);
        ASSERT_TRUE(vault::db::save_item(*v, note).has_value());
    }
    const vault::Key unlock_key = vault::db::testing::unlock_key_for(account, password);
    std::ofstream(folder / "password") << password;
    std::ofstream(folder / "account-key") << vault::hex_encode(account.account_key.span());

    ChildDump dump(folder.path(), kProbe, "LockedCoreDump.ProbeChild", kDoneLine);
    ASSERT_TRUE(dump.reached) << "the child did not reach the lock:\n" << dump.seen;
    if (dump.core.empty())
        GTEST_SKIP() << "gcore could not dump the child here (ptrace refused?):\n" << dump.log;
    const std::string_view core = dump.core;
    EXPECT_NE(core.find(account.row.email), std::string_view::npos);  // the dump holds the heap
    const std::pair<const char*, std::string> markers[] = {
        {"password", password},
        {"password in UTF-16", utf16le(password)},
        {"note", notes},
        {"note in UTF-16", utf16le(notes)},
        {"account-unlock key",
         std::string(reinterpret_cast<const char*>(unlock_key.data()), unlock_key.size())},
    };
    for (const auto& [name, bytes] : markers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(core.find(bytes), std::string_view::npos) << "found in the dump at " << core.find(bytes);
    }
}

}  // namespace
}  // namespace kestrava::locked
