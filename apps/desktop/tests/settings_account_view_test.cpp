// The Account page and the account dialogs as widgets, on a real session: the page's rows and
// status from the person store and the spare-key state, the Share buttons' request taken by the
// reader, Return and typing in a dialog's inputs, Cancel and Escape while an action runs, and
// the screenshots for docs/ when KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include "account_server_fixture.hpp"
#include "backup/keeper_state.hpp"
#include "controls/secret_input.hpp"
#include "profile/account_stores.hpp"
#include "screenshot_sheet.hpp"
#include "settings_view/account_dialogs.hpp"
#include "settings_window_fixture.hpp"
#include "shell/app_shell.hpp"
#include "sync_request_counter.hpp"
#include "temp_folder.hpp"
#include "timer_waits.hpp"
#include "window_keys_support.hpp"

namespace kestrava::settings_view {
namespace {

using settings::AccountDialogKind;

// Fills the whole id with one byte, so the same number gives the same id again and different
// numbers give different ones. Tests can therefore write spare_item(1) anew and compare it with
// what the page handed out, without keeping the first id.
vault::ItemId spare_item(std::uint8_t b) {
    vault::ItemId id;
    id.bytes.fill(b);
    return id;
}

// The helpers change the page the way the application would: they write a global, announce it,
// then run the event loop so that what the change queued is done before a test looks for widgets.
// A test that writes a store by itself has to do the same three steps.
class AccountViewTest : public testing_support::SettingsWindowTest {
  protected:
    // The base class goes first because the installed keys are built on its globals. The empty
    // backup state is there from the start, so a page opened before keep_spare_keys has a state to
    // read.
    void SetUp() override {
        SettingsWindowTest::SetUp();
        keys = std::make_unique<testing_support::InstalledKeys>(*globals);
        SettingsWindowWiring wiring;
        // The settings file lies in the fixture's own folder, so a test neither reads nor changes
        // the settings of whoever runs it.
        wiring.settings_path = folder.path() / "settings.json";
        globals->set(std::move(wiring));
        globals->set(backup::State{});
    }
    // The reverse of SetUp: the windows close while the keys and globals they were opened on are
    // still there, then the keys go before the base class takes down what they were installed in.
    void TearDown() override {
        close_settings_windows();
        keys.reset();
        SettingsWindowTest::TearDown();
    }

    // The size is fixed so that each run lays the page out alike, for the screenshots too. The
    // caller gets a bare pointer and normally leaves the window to TearDown, which closes it.
    SettingsWindowView* open_page() {
        auto* view = open_settings_window(*globals, nullptr);
        view->resize(955, 760);
        view->select_section(settings::SettingsSection::Account);
        QApplication::processEvents();
        return view;
    }
    // The e-mail is the same for all callers; nullopt gives a person who has set no name. The
    // value is written in place inside the store, so the notify is what tells the page of it.
    void load_person(std::optional<std::string> name) {
        auto& store = globals->get<profile::stores::PersonStoreGlobal>().store;
        profile::model::Person person;
        person.email = "ana@example.com";
        person.name = std::move(name);
        store.value = person;
        globals->notify<profile::stores::PersonStoreGlobal>();
        QApplication::processEvents();
    }
    // Ana's recovery code kept by Bea, her account key by nobody, an invitation waiting for it.
    void keep_spare_keys(bool keepers_known) {
        backup::State state;
        state.spare_keys = {sync::SpareKey{spare_item(1), 2, sync::kRecoveryCodeKind, true},
                            sync::SpareKey{spare_item(2), 1, sync::kAccountKeyKind, true}};
        sync::KeeperRecord record;
        record.keepers = {sync::Keeper{"bea@example.com", "Bea Lima", {}}};
        record.access_count = 2;
        state.keeper_records[spare_item(1)] = record;
        state.backup = sync::Backup{};
        sync::CheckedInvitation waiting;
        waiting.item = spare_item(2).bytes;
        waiting.email = "caio@example.com";
        state.backup->invitations.push_back(waiting);
        state.backup_known = keepers_known;
        // The state is moved in whole, so a share request or an invitation left from an earlier
        // state doesn't survive this call.
        globals->set(std::move(state));
        QApplication::processEvents();
    }
    // A missing label gives a null string, so a comparison with real text fails with a readable
    // message instead of crashing. The result can't tell a missing label from an empty one; tests
    // that care look for the widget itself.
    static QString label_text(QWidget* root, const char* id) {
        auto* label = root->findChild<QLabel*>(id);
        return label != nullptr ? label->text() : QString();
    }
    // Looks for the common button class, so push buttons and other kinds are found alike. The
    // answer is null when the page doesn't offer the action, which tests use as a check; a test
    // that clicks the result at once relies on the button being there.
    static QAbstractButton* button(QWidget* root, const char* id) {
        return root->findChild<QAbstractButton*>(id);
    }

    // Held by pointer because the keys can only be made once the base SetUp has run, and have to
    // go before its TearDown.
    std::unique_ptr<testing_support::InstalledKeys> keys;
};

// Takes one open page through the three values of the person store: not loaded yet, loaded, and
// failed. The window is never reopened, so each step also shows that the page replaces what it
// drew before.
TEST_F(AccountViewTest, PageShowsTheProfileTheKeepersAndTheStatus) {
    auto* view = open_page();
    EXPECT_NE(view->findChild<QWidget*>("account-loading"), nullptr);
    load_person("Ana Souza");
    keep_spare_keys(true);
    EXPECT_EQ(label_text(view, "profile-name"), "Ana Souza");
    EXPECT_EQ(label_text(view, "profile-email"), "ana@example.com");
    EXPECT_NE(button(view, "edit-profile"), nullptr);
    EXPECT_NE(button(view, "share-secret-key"), nullptr);
    EXPECT_NE(button(view, "share-recovery-code"), nullptr);
    EXPECT_NE(view->findChild<QWidget*>("backup-status"), nullptr);
    // The loop matches whole label texts, as these sentences are not looked up by an id. The |=
    // keeps a match once found, whatever labels follow. The keeper is named by her name and the
    // waiting person by e-mail, the only thing the invitation was given.
    bool found_keepers = false, found_waiting = false;
    for (auto* label : view->findChildren<QLabel*>()) {
        found_keepers |= label->text() == "With Bea Lima.";
        found_waiting |= label->text() == "Waiting for caio@example.com.";
    }
    EXPECT_TRUE(found_keepers);
    EXPECT_TRUE(found_waiting);

    // A failed profile with the vault open: the vault's e-mail and "Try again".
    auto& store = globals->get<profile::stores::PersonStoreGlobal>().store;
    store.value = settings::stores::Failed{};
    globals->notify<profile::stores::PersonStoreGlobal>();
    QApplication::processEvents();
    EXPECT_EQ(label_text(view, "profile-name"), QString(testing_support::kFixtureEmail));
    EXPECT_NE(view->findChild<QLabel*>("profile-not-loaded"), nullptr);
    EXPECT_NE(button(view, "try-again"), nullptr);
}

// Share doesn't act by itself: the click puts the item into share_request of the backup state, and
// a reader listening to the globals takes it out. The test covers both ends, a request taken
// during the click and one that nobody takes.
TEST_F(AccountViewTest, ShareAsksTheReaderAndLeavesNoRequestBehind) {
    auto* view = open_page();
    keep_spare_keys(true);
    std::vector<vault::ItemId> taken;
    // The signal tells of changes to any global, so the name is compared first. The state also
    // changes without a request pending, hence the check of the taken item. Passing the view as
    // context ends the connection with the view and gives the disconnect below something to name.
    QObject::connect(globals.get(), &globals::Globals::changed, view, [&](const QString& name) {
        if (name != QString::fromUtf8(backup::State::kGlobalName.data())) return;
        if (auto item = backup::take_spare_key_share_request(globals->get<backup::State>()))
            taken.push_back(*item);
    });
    button(view, "share-recovery-code")->click();
    // No events run between the click and this check, so the reader must have received the request
    // while click() was still running. A delivery queued for later would leave the list empty
    // here.
    EXPECT_EQ(taken, std::vector<vault::ItemId>{spare_item(1)});
    // A lambda can't be named to disconnect it, so the null slot stands for any slot: each
    // connection from this signal to the view goes. From here on no reader of the test takes
    // requests.
    QObject::disconnect(globals.get(), &globals::Globals::changed, view, nullptr);
    button(view, "share-secret-key")->click();
    // Right after the click the request is still in the state, for item 2, so a reader has until
    // the next turn of the event loop to take it.
    EXPECT_EQ(globals->get<backup::State>().share_request, spare_item(2));
    QApplication::processEvents();  // nobody took it: it goes after the update
    EXPECT_FALSE(globals->get<backup::State>().share_request);
    // Bringing the application forward refocuses its window a moment later, on these globals.
    EXPECT_TRUE(testing_support::wait_past_timers_of(shell::kRefocusDelay));
}

// Works on the Delete account dialog with its action replaced, so nothing is deleted. The
// replacement marks the dialog busy and never finishes, which lets the test decide when the action
// ends by clearing busy itself.
TEST_F(AccountViewTest, InputsConfirmOnReturnAndTypingClearsTheError) {
    auto* view = open_page();
    std::vector<std::string> started;
    view->account_dialogs()->set_action(AccountDialogKind::DeleteAccount,
                                        [&](settings::dialogs::DialogAction a) {
                                            // The password is copied into a string because the
                                            // view points into the action, a by-value parameter
                                            // that is gone when the call returns.
                                            started.emplace_back(a.password.view());
                                            settings::dialogs::begin_dialog_action(view->state().dialog);
                                        });
    button(view, "delete-account")->click();
    QApplication::processEvents();
    auto* password = qobject_cast<controls::SecretInput*>(view->account_dialogs()->input(0));
    ASSERT_NE(password, nullptr);
    // Qt reports focus only for a widget in the active window, and a test display may never
    // activate one. The focus is therefore demanded only where the window is active.
    EXPECT_TRUE(password->hasFocus() || !view->isActiveWindow());
    // The error is put straight into the dialog state and drawn, without running an action that
    // fails. Typing into the input it belongs to then has to clear it, and the typed text has to
    // reach the state as well.
    settings::set_dialog_error(view->state().dialog,
                               settings::DialogError::on_input(0, "Wrong master password."));
    view->render();
    QTest::keyClicks(password, "pw");
    EXPECT_FALSE(view->state().dialog.error);
    EXPECT_EQ(view->state().dialog.inputs[0].text, "pw");
    QTest::keyClick(password, Qt::Key_Return);
    // The second Return arrives while the first action is still running and must be ignored.
    // Without the busy state holding it back, the list would be "pw", "pw" and the action would
    // have started twice.
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(started, std::vector<std::string>{"pw"});
    QApplication::processEvents();
    auto* cancel = qobject_cast<QPushButton*>(button(view, "cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(button(view, "confirm")->text(), "Deleting…");
    // dismiss is called twice with the same arguments, and only busy differs. While the action
    // runs it answers Nothing and the dialog stays; once busy is cleared it closes the dialog.
    // Closing in the first case would take away the dialog under a running action.
    EXPECT_EQ(settings::dismiss(view->state(), view->services()), settings::DismissOutcome::Nothing);
    view->state().dialog.busy = false;
    EXPECT_EQ(settings::dismiss(view->state(), view->services()), settings::DismissOutcome::DialogClosed);
    QApplication::processEvents();
    // Closing has to take the inputs along, so the old password pointer must not be used from here
    // on; the dialogs answer null for an input that is gone.
    EXPECT_EQ(view->account_dialogs()->input(0), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>("account-dialog"), nullptr);
}

TEST_F(AccountViewTest, ChoosePhotoAsksForOneExistingFileOfAnyKind) {
    auto* view = open_page();
    load_person("Ana Souza");
    button(view, "edit-profile")->click();
    QApplication::processEvents();
    // click() returns with the panel open, which is why the test can go on to inspect it. A panel
    // that ran its own event loop inside the click would hold the test here until someone closed
    // it.
    button(view, "choose-photo")->click();
    auto* panel = view->findChild<QFileDialog*>("photo-panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(panel->nameFilters(), QStringList{QStringLiteral("All Files (*)")});
    EXPECT_TRUE(panel->isVisible());
    panel->reject();
    QApplication::processEvents();
    // Cancelled: nothing changes and nothing shows.
    EXPECT_FALSE(view->state().dialog.chosen_photo);
    EXPECT_FALSE(view->state().dialog.error);

    // A choice still being prepared when the window goes is dropped.
    testing_support::TempFolder pictures;
    const QString picture = QString::fromStdString((pictures.path() / "big.png").string());
    // The picture is large so that preparing it takes some time, which makes it likelier that the
    // window goes in the middle of the work.
    QImage image(2000, 1500, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    ASSERT_TRUE(image.save(picture, "PNG"));
    view->account_dialogs()->pick_profile_photo(picture);
    // The order matters: the view goes first, then the thread pool finishes its work, then the
    // event loop delivers whatever that work posted. A result that still reached for the view
    // would touch a deleted object in one of the last two steps. There is no expectation after
    // them; the test passes by getting through.
    delete view;
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
}

TEST_F(AccountViewTest, SignOutCountsTheChangesNotYetSynced) {
    auto* view = open_page();
    load_person(std::nullopt);
    // The login is saved straight into the vault and no sync runs, so it stays one change not yet
    // synced. It is saved before Sign out is pressed, so the dialog opens with it counted:
    // unsynced is 1 and the title uses the singular, "1 change hasn't".
    vault::Item item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
    ASSERT_TRUE(current().vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    button(view, "sign-out")->click();
    QApplication::processEvents();
    ASSERT_TRUE(view->state().dialog.account);
    EXPECT_EQ(view->state().dialog.account->unsynced, 1u);
    EXPECT_EQ(label_text(view, "dialog-title"), "1 change hasn't been synced yet");
}

// Once the service has signed this computer out, the Account page says so instead of a profile
// that cannot load and offers only signing out; the Devices page removes nothing and pairs no
// phone. It follows the sign-out while open.
TEST_F(AccountViewTest, ASignedOutComputerOffersOnlySigningOut) {
    int requests = 0;
    // With a syncing installed, the test can put the computer into any sync status by replacing
    // the view, without a service that really signs it out.
    syncing::testing::install_counting_syncing(*globals, requests);
    auto* view = open_page();
    load_person("Ana Souza");
    keep_spare_keys(true);
    // The actions that need the service. The list is used twice: first to see that the page offers
    // them, then that none is left after the sign-out. "try-again" is passed over the first time
    // because it belongs to a failed profile, and Ana's is loaded.
    const char* service_actions[] = {"edit-profile",     "try-again",           "change-password",
                                     "share-secret-key", "share-recovery-code", "new-recovery-code",
                                     "delete-account"};
    for (const char* id : service_actions) {
        if (std::string_view(id) != "try-again") {
            EXPECT_NE(button(view, id), nullptr) << id;
        }
    }

    auto& store = globals->get<profile::stores::PersonStoreGlobal>().store;
    store.value = settings::stores::Failed{};  // what the service answers a computer it signed out
    globals->notify<profile::stores::PersonStoreGlobal>();
    // The current view is copied, changed in one field and put back, so the rest of the sync state
    // stays as it was.
    auto signed_out = syncing::syncing_snapshot(*globals);
    signed_out.status = syncing::SyncStatus::Revoked;
    ASSERT_TRUE(syncing::replace_view(*globals, signed_out));
    // The page follows the new status through the event loop, so the test waits for the label
    // rather than expecting it at once. The checks below rely on this wait, since many of them
    // look for widgets that must be gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<QLabel*>("profile-signed-out") != nullptr; }));
    EXPECT_EQ(label_text(view, "profile-signed-out"), "This computer was signed out of the account");
    EXPECT_EQ(label_text(view, "profile-signed-out-line"),
              "Another device removed it, or the account was recovered. Sign out here, then sign in again to "
              "keep using it.");
    EXPECT_EQ(label_text(view, "profile-name"), QString(testing_support::kFixtureEmail));
    EXPECT_EQ(view->findChild<QLabel*>("profile-not-loaded"), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>("backup-status"), nullptr);
    // This time "try-again" counts as well. The profile has failed, which alone would bring that
    // button, so its absence shows that the signed-out status wins over the plain failure.
    for (const char* id : service_actions) EXPECT_EQ(button(view, id), nullptr) << id;
    ASSERT_NE(button(view, "sign-out"), nullptr);
    button(view, "sign-out")->click();
    QApplication::processEvents();
    ASSERT_TRUE(view->state().dialog.account);
    EXPECT_TRUE(view->state().dialog.account->signed_out);
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    (void)settings::dismiss(view->state(), view->services());
    QApplication::processEvents();
    // The dialog was dismissed first, so the picture shows the page alone.
    if (!docs.isEmpty()) {
        QTest::qWait(100);
        EXPECT_TRUE(
            view->grab().toImage().save(QString::fromUtf8(docs) + "/settings-account-signed-out.png"));
    }

    // Two devices, one marked as the current one. The phone matters most: it is another device
    // than this one, so it's the entry on which a way to remove it would appear.
    profile::model::Device here;
    here.id.fill(0xaa);
    here.name = "ana-laptop";
    here.platform = "linux";
    here.current = true;
    profile::model::Device phone;
    phone.id.fill(0x01);
    phone.name = "Ana's iPhone";
    phone.platform = "ios";
    globals->get<profile::stores::DevicesStoreGlobal>().store.value =
        std::vector<profile::model::Device>{here, phone};
    globals->notify<profile::stores::DevicesStoreGlobal>();
    view->select_section(settings::SettingsSection::Devices);
    QApplication::processEvents();
    // The phone has to be on the page before the missing buttons mean anything; an empty list
    // would have no device buttons either.
    bool listed = false;
    for (auto* label : view->findChildren<QLabel*>()) listed |= label->text() == "Ana's iPhone";
    EXPECT_TRUE(listed);
    // The buttons are matched by the start of their name, as the name of each also carries its
    // device.
    for (auto* b : view->findChildren<QAbstractButton*>())
        EXPECT_FALSE(b->objectName().startsWith("device-more")) << b->objectName().toStdString();
    EXPECT_EQ(button(view, "add-phone"), nullptr);
}

// The sign-out reaches dialogs already open: one that would call the service closes, its typed
// password wiped (Change master password, and Remove device on the Devices page), while the
// sign-out's own dialog stays and turns from the advice to wait for a sync to the one that says
// the changes can't be sent and offers the backup. The Devices page whose list failed to load
// says the computer was signed out, without "Check your connection" or Try again.
TEST_F(AccountViewTest, TheSignOutClosesTheOpenServiceDialogsAndSaysWhatIsTrue) {
    // This counter is handed to the syncing and read at the very end, where it must still be 0.
    int requests = 0;
    syncing::testing::install_counting_syncing(*globals, requests);
    auto* view = open_page();
    load_person("Ana Souza");
    // Moves the computer both ways: true signs it out, false sets it back to Idle so that the next
    // part starts from a normal computer. The ASSERT inside leaves only the lambda, not the test,
    // so a failure here is recorded and the test goes on.
    const auto sign_out_here = [&](bool revoked) {
        auto v = syncing::syncing_snapshot(*globals);
        v.status = revoked ? syncing::SyncStatus::Revoked : syncing::SyncStatus::Idle;
        ASSERT_TRUE(syncing::replace_view(*globals, v));
    };

    button(view, "change-password")->click();
    QApplication::processEvents();
    ASSERT_TRUE(view->state().dialog.account);
    ASSERT_EQ(view->state().dialog.account->kind, settings::AccountDialogKind::ChangePassword);
    auto* typed = view->findChild<controls::SecretInput*>();
    ASSERT_NE(typed, nullptr);
    QTest::keyClicks(typed, "old master password");
    // Closing the dialog may delete the input, and a QPointer turns null when that happens. The
    // check below accepts either outcome: the widget is gone, or it still exists and holds no
    // text. A plain pointer could be left dangling.
    QPointer<controls::SecretInput> field(typed);
    sign_out_here(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->state().dialog.open; }));
    EXPECT_EQ(view->findChild<QWidget*>("dialog-title"), nullptr);
    EXPECT_TRUE(!field || field->secret().view().empty());
    sign_out_here(false);
    QApplication::processEvents();

    vault::Item item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
    ASSERT_TRUE(current().vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    // The page has to redraw for the Idle status first, so the button is waited for before it's
    // pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(view, "sign-out") != nullptr; }));
    button(view, "sign-out")->click();
    QApplication::processEvents();
    ASSERT_TRUE(view->state().dialog.account);
    // The state before the sign-out is pinned down first: not signed out, advice to wait, no
    // backup button. Otherwise the wait further down could be met by a dialog that had said so
    // from the start.
    ASSERT_FALSE(view->state().dialog.account->signed_out);
    EXPECT_TRUE(label_text(view, "dialog-description").contains("wait for it to sync"))
        << label_text(view, "dialog-description").toStdString();
    EXPECT_EQ(button(view, "save-backup"), nullptr);
    sign_out_here(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(view, "save-backup") != nullptr; }));
    ASSERT_TRUE(view->state().dialog.account);
    // The dialog was not closed and opened again by the test, so an unchanged kind together with
    // the new text shows that the open dialog itself was updated.
    EXPECT_EQ(view->state().dialog.account->kind, settings::AccountDialogKind::SignOut);
    EXPECT_EQ(
        label_text(view, "dialog-description"),
        "This computer was signed out of the account, so it can't be sent. Save it in an encrypted backup "
        "first, or it's lost when you sign out.");
    (void)settings::dismiss(view->state(), view->services());
    QApplication::processEvents();

    // The Devices page: its list failed where the service no longer answers this computer.
    sign_out_here(false);
    view->select_section(settings::SettingsSection::Devices);
    auto& devices = globals->get<profile::stores::DevicesStoreGlobal>().store;
    // The list fails while the status is still Idle, so the ordinary failure shows first. The
    // sign-out then has to replace it, which also covers the order in which the failure is noticed
    // before the sign-out.
    devices.value = settings::stores::Failed{};
    globals->notify<profile::stores::DevicesStoreGlobal>();
    QApplication::processEvents();
    ASSERT_NE(view->findChild<QWidget*>("devices-failed"), nullptr);
    sign_out_here(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<QWidget*>("devices-signed-out") != nullptr; }));
    EXPECT_EQ(label_text(view, "devices-signed-out-title"), "This computer was signed out of the account");
    EXPECT_EQ(view->findChild<QWidget*>("devices-failed"), nullptr);
    EXPECT_EQ(button(view, "try-again"), nullptr);
    // Looks through all labels of the window, so the advice is caught wherever it stands and not
    // only in the failure widget that was checked above.
    for (auto* label : view->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("Check your connection")) << label->text().toStdString();
    // Neither the closing of dialogs nor the status changes raised the counter.
    EXPECT_EQ(requests, 0);
    if (const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR"); !docs.isEmpty()) {
        QTest::qWait(100);
        EXPECT_TRUE(
            view->grab().toImage().save(QString::fromUtf8(docs) + "/settings-devices-signed-out.png"));
    }
}

TEST_F(AccountViewTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    // The fonts are loaded before the family is named, since Qt replaces a family it doesn't know
    // by another. Both come before the page opens, so the page is laid out with the right font
    // from the start.
    testing_support::load_bundled_fonts();
    QFont font("Rubik");
    font.setPixelSize(14);
    QApplication::setFont(font);
    auto* view = open_page();
    load_person("Ana Souza");
    keep_spare_keys(true);
    // Runs the event loop and waits a moment before the grab, so that the last change is drawn and
    // not caught halfway. A file that can't be written fails the test but doesn't stop the
    // pictures after it.
    const auto save = [&](const char* name) {
        QApplication::processEvents();
        QTest::qWait(100);
        EXPECT_TRUE(view->grab().toImage().save(QString::fromUtf8(docs) + "/" + name));
    };
    save("settings-account.png");
    auto* dialogs = view->account_dialogs();
    settings::AccountDialog sign_out;
    sign_out.kind = AccountDialogKind::SignOut;
    dialogs->open(sign_out);
    save("settings-dialog-sign-out.png");
    // The same description is opened again after each change, so values add up: the third picture
    // has still_registered set and still counts 3 changes.
    sign_out.unsynced = 3;
    dialogs->open(sign_out);
    save("settings-dialog-sign-out-unsynced.png");
    sign_out.still_registered = true;
    dialogs->open(sign_out);
    settings::set_dialog_error(
        view->state().dialog, settings::DialogError::general("Couldn't reach the Kestrava server. Check your "
                                                             "connection and try again."));
    view->redraw();
    save("settings-dialog-still-registered.png");
    settings::AccountDialog remove;
    remove.kind = AccountDialogKind::DeleteAccount;
    dialogs->open(remove);
    auto* password = qobject_cast<controls::SecretInput*>(dialogs->input(0));
    ASSERT_NE(password, nullptr);
    // The text goes in before the error is set, because editing an input clears its error; the
    // other way round, the picture could lack the message.
    password->set_secret("not the password");
    settings::set_dialog_error(view->state().dialog,
                               settings::DialogError::on_input(0, "Wrong master password."));
    view->redraw();
    save("settings-dialog-delete-account.png");

    settings::AccountDialog change;
    change.kind = AccountDialogKind::ChangePassword;
    dialogs->open(change);
    // Fills the first two inputs only. The button is then expected to stay disabled, so the
    // picture shows a form that can't be confirmed yet.
    for (const auto& [index, text] :
         {std::pair<std::size_t, const char*>{0, "correct horse 1"}, {1, "password123"}})
        qobject_cast<controls::SecretInput*>(dialogs->input(index))->set_secret(text);
    QApplication::processEvents();
    EXPECT_FALSE(button(view, "confirm")->isEnabled());
    save("settings-dialog-change-password.png");

    settings::AccountDialog new_code;
    new_code.kind = AccountDialogKind::NewRecoveryCode;
    dialogs->open(new_code);
    save("settings-dialog-new-recovery-code.png");

    // A chosen photo: a picture made here, prepared as the Choose photo button prepares it.
    testing_support::TempFolder pictures;
    const QString picture = QString::fromStdString((pictures.path() / "portrait.png").string());
    QImage portrait(480, 360, QImage::Format_RGB32);
    // A colour gradient, so the photo is visibly a picture. The channels stay within 0 to 255: red
    // runs from 40 to 219, green from 90 to 209 and blue from 200 down to 101. The integer
    // division comes after the multiplication; dividing first would give 0 for every pixel.
    for (int y = 0; y < portrait.height(); ++y)
        for (int x = 0; x < portrait.width(); ++x)
            portrait.setPixel(x, y, qRgb(40 + x * 180 / 480, 90 + y * 120 / 360, 200 - x * 100 / 480));
    ASSERT_TRUE(portrait.save(picture, "PNG"));
    settings::AccountDialog edit;
    edit.kind = AccountDialogKind::EditProfile;
    dialogs->open(edit);
    dialogs->pick_profile_photo(picture);
    // The photo is prepared in the background and lands in the state of the open dialog, so the
    // dialog is opened first and the picture waits for the result.
    ASSERT_TRUE(account::testing::wait_until([&] { return view->state().dialog.chosen_photo.has_value(); }));
    save("settings-dialog-edit-profile.png");
}

}  // namespace
}  // namespace kestrava::settings_view
