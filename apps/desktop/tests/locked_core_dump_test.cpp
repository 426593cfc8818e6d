// After the master password is typed into the lock screen, the items read, two more passwords
// typed into a space's delete and role-change dialogs and the vault locked, a dump of the process
// a second later holds neither password (UTF-8 or UTF-16), nor an item marker, nor the
// account-unlock key. The passwords reach the child through files read
// straight into wiping buffers.
// Then the other places a master password is typed, each in a child of its own on an account
// of the stand-in run as a process: the lock screen, the sign-in window, the settings window's
// Change master password dialog and its new recovery code dialog; after the lock the dump
// holds neither the typed password nor the new one nor the new recovery code nor the account
// key typed at sign-in, in UTF-8 or UTF-16, whole or their last 16 characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>
#include <fstream>
#include <thread>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "account/account_state.hpp"
#include "account/device_secrets.hpp"
#include "controls/secret_input.hpp"
#include "core_dump_support.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "join_fixture.hpp"
#include "keepers/keeper_removal.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locked_view/locked_view.hpp"
#include "profile/account_stores.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "settings/space/groups.hpp"
#include "settings/stores.hpp"
#include "settings_view/account_dialogs.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "shell/shell_state.hpp"
#include "signin_view/auth_window.hpp"
#include "signin_view/sign_in_view.hpp"
#include "startup/settings_start.hpp"
#include "sync_request_counter.hpp"
#include "temp_folder.hpp"

namespace kestrava::locked {
namespace {

using namespace testing_support::core_dump;
// Plays two roles: its value is the folder the child reads its secrets from, and its presence
// tells the two tests of the pair apart. The parent test skips when it is set, so a child process
// can't start children of its own; the probe test skips when it is not.
constexpr const char* kProbe = "KESTRAVA_LOCK_CORE_PROBE";
// The child prints this only after the lock. Any failed assertion before that returns from the
// test without it, which the parent then sees as `reached` being false.
constexpr const char* kDoneLine = "kestrava-lock-probe-locked";

// Types the password of each file into its dialog on a shown space and confirms it; the dialog's
// check refuses it (it is not the account's) before anything is sent.
void confirm_space_dialogs(globals::Globals& globals, const std::filesystem::path& folder) {
    namespace space = settings::space;
    // The window and the record are declared before the section that is given them, so on every
    // return, a failed assertion included, the section is destroyed first.
    QWidget window;
    window.show();
    settings::SettingsWindow record;
    settings_view::SpaceSectionView section(globals, &window, record, [] {});
    vault::IdBytes team{};
    team.fill(0xA0);
    vault::IdBytes bea{};
    bea.fill(0x02);
    const std::vector<space::SpaceSummary> spaces{{team, "Team", false, space::Role::Owner}};
    // The id must match an entry of `spaces`, which is why `team` is filled once and used in both
    // places. Without a selected space the dialogs below have nothing to act on.
    ASSERT_TRUE(space::select_space(record, section.record(), spaces, team, std::nullopt));
    const std::pair<settings::SpaceDialog, const char*> dialogs[] = {
        {space::delete_space_dialog("Team"), "delete-password"},
        {settings::SpaceDialog{settings::SpaceDialogKind::ChangeRole, "Bea", bea, {}, true, 1},
         "role-password"},
    };
    for (const auto& [dialog, file] : dialogs) {
        section.open_dialog(dialog);
        section.after_render();
        // Exactly one input is expected: the code below types into index 0 and later reads the
        // error as belonging to input 0.
        ASSERT_EQ(section.dialog_inputs().size(), 1u);
        QWidget* input = section.dialog_inputs()[0];
        {
            // The inner block ends the test's own copy of the password before Return is pressed,
            // so what remains in the process afterwards comes from the dialog's handling and not
            // from this function.
            vault::SecretString password = read_secret_file(folder / file);
            ASSERT_FALSE(password.empty());
            for (char c : password.view()) QTest::keyClick(input, c);
            // Stays 0 if the input is neither of the two widget kinds, and the comparison then
            // fails because the password is known not to be empty. Characters and bytes can be
            // compared directly here, since the parent writes plain ASCII passwords.
            std::size_t held = 0;
            if (const auto* secret = qobject_cast<controls::SecretInput*>(input)) held = secret->length();
            if (const auto* line = qobject_cast<QLineEdit*>(input)) held = std::size_t(line->text().size());
            ASSERT_EQ(held, password.size()) << "the dialog's input holds what was typed";
        }
        QTest::keyClick(input, Qt::Key_Return);
        // Return has to start the check at once, otherwise the loop below would end on its first
        // test of `busy` and nothing would have been exercised. The loop then runs the event loop
        // in 10 ms steps, 1000 at most, so about ten seconds.
        ASSERT_TRUE(record.dialog.busy);
        for (int i = 0; i < 1000 && record.dialog.busy; ++i) QTest::qWait(10);
        ASSERT_EQ(record.dialog.error_input, 0u) << "the check refuses the password";
        section.close_dialog();
    }
}

// The child's half: it stores the device secrets, unlocks through the real lock screen, reads the
// items, uses both space dialogs, locks, announces it and then sleeps so that its memory can be
// dumped. It works from files the parent wrote into the folder and needs all of them to be there
// before it starts.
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
        // The hex text and the decoded key live only in this block, so neither local is still
        // alive when the process is dumped.
        vault::SecretString key_hex = read_secret_file(folder / "account-key");
        auto key = vault::hex_decode(key_hex.view());
        // The size check has to come before the fixed-extent span below, which takes 16 bytes from
        // the pointer whatever the buffer really holds.
        ASSERT_TRUE(key && key->size() == 16);
        std::array<std::uint8_t, 32> device_key{};
        ASSERT_TRUE(account::save_device_secrets(state->device_secrets,
                                                 std::span<const std::uint8_t, 16>(key->data(), 16),
                                                 device_key, std::nullopt)
                        .has_value());
    }
    globals.set(account::Accounts{state});
    // Declared outside the view's block, so the pool the environment points to outlives the view
    // that uses it.
    QThreadPool pool;
    {
        locked_view::LockedEnvironment env;
        env.pool = &pool;
        // Answers for the machine, so the unlock doesn't depend on whether a keyring service runs
        // where the test does.
        env.unlock.keyring_running = [] { return true; };
        locked_view::Locked view(globals, state, false, env);
        view.show();
        {
            vault::SecretString password = read_secret_file(folder / "password");
            // Key events one by one take the same path as a user's typing, so copies made by Qt's
            // event handling are part of what the dump is searched for.
            for (char c : password.view()) QTest::keyClick(view.input(), c);
        }
        QTest::keyClick(view.input(), Qt::Key_Return);
        // The open vault appears in the session as a non-null pointer. The wait keeps processing
        // events, because the result of the unlock can only be delivered while the event loop
        // runs.
        ASSERT_TRUE(testing_support::wait_with_events(
            [&] { return session::current_session(globals).vault != nullptr; }, std::chrono::seconds(10),
            {"the vault to open"}));
    }
    // Reading the items brings the note's text into this process. Without it the later search for
    // the note would pass without having tested anything.
    auto listed = session::current_session(globals).vault->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    // This function never returns on success, so the destructor of `listed` would never run.
    // Assigning an error destroys the list now; otherwise the decrypted note would still be held
    // here when the dump is taken.
    listed = std::unexpected(vault::db::VaultError(vault::db::VaultErrorKind::Locked));
    confirm_space_dialogs(globals, folder);
    // A failed ASSERT inside a helper returns only from the helper. This check stops the child
    // from going on to the lock and reporting success after a dialog step that failed.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    session::lock_session(globals);
    // The last turn of the event loop: work queued by the lock has to run here, since nothing
    // processes events once the child sleeps.
    QCoreApplication::processEvents();
    leave_sanitizer_shadow_out_of_dumps();
    // Where the kernel lets a process be traced only by its ancestors, gcore would be refused, as
    // it is not one of the child's. This permits any tracer; the result is ignored because kernels
    // without that restriction reject the option and don't need it.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::printf("%s\n", kDoneLine);
    // Standard output is buffered in blocks when it goes to a pipe, and the child never exits to
    // flush it, so without this the parent would never see the line.
    std::fflush(stdout);
    // `pause` returns after a handled signal, hence the loop. Leaving the test would tear the
    // process down before it is dumped.
    for (;;) pause();
}

// The parent's half: it builds a vault with one marked note, hands the secrets to the child
// through files, and searches the child's dump for each of them. The secrets are random for each
// run, and the different prefixes keep the three passwords distinct.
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
        // The block closes the parent's vault before the child opens the same file.
        auto v = vault::db::testing::set_up_vault(folder / "vault.sqlite", account);
        ASSERT_TRUE(v.has_value());
        vault::SecureNote body;
        vault::Item note = vault::new_item(std::move(body), 1'700'000'000'000);
        note.title = vault::SecretString("Safe");
        note.notes = vault::SecretString(notes);
        ASSERT_TRUE(vault::db::save_item(*v, note).has_value());
    }
    // Derived again here from the account and password, so that the raw key bytes can be looked
    // for in a process that had to derive them itself.
    const vault::Key unlock_key = vault::db::testing::unlock_key_for(account, password);
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before the child starts. No newline is added: the child types every character it reads, and
    // an extra one would change the password.
    std::ofstream(folder / "password") << password;
    std::ofstream(folder / "delete-password") << delete_password;
    std::ofstream(folder / "role-password") << role_password;
    std::ofstream(folder / "account-key") << vault::hex_encode(account.account_key.span());

    // Runs the named test in a process of its own with the variable set to the folder, and gathers
    // what the child printed, gcore's log and the dump.
    ChildDump dump(folder.path(), kProbe, "LockedCoreDump.ProbeChild", kDoneLine);
    ASSERT_TRUE(dump.reached) << "the child did not reach the lock:\n" << dump.seen;
    // Comes after the check of `reached`, so a child that broke still fails the test and only a
    // machine that can't take dumps skips it.
    if (dump.core.empty())
        GTEST_SKIP() << "gcore could not dump the child here (ptrace refused?):\n" << dump.log;
    const std::string_view core = dump.core;
    // The counterpart to the searches below: the email is expected to be found. An incomplete dump
    // would otherwise pass all of them, since each one passes by finding nothing.
    EXPECT_NE(core.find(account.row.email), std::string_view::npos);  // the dump holds the heap
    // The key is built with an explicit length because raw key bytes may contain a zero, at which
    // a plain C string would end.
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

namespace kestrava::master_password_dump {
namespace {

using namespace testing_support::core_dump;
namespace fs = std::filesystem;
// Differs from the variable of the pair above, so starting one probe never wakes the other.
constexpr const char* kProbe = "KESTRAVA_MASTER_PASSWORD_CORE_PROBE";
constexpr const char* kDoneLine = "kestrava-master-password-probe-locked";

// Types the secret of a file into `input` one key at a time, as a user would.
void type_file(QWidget* input, const fs::path& file) {
    const vault::SecretString text = read_secret_file(file);
    // An empty text would type nothing, and the later search for the secret would then say nothing
    // about the input.
    ASSERT_FALSE(text.empty()) << file;
    for (char c : text.view()) QTest::keyClick(input, c);
}

// Within the parent's patience for a line of the child's.
bool wait_for(const std::function<bool()>& done, const char* what) {
    return testing_support::wait_with_events(done, std::chrono::seconds(25), {what});
}

// One signed-out application in the child process, with the steps each flow is put together from.
// The constructor stores lambdas that capture `this` in the globals, so the object must stay where
// it was built. The fake key stores are declared before `state`, which is built with them, and so
// are destroyed after it.
struct Child {
    fs::path folder;
    globals::Globals globals;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    std::shared_ptr<account::AccountState> state;
    QThreadPool pool;
    int sync_requests = 0;

    explicit Child(fs::path where) : folder(std::move(where)) {
        i18n::set_current_locale("en");
        const std::string url(read_secret_file(folder / "url").view());
        // If the client can't be created the state is built without one. A constructor can't use
        // ASSERT, so such a failure shows later, when a step that needs the service doesn't
        // finish.
        auto client = sync::ServiceClient::create(url, "test");
        state = account::testing::make_account_state(folder / "data", enclave, device,
                                                     client ? std::optional(*client) : std::nullopt);
        session::start_session(globals);
        globals.set(session::LastActivity{std::chrono::seconds(1000)});
        globals.set(session::LockPolicy{});
        globals.set(account::Accounts{state});
        // Locked means the session has no vault, the same condition `vault_open` tests the other
        // way round.
        globals.set(
            shell::LockStateSource{[this] { return session::current_session(globals).vault == nullptr; },
                                   [this] { session::lock_session(globals); }});
        startup::create_settings_stores(globals);
        settings_view::SettingsWindowWiring wiring;
        wiring.settings_path = state->settings_path;
        // The password is moved along and not copied, so this hook leaves no second copy of it
        // behind.
        wiring.make_new_recovery_code = [this](vault::SecretString password,
                                               std::function<void(account::CallResult<void>)> done) {
            keepers::make_new_recovery_code(globals, qApp, std::move(password), std::move(done));
        };
        globals.set(std::move(wiring));
        syncing::testing::install_counting_syncing(globals, sync_requests);
    }

    bool vault_open() { return session::current_session(globals).vault != nullptr; }

    // This computer's device secrets, as a sign-in left them.
    void keep_device_secrets() {
        const vault::SecretString key_hex = read_secret_file(folder / "account-key");
        const vault::SecretString seed_hex = read_secret_file(folder / "device-seed");
        auto key = vault::hex_decode(key_hex.view());
        auto seed = vault::hex_decode(seed_hex.view());
        // Both lengths are checked before the fixed-size spans are built: 16 bytes for the account
        // key, 32 for the device seed.
        ASSERT_TRUE(key && key->size() == 16 && seed && seed->size() == 32);
        ASSERT_TRUE(account::save_device_secrets(
                        state->device_secrets, std::span<const std::uint8_t, 16>(key->data(), 16),
                        std::span<const std::uint8_t, 32>(seed->data(), 32), std::nullopt)
                        .has_value());
    }

    // Needs the local vault file and the two device secrets in place, so it serves the flows with
    // a local copy. The view is a local and is gone when this returns, before a later dialog or
    // the lock.
    void unlock_on_the_lock_screen() {
        keep_device_secrets();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        locked_view::LockedEnvironment env;
        env.pool = &pool;
        env.unlock.keyring_running = [] { return true; };
        locked_view::Locked view(globals, state, false, env);
        view.show();
        type_file(view.input(), folder / "password");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        QTest::keyClick(view.input(), Qt::Key_Return);
        ASSERT_TRUE(wait_for([&] { return vault_open(); }, "the vault to open"));
    }

    void sign_in() {
        signin_view::AuthHooks hooks;
        hooks.accounts = state;
        // The sign-in hands over the vault it opened through this hook. Adopting it puts it in the
        // session, which is what ends the wait below.
        hooks.reset_sync_status = [this](vault::db::OpenVault vault) {
            session::adopt_account_items(globals, std::move(vault));
        };
        auto* window = new signin_view::AuthWindow(hooks, signin::AuthStep::SignIn);
        window->show();
        auto* step = window->step_view();
        // The email is no secret and is typed in one call; the account key and the password go
        // through `type_file`, which keeps them in wiping buffers.
        QTest::keyClicks(step->findChild<QLineEdit*>("email"),
                         QString::fromUtf8(read_secret_file(folder / "email").view()));
        type_file(step->findChild<QLineEdit*>("secret-key"), folder / "account-key-text");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        type_file(step->findChild<controls::SecretInput*>("password"), folder / "password");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        QTest::keyClick(step->findChild<controls::SecretInput*>("password"), Qt::Key_Return);
        // The outcome is kept and asserted only after the window is deleted, so a timeout doesn't
        // leave the window behind.
        const bool opened = wait_for([&] { return vault_open(); }, "the sign-in to open the vault");
        delete window;
        ASSERT_TRUE(opened);
    }

    // Opens `dialog` from the Account page, types the files into its inputs in order and
    // confirms; the dialog closes on success.
    void confirm_account_dialog(const char* dialog, std::vector<fs::path> files) {
        auto* view = settings_view::open_settings_window(globals, nullptr);
        ASSERT_NE(view, nullptr);
        view->select_section(settings::SettingsSection::Account);
        // Supplies the person by hand and notifies the watchers, so the Account page has someone
        // to show. The events processed next let the page redraw before its buttons are looked up.
        auto& person = globals.get<profile::stores::PersonStoreGlobal>().store;
        person.value = profile::model::Person{"ana@example.com", std::string("Ana"), {}, std::nullopt};
        globals.notify<profile::stores::PersonStoreGlobal>();
        QApplication::processEvents();
        auto* open = view->findChild<QAbstractButton*>(dialog);
        ASSERT_NE(open, nullptr) << dialog;
        open->click();
        QApplication::processEvents();
        // File order is input order: for the password change, input 0 gets the current password, 1
        // the new one and 2 its confirmation.
        for (std::size_t i = 0; i < files.size(); ++i) {
            QWidget* input = view->account_dialogs()->input(i);
            ASSERT_NE(input, nullptr) << i;
            type_file(input, files[i]);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        QApplication::processEvents();  // the dialog redraws with what was typed
        auto* confirm = view->findChild<QAbstractButton*>("confirm");
        ASSERT_NE(confirm, nullptr);
        // Only the lengths go into the failure message, so a failing run doesn't print the
        // passwords.
        std::string typed_sizes;
        for (const auto& in : view->state().dialog.inputs)
            typed_sizes += std::to_string(in.text.size()) + " ";
        // Clicking a disabled button does nothing, so without this check a rejected input would
        // show only as a timeout of the wait below.
        ASSERT_TRUE(confirm->isEnabled())
            << "typed: " << typed_sizes << "error: " << view->state().dialog.error.value_or("");
        confirm->click();
        // Both conditions are needed: a refused action also stops being busy but leaves the dialog
        // open, and then the wait runs out and the error is reported.
        const bool closed =
            wait_for([&] { return !view->state().dialog.busy && !view->state().dialog.account; },
                     "the dialog's action to end");
        // The error and the busy flag are copied out first because `view` is deleted before the
        // assertion prints them. The pool is drained before the deletion, so no request is still
        // running when the view goes.
        const std::string error = view->state().dialog.error.value_or("");
        const bool busy = view->state().dialog.busy;
        settings::stores::api_pool().waitForDone();
        delete view;
        QApplication::processEvents();
        ASSERT_TRUE(closed) << "error: " << error << " busy: " << busy;
    }
};

// The flow file picks the steps: "sign-in" uses the sign-in window, the others begin at the lock
// screen, and "change" and "new-code" go on to a settings dialog. "unlock" matches neither inner
// branch and goes straight to the lock.
TEST(MasterPasswordCoreDump, ProbeChild) {
    const char* dir = std::getenv(kProbe);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of NoTypedPasswordSurvivesTheLock";
    Child child{fs::path(dir)};
    const std::string flow(read_secret_file(child.folder / "flow").view());
    if (flow == "sign-in") {
        child.sign_in();
    } else {
        child.unlock_on_the_lock_screen();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (flow == "change") {
            child.confirm_account_dialog("change-password", {child.folder / "current", child.folder / "new",
                                                             child.folder / "confirmation"});
        } else if (flow == "new-code") {
            child.confirm_account_dialog("new-recovery-code", {child.folder / "current"});
        }
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // A request still running could hold a typed secret past the lock, so the pool is emptied
    // first.
    settings::stores::api_pool().waitForDone();
    session::lock_session(child.globals);
    QCoreApplication::processEvents();
    leave_sanitizer_shadow_out_of_dumps();
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::printf("%s\n", kDoneLine);
    std::fflush(stdout);
    for (;;) pause();
}

// Adds no newline: the child compares the flow with exact strings, and "change" followed by a line
// break would match none of them. The stream closes within the statement, so the file is complete
// on return.
void write(const fs::path& file, std::string_view text) {
    std::ofstream(file) << text;
}

// The recovery code of the account's recovery-code item in a child's vault.
std::string recovery_code_in(const fs::path& vault_path, const vault::Key& unlock_key) {
    // Any failure to open, unlock or list gives an empty string, as does a vault with no such
    // item, so the caller has to check for it. The first matching item wins.
    auto opened = vault::db::open_vault_database(vault_path);
    if (!opened || !vault::db::unlock_vault(*opened, unlock_key)) return {};
    auto items = vault::db::list_items(*opened, vault::db::ItemFilter::Live);
    if (!items) return {};
    for (const auto& item : *items) {
        const auto* code = std::get_if<vault::AccountCode>(&item.content);
        if (code != nullptr && code->code.view().starts_with(vault::kRecoveryCodePrefix))
            return std::string(code->code.view());
    }
    return {};
}

TEST(MasterPasswordCoreDump, NoTypedPasswordSurvivesTheLock) {
    if (std::getenv(kProbe) != nullptr) GTEST_SKIP();
    if (std::system("command -v gcore >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (gdb) is needed";
    auto started = standin::StandIn::start();
    ASSERT_TRUE(started) << started.error();
    const auto standin = std::move(*started);
    // Made at run time, so no copy of them lies in the program's own image.
    const std::string password = "mp-" + random_hex(16);
    const std::string new_password = "np-" + random_hex(16);
    auto made = standin->create_account("ana@example.com", password);
    ASSERT_TRUE(made) << made.error();
    const standin::TestAccount acc = std::move(*made);

    struct Case {
        const char* flow;
        bool local_copy;  // the data folder holds the account's copy (else the sign-in makes it)
    };
    // The password change goes last: the others type the password it replaces.
    const Case cases[] = {{"unlock", true}, {"sign-in", false}, {"new-code", true}, {"change", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flow);
        testing_support::TempFolder folder;
        const fs::path data = folder.path() / "data";
        fs::create_directories(data);
        write(folder.path() / "flow", c.flow);
        write(folder.path() / "url", standin->url());
        write(folder.path() / "password", password);
        write(folder.path() / "current", password);
        write(folder.path() / "new", new_password);
        write(folder.path() / "confirmation", new_password);
        write(folder.path() / "email", acc.email);
        // The account key is passed in two forms: this text is typed at sign-in, while the hex in
        // "account-key" further down is decoded by the flows that start with stored device
        // secrets.
        write(folder.path() / "account-key-text", vault::format_secret_key(acc.account_key, "C1").view());
        if (c.local_copy) {
            ASSERT_TRUE(vault::db::create_vault_file(data / "vault.sqlite"));
            // `acc` is const and shared by the cases, so the call gets a keyset of its own.
            vault::Keyset keyset = acc.keyset;
            auto open =
                vault::db::create_vault_schema(data / "vault.sqlite", standin::account_row(acc), keyset);
            ASSERT_TRUE(open) << open.error().message();
            write(folder.path() / "account-key", vault::hex_encode(acc.account_key.span()));
            const vault::Key seed = acc.device.key.seed();
            write(folder.path() / "device-seed", vault::hex_encode(seed.span()));
        }

        ChildDump dump(folder.path(), kProbe, "MasterPasswordCoreDump.ProbeChild", kDoneLine);
        ASSERT_TRUE(dump.reached) << "the child did not reach the lock:\n" << dump.seen;
        // Skipping returns from the whole test, so the remaining cases aren't run either; a
        // machine that refuses one dump is taken to refuse the others.
        if (dump.core.empty())
            GTEST_SKIP() << "gcore could not dump the child here (ptrace refused?):\n" << dump.log;
        const std::string_view core = dump.core;
        EXPECT_NE(core.find(acc.email), std::string_view::npos);  // the dump holds the heap

        std::vector<std::pair<std::string, std::string>> texts = {{"master password", password}};
        if (std::string_view(c.flow) == "change") texts.emplace_back("new master password", new_password);
        if (std::string_view(c.flow) == "sign-in")
            texts.emplace_back("account key typed at sign-in",
                               std::string(vault::format_secret_key(acc.account_key, "C1").view()));
        if (std::string_view(c.flow) == "new-code") {
            // The child made this code, so the parent learns it only now, by unlocking the vault
            // the child left in the data folder.
            const std::string code = recovery_code_in(data / "vault.sqlite", acc.account_unlock_key);
            ASSERT_FALSE(code.empty()) << "the new code is in the vault's recovery-code item";
            // Were it still the code the account was created with, the dialog would have replaced
            // nothing and the search would look for the wrong text.
            ASSERT_NE(code, std::string(vault::format_secret_key(acc.recovery_code, "R1").view()));
            texts.emplace_back("new recovery code", code);
        }
        for (const auto& [name, text] : texts) {
            // The pieces catch copies that were partly overwritten. For a text of 20 characters
            // they are characters 0 to 15 and 4 to 19. A text must have at least 16, or the start
            // of the last piece would wrap around and `substr` would throw.
            const std::pair<std::string, std::string> forms[] = {
                {name, text},
                {name + " in UTF-16", utf16le(text)},
                // A freed block's first bytes hold the allocator's own record; a copy moved
                // through vector registers leaves its first or its last 32 bytes in one.
                {name + "'s first 16 characters", text.substr(0, 16)},
                {name + "'s first 16 characters in UTF-16", utf16le(text.substr(0, 16))},
                {name + "'s last 16 characters", text.substr(text.size() - 16)},
                {name + "'s last 16 characters in UTF-16", utf16le(text.substr(text.size() - 16))},
            };
            for (const auto& [form, bytes] : forms) {
                SCOPED_TRACE(form);
                EXPECT_EQ(core.find(bytes), std::string_view::npos)
                    << "found in the dump at " << core.find(bytes) << copies_in(core, bytes);
            }
        }
    }
}

}  // namespace
}  // namespace kestrava::master_password_dump
