// After the master password is typed into the lock screen, the items read, two more passwords
// typed into a space's delete and role-change dialogs and the vault locked, a dump of the process
// a second later holds neither password (UTF-8 or UTF-16), nor an item marker, nor the
// account-unlock key. The passwords reach the child through files read
// straight into wiping buffers.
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
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>
#include <thread>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "account/account_state.hpp"
#include "controls/secret_input.hpp"
#include "core_dump_support.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locked_view/locked_view.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "settings/space/groups.hpp"
#include "settings_view/space_section.hpp"
#include "temp_folder.hpp"

namespace kestrava::locked {
namespace {

using namespace testing_support::core_dump;
constexpr const char* kProbe = "KESTRAVA_LOCK_CORE_PROBE";
constexpr const char* kDoneLine = "kestrava-lock-probe-locked";

// Types the password of each file into its dialog on a shown space and confirms it; the dialog's
// check refuses it (it is not the account's) before anything is sent.
void confirm_space_dialogs(globals::Globals& globals, const std::filesystem::path& folder) {
    namespace space = settings::space;
    QWidget window;
    window.show();
    settings::SettingsWindow record;
    settings_view::SpaceSectionView section(globals, &window, record, [] {});
    vault::IdBytes team{};
    team.fill(0xA0);
    vault::IdBytes bea{};
    bea.fill(0x02);
    const std::vector<space::SpaceSummary> spaces{{team, "Team", false, space::Role::Owner}};
    ASSERT_TRUE(space::select_space(record, section.record(), spaces, team, std::nullopt));
    const std::pair<settings::SpaceDialog, const char*> dialogs[] = {
        {space::delete_space_dialog("Team"), "delete-password"},
        {settings::SpaceDialog{settings::SpaceDialogKind::ChangeRole, "Bea", bea, {}, true, 1},
         "role-password"},
    };
    for (const auto& [dialog, file] : dialogs) {
        section.open_dialog(dialog);
        section.after_render();
        ASSERT_EQ(section.dialog_inputs().size(), 1u);
        QWidget* input = section.dialog_inputs()[0];
        {
            vault::SecretString password = read_secret_file(folder / file);
            ASSERT_FALSE(password.empty());
            for (char c : password.view()) QTest::keyClick(input, c);
            std::size_t held = 0;
            if (const auto* secret = qobject_cast<controls::SecretInput*>(input)) held = secret->length();
            if (const auto* line = qobject_cast<QLineEdit*>(input)) held = std::size_t(line->text().size());
            ASSERT_EQ(held, password.size()) << "the dialog's input holds what was typed";
        }
        QTest::keyClick(input, Qt::Key_Return);
        ASSERT_TRUE(record.dialog.busy);
        for (int i = 0; i < 1000 && record.dialog.busy; ++i) QTest::qWait(10);
        ASSERT_EQ(record.dialog.error_input, 0u) << "the check refuses the password";
        section.close_dialog();
    }
}

TEST(LockedCoreDump, ProbeChild) {
    const char* dir = std::getenv(kProbe);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of NothingSurvivesTheLock";
    const std::filesystem::path folder(dir);
    globals::Globals globals;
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
        locked_view::LockedEnvironment env;
        env.pool = &pool;
        env.unlock.keyring_running = [] { return true; };
        locked_view::Locked view(globals, state, false, env);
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
    confirm_space_dialogs(globals, folder);
    ASSERT_FALSE(HasFatalFailure());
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
    const std::string delete_password = "dp-" + random_hex(16);
    const std::string role_password = "rp-" + random_hex(16);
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
    std::ofstream(folder / "delete-password") << delete_password;
    std::ofstream(folder / "role-password") << role_password;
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
        {"delete-space password", delete_password},
        {"delete-space password in UTF-16", utf16le(delete_password)},
        {"role-change password", role_password},
        {"role-change password in UTF-16", utf16le(role_password)},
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
