// The password, profile and recovery-code dialogs of the settings window against the stand-in
// run as a process, on a real vault in an application session: what each sends, what the
// window and its stores show afterwards, and where a failure lands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "controls/secret_input.hpp"
#include "controls/toast.hpp"
#include "details_fixture.hpp"
#include "keepers/keeper_invitations.hpp"
#include "keepers/recovery_renewal.hpp"
#include "keepers/starter_items.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locked/password_unlock.hpp"
#include "settings_account_fixture.hpp"
#include "settings_view/profile_photo.hpp"
#include "sync_request_counter.hpp"
#include "syncing/syncing.hpp"
#include "temp_folder.hpp"

namespace kestrava::settings_view {
namespace {

using account::testing::scripted;
using account::testing::wait_until;
using settings::AccountDialogKind;

// The search goes through all descendants of `root` and gives null when no label has that object
// name. `field_error` checks for null; the other uses here dereference at once, so they need the
// label to be on screen.
QLabel* label_of(QWidget* root, const char* id) {
    return root->findChild<QLabel*>(id);
}

// The texts of the toasts on screen.
std::vector<std::string> toasts() {
    // Toasts are looked for among the application's top-level widgets, not below the settings
    // view, so a search from the view would not do here.
    std::vector<std::string> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* toast = qobject_cast<controls::ToastView*>(w))
            out.push_back(toast->toast().text.toStdString());
    return out;
}

// Adds to the account window fixture what the action tests share: typing into a dialog input,
// confirming and waiting for the action, reading the error line, and a count of the syncs asked
// for.
class AccountActionsTest : public testing::AccountWindowTest {
  protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        // A fatal failure in the base `SetUp` only returns from that function, so without this
        // check the set-up would go on with a fixture that is half built.
        if (HasFatalFailure()) return;
        syncing::testing::install_counting_syncing(globals, sync_requests);
    }
    void TearDown() override {
        // Blocks until the pool's tasks have ended, so that none of them still runs while the base
        // class takes the fixture apart. It has to come before the base `TearDown`.
        settings::stores::api_pool().waitForDone();
        AccountWindowTest::TearDown();
    }
    // Puts `text` in the dialog's input at position `input`, counted from 0, whichever of the two
    // widget types it is. The assertion on a missing input ends this helper only; the calling test
    // goes on.
    void type(SettingsWindowView* view, std::size_t input, std::string_view text) {
        auto* widget = view->account_dialogs()->input(input);
        ASSERT_NE(widget, nullptr) << input;
        if (auto* secret = qobject_cast<controls::SecretInput*>(widget)) {
            secret->set_secret(text);
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            // The field is emptied first because `keyClicks` adds to what is there. A profile
            // dialog that opens with the stored name would otherwise send that name and the typed
            // one run together.
            line->selectAll();
            line->del();
            QTest::keyClicks(line, QString::fromUtf8(text.data(), qsizetype(text.size())));
        }
        // Lets the window handle what the new text caused before the caller looks at the button or
        // the error line.
        QApplication::processEvents();
    }
    // The confirm button, pressed, and the action waited for.
    void confirm_and_wait(SettingsWindowView* view) {
        click(view, "confirm");
        // The action finishes on its own time, so the test spins until the view is idle. The
        // events after it let the window draw the outcome before the caller checks it.
        ASSERT_TRUE(wait_until([&] { return idle(view); }));
        QApplication::processEvents();
    }
    // Gives an empty string both for a missing label and for an empty one, so a comparison with ""
    // means that no field error is shown.
    std::string field_error(SettingsWindowView* view) {
        auto* line = label_of(view, "field-error");
        return line != nullptr ? line->text().toStdString() : std::string();
    }
    int sync_requests = 0;
};

// Tries a wrong current password first and the right one next in the same dialog, then checks the
// change in three places: the requests sent, the vault file, and which password unlocks it.
TEST_F(AccountActionsTest, ChangingThePasswordFromTheDialog) {
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "change-password");
    type(view, 0, "not the password");
    type(view, 1, "a far better one 77");
    // The repeat is still empty here. The button depends on the strength of the new password;
    // whether the repeat matches is checked on confirming.
    EXPECT_TRUE(view->findChild<QPushButton*>("confirm")->isEnabled());
    type(view, 2, "a far better one 77");
    confirm_and_wait(view);
    // A failed change leaves the dialog open with its texts, which is why only the first input has
    // to be typed again below.
    ASSERT_TRUE(view->state().dialog.account);
    EXPECT_EQ(field_error(view), "Wrong master password.");
    // A wrong current password is caught before the new keyset goes out, so the service has
    // received no change at this point.
    EXPECT_EQ(count("PUT", "v1/account/keyset"), 0u);

    // Typing takes the old error away without waiting for the next confirm.
    type(view, 0, "correct horse 1");
    EXPECT_EQ(field_error(view), "");
    // Pressed directly instead of through `confirm_and_wait`, because the busy label is there only
    // between the press and the end of the action.
    click(view, "confirm");
    EXPECT_EQ(view->findChild<QPushButton*>("confirm")->text(), "Changing…");
    ASSERT_TRUE(wait_until([&] { return idle(view); }));
    QApplication::processEvents();
    EXPECT_FALSE(view->state().dialog.account);
    EXPECT_EQ(view->findChild<QWidget*>("account-dialog"), nullptr);
    EXPECT_EQ(count("PUT", "v1/account/keyset"), 1u);
    // Opens the database from its path again, so the check sees what was written to the file and
    // not what the session holds in memory.
    const auto row = vault::db::open_vault_database(state->vault_path);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->account.keyset_version, acc.keyset_version + 1);
    // The window goes with the lock; the new password opens, the old one no longer.
    session::lock_session(globals);
    locked::UnlockEnvironment env;
    // The unlock is told that the keyring runs, so its result does not depend on the computer that
    // runs the test.
    env.keyring_running = [] { return true; };
    EXPECT_FALSE(locked::unlock_vault_task(*state, vault::SecretString("correct horse 1"), env));
    EXPECT_TRUE(locked::unlock_vault_task(*state, vault::SecretString("a far better one 77"), env));
}

// The cases run in order on one window. The person store carries over from case to case, while the
// spaces and the request log start afresh in each.
TEST_F(AccountActionsTest, SavingTheProfileUpdatesThePersonAndTheirSpaces) {
    // A photo prepared from a picture made here.
    testing_support::TempFolder pictures;
    const QString picture = QString::fromStdString((pictures.path() / "me.png").string());
    {
        // Neither square nor 256 pixels wide, so the 256 by 256 checks below can pass only if the
        // picture was really converted.
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(qRgb(30, 140, 200));
        ASSERT_TRUE(image.save(picture, "PNG"));
    }
    // `sent_name` is the whole JSON body expected in the profile request. `shown` is the name the
    // stores hold afterwards; without a value the name was cleared and the window falls back to
    // the e-mail address.
    struct Case {
        const char* name;
        std::string typed;
        bool photo;
        bool refused;
        const char* sent_name;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"a name only", "  Ana Lima ", false, false, R"({"name":"Ana Lima"})", "Ana Lima"},
        {"a name of spaces", "   ", false, false, R"({"name":null})", std::nullopt},
        {"a photo", "Ana", true, false, R"({"name":"Ana"})", "Ana"},
        {"a refused photo", "Bia", true, true, R"({"name":"Bia"})", "Ana"},
    };
    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    auto& spaces = globals.get<profile::stores::SpacesStoreGlobal>().store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Spaces the person owns and one they do not.
        settings::model::Space own, other;
        own.id.fill(1);
        own.owner = sync::SpaceOwnerJson{acc.id, acc.email, std::string("Ana Souza"), std::nullopt};
        other.id.fill(2);
        other.owner =
            sync::SpaceOwnerJson{vault::IdBytes{9}, "bea@example.com", std::string("Bea"), std::nullopt};
        // Setting both spaces again gives every case the owner name "Ana Souza" to start from, so
        // a changed name in the list comes from this case's save.
        spaces.value = std::vector<settings::model::Space>{own, other};
        auto& person = globals.get<profile::stores::PersonStoreGlobal>().store;
        // A copy, not a reference: the save changes the store in place, and the comparisons below
        // need the values from before it.
        const auto before = std::get<profile::model::Person>(person.value);
        standin->reset_requests();
        // Only the photo request is refused. The name request still succeeds, which gives the
        // half-done save that the refused case is about.
        if (c.refused)
            standin->script(scripted("PUT", "v1/account/avatar", 400, R"({"error":"invalid_image"})"));

        click(view, "edit-profile");
        if (c.photo) {
            view->account_dialogs()->pick_profile_photo(picture);
            // The picture is prepared in the background. Confirming before it is in the dialog
            // state would save the name without a photo.
            ASSERT_TRUE(wait_until([&] { return view->state().dialog.chosen_photo.has_value(); }));
        }
        type(view, 0, c.typed);
        confirm_and_wait(view);

        std::vector<std::string> bodies;
        for (const auto& r : standin->requests())
            if (r.method == "PUT" && r.target.find("v1/account/profile") != std::string::npos)
                bodies.push_back(r.body);
        // Exactly one profile request goes out, also when the photo is refused. The name is
        // trimmed first: "  Ana Lima " is sent as "Ana Lima", and three spaces are sent as null.
        EXPECT_EQ(bodies, std::vector<std::string>{c.sent_name});
        EXPECT_EQ(count("PUT", "v1/account/avatar"), c.photo ? 1u : 0u);
        // The stores change in place: nothing is read again.
        EXPECT_EQ(count("GET", "v1/account"), 0u);
        EXPECT_EQ(count("GET", "v1/spaces"), 0u);
        const auto& now = std::get<profile::model::Person>(person.value);
        const auto& listed = std::get<std::vector<settings::model::Space>>(spaces.value);
        if (c.refused) {
            ASSERT_TRUE(view->state().dialog.account);
            EXPECT_EQ(field_error(view), "Use a PNG, JPEG or WebP image.");
            // The service accepted "Bia", but the stores take the change only when the whole save
            // succeeds, so the person keeps "Ana" from the case before.
            EXPECT_EQ(now.name, before.name);
            EXPECT_EQ(listed[0].owner->name, std::optional<std::string>("Ana Souza"));
            view->account_dialogs()->close();
            continue;
        }
        EXPECT_FALSE(view->state().dialog.account);
        EXPECT_EQ(now.name, c.shown);
        EXPECT_EQ(listed[0].owner->name, c.shown);
        EXPECT_EQ(listed[1].owner->name, std::optional<std::string>("Bea"));
        EXPECT_EQ(label_of(view, "profile-name")->text().toStdString(), c.shown.value_or(acc.email));
        if (!c.photo) {
            // A save without a chosen photo must leave the present photo as it is, neither dropped
            // nor added.
            EXPECT_EQ(now.photo.has_value(), before.photo.has_value());
            continue;
        }
        // The service keeps the JPEG sent, and the window shows it without a reload.
        auto record = account::fetch_account_record(*state);
        ASSERT_TRUE(record && record->profile.avatar_version);
        const auto version = std::uint64_t(*record->profile.avatar_version);
        // Fetches the picture under the version the account record now names, to compare it byte
        // for byte with what the window sent.
        auto stored =
            account::run_authorised(*state, [&](const sync::ServiceClient& client, std::string_view token) {
                return account::fetch_avatar(client, token, acc.id, version);
            });
        ASSERT_TRUE(stored);
        std::vector<std::uint8_t> sent;
        for (const auto& r : standin->requests())
            if (r.method == "PUT" && r.target.find("v1/account/avatar") != std::string::npos) {
                // The photo travels as base64url text in the "image" field of a JSON body, so it
                // is decoded before the bytes are compared.
                const auto body = nlohmann::json::parse(r.body);
                const auto image = vault::base64url_decode(body["image"].get<std::string>());
                ASSERT_TRUE(image);
                sent.assign(image->data(), image->data() + image->size());
            }
        EXPECT_EQ(*stored, sent);
        EXPECT_EQ(QImage::fromData(stored->data(), int(stored->size())).size(), QSize(256, 256));
        ASSERT_TRUE(now.photo);
        EXPECT_EQ(now.photo->size(), QSize(256, 256));
        EXPECT_EQ(listed[0].image.size(), QSize(256, 256));
        // The picture id joins the owner's id with the photo's version, so a later photo gets a
        // different id.
        EXPECT_EQ(listed[0].picture, (settings::model::PictureId{acc.id, version}));
        EXPECT_TRUE(listed[1].image.isNull());
    }
}

// A wrong password, the right one, and a missing entry are tried in turn. Between them the
// recovery item in the vault, the requests and the count of syncs show how far each attempt got.
TEST_F(AccountActionsTest, ANewRecoveryCodeNeedsTheRightPassword) {
    // Stands in for the one entry the details' keep dialog shares (wired at start-up).
    auto& wiring = globals.get<SettingsWindowWiring>();
    wiring.make_new_recovery_code = [this](
                                        vault::SecretString password,
                                        std::function<void(std::expected<void, account::CallError>)> done) {
        auto both = keepers::vault_and_accounts(globals);
        ASSERT_TRUE(both);
        account::run_on_service_runtime(
            &globals,
            [both = *both, password = std::move(password)]() mutable -> account::CallResult<void> {
                // The password is confirmed before a session is obtained or a code is made. A
                // wrong one returns here, which is why no recovery-code request is counted for the
                // first attempt.
                auto confirmed = account::confirm_master_password(*both.accounts, std::move(password));
                if (!confirmed) return std::unexpected(confirmed.error());
                auto session = account::obtain_service_session(*both.accounts);
                if (!session) return std::unexpected(session.error());
                const keepers::SpareKeyCodes codes = [](const std::vector<vault::Item>& listed,
                                                        std::string_view email, const vault::AccountKey& key,
                                                        const vault::RecoveryCode& code, bool english) {
                    return keepers::find_spare_key_codes(listed, email, key, code, english);
                };
                return keepers::run_recovery_code_renewal(both.accounts, *both.vault, session->identity_epoch,
                                                          *confirmed, true, codes);
            },
            [this, done](account::CallResult<void> result) {
                // A sync is asked for only when the renewal succeeded, so the count stays at 0
                // after the wrong password and is 1 after the right one.
                if (result) syncing::request_sync(globals);
                done(result);
            });
    };
    // The vault needs a recovery-code item for this account beforehand, so that the renewal has an
    // item to update.
    const vault::Item recovery = testing_support::spare_key_item(1, acc.email, vault::kRecoveryCodePrefix);
    auto shared = session::current_session(globals).vault;
    ASSERT_TRUE(
        shared->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, recovery); }));
    // Reads the item from the vault at each call, so calls before and after the renewal can be
    // compared. It gives an empty string if the item cannot be read or holds other content.
    const auto code_of = [&] {
        auto item = shared->with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::read_item(v, recovery.id); });
        const auto* code = item ? std::get_if<vault::AccountCode>(&item->content) : nullptr;
        return code != nullptr ? std::string(code->code.view()) : std::string();
    };
    const std::string before = code_of();

    auto* view = open_account_page();
    ASSERT_NE(view, nullptr);
    click(view, "new-recovery-code");
    EXPECT_EQ(label_of(view, "dialog-title")->text(), "Make a new code?");
    type(view, 0, "not the password");
    confirm_and_wait(view);
    EXPECT_EQ(field_error(view), "Wrong master password.");
    EXPECT_EQ(count("PUT", "v1/account/recovery-code"), 0u);
    EXPECT_EQ(sync_requests, 0);

    type(view, 0, "correct horse 1");
    click(view, "confirm");
    EXPECT_EQ(view->findChild<QPushButton*>("confirm")->text(), "Generating…");
    ASSERT_TRUE(wait_until([&] { return idle(view); }));
    QApplication::processEvents();
    EXPECT_FALSE(view->state().dialog.account);
    EXPECT_GE(count("POST", "v1/auth/reauth"), 1u);
    EXPECT_GE(count("PUT", "v1/account/recovery-code"), 1u);
    EXPECT_EQ(sync_requests, 1);
    const std::string after = code_of();
    EXPECT_NE(after, before);
    // Being different is not enough, since an empty string would differ as well; the new text must
    // also parse as a recovery code.
    EXPECT_TRUE(vault::parse_key_code(vault::kRecoveryCodePrefix, after).has_value()) << after;
    const auto shown = toasts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "New recovery code made"), shown.end());

    // Without the entry wired, the dialog says so and nothing is sent.
    wiring.make_new_recovery_code = nullptr;
    // Clears the earlier requests, so that the empty log below speaks for this last attempt alone.
    standin->reset_requests();
    click(view, "new-recovery-code");
    type(view, 0, "correct horse 1");
    confirm_and_wait(view);
    EXPECT_EQ(field_error(view), "Something went wrong. Try again.");
    EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace kestrava::settings_view
