// The export and import windows together on real sessions: a vault with every kind exported as an
// encrypted backup and as a CSV through the export window, the backup imported through the import
// window into a fresh vault (every item equal; a wrong password refused first) and the CSV into
// another (logins, notes, tags and one-time codes equal; the CSV's one site column is no
// round trip for several sites), with the usage events each run records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <mutex>

#include "../../../vault-core/tests/transfer_test_items.hpp"
#include "account/account_state.hpp"
#include "account/device_secrets.hpp"
#include "controls/checkbox.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/sync/client/body.hpp"
#include "qt_waits.hpp"
#include "session_fixture.hpp"
#include "transfer_view/export_window.hpp"
#include "transfer_view/import_window.hpp"
#include "usage/track_event.hpp"
#include "window_keys_support.hpp"

namespace kestrava::transfer_view {
namespace {

using testing_support::kFixturePassword;
using transfer::exporting::ExportField;
using transfer::exporting::ExportFormat;

// What the process's usage sender was given, as JSON text.
struct SentUsageEvents {
    // The usage client's sender appends to bodies under this lock and any_with reads under it, so
    // an event sent from another thread cannot change the vector in the middle of a search.
    std::mutex lock;
    std::vector<std::string> bodies;
    // Both fragments must sit in the same body: an export event that says "encrypted" and an
    // import event that says "csv" do not add up to a CSV export. The search is by plain text, so
    // the fragments must be spelled as write_json spells them, with no space after a colon.
    bool any_with(std::string_view a, std::string_view b) {
        std::lock_guard g(lock);
        return std::ranges::any_of(bodies, [&](const std::string& s) {
            return s.find(a) != std::string::npos && s.find(b) != std::string::npos;
        });
    }
};

// Gives the windows a signed-in session whose vault holds the originals, and an account state on
// fake keys. The helpers drive one window each and leave the checks on the contents to the test.
class TransferRoundTrip : public testing_support::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        i18n::set_current_locale("en");
        // One item of each kind, kept here after the vault is made because the import later
        // replaces that vault and the test still needs something to compare with.
        originals = {vault::test::full_login(), vault::test::full_card(), vault::test::full_identity(),
                     vault::test::plain_note()};
        session::adopt_account_items(*globals, make_vault(originals),
                                     {1'700'000'000'000, std::chrono::seconds(2000)});
        accounts = std::make_shared<account::AccountState>(folder.path(), settings::PasswordEvery::TwoWeeks,
                                                           enclave, device);
        accounts->export_kdf = vault::KdfParams{64, 1, 1};
        std::array<std::uint8_t, 32> device_key{};
        // Stores the session's account key before the state is published below. A failure here is
        // fatal in SetUp, so GoogleTest does not run the test body on a half-built account.
        ASSERT_TRUE(account::save_device_secrets(accounts->device_secrets, account.account_key.span(),
                                                 device_key, std::nullopt)
                        .has_value());
        // Published last, once the derivation parameters and the device secrets are in place, so a
        // window opened from globals finds the finished state.
        globals->set(account::Accounts{accounts});
    }
    void TearDown() override {
        // The flag belongs to the process, not to this fixture: left on, it would make later tests
        // in the same binary record usage too. It goes off before the session is taken down.
        usage::usage_analytics_enabled = false;
        SessionTest::TearDown();
    }

    static QPushButton* button(QWidget& window, const char* id) {
        return testing_support::visible_button(window, id);
    }
    static bool shows_text(QWidget& window, const QString& text) {
        return testing_support::shows_label(window, text);
    }

    // One export through the window to `path`.
    void export_to(ExportFormat format, const std::filesystem::path& path) {
        ExportWindowOptions options;
        // Takes the place of the file dialog and answers at once, inside the call. The path is
        // captured by value, so the callback does not depend on the lifetime of the caller's
        // argument.
        options.chooser = [path](QWidget*, const std::filesystem::path&, const std::string&,
                                 std::function<void(std::optional<std::filesystem::path>)> done) {
            done(path);
        };
        // Does nothing, so that a finished export cannot start a file manager on the machine that
        // runs the tests.
        options.show_in_folder = [](const std::filesystem::path&) {};
        auto window = std::make_unique<ExportWindow>(*globals, QPointer<QWidget>(), std::move(options));
        // The unique_ptr owns the window. If closing it also deleted it, the pointer would free it
        // a second time.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        // The two formats ask for different things before they save: a CSV wants its
        // acknowledgement ticked, a backup wants its own password typed twice. The master password
        // further down is needed for both.
        if (format == ExportFormat::Csv) {
            window->select_format(ExportFormat::Csv);
            // Lets the window handle what the change of format posted before the checkbox is
            // looked up.
            QApplication::processEvents();
            auto* box = window->findChild<controls::Checkbox*>("csv-acknowledge");
            ASSERT_NE(box, nullptr);
            box->click();
            // Waits for the window's state, not for the look of the box, because the state is what
            // the save goes by.
            ASSERT_TRUE(testing_support::wait_with_events([&] { return window->state().csv_acknowledged; },
                                                          std::chrono::milliseconds(2000)));
        } else {
            window->input(ExportField::BackupPassword)->set_secret("abcdefghij");
            window->input(ExportField::Confirmation)->set_secret("abcdefghij");
        }
        window->input(ExportField::MasterPassword)->set_secret(kFixturePassword);
        ASSERT_NE(button(*window, "save"), nullptr);
        button(*window, "save")->click();
        // Saving ends on failure as well as on success, so the wait alone proves nothing. The
        // check of saved after it tells the two apart and prints the window's error.
        ASSERT_TRUE(testing_support::wait_with_events([&] { return !window->state().saving; },
                                                      std::chrono::milliseconds(20000)));
        ASSERT_TRUE(window->state().saved) << (window->state().error ? window->state().error->message : "");
    }

    // `path` imported through the window into a fresh vault, through its backup password when
    // given; the items the vault then holds, by id.
    std::vector<vault::Item> import_into_fresh_vault(const std::filesystem::path& path,
                                                     std::optional<std::string> password = std::nullopt) {
        // The session that holds the originals is locked and an empty vault takes its place, so
        // whatever is listed at the end came from the file. The originals can no longer be
        // exported after this.
        session::lock_session(*globals);
        session::adopt_account_items(*globals, make_vault(), {1'700'000'000'000, std::chrono::seconds(2000)});
        auto window = std::make_unique<ImportWindow>(
            *globals, QPointer<QWidget>(),
            [path](QWidget*, std::function<void(std::optional<std::filesystem::path>)> done) { done(path); });
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QTest::qWait(20);
        button(*window, "choose-file")->click();
        // Only a backup stops at the password step. A CSV is passed in without a password and goes
        // from the chosen file to the preview.
        if (password) {
            EXPECT_TRUE(testing_support::wait_with_events(
                [&] { return std::holds_alternative<transfer::StepBackupPassword>(window->state().step); },
                std::chrono::milliseconds(20000)));
            // Handed to the flow directly, without the input field. The refusal must leave the
            // step where it was, or the right password below would have nowhere to go.
            window->flow().submit_password("not the backup password");
            EXPECT_TRUE(testing_support::wait_with_events([&] { return !window->state().busy; },
                                                          std::chrono::milliseconds(20000)));
            QApplication::processEvents();
            EXPECT_TRUE(shows_text(*window, "Wrong backup password.")) << "a wrong password is refused first";
            EXPECT_TRUE(std::holds_alternative<transfer::StepBackupPassword>(window->state().step));
            window->flow().submit_password(*password);
        }
        // EXPECT and not ASSERT in this helper: a fatal assertion returns without a value, which a
        // function that returns the items cannot do.
        EXPECT_TRUE(testing_support::wait_with_events(
            [&] { return std::holds_alternative<transfer::StepPreview>(window->state().step); },
            std::chrono::milliseconds(20000)));
        QTest::qWait(20);
        // Without the button the click is skipped and the wait below fails at its limit, which
        // reads better than a crash on a null pointer.
        if (auto* import = button(*window, "import")) import->click();
        EXPECT_TRUE(testing_support::wait_with_events(
            [&] { return std::holds_alternative<transfer::StepDone>(window->state().step); },
            std::chrono::milliseconds(20000)));
        auto items = current().vault->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        // A vault that cannot be read gives an empty list, which the caller's checks on size or on
        // a found item then report.
        std::vector<vault::Item> out = items ? std::move(*items) : std::vector<vault::Item>{};
        // Sorted by id so that two lists can be compared index by index, whatever order the vault
        // lists them in.
        std::ranges::sort(out,
                          [](const vault::Item& a, const vault::Item& b) { return a.id.bytes < b.id.bytes; });
        return out;
    }

    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    std::shared_ptr<account::AccountState> accounts;
    std::vector<vault::Item> originals;
};

TEST_F(TransferRoundTrip, ABackupAndACsvThroughTheWindowsIntoFreshVaults) {
    // Static because the installed client may stay in the process after this test ends, and its
    // callback refers to this object.
    static SentUsageEvents sent;
    // False when the process already has a client. The events then go elsewhere, and the checks at
    // the end are skipped.
    const bool recording = usage::usage_client().set(
        usage::UsageClient{[](sync::JsonObject doc) {
                               std::lock_guard g(sent.lock);
                               sent.bodies.push_back(std::string(sync::write_json(doc).view()));
                           },
                           {},
                           "0.9.0",
                           "x86_64"});
    usage::usage_analytics_enabled = true;

    const auto backup = folder.path() / "backup.kestrava";
    const auto csv = folder.path() / "passwords.csv";
    // Both exports come before the first import, because each import replaces the vault that holds
    // the originals.
    export_to(ExportFormat::EncryptedBackup, backup);
    export_to(ExportFormat::Csv, csv);

    const auto restored = import_into_fresh_vault(backup, "abcdefghij");
    // Fatal, since the loop below indexes restored by the size of expected.
    ASSERT_EQ(restored.size(), originals.size());
    auto expected = originals;
    std::ranges::sort(expected,
                      [](const vault::Item& a, const vault::Item& b) { return a.id.bytes < b.id.bytes; });
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(expected[i].title.view()));
        EXPECT_EQ(restored[i], expected[i]) << "every field equal";
    }

    const auto from_csv = import_into_fresh_vault(csv);
    // Found by kind, not by id or position: unlike the backup, the CSV is compared field by field
    // and nothing here expects the id to survive.
    const auto login = std::ranges::find_if(
        from_csv, [](const vault::Item& i) { return std::holds_alternative<vault::Login>(i.content); });
    ASSERT_NE(login, from_csv.end());
    const auto& original = vault::test::full_login();
    const auto& want = std::get<vault::Login>(original.content);
    const auto& got = std::get<vault::Login>(login->content);
    EXPECT_EQ(login->title, original.title);
    EXPECT_EQ(got.username, want.username);
    EXPECT_EQ(got.password, want.password);
    EXPECT_EQ(got.totp, want.totp);
    EXPECT_EQ(login->notes, original.notes);
    EXPECT_EQ(login->tags, original.tags);
    const auto note =
        std::ranges::find_if(from_csv, [](const vault::Item& i) { return i.title.view() == "Note"; });
    ASSERT_NE(note, from_csv.end());
    // The CSV reader keeps a note's line breaks as line feeds.
    EXPECT_EQ(note->notes.view(), "the \"door\" code, then\nthe gate");

    // The skip stands after the round trip, so the items are compared even when the events cannot
    // be.
    if (!recording) GTEST_SKIP() << "another test of this process set the usage client first";
    EXPECT_TRUE(sent.any_with(R"("event":"exported")", R"("format":"encrypted")"));
    EXPECT_TRUE(sent.any_with(R"("event":"exported")", R"("format":"csv")"));
    EXPECT_TRUE(sent.any_with(R"("event":"imported")", R"("from":"kestrava")"));
    EXPECT_TRUE(sent.any_with(R"("event":"imported")", R"("from":"csv")"));
    // The backup brings in four items, and the event carries the band they fall in instead of the
    // exact count.
    EXPECT_TRUE(sent.any_with(R"("from":"kestrava")", R"("items":"1-10")"));
}

}  // namespace
}  // namespace kestrava::transfer_view
