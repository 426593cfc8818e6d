// The Devices section and its dialogs against the stand-in run as a process, with two computers
// A (this one, in an application session) and B of Ana's account: the list with this device
// marked, B seen 301 s earlier, removing B (the password first, then a reauthentication and
// DELETE v1/devices/{B}, B gone without reading the list again), B's session and sync refused
// afterwards; and "Add a phone", whose code zbarimg reads back as the add-device link, with the
// key double refusing and with nothing of the key on standard error. Screenshots for docs/ when
// KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTest>

#include "account/sync_run.hpp"
#include "controls/qr_code.hpp"
#include "controls/secret_input.hpp"
#include "kestrava/vault/account/recovery.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "screenshot_sheet.hpp"
#include "settings/dialogs/add_phone.hpp"
#include "settings/dialogs/devices_page.hpp"
#include "settings_account_fixture.hpp"
#include "syncing/sync_run.hpp"
#include "temp_folder.hpp"

namespace kestrava::settings_view {
namespace {

namespace fs = std::filesystem;
using account::testing::wait_until;
using profile::stores::DevicesStoreGlobal;

// The text zbarimg reads from the picture; empty when it reads none.
std::string read_code(const QImage& image, const fs::path& folder) {
    // All calls in a test write the same file name, each replacing the last picture, so a code has
    // to be read before the next one is saved.
    const fs::path file = folder / "code.png";
    EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
    QProcess zbar;
    // With --raw the tool prints the text alone, without the kind of code in front, so the output
    // can be compared with a link directly.
    zbar.start("zbarimg", {"--raw", "-q", QString::fromStdString(file.string())});
    // A tool that doesn't start or takes longer than 20 seconds ends in an empty string, which
    // then fails the caller's comparison.
    if (!zbar.waitForFinished(20000)) return {};
    // The tool ends its output with a line break that isn't part of the code, so trailing breaks
    // are cut off before the comparison.
    std::string out = zbar.readAllStandardOutput().toStdString();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Draws a code without opening a window: the modules are copied from the dialog's matrix into the
// one the widget takes, and grab() renders the widget though it was never shown. The resize is
// needed because the picture is as large as the widget.
QImage drawn(const settings::QrMatrix& matrix) {
    controls::QrMatrix m;
    m.n = matrix.width;
    m.dark = *matrix.dark;
    controls::QrCodeView view(std::move(m));
    view.resize(controls::kQrSide, controls::kQrSide);
    return view.grab().toImage();
}

// Adds the second computer and a counted device refresh to the account window fixture. The tests
// look at three places that must agree: the devices store, the widgets, and the log of requests
// the service received.
class DevicesAgainstStandIn : public testing::AccountWindowTest {
  protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it's checked here before
        // anything it should have prepared is used.
        if (HasFatalFailure()) return;
        // The skip applies to each test of the fixture, also to those that read no code.
        if (QProcess::execute("sh", {"-c", "command -v zbarimg >/dev/null"}) != 0)
            GTEST_SKIP() << "zbarimg missing";
        auto& wiring = globals.get<SettingsWindowWiring>();
        // The refresh still does its real work and is counted on the way, so a test can tell a
        // list that was read again from one that was changed in place.
        wiring.refresh_devices = [this] {
            ++device_loads;
            profile::stores::refresh_devices_store(&globals.get<DevicesStoreGlobal>().store, qApp, state);
        };
    }
    // Computer B: Ana signed in on a second device, with its own data folder and vault.
    void sign_in_b() {
        auto device = standin->sign_in_device(acc, "Ana's desk");
        // On failure this returns from the helper alone: the test goes on with an empty b, and its
        // later checks fail.
        ASSERT_TRUE(device) << device.error();
        b = std::move(*device);
    }
    // The store holds a list only after a load that succeeded; while nothing is loaded or after a
    // failure it holds another type.
    bool devices_loaded() const {
        const auto& value = globals.get<DevicesStoreGlobal>().store.value;
        return std::holds_alternative<std::vector<profile::model::Device>>(value);
    }
    const std::vector<profile::model::Device>& device_list() const {
        // Valid only when devices_loaded() is true, as std::get throws for any other value.
        // Removing or reloading changes the list, so tests ask for it again each time.
        return std::get<std::vector<profile::model::Device>>(globals.get<DevicesStoreGlobal>().store.value);
    }
    static QString text_of(QWidget* row, int index) {
        const auto labels = row->findChildren<QLabel*>();
        return index < labels.size() ? labels[index]->text() : QString();
    }
    SettingsWindowView* open_devices() {
        auto* view = open_account_page(settings::SettingsSection::Devices);
        // A function that returns a value can't use ASSERT, so a load that never ends is recorded
        // as a failure and the view is returned all the same.
        EXPECT_TRUE(wait_until([&] { return devices_loaded(); }));
        QApplication::processEvents();
        return view;
    }
    void type_password(SettingsWindowView* view, const char* text) {
        auto* password = qobject_cast<controls::SecretInput*>(view->account_dialogs()->input(0));
        ASSERT_NE(password, nullptr);
        password->set_secret(text);
        // The text is put in at once instead of key by key, and the signal is sent by hand so that
        // the dialog takes it in as it would typed text.
        emit password->text_edited();
    }
    std::string add_phone_link(const std::optional<std::string>& name) const {
        std::optional<std::string_view> shown;
        // The view points into the caller's string, which lives until the link is built. Without a
        // name it stays empty, which is not the same as an empty name.
        if (name) shown = *name;
        return std::string(vault::add_device_link(acc.email, shown, acc.account_key).view());
    }

    standin::TestDevice b;
    // Compared before and after the removal, where it must not move.
    int device_loads = 0;
};

TEST_F(DevicesAgainstStandIn, ListsBothComputersAndRemovesTheOtherOne) {
    // B signs in before the page opens, so the first load already lists both computers.
    sign_in_b();
    auto* view = open_devices();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(device_list().size(), 2u);
    const std::string b_more = settings::dialogs::device_more_id(b.id);
    EXPECT_EQ(view->findChildren<QLabel*>("this-device").size(), 1);
    // This computer's own row has no menu button, while B's has one, so only the other computer
    // can be removed from here.
    EXPECT_EQ(
        view->findChild<QWidget*>(QString::fromStdString(settings::dialogs::device_more_id(acc.device.id))),
        nullptr);
    ASSERT_NE(view->findChild<QWidget*>(QString::fromStdString(b_more)), nullptr);

    // Seen 301 s ago: the next load says on which day.
    standin->move_last_seen_back(b.id, 301);
    // The old list stays in the store while the new one is read, so devices_loaded() is true from
    // the start. Waiting for loading to end as well keeps the test from checking the earlier
    // "seen" time.
    view->reload_settings_data();
    ASSERT_TRUE(
        wait_until([&] { return devices_loaded() && !globals.get<DevicesStoreGlobal>().store.loading; }));
    QApplication::processEvents();
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string seen =
        "Seen " + settings::format_day(*device_list()[1].last_seen, now, settings::system_zone(), "en");
    bool found = false;
    for (auto* label : view->findChildren<QLabel*>()) found |= label->text().toStdString() == seen;
    EXPECT_TRUE(found) << seen;

    // The menu, then the dialog with a wrong password: nothing is sent.
    click(view, b_more.c_str());
    ASSERT_TRUE(wait_until([&] { return view->findChild<QWidget*>("device-menu") != nullptr; }));
    view->toggle_menu(settings::dialogs::kDeviceMenu, b.id);  // the same button again closes it
    QApplication::processEvents();
    EXPECT_FALSE(view->state().open_menu);
    // The menu is opened once more so that there is one to close: opening the dialog must take it
    // away.
    click(view, b_more.c_str());
    settings::AccountDialog remove;
    remove.kind = settings::AccountDialogKind::RemoveDevice;
    remove.device_id = b.id;
    remove.device_name = device_list()[1].name;
    view->account_dialogs()->open(remove);
    QApplication::processEvents();
    EXPECT_FALSE(view->state().open_menu);
    // The log is emptied only now, so it holds just what the two confirmations send. A wrong
    // password has to be noticed on this computer, and the log stays empty.
    standin->reset_requests();
    type_password(view, "not the password");
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return idle(view); }));
    EXPECT_EQ(settings::dialog_error(view->state().dialog),
              settings::DialogError::on_input(0, "Wrong master password."));
    EXPECT_TRUE(log().empty()) << ::testing::PrintToString(log());

    const int loads = device_loads;
    type_password(view, "correct horse 1");
    click(view, "confirm");
    ASSERT_TRUE(wait_until([&] { return !view->state().dialog.open; })) << ::testing::PrintToString(log());
    // The order counts: the service gives a challenge, the reauthentication answers it, and only
    // then is the device deleted.
    const std::vector<std::string> expected{"POST v1/auth/challenges/reauth", "POST v1/auth/reauth",
                                            "DELETE v1/devices/" + standin::uuid_text(b.id)};
    // Requests that open an ordinary session are left out, since one may be needed at any point
    // and isn't part of the removal.
    std::vector<std::string> sent;
    for (const auto& line : log())
        if (line != "POST v1/auth/challenges" && line != "POST v1/auth/sessions") sent.push_back(line);
    EXPECT_EQ(sent, expected);
    ASSERT_EQ(device_list().size(), 1u);
    EXPECT_EQ(device_list()[0].id, acc.device.id);
    // The list went from two to one with no further refresh and no GET, so the entry was taken out
    // of the store on this side.
    EXPECT_EQ(device_loads, loads);
    EXPECT_EQ(count("GET", "v1/devices"), 0u);
    QApplication::processEvents();
    EXPECT_EQ(view->findChild<QWidget*>(QString::fromStdString(b_more)), nullptr);

    // B's next service call is refused, and its sync status follows.
    const auto again = standin->session_answer(acc, b);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.error_code(), "device_revoked");
    const fs::path b_data = dir.path() / "b";
    fs::create_directories(b_data);
    // B gets its own fake key stores and data folder but talks to the same service as A. The fakes
    // are declared before the state that is built on them, so they outlive it.
    platform::FakeDeviceKeys b_keys;
    platform::FakeEnclaveKeys b_enclave;
    auto b_state = std::make_shared<account::AccountState>(b_data, settings::PasswordEvery{}, b_enclave,
                                                           b_keys, nullptr, state->service);
    // B's vault belongs to the same account with the same keyset; only the device id differs, and
    // it's the one the service has just removed.
    auto row = row_of(acc);
    row.device_id = b.id;
    ASSERT_TRUE(vault::db::create_vault_file(b_state->vault_path));
    vault::Keyset keyset = acc.keyset;
    auto b_open = vault::db::create_vault_schema(b_state->vault_path, row, keyset);
    ASSERT_TRUE(b_open);
    vault::db::SharedVault b_vault;
    b_vault.install(std::move(*b_open));
    const vault::Key seed = b.key.seed();
    // The run has to act as B, so B's own 32-byte seed is saved next to the account's 16-byte key
    // before the run starts.
    ASSERT_TRUE(account::save_device_secrets(
        b_state->device_secrets, std::span<const std::uint8_t, 16>(acc.account_key.data(), 16),
        std::span<const std::uint8_t, 32>(seed.data(), 32), std::nullopt));
    const auto run = account::run_result_of(account::run_sync_work(*b_state, b_vault));
    // The run above was a real one against the service; here its result is fed to a syncing whose
    // start_run only writes down the start. request_sync makes that start and finish_run ends it
    // with the result, which has to lead to Revoked.
    syncing::Syncing sync;
    sync.services.can_start_run = [] { return true; };
    sync.services.pending_change_count = [] { return std::optional<std::uint64_t>(0); };
    std::vector<syncing::RunStart> starts;
    sync.services.start_run = [&](const syncing::RunStart& start) { starts.push_back(start); };
    syncing::request_sync(sync);
    ASSERT_EQ(starts.size(), 1u);
    syncing::finish_run(sync, starts[0], run);
    EXPECT_EQ(sync.view.status, syncing::SyncStatus::Revoked);
}

TEST_F(DevicesAgainstStandIn, AddAPhoneShowsTheLinkAsACode) {
    auto* view = open_devices();
    auto& person = globals.get<profile::stores::PersonStoreGlobal>().store;
    // The name is in the store before the button is pressed, because the link in the code carries
    // it. Its accent shows that more than ASCII comes through the code.
    person.value = profile::model::Person{acc.email, std::string("Zoé da Silva"), {}, std::nullopt};
    ASSERT_NE(view, nullptr);
    ::testing::internal::CaptureStderr();
    click(view, "add-phone");
    ASSERT_TRUE(wait_until([&] { return view->findChild<QWidget*>("add-phone-code") != nullptr; }));
    const std::string written = ::testing::internal::GetCapturedStderr();
    // The first three characters, "C1-", are cut off before the search, so the key is also found
    // if it was written without its prefix. The capture spans the click and the making of the
    // code.
    const vault::SecretString key_text = vault::format_secret_key(acc.account_key, "C1");
    EXPECT_EQ(written.find(std::string(key_text.view()).substr(3)), std::string::npos);
    auto* code = view->findChild<QWidget*>("add-phone-code");
    EXPECT_EQ(code->size(), QSize(248, 248));
    EXPECT_EQ(read_code(code->grab().toImage(), dir.path()), add_phone_link("Zoé da Silva"));
    EXPECT_EQ(view->findChild<QWidget*>("cancel"), nullptr);

    // Pressed again, the dialog is replaced by a new code of the same link.
    const auto first = view->state().dialog.account->code->dark;
    click(view, "add-phone");
    ASSERT_TRUE(wait_until([&] {
        const auto& open = view->state().dialog.account;
        return open && open->code && open->code->dark != first;
    }));
    EXPECT_EQ(*view->state().dialog.account->code->dark, *first) << "the same link";
    click(view, "confirm");
    EXPECT_FALSE(view->state().dialog.open);

    // The key double refuses: the failure text and only Close.
    device_keys.fail.open = true;
    click(view, "add-phone");
    // The previous dialog was closed just above, so this wait can only be met by the new one. It
    // waits for the dialog and not for a code, as none will come.
    ASSERT_TRUE(wait_until([&] { return view->state().dialog.open; }));
    QApplication::processEvents();
    EXPECT_NE(view->findChild<QLabel*>("add-phone-failed"), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>("add-phone-code"), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>("cancel"), nullptr);
    auto* close = view->findChild<QAbstractButton*>("confirm");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
}

TEST_F(DevicesAgainstStandIn, TheLinkCarriesTheEmailTheNameAndTheKey) {
    // The prefix ends right after "C1-", so the table fixes the written form of the link without
    // holding a key.
    struct Case {
        const char* name;
        std::string email;
        std::optional<std::string> person;
        std::string prefix;
    };
    // Worked through for the first case: the spaces around the e-mail and the name go, "+" becomes
    // %2B, "@" becomes %40, "é" becomes %C3%A9, and the space inside the name becomes "+". A name
    // made of spaces leaves the name out altogether, while an empty e-mail keeps its place as
    // "email=".
    const Case cases[] = {
        {"a name with é and spaces, an e-mail with +", " ana+phone@example.com ",
         std::string("  Zoé da Silva "),
         "kestrava://add-device?email=ana%2Bphone%40example.com&name=Zo%C3%A9+da+Silva&key=C1-"},
        {"no name", "ana@example.com", std::nullopt, "kestrava://add-device?email=ana%40example.com&key=C1-"},
        {"a name of spaces", "ana@example.com", std::string("   "),
         "kestrava://add-device?email=ana%40example.com&key=C1-"},
        {"the vault locked", "", std::string("Ana"), "kestrava://add-device?email=&name=Ana&key=C1-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto code = settings::dialogs::build_add_phone_code(c.email, c.person, *state);
        ASSERT_TRUE(code);
        const std::string read = read_code(drawn(*code), dir.path());
        std::optional<std::string_view> shown;
        if (c.person) shown = *c.person;
        // Two checks on purpose. This one covers the whole text including the key, but its
        // expected side comes from the link function; the prefix is written out by hand, so a
        // change in how that function encodes is noticed too.
        EXPECT_EQ(read, std::string(vault::add_device_link(c.email, shown, acc.account_key).view()));
        EXPECT_TRUE(read.starts_with(c.prefix)) << read;
    }
    // Comes after the loop because the setting stays on: from here the key can't be opened, and no
    // code must be made at all.
    device_keys.fail.open = true;
    EXPECT_FALSE(settings::dialogs::build_add_phone_code("ana@example.com", std::nullopt, *state));
}

TEST_F(DevicesAgainstStandIn, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::load_bundled_fonts();
    QFont font("Rubik");
    font.setPixelSize(14);
    QApplication::setFont(font);
    sign_in_b();
    // Three days back, set before the page opens so that the first load already has it.
    standin->move_last_seen_back(b.id, 3 * 86400);
    auto* view = open_devices();
    ASSERT_NE(view, nullptr);
    view->resize(955, 640);
    // Where the two were last seen, as a service with addresses and places would list them.
    auto& store = globals.get<DevicesStoreGlobal>().store;
    auto& list = std::get<std::vector<profile::model::Device>>(store.value);
    ASSERT_EQ(list.size(), 2u);
    // The name and version of the machine running the test are replaced, so the picture doesn't
    // depend on it. The addresses come from ranges reserved for documentation.
    list[0].name = "ana-laptop";
    list[0].os_version = "12";
    list[0].last_ip = "203.0.113.7";
    list[0].last_location = "Lisbon, Portugal";
    list[1].last_ip = "198.51.100.23";
    list[1].last_location = "Porto, Portugal";
    globals.notify<DevicesStoreGlobal>();
    const auto save = [&](const char* name) {
        QApplication::processEvents();
        QTest::qWait(150);
        EXPECT_TRUE(view->grab().toImage().save(QString::fromUtf8(docs) + "/" + name));
    };
    click(view, settings::dialogs::device_more_id(b.id).c_str());
    save("settings-devices.png");
    // Closes the menu opened for the first picture, so that it isn't still open when the phone
    // dialog comes.
    view->toggle_menu(settings::dialogs::kDeviceMenu, b.id);
    click(view, "add-phone");
    ASSERT_TRUE(wait_until([&] { return view->findChild<QWidget*>("add-phone-code") != nullptr; }));
    save("settings-dialog-add-phone.png");
    settings::AccountDialog remove;
    remove.kind = settings::AccountDialogKind::RemoveDevice;
    remove.device_id = b.id;
    remove.device_name = "Ana's desk";
    view->account_dialogs()->open(remove);
    QApplication::processEvents();
    type_password(view, "not the password");
    QApplication::processEvents();
    click(view, "confirm");
    // Waits for the error as well as for the end of the action, as the message is what this
    // picture is to show.
    ASSERT_TRUE(wait_until([&] { return idle(view) && view->state().dialog.error; }));
    save("settings-dialog-remove-device.png");
}

}  // namespace
}  // namespace kestrava::settings_view
