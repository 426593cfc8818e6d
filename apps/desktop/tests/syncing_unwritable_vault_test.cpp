// A vault.sqlite this computer cannot write (a read-only file): the sync run fails as that, not
// as the service's invalid answer, the window's sync status says so and names the file, and the
// first run after the file can be written again clears it. Against the stand-in, with the sync
// runs wired as at start-up and the command window shown offscreen.
#include <gtest/gtest.h>

#include <QApplication>

#include "../../../vault-core/tests/unwritable_file.hpp"
#include "command_view/result_view.hpp"
#include "two_computers.hpp"

namespace kestrava::command_view {
namespace {

class UnwritableVault : public two_computers::TwoComputers {
  protected:
    // The keeper's vault opened again, as a start opens it: a read-only file opens for reading.
    void reopen() {
        session::lock_session(*keeper.globals);
        auto open = vault::db::open_vault_database(keeper.state->vault_path);
        ASSERT_TRUE(open) << open.error().message();
        vault::Keyset keyset = kim.keyset;
        open->state = vault::db::make_unlocked_state(std::move(keyset), kim.id);
        session::adopt_account_items(*keeper.globals, std::move(*open));
        QApplication::processEvents();
    }
};

TEST_F(UnwritableVault, TheSyncStatusNamesTheFileAndTheServiceIsNotBlamed) {
    // A change waiting to be sent: the run has to write it as sent.
    auto& shared = *session::current_session(*keeper.globals).vault;
    ASSERT_TRUE(shared.with_unlocked([&](vault::db::OpenVault& v) {
        return vault::db::save_item(v, testing_support::login_item(7, "Forum", "kim"));
    }));
    const std::string path = keeper.state->vault_path.string();
    vault::testing::UnwritableFile readonly(keeper.state->vault_path);
    if (!readonly.holds()) GTEST_SKIP() << "this file system lets the process write a read-only file";
    reopen();

    ::testing::internal::CaptureStderr();
    keeper.run_once();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(keeper.sync().view.status, syncing::SyncStatus::Failed);
    EXPECT_EQ(keeper.sync().view.unwritable_file, std::optional(path));
    EXPECT_NE(err.find("kestrava: sync failed: this computer cannot write " + path), std::string::npos)
        << err;
    EXPECT_EQ(err.find("invalid_response"), std::string::npos) << err;
    EXPECT_EQ(err.find("server error"), std::string::npos) << err;
    QApplication::processEvents();
    auto* list = keeper.window->list();
    ASSERT_EQ(list->unwritable_file(), std::optional(QString::fromStdString(path)));
    EXPECT_EQ(list->accessibleDescription().toStdString(),
              "Couldn't sync. " + path + " can't be written on this computer.");
    EXPECT_TRUE(list->geometry_now().status_line) << "the line makes room above the rows";

    readonly.restore();
    reopen();
    ASSERT_TRUE(keeper.run_once());
    EXPECT_EQ(keeper.sync().view.status, syncing::SyncStatus::Synced);
    EXPECT_FALSE(keeper.sync().view.unwritable_file.has_value());
    QApplication::processEvents();
    EXPECT_FALSE(list->unwritable_file().has_value());
    EXPECT_TRUE(list->accessibleDescription().isEmpty());
}

TEST_F(UnwritableVault, Screenshot) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) GTEST_SKIP() << "KESTRAVA_SCREENSHOT_DIR names where to save them";
    auto view = syncing::syncing_snapshot(*keeper.globals);
    view.status = syncing::SyncStatus::Failed;
    view.unwritable_file = "/home/ana/.local/share/kestrava/vault.sqlite";
    EXPECT_TRUE(syncing::replace_view(*keeper.globals, view));
    auto& shared = *session::current_session(*keeper.globals).vault;
    ASSERT_TRUE(shared.with_unlocked([&](vault::db::OpenVault& v) {
        return vault::db::save_item(v, testing_support::login_item(7, "Forum", "kim"));
    }));
    session::notify_vault_changed(*keeper.globals);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_TRUE(keeper.window->grab().save(QString("%1/command-sync-unwritable.png").arg(dir)));
}

}  // namespace
}  // namespace kestrava::command_view
