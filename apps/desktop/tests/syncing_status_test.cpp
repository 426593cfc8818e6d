// The sync status machine, the view update rule, stopping the listener and the reset.
#include <gtest/gtest.h>

#include <array>

#include "syncing_fixture.hpp"

namespace kestrava::syncing::testing {
namespace {

using S = SyncStatus;
using E = SyncEvent;
// An empty entry means the event is refused: the status stays at the row's `from` and no notice
// goes out.
constexpr auto kNone = std::optional<SyncStatus>{};

// Every state by every event, in the events' order: Requested, Succeeded, Offline, Failed,
// DeviceRevoked, Restart, Reset.
struct Row {
    SyncStatus from;
    // Indexed by the numeric value of SyncEvent, so a reordered or inserted event needs the same
    // change in every row.
    std::array<std::optional<SyncStatus>, 7> to;
};
// Restart and Reset differ only for Revoked: Restart leaves it standing, so a lock and unlock
// can't clear it, while Reset takes it to Idle. Requested does move Revoked to Syncing here, so a
// signed-out computer is kept from running before this event is raised, not by the table.
const Row kTable[] = {
    {S::Idle, {S::Syncing, kNone, kNone, kNone, kNone, kNone, kNone}},
    {S::Syncing, {kNone, S::Synced, S::Offline, S::Failed, S::Revoked, S::Idle, S::Idle}},
    {S::Synced, {S::Syncing, kNone, kNone, kNone, kNone, S::Idle, S::Idle}},
    {S::Offline, {S::Syncing, kNone, kNone, kNone, kNone, S::Idle, S::Idle}},
    {S::Failed, {S::Syncing, kNone, kNone, kNone, kNone, S::Idle, S::Idle}},
    {S::Revoked, {S::Syncing, kNone, kNone, kNone, kNone, kNone, S::Idle}},
};

TEST_F(SyncRecordTest, EveryStateByEveryEventMovesTheStatusAndTheViewOrNothing) {
    for (const auto& row : kTable) {
        for (std::size_t e = 0; e < row.to.size(); ++e) {
            SCOPED_TRACE(::testing::Message() << "state " << int(row.from) << " event " << e);
            // The record holds the status twice, in itself and in its view; both start at `from`
            // so that a move updating just one of them shows up below.
            sync.status = row.from;
            sync.view = SyncView{};
            sync.view.status = row.from;
            sync.view.pending = 3;
            // Zeroed for each cell, so the count below belongs to this one event.
            view_notices = 0;
            const bool moved = advance_sync_status(sync, static_cast<SyncEvent>(e));
            const auto expected = row.to[e];
            EXPECT_EQ(moved, expected.has_value());
            EXPECT_EQ(sync.status, expected.value_or(row.from));
            EXPECT_EQ(sync.view.status, expected.value_or(row.from));
            EXPECT_EQ(sync.view.pending, 3u) << "only the status moves";
            // A move to the same state would be silent; none of the table's moves is one.
            EXPECT_EQ(view_notices, moved ? 1 : 0);
        }
    }
}

TEST_F(SyncRecordTest, AnIdenticalViewIsNotStoredAndNotAnnounced) {
    SyncView view;
    view.recovery = PendingRecoveryNotice{"2026-12-01T00:00:00Z", "2026-12-08T00:00:00Z"};
    view.pending = 2;
    EXPECT_TRUE(update_view(sync, view));
    EXPECT_EQ(view_notices, 1);
    // Equal by content, not by identity: a fresh copy of the same texts.
    SyncView same = view;
    // Assigning a new string rules out a comparison that passes because both views share storage.
    same.recovery->available_at = std::string("2026-12-08T00:00:00Z");
    EXPECT_FALSE(update_view(sync, same));
    EXPECT_EQ(view_notices, 1);
    // One differing field is enough to store and announce the view again.
    same.synced_at = wall;
    EXPECT_TRUE(update_view(sync, same));
    EXPECT_EQ(view_notices, 2);
}

TEST_F(SyncRecordTest, StoppingWithoutAListenerOnlyForgetsTheConnection) {
    sync.listening_since = clock;
    stop_sync_task(sync);
    EXPECT_FALSE(sync.listening_since);
    EXPECT_EQ(listener_aborts, 0);

    sync.listener = ListenerHandle{[this] { ++listener_aborts; }};
    sync.listening_since = clock;
    stop_sync_task(sync);
    EXPECT_FALSE(sync.listener);
    EXPECT_FALSE(sync.listening_since);
    EXPECT_EQ(listener_aborts, 1);
}

TEST_F(SyncRecordTest, AResetEmptiesTheViewFromAnyStateAndForgetsTheLastAttempt) {
    // Idle matters here: the table gives it no move on Reset, so the clearing can't depend on the
    // status having moved.
    for (const auto from : {S::Idle, S::Synced, S::Revoked}) {
        SCOPED_TRACE(int(from));
        sync.status = from;
        sync.view.status = from;
        // Non-default values, so a field the reset forgets makes the view differ from an empty
        // one.
        sync.view.pending = 4;
        sync.view.first_sync = true;
        sync.view.synced_at = wall;
        sync.view.recovery = PendingRecoveryNotice{"a", "b"};
        sync.last_attempt = clock;
        sync.listener = ListenerHandle{[this] { ++listener_aborts; }};
        reset_sync_record(sync);
        EXPECT_EQ(sync.view, SyncView{});
        EXPECT_EQ(sync.status, S::Idle);
        EXPECT_FALSE(sync.last_attempt);
        EXPECT_FALSE(sync.listener);
    }
    // The counter runs on through the loop: one abort for each of the three starting states.
    EXPECT_EQ(listener_aborts, 3);
}

TEST(SyncSnapshot, NoRecordGivesTheEmptyView) {
    EXPECT_EQ(syncing_snapshot(nullptr), SyncView{});
}

}  // namespace
}  // namespace kestrava::syncing::testing
