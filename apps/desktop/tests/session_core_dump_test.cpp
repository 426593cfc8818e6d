// After a lock nothing read from the vault is left in memory: a child copy of this program
// unlocks a vault whose items hold random markers, installs it, lists every item, builds the
// command window's snapshot of them, answers a paired extension's search through the bridge's
// request service, takes a one-time code from an otpauth link into a login, saves a login from a
// page through the bridge, builds the add-a-phone code and shows it, lets the program's icon
// fetcher try the logins' sites (looked up by the system's resolver, which finds them in a hosts
// file of the child's own), types a title, a user name and a note into the New login window and
// saves it, opens the login's details pane from the command window's list (drawn, then redrawn),
// and locks (closing that window; the command window closes the pane and stays); two seconds
// later gcore dumps it, and the dump must hold no marker (UTF-8 or UTF-16, whole or its first or
// last 16 characters), not the link's secret, not the add-a-phone link's account key and not the
// 32 bytes of the account-unlock key.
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
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "account/account_state.hpp"
#include "account/device_secrets.hpp"
#include "bridge/bridge_service.hpp"
#include "bridge/bridge_status.hpp"
#include "code_links/link_handler.hpp"
#include "code_links/waiting.hpp"
#include "command/actions/item_operations.hpp"
#include "command/details/details_pane.hpp"
#include "command/form/form_state.hpp"
#include "command/vault_snapshot.hpp"
#include "command_english_texts.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "command_view/form/item_form_view.hpp"
#include "controls/qr_code.hpp"
#include "controls/wiped_text.hpp"
#include "core_dump_support.hpp"
#include "form_test_support.hpp"
#include "icons/icon_globals.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/icons/icon_cache.hpp"
#include "session_fixture.hpp"
#include "settings/dialogs/add_phone.hpp"
#include "site_fetch/curl_memory.hpp"
#include "site_fetch/site_client.hpp"
#include "startup/site_icons_start.hpp"

namespace kestrava::session {
namespace {

using namespace testing_support::core_dump;

constexpr const char* kProbeVariable = "KESTRAVA_CORE_PROBE";
constexpr const char* kLockedLine = "kestrava-probe-locked";

vault::AccountKey fixture_account_key(const vault::db::testing::RealAccount& a) {
    return a.account_key;
}

vault::Key derive_unlock_key(const vault::db::AccountRow& row, const vault::AccountKey& account_key) {
    auto keys = vault::unlock_with_master_password(testing_support::kFixturePassword, account_key, row.id,
                                                   row.salt, vault::db::testing::kTestKdf);
    if (!keys) std::abort();
    return std::move(keys->account_unlock_key);
}

// The child's part: everything a user's unlock, first look and lock would do.
TEST(SessionCoreDump, ProbeChild) {
    const char* dir = std::getenv(kProbeVariable);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of NoVaultSecretSurvivesTheLock";
    const std::filesystem::path folder(dir);
    // As the program entry does, before anything sets libcurl up (the vault's URL parsing too).
    ASSERT_TRUE(site_fetch::start_curl_with_wiping_free());
    globals::Globals globals;
    start_session(globals);
    globals.set(LastActivity{});
    globals.set(LockPolicy{});
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    auto state =
        std::make_shared<account::AccountState>(folder, settings::PasswordEvery::TwoWeeks, enclave, device);
    globals.set(account::Accounts{state});
    // The bridge as it follows the session, with no socket: requests reach its service directly.
    {
        auto store = std::make_shared<bridge::PairingStore>(
            folder / "extensions.json", std::vector<bridge::StoredPairing>{},
            [](const std::filesystem::path&, std::string_view) -> std::expected<void, std::error_code> {
                return {};
            });
        bridge::Bridge b;
        b.shared = std::make_shared<bridge::BridgeShared>();
        b.shared->events = std::make_shared<bridge::BridgeEventChannel>();
        b.hub = std::make_shared<bridge::BridgeHub>(
            bridge::HubLimits{},
            std::make_unique<bridge::AppBridgeService>(b.shared, [](int) { return false; }), store);
        globals.set(std::move(b));
        bridge::watch_bridge_state(globals);
    }
    {
        auto opened = vault::db::open_vault_database(folder / "vault.sqlite");
        ASSERT_TRUE(opened.has_value());
        vault::AccountKey account_key;
        for (std::size_t i = 0; i < account_key.size(); ++i)
            account_key[i] = static_cast<std::uint8_t>(0x70 + i);
        vault::Key unlock_key = derive_unlock_key(opened->account, account_key);
        account::remember_account_key(state->kept, unlock_key.span());
        std::array<std::uint8_t, 32> device_key{};
        ASSERT_TRUE(
            account::save_device_secrets(state->device_secrets, account_key.span(), device_key, std::nullopt)
                .has_value());
        ASSERT_TRUE(vault::db::unlock_vault(*opened, unlock_key).has_value());
        adopt_account_items(globals, std::move(*opened));
    }
    {
        auto listed = current_session(globals).vault->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), 4u);
    }
    // The command window's snapshot: entries, folded search texts and the search index.
    command::CommandState window;
    const command::CommandOutside outside;
    command::ReloadContext reload{.vault = *current_session(globals).vault,
                                  .globals = globals,
                                  .outside = outside,
                                  .texts = testing_support::english_texts()};
    command::reload_vault(window, reload);
    ASSERT_EQ(window.entries.size(), 4u);
    // A paired extension's search, through the request service that opened frames reach.
    {
        auto& bridge = globals.get<bridge::Bridge>();
        bridge::AppBridgeService service(bridge.shared, [](int) { return false; });
        const std::string_view search = R"({"id":1,"method":"search","query":""})";
        const vault::SecretString reply =
            service.handle_request({reinterpret_cast<const std::uint8_t*>(search.data()), search.size()});
        ASSERT_NE(reply.view().find("\"kind\":\"items\""), std::string_view::npos) << reply.view();
    }
    // An authenticator's link, as a second copy hands it over, taken into the login without a code.
    {
        code_links::start_waiting_links(globals);
        code_links::LinkServices links;
        links.add_waiting_links = [&](std::deque<code_links::CodeLink> waiting) {
            code_links::add_waiting_links(globals, std::move(waiting));
        };
        const vault::SecretString link = read_secret_file(folder / "link");
        code_links::handle_link_batch(std::span(&link, 1), links);
        ASSERT_EQ(code_links::waiting_queue(globals)->size(), 1u);
        command::actions::ItemServices services;
        services.vault = current_session(globals).vault.get();
        services.code_links = code_links::waiting_queue(globals);
        services.reload_vault = [&] { command::reload_vault(window, reload); };
        // The login without a code takes it; the other kinds refuse. What the action reads of the
        // entry is copied alone: a save reloads the entries, and a copy of their texts would be
        // this test's own.
        bool saved = false;
        for (std::size_t i = 0; !saved && i < window.entries.size(); ++i) {
            command::VaultEntry chosen;
            chosen.item_id = window.entries[i].item_id;
            chosen.can_edit = window.entries[i].can_edit;
            saved = !window.entries[i].has_totp && command::actions::save_code_to_item(services, chosen);
        }
        ASSERT_TRUE(saved);
        ASSERT_EQ(code_links::waiting_queue(globals)->size(), 0u);
    }
    // A login saved from a page, as the extension asks after a sign-in there: the bridge names
    // it by the page's host.
    {
        auto& bridge = globals.get<bridge::Bridge>();
        bridge::AppBridgeService service(bridge.shared, [](int) { return false; });
        vault::SecretString save(R"({"id":2,"method":"save_login","url":"https://)");
        save += read_secret_file(folder / "bridge-site").view();
        save += R"(/sign-in","username":")";
        save += read_secret_file(folder / "bridge-user").view();
        save += R"(","password":")";
        save += read_secret_file(folder / "bridge-password").view();
        save += R"("})";
        const vault::SecretString reply =
            service.handle_request({reinterpret_cast<const std::uint8_t*>(save.data()), save.size()});
        ASSERT_NE(reply.view().find("\"kind\":\"saved\""), std::string_view::npos) << reply.view();
        command::reload_vault(window, reload);
        ASSERT_EQ(window.entries.size(), 5u);
    }
    // The add-a-phone code, made as the settings window's job makes it, and shown.
    {
        auto code = settings::dialogs::build_add_phone_code(testing_support::kFixtureEmail, "Ana", *state);
        ASSERT_TRUE(code && code->dark);
        controls::QrMatrix shown;
        shown.n = code->width;
        shown.dark = *code->dark;
        auto* view = controls::qr_code_view(std::move(shown));
        view->show();
        QApplication::processEvents();
        delete view;
    }
    // The icon fetcher as the program starts it, on a client that looks names up through the
    // system's resolver: the logins' sites resolve to this computer, which the client will not
    // connect to, so each site's home page and every icon URL it falls back on is tried.
    site_fetch::SiteClientOptions client_options;
    client_options.app_version = "0.0.0";
    auto client = site_fetch::SiteHttpClient::create(std::move(client_options));
    ASSERT_NE(client, nullptr);
    startup::install_site_icon_fetcher(globals, client);
    {
        const auto fetcher = globals.get<icons::IconFetcher>().fetcher;
        const vault::SecretString site = read_secret_file(folder / "site");
        std::string asked(site.view());  // the test's own copy, wiped like the program's
        const bool fetched = QTest::qWaitFor(
            [&] { return fetcher->attempted(asked) && !fetcher->progress().has_value(); }, 20000);
        vault::wipe_text(asked);
        ASSERT_TRUE(fetched) << "the fetcher tried the login's site and ended";
        // The lookup's kept answer: the system's resolver found the name.
        const auto found = client->resolver().resolve(site.view(), std::chrono::steady_clock::now());
        ASSERT_TRUE(found.has_value() && !found->empty() && found->front() == "127.0.0.1")
            << "the system's resolver answers the login's site";
    }
    // The New login window: a title and a user name typed into its plain fields, a note into its
    // notes, and saved.
    testing_support::FakeTimers form_timers;
    command::form::FormServices form_services;
    form_services.vault = current_session(globals).vault;
    form_services.timers = &form_timers;
    auto form_record = command::form::open_new_item_form(vault::kKindLogin, false, std::move(form_services));
    bool form_saved = false;
    form_record->on_event = [&](const command::form::ItemFormEvent& e) {
        form_saved = form_saved || std::holds_alternative<command::form::FormSaved>(e);
    };
    auto form = std::make_unique<command_view::form::ItemFormView>(std::move(form_record));
    form->show();
    QApplication::processEvents();
    for (const auto& [target, file] :
         {std::pair{command::form::FocusTarget{command::form::FocusKind::Title, 0}, "form-title"},
          std::pair{command::form::FocusTarget{command::form::FocusKind::Field, 0}, "form-user"},
          std::pair{command::form::FocusTarget{command::form::FocusKind::Notes, 0}, "form-notes"}}) {
        QWidget* field = form->input_widget(target);
        ASSERT_NE(field, nullptr) << file;
        field->setFocus();
        const vault::SecretString typed = read_secret_file(folder / file);
        for (char c : typed.view()) QTest::keyClick(field, c);
        QApplication::processEvents();
    }
    QTest::keyClick(form->input_widget({command::form::FocusKind::Notes, 0}), Qt::Key_Return,
                    Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_saved; }, 20000)) << "the New login window saves its login";
    command::reload_vault(window, reload);
    ASSERT_EQ(window.entries.size(), 6u);
    // The login's details pane, opened from the command window's list as Enter opens it, drawn,
    // then drawn again as a change redraws it.
    auto command_window = std::make_unique<command_view::CommandWindow>(globals);
    command_window->resize(800, 620);
    command_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(command_window.get()));
    {
        const vault::SecretString wanted = read_secret_file(folder / "details-title");
        const auto& entries = command_window->state().list.entries;
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].title == wanted.view()) at = i;
        ASSERT_TRUE(at.has_value());
        command_view::open_entry_details(globals, *command_window, *at);
        QApplication::processEvents();
        auto* details = command_window->findChild<command_view::DetailsView*>();
        ASSERT_NE(details, nullptr) << "the details pane opened";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(command_window.get()));
        details->redraw();
        QApplication::processEvents();
        details->repaint();
        ASSERT_NE(details->findChild<QWidget*>("details-title"), nullptr);
    }
    // A worker's reference keeps the vault itself alive past the lock; what it read must go anyway.
    const auto worker_reference = current_session(globals).vault;
    lock_session(globals);
    form.reset();  // the form's window closes with the lock; the command window stays, locked
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(command_window->findChild<command_view::DetailsView*>(), nullptr) << "the lock closed the pane";
    // The window follows the lock by reading the vault again, which it now finds locked.
    command::reload_vault(window, reload);
    ASSERT_TRUE(window.entries.empty());
    QCoreApplication::processEvents();
    leave_sanitizer_shadow_out_of_dumps();
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // lets the parent's gcore attach under Yama
    std::printf("%s\n", kLockedLine);
    std::fflush(stdout);
    for (;;) pause();  // the parent dumps and kills us
}

TEST(SessionCoreDump, NoVaultSecretSurvivesTheLock) {
    if (std::getenv(kProbeVariable) != nullptr) GTEST_SKIP();
    if (std::system("command -v gcore >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (gdb) is needed";
    testing_support::TempFolder folder;

    // Markers made at run time, so no copy of them lies in the program's own image.
    const std::string password = "pw-" + random_hex(16);
    const std::string notes = "note-" + random_hex(16);
    const std::string note_text = "secret-note-" + random_hex(16);
    const std::string title = "title-" + random_hex(16);
    const std::string username = "user-" + random_hex(16);
    std::vector<std::uint8_t> totp_secret(20);
    vault::random_bytes(totp_secret.data(), totp_secret.size());
    vault::Key16 recovery;
    vault::random_bytes(recovery.data(), recovery.size());
    const vault::SecretString recovery_text = vault::format_secret_key(recovery, "R1");
    std::vector<std::uint8_t> link_secret(20);
    vault::random_bytes(link_secret.data(), link_secret.size());
    const std::string shop_title = "shop-" + random_hex(16);
    const std::string shop_user = "shopper-" + random_hex(16);
    const std::string site = "host-" + random_hex(16) + ".example";
    const std::string form_title = "typed-title-" + random_hex(16);
    const std::string form_user = "typed-user-" + random_hex(16);
    const std::string form_notes = "typed-note-" + random_hex(16);
    const std::string bridge_site = "page-" + random_hex(16) + ".example";
    const std::string bridge_user = "page-user-" + random_hex(16);
    const std::string bridge_password = "page-pw-" + random_hex(16);

    auto account = vault::db::testing::make_real_account(testing_support::kFixturePassword);
    {
        auto v = vault::db::testing::set_up_vault(folder / "vault.sqlite", account);
        ASSERT_TRUE(v.has_value());
        vault::Login login;
        login.username = vault::SecretString(username);
        login.password = vault::SecretString(password);
        vault::TotpRecord totp;
        totp.secret.assign(totp_secret.begin(), totp_secret.end());
        login.totp = std::move(totp);
        login.urls.push_back(vault::SecretString("https://" + site + "/sign-in"));
        vault::Item item = vault::new_item(std::move(login), 1'700'000'000'000);
        item.title = vault::SecretString(title);
        item.notes = vault::SecretString(notes);
        vault::Item note = vault::new_item(vault::SecureNote{}, 1'700'000'000'000);
        note.title = vault::SecretString("Safe");
        note.notes = vault::SecretString(note_text);
        vault::ApiKey spare;
        spare.key_id = vault::SecretString(testing_support::kFixtureEmail);
        spare.secret = recovery_text;
        vault::Item spare_item = vault::new_item(std::move(spare), 1'700'000'000'000);
        spare_item.title = vault::SecretString("Kestrava");
        // The login a link's code goes to: it has none yet.
        vault::Login shop;
        shop.username = vault::SecretString(shop_user);
        shop.password = vault::SecretString("pw-" + random_hex(8));
        vault::Item shop_item = vault::new_item(std::move(shop), 1'700'000'000'000);
        shop_item.title = vault::SecretString(shop_title);
        for (const auto* i : {&item, &note, &spare_item, &shop_item})
            ASSERT_TRUE(vault::db::save_item(*v, *i).has_value());
    }
    std::ofstream(folder / "link") << "otpauth://totp/Shop:ana?secret=" << base32(link_secret)
                                   << "&issuer=Shop";
    std::ofstream(folder / "site") << site;
    std::ofstream(folder / "details-title") << title;
    std::ofstream(folder / "form-title") << form_title;
    std::ofstream(folder / "form-user") << form_user;
    std::ofstream(folder / "form-notes") << form_notes;
    std::ofstream(folder / "bridge-site") << bridge_site;
    std::ofstream(folder / "bridge-user") << bridge_user;
    std::ofstream(folder / "bridge-password") << bridge_password;
    // The child's resolver reads this in place of /etc/hosts. The names are in upper case: the
    // resolver matches them regardless of case, and its reading of the file (freed unwiped by
    // the C library) then leaves the file's text, not the sites as the items spell them.
    {
        std::ofstream hosts(folder / "hosts");
        hosts << "127.0.0.1 localhost\n";
        for (const std::string& name : {site, bridge_site}) {
            std::string upper = name;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            hosts << "127.0.0.1 " << upper << "\n";
        }
    }
    const vault::Key unlock_key = derive_unlock_key(account.row, fixture_account_key(account));

    ChildDump dump(folder.path(), kProbeVariable, "SessionCoreDump.ProbeChild", kLockedLine,
                   folder / "hosts");
    if (dump.hosts_refused) GTEST_SKIP() << "the child could not be given a hosts file of its own";
    ASSERT_TRUE(dump.reached) << "the child did not reach the lock:\n" << dump.seen;
    if (dump.core.empty())
        GTEST_SKIP() << "gcore could not dump the child here (ptrace refused?):\n" << dump.log;
    const std::string_view core = dump.core;
    struct Marker {
        std::string name;
        std::string bytes;
        bool in_utf16 = true;  // a text looked for in UTF-16 too
    };
    std::vector<Marker> markers = {
        {"password", password},
        {"notes", notes},
        {"secure note", note_text},
        {"TOTP secret as text", base32(totp_secret)},
        {"spare key", std::string(recovery_text.view())},
        {"title", title},
        {"user name", username},
        {"shop title", shop_title},
        {"shop user name", shop_user},
        {"a link's TOTP secret as text", base32(link_secret)},
        {"the title typed in the New login window", form_title},
        {"the user name typed in the New login window", form_user},
        {"the note typed in the New login window", form_notes},
        {"the login's site", site},
        {"the site of the login saved from a page", bridge_site},
        {"the user name of the login saved from a page", bridge_user},
        {"the password of the login saved from a page", bridge_password},
        {"add-a-phone link's account key",
         std::string(vault::format_secret_key(fixture_account_key(account), "C1").view())},
        {"TOTP secret bytes", std::string(totp_secret.begin(), totp_secret.end())},
        {"a link's TOTP secret bytes", std::string(link_secret.begin(), link_secret.end())},
        {"account-unlock key",
         std::string(reinterpret_cast<const char*>(unlock_key.data()), unlock_key.size())},
    };
    const std::size_t texts = markers.size() - 3;  // all but the bytes
    for (std::size_t i = 0; i < texts; ++i) {
        // A freed block's first bytes hold the allocator's own record, and a copy moved through
        // vector registers leaves its first or its last bytes in one: either end of a text
        // still tells a block held it.
        const std::string head = markers[i].bytes.substr(0, 16);
        const std::string tail = markers[i].bytes.substr(markers[i].bytes.size() - 16);
        markers.push_back({markers[i].name + "'s first 16 characters", head});
        markers.push_back({markers[i].name + "'s last 16 characters", tail});
        if (!markers[i].in_utf16) continue;
        markers.push_back({markers[i].name + " in UTF-16", utf16le(markers[i].bytes)});
        markers.push_back({markers[i].name + "'s first 16 characters in UTF-16", utf16le(head)});
        markers.push_back({markers[i].name + "'s last 16 characters in UTF-16", utf16le(tail)});
    }
    // A check that the dump really holds the child's heap: the e-mail stays in the account row.
    EXPECT_NE(core.find(testing_support::kFixtureEmail), std::string_view::npos);
    for (const auto& m : markers) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(core.find(m.bytes), std::string_view::npos)
            << "found in the dump at " << core.find(m.bytes) << copies_in(core, m.bytes);
    }
}

}  // namespace
}  // namespace kestrava::session
