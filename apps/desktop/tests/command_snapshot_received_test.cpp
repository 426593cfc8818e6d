// The received-item marks and notices: what raises a notice, the first pull, remembering an
// item seen, and the marks' one readable form.
#include "command_snapshot_fixture.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
using namespace snapshot_testing;
namespace db = vault::db;

// Covers how reload turns server rows owned by someone else into stored marks, the set of received
// items already known, and into notices for the ones not yet marked. The fixture's vault, the sync
// cursor in it and the Syncing view in the globals are shared input, so every test sets them
// before it reloads. While the first pull is unfinished no notice may appear; once it has ended,
// what is there becomes the marks, and only later arrivals are announced. The remaining tests call
// the marks' functions directly, without a reload: one notes an item as seen, the other parses the
// record's text.
TEST_F(Snapshot, ReceivedMarksAndNotices) {
    vault::Item a = login_item(1, "first");
    vault::Item b = login_item(2, "second");
    save(a);
    save(b);
    server_row({.id = b.id, .owner = kBob, .updated_at = 5, .granted_by = kBob});
    server_row({.id = a.id, .owner = kBob, .updated_at = 6, .granted_by = kBob});
    // Reads the record's raw bytes rather than parsed marks, so the exact stored text is compared;
    // it stays empty when there is no such record.
    auto record = [&] {
        std::optional<std::string> text;
        in_vault([&](db::OpenVault& v) {
            auto r = db::load_record(v, kReceivedRecord);
            ASSERT_TRUE(r.has_value());
            if (*r) text = std::string(reinterpret_cast<const char*>((*r)->data()), (*r)->size());
        });
        return text;
    };

    reload();  // never synced: nothing stored
    EXPECT_FALSE(record().has_value());
    EXPECT_TRUE(state.received_notices.empty());

    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 7).has_value()); });
    reload();  // a pull under way: nothing stored yet
    EXPECT_FALSE(record().has_value());
    // A cursor of 7 alone did not count as a finished pull; the time set here does. This reload
    // therefore stores both items as known and announces neither. The record lists a before b
    // although b's row was written first.
    globals.set(syncing::Syncing{}).view.synced_at = std::chrono::system_clock::now();
    reload();
    EXPECT_EQ(record(),
              "{\"items\":[\"" + vault::item_id_text(a.id) + "\",\"" + vault::item_id_text(b.id) + "\"]}");
    EXPECT_TRUE(state.received_notices.empty());

    vault::Item c = login_item(3, "third");
    vault::Item d = login_item(4, "fourth");
    save(c);
    save(d);
    server_row(
        {.id = c.id, .owner = kBob, .level = vault::ShareLevel::Edit, .updated_at = 10, .granted_by = kBob});
    // Nothing here stores a contact for kSpace, the granter, yet the notice below still names Bob,
    // who owns the item.
    server_row({.id = d.id, .owner = kBob, .updated_at = 20, .granted_by = kSpace});
    in_vault([&](db::OpenVault& v) {
        db::Contact bob;
        bob.id = kBob;
        bob.email = "bob@example.com";
        ASSERT_TRUE(db::store_contact(v, bob).has_value());
    });
    reload();
    // The newest row comes first: the fourth item, updated at 20, stands before the third, updated
    // at 10. The first two items stay silent because the marks already hold them.
    ASSERT_EQ(state.received_notices.size(), 2u);
    EXPECT_EQ(state.received_notices[0],
              (ItemReceived{
                  .sharer_name = "bob@example.com", .item_title = "fourth", .item_id = d.id, .level = 2}));
    EXPECT_EQ(
        state.received_notices[1],
        (ItemReceived{.sharer_name = "bob@example.com", .item_title = "third", .item_id = c.id, .level = 1}));

    // An item without a title is named by its kind, as its row is.
    i18n::set_current_locale("en");
    vault::Item untitled = login_item(5, "");
    save(untitled);
    server_row({.id = untitled.id, .owner = kBob, .updated_at = 30, .granted_by = kBob});
    reload();
    // Notices add up over reloads until something removes them: the two earlier ones remain, and
    // the new one, updated at 30, goes in front.
    ASSERT_EQ(state.received_notices.size(), 3u);
    EXPECT_EQ(state.received_notices[0].item_id, untitled.id);
    EXPECT_EQ(state.received_notices[0].item_title, "Login");
}

// A new device's first pull stores its cursor page by page: the items shared with the account
// before this device synced may come on a later page than the first reload, and still raise no
// notice once the pull has ended, also where it failed part-way and a later run finished it.
TEST_F(Snapshot, ItemsSharedBeforeThisDeviceSyncedRaiseNoNoticeWhicheverPageBringsThem) {
    using syncing::SyncStatus;
    // What the test sets before one more reload; the steps of a case run in order on the same
    // vault.
    struct Step {
        const char* name;
        bool first_sync;
        SyncStatus status;
        bool brings_late;  // the later page lands before this reload
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the second case first_sync is false from the failure on, also while the next run is still
    // pulling. That flag alone therefore cannot tell whether the first pull is over; a mark set
    // stored too early would make the late item look new.
    const Case cases[] = {
        {"one run pulls every page",
         {{"the second page", true, SyncStatus::Syncing, true},
          {"the pull has ended", false, SyncStatus::Idle, false}}},
        {"the first run fails part-way, the next one finishes",
         {{"the first run went offline", false, SyncStatus::Offline, false},
          {"the next run's page", false, SyncStatus::Syncing, true},
          {"the pull has ended", false, SyncStatus::Idle, false}}},
    };
    std::uint8_t fresh = 0;  // new items for each case; the earlier cases' stay received
    std::set<vault::ItemId> received;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without records and with the cursor at 0 the vault looks never synced again. The items
        // and server rows of the earlier case stay, so in the second case they too must come
        // through without a notice.
        in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(v.connection.exec("DELETE FROM records"));
            ASSERT_TRUE(db::set_sync_cursor(v, 0).has_value());
        });
        // Putting in a new Syncing also drops the synced_at that the earlier case left; the steps
        // then change this same object through the reference.
        auto& sync = globals.set(syncing::Syncing{});
        sync.view.first_sync = true;
        sync.view.status = SyncStatus::Syncing;
        const vault::Item early = login_item(++fresh, "on the first page");
        const vault::Item late = login_item(++fresh, "on a later page");
        received.insert({early.id, late.id});
        save(early);
        server_row({.id = early.id, .owner = kBob, .updated_at = 5, .granted_by = kBob});
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 1).has_value()); });
        reload();  // the first page's publication
        EXPECT_TRUE(state.received_notices.empty());
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.name);
            sync.view.first_sync = step.first_sync;
            sync.view.status = step.status;
            // Only the step that ends the pull gets a sync time, so every reload before it sees an
            // unfinished first pull.
            if (step.status == SyncStatus::Idle) sync.view.synced_at = std::chrono::system_clock::now();
            if (step.brings_late) {
                save(late);
                server_row({.id = late.id, .owner = kBob, .updated_at = 6, .granted_by = kBob});
                in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 2).has_value()); });
            }
            reload();
            EXPECT_TRUE(state.received_notices.empty()) << state.received_notices.size() << " notices";
        }
        std::optional<std::set<vault::ItemId>> marks;
        in_vault([&](db::OpenVault& v) {
            auto read = load_received_marks(v);
            ASSERT_TRUE(read.has_value());
            marks = *read;
        });
        // An empty notice list is not enough: an item missing from the marks could still be
        // announced by a later reload. The first case expects two ids, the second four.
        EXPECT_EQ(marks, std::optional(received));
    }
}

// Noting a received item as seen: the marks keep only what is still received, and nothing is
// written when nothing changes.
TEST_F(Snapshot, RememberingAReceivedItemPrunesMarksOfItemsNoLongerReceived) {
    // The item gone has no server row, and own has one without a foreign owner, so neither counts
    // as received.
    const vault::ItemId a = test_id(1), b = test_id(2), gone = test_id(3), own = test_id(4);
    for (const auto& id : {a, b}) server_row({.id = id, .owner = kBob, .granted_by = kBob});
    server_row({.id = own});
    const auto marks = [&] { return received_marks(); };
    using Marks = std::optional<std::set<vault::ItemId>>;
    struct Case {
        const char* name;
        Marks before;
        vault::ItemId seen;
        Marks after;
    };
    // Having no marks differs from having an empty set. Without a record nothing is known yet, and
    // writing just the seen item would make the other received ones look new.
    const Case cases[] = {
        {"a new one joins, a mark of an item no longer received goes", std::set{a, gone}, b, std::set{a, b}},
        {"already noted: the stale mark goes all the same", std::set{a, gone}, a, std::set{a}},
        {"not received: nothing written", std::set{a, gone}, own, std::set{a, gone}},
        {"no marks: every received item counts as seen, nothing written", std::nullopt, a, std::nullopt},
        {"all current: nothing written", std::set{a, b}, b, std::set{a, b}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case puts its own starting marks in place, or deletes the record, so the cases do
        // not depend on each other's outcome.
        in_vault([&](db::OpenVault& v) {
            if (c.before)
                ASSERT_TRUE(save_received_marks(v, *c.before).has_value());
            else
                ASSERT_TRUE(v.connection.exec("DELETE FROM records"));
        });
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(remember_received_item(v, c.seen).has_value()); });
        EXPECT_EQ(marks(), c.after);
    }
}

// Other members are skipped whatever they hold, but items must be there exactly once, and nothing
// except white space may follow the object. An empty list reads as well, as a set without marks.
TEST(ReceivedMarks, OnlyTheKnownFormReads) {
    const std::string id = vault::item_id_text(test_id(1));
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"plain", "{\"items\":[\"" + id + "\"]}", true},
        {"white space and another member", " {\"x\":{\"y\":[1]},\"items\":[]} ", true},
        {"repeated items", "{\"items\":[],\"items\":[]}", false},
        {"missing items", "{}", false},
        {"upper-case id", "{\"items\":[\"" + vault::item_id_text(test_id(0xAA)) + "\"]}", true},
        {"not hyphenated", "{\"items\":[\"0102030405060708090a0b0c0d0e0f10\"]}", false},
        {"text after the object", "{\"items\":[]} x", false},
        {"not an object", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_received_marks(c.text).has_value(), c.reads);
    }
    std::string upper = "{\"items\":[\"" + vault::item_id_text(test_id(0xAA)) + "\"]}";
    for (auto& ch : upper)
        if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 32);
    EXPECT_FALSE(parse_received_marks(upper).has_value()) << "ids are lower case";
}

}  // namespace
}  // namespace kestrava::command
