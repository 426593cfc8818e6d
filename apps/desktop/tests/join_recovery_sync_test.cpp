// A recovery finished on a computer with an empty data folder, against the stand-in as a real
// process: the first sync pass after it brings the account's items down, and the new spare-key
// codes take the places of the old ones instead of adding a second pair; the account's other
// computers are signed out by it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "account/signed_out.hpp"
#include "account/sync_pass.hpp"
#include "backup/spare_keys.hpp"
#include "command/home_notices.hpp"
#include "command_test_support.hpp"
#include "command_view/command_window.hpp"
#include "controls/notice_bar.hpp"
#include "i18n/translations.hpp"
#include "join/complete_recovery.hpp"
#include "join/start_recovery.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "locale_guard.hpp"
#include "locked/password_unlock.hpp"
#include "locked_view/lock_window.hpp"
#include "shell/shell_state.hpp"
#include "signed_out_shots.hpp"
#include "syncing_globals.hpp"

namespace kestrava::account {
namespace {

using testing::Computer;
using testing::JoinServiceTest;
using testing::wait_until;

// The live items of an open vault by title, with the code of each spare-key item.
struct TitledItem {
    vault::ItemId id;
    std::string code;
};
std::multimap<std::string, TitledItem> live_by_title(vault::db::OpenVault& vault) {
    std::multimap<std::string, TitledItem> out;
    auto items = vault::db::list_items(vault, vault::db::ItemFilter::Live);
    EXPECT_TRUE(items);
    for (const auto& item : items.value_or(std::vector<vault::Item>{})) {
        const auto* code = std::get_if<vault::AccountCode>(&item.content);
        out.emplace(std::string(item.title.view()),
                    TitledItem{item.id, code ? std::string(code->code.view()) : ""});
    }
    return out;
}

// The one item whose code is of `prefix`, or none.
std::optional<TitledItem> code_item_of(const std::multimap<std::string, TitledItem>& items,
                                       std::string_view prefix) {
    std::optional<TitledItem> out;
    for (const auto& [title, item] : items)
        if (vault::parse_key_code(prefix, item.code)) {
            EXPECT_FALSE(out.has_value()) << "a second " << prefix << " item: " << title;
            out = item;
        }
    return out;
}

class RecoveryElsewhere : public JoinServiceTest {
  protected:
    // A recovery started and finished on `e` with the account's recovery code, its first sync
    // pass included; the recovered vault.
    CallResult<vault::db::OpenVault> recover_on(Computer& e, const std::string& email,
                                                const vault::Key16& code) {
        start_recovery_on(e, email, code);
        return finish_recovery_on(e, code);
    }
    void start_recovery_on(Computer& e, const std::string& email, const vault::Key16& code) {
        standin->set_recovery_delay(0);
        EXPECT_TRUE(join::send_recovery_code_email(*e.state->service.client, email, true));
        const auto mailed = standin->mail_code(email, "recovery");
        EXPECT_TRUE(mailed);
        if (!mailed) return;
        EXPECT_TRUE(join::start_recovery(*e.state, join::RecoveryStart{email, *mailed, &code, std::nullopt}));
    }
    CallResult<vault::db::OpenVault> finish_recovery_on(Computer& e, const vault::Key16& code) {
        // The pass the recovery form hands over.
        const join::FirstSyncPass first_sync = [](vault::db::SharedVault& vault,
                                                  AccountState& state) -> CallResult<void> {
            auto report = run_sync_pass(state, vault);
            if (!report) return std::unexpected(std::move(report.error()));
            return {};
        };
        return join::finish_recovery(*e.state, vault::SecretString("amber falcon meadow 93"), code, true,
                                     first_sync);
    }
};

TEST_F(RecoveryElsewhere, ARecoveryOnAnEmptyFolderShowsTheAccountsItems) {
    const std::string email = "ana@example.com";
    Computer& a = computer();
    auto made = sign_up(a, email, "tundra violet harbour 41");
    ASSERT_TRUE(made) << made.error().diagnostic();
    ASSERT_TRUE(vault::db::save_item(
        *made, testing_support::login_item(0x51, "Mail", "ana", {"https://mail.example"})));
    ASSERT_TRUE(vault::db::save_item(*made, testing_support::note_item(0x61, "Door codes")));
    const auto before = live_by_title(*made);
    const auto old_c1 = code_item_of(before, "C1");
    const auto old_r1 = code_item_of(before, "R1");
    ASSERT_TRUE(old_c1 && old_r1);
    const auto recovery = vault::parse_key_code("R1", old_r1->code);
    ASSERT_TRUE(recovery);
    a.vault.install(std::move(*made));
    auto uploaded = run_sync_pass(*a.state, a.vault);
    ASSERT_TRUE(uploaded) << uploaded.error().diagnostic();
    ASSERT_EQ(uploaded->pending, 0u);

    Computer& e = computer();
    standin->reset_requests();
    auto recovered = recover_on(e, email, *recovery);
    ASSERT_TRUE(recovered) << recovered.error().diagnostic();
    EXPECT_GE(count("GET", "v1/sync?cursor=0"), 1u);

    const auto after = live_by_title(*recovered);
    EXPECT_EQ(after.count("Mail"), 1u);
    EXPECT_EQ(after.count("Door codes"), 1u);
    EXPECT_EQ(after.size(), before.size());
    // The new codes live in the items the account already had.
    const auto new_c1 = code_item_of(after, "C1");
    const auto new_r1 = code_item_of(after, "R1");
    ASSERT_TRUE(new_c1 && new_r1);
    EXPECT_EQ(new_c1->id, old_c1->id);
    EXPECT_EQ(new_r1->id, old_r1->id);
    EXPECT_NE(new_c1->code, old_c1->code);
    EXPECT_NE(new_r1->code, old_r1->code);
    EXPECT_TRUE(vault::parse_key_code("C1", new_c1->code) == read_account_key(*e.state));
}

// The first computer runs as at start-up, its command window open; the account is recovered on
// a second one. The first one's next run ends signed out: the status is revoked and the window
// says so, what it had synced stays in its vault and on the service, and what it saved after
// the recovery stays on it alone: the service refuses its old session.
TEST_F(RecoveryElsewhere, ARecoverySignsTheOtherComputersOutAndTheirLaterSavesStayThere) {
    using namespace std::chrono_literals;
    testing_support::LocaleGuard english{"en"};
    const std::string email = "ana@example.com";
    Computer& a = computer();
    auto made = sign_up(a, email, "tundra violet harbour 41");
    ASSERT_TRUE(made) << made.error().diagnostic();
    ASSERT_TRUE(vault::db::save_item(
        *made, testing_support::login_item(0x51, "Mail", "ana", {"https://mail.example"})));
    const auto r1 = code_item_of(live_by_title(*made), "R1");
    ASSERT_TRUE(r1);
    const auto recovery = vault::parse_key_code("R1", r1->code);
    ASSERT_TRUE(recovery);

    auto globals = syncing::testing::syncing_globals(a.state, syncing::SyncTiming{600s, 400ms, 10s});
    globals->set(shell::Pinned{true});
    backup::start_spare_key_state(*globals);
    session::adopt_account_items(*globals, std::move(*made));
    auto& sync = globals->get<syncing::Syncing>();
    const auto settled = [&] {
        return wait_until([&] {
            return sync.run == syncing::RunState::Idle && sync.view.status != syncing::SyncStatus::Idle &&
                   sync.view.status != syncing::SyncStatus::Syncing;
        });
    };
    ASSERT_TRUE(settled());
    ASSERT_EQ(sync.view.status, syncing::SyncStatus::Synced);
    ASSERT_EQ(sync.view.pending, 0u);
    auto window = std::make_unique<command_view::CommandWindow>(*globals);
    window->resize(800, 540);
    window->show();

    Computer& e = computer();
    auto recovered = recover_on(e, email, *recovery);
    ASSERT_TRUE(recovered) << recovered.error().diagnostic();
    e.vault.install(std::move(*recovered));

    const vault::Item after = testing_support::note_item(0x61, "Saved after the recovery");
    auto& open = *session::current_session(*globals).vault;
    ASSERT_TRUE(open.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, after); }));
    standin->reset_requests();
    syncing::request_sync(*globals);
    ASSERT_TRUE(settled());
    EXPECT_EQ(sync.view.status, syncing::SyncStatus::Revoked);
    EXPECT_EQ(i18n::tr("sync.revoked"), "Signed out elsewhere");
    const auto notice = [&]() -> std::vector<std::string> {
        std::vector<std::string> texts;
        for (auto* bar : window->findChildren<controls::NoticeBar*>("home-notice-revoked"))
            if (bar->isVisibleTo(window.get()))
                for (auto* l : bar->findChildren<QLabel*>()) texts.push_back(l->text().toStdString());
        return texts;
    };
    const auto says = [&](const std::string& text) {
        const auto texts = notice();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    ASSERT_TRUE(wait_until([&] { return says(i18n::tr("sync.revokedTitle")); }));
    EXPECT_EQ(i18n::tr("sync.revokedTitle"), "This computer was signed out of the account");
    EXPECT_TRUE(says(i18n::tr("sync.revokedDescription")));

    // A second request ends the same way: still signed out.
    syncing::request_sync(*globals);
    ASSERT_TRUE(settled());
    EXPECT_EQ(sync.view.status, syncing::SyncStatus::Revoked);

    std::multimap<std::string, TitledItem> kept;
    ASSERT_TRUE(open.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        kept = live_by_title(v);
        return {};
    }));
    EXPECT_EQ(kept.count("Mail"), 1u);
    EXPECT_EQ(kept.count("Saved after the recovery"), 1u);
    ASSERT_TRUE(run_sync_pass(*e.state, e.vault));
    std::multimap<std::string, TitledItem> there;
    ASSERT_TRUE(e.vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        there = live_by_title(v);
        return {};
    }));
    EXPECT_EQ(there.count("Mail"), 1u);
    EXPECT_EQ(there.count("Saved after the recovery"), 0u);
    window.reset();
    session::lock_session(*globals);
}

// Whether the bar `id` holding `text` is drawn in `window` as the user sees it: shown along with
// every parent, with room on the window to paint in (the list keeps none for notices it holds
// hidden), the line itself shown in it.
bool bar_drawn(QWidget& window, const char* id, const std::string& text) {
    for (auto* bar : window.findChildren<controls::NoticeBar*>(id)) {
        if (!bar->isVisible() || bar->visibleRegion().isEmpty()) continue;
        const QRect on_window(bar->mapTo(&window, QPoint(0, 0)), bar->size());
        if (!window.rect().intersects(on_window)) continue;
        for (auto* l : bar->findChildren<QLabel*>())
            if (l->isVisible() && l->text().toStdString() == text) return true;
    }
    return false;
}

bool element_showing(QWidget& window, const char* id) {
    for (auto* w : window.findChildren<QWidget*>(id))
        if (w->isVisibleTo(&window)) return true;
    return false;
}

// After a recovery elsewhere the first computer stays signed out for good: the recovery's
// notice goes with the run that learns it, and from then on the bar holds and nothing reaches
// the service after a save, a lock and an unlock, and the next start from the same data folder.
// The run that would have learnt it first is cut short (the stand-in holds the answer while the
// vault locks, so the answer is dropped): nothing is kept then, and the next unlock learns it.
TEST_F(RecoveryElsewhere, ASignedOutComputerStaysSignedOutAcrossSavesLocksAndTheNextStart) {
    using namespace std::chrono_literals;
    testing_support::signed_out_shots_look();
    testing_support::LocaleGuard english{"en"};
    const std::string email = "ana@example.com";
    const std::string password = "tundra violet harbour 41";
    Computer& a = computer();
    auto made = sign_up(a, email, password);
    ASSERT_TRUE(made) << made.error().diagnostic();
    const auto r1 = code_item_of(live_by_title(*made), "R1");
    ASSERT_TRUE(r1);
    const auto recovery = vault::parse_key_code("R1", r1->code);
    ASSERT_TRUE(recovery);

    const syncing::SyncTiming timing{600s, 400ms, 10s};
    auto globals = syncing::testing::syncing_globals(a.state, timing);
    globals->set(shell::Pinned{true});
    backup::start_spare_key_state(*globals);
    session::adopt_account_items(*globals, std::move(*made));
    const auto settled = [](globals::Globals& g) {
        auto& sync = g.get<syncing::Syncing>();
        return wait_until([&] {
            return sync.run == syncing::RunState::Idle && sync.view.status != syncing::SyncStatus::Idle &&
                   sync.view.status != syncing::SyncStatus::Syncing;
        });
    };
    ASSERT_TRUE(settled(*globals));
    auto window = std::make_unique<command_view::CommandWindow>(*globals);
    window->resize(800, 540);
    window->show();

    Computer& e = computer();
    start_recovery_on(e, email, *recovery);
    syncing::request_sync(*globals);
    ASSERT_TRUE(settled(*globals));
    ASSERT_TRUE(wait_until([&] { return element_showing(*window, "recovery-notice"); }));
    auto recovered = finish_recovery_on(e, *recovery);
    ASSERT_TRUE(recovered) << recovered.error().diagnostic();

    const auto unlock = [&](globals::Globals& g, AccountState& state) {
        locked::UnlockEnvironment here;
        here.keyring_running = [] { return true; };
        auto opened = locked::unlock_vault_task(state, vault::SecretString(password), here);
        ASSERT_TRUE(opened) << opened.error().diagnostic();
        session::adopt_account_items(g, std::move(*opened));
    };
    const auto marked = [&] { return std::filesystem::exists(a.data() / "signed-out.json"); };

    // Cut short: the answer that says so is held until the vault has locked.
    standin::ScriptedAnswer held;
    held.method = "POST";
    held.path = "v1/auth/sessions";
    held.hold = "revoked";
    standin->script(held);
    standin->reset_requests();
    syncing::request_sync(*globals);
    ASSERT_TRUE(wait_until([&] { return count("POST", "v1/auth/sessions") == 1u; }));
    session::lock_session(*globals);
    standin->release("revoked");
    ASSERT_TRUE(wait_until([&] { return globals->get<syncing::Syncing>().run == syncing::RunState::Idle; }));
    EXPECT_FALSE(marked());
    EXPECT_EQ(globals->get<syncing::Syncing>().view.status, syncing::SyncStatus::Idle);

    unlock(*globals, *a.state);
    ASSERT_TRUE(settled(*globals));
    ASSERT_EQ(globals->get<syncing::Syncing>().view.status, syncing::SyncStatus::Revoked);
    EXPECT_TRUE(marked());
    const std::string title = i18n::tr("sync.revokedTitle");
    const auto says_signed_out = [&](QWidget& w) { return bar_drawn(w, "home-notice-revoked", title); };
    ASSERT_TRUE(wait_until([&] { return says_signed_out(*window); }));
    EXPECT_FALSE(element_showing(*window, "recovery-notice"))
        << "the recovery that signed it out has finished";

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    auto& open = *session::current_session(*globals).vault;
    const std::vector<Step> steps = {
        {"a save",
         [&] {
             ASSERT_TRUE(open.with_unlocked([&](vault::db::OpenVault& v) {
                 return vault::db::save_item(v, testing_support::note_item(0x61, "Saved after the sign-out"));
             }));
             session::notify_vault_changed(*globals);
             syncing::request_sync(*globals);
         }},
        {"a lock and an unlock",
         [&] {
             session::lock_session(*globals);
             unlock(*globals, *a.state);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        standin->reset_requests();
        step.run();
        QCoreApplication::processEvents();
        // A run marks itself running as it starts, before anything is sent.
        EXPECT_EQ(globals->get<syncing::Syncing>().run, syncing::RunState::Idle);
        EXPECT_EQ(log(), std::vector<std::string>{});
        EXPECT_EQ(globals->get<syncing::Syncing>().view.status, syncing::SyncStatus::Revoked);
        // The window's record holds the signed-out row again, and the bar is drawn from it.
        EXPECT_TRUE(wait_until([&] {
            return std::ranges::any_of(window->state().list.notices,
                                       [](const auto& row) { return row.kind == command::kNoticeRevoked; });
        }));
        EXPECT_TRUE(wait_until([&] { return says_signed_out(*window); }));
        EXPECT_FALSE(element_showing(*window, "recovery-notice"));
    }
    window.reset();
    session::lock_session(*globals);
    globals.reset();

    // The next start from the same data folder.
    auto client = sync::ServiceClient::create(standin->url(), "test");
    ASSERT_TRUE(client);
    auto restarted = testing::make_account_state(a.data(), a.enclave, a.device_keys, *client);
    EXPECT_TRUE(is_signed_out(*restarted));
    auto again = syncing::testing::syncing_globals(restarted, timing);
    globals::Globals& g = *again;
    g.set(shell::Pinned{true});
    backup::start_spare_key_state(g);
    standin->reset_requests();
    unlock(g, *restarted);
    // One answer is asked about again at the next start: a device session, which the service
    // refuses once more; from then on the mark holds for good and nothing is asked.
    ASSERT_TRUE(wait_until([&] { return signed_out_confirmed(*restarted); }));
    EXPECT_EQ(log(), (std::vector<std::string>{"POST v1/auth/challenges", "POST v1/auth/sessions"}));
    standin->reset_requests();
    auto next_window = std::make_unique<command_view::CommandWindow>(g);
    next_window->resize(800, 540);
    next_window->show();
    ASSERT_TRUE(wait_until([&] { return says_signed_out(*next_window); }));
    EXPECT_FALSE(element_showing(*next_window, "recovery-notice"));
    testing_support::signed_out_shot(*next_window, "command-signed-out");
    const double full_size_height = next_window->state().list.list_scroll.notices_height;
    syncing::request_sync(g);
    QCoreApplication::processEvents();
    EXPECT_EQ(g.get<syncing::Syncing>().run, syncing::RunState::Idle);
    EXPECT_EQ(log(), std::vector<std::string>{});
    EXPECT_EQ(g.get<syncing::Syncing>().view.status, syncing::SyncStatus::Revoked);
    next_window.reset();
    session::lock_session(g);

    // As a start shows it: the lock window opens small on its lock screen, the command window
    // hidden inside it, and grows once the password opens the vault. The bar then has the size
    // it has in a window that opened at its full size.
    auto* lock = locked_view::open_lock_window(
        g, [&g](QWidget* parent) -> QWidget* { return new command_view::CommandWindow(g, parent); });
    ASSERT_NE(lock, nullptr);
    QPointer<QWidget> lock_guard(lock);
    QCoreApplication::processEvents();
    unlock(g, *restarted);
    auto* inside = lock->findChild<command_view::CommandWindow*>();
    ASSERT_NE(inside, nullptr);
    ASSERT_TRUE(wait_until([&] { return lock->size() == QSize(800, 540) && says_signed_out(*lock); }));
    QCoreApplication::processEvents();
    const double after_start = inside->state().list.list_scroll.notices_height;
    testing_support::signed_out_shot(*lock, "command-signed-out-after-the-lock-screen");
    EXPECT_GT(after_start, 0);
    EXPECT_EQ(after_start, full_size_height) << "the bar's height after the lock screen of a start";
    EXPECT_LT(after_start, 540 / 4);
    lock->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    session::lock_session(g);
}

}  // namespace
}  // namespace kestrava::account
