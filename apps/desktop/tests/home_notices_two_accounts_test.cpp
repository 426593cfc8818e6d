// The home notices end to end, against the stand-in as a process with two accounts, each on its
// own computer with its sync runs wired as at start-up and its command window shown offscreen:
// the keeper is asked and agrees from the notice, the owner sees and cancels a recovery started
// elsewhere, and a removed computer says so after its next run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "../../../tests/service/tests/fixture.hpp"
#include "account/device_secrets.hpp"
#include "account/keeper_invitations.hpp"
#include "account_server_fixture.hpp"
#include "backup/spare_keys.hpp"
#include "command_view/command_window.hpp"
#include "command_view/home_notices_view.hpp"
#include "controls/notice_bar.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "locale_guard.hpp"
#include "session/session.hpp"
#include "shell/shell_state.hpp"
#include "startup/sync_start.hpp"
#include "syncing/syncing.hpp"
#include "syncing_globals.hpp"

namespace kestrava::command_view {
namespace {

using namespace std::chrono_literals;
using account::testing::wait_until;

// One computer of an account: its folder, keys, account state, globals and command window.
struct Computer {
    testing_support::TempFolder dir;
    platform::FakeDeviceKeys device_keys;
    platform::FakeEnclaveKeys enclave;
    account::testing::FakeUptime uptime;
    std::shared_ptr<account::AccountState> state;
    std::unique_ptr<app::Globals> globals;
    std::unique_ptr<CommandWindow> window;

    syncing::Syncing& sync() const { return globals->get<syncing::Syncing>(); }
    bool settled() const {
        const auto* spare = globals->try_get<backup::State>();
        return sync().run == syncing::RunState::Idle && sync().view.status != syncing::SyncStatus::Syncing &&
               (spare == nullptr || (!spare->delivery_running && spare->keepers_loading.empty()));
    }
    // Runs one sync and waits for everything it started.
    bool run_once() {
        syncing::request_sync(*globals);
        return wait_until([&] { return settled(); });
    }
    template <typename T = QWidget>
    T* element(const char* id) const {
        for (auto* w : window->findChildren<T*>(id))
            if (w->isVisibleTo(window.get())) return w;
        return nullptr;
    }
    // The texts of the visible bar with that id.
    std::vector<std::string> bar_texts(const char* id) const {
        std::vector<std::string> out;
        if (auto* bar = element<controls::NoticeBar>(id))
            for (auto* l : bar->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
        return out;
    }
    bool bar_says(const char* id, std::string_view start) const {
        return std::ranges::any_of(bar_texts(id), [&](const std::string& t) { return t.starts_with(start); });
    }
};

class HomeNoticesTwoAccounts : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        auto made = standin->create_account("kim@example.com");
        ASSERT_TRUE(made) << made.error();
        kim = std::move(*made);
        auto held = vault.take();
        ASSERT_TRUE(held);
        owner.state = state;
        start(owner, std::move(*held));
        keeper.state = local_account(keeper, kim);
        ASSERT_TRUE(keeper.state);
        auto kept = vault::db::open_vault_database(keeper.state->vault_path);
        ASSERT_TRUE(kept);
        vault::Keyset keyset = kim.keyset;
        kept->state = vault::db::make_unlocked_state(std::move(keyset), kim.id);
        start(keeper, std::move(*kept));
        ASSERT_TRUE(wait_until([&] { return owner.settled() && keeper.settled(); }));
    }
    void TearDown() override {
        for (Computer* c : {&owner, &keeper}) {
            c->window.reset();
            if (c->globals) session::lock_session(*c->globals);
        }
        QCoreApplication::processEvents();
        owner.globals.reset();
        keeper.globals.reset();
    }

    // The account's vault.sqlite and device.json on that computer.
    std::shared_ptr<account::AccountState> local_account(Computer& c, const standin::TestAccount& a) {
        account::ServiceSetup setup;
        auto client = sync::ServiceClient::create(standin->url(), "test");
        EXPECT_TRUE(client);
        setup.client = *client;
        setup.new_kdf = vault::kMinServiceKdfParams;
        setup.uptime = c.uptime.clock();
        auto made = std::make_shared<account::AccountState>(
            c.dir.path(), settings::PasswordEvery{}, c.enclave, c.device_keys, nullptr, std::move(setup));
        EXPECT_TRUE(vault::db::create_vault_file(made->vault_path));
        vault::Keyset keyset = a.keyset;
        EXPECT_TRUE(vault::db::create_vault_schema(made->vault_path, row_of(a), keyset));
        const vault::Key seed = a.device.key.seed();
        EXPECT_TRUE(account::save_device_secrets(
            made->device_secrets, std::span<const std::uint8_t, 16>(a.account_key.data(), 16),
            std::span<const std::uint8_t, 32>(seed.data(), 32), std::nullopt));
        return made;
    }
    void start(Computer& c, vault::db::OpenVault open) {
        // Runs start when asked, so that each step below sees exactly the runs it asked for.
        c.globals = syncing::testing::syncing_globals(c.state, syncing::SyncTiming{600s, 400ms, 10s});
        auto& g = *c.globals;
        // Two windows of one process take the focus from each other: pinned, neither hides.
        g.set(shell::Pinned{true});
        backup::start_spare_key_state(g);
        session::adopt_account_items(g, std::move(open));
        c.window = std::make_unique<CommandWindow>(g);
        c.window->resize(800, 540);
        c.window->show();
    }
    void click(Computer& c, const char* id) {
        auto* b = c.element<QAbstractButton>(id);
        ASSERT_NE(b, nullptr) << id;
        b->click();
        QApplication::processEvents();
    }
    // An invitation from the owner to the keeper's address for the item.
    void invite_keeper(const vault::ItemId& item) {
        std::optional<account::CallResult<backup::KeeperOutcome>> invited;
        account::start_keeper_invitation(
            *owner.globals, owner.globals.get(), item, "kim@example.com", {},
            [&](account::CallResult<backup::KeeperOutcome> r) { invited = std::move(r); });
        ASSERT_TRUE(wait_until([&] { return invited.has_value() && owner.settled(); }));
        ASSERT_TRUE(*invited) << invited->error().diagnostic();
    }
    static bool toast_shown(const QString& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<controls::ToastView*>(w); t != nullptr && t->toast().text == text)
                return true;
        return false;
    }
    // A recovery code item of the owner's, uploaded.
    vault::ItemId owner_spare_key(std::uint8_t seed = 0x30) {
        vault::Key16 key;
        for (std::size_t i = 0; i < 16; ++i) key.data()[i] = std::uint8_t(seed + i);
        vault::AccountCode content;
        content.email = vault::SecretString(acc.email);
        content.code = vault::format_secret_key(key, vault::kRecoveryCodePrefix);
        const vault::Item item = vault::new_item(std::move(content), 1'700'000'000'000);
        auto& shared = *session::current_session(*owner.globals).vault;
        EXPECT_TRUE(
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
        EXPECT_TRUE(owner.run_once());
        backup::load_spare_keys(*owner.globals);
        return item.id;
    }

    testing_support::LocaleGuard english{"en"};
    standin::TestAccount kim;
    Computer owner, keeper;
};

TEST_F(HomeNoticesTwoAccounts, AKeeperIsAskedAgreesAndTheOwnersRecoveryAndARemovedComputerShow) {
    invite_keeper(owner_spare_key());

    ASSERT_TRUE(keeper.run_once());
    ASSERT_TRUE(wait_until([&] { return keeper.bar_says("home-notice-0", "ana@example.com asked you"); }))
        << "a blank name falls back to the e-mail";
    EXPECT_TRUE(keeper.bar_says("home-notice-0", "ana@example.com asked you to keep a spare key."));

    standin->reset_requests();
    click(keeper, "home-notice-agree-0");
    ASSERT_TRUE(wait_until([&] { return count("POST", "v1/backup/keeping/") == 1 && keeper.settled(); }));
    EXPECT_EQ(count("POST", "v1/backup/keeping/"), 1u);
    ASSERT_TRUE(wait_until([&] { return keeper.bar_says("home-notice-0", "You agreed to keep"); }));
    EXPECT_EQ(keeper.element<QAbstractButton>("home-notice-agree-0"), nullptr);
    ASSERT_TRUE(keeper.run_once());
    EXPECT_TRUE(keeper.bar_says("home-notice-0", "You agreed to keep ana@example.com's spare key."))
        << "the service now lists it agreed";
    EXPECT_TRUE(keeper.globals->get<backup::State>().keeping_answers.empty())
        << "forgotten once the service caught up";

    ASSERT_EQ(standin::testing::start_recovery(*standin, acc).status, 200);
    ASSERT_TRUE(owner.run_once());
    ASSERT_TRUE(wait_until([&] { return owner.element("recovery-notice") != nullptr; }));
    click(owner, "recovery-cancel");
    ASSERT_TRUE(wait_until([&] { return owner.element("recovery-notice") == nullptr && owner.settled(); }));
    EXPECT_EQ(count("POST", "v1/account/recovery/cancel"), 1u);

    standin->revoke_device(kim.device.id);
    keeper.run_once();
    ASSERT_TRUE(wait_until([&] { return keeper.element("home-notice-revoked") != nullptr; }));
    EXPECT_EQ(keeper.sync().view.status, syncing::SyncStatus::Revoked);
}

TEST_F(HomeNoticesTwoAccounts, AFailureOnTheSecondOfThreeAnswersKeepsTheFirstSendsNoThirdAndRecordsNothing) {
    for (std::uint8_t seed : {0x30, 0x50, 0x70}) invite_keeper(owner_spare_key(seed));
    ASSERT_TRUE(keeper.run_once());
    const auto& spare = keeper.globals->get<backup::State>();
    ASSERT_TRUE(spare.backup);
    ASSERT_EQ(spare.backup->keeping.size(), 3u);
    ASSERT_TRUE(keeper.bar_says("home-notice-0", "ana@example.com asked you to keep a spare key."))
        << "one notice for the person's three requests";
    const auto agree_path = [&](std::size_t i) {
        return "v1/backup/keeping/" + standin::uuid_text(spare.backup->keeping[i].id) + "/agree";
    };
    const std::string second = agree_path(1);
    standin->script(account::testing::scripted("POST", second, 500, R"({"error":"server_error"})"));
    standin->reset_requests();
    click(keeper, "home-notice-agree-0");
    click(keeper, "home-notice-decline-0");  // while the answer runs: nothing
    ASSERT_TRUE(wait_until([&] { return !keeper.window->state().list.spare_key_busy && keeper.settled(); }));
    std::vector<std::string> answers;
    for (const auto& line : log())
        if (line.find("v1/backup/keeping/") != std::string::npos) answers.push_back(line);
    EXPECT_EQ(answers, (std::vector<std::string>{"POST " + agree_path(0), "POST " + second}))
        << "no third, and no decline";
    EXPECT_TRUE(spare.keeping_answers.empty()) << "nothing recorded";
    EXPECT_TRUE(wait_until([] { return toast_shown("The server refused the request. Try again."); }));
    ASSERT_TRUE(keeper.run_once());
    EXPECT_TRUE(spare.backup->keeping[0].agreed) << "the first stays answered on the service";
    EXPECT_FALSE(spare.backup->keeping[1].agreed);
}

}  // namespace
}  // namespace kestrava::command_view
