// The reload over a real vault.sqlite: access fields, the spaces, entries built on lent threads,
// a reload over the previous one, the icon table's read, failures and the locked vault.
#include "command_snapshot_fixture.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
using namespace snapshot_testing;
namespace db = vault::db;

// Runs reload against a real vault database and checks the state and globals it fills. The tests
// write items, server rows or cached spaces through in_vault, reload, and compare the outcome with
// a table or with a second reload made another way. That second kind guards the shortcuts: work
// split over threads and results kept from the previous snapshot must give what a plain, cold
// reload gives. The last tests cover a read that fails, which keeps the old entries, and a locked
// vault, which empties them.
TEST_F(Snapshot, AccessFields) {
    struct Case {
        const char* name;
        std::optional<Row> row;
        bool mine, in_space, received, shared, owner_deleted, can_manage, can_edit;
    };
    // Two rows are easy to get wrong. An item that comes through a group is not marked received,
    // though its edit level still lets the user edit. A deleted owner takes away both managing and
    // editing, even at the Manage level.
    const Case cases[] = {
        {"no server row", std::nullopt, true, false, false, false, false, true, true},
        {"own, shared with others", Row{.access_count = 2}, true, false, false, true, false, true, true},
        {"owned by a space, granted to me",
         Row{.owner_kind = vault::OwnerKind::Space, .owner = kSpace, .access_count = 3}, false, true, false,
         false, false, true, true},
        {"received at view level", Row{.owner = kBob, .level = vault::ShareLevel::View}, false, false, true,
         false, false, false, false},
        {"received through a group",
         Row{.owner = kBob,
             .grantee_kind = vault::GranteeKind::Group,
             .grantee = kSpace,
             .level = vault::ShareLevel::Edit},
         false, false, false, false, false, false, true},
        {"owner deleted", Row{.owner = kBob, .level = vault::ShareLevel::Manage, .owner_deleted = true},
         false, false, true, false, true, false, false},
    };
    std::uint8_t seed = 1;
    // Everything is saved first and loaded by one reload. The entries are then found by title, so
    // the case names must differ from one another.
    for (const auto& c : cases) {
        vault::Item item = login_item(seed, c.name);
        save(item);
        if (c.row) {
            Row r = *c.row;
            r.id = item.id;
            server_row(r);
        }
        ++seed;
    }
    reload();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VaultEntry& e = entry(c.name);
        EXPECT_EQ(e.mine, c.mine);
        EXPECT_EQ(e.in_space, c.in_space);
        if (c.in_space) {
            EXPECT_EQ(e.space_id, kSpace);
        }
        EXPECT_EQ(e.received, c.received);
        EXPECT_EQ(e.shared, c.shared);
        EXPECT_EQ(e.owner_deleted, c.owner_deleted);
        EXPECT_EQ(e.can_manage, c.can_manage);
        EXPECT_EQ(e.can_edit, c.can_edit);
    }
}

TEST_F(Snapshot, SpacesComeFromTheCachedSpaceRecords) {
    save(login_item(1, "one"));
    // Hides the fixture's type of the same name within this test; it holds one line of the
    // server_circles table.
    struct Row {
        const char* kind;
        int id;
        const char* json;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::string> labels;
        std::string error_line;
    };
    // "beta" and "Beta" have the same lower-case key, so they keep the order of their ids, 2
    // before 3. In the last case "Zeta" could be read, yet no label is shown, since a partial list
    // would pass for a full one.
    const Case cases[] = {
        {"none cached", {}, {}, ""},
        {"by lower-case name and stable, groups left out",
         {{"space", 1, R"({"name":"Zeta"})"},
          {"space", 2, R"({"name":"beta"})"},
          {"group", 5, R"({"name":"aaa"})"},
          {"space", 3, R"({"name":"Beta"})"},
          {"space", 4, R"({"name":"alpha"})"}},
         {"alpha", "beta", "Beta", "Zeta"},
         ""},
        {"one unreadable record fails the whole read",
         {{"space", 1, R"({"name":"Zeta"})"}, {"space", 2, R"({"title":"beta"})"}},
         {},
         "kestrava: could not read the spaces: a cached space record is not readable\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is emptied first, as the cases share one vault and would otherwise see each
        // other's spaces.
        in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(v.connection.exec("DELETE FROM server_circles").has_value());
            for (const auto& r : c.rows) {
                auto st = v.connection.prepare("INSERT INTO server_circles VALUES (?, ?, ?)");
                ASSERT_TRUE(st.has_value());
                const db::Id16 id = test_id16(r.id);
                ASSERT_TRUE(st->bind_text(1, r.kind).has_value());
                ASSERT_TRUE(st->bind_blob(2, id).has_value());
                ASSERT_TRUE(st->bind_text(3, r.json).has_value());
                ASSERT_TRUE(st->run().has_value());
            }
        });
        ::testing::internal::CaptureStderr();
        reload();
        // Compares the whole output, so the cases without an error also prove that nothing was
        // printed.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error_line);
        std::vector<std::string> labels;
        for (const auto& l : state.space_labels) labels.push_back(l.name);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(state.entries.size(), 1u) << "the items load whatever the spaces do";
    }
}

TEST_F(Snapshot, EntriesBuiltOnLentThreadsMatchTheSequentialOnes) {
    // More rows than one task takes, with repeated titles so that the order's stability shows.
    std::vector<vault::Item> items;
    for (int i = 0; i < 700; ++i) {
        // 37 and 90 have no common factor, so the titles run through all of t0 to t89 before one
        // repeats: items 0 and 90 are both t0. Neighbouring rows differ in title, and equal titles
        // lie 90 rows apart, which spreads ties over the whole list.
        vault::Item item = login_item(0, "t" + std::to_string((i * 37) % 90), "u" + std::to_string(i),
                                      {"https://s" + std::to_string(i % 13) + ".example"});
        // A single byte cannot number 700 items, so the counter goes into two: item 300 gets 0x2c
        // and 0x01.
        item.id.bytes[0] = static_cast<std::uint8_t>(i & 0xff);
        item.id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
        items.push_back(std::move(item));
    }
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_items(v, items, std::nullopt).has_value()); });
    // The id is part of the text so that two entries with equal titles that changed places are
    // noticed.
    const auto fields = [](const CommandState& s) {
        std::vector<std::string> out;
        for (const auto& e : s.entries)
            out.push_back(e.title + "|" + e.subtitle + "|" + e.search_text + "|" +
                          vault::item_id_text(e.item_id));
        return out;
    };
    // The sequential result is taken first and serves as the reference for both threaded rounds.
    sequential = true;
    reload();
    const auto expected = fields(state);
    ASSERT_EQ(expected.size(), 700u);
    sequential = false;
    for (int round = 0; round < 2; ++round) {  // a fresh state, then one whose entries are reused
        SCOPED_TRACE(round);
        if (round == 0) state = CommandState{};
        reload();
        EXPECT_EQ(fields(state), expected);
        EXPECT_EQ(state.search_index.size(), 700u);
    }
}

TEST_F(Snapshot, AReloadAfterAChangeMatchesAFreshOne) {
    // The reloaded state keeps the entries of unchanged rows; after each change it must hold
    // exactly what a reload into an empty state finds.
    save(login_item(1, "one", "ana", {"https://one.example"}, "shared-secret"));
    save(login_item(2, "two", "bob", {"https://two.example"}, "shared-secret"));
    save(login_item(3, "three", "", {"https://three.example"}, "Unique-Long-Password-3!x"));
    save(note_item(4, "note"));
    save(card_item(5, "card", "ana silva", "4111 1111 1111 1111"));
    reload();
    // Reads the item, changes it and saves it back, so that whatever the change leaves alone stays
    // as stored.
    const auto edit = [&](std::uint8_t seed, auto&& change) {
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(seed));
            ASSERT_TRUE(item.has_value());
            change(*item);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The cases build on one another and must keep their order: "restored" needs the item trashed
    // just before, and the server row for item 6 needs the first case. After "reused password
    // added" the shared password is on items 1, 2 and 3; after the removal it is on 2 and 3. The
    // later case with a server row alone leaves the item itself untouched, so an unchanged item is
    // not reason enough to keep its entry.
    const Case cases[] = {
        {"new item",
         [&] { save(login_item(6, "Alpha", "cy", {"https://six.example"}, "Six-Long-Password-6!x")); }},
        {"edited title moves the row",
         [&] { edit(3, [](vault::Item& i) { i.title = vault::SecretString("zulu"); }); }},
        {"edited website",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).urls[0] = vault::SecretString("x.test");
             });
         }},
        {"trashed",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(2), 77)); }); }},
        {"restored",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_restored(v, test_id(2))); }); }},
        {"archived", [&] { edit(4, [](vault::Item& i) { i.archived_at = 99; }); }},
        {"favorite", [&] { edit(5, [](vault::Item& i) { i.favorite = true; }); }},
        {"reused password added",
         [&] {
             edit(3, [](vault::Item& i) { std::get<vault::Login>(i.content).password = "shared-secret"; });
         }},
        {"reused password removed",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Other-Long-Password-1!y";
             });
         }},
        {"shared by a server row alone", [&] { server_row({.id = test_id(6), .access_count = 2}); }},
        {"received at view level",
         [&] { server_row({.id = test_id(3), .owner = kBob, .level = vault::ShareLevel::View}); }},
        {"purged", [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(5))); }); }},
        {"no change", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        reload();
        // Has to be taken before the swap, while state still holds the result of the reload over
        // kept entries.
        const auto kept = snapshot_fields(state, globals);
        CommandState fresh;
        // Sets the warm state aside and leaves an empty one for the next reload. The globals are
        // not exchanged, so only the state is fresh here.
        std::swap(fresh, state);
        reload();
        EXPECT_EQ(kept, snapshot_fields(state, globals));
        std::swap(fresh, state);  // the next round reloads over the kept entries again
    }
}

TEST_F(Snapshot, AReloadOverThePreviousOneMatchesAColdOne) {
    // A reload over the previous snapshot keeps what its unchanged rows gave (entries, their
    // order, the published reuse index); after each change it must hold what a reload into a
    // fresh state with nothing published finds. More rows than one task takes, with titles and
    // passwords that repeat, so that ties and reuse counts show.
    std::vector<vault::Item> items;
    // Each title occurs 12 times and each password twice, on items i and i + 300. As 300 is a
    // multiple of 50, such a pair also has the same title.
    for (int i = 0; i < 600; ++i) {
        vault::Item item = login_item(0, "t" + std::to_string(i % 50), "u" + std::to_string(i), {},
                                      "Shared-Long-Password-" + std::to_string(i % 300) + "!x");
        item.id.bytes[0] = static_cast<std::uint8_t>(i & 0xff);
        item.id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
        items.push_back(std::move(item));
    }
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_items(v, items, std::nullopt).has_value()); });
    // The twins have the same title, so only the order in which they are read decides which comes
    // first; trashing one must move it exactly as a cold reload would.
    save(login_item(1, "twin", "first", {}, "Twin-Long-Password-1!x"));
    save(login_item(2, "twin", "second", {}, "Twin-Long-Password-2!x"));
    vault::ApiKey key;
    key.key_id = vault::SecretString("AKIA1");
    // Outside the expiring window today, inside it tomorrow.
    key.expires_at = kFixedNowMs + vault::kExpiringSoonWindow + vault::kMillisPerDay / 2;
    vault::Item api = vault::new_item(std::move(key), 1'700'000'000'003);
    api.id = test_id(3);
    api.title = vault::SecretString("api");
    save(api);

    std::int64_t now = kFixedNowMs;
    // Takes the globals as well as the state, because the published reuse index lives there and a
    // cold reload must not find one. The clock reads now by reference, so a case can move time
    // forward.
    const auto reload_into = [&](CommandState& s, globals::Globals& g) {
        ReloadContext ctx{.vault = shared, .globals = g, .outside = outside, .texts = english_texts()};
        ctx.now = [&now] { return now; };
        reload_vault(s, ctx);
    };
    // Adds the items behind the security count, since two reloads could agree on the number and
    // still mean different items.
    const auto fields = [](const CommandState& s, const globals::Globals& g) {
        auto out = snapshot_fields(s, g);
        for (const auto& id : s.security_issue_items) out.push_back("issue " + vault::item_id_text(id));
        return out;
    };
    const auto edit = [&](const vault::ItemId& id, auto&& change) {
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, id);
            ASSERT_TRUE(item.has_value());
            change(*item);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
    };
    // The text is captured by value because the returned function runs after this call has ended.
    const auto password = [](std::string text) {
        return [text](vault::Item& i) {
            std::get<vault::Login>(i.content).password = vault::SecretString(text);
        };
    };
    // This first reload fills the state and the index that the cases then reload over; without it
    // the first case would be a cold one too.
    reload_into(state, globals);
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The cases add up here as well. Removing item 30's password leaves item 330 as the only one
    // with it, so the reuse result of a row that did not change must change too. The new item
    // makes a third user of the password of items 5 and 305. When the day changes nothing in the
    // vault does, but the API key goes from half a day outside the expiring window to half a day
    // inside it, so what depends on the clock cannot simply be kept.
    const Case cases[] = {
        {"no change", [] {}},
        {"edited title",
         [&] { edit(items[10].id, [](vault::Item& i) { i.title = vault::SecretString("moved"); }); }},
        {"edited to a title others have",
         [&] { edit(items[11].id, [](vault::Item& i) { i.title = vault::SecretString("t3"); }); }},
        {"trashed, behind the entry of the same title",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(1), 77)); }); }},
        {"restored",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_restored(v, test_id(1))); }); }},
        {"purged",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, items[20].id)); }); }},
        {"new item", [&] { save(login_item(4, "t7", "new", {}, "Shared-Long-Password-5!x")); }},
        {"reused password added", [&] { edit(test_id(2), password("Twin-Long-Password-1!x")); }},
        {"reused password removed", [&] { edit(items[30].id, password("Alone-Long-Password-30!x")); }},
        {"archived", [&] { edit(items[40].id, [](vault::Item& i) { i.archived_at = 99; }); }},
        {"an alert ignored",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 ASSERT_TRUE(vault::dismiss_security_alert(v, items[50].id, vault::AlertKind::Reused, now));
             });
         }},
        {"the day changes", [&] { now += vault::kMillisPerDay; }},
        {"most rows saved again",
         [&] {
             // This list still holds the items as first built, so saving it also undoes the
             // earlier edits to titles, passwords and the archive time. The erase shifts the
             // positions after 20, which is why this case comes last.
             for (auto& item : items) item.updated_at += 1;
             items.erase(items.begin() + 20);  // the purged one
             in_vault(
                 [&](db::OpenVault& v) { ASSERT_TRUE(db::save_items(v, items, std::nullopt).has_value()); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        reload_into(state, globals);
        // New for every case, so nothing kept from an earlier reload can hide a difference.
        CommandState cold_state;
        globals::Globals cold_globals;
        reload_into(cold_state, cold_globals);
        EXPECT_EQ(fields(state, globals), fields(cold_state, cold_globals));
    }
}

TEST_F(Snapshot, IconTableIsReadOnlyWhenNeededAndAFailedReadKeepsTheSnapshot) {
    vault::Item own = login_item(1, "own", "", {"https://own.example"});
    // The item carries the icon for its own site, so loading it does not call for the icon table.
    own.site_icon = site_icon("own.example", "image/webp");
    save(own);
    // A damaged icon row: reading the icon table fails.
    in_vault([&](db::OpenVault& v) {
        ASSERT_TRUE(v.connection.exec("INSERT INTO icons VALUES (x'01', x'02', x'03')").has_value());
    });
    ::testing::internal::CaptureStderr();
    reload();
    // The damaged row is already there, so silence here shows that the table was not read.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(titles(), std::vector<std::string>{"own"});

    // This login has a website but no icon of its own, which makes the reload turn to the table
    // and fail.
    save(login_item(2, "needs the table", "", {"https://other.example"}));
    ::testing::internal::CaptureStderr();
    reload();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrava: could not read the vault: the vault data is corrupted or was modified\n");
    EXPECT_EQ(titles(), std::vector<std::string>{"own"}) << "the previous snapshot stays";
    ASSERT_NE(globals.try_get<PasswordReuse>(), nullptr);
    // The old entries remain, but the reuse index does not: after a failed read the PasswordReuse
    // object is still there with a null index, so its users must check for null.
    EXPECT_EQ(globals.try_get<PasswordReuse>()->index, nullptr);
}

TEST_F(Snapshot, LockedVaultEmptiesEverything) {
    save(login_item(1, "one"));
    in_vault([&](db::OpenVault& v) {
        ASSERT_TRUE(
            v.connection
                .exec("INSERT INTO server_circles VALUES ('space', x'c0c1c2c3c4c5c6c7c8c9cacbcccdcecf', "
                      "'{\"name\":\"Family\"}')")
                .has_value());
    });
    reload();
    ASSERT_EQ(state.space_labels.size(), 1u);
    EXPECT_EQ(state.space_labels[0].name, "Family");
    // Selects the space as category. The reload that follows keeps the choice because the space is
    // still among the labels, so the later fall back to all items comes from the lock.
    state.category = kCategorySpace;
    state.category_space = kSpace;
    reload();
    EXPECT_EQ(state.category, kCategorySpace);
    // Made-up values, put in so that the checks below show they were cleared and not merely never
    // set.
    state.received_notices.push_back({});
    state.security_issue_count = 3;
    // The slot keeps its OpenVault and only the unlocked state goes, so reload meets a vault that
    // is present but locked.
    shared.with_slot([](std::optional<db::OpenVault>& v) { db::drop_unlocked_state(*v); });
    reload();
    EXPECT_TRUE(state.entries.empty());
    EXPECT_TRUE(state.space_labels.empty());
    EXPECT_TRUE(state.received_notices.empty());
    EXPECT_TRUE(state.icon_images.empty());
    EXPECT_EQ(state.security_issue_count, 0u);
    EXPECT_EQ(state.category, kCategoryAll);
    EXPECT_EQ(globals.try_get<PasswordReuse>()->index, nullptr);
    // The result list is rebuilt as well; otherwise it could still point at entries that are gone.
    ASSERT_EQ(state.results.sections.size(), 1u) << "only the actions remain";
}

}  // namespace
}  // namespace kestrava::command
