// The home notices end to end, against the stand-in as a process with two accounts, each on its
// own computer with its sync runs wired as at start-up and its command window shown offscreen:
// the keeper is asked and agrees from the notice, the owner sees and cancels a recovery started
// elsewhere, and a removed computer says so after its next run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "kestrava/vault/encoding/base64.hpp"
#include "two_computers.hpp"

namespace kestrava::command_view {
namespace {

using account::testing::wait_until;

class HomeNoticesTwoAccounts : public two_computers::TwoComputers {};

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

// A device file that no longer opens fails every run; the home view says why and what to do.
// A keyring that does not answer fails the runs too, but the file is fine: no such notice.
TEST_F(HomeNoticesTwoAccounts, ADeviceFileThatDoesNotOpenSaysSoOnTheHomeView) {
    const auto drop_session = [&] {
        std::lock_guard lock(keeper.state->sessions.mutex);
        keeper.state->sessions.entry.reset();
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool notice;
    };
    const std::string good = testing_support::read_file(keeper.state->device_path);
    const Case cases[] = {
        {"keyring refuses", [&] { keeper.device_keys.fail.open = true; }, false},
        {"not JSON", [&] { testing_support::write_file(keeper.state->device_path, "{\"key\": "); }, true},
        {"missing", [&] { std::filesystem::remove(keeper.state->device_path); }, true},
        // The file reads and its account key opens (the vault unlocks), but its device key no
        // longer does: the keyring answers, so the file is what broke.
        {"a sealed device key that no longer opens",
         [&] {
             auto stored = account::parse_stored(good);
             ASSERT_TRUE(stored.has_value());
             auto bytes = vault::base64_decode(stored->sealedDeviceKey);
             ASSERT_TRUE(bytes.has_value());
             (*bytes)[bytes->size() / 2] ^= 0x01;
             stored->sealedDeviceKey = vault::base64_encode(*bytes);
             testing_support::write_file(keeper.state->device_path, account::serialize_stored(*stored));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        drop_session();
        testing::internal::CaptureStderr();
        keeper.run_once();
        (void)testing::internal::GetCapturedStderr();
        ASSERT_EQ(keeper.sync().view.status, syncing::SyncStatus::Failed);
        keeper.window->redraw();
        QApplication::processEvents();
        EXPECT_EQ(keeper.element("home-notice-device-file") != nullptr, c.notice);
        if (c.notice) {
            EXPECT_TRUE(
                keeper.bar_says("home-notice-device-file", "This computer's device file can't be opened"));
            EXPECT_TRUE(keeper.bar_says("home-notice-device-file",
                                        "Changes stay on this computer and nothing "
                                        "syncs. Sign out here, then sign in again"));
        }
        keeper.device_keys.fail.open = false;
        testing_support::write_file(keeper.state->device_path, good);
        ASSERT_TRUE(keeper.run_once());
        ASSERT_EQ(keeper.sync().view.status, syncing::SyncStatus::Synced);
        keeper.window->redraw();
        QApplication::processEvents();
        EXPECT_EQ(keeper.element("home-notice-device-file"), nullptr) << "gone once the file opens again";
    }
}

}  // namespace
}  // namespace kestrava::command_view
