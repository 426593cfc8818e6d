// Leaving the account from the settings window against the stand-in run as a process, with a
// real vault in an application session: signing out removes this device on the service, then
// the local copy, and leaves only the sign-in window; without the service the dialog turns into
// its still-registered form first, as with a vault file that does not open; a pending change
// turns it into the unsynced form; deleting checks the password before anything is sent. And a leave whose
// erase fails keeps the window and its dialog, the next confirm only erasing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <fstream>

#include "account/signed_out.hpp"
#include "controls/secret_input.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "profile/account_stores.hpp"
#include "session/session.hpp"
#include "settings/dialogs/leaving.hpp"
#include "settings_account_fixture.hpp"
#include "settings_view/account_dialogs.hpp"
#include "settings_view/settings_window_view.hpp"
#include "shell/shell_state.hpp"
#include "signed_out_shots.hpp"
#include "signin_view/auth_window.hpp"
#include "startup/settings_start.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::settings_view {
namespace {

namespace fs = std::filesystem;
using account::testing::wait_until;

class AccountLeavingTest : public testing::AccountWindowTest {
  protected:
    void expect_account_forgotten() const {
        for (const char* name : {"vault.sqlite", "vault.sqlite-wal", "vault.sqlite-shm", "device.json",
                                 "quick-unlock.json", "recovery.json"})
            EXPECT_FALSE(fs::exists(data / name)) << name;
        for (const char* name : {"settings.json", "shortcut.json"})
            EXPECT_TRUE(fs::exists(data / name)) << name;
        EXPECT_TRUE(fs::exists(dir.path() / "extensions.json"));
        // The next start finds no account and shows the sign-in window.
        EXPECT_FALSE(window::has_local_vault(data / "vault.sqlite", data / "device.json"));
    }
    void expect_account_kept() const {
        for (const char* name : {"vault.sqlite", "device.json", "quick-unlock.json", "recovery.json"})
            EXPECT_TRUE(fs::exists(data / name)) << name;
    }
    std::size_t device_removals() const {
        return count("DELETE", "v1/devices/" + standin::uuid_text(acc.device.id));
    }
};

TEST_F(AccountLeavingTest, SigningOutRemovesThisDeviceThenTheLocalCopy) {
    for (const char* name : {"vault.sqlite", "vault.sqlite-wal", "vault.sqlite-shm"})
        EXPECT_TRUE(fs::exists(data / name)) << name;
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "sign-out");
    ASSERT_TRUE(view->state().dialog.account);
    EXPECT_EQ(view->state().dialog.account->kind, settings::AccountDialogKind::SignOut);
    EXPECT_EQ(view->state().dialog.account->unsynced, 0u);
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return only_sign_in_open(); })) << ::testing::PrintToString(log());
    EXPECT_EQ(device_removals(), 1u);
    EXPECT_EQ(count("POST", "v1/auth/reauth"), 0u);  // this device needs no reauthentication
    expect_account_forgotten();
    EXPECT_EQ(session::current_session(globals).vault, nullptr);
    EXPECT_FALSE(state->left_service.load());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(other_window.isNull());
}

TEST_F(AccountLeavingTest, AComputerAlreadyRemovedSignsOutWithoutAsking) {
    standin->revoke_device(acc.device.id);  // removed from another device meanwhile
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "sign-out");
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return only_sign_in_open(); })) << ::testing::PrintToString(log());
    expect_account_forgotten();
}

TEST_F(AccountLeavingTest, WithoutTheServiceTheSecondConfirmForgetsTheAccount) {
    standin->stop();
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "sign-out");
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return idle(view); }));
    ASSERT_TRUE(view->state().dialog.account);
    EXPECT_TRUE(view->state().dialog.account->still_registered);
    expect_account_kept();
    EXPECT_NE(session::current_session(globals).vault, nullptr);
    EXPECT_FALSE(other_window.isNull());

    // The form redraws as the still-registered one: its button is pressed once it is there.
    ASSERT_TRUE(wait_until([&] {
        const auto* confirm = view->findChild<QAbstractButton*>("confirm");
        return confirm != nullptr && confirm->isEnabled();
    }));
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return only_sign_in_open(); }));
    expect_account_forgotten();
}

TEST_F(AccountLeavingTest, AChangeMadeAfterOpeningTurnsItIntoTheUnsyncedForm) {
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "sign-out");
    ASSERT_EQ(view->state().dialog.account->unsynced, 0u);
    vault::Item item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
    item.title = "Not synced";
    ASSERT_TRUE(session::current_session(globals).vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return idle(view); }));
    ASSERT_TRUE(view->state().dialog.account);
    EXPECT_EQ(view->state().dialog.account->unsynced, 1u);
    EXPECT_FALSE(view->state().dialog.account->still_registered);
    EXPECT_EQ(device_removals(), 0u);
    expect_account_kept();
    // Opened again from the page, the dialog counts the change itself.
    view->account_dialogs()->close();
    click(view, "sign-out");
    EXPECT_EQ(view->state().dialog.account->unsynced, 1u);
    // Signing out anyway does not count again.
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return only_sign_in_open(); }));
    EXPECT_EQ(device_removals(), 1u);
    expect_account_forgotten();
}

TEST_F(AccountLeavingTest, AnUnreadableVaultReachesTheStillRegisteredForm) {
    // Another computer's data folder whose vault file cannot be read.
    const fs::path broken = dir.path() / "broken";
    fs::create_directories(broken);
    testing::write_file(broken / "vault.sqlite", "this is not a database, only some text to read past");
    testing::write_file(broken / "device.json");
    auto other = std::make_shared<account::AccountState>(broken, settings::PasswordEvery{}, enclave,
                                                         device_keys, nullptr, state->service);
    auto signed_out = settings::dialogs::sign_out_this_device(*other, false, false);
    ASSERT_TRUE(signed_out) << signed_out.error().diagnostic();
    EXPECT_EQ(signed_out->kind, settings::dialogs::SignOutOutcome::Kind::StillRegistered);
    EXPECT_TRUE(log().empty()) << "no device id to send" << ::testing::PrintToString(log());
    EXPECT_TRUE(fs::exists(broken / "vault.sqlite"));
    EXPECT_TRUE(fs::exists(broken / "device.json"));
    // Confirming the still-registered form signs out anyway.
    auto anyway = settings::dialogs::sign_out_this_device(*other, true, true);
    ASSERT_TRUE(anyway) << anyway.error().diagnostic();
    EXPECT_EQ(anyway->kind, settings::dialogs::SignOutOutcome::Kind::Leave);
}

// A vault that opens but whose waiting changes cannot be counted: the sign-out says so and offers
// the encrypted backup and a sign-out anyway, which removes this device and the local copy.
TEST_F(AccountLeavingTest, UncountedChangesOfferABackupThenSignOutAnyway) {
    testing_support::signed_out_shots_look();
    std::vector<QWidget*> exports;
    auto& hooks = globals.try_get<shell::ShellHooks>() != nullptr ? globals.get<shell::ShellHooks>()
                                                                  : globals.set(shell::ShellHooks{});
    hooks.open_export_window = [&](QWidget* over) { exports.push_back(over); };
    {
        // The list of waiting changes moved away under the program, as a damaged file would have it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data / "vault.sqlite").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE pending RENAME TO pending_moved", nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "sign-out");
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return idle(view); }));
    ASSERT_TRUE(view->state().dialog.account);
    EXPECT_TRUE(view->state().dialog.account->uncounted);
    EXPECT_EQ(settings::dialog_error(view->state().dialog), settings::DialogError{})
        << "a failure instead of a form to end it";
    EXPECT_EQ(device_removals(), 0u);
    expect_account_kept();
    const auto says = [&](const std::string& text) {
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view) && label->text().toStdString() == text) return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return says(i18n::tr("settingsWindow.uncountedDescription")); }));
    EXPECT_TRUE(says(i18n::tr("settingsWindow.uncountedTitle")));
    testing_support::signed_out_shot(*view->window(), "settings-sign-out-uncounted");
    click(view, "save-backup");
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_TRUE(view->state().dialog.account) << "the sign-out waits for the user";
    ASSERT_TRUE(wait_until([&] {
        const auto* confirm = view->findChild<QAbstractButton*>("confirm");
        return confirm != nullptr && confirm->isEnabled() &&
               confirm->text().toStdString() == i18n::tr("accountSettings.signOutAnyway");
    }));
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return only_sign_in_open(); })) << ::testing::PrintToString(log());
    EXPECT_EQ(device_removals(), 1u);
    expect_account_forgotten();
}

// A computer the service signed out (the sync run kept it) with a change saved since: its sign-out
// says the change cannot be sent and offers the encrypted backup, never the wait for a sync. The
// backup opens the export over the settings window; signing out anyway, cut short by the
// stand-in holding the session the removal needs, stays busy and offers nothing twice, then
// forgets the account and the sign-out kept with it.
TEST_F(AccountLeavingTest, ASignedOutComputerOffersABackupThenSignsOutAnyway) {
    testing_support::signed_out_shots_look();
    standin->revoke_device(acc.device.id);
    ASSERT_TRUE(account::keep_signed_out(*state));
    ASSERT_TRUE(fs::exists(data / "signed-out.json"));
    vault::Item item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
    item.title = "Saved after the sign-out";
    ASSERT_TRUE(session::current_session(globals).vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    std::vector<QWidget*> exports;
    auto& hooks = globals.try_get<shell::ShellHooks>() != nullptr ? globals.get<shell::ShellHooks>()
                                                                  : globals.set(shell::ShellHooks{});
    hooks.open_export_window = [&](QWidget* over) { exports.push_back(over); };

    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "sign-out");
    ASSERT_TRUE(view->state().dialog.account);
    EXPECT_EQ(view->state().dialog.account->unsynced, 1u);
    EXPECT_TRUE(view->state().dialog.account->signed_out);
    const auto texts = [&] {
        std::vector<std::string> out;
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view)) out.push_back(label->text().toStdString());
        return out;
    };
    const auto says = [&](const std::string& text) {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    };
    EXPECT_TRUE(says(i18n::tr("settingsWindow.unsentSignedOutDescriptionOne")))
        << ::testing::PrintToString(texts());
    EXPECT_FALSE(says(i18n::tr("settingsWindow.unsyncedDescriptionOne")));
    testing_support::signed_out_shot(*view->window(), "settings-sign-out-signed-out");
    click(view, "save-backup");
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports.front(), view->window());
    EXPECT_TRUE(view->state().dialog.account) << "the sign-out waits for the user";

    // The removal first needs a session, which the service refuses this device.
    standin::ScriptedAnswer held;
    held.method = "POST";
    held.path = "v1/auth/sessions";
    held.hold = "removal";
    standin->script(held);
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return count("POST", "v1/auth/sessions") == 1u; }));
    EXPECT_TRUE(view->state().dialog.busy);
    auto* backup = view->findChild<QAbstractButton*>("save-backup");
    ASSERT_NE(backup, nullptr);
    EXPECT_FALSE(backup->isEnabled());
    expect_account_kept();
    standin->release("removal");
    ASSERT_TRUE(wait_until([&] { return only_sign_in_open(); })) << ::testing::PrintToString(log());
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 1u) << "the refusal is not asked again";
    expect_account_forgotten();
    EXPECT_FALSE(fs::exists(data / "signed-out.json"));
    EXPECT_FALSE(account::is_signed_out(*state));
}

TEST_F(AccountLeavingTest, DeletingChecksThePasswordThenDeletesEverything) {
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "delete-account");
    ASSERT_TRUE(view->state().dialog.account);
    auto* password = qobject_cast<controls::SecretInput*>(view->account_dialogs()->input(0));
    ASSERT_NE(password, nullptr);
    password->set_secret("not the password");
    emit password->text_edited();
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return idle(view); }));
    EXPECT_EQ(settings::dialog_error(view->state().dialog),
              settings::DialogError::on_input(0, "Wrong master password."));
    EXPECT_TRUE(log().empty()) << ::testing::PrintToString(log());
    expect_account_kept();

    password->set_secret("correct horse 1");
    emit password->text_edited();
    EXPECT_FALSE(view->state().dialog.error);  // typing clears the error
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return only_sign_in_open(); })) << ::testing::PrintToString(log());
    const std::vector<std::string> expected{"POST v1/auth/challenges/reauth", "POST v1/auth/reauth",
                                            "DELETE v1/account"};
    std::vector<std::string> deleting;
    for (const auto& line : log())
        if (line.find("reauth") != std::string::npos || line.starts_with("DELETE")) deleting.push_back(line);
    EXPECT_EQ(deleting, expected) << ::testing::PrintToString(log());
    expect_account_forgotten();
    EXPECT_FALSE(standin->sign_in_device(acc, "again"));
}

TEST_F(AccountLeavingTest, AnEraseThatFailsKeepsTheDialogAndTheNextConfirmOnlyErases) {
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "delete-account");
    auto* password = qobject_cast<controls::SecretInput*>(view->account_dialogs()->input(0));
    ASSERT_NE(password, nullptr);
    password->set_secret("correct horse 1");
    emit password->text_edited();
    // Once the vault is locked and closed, a companion file that cannot be removed: a folder
    // with something in it where the shared-memory file would be.
    bool armed = true;
    QObject::connect(&globals, &globals::Globals::changed, view, [&](const QString& name) {
        if (!armed || name != QString::fromUtf8(session::Session::kGlobalName.data()) ||
            session::current_session(globals).vault != nullptr)
            return;
        armed = false;
        fs::remove(data / "vault.sqlite-shm");
        fs::create_directories(data / "vault.sqlite-shm" / "held");
    });
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return idle(view) && view->state().dialog.error; }))
        << ::testing::PrintToString(log());
    EXPECT_EQ(settings::dialog_error(view->state().dialog),
              settings::DialogError::general("Something went wrong. Try again."));
    EXPECT_EQ(count("DELETE", "v1/account"), 1u);
    EXPECT_TRUE(state->left_service.load());
    EXPECT_TRUE(view->isVisible());  // locked, but still showing how the leave went
    EXPECT_EQ(session::current_session(globals).vault, nullptr);

    fs::remove_all(data / "vault.sqlite-shm");
    standin->reset_requests();
    password->set_secret("whatever is typed now");
    emit password->text_edited();
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return only_sign_in_open(); }));
    EXPECT_TRUE(log().empty()) << ::testing::PrintToString(log());
    expect_account_forgotten();
    EXPECT_FALSE(state->left_service.load());
}

}  // namespace
}  // namespace kestrava::settings_view
