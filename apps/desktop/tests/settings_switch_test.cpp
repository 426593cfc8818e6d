// The settings window's switch handler and the Security page's two choices against a real
// settings.json, a real vault and this process's running copies: each control changes exactly
// its key, then its copy; a write that fails changes nothing and says so.
#include "settings/settings_switch.hpp"

#include <gtest/gtest.h>

#include "account/kept_key.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "locked/quick_unlock.hpp"
#include "session/idle_lock.hpp"
#include "settings/page_blocks.hpp"
#include "settings_switch_support.hpp"

namespace kestrava::settings {
namespace {

using testing_support::kSwitchNow;
using testing_support::SettingsSwitchTest;

// Counts the usage documents handed to the sender.
struct CountingSender {
    // Shared, because the sender holds its own copy of the pointer: it may be moved into a client
    // and still count where the test looks.
    std::shared_ptr<std::atomic<int>> sent = std::make_shared<std::atomic<int>>(0);
    usage::UsageSender sender() const {
        return [sent = sent](sync::JsonObject) { ++*sent; };
    }
};

class FixedIdle final : public platform::IdleTime {
  public:
    // About 115 days, far above the longest delay used here (14,400 seconds), so only a policy
    // without a delay leaves the session open.
    double idle_seconds() override { return 1e7; }
};

// Runs one table of switches through the same steps: compare the whole file, the window's flag,
// the cleared error and the redraw, then let the case look at its running copy. The two update
// switches have an empty check, so for them the file and the window are compared.
TEST_F(SettingsSwitchTest, KeyedSwitchesChangeTheirKeyAndThenTheirRunningCopy) {
    CountingSender counted;
    usage::UsageClientCell cell;
    // The client is in place before the cases run, so a count of zero later comes from the switch
    // and not from a missing client.
    ASSERT_TRUE(cell.set(usage::UsageClient{counted.sender(), {}, "0.9.0", "x86_64"}));
    struct Case {
        const char* name;
        std::uint8_t number;
        const char* key;
        bool value;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"lock with computer", 1, "lockWithComputer", false,
         [&] {
             const auto& policy = globals->get<session::LockPolicy>();
             EXPECT_EQ(policy.lock_after, std::chrono::seconds(3600));  // the window's choice, one hour
             EXPECT_FALSE(policy.lock_with_computer);
         }},
        {"clear clipboard", 2, "clearClipboard", false,
         [&] { EXPECT_FALSE(globals->get<startup::ClearClipboard>().value); }},
        {"automatic updates", 6, "automaticUpdates", false, [] {}},
        {"beta updates", 7, "betaUpdates", true, [] {}},
        {"usage analytics", 8, "usageAnalytics", false,
         [&] {
             EXPECT_FALSE(usage::usage_analytics_enabled.load());
             // The flag is passed in together with the test's own cell, so the event meets the
             // real flag but can only reach the counting sender.
             usage::track_event_in(usage::usage_analytics_enabled, cell,
                                   usage::UsageEvent::plain(usage::EventKind::SignedIn));
             EXPECT_EQ(counted.sent->load(), 0) << "an event after the switch went off is not recorded";
         }},
        {"error reports", 9, "crashReports", false,
         [] {
             EXPECT_FALSE(crash::crash_reports_on.load());
             // With the flag off the filter gives nothing back, so there is no report to pass on.
             EXPECT_FALSE(crash::filter_crash_report(crash::CrashEvent{}, std::nullopt).has_value());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A number that belongs to no case, so the check for nullopt proves that the flip cleared
        // it.
        window.failed_switch = 0;
        const int redraws_before = redraws;
        // Read afresh for each case, because the cases share one file and the earlier changes stay
        // in it.
        auto expected = settings_json();
        expected[c.key] = c.value;
        flip(c.number, c.value);
        EXPECT_EQ(settings_json(), expected);  // that key and no other
        EXPECT_EQ(window.switches[c.number], c.value);
        EXPECT_EQ(window.failed_switch, std::nullopt);
        EXPECT_EQ(redraws, redraws_before + 1);
        c.check();
    }
}

// Two refused changes in a row, then a good one on a third switch. The file is compared as text,
// so even a rewrite with the same values in another layout would show.
TEST_F(SettingsSwitchTest, AFailedWriteKeepsTheFileTheFlagAndTheCopyAndTheNextChangeClearsIt) {
    const std::string before = testing_support::read_file(state->settings_path);
    {
        testing_support::StderrPipe err;
        testing_support::RefusedWrites refused(data);
        // failed_switch has room for one number, so the second failure takes the place of the
        // first.
        flip(kAutomaticUpdatesSwitch, false);
        flip(kClearClipboardSwitch, false);
        const std::string lines = err.text();
        // Only the start is compared; the reason that follows may depend on how the writes were
        // refused.
        EXPECT_TRUE(lines.starts_with("kestrava: could not save the settings: ")) << lines;
    }
    EXPECT_EQ(testing_support::read_file(state->settings_path), before);
    EXPECT_EQ(window.failed_switch, kClearClipboardSwitch);  // the last change's
    EXPECT_TRUE(window.switches[kAutomaticUpdatesSwitch]);
    EXPECT_TRUE(window.switches[kClearClipboardSwitch]);
    EXPECT_TRUE(globals->get<startup::ClearClipboard>().value);
    // The row whose number equals failed_switch shows the error. The other failed row is back to
    // its plain hint, although its change was not saved either.
    EXPECT_EQ(switch_hint(kClearClipboardSwitch, window.failed_switch, "hint").kind, HintLine::Kind::Error);
    EXPECT_EQ(switch_hint(kAutomaticUpdatesSwitch, window.failed_switch, "hint").kind, HintLine::Kind::Plain);

    // Writes work again after the block. A success on any switch clears the error, here one left
    // by the clipboard row.
    flip(kBetaUpdatesSwitch, true);
    EXPECT_EQ(window.failed_switch, std::nullopt);
    EXPECT_TRUE(settings_json()["betaUpdates"].get<bool>());
}

TEST_F(SettingsSwitchTest, OpenAtLoginMakesAndRemovesTheAutostartEntryAndWritesNoKey) {
    const std::string before = testing_support::read_file(state->settings_path);
    // Lies under the config folder that SetUp put into the login environment, not under the user's
    // own.
    const auto entry = folder.path() / "config" / "autostart" / "com.tormavelink.kestrava.desktop";
    flip(kOpenAtLoginSwitch, true);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(window.switches[kOpenAtLoginSwitch]);
    flip(kOpenAtLoginSwitch, false);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(window.switches[kOpenAtLoginSwitch]);
    // The entry's presence is the whole record of this switch, so the settings file stays the same
    // to the byte.
    EXPECT_EQ(testing_support::read_file(state->settings_path), before);

    // A config folder that is a plain file: the entry cannot be made; no standard-error line.
    testing_support::TempFolder other;
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // switch is used.
    std::ofstream(other.path() / "config") << "x";
    settings_view::SettingsChangesSetup setup;
    setup.login_env = shell::LoginEnv{other.path().string(), (other.path() / "config").string(), {}};
    // The login environment is given when the changes are built, so they are built again; flip
    // uses the fixture's member and picks up the new ones.
    changes = settings_view::settings_changes(*globals, state, setup);
    ::testing::internal::CaptureStderr();
    flip(kOpenAtLoginSwitch, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The failure shows in the window alone: the row is marked and its flag stays off.
    EXPECT_EQ(window.failed_switch, kOpenAtLoginSwitch);
    EXPECT_FALSE(window.switches[kOpenAtLoginSwitch]);
}

TEST_F(SettingsSwitchTest, BreachCheckChangesTheVaultsRecordAndTellsTheSession) {
    // This switch keeps its state in the vault, so an account must be open first.
    session::adopt_account_items(*globals, make_vault(), {1'700'000'000'000, std::chrono::seconds(2000)});
    const auto vault = current().vault;
    const std::string before = testing_support::read_file(state->settings_path);
    flip(kBreachCheckSwitch, true);
    EXPECT_TRUE(window.switches[kBreachCheckSwitch]);
    // Asks the vault itself, since the window's flag alone would not prove that the record was
    // written.
    const auto enabled =
        vault->with_unlocked([](vault::db::OpenVault& v) -> std::expected<bool, vault::VaultError> {
            return vault::breach_check_enabled(v);
        });
    ASSERT_TRUE(enabled.has_value());
    EXPECT_TRUE(*enabled);

    // A recorded breach goes when the check is switched off; the session hears of the write.
    ASSERT_TRUE(vault->with_unlocked([](vault::db::OpenVault& v) -> std::expected<void, vault::VaultError> {
        // Loads the whole object, adds one breach and stores it all again, so the rest of the
        // record is kept.
        auto object = vault::load_security_object(v);
        if (!object) return std::unexpected(object.error());
        (*object)["breaches"]["fingerprint"] = {{"count", 3}};
        return vault::store_security_object(v, *object);
    }));
    // The write above went straight to the vault, so the session has to be told by hand. The count
    // is taken after that, which leaves the flip's own notice as the only one to be counted below.
    session::notify_vault_changed(*globals);
    const int published = publications->count;
    flip(kBreachCheckSwitch, false);
    EXPECT_FALSE(window.switches[kBreachCheckSwitch]);
    const auto security = vault->with_unlocked(
        [](vault::db::OpenVault& v) -> std::expected<vault::SecurityState, vault::VaultError> {
            return vault::load_security_state(v);
        });
    ASSERT_TRUE(security.has_value());
    EXPECT_FALSE(security->breach_check);
    // Off does more than clear the flag: the recorded breach is gone as well.
    EXPECT_TRUE(security->breaches.empty());
    EXPECT_EQ(publications->count, published + 1);
    EXPECT_EQ(testing_support::read_file(state->settings_path), before);  // no settings key

    // With the session locked there is no open vault to write to, so the change fails and the flag
    // stays off.
    session::lock_session(*globals);
    flip(kBreachCheckSwitch, true);
    EXPECT_EQ(window.failed_switch, kBreachCheckSwitch);
    EXPECT_FALSE(window.switches[kBreachCheckSwitch]);
}

TEST_F(SettingsSwitchTest, FingerprintSwitchNeedsTheKeptKeyAndOffAlwaysWritesFalse) {
    // The hint is compared as English text below, so the language must be fixed.
    i18n::set_current_locale("en");
    // Locked since start: no account key in memory.
    flip(kTouchIdSwitch, true);
    EXPECT_EQ(window.failed_switch, kTouchIdSwitch);
    EXPECT_FALSE(window.switches[kTouchIdSwitch]);
    EXPECT_EQ(switch_hint(kTouchIdSwitch, window.failed_switch, "hint").text,
              "Couldn't turn on fingerprint unlock. Try again.");
    EXPECT_FALSE(std::filesystem::exists(state->quick_unlock_path));

    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    // Puts a key where the switch looks for it, as the refused attempt above had none.
    account::remember_account_key(state->kept, key);
    flip(kTouchIdSwitch, true);
    EXPECT_EQ(window.failed_switch, std::nullopt);
    EXPECT_TRUE(window.switches[kTouchIdSwitch]);
    EXPECT_TRUE(std::filesystem::exists(state->quick_unlock_path));
    // On leaves three traces that must agree: the quick unlock file, one key in the enclave and
    // true in the settings. Off has to undo all three.
    EXPECT_EQ(enclave.live_keys(), 1u);
    EXPECT_TRUE(settings_json()["quickUnlock"].get<bool>());

    flip(kTouchIdSwitch, false);
    EXPECT_FALSE(std::filesystem::exists(state->quick_unlock_path));
    EXPECT_EQ(enclave.live_keys(), 0u);
    EXPECT_FALSE(settings_json()["quickUnlock"].get<bool>());

    // A removal that fails (the file's place is taken by a folder) still writes false.
    flip(kTouchIdSwitch, true);
    auto with_true = settings_json();
    ASSERT_TRUE(with_true["quickUnlock"].get<bool>());
    std::filesystem::remove(state->quick_unlock_path);
    // The folder gets a child because a plain remove would delete an empty one, and the removal
    // has to fail here.
    std::filesystem::create_directories(state->quick_unlock_path / "inside");
    ::testing::internal::CaptureStderr();
    // The leftover is no reason to mark the row: what counts is that the settings say false.
    flip(kTouchIdSwitch, false);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(window.failed_switch, std::nullopt);
    EXPECT_FALSE(settings_json()["quickUnlock"].get<bool>());
}

TEST_F(SettingsSwitchTest, LockAfterReplacesThePolicyAndNeverMeansNoIdleLock) {
    session::adopt_account_items(*globals, make_vault(), {1'700'000'000'000, std::chrono::seconds(2000)});
    // An open menu, so the check below can see that making a choice closes it.
    window.open_menu = OpenMenu{13, {}};
    // The choice is an index: 6 is stored as "never" and gives a policy with no delay, 5 is stored
    // as "fourHours" and gives 4 x 3,600 = 14,400 seconds.
    set_lock_after(window, 6, changes, services);
    EXPECT_FALSE(window.open_menu.has_value());
    EXPECT_EQ(settings_json()["lockAfter"], "never");
    EXPECT_EQ(window.lock_after, 6);
    EXPECT_EQ(globals->get<session::LockPolicy>().lock_after, std::nullopt);
    EXPECT_TRUE(globals->get<session::LockPolicy>().lock_with_computer);  // kept
    FixedIdle idle;
    // The idle time is far beyond four hours, yet without a delay there is nothing to exceed and
    // the vault stays open.
    EXPECT_FALSE(session::check_idle_lock(*globals, idle, std::chrono::hours(1000)));
    EXPECT_NE(current().vault, nullptr);

    set_lock_after(window, 5, changes, services);
    flip(kLockWithComputerSwitch, false);
    EXPECT_EQ(globals->get<session::LockPolicy>().lock_after, std::chrono::seconds(14'400));
    EXPECT_FALSE(globals->get<session::LockPolicy>().lock_with_computer);
    EXPECT_EQ(settings_json()["lockAfter"], "fourHours");
    // The same idle clock does lock under a delay.
    EXPECT_TRUE(session::check_idle_lock(*globals, idle, std::chrono::hours(1000)));
    EXPECT_EQ(current().vault, nullptr);

    // Turning lock with the computer off under "Never" keeps no idle delay.
    set_lock_after(window, 6, changes, services);
    // The switch is off at this point, so it goes on and then off again. Each flip has to carry
    // the window's choice into the policy, and "never" must stay an empty delay rather than become
    // some default.
    flip(kLockWithComputerSwitch, true);
    flip(kLockWithComputerSwitch, false);
    EXPECT_EQ(globals->get<session::LockPolicy>().lock_after, std::nullopt);

    // A refused write leaves the choice and the policy as they were.
    {
        testing_support::StderrPipe err;
        testing_support::RefusedWrites refused(data);
        // The choice and the policy may move only after the write succeeds, so both still hold
        // "never" below.
        set_lock_after(window, 0, changes, services);
        EXPECT_TRUE(err.text().starts_with("kestrava: could not save the settings: "));
    }
    EXPECT_EQ(window.lock_after, 6);
    EXPECT_EQ(globals->get<session::LockPolicy>().lock_after, std::nullopt);
    EXPECT_EQ(window.failed_switch, std::nullopt);  // a drop-down shows no row error
}

// Checks one fixed moment against two periods. The confirmation time never moves, so only the
// stored period can change the answer.
TEST_F(SettingsSwitchTest, PasswordEveryChangesThePeriodOfTheNextFreshnessCheck) {
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    account::remember_account_key(state->kept, key);
    flip(kTouchIdSwitch, true);  // confirmed at kSwitchNow
    // Ten days lie between the two periods: within 14 days (1,209,600 seconds) but past 7 days
    // (604,800 seconds).
    const auto ten_days_later = std::chrono::system_clock::time_point(kSwitchNow) + std::chrono::days(10);
    EXPECT_EQ(state->quick_unlock().password_period, 1'209'600u);
    EXPECT_TRUE(locked::quick_unlock_fresh(state->quick_unlock(), ten_days_later));

    set_password_every(window, 0, changes, services);
    EXPECT_EQ(settings_json()["passwordEvery"], "week");
    EXPECT_EQ(window.password_every, 0);
    EXPECT_EQ(state->quick_unlock().password_period, 604'800u);
    // The same moment is now stale with no new confirmation, because the state gives out the new
    // period at once.
    EXPECT_FALSE(locked::quick_unlock_fresh(state->quick_unlock(), ten_days_later));

    {
        // Keeps the expected error line out of the test's output; its destructor puts standard
        // error back.
        testing_support::StderrPipe err;
        testing_support::RefusedWrites refused(data);
        set_password_every(window, 2, changes, services);
    }
    // After the refused write the window and the period in use still agree on one week.
    EXPECT_EQ(window.password_every, 0);
    EXPECT_EQ(state->quick_unlock().password_period, 604'800u);
}

}  // namespace
}  // namespace kestrava::settings
