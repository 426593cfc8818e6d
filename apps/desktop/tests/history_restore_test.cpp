// Restoring an earlier version on a real vault.sqlite, and copying a previous password.
#include <gtest/gtest.h>

#include "command/details/history/restore_version.hpp"
#include "history_vault_fixture.hpp"

namespace kestrava::command::details::history {
namespace {

using testing_support::test_id;

// Stores a current item, builds a history state holding one older version of it, calls
// restore_version and reads back the stored item, its pending mark, the callbacks made and the
// log. The services are lambdas that record into vectors or return fixed values, so clock,
// clipboard and sync requests can be checked exactly. The current item has to be saved before
// history_with runs, because the state is opened from the vault by the version's id. The same
// function also copies a previous password when such a row is selected, which the last test
// covers.
constexpr std::int64_t kNow = 1'700'000'900'000;

// The id fills the whole credential id, so two passkeys made with the same id count as one
// credential, whatever their counters.
vault::Passkey passkey(std::uint8_t id, std::uint32_t counter) {
    vault::Passkey p;
    p.credential_id = vault::SecretBytes(16, id);
    p.rp_id = vault::SecretString("example.com");
    p.sign_count = counter;
    return p;
}

class RestoreTest : public testing_support::OnRealVault {
  protected:
    void SetUp() override {
        OnRealVault::SetUp();
        services.vault = &shared;
        services.copy_secret = [this](const vault::SecretString& s) {
            copied.emplace_back(std::string_view(s));
        };
        // Reads the member at each call, so a test can switch `clearing` between two calls.
        services.clipboard_clearing = [this] { return clearing; };
        // Both notifications go into one list, which lets the tests check their order as well as
        // their number.
        services.notify_vault_changed = [this] { events.push_back("changed"); };
        services.request_sync = [this] { events.push_back("sync"); };
        services.now_ms = [] { return kNow; };
        services.log = [this](std::string_view line) { log.emplace_back(line); };
    }
    // The history of `current` (stored) with `version` as its one kept version, selected.
    HistoryState history_with(const vault::Item& version, bool can_restore = true) {
        auto state = open_history_state(&shared, version.id, std::nullopt, can_restore, true);
        EXPECT_TRUE(state);
        std::vector<ItemVersion> kept;
        kept.push_back(ItemVersion{version, 3, kNow - 1000, false});
        apply_fetched_versions(*state, std::move(kept), "", nullptr);
        // Applying the versions moves the selection from the current copy at row 0 to the version
        // at row 1. restore_version acts on the selected row, so the tests depend on this.
        EXPECT_EQ(selected_row(*state), (HistoryRow{HistoryRow::Kind::Version, 0}));
        return std::move(*state);
    }
    RestoreServices services;
    bool clearing = true;
    std::vector<std::string> copied, events, log;
};

TEST_F(RestoreTest, KeepsArchiveAndFavouriteAndStampsPastTheStoredTime) {
    struct Case {
        const char* name;
        std::int64_t stored_updated_at;
        std::int64_t want_updated_at;
    };
    // The new time is the clock's, unless the stored one is already ahead. With kNow - 5000 stored
    // the clock wins; with kNow + 5000 stored, kNow would be older than the copy it replaces, so
    // the result is kNow + 5001.
    const std::vector<Case> cases = {
        {"stored time in the past: now", kNow - 5000, kNow},
        {"stored time ahead: stored + 1", kNow + 5000, kNow + 5001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = testing_support::login_item(0x30, "Old title", "ana", {}, "old-pw");
        old.updated_at = 1'600'000'000'000;
        auto current = old;
        current.title = vault::SecretString("New title");
        std::get<vault::Login>(current.content).password = vault::SecretString("new-pw");
        // Set on the current copy alone, so finding them after the restore shows that they come
        // from the stored item and not from the version.
        current.favorite = true;
        current.archived_at = kNow - 100;
        current.updated_at = c.stored_updated_at;
        save(current);
        // Drops the entries of the round before, so each round sees just its own two.
        events.clear();

        const auto event = restore_version(history_with(old), services);
        EXPECT_EQ(event, std::optional<HistoryEvent>(HistoryRestored{}));
        const auto stored = read(test_id(0x30));
        EXPECT_EQ(std::string_view(stored.title), "Old title");
        EXPECT_EQ(std::string_view(std::get<vault::Login>(stored.content).password), "old-pw");
        EXPECT_TRUE(stored.favorite);
        EXPECT_EQ(stored.archived_at, kNow - 100);
        EXPECT_EQ(stored.updated_at, c.want_updated_at);
        EXPECT_TRUE(content_pending(test_id(0x30)));
        EXPECT_EQ(events, (std::vector<std::string>{"changed", "sync"}));
        EXPECT_TRUE(log.empty());
    }
}

// The passkey list comes from the version, but each counter is the higher of the two copies. A
// site may reject a passkey whose signature counter has gone backwards, so restoring old content
// must not rewind it.
TEST_F(RestoreTest, PasskeyCountersNeverGoBack) {
    auto old = testing_support::login_item(0x30, "Site");
    auto& old_login = std::get<vault::Login>(old.content);
    old_login.passkeys = {passkey(0xA1, 4), passkey(0xA2, 9), passkey(0xA3, 2)};
    auto current = old;
    std::get<vault::Login>(current.content).passkeys = {passkey(0xA1, 12), passkey(0xA2, 5)};
    save(current);
    ASSERT_TRUE(restore_version(history_with(old), services));
    // Kept as a named local because `restored` refers into it.
    const auto item = read(test_id(0x30));
    const auto& restored = std::get<vault::Login>(item.content).passkeys;
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_EQ(restored[0].sign_count, 12u);  // stored copy signed further
    EXPECT_EQ(restored[1].sign_count, 9u);   // the version's is the larger
    EXPECT_EQ(restored[2].sign_count, 2u);   // only in the version
}

TEST_F(RestoreTest, AnItemTrashedMeanwhileIsLeftAlone) {
    const auto old = testing_support::login_item(0x30, "Old");
    auto current = old;
    current.title = vault::SecretString("Current");
    save(current);
    // Taken before the item is trashed, so the state still describes an item that could be
    // restored.
    const auto state = history_with(old);
    trash(test_id(0x30));
    // Trashing leaves a pending entry of its own; it is removed so that the last check can tell
    // whether the restore queued one.
    ASSERT_TRUE(shared.with_unlocked([&](vault::db::OpenVault& v) {
        return vault::db::remove_pending(v, vault::db::PendingTarget::content(test_id(0x30)));
    }));
    EXPECT_FALSE(restore_version(state, services));
    EXPECT_EQ(log, (std::vector<std::string>{"kestrava: could not restore the version: " +
                                             vault::VaultError::item_not_found(test_id(0x30)).message()}));
    // The failed restore still announces a change, but asks for no sync because it wrote nothing.
    EXPECT_EQ(events, (std::vector<std::string>{"changed"}));
    EXPECT_EQ(std::string_view(read(test_id(0x30)).title), "Current");
    EXPECT_FALSE(content_pending(test_id(0x30)));
}

TEST_F(RestoreTest, RowsAndStatesThatRestoreNothing) {
    const auto old = testing_support::login_item(0x30, "Old");
    auto current = old;
    current.title = vault::SecretString("Current");
    save(current);

    auto on_current = history_with(old);
    on_current.selected = 0;
    auto no_rights = history_with(old, false);
    // This state and the offline one still hold their fetched version; only versions_state
    // differs, so that is what has to stop the restore.
    auto loading = history_with(old);
    loading.versions_state = VersionsState::Loading;
    auto offline = history_with(old);
    offline.versions_state = VersionsState::Offline;
    offline.selected = 1;
    struct Case {
        const char* name;
        const HistoryState* state;
    };
    for (const auto& c : {Case{"Current", &on_current}, Case{"may not restore", &no_rights},
                          Case{"loading", &loading}, Case{"offline", &offline}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(restore_version(*c.state, services));
    }
    // Opened before the lock, since a history does not open on a locked vault.
    const auto locked_state = history_with(old);
    lock();
    EXPECT_FALSE(restore_version(locked_state, services));
    // All five refusals are silent, unlike the trashed item, which is logged and announced.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(RestoreTest, CopyingAPreviousPassword) {
    auto item = testing_support::login_item(0x30, "Mail");
    std::get<vault::Login>(item.content).previous_passwords = {{vault::SecretString("older"), 1},
                                                               {vault::SecretString("oldest"), 0}};
    save(item);
    // Without a fetch there are no version rows, so the rows are the current copy, "older" and
    // "oldest", and row 2 is "oldest".
    auto state = *open_history_state(&shared, test_id(0x30), std::nullopt, true, false);
    ASSERT_TRUE(select_history_row(state, 2));

    struct Case {
        const char* name;
        bool clearing;
        std::optional<std::string> hint;
    };
    for (const auto& c :
         {Case{"clearing on", true, "Leaves the clipboard in 90 s"}, Case{"clearing off", false, {}}}) {
        SCOPED_TRACE(c.name);
        clearing = c.clearing;
        copied.clear();
        const auto event = restore_version(state, services);
        EXPECT_EQ(event, std::optional<HistoryEvent>(HistoryToast{"Password copied", c.hint}));
        EXPECT_EQ(copied, (std::vector<std::string>{"oldest"}));
    }

    // Another device removed that password meanwhile: nothing is copied or shown.
    std::get<vault::Login>(item.content).previous_passwords.pop_back();
    save(item);
    copied.clear();
    // The state still lists row 2, so the text has to be looked up in the vault at the time of
    // copying: index 1 of a list that now has one entry finds nothing.
    EXPECT_FALSE(restore_version(state, services));
    EXPECT_TRUE(copied.empty());
    // The list is not cleared in this test, so this also shows that the two successful copies
    // announced no change.
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace kestrava::command::details::history
