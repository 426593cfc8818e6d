// Two accounts of the stand-in run as a process, each on its own computer with its sync runs
// wired as at start-up and its command window shown offscreen: Ana (the fixture's account) owns
// spare keys, Kim keeps them.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>

#include "../../../tests/service/tests/fixture.hpp"
#include "account/device_secrets.hpp"
#include "account_server_fixture.hpp"
#include "backup/spare_keys.hpp"
#include "command_view/command_window.hpp"
#include "command_view/home_notices_view.hpp"
#include "controls/notice_bar.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "keepers/keeper_invitations.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "locale_guard.hpp"
#include "session/session.hpp"
#include "shell/shell_state.hpp"
#include "startup/sync_start.hpp"
#include "syncing/syncing.hpp"
#include "syncing_globals.hpp"

namespace kestrava::command_view::two_computers {

using namespace std::chrono_literals;
using account::testing::wait_until;

// One computer of an account: its folder, keys, account state, globals and command window.
struct Computer {
    testing_support::TempFolder dir;
    platform::FakeDeviceKeys device_keys;
    platform::FakeEnclaveKeys enclave;
    account::testing::FakeUptime uptime;
    std::shared_ptr<account::AccountState> state;
    std::unique_ptr<globals::Globals> globals;
    std::unique_ptr<CommandWindow> window;

    syncing::Syncing& sync() const { return globals->get<syncing::Syncing>(); }
    bool settled() const {
        const auto* spare = globals->try_get<backup::State>();
        return sync().run == syncing::RunState::Idle && sync().view.status != syncing::SyncStatus::Syncing &&
               (spare == nullptr || (!spare->delivery_running && spare->keepers_loading.empty() &&
                                     backup::spare_keys_settled(*globals)));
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

class TwoComputers : public account::testing::ServiceFixture {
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
        // A toast stays on screen for two seconds, past the test's end: the next test in this
        // process would take it for its own.
        std::vector<QPointer<QWidget>> toasts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<controls::ToastView*>(w) != nullptr) toasts.emplace_back(w);
        for (auto& t : toasts) delete t.data();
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
        keepers::start_keeper_invitation(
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

}  // namespace kestrava::command_view::two_computers
