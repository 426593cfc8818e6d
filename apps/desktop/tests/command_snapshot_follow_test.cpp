// Following a publication item by item, read here or aside: the same snapshot as a full
// reload, the publications that come while a read is pending, and the icon images kept.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "command_snapshot_fixture.hpp"
#include "command_view/result_model.hpp"
#include "kestrava/vault/crypto/key_code.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
using namespace snapshot_testing;
namespace db = vault::db;

// An update read on the main thread, or read on another thread and applied on this one.
class SnapshotUpdate : public Snapshot, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        Snapshot::SetUp();
        ctx.now = [] { return kFixedNowMs; };
        ctx.update_aside =
            UpdateAside{.read_aside = [&](std::shared_ptr<UpdateRead> read) { handed = std::move(read); },
                        .vault = std::shared_ptr<db::SharedVault>(&shared, [](db::SharedVault*) {})};
    }
    // update_vault_items, or its read on another thread and its application here.
    bool update(const db::VaultChanges& changes) {
        if (!GetParam()) return update_vault_items(state, ctx, changes);
        if (!start_update_read(state, ctx, changes)) return false;
        EXPECT_EQ(state.update_read, handed);
        const auto unread = titles();
        const auto notices = state.received_notices.size();
        std::thread([&] { run_update_read(*handed); }).join();
        EXPECT_EQ(titles(), unread) << "nothing changes before the read is applied";
        EXPECT_EQ(state.received_notices.size(), notices);
        const bool applied = apply_update_read(state, ctx, *handed);
        drop_update_read(state);
        handed = nullptr;
        return applied;
    }

    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    std::shared_ptr<UpdateRead> handed;
};
INSTANTIATE_TEST_SUITE_P(ReadWhere, SnapshotUpdate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadAside" : "ReadHere"; });

TEST_P(SnapshotUpdate, AnUpdateOfTheListedItemsMatchesAFullReload) {
    // After each change the vault's change hook lists what was written; the snapshot re-reads
    // just those items, or refuses and is reloaded, and must then hold what a reload into an
    // empty state finds. Read aside, the snapshot stays as it was until the read is applied.
    save(login_item(1, "one", "ana", {"https://one.example"}, "Shared-Long-Password-0!x"));
    save(login_item(2, "two", "bob", {"https://two.example"}, "Shared-Long-Password-0!x"));
    save(login_item(3, "three", "", {"https://three.example"}, "Unique-Long-Password-3!x"));
    save(note_item(4, "note"));
    save(card_item(5, "card", "ana silva", "4111 1111 1111 1111"));
    save(login_item(8, "shared note", "", {}, "Eight-Long-Password-8!x"));
    save(login_item(9, "shared key", "", {}, "Nine-Long-Password-9!x"));
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(save_received_marks(v, {}).has_value()); });
    reload();
    // Strong passwords: the reuse alone makes an issue, so a count that does not follow shows.
    ASSERT_EQ(state.security_issue_count, 2u);
    const auto edit = [&](std::uint8_t seed, auto&& change) {
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(seed));
            ASSERT_TRUE(item.has_value());
            change(*item);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
    };
    const auto fields = [&] {
        auto out = snapshot_fields(state, globals);
        for (const auto& n : state.received_notices)
            out.push_back("notice " + vault::item_id_text(n.item_id) + "|" + n.sharer_name + "|" +
                          n.item_title + "|" + std::to_string(n.level));
        for (const auto& id : state.security_issue_items) out.push_back("issue " + vault::item_id_text(id));
        return out;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool item_by_item;           // else the update refuses and the window reloads everything
        bool aside_refuses = false;  // read aside, the update refuses
    };
    // An index someone else holds, and what it held then.
    std::shared_ptr<const vault::ReuseIndex> held;
    vault::ReuseIndex held_then;
    const Case cases[] = {
        {"new item",
         [&] { save(login_item(6, "Alpha", "cy", {"https://six.example"}, "Six-Long-Password-6!x")); }, true},
        {"tags added",
         [&] {
             edit(2, [](vault::Item& i) {
                 i.tags = {vault::SecretString("Work"), vault::SecretString("Home")};
             });
             edit(4, [](vault::Item& i) { i.tags = {vault::SecretString("Notes")}; });
         },
         true},
        {"edited title moves the row",
         [&] { edit(3, [](vault::Item& i) { i.title = vault::SecretString("zulu"); }); }, true},
        {"edited website",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).urls[0] = vault::SecretString("x.test");
             });
         },
         true},
        {"trashed",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(2), 77)); }); },
         true},
        {"restored",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_restored(v, test_id(2))); }); },
         true},
        {"archived", [&] { edit(4, [](vault::Item& i) { i.archived_at = 99; }); }, true},
        {"favorite", [&] { edit(5, [](vault::Item& i) { i.favorite = true; }); }, true},
        {"reused password added",
         [&] {
             edit(3, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Shared-Long-Password-0!x";
             });
         },
         true},
        {"reused password removed",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Other-Long-Password-1!y";
             });
         },
         true},
        {"reused password of a trashed login",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(3), 78)); }); },
         true},
        {"shared by a server row alone", [&] { server_row({.id = test_id(6), .access_count = 2}); }, true},
        {"received at view level",
         [&] {
             server_row({.id = test_id(8), .owner = kBob, .level = vault::ShareLevel::View, .updated_at = 5});
         },
         true},
        {"received later, listed first",
         [&] {
             server_row({.id = test_id(9), .owner = kBob, .level = vault::ShareLevel::Edit, .updated_at = 9});
         },
         true},
        {"a received item archived", [&] { edit(8, [](vault::Item& i) { i.archived_at = 100; }); }, true},
        {"purged", [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(5))); }); },
         true},
        {"two items at once",
         [&] {
             save(login_item(10, "ten", "", {}, "Shared-Long-Password-0!x"));
             edit(6, [](vault::Item& i) { i.title = vault::SecretString("six"); });
         },
         true},
        {"no change", [] {}, true},
        // New rows are the table's last: among equal titles they come after the live entries, or
        // after all once trashed, in their rows' order.
        {"a title equal to another's", [&] { save(login_item(7, "ONE", "", {})); }, true},
        {"two new titles equal to each other",
         [&] {
             save(login_item(11, "twin", "", {}));
             save(login_item(12, "Twin", "", {}));
         },
         true},
        {"a new trashed item of a title live ones have",
         [&] {
             save(login_item(16, "one", "", {}));
             in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(16), 79)); });
         },
         true},
        {"a new live item of a title a trashed one has", [&] { save(login_item(17, "One", "", {})); }, true},
        // An older row's place among equal titles is the rows' order, which only the main
        // thread's read reads: it holds the entries.
        {"an edited title equal to another's",
         [&] { edit(4, [](vault::Item& i) { i.title = vault::SecretString("one"); }); }, true, true},
        {"a new item of an equal title beside an edit",
         [&] {
             save(login_item(18, "one", "", {}));
             edit(2, [](vault::Item& i) { i.title = vault::SecretString("two again"); });
         },
         true, true},
        {"an icon stored",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 ASSERT_TRUE(db::store_site_icon(v, site_icon("two.example", "image/png")));
             });
         },
         false},
        // The notices are then read again, all of them.
        {"the received marks written",
         [&] {
             in_vault(
                 [&](db::OpenVault& v) { ASSERT_TRUE(save_received_marks(v, {test_id(9)}).has_value()); });
         },
         true},
        {"another named record written",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 const std::string text = R"({"a": 1})";
                 ASSERT_TRUE(db::store_record(
                                 v, "an unrelated record",
                                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                                 .has_value());
             });
         },
         false},
        // Only the rows between an item's old and new places move: the ends and long moves.
        {"edited title moves the row to the front",
         [&] { edit(6, [](vault::Item& i) { i.title = vault::SecretString("aaa six"); }); }, true},
        {"edited title moves the first row to the end",
         [&] { edit(6, [](vault::Item& i) { i.title = vault::SecretString("zzz six"); }); }, true},
        {"two rows crossing each other",
         [&] {
             edit(6, [](vault::Item& i) { i.title = vault::SecretString("aab six"); });
             edit(2, [](vault::Item& i) { i.title = vault::SecretString("zzy two"); });
         },
         true},
        {"a new first row and a purged one",
         [&] {
             save(login_item(14, "0 fourteen", "", {}));
             in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(10))); });
         },
         true},
        {"a new last row and a purged middle one",
         [&] {
             save(login_item(15, "zzzz fifteen", "", {"https://fifteen.example"}));
             in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(12))); });
         },
         true},
        {"the last row purged",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(15))); }); }, true},
        // Rows that stay move towards the front past one leaving and towards the back past
        // those arriving, in one update.
        {"rows moving both ways at once",
         [&] {
             edit(7, [](vault::Item& i) { i.title = vault::SecretString("zzzzz seven"); });
             edit(3, [](vault::Item& i) { i.title = vault::SecretString("aaaa three"); });
             save(login_item(20, "b twenty", "", {"https://twenty.example"}));
             save(login_item(21, "sh twenty-one", "", {}));
         },
         true},
        {"a password changed while the reuse index is held elsewhere",
         [&] {
             held = globals.try_get<PasswordReuse>()->index;
             held_then = *held;
             edit(2, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Held-Long-Password-2!z";
             });
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)take();
        c.change();
        const auto before = fields();
        const bool updated = update(take());
        EXPECT_EQ(updated, c.item_by_item && !(c.aside_refuses && GetParam()));
        {
            // The index as a build over the entries gives it, field by field.
            const SearchIndex built = build_search_index(state.entries);
            const SearchIndex& ix = state.search_index;
            EXPECT_EQ(ix.marks, built.marks);
            EXPECT_EQ(ix.spaces, built.spaces);
            EXPECT_EQ(ix.ids, built.ids);
            EXPECT_EQ(ix.updated, built.updated);
            EXPECT_EQ(ix.texts, built.texts);
            EXPECT_EQ(ix.titles, built.titles);
            EXPECT_EQ(ix.text_at, built.text_at);
            EXPECT_EQ(ix.title_at, built.title_at);
            EXPECT_EQ(ix.tags, built.tags);
            EXPECT_EQ(ix.tag_at, built.tag_at);
            EXPECT_EQ(ix.entry_tags, built.entry_tags);
            EXPECT_EQ(ix.hosts, built.hosts);
            EXPECT_EQ(ix.domains, built.domains);
            EXPECT_EQ(ix.host_at, built.host_at);
            EXPECT_EQ(ix.domain_at, built.domain_at);
            EXPECT_EQ(ix.site_of, built.site_of);
            EXPECT_EQ(ix.entry_sites, built.entry_sites);
            EXPECT_EQ(state.entry_rows, resolve_entry_rows(state.entries));
        }
        if (!updated) {
            EXPECT_EQ(fields(), before) << "a refused update leaves the snapshot";
            reload();
        }
        const auto kept = fields();
        CommandState fresh;
        std::swap(fresh, state);
        reload();
        EXPECT_EQ(kept, fields());
        std::swap(fresh, state);  // the next round updates the kept snapshot again
    }
    // The holder's index stays as it was; the update published a changed one.
    ASSERT_NE(held, nullptr);
    EXPECT_NE(globals.try_get<PasswordReuse>()->index, held);
    EXPECT_EQ(held->by_item, held_then.by_item);
    EXPECT_EQ(held->by_fingerprint, held_then.by_fingerprint);
    // Everything changed: only a full reload tells.
    db::VaultChanges all;
    all.all = true;
    EXPECT_FALSE(update(all));
    // A card expiring within days, then the next day: its finding may have moved although the
    // list names another item only.
    (void)take();
    save(card_item(13, "visa", "ana silva", "4111 1111 1111 1111"));
    ASSERT_TRUE(update(take()));
    edit(1, [](vault::Item& i) { i.title = vault::SecretString("one again"); });
    ctx.now = [] { return kFixedNowMs + 86'400'000; };
    EXPECT_FALSE(update(take()));
}

TEST_P(SnapshotUpdate, AFirstPullsEndAndItsMarksAreFollowedItemByItem) {
    // The marks are written once a first pull has ended; the update that sees it end writes them
    // as a reload would, and their own publication, or a mark added later, is followed too.
    auto& sync = globals.set(syncing::Syncing{});
    sync.view.first_sync = true;
    sync.view.status = syncing::SyncStatus::Syncing;
    const auto marks = [&] { return received_marks(); };
    const auto matches_a_reload = [&] { return fields_and_notices() == fresh_fields_and_notices(); };
    received(1, "on the first page", 5);
    save(login_item(2, "mine"));
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 1).has_value()); });
    reload();
    (void)take();
    received(3, "on a later page", 6);
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 2).has_value()); });
    EXPECT_TRUE(update(take()));
    EXPECT_EQ(marks(), std::nullopt) << "none while the pull goes on";
    EXPECT_TRUE(state.received_notices.empty());

    sync.view.first_sync = false;
    sync.view.status = syncing::SyncStatus::Idle;
    sync.view.synced_at = std::chrono::system_clock::now();
    save(login_item(4, "the last page's"));
    EXPECT_TRUE(update(take()));
    EXPECT_EQ(marks(), (std::set<vault::ItemId>{test_id(1), test_id(3)}));
    EXPECT_TRUE(state.received_notices.empty());
    EXPECT_TRUE(matches_a_reload());
    // The marks' own publication.
    const auto written = take();
    EXPECT_EQ(written.records, (std::set<std::string, std::less<>>{std::string(kReceivedRecord)}));
    EXPECT_TRUE(update(written));
    EXPECT_TRUE(matches_a_reload());

    // Received afterwards: a notice, until it is seen.
    received(5, "shared later", 9);
    EXPECT_TRUE(update(take()));
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_TRUE(matches_a_reload());
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(remember_received_item(v, test_id(5)).has_value()); });
    EXPECT_TRUE(update(take()));
    EXPECT_TRUE(state.received_notices.empty());
    EXPECT_TRUE(matches_a_reload());
}

TEST_F(Snapshot, APublicationIsFollowedItemByItemOnlyFromTheOneBefore) {
    save(login_item(1, "one"));
    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    ctx.now = [] { return kFixedNowMs; };
    ctx.revision = 4;
    reload_vault(state, ctx);
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(4));
    save(login_item(2, "two"));
    db::VaultChanges changes;
    in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
    // A list from another revision than the snapshot's names too little: the vault is read whole,
    // here with a row the list does not name.
    save(login_item(3, "three"));
    ctx.revision = 6;
    follow_vault_changes(state, ctx, 5, &changes);
    EXPECT_EQ(titles(), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(6));
    // From the snapshot's own revision, just the listed items are read again.
    in_vault([&](db::OpenVault& v) { (void)v.changes->take_changes(); });
    save(login_item(4, "four"));
    in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
    save(login_item(5, "five"));  // written after the list: the next publication names it
    ctx.revision = 7;
    follow_vault_changes(state, ctx, 6, &changes);
    EXPECT_EQ(titles(), (std::vector<std::string>{"four", "one", "three", "two"}));
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(7));
    // Locked: the snapshot empties and no revision stands.
    in_vault([&](db::OpenVault& v) { (void)v.changes->take_changes(); });
    ASSERT_TRUE(shared.with_slot([](std::optional<db::OpenVault>& v) {
        db::drop_unlocked_state(*v);
        return true;
    }));
    ctx.revision = 8;
    follow_vault_changes(state, ctx, 7, &changes);
    EXPECT_TRUE(state.entries.empty());
    EXPECT_FALSE(state.snapshot_revision);
}

TEST_F(Snapshot, PublicationsReadAsideAreAppliedInTurnAndALockOrAFullReadDropsThem) {
    save(login_item(1, "one"));
    std::vector<std::shared_ptr<UpdateRead>> handed;
    ReloadContext ctx = aside_context(handed);
    ctx.revision = 4;
    reload_vault(state, ctx);
    const auto run = [&](const std::shared_ptr<UpdateRead>& read) {
        std::thread([&] { run_update_read(*read); }).join();
    };
    const auto fresh_titles = [&] {
        CommandState fresh;
        std::swap(fresh, state);
        reload();
        auto out = titles();
        std::swap(fresh, state);
        return out;
    };
    (void)take();

    // Two items: read aside; one: read here, once the read before it is in.
    save(login_item(2, "two"));
    save(login_item(3, "three"));
    auto changes = take();
    ctx.revision = 5;
    follow_vault_changes(state, ctx, 4, &changes);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(titles(), (std::vector<std::string>{"one"}));
    // Publications that come meanwhile wait for it, whatever their size.
    save(login_item(4, "four"));
    changes = take();
    ctx.revision = 6;
    follow_vault_changes(state, ctx, 5, &changes);
    save(login_item(5, "five"));
    save(login_item(6, "six"));
    changes = take();
    ctx.revision = 7;
    follow_vault_changes(state, ctx, 6, &changes);
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(titles(), (std::vector<std::string>{"one"}));
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(4));
    run(handed[0]);
    finish_update_read(state, ctx, handed[0]);
    // The first read took the rows as they were when it ran: all six, its own two listed. The
    // three that came since are read again, aside again.
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(5));
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(state.update_read, handed[1]);
    run(handed[1]);
    finish_update_read(state, ctx, handed[1]);
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(7));
    EXPECT_EQ(state.update_read, nullptr);
    EXPECT_EQ(titles(), fresh_titles());
    EXPECT_EQ(titles().size(), 6u);
    // A read finished twice, or once it was applied, changes nothing.
    finish_update_read(state, ctx, handed[1]);
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(7));

    struct Case {
        const char* name;
        // Comes while the read is pending; after it, and the read's end, the snapshot must be
        // what a full read gives.
        std::function<void()> meanwhile;
        bool drops;  // the read itself, else its application refuses and the window reads all
    };
    const Case cases[] = {
        {"a publication of another table", [&] { publish_an_icon(ctx); }, true},
        {"a publication from another revision than the read's",
         [&] {
             save(login_item(20, "twenty"));
             auto other = take();
             ctx.revision = *ctx.revision + 2;
             follow_vault_changes(state, ctx, *ctx.revision - 1, &other);
         },
         true},
        {"the next day", [&] { ctx.now = [] { return kFixedNowMs + 86'400'000; }; }, false},
        {"another count published",
         [&] { publish_password_reuse(globals, std::make_shared<vault::ReuseIndex>()); }, false},
        {"the vault locked", [&] { lock_and_follow(ctx); }, true},
    };
    std::uint8_t seed = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.now = [] { return kFixedNowMs; };
        handed.clear();
        save(login_item(seed++, "a"));
        save(login_item(seed++, "b"));
        changes = take();
        const std::uint64_t from = *state.snapshot_revision;
        ctx.revision = from + 1;
        follow_vault_changes(state, ctx, from, &changes);
        ASSERT_EQ(handed.size(), 1u);
        const auto read = handed[0];
        c.meanwhile();
        EXPECT_EQ(state.update_read == nullptr, c.drops);
        const auto after = titles();
        run(read);
        EXPECT_FALSE(apply_update_read(state, ctx, *read));
        EXPECT_EQ(titles(), after);
        finish_update_read(state, ctx, read);
        EXPECT_EQ(state.update_read, nullptr);
        EXPECT_EQ(handed.size(), 1u);
        EXPECT_EQ(titles(), fresh_titles());
        // The next case starts from a snapshot of this day.
        ctx.now = [] { return kFixedNowMs; };
        reload_vault(state, ctx);
    }
    EXPECT_TRUE(state.entries.empty());
}

// Publications that only a full read on the main thread followed before: read aside, and what
// the window ends with is what a full read gives.
TEST_F(Snapshot, PublicationsOfManyItemsOrOfTheReceivedMarksAreReadAside) {
    std::vector<std::shared_ptr<UpdateRead>> handed;
    ReloadContext ctx = aside_context(handed);
    // Items the vault never held, as a publication may name (written and deleted since).
    const auto never_held = [](std::size_t count) {
        std::set<vault::ItemId> ids;
        for (std::size_t i = 0; i < count; ++i) {
            vault::ItemId id{};
            id.bytes[0] = 0xEE;
            id.bytes[1] = static_cast<std::uint8_t>(i);
            id.bytes[2] = static_cast<std::uint8_t>(i >> 8);
            id.bytes[3] = static_cast<std::uint8_t>(i >> 16);
            ids.insert(id);
        }
        return ids;
    };
    struct Case {
        const char* name;
        // The publication that follows the first, while its read may be pending.
        std::function<db::VaultChanges()> next;
    };
    std::uint8_t seed = 1;
    const Case cases[] = {
        {"more items than a publication lists, come while a read is pending",
         [&] {
             save(login_item(seed++, "later"));
             auto changes = take();
             changes.items.merge(never_held(db::VaultChanges::kMaxListedItems + 1));
             return changes;
         }},
        {"the received marks alone",
         [&] {
             db::VaultChanges changes;
             changes.tables = {"records"};
             changes.records = {std::string(kReceivedRecord)};
             return changes;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handed.clear();
        ctx.revision = 1;
        reload_vault(state, ctx);
        (void)take();
        save(login_item(seed++, "first"));
        save(login_item(seed++, "second"));
        auto changes = take();
        ctx.revision = 2;
        follow_vault_changes(state, ctx, 1, &changes);
        ASSERT_EQ(handed.size(), 1u);
        auto next = c.next();
        ctx.revision = 3;
        follow_vault_changes(state, ctx, 2, &next);
        EXPECT_EQ(state.update_read, handed[0]) << "dropped for a full read";
        // Each read in turn, as the window runs them.
        for (std::size_t done = 0; done < handed.size() && done < 64; ++done) {
            std::thread([&] { run_update_read(*handed[done]); }).join();
            finish_update_read(state, ctx, handed[done]);
        }
        EXPECT_GE(handed.size(), 2u) << "the second publication read on the main thread";
        EXPECT_EQ(state.update_read, nullptr);
        EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(3));
        EXPECT_EQ(snapshot_fields(state, globals), fresh_fields());
    }
}

// A sync stores a first pull's pages while the window is busy with a few of its turns: the
// publication it then follows names each of those items, far past a part, and is read aside in
// parts rather than read whole on the main thread, which waited there behind the sync's holds.
TEST_F(Snapshot, AFirstPullsPagesPublishedTogetherAreReadAsideInParts) {
    std::vector<std::shared_ptr<UpdateRead>> handed;
    ReloadContext ctx = aside_context(handed, 1024);
    ctx.revision = 1;
    reload_vault(state, ctx);
    (void)take();
    constexpr std::size_t kPulled = 6000;
    constexpr std::size_t kItemsPerPage = 100;
    std::vector<vault::Item> pulled;
    for (std::size_t i = 0; i < kPulled; ++i) {
        // Some passwords shared across parts, so the count moves with each.
        vault::Item item = login_item(1, "Pulled " + std::to_string(i), "user" + std::to_string(i),
                                      {"https://site" + std::to_string(i % 97) + ".example"},
                                      "pw" + std::to_string(i % 1500));
        item.id.bytes[13] = 0xA7;
        item.id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
        item.id.bytes[15] = static_cast<std::uint8_t>(i);
        pulled.push_back(std::move(item));
    }
    // Eight pages to each hold of the vault, as a sync stores them.
    for (std::size_t at = 0; at < kPulled; at += 8 * kItemsPerPage) {
        const auto block =
            std::span<const vault::Item>(pulled).subspan(at, std::min(8 * kItemsPerPage, kPulled - at));
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_items(v, block, std::nullopt).has_value()); });
    }
    auto changes = take();
    EXPECT_FALSE(changes.all);
    EXPECT_EQ(changes.items.size(), kPulled);
    ctx.revision = 2;
    follow_vault_changes(state, ctx, 1, &changes);
    ASSERT_EQ(handed.size(), 1u) << "read whole on the main thread";
    for (std::size_t done = 0; done < handed.size() && done < 16; ++done) {
        std::thread([&] { run_update_read(*handed[done]); }).join();
        finish_update_read(state, ctx, handed[done]);
    }
    EXPECT_EQ(handed.size(), (kPulled + 1023) / 1024);
    EXPECT_EQ(state.update_read, nullptr);
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(2));
    EXPECT_EQ(snapshot_fields(state, globals), fresh_fields());
}

// A read of more items than a turn applies goes in parts, each read aside and applied in its
// own turn. Whatever comes while a part is pending, the window ends with what a full read gives:
// no row of a part left out, none from before a later publication.
TEST_F(Snapshot, AReadOfManyItemsGoesInPartsAndWhatComesMeanwhileLosesNoRow) {
    std::vector<std::shared_ptr<UpdateRead>> handed;
    ReloadContext ctx = aside_context(handed, 2);
    // The state's list as titles in row order, and the same of a full read with its search.
    const auto listed = [](const CommandState& s) {
        std::vector<std::string> out;
        for (const auto& row : section_rows(s.results))
            if (row.kind == ResultRow::Kind::Item && row.index < s.entries.size())
                out.push_back(s.entries[row.index].title);
        return out;
    };
    const auto fresh = [&] {
        CommandState other;
        other.search_text = state.search_text;
        std::swap(other, state);
        reload();
        std::pair out{snapshot_fields(state, globals), listed(state)};
        std::swap(other, state);
        return out;
    };
    const auto publish = [&] {
        auto changes = take();
        const std::uint64_t from = *ctx.revision;
        ctx.revision = from + 1;
        follow_vault_changes(state, ctx, from, &changes);
    };
    std::uint8_t seed = 1;
    std::uint8_t came_later = 0;
    struct Case {
        const char* name;
        std::size_t parts_before = 0;  // the parts applied before `meanwhile`
        std::function<void()> meanwhile;
        bool locked = false;
    };
    const Case cases[] = {
        {"nothing", 0, [] {}},
        {"a publication while the first part is read", 0,
         [&] {
             came_later = seed;
             save(login_item(seed++, "came later"));
             publish();
         }},
        // Its row keeps its place and shows another title.
        {"a listed item renamed in place once the first part is in", 1,
         [&] {
             save(login_item(came_later, "came later still"));
             publish();
         }},
        {"a publication of an item of a part still to come, once the first is in", 1,
         [&] {
             // Every item of the first publication was saved last; the last one's title changes.
             save(login_item(static_cast<std::uint8_t>(seed - 1), "renamed"));
             publish();
         }},
        {"a search typed while a part is pending", 1,
         [&] {
             state.search_text = "e";
             refresh_results(state, outside, english_texts(), kFixedNowMs);
         }},
        {"the pull's end with nothing written", 1,
         [&] {
             db::VaultChanges none;
             ctx.revision = *ctx.revision + 1;
             follow_vault_changes(state, ctx, *ctx.revision - 1, &none);
         }},
        // Last: the vault stays locked.
        {"the vault locked while a part is pending", 1, [&] { lock_and_follow(ctx); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handed.clear();
        state.search_text.clear();
        ctx.revision = 1;
        reload_vault(state, ctx);
        (void)take();
        // The window's list model, reloaded after each part as the window redraws, and a view's
        // copy of its titles kept by its signals alone: a model that kept what it made of an
        // entry for another entry tells too little, and the copy then differs from a fresh model.
        command_view::ResultModel model(state);
        const auto title_of = [](const QAbstractItemModel& m, int row) {
            return m.data(m.index(row, 0), Qt::DisplayRole).toString();
        };
        const auto titles_of = [&](const QAbstractItemModel& m) {
            std::vector<QString> out;
            for (int i = 0; i < m.rowCount(); ++i) out.push_back(title_of(m, i));
            return out;
        };
        std::vector<QString> shown = titles_of(model);
        QObject view;
        QObject::connect(&model, &QAbstractItemModel::modelReset, &view, [&] { shown = titles_of(model); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &view,
                         [&](const QModelIndex&, int a, int b) {
                             for (int i = a; i <= b; ++i) shown.insert(shown.begin() + i, title_of(model, i));
                         });
        QObject::connect(
            &model, &QAbstractItemModel::rowsRemoved, &view,
            [&](const QModelIndex&, int a, int b) { shown.erase(shown.begin() + a, shown.begin() + b + 1); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &view,
                         [&](const QModelIndex& a, const QModelIndex& b) {
                             for (int i = a.row(); i <= b.row(); ++i)
                                 shown[std::size_t(i)] = title_of(model, i);
                         });
        const std::size_t before = state.entries.size();
        for (const char* title : {"alpha", "bravo", "charlie", "delta", "echo"})
            save(login_item(seed++, title));
        publish();
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(state.entries.size(), before) << "nothing shows before a part is applied";
        const auto finish_next = [&] {
            const auto read = state.update_read;
            std::thread([&] { run_update_read(*read); }).join();
            finish_update_read(state, ctx, read);
            model.reload();
            EXPECT_EQ(shown, titles_of(command_view::ResultModel(state)));
        };
        for (std::size_t part = 0; part < c.parts_before; ++part) {
            ASSERT_NE(state.update_read, nullptr);
            finish_next();
        }
        if (c.parts_before > 0) {
            EXPECT_EQ(state.entries.size(), before + 2) << "the first part shows alone";
        }
        c.meanwhile();
        model.reload(!state.search_text.empty());
        for (std::size_t turns = 0; state.update_read != nullptr && turns < 8; ++turns) finish_next();
        EXPECT_EQ(state.update_read, nullptr);
        if (c.locked) {
            // The part the lock dropped, run and finished late, changes nothing.
            const auto late = handed.back();
            std::thread([&] { run_update_read(*late); }).join();
            finish_update_read(state, ctx, late);
            EXPECT_TRUE(state.entries.empty());
            EXPECT_FALSE(state.snapshot_revision);
            model.reload();
            EXPECT_EQ(shown, titles_of(command_view::ResultModel(state)));
            continue;
        }
        // Five items in parts of two: the last one alone is read here, as so few are.
        EXPECT_GE(handed.size(), 2u);
        EXPECT_EQ(state.snapshot_revision, ctx.revision);
        const auto [fields, rows] = fresh();
        EXPECT_EQ(snapshot_fields(state, globals), fields);
        EXPECT_EQ(listed(state), rows);
        EXPECT_EQ(shown, titles_of(command_view::ResultModel(state)));
    }
}

// A publication that writes the received marks again asks for every notice: read in parts, the
// first part reads them all and the later ones their own items' notices, unless a publication
// that comes meanwhile writes the marks again too. Either way the notices end as a full read's.
TEST_F(Snapshot, NoticesReadInPartsEndAsAFullReadsDo) {
    globals.set(syncing::Syncing{}).view.synced_at = std::chrono::system_clock::now();
    std::vector<std::shared_ptr<UpdateRead>> handed;
    ReloadContext ctx = aside_context(handed, 2);
    const auto mark = [&](const std::set<vault::ItemId>& marks) {
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(save_received_marks(v, marks).has_value()); });
    };
    // Each publication here writes the marks.
    const auto publish = [&] {
        auto changes = take();
        EXPECT_TRUE(changes.records.contains(kReceivedRecord));
        const std::uint64_t from = *ctx.revision;
        ctx.revision = from + 1;
        follow_vault_changes(state, ctx, from, &changes);
    };
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 1).has_value()); });
    std::uint8_t seed = 1;
    std::set<vault::ItemId> all_received;
    struct Case {
        const char* name;
        bool marks_meanwhile = false;  // the marks written again while the first part is pending
    };
    for (const Case c : {Case{"nothing meanwhile"}, Case{"the marks written again meanwhile", true}}) {
        SCOPED_TRACE(c.name);
        handed.clear();
        // Seen before the publication; the second case forgets it, which only a read of every
        // notice shows: its item is in no part.
        const std::uint8_t seen = seed;
        received(seed++, "seen before", 1);
        all_received.insert(test_id(seen));
        mark(all_received);
        ctx.revision = 1;
        reload_vault(state, ctx);
        (void)take();
        ASSERT_TRUE(notices().empty());
        // Five items in parts of two, received ones in the first part and the last, and the
        // marks written again with them.
        received(seed++, "received first", 2);
        for (const char* title : {"alpha", "bravo", "charlie"}) save(login_item(seed++, title));
        received(seed++, "received last", 3);
        mark(all_received);
        publish();
        ASSERT_NE(state.update_read, nullptr);
        const auto finish_next = [&] {
            const auto read = state.update_read;
            std::thread([&] { run_update_read(*read); }).join();
            finish_update_read(state, ctx, read);
        };
        if (c.marks_meanwhile) {
            finish_next();
            mark({});
            publish();
        }
        for (std::size_t turns = 0; state.update_read != nullptr && turns < 8; ++turns) finish_next();
        EXPECT_EQ(state.update_read, nullptr);
        EXPECT_GE(handed.size(), 2u);
        EXPECT_EQ(fields_and_notices(), fresh_fields_and_notices());
        const bool seen_shows = std::ranges::any_of(
            state.received_notices, [&](const auto& n) { return n.item_id == test_id(seen); });
        EXPECT_EQ(seen_shows, c.marks_meanwhile);
        EXPECT_GE(state.received_notices.size(), 2u);
        for (std::uint8_t s = seen + 1; s < seed; ++s) all_received.insert(test_id(s));
    }
}

// A publication of a few items that comes while another thread holds the vault (a sync writing
// a page) is read aside rather than waited for. What comes meanwhile waits for that read or drops
// it, a lock wins, and the window ends with what a full read gives.
TEST_F(Snapshot, AFewItemsPublishedWhileTheVaultIsHeldAreReadAsideNotWaitedFor) {
    std::vector<std::shared_ptr<UpdateRead>> handed;
    ReloadContext ctx = aside_context(handed);
    // Runs `follow` while another thread holds the vault; whether it returned within that hold.
    const auto while_held = [&](const std::function<void()>& follow) {
        std::mutex m;
        std::condition_variable cv;
        bool held = false, followed = false, followed_in_hold = false;
        std::thread holder([&] {
            (void)shared.with_slot([&](std::optional<db::OpenVault>&) {
                std::unique_lock lock(m);
                held = true;
                cv.notify_all();
                // The guard only ends a hold that a follow waiting for the vault would never end.
                followed_in_hold = cv.wait_for(lock, std::chrono::seconds(20), [&] { return followed; });
                return 0;
            });
        });
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return held; });
        }
        follow();
        {
            std::lock_guard lock(m);
            followed = true;
        }
        cv.notify_all();
        holder.join();
        return followed_in_hold;
    };
    struct Case {
        const char* name;
        // Comes while the read is pending.
        std::function<void()> meanwhile;
    };
    std::uint8_t seed = 1;
    save(login_item(seed++, "kept"));
    save(login_item(seed++, "edited"));
    const Case cases[] = {
        {"nothing", [] {}},
        {"a publication of one item, which waits for the read",
         [&] {
             save(login_item(seed++, "later"));
             auto changes = take();
             ctx.revision = *ctx.revision + 1;
             follow_vault_changes(state, ctx, *ctx.revision - 1, &changes);
             EXPECT_NE(state.update_read, nullptr);
         }},
        {"a publication of another table, which drops it", [&] { publish_an_icon(ctx); }},
        {"the vault locked", [&] { lock_and_follow(ctx); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handed.clear();
        ctx.revision = std::uint64_t{10} * seed;
        reload_vault(state, ctx);
        (void)take();
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(2));
            ASSERT_TRUE(item.has_value());
            item->title = vault::SecretString("edited " + std::to_string(seed));
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
        auto changes = take();
        ASSERT_EQ(changes.items.size(), 1u);
        const auto before = snapshot_fields(state, globals);
        const std::uint64_t from = *ctx.revision;
        ctx.revision = from + 1;
        EXPECT_TRUE(while_held([&] { follow_vault_changes(state, ctx, from, &changes); }))
            << "the follow waited for the vault";
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(state.update_read, handed[0]);
        EXPECT_EQ(snapshot_fields(state, globals), before) << "nothing changes before the read is applied";
        c.meanwhile();
        // Each read in turn, as the window runs them.
        for (std::size_t done = 0; done < handed.size() && done < 8; ++done) {
            std::thread([&] { run_update_read(*handed[done]); }).join();
            finish_update_read(state, ctx, handed[done]);
        }
        EXPECT_EQ(state.update_read, nullptr);
        EXPECT_EQ(snapshot_fields(state, globals), fresh_fields());
    }
    EXPECT_TRUE(state.entries.empty()) << "the lock won";
}

// Followed changes that bring an item's icon fetched again, or take an item away, leave no image
// behind: the cache holds the images the entries show, however many changes came.
TEST_F(Snapshot, FollowedChangesKeepOnlyTheIconImagesTheEntriesShow) {
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
        vault::Item item = login_item(seed, "site " + std::to_string(seed), "",
                                      {"https://s" + std::to_string(seed) + ".example"});
        item.site_icon = site_icon("s" + std::to_string(seed) + ".example", "image/png");
        save(item);
    }
    reload();
    ASSERT_EQ(state.icon_images.size(), 3u);
    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    ctx.now = [] { return kFixedNowMs; };
    for (std::int64_t fetched = 2; fetched < 40; ++fetched) {
        (void)take();
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(std::uint8_t(1 + fetched % 3)));
            ASSERT_TRUE(item.has_value());
            item->site_icon->fetched_at = fetched;
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
        ASSERT_TRUE(update_vault_items(state, ctx, take()));
        EXPECT_EQ(state.icon_images.size(), 3u) << "the icon fetched again replaces the one before";
    }
    (void)take();
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(2))); });
    ASSERT_TRUE(update_vault_items(state, ctx, take()));
    EXPECT_EQ(state.icon_images.size(), 2u);
}

// Another device fetches a site's icon again at each edit: the items of the site followed one by
// one keep sharing one image while the bytes stay the same, however many fetch times they carry;
// other bytes are another image.
TEST_F(Snapshot, ItemsOfASiteShareOneImageWhateverTheFetchTimeOfItsIcon) {
    for (std::uint8_t seed = 1; seed <= 4; ++seed) {
        vault::Item item = login_item(seed, "item " + std::to_string(seed), "", {"https://one.example"});
        item.site_icon = site_icon("one.example", "image/png");
        save(item);
    }
    reload();
    const auto shared_image = entry("item 1").icon;
    ASSERT_TRUE(shared_image);
    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    ctx.now = [] { return kFixedNowMs; };
    const auto fetch_again = [&](std::uint8_t seed, std::int64_t fetched, bool other_bytes) {
        (void)take();
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(seed));
            ASSERT_TRUE(item.has_value());
            item->site_icon->fetched_at = fetched;
            if (other_bytes) item->site_icon->data.push_back(0);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
        ASSERT_TRUE(update_vault_items(state, ctx, take()));
    };
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(int(seed));
        fetch_again(seed, 10 + seed, false);
        for (std::uint8_t other = 1; other <= 4; ++other)
            EXPECT_EQ(entry("item " + std::to_string(other)).icon.get(), shared_image.get());
    }
    fetch_again(4, 20, true);
    ASSERT_TRUE(entry("item 4").icon);
    EXPECT_NE(entry("item 4").icon.get(), shared_image.get());
    EXPECT_EQ(entry("item 3").icon.get(), shared_image.get());
}

// A reload of a standing snapshot reads again only the items written since its read began, and
// must end with what a full read into an empty state finds: entries, index, notices, reuse,
// count, spaces and the list with the cursor put back on its item. A full read is told apart by
// its read of the spaces.
TEST_F(Snapshot, AReloadReadsTheItemsWrittenSinceAloneAndEndsAsAFullReadDoes) {
    save(login_item(1, "one", "ana", {"https://one.example"}, "Shared-Long-Password-0!x"));
    save(login_item(2, "two", "bob", {"https://two.example"}, "Shared-Long-Password-0!x"));
    save(login_item(3, "three", "", {"https://three.example"}, "Unique-Long-Password-3!x"));
    save(note_item(4, "note"));
    save(card_item(5, "card", "ana silva", "4111 1111 1111 1111"));
    save(with_tags(login_item(6, "six", "cy", {"https://six.example"}, "Six-Long-Password-6!x"), {"work"}));
    // Texts in the language they were read in: a spare key Bob keeps with the account, named by
    // its keeper, and an untitled note he shares, named by its kind.
    {
        vault::AccountCode code;
        code.email = vault::SecretString("bob@example.com");
        code.code = vault::format_secret_key(vault::Key16{}, vault::kAccountKeyPrefix);
        vault::Item kept = vault::new_item(std::move(code), 1'700'000'000'010);
        kept.id = test_id(10);
        kept.title = vault::SecretString("spare key");
        save(kept);
    }
    save(note_item(11, ""));
    server_row({.id = test_id(1)});
    server_row({.id = test_id(3), .owner = kBob, .level = vault::ShareLevel::Edit, .updated_at = 4});
    server_row({.id = test_id(10), .owner = kBob, .level = vault::ShareLevel::Edit, .updated_at = 2});
    server_row({.id = test_id(11), .owner = kBob, .level = vault::ShareLevel::View, .updated_at = 3});
    in_vault([&](db::OpenVault& v) {
        db::Contact bob;
        bob.id = kBob;
        bob.email = "bob@example.com";
        ASSERT_TRUE(db::store_contact(v, bob).has_value());
        ASSERT_TRUE(save_received_marks(v, {}).has_value());
        ASSERT_TRUE(
            v.connection
                .exec("INSERT INTO server_circles VALUES ('space', x'c0c1c2c3c4c5c6c7c8c9cacbcccdcecf', "
                      "'{\"name\":\"Family\"}')")
                .has_value());
    });
    int full_reads = 0;
    ListTexts english = english_texts();
    english.account_of = "Account of %{name}";
    ListTexts portuguese = english;
    portuguese.account_of = "Conta de %{name}";
    const ListTexts* texts = &english;
    std::int64_t now = kFixedNowMs;
    const struct InEnglish {
        InEnglish() { i18n::set_current_locale("en"); }
        ~InEnglish() { i18n::set_current_locale("en"); }
    } in_english;
    const auto context = [&] {
        ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = *texts};
        ctx.now = [&] { return now; };
        return ctx;
    };
    const auto reload_into = [&](CommandState& into) {
        ReloadContext ctx = context();
        ctx.read_spaces = [&](db::OpenVault& v) {
            ++full_reads;
            return read_cached_spaces(v);
        };
        reload_vault(into, ctx);
    };
    const auto fields = [&](const CommandState& s) {
        auto out = snapshot_fields(s, globals);
        for (const auto& e : s.entries)
            out.push_back("space " + vault::item_id_text(vault::ItemId{.bytes = e.space_id}));
        for (const auto& n : s.received_notices)
            out.push_back("notice " + vault::item_id_text(n.item_id) + "|" + n.sharer_name + "|" +
                          n.item_title);
        for (const auto& id : s.security_issue_items) out.push_back("issue " + vault::item_id_text(id));
        for (const auto& l : s.space_labels) out.push_back("label " + l.name);
        out.push_back("category " + std::to_string(s.category));
        for (const auto& section : s.results.sections) {
            out.push_back("section " + section.header);
            for (const auto& row : section.rows)
                out.push_back(row.kind == ResultRow::Kind::Item
                                  ? "row " + vault::item_id_text(s.entries.at(row.index).item_id)
                                  : "code " + std::to_string(static_cast<int>(row.code)));
        }
        const auto chosen = chosen_entry(s);
        out.push_back("chosen " + (chosen ? vault::item_id_text(s.entries.at(*chosen).item_id) : "-"));
        return out;
    };
    const auto edit = [&](std::uint8_t seed, auto&& change) {
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(seed));
            ASSERT_TRUE(item.has_value());
            change(*item);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
    };
    // The keyset, to unlock the vault again after a lock.
    vault::Keyset keyset;
    in_vault([&](db::OpenVault& v) { keyset = v.state->keyset; });
    const auto lock = [&] {
        shared.with_slot([](std::optional<db::OpenVault>& v) { db::drop_unlocked_state(*v); });
    };
    const auto unlock = [&] {
        shared.with_slot([&](std::optional<db::OpenVault>& v) {
            vault::Keyset copy = keyset;
            v->state = db::make_unlocked_state(std::move(copy), kMe);
        });
    };
    reload_into(state);
    ASSERT_EQ(full_reads, 1);
    ASSERT_EQ(entry("spare key").subtitle, "Account of bob@example.com");
    struct Case {
        const char* name;
        std::function<void()> change;
        bool item_by_item;  // else the reload reads the whole vault
    };
    const Case cases[] = {
        {"title edited", [&] { edit(3, [](vault::Item& i) { i.title = vault::SecretString("zulu"); }); },
         true},
        {"website edited",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).urls[0] = vault::SecretString("https://uno.example/x");
             });
         },
         true},
        {"tags changed",
         [&] {
             edit(6, [](vault::Item& i) {
                 i.tags = {vault::SecretString("Home"), vault::SecretString("dev")};
             });
         },
         true},
        {"favourite", [&] { edit(5, [](vault::Item& i) { i.favorite = true; }); }, true},
        {"no longer favourite", [&] { edit(5, [](vault::Item& i) { i.favorite = false; }); }, true},
        {"archived", [&] { edit(4, [](vault::Item& i) { i.archived_at = 99; }); }, true},
        {"moved to a space",
         [&] { server_row({.id = test_id(6), .owner_kind = vault::OwnerKind::Space, .owner = kSpace}); },
         true},
        {"shared with a group",
         [&] {
             server_row({.id = test_id(2), .grantee_kind = vault::GranteeKind::Group, .access_count = 2});
         },
         true},
        {"received now at view level",
         [&] {
             server_row({.id = test_id(3), .owner = kBob, .level = vault::ShareLevel::View, .updated_at = 6});
         },
         true},
        {"a reused password",
         [&] {
             edit(6, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Shared-Long-Password-0!x";
             });
         },
         true},
        {"trashed",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(2), 77)); }); },
         true},
        {"added", [&] { save(login_item(7, "Alpha", "dee", {"https://seven.example"})); }, true},
        {"purged", [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(4))); }); },
         true},
        {"the chosen item moves",
         [&] { edit(5, [](vault::Item& i) { i.title = vault::SecretString("aaa card"); }); }, true},
        {"two at once",
         [&] {
             save(note_item(8, "eight"));
             edit(1, [](vault::Item& i) { i.title = vault::SecretString("uno"); });
         },
         true},
        {"nothing written", [] {}, true},
        {"a chosen space no longer listed",
         [&] {
             state.category = kCategorySpace;
             state.category_space = test_id16(0xdd);
         },
         true},
        // Entries of an equal title stand in the rows' order.
        {"an edited title equal to another's",
         [&] { edit(1, [](vault::Item& i) { i.title = vault::SecretString("SIX"); }); }, true},
        {"a space record written",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 ASSERT_TRUE(
                     v.connection.exec("UPDATE server_circles SET json = '{\"name\":\"Home\"}'").has_value());
             });
         },
         false},
        {"an icon stored",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 ASSERT_TRUE(db::store_site_icon(v, site_icon("two.example", "image/png")).has_value());
             });
         },
         false},
        // A pull names the people whose items it brings: the list shows nothing of theirs.
        {"a person named with an item",
         [&] {
             save(login_item(9, "nine", "fay", {"https://nine.example"}));
             in_vault([&](db::OpenVault& v) {
                 ASSERT_TRUE(v.connection
                                 .exec("INSERT INTO people (id, email, name) VALUES "
                                       "(x'f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1', 'fay@example.com', 'Fay')")
                                 .has_value());
             });
         },
         true},
        {"after a full read, item by item again",
         [&] { edit(2, [](vault::Item& i) { i.title = vault::SecretString("dos"); }); }, true},
        {"the reused password changed again",
         [&] {
             edit(6, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Six-Other-Password-6!y";
             });
         },
         true},
        {"a title equal to a trashed item's",
         [&] { edit(5, [](vault::Item& i) { i.title = vault::SecretString("DOS"); }); }, true},
        {"two items given one title",
         [&] {
             edit(6, [](vault::Item& i) { i.title = vault::SecretString("same"); });
             edit(8, [](vault::Item& i) { i.title = vault::SecretString("Same"); });
         },
         true},
        {"restored from the trash",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_restored(v, test_id(2))); }); },
         true},
        {"several saves while hidden",
         [&] {
             edit(3, [](vault::Item& i) { i.title = vault::SecretString("yankee"); });
             edit(6, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Shared-Long-Password-0!x";
             });
             edit(3, [](vault::Item& i) { i.title = vault::SecretString("xray"); });
             in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(7))); });
             save(login_item(12, "twelve", "eve", {"https://twelve.example"}, "Shared-Long-Password-0!x"));
         },
         true},
        {"a change followed, then another",
         [&] {
             in_vault([&](db::OpenVault& v) { (void)v.changes->take_changes(); });
             edit(12, [](vault::Item& i) { i.title = vault::SecretString("doze"); });
             db::VaultChanges followed;
             in_vault([&](db::OpenVault& v) { followed = v.changes->take_changes(); });
             ReloadContext ctx = context();
             ASSERT_TRUE(update_vault_items(state, ctx, followed));
             edit(12, [](vault::Item& i) { i.favorite = true; });
         },
         true},
        {"locked and unlocked, unseen",
         [&] {
             lock();
             unlock();
             edit(1, [](vault::Item& i) { i.title = vault::SecretString("un"); });
         },
         true},
        {"locked and read locked, then unlocked",
         [&] {
             lock();
             reload_into(state);
             ASSERT_TRUE(state.entries.empty());
             unlock();
             edit(1, [](vault::Item& i) { i.title = vault::SecretString("one again"); });
         },
         false},
        // The expiry findings move from one day to the next.
        {"the next day", [&] { now += 24 * 3600 * 1000; }, false},
        {"another language",
         [&] {
             i18n::set_current_locale("pt-BR");
             texts = &portuguese;
         },
         false},
        {"English again",
         [&] {
             i18n::set_current_locale("en");
             texts = &english;
         },
         false},
        // The kept spare key is named by its keeper's address.
        {"the keeper's address changed",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 db::Contact bob;
                 bob.id = kBob;
                 bob.email = "robert@example.com";
                 ASSERT_TRUE(db::store_contact(v, bob).has_value());
             });
         },
         false},
        // New rows, the table's last, come after the live ones of their title.
        {"many new items of one title",
         [&] {
             for (std::uint8_t seed = 0x40; seed < 0x40 + 65; ++seed) save(note_item(seed, "many"));
         },
         true},
        // Past a few entries of its title, an older row is placed by a full read.
        {"an edited title equal to many others'",
         [&] { edit(6, [](vault::Item& i) { i.title = vault::SecretString("Many"); }); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cursor on the card's row, wherever it is listed.
        for (state.cursor = 0; state.cursor < row_count(state.results); ++state.cursor) {
            const auto chosen = chosen_entry(state);
            if (chosen && state.entries[*chosen].item_id == test_id(5)) break;
        }
        c.change();
        // After the change: a read of the locked vault moves the cursor.
        const RememberedRow remembered = remember_selection(state);
        const int before = full_reads;
        reload_into(state);
        EXPECT_EQ(full_reads == before, c.item_by_item);
        EXPECT_EQ(state.entry_rows, resolve_entry_rows(state.entries));
        const auto kept = fields(state);
        CommandState fresh;
        reload_into(fresh);
        select_after_reload(fresh, remembered);
        EXPECT_EQ(kept, fields(fresh));
    }
}

}  // namespace
}  // namespace kestrava::command
