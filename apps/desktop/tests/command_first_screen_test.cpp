// The first listing after an unlock over a real vault.sqlite: the first screenful listed from
// its own entries, the rest of the snapshot built aside and applied, dropped after a lock or a
// newer read.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command/selection.hpp"
#include "command/snapshot/first_screen.hpp"
#include "command/vault_snapshot.hpp"
#include "command/window_state.hpp"
#include "command_test_support.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "locked/read_ahead.hpp"
#include "row_reads.hpp"
#include "temp_folder.hpp"
#include "test_now.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
namespace db = vault::db;

// The list as the user reads it: each row's section header and what it shows.
std::vector<std::string> listed_rows_of(const CommandState& state) {
    // A row becomes a text such as "Favorites | k 3" followed by the item's id. The id keeps apart
    // rows with equal titles, so comparing these texts checks the order among them too. An index
    // beyond the entries gives "no entry" instead of a read past the end.
    std::vector<std::string> out;
    for (const auto& section : state.results.sections)
        for (const auto& row : section.rows) {
            std::string text = section.header + " | ";
            if (row.kind == ResultRow::Kind::Suggestion)
                text += "suggestion " + std::to_string(static_cast<int>(row.code));
            else if (row.index < state.entries.size())
                text += state.entries[row.index].title + " " +
                        vault::item_id_text(state.entries[row.index].item_id);
            else
                text += "no entry";
            out.push_back(std::move(text));
        }
    return out;
}

std::vector<std::string> first_rows_of(std::vector<std::string> rows, std::size_t count) {
    // The smaller of the two sizes is taken, because resizing upwards would pad a short list with
    // empty texts.
    rows.resize(std::min(rows.size(), count));
    return rows;
}

// The tests compare two ways of reading one vault: whole() builds the full snapshot in a state of
// its own, while early() lists the first rows into state and keeps the remaining work in rest.
// finish() then builds and applies that work, so a test can change the vault or the state in
// between.
class FirstScreen : public ::testing::Test {
  public:
    static inline const db::Id16 kMe = test_id16(0xa0);
    static inline const db::Id16 kBob = test_id16(0xb0);

    void SetUp() override { fresh_vault(); }
    // A new empty vault file for each case of a table.
    void fresh_vault() {
        // The counter gives each vault a file of its own in the same folder. Only state is cleared
        // with it: usage, rest, revision and globals carry over, so the tables reset those they
        // depend on.
        shared.install(make_unlocked_vault(dir / ("vault" + std::to_string(++vaults) + ".sqlite"), kMe));
        state = {};
    }

    template <typename F>
    void in_vault(F&& f) {
        // f returns nothing so that it can use ASSERT macros, which need a void function. They
        // leave f alone, and the check below covers the access to the vault itself.
        auto r = shared.with_unlocked([&](db::OpenVault& v) -> db::VaultResult<void> {
            f(v);
            return {};
        });
        ASSERT_TRUE(r.has_value());
    }
    // Saving an item under an id already in the vault replaces it. The tests use this to archive,
    // favour or rename an item they saved before.
    void save(const vault::Item& item) {
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_item(v, item).has_value()); });
    }
    void trash(std::uint8_t seed) {
        in_vault(
            [&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(seed), 50).has_value()); });
    }
    // This writes the server's row alone: the owner is Bob and the item is granted to the vault's
    // user. The key and the ciphertext are filler, so the row serves for its access fields, and
    // the item itself is saved apart.
    void received_from_bob(std::uint8_t seed, vault::ShareLevel level = vault::ShareLevel::Edit) {
        db::ServerItemRow row;
        row.id = test_id(seed);
        row.version = 1;
        row.owner = {vault::OwnerKind::User, kBob};
        row.grantee = {vault::GranteeKind::User, kMe};
        row.level = level;
        row.permission = row.level;
        row.access_count = 2;
        row.granted_by = kBob;
        row.wrapped_key.ciphertext.assign(48, 0x5a);
        row.ciphertext.assign(40, 0x6b);
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::store_server_item(v, row, true).has_value()); });
    }
    // A fresh unlock, as the window reads it; the vault's read cache emptied as by the unlock.
    void unlock() {
        // Only the cached items are dropped, under the cache's own mutex. The keys stay, so the
        // vault must be unlocked already when this is called.
        shared.with_slot([](std::optional<db::OpenVault>& v) {
            std::lock_guard lock(v->state->cache_mutex);
            v->state->items.clear();
        });
    }
    // The clock is fixed so that two reads of the same vault agree on everything that depends on
    // time. revision stays empty unless a test sets it.
    ReloadContext context(globals::Globals& g) {
        ReloadContext ctx{.vault = shared, .globals = g, .outside = outside, .texts = english_texts()};
        ctx.now = [] { return kFixedNowMs; };
        ctx.revision = revision;
        return ctx;
    }
    // The whole snapshot at once, in a state of its own.
    CommandState whole(const std::string& search = "") {
        // The read cache is emptied first, so this read does not lean on rows an earlier one left
        // there. The local globals keep the password index it publishes away from the fixture's.
        unlock();
        CommandState s;
        s.search_text = search;
        globals::Globals g;
        ReloadContext ctx = context(g);
        reload_vault(s, ctx);
        return s;
    }
    // The early listing of `rows` rows into `state`; the rest is kept in `rest`, not built.
    // With the vault lent, the rest reads what it needs of it later, as the window's does.
    void early(std::size_t rows, bool lend_vault = false) {
        // With from_rows at 0 even a tiny vault takes the early path. The hook only stores the
        // rest, so nothing more is built until the test asks for it.
        unlock();
        ReloadContext ctx = context(globals);
        ctx.early_screen =
            EarlyScreen{.build_aside = [&](std::shared_ptr<SnapshotRest> r) { rest = std::move(r); },
                        .rows = rows,
                        .from_rows = 0};
        // This shared_ptr points at the fixture's vault without owning it, since its owner is an
        // empty pointer. The vault must therefore outlive the rest that reads through it.
        if (lend_vault)
            ctx.early_screen->vault = std::shared_ptr<db::SharedVault>(std::shared_ptr<void>(), &shared);
        reload_vault(state, ctx);
    }
    // Building and applying both happen here on the calling thread. The result is false when the
    // rest no longer belongs to the state, after a lock or a newer read.
    bool finish() {
        run_snapshot_rest(*rest);
        return finish_snapshot(state, rest, outside, english_texts());
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the vault
    // whose file lies in it.
    TempFolder dir;
    db::SharedVault shared;
    globals::Globals globals;
    FakeOutside outside;
    CommandState state;
    std::shared_ptr<SnapshotRest> rest;
    std::optional<std::uint64_t> revision;
    int vaults = 0;
};

// An icon of a format the list draws, whose bytes tell where it came from.
vault::SiteIcon png_icon(std::string site, const std::string& from) {
    // The bytes are a plain text and no real image. The tests only follow where an icon came from
    // and do not draw it.
    vault::SiteIcon icon;
    icon.site = std::move(site);
    icon.media_type = "image/png";
    icon.data.assign(from.begin(), from.end());
    icon.fetched_at = 1;
    return icon;
}

// Each entry's icon, by the entry's title: where its bytes came from, or "none".
std::map<std::string, std::string> icons_of(const CommandState& state) {
    // The map is keyed by title, so the items of a test that uses it need titles that differ.
    std::map<std::string, std::string> out;
    for (const auto& e : state.entries) out[e.title] = e.icon ? e.icon->bytes().toStdString() : "none";
    return out;
}

TEST_F(FirstScreen, ListsTheWholeSnapshotsFirstRowsThenTheWholeList) {
    struct Case {
        const char* name;
        std::size_t rows;
        std::function<void(FirstScreen&)> fill;
    };
    // The range leaves out its end: from 1 to 6 saves five logins.
    const auto logins = [](FirstScreen& t, std::uint8_t from, std::uint8_t to, const std::string& prefix) {
        for (std::uint8_t n = from; n < to; ++n)
            t.save(login_item(n, prefix + std::to_string(n), "", {}, "pw"));
    };
    const Case cases[] = {
        {"fewer items than a screen", 40, [&](FirstScreen& t) { logins(t, 1, 6, "Site "); }},
        {"the screen ends where the suggestions end", 5, [&](FirstScreen& t) { logins(t, 1, 20, "Site "); }},
        {"titles equal but for case, cut among them", 9,
         [&](FirstScreen& t) {
             // The thirty titles differ only by case, taken in turn from n % 3, so folding makes
             // them equal and a later rule has to order them. The screen of 9 rows cuts inside
             // that group.
             for (std::uint8_t n = 1; n <= 30; ++n)
                 t.save(login_item(n, n % 3 == 0 ? "alpha" : (n % 3 == 1 ? "Alpha" : "ALPHA"), "", {}, "pw"));
             logins(t, 31, 40, "beta ");
         }},
        {"trashed and archived among the first titles", 8,
         [&](FirstScreen& t) {
             logins(t, 1, 40, "item ");
             // The odd items 1 to 11 go to the trash, and the next loop archives 2, 6 and 10, so
             // gaps fall among the very titles that would come first.
             for (std::uint8_t n = 1; n < 12; n += 2) t.trash(n);
             for (std::uint8_t n = 2; n < 12; n += 4) {
                 vault::Item i = login_item(n, "item " + std::to_string(n), "", {}, "pw");
                 i.archived_at = 7;
                 t.save(i);
             }
         }},
        {"more favourites than the screen, an account-code favourite among the others", 7,
         [&](FirstScreen& t) {
             logins(t, 1, 30, "k ");
             // Items 3, 5 and so on up to 29 become favourites: fourteen of them for a screen of
             // seven rows.
             for (std::uint8_t n = 3; n < 30; n += 2) {
                 vault::Item i = login_item(n, "k " + std::to_string(n), "", {}, "pw");
                 i.favorite = true;
                 t.save(i);
             }
             vault::Item code = vault::new_item(vault::AccountCode{}, 1'700'000'000'000);
             code.id = test_id(40);
             code.title = vault::SecretString("a code");
             code.favorite = true;
             t.save(code);
         }},
        {"suggestions by use, ties broken by update time and then the order", 10,
         [&](FirstScreen& t) {
             // Titles run backwards against the ids, from "u 99" for item 1 to "u 70" for item 30,
             // and the update times take only four values. An order by title or by id alone would
             // therefore differ from the expected one.
             for (std::uint8_t n = 1; n <= 30; ++n) {
                 vault::Item i = login_item(n, "u " + std::to_string(100 - n), "", {}, "pw");
                 i.updated_at = 1'700'000'000'000 + (n % 4);
                 t.save(i);
             }
             // The three used items share one time of use, and 7, 11 and 19 all leave 3 when
             // divided by 4, so their update times are equal too. Only the last rule can order
             // them.
             for (std::uint8_t n : {7, 11, 19}) t.outside.usage[test_id(n)] = {kFixedNowMs - 1000};
         }},
        {"items received from another person", 6,
         [&](FirstScreen& t) {
             logins(t, 1, 20, "r ");
             for (std::uint8_t n = 2; n < 20; n += 3) t.received_from_bob(n);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_vault();
        // Usage lives outside the vault, so a new vault file does not clear it.
        outside.usage.clear();
        c.fill(*this);
        const CommandState all = whole();
        const std::vector<std::string> expected = listed_rows_of(all);

        early(c.rows);
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(listed_rows_of(state), first_rows_of(expected, c.rows));
        // A header without rows would go unseen in the comparison above, which lists rows and not
        // sections.
        for (const auto& section : state.results.sections)
            EXPECT_FALSE(section.rows.empty()) << section.header;
        EXPECT_TRUE(state.security_count_pending) << "the weak passwords leave a count that is not 0";

        ASSERT_TRUE(finish());
        EXPECT_EQ(state.snapshot_rest, nullptr);
        EXPECT_EQ(listed_rows_of(state), expected);
        // The order of the entries matters beyond the rows shown, because a result row refers to
        // its entry by index.
        ASSERT_EQ(state.entries.size(), all.entries.size());
        for (std::size_t i = 0; i < all.entries.size(); ++i)
            EXPECT_EQ(state.entries[i].item_id, all.entries[i].item_id);
        EXPECT_EQ(state.search_index.size(), all.entries.size());
        EXPECT_EQ(state.security_issue_count, all.security_issue_count);
        EXPECT_FALSE(state.security_count_pending);
        // The pointer is dropped so that the check for a rest in the next turn cannot pass on this
        // one.
        rest.reset();
    }
}

// A large vault's first rows are picked part by part on the lent threads: the whole list's
// first rows may all lie in one part, the suggestions among them.
TEST_F(FirstScreen, ALargeVaultsFirstRowsAreTheWholeListsWhereverTheyLie) {
    struct Case {
        const char* name;
        int first_titles_from;  // the row where the alphabetically first titles start
    };
    const Case cases[] = {
        {"in the last part", 4200}, {"across the parts' edge", 4070}, {"in the first part", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_vault();
        outside.usage.clear();
        std::vector<vault::Item> items;
        for (int n = 0; n < 5000; ++n) {
            // Three hundred neighbouring rows get titles that sort before all the others. With
            // 4200 these are rows 4200 to 4499; used and trashed items are placed inside the same
            // stretch.
            const bool first_titles = n >= c.first_titles_from && n < c.first_titles_from + 300;
            vault::Item i =
                login_item(0, (first_titles ? "a " : "b ") + std::to_string(10000 + n), "", {}, "pw");
            // The seed helper takes a single byte, too small for 5000 items, so n is written into
            // the last three bytes, highest first. 4200 gives 0x00 0x10 0x68, and comparing ids
            // byte by byte follows n.
            i.id = test_id(0);
            i.id.bytes[13] = static_cast<std::uint8_t>(n >> 16);
            i.id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
            i.id.bytes[15] = static_cast<std::uint8_t>(n);
            i.updated_at = 1'700'000'000'000 + n % 7;
            // This marks six favourites spread over the whole vault: 3, 1000, 1997, 2994, 3991 and
            // 4988.
            i.favorite = n % 997 == 3;
            if (n % 89 == 5) i.archived_at = 9;
            // The suggestions are among the first titles too.
            if (first_titles && n % 50 == 1) outside.usage[i.id] = {kFixedNowMs - 1000 * (n % 3 + 1)};
            items.push_back(std::move(i));
        }
        in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(db::save_items(v, items, std::nullopt).has_value());
            // Steps of 37 put nine of the first titles in the trash, the last at an offset of 296,
            // so the rows to pick are not simply the first ones in title order.
            for (int n = c.first_titles_from; n < c.first_titles_from + 300; n += 37)
                ASSERT_TRUE(db::mark_item_trashed(v, items[n].id, 50).has_value());
        });
        const std::vector<std::string> expected = listed_rows_of(whole());
        early(40);
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(listed_rows_of(state), first_rows_of(expected, 40));
        ASSERT_TRUE(finish());
        EXPECT_EQ(listed_rows_of(state), expected);
        rest.reset();
    }
}

// The first screenful finds only its own rows' sites; the rest finds the others' and reads the
// icon table when one of them wants it. Either way each entry ends with the whole snapshot's icon.
TEST_F(FirstScreen, EachEntryEndsWithTheIconOfTheWholeSnapshot) {
    // Each of the twenty logins brings an icon for its own site, so none of them needs the icon
    // table.
    const auto own_icons = [](FirstScreen& t, const std::string& prefix) {
        for (std::uint8_t n = 1; n <= 20; ++n) {
            const std::string site = "own" + std::to_string(n) + ".example";
            vault::Item i = login_item(n, prefix + std::to_string(n), "", {"https://" + site}, "pw");
            i.site_icon = png_icon(site, "own " + site);
            t.save(i);
        }
    };
    // The oldest item, so that only its title can bring it among the first rows.
    const auto wants_table = [](FirstScreen& t, std::uint8_t seed, const std::string& title) {
        // This login has a site but no icon of its own, and the table holds one for that site. Its
        // title decides whether the first screenful or the rest has to look there.
        vault::Item i = login_item(seed, title, "", {"https://table.example/login"}, "pw");
        i.updated_at = 1;
        t.save(i);
        t.in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(db::store_site_icon(v, png_icon("table.example", "table")).has_value());
        });
    };
    struct Case {
        const char* name;
        std::function<void(FirstScreen&)> fill;
        bool table_icon_first;  // a first-screen row shows the table's icon
    };
    const Case cases[] = {
        {"no row wants the table", [&](FirstScreen& t) { own_icons(t, "a "); }, false},
        {"only a row after the first screenful wants it",
         [&](FirstScreen& t) {
             own_icons(t, "a ");
             wants_table(t, 40, "z later");
         },
         false},
        {"a first-screen row wants it",
         [&](FirstScreen& t) {
             own_icons(t, "b ");
             wants_table(t, 40, "a first");
         },
         true},
        {"an own icon of another site, a note and a plain-http site among them",
         [&](FirstScreen& t) {
             own_icons(t, "c ");
             // The icon this login carries belongs to another site than the one it now has, so it
             // ends with the table's icon. Its title puts it before the "c " logins and so among
             // the first rows.
             vault::Item moved = login_item(41, "a moved", "", {"https://table.example"}, "pw");
             moved.site_icon = png_icon("old.example", "own old.example");
             t.save(moved);
             t.save(note_item(42, "a note"));
             t.save(login_item(43, "a plain", "", {"http://table.example"}, "pw"));
             wants_table(t, 44, "zz later");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_vault();
        c.fill(*this);
        const std::map<std::string, std::string> expected = icons_of(whole());

        // The vault is lent because the rest may have to read the icon table itself, after the
        // first listing is done.
        early(5, /*lend_vault=*/true);
        ASSERT_NE(rest, nullptr);
        const std::map<std::string, std::string> first = icons_of(state);
        // This makes sure that the early listing was a partial one; with all entries there at once
        // the checks below would prove nothing about the rest.
        EXPECT_LT(first.size(), expected.size());
        bool table_icon = false;
        for (const auto& [title, icon] : first) {
            EXPECT_EQ(icon, expected.at(title)) << title;
            table_icon = table_icon || icon == "table";
        }
        EXPECT_EQ(table_icon, c.table_icon_first);

        ASSERT_TRUE(finish());
        EXPECT_EQ(icons_of(state), expected);
        rest.reset();
    }
}

// A damaged icon table fails the read as before when the first screenful wants it; when only a
// later row does, the list stays, without that icon, and is read again at the next change.
TEST_F(FirstScreen, AnIconTableThatCannotBeRead) {
    // The turn that expects no rest comes first, while the pointer is still empty from the start
    // of the test.
    for (const bool first_wants_it : {true, false}) {
        SCOPED_TRACE(first_wants_it ? "a first-screen row wants it" : "a later row wants it");
        fresh_vault();
        // Notes have no site, so the login saved below is the one item that can ask for the table.
        for (std::uint8_t n = 1; n <= 20; ++n) save(note_item(n, "m " + std::to_string(n)));
        vault::Item site =
            login_item(40, first_wants_it ? "a site" : "z site", "", {"https://table.example"}, "pw");
        site.updated_at = 1;  // not among the suggestions
        save(site);
        // The row is written with plain SQL, past the functions that store icons, so that reading
        // it back fails.
        in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(v.connection.exec("INSERT INTO icons VALUES (x'01', x'02', x'03')").has_value());
        });
        // The value only has to be set: an empty snapshot revision later on then means that the
        // read gave it up, not that there was none.
        revision = 7;
        ::testing::internal::CaptureStderr();
        early(5, /*lend_vault=*/true);
        if (first_wants_it) {
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "kestrava: could not read the vault: the vault data is corrupted or was modified\n");
            // When the first screenful itself cannot be read, no rest is handed over, no entries
            // are listed and no revision is kept.
            EXPECT_EQ(rest, nullptr);
            EXPECT_TRUE(state.entries.empty());
            EXPECT_EQ(state.snapshot_revision, std::nullopt);
            continue;
        }
        // The first listing did not touch the table, so the error appears only when the rest is
        // built.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(rest, nullptr);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(finish());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "kestrava: could not read the vault: the vault data is corrupted or was modified\n");
        // The twenty notes and the login are all listed; the failed icon read costs no entry.
        EXPECT_EQ(state.entries.size(), 21u);
        EXPECT_EQ(icons_of(state).at("z site"), "none");
        EXPECT_EQ(state.snapshot_revision, std::nullopt) << "the next change reads the whole vault again";
        rest.reset();
    }
}

// A count of 0 needs no reuse index: no two logins share a password. The index then comes
// with the rest, as the whole snapshot's.
TEST_F(FirstScreen, TheSecurityCountIsKnownAtOnceWhenOnlyReuseCouldMakeIt) {
    struct Case {
        const char* name;
        std::vector<std::string> passwords;
        std::uint64_t count;
        // Whether the reuse index is published with the first listing, which happens when it had
        // to be counted to know the result.
        bool index_at_once;
    };
    // The passwords are strong, so reuse is the one thing left to count. A password held by two
    // logins counts both of them, hence 2 in the first row. The login in the trash does not count,
    // which leaves its partner alone with the password.
    const Case cases[] = {
        {"two strong passwords used twice",
         {"Unique-Long-Password-42!x", "Unique-Long-Password-42!x", "Other-Long-Secret-99?z"},
         2,
         true},
        {"strong passwords used once", {"Unique-Long-Password-42!x", "Other-Long-Secret-99?z"}, 0, false},
        {"a password shared by a trashed login only",
         {"Unique-Long-Password-42!x", "Other-Long-Secret-99?z", "Unique-Long-Password-42!x"},
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_vault();
        std::uint8_t seed = 0;
        for (const auto& p : c.passwords) {
            ++seed;
            save(login_item(seed, "login " + std::to_string(seed), "", {}, p));
        }
        // The row's name decides this step: a row is given a trashed login by having "trashed" in
        // its name. seed still holds the last login's id here.
        if (std::string(c.name).find("trashed") != std::string::npos) trash(seed);
        const CommandState all = whole();
        ASSERT_EQ(all.security_issue_count, c.count);
        // Each item is mapped to the number of logins sharing its password, not to the
        // fingerprint, so the two indexes are compared by what they say and not by their keys.
        std::map<vault::ItemId, std::uint64_t> whole_index;
        {
            // whole() throws its globals away, and the index with them, so the read is done once
            // more with globals the test can look into.
            globals::Globals g;
            CommandState s;
            unlock();
            ReloadContext ctx = context(g);
            reload_vault(s, ctx);
            ASSERT_NE(g.get<PasswordReuse>().index, nullptr);
            for (const auto& [id, fingerprint] : g.get<PasswordReuse>().index->by_item)
                whole_index[id] = g.get<PasswordReuse>().index->by_fingerprint.at(fingerprint);
        }

        early(3);
        EXPECT_FALSE(state.security_count_pending);
        EXPECT_EQ(state.security_issue_count, c.count);
        EXPECT_EQ(listed_rows_of(state), first_rows_of(listed_rows_of(all), 3));
        const auto* reuse = globals.try_get<PasswordReuse>();
        ASSERT_NE(reuse, nullptr);
        // The fixture's globals carry over from row to row. After the first row they hold an
        // index, so a null pointer in the second also shows that the old one was replaced.
        EXPECT_EQ(reuse->index != nullptr, c.index_at_once) << "an index counted now is published now";
        ASSERT_TRUE(finish());
        EXPECT_EQ(state.security_issue_count, c.count);
        EXPECT_FALSE(state.security_count_pending);
        ASSERT_NE(globals.get<PasswordReuse>().index, nullptr) << "the rest publishes the index";
        std::map<vault::ItemId, std::uint64_t> published;
        for (const auto& [id, fingerprint] : globals.get<PasswordReuse>().index->by_item)
            published[id] = globals.get<PasswordReuse>().index->by_fingerprint.at(fingerprint);
        EXPECT_EQ(published, whole_index);
        rest.reset();
    }
}

TEST_F(FirstScreen, ASearchTypedMeanwhileRunsOverTheWholeSnapshot) {
    for (std::uint8_t n = 1; n <= 60; ++n) save(login_item(n, "Site " + std::to_string(n), "", {}, "pw"));
    const CommandState all = whole("site 5");
    early(5);
    // The rest is being built on another thread while the user types.
    std::thread aside([r = rest] { run_snapshot_rest(*r); });
    // No ASSERT stands between the start of the thread and its join, since leaving the test with
    // the thread still joinable would end the program.
    state.search_text = "site 5";
    // The search needs every entry, so refreshing the results also takes in the rest. The state
    // holds none afterwards, and a second attempt to apply it is refused.
    refresh_results(state, outside, english_texts(), kFixedNowMs);
    aside.join();
    EXPECT_EQ(state.snapshot_rest, nullptr);
    EXPECT_EQ(listed_rows_of(state), listed_rows_of(all));
    EXPECT_FALSE(finish_snapshot(state, rest, outside, english_texts())) << "applied once";
}

TEST_F(FirstScreen, TheCursorAndTheFirstRowsStayWhenTheRestLands) {
    for (std::uint8_t n = 1; n <= 50; ++n)
        save(login_item(n, "Row " + std::to_string(100 + n), "", {}, "pw"));
    early(12);
    const std::vector<std::string> before = listed_rows_of(state);
    // The cursor stands on the eighth row of the twelve listed early, so its item is known before
    // the rest lands.
    state.cursor = 7;
    state.list_scroll.offset = 40;
    const auto chosen = row_at(state.results, state.cursor);
    ASSERT_TRUE(chosen.has_value());
    const vault::ItemId id = state.entries[chosen->index].item_id;

    ASSERT_TRUE(finish());
    // The longer list must begin with exactly the rows already on the screen, otherwise the
    // content would shift under the user.
    EXPECT_EQ(first_rows_of(listed_rows_of(state), before.size()), before);
    EXPECT_EQ(state.cursor, 7u);
    // The position alone could stay while another item slid under it, so the item is compared as
    // well.
    EXPECT_EQ(state.entries[row_at(state.results, state.cursor)->index].item_id, id);
    EXPECT_EQ(state.list_scroll.offset, 40);
}

TEST_F(FirstScreen, ALockMeanwhileDropsTheRestAndItsRows) {
    struct Case {
        const char* name;
        std::function<void(FirstScreen&)> lock;
    };
    const Case cases[] = {
        {"the window locks",
         [](FirstScreen& t) {
             // lock_window works on a whole window, so the fixture's state is lent to one by
             // moving it in and taking it back after the lock.
             WindowState window;
             window.list = std::move(t.state);
             (void)lock_window(window);
             t.state = std::move(window.list);
         }},
        {"a reload finds the vault locked",
         [](FirstScreen& t) {
             // The keys are dropped behind the state's back, and the reload is what finds out. The
             // reload must then clear the list as the window's own lock does.
             t.shared.with_slot([](std::optional<db::OpenVault>& v) { db::drop_unlocked_state(*v); });
             ReloadContext ctx = t.context(t.globals);
             reload_vault(t.state, ctx);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_vault();
        for (std::uint8_t n = 1; n <= 30; ++n)
            save(login_item(n, "Locked " + std::to_string(n), "", {}, "pw"));
        early(4);
        ASSERT_NE(rest, nullptr);
        // The rest holds the vault's rows: watch one of them.
        std::weak_ptr<const db::ItemCacheEntry> row;
        in_vault([&](db::OpenVault& v) {
            auto shared_row = db::read_shared_item(v, test_id(9));
            ASSERT_TRUE(shared_row.has_value());
            // A weak pointer does not keep the row alive, and the shared one ends with this block,
            // so from here on the row lives only through the vault and the rest.
            row = *shared_row;
        });
        c.lock(*this);
        EXPECT_EQ(state.snapshot_rest, nullptr);
        EXPECT_FALSE(state.security_count_pending);
        // The vault's own hold on the rows is released in both cases. In the second one the state
        // is already gone, which is why it is checked first.
        shared.with_slot([](std::optional<db::OpenVault>& v) {
            if (v->state) db::drop_unlocked_state(*v);
        });
        EXPECT_FALSE(row.expired()) << "the rest holds the rows until its build ends";
        // The late build finds itself dropped, lets the rows go and applies nothing.
        run_snapshot_rest(*rest);
        // The rest object is still held by the test here, so the row can only be gone because the
        // build let go of it.
        EXPECT_TRUE(row.expired());
        EXPECT_FALSE(finish_snapshot(state, rest, outside, english_texts()));
        EXPECT_TRUE(state.entries.empty());
        rest.reset();
    }
}

// The window's first listing after an unlock is the one the unlock's thread read ahead: the
// main thread reads no row of the items for it. A row of the items written in between (an edit,
// a new item, a move to the trash) has the window list every row again, so the list shows it;
// a write of another table leaves the listing good; a lock drops it with the vault's keys.
TEST_F(FirstScreen, TheFirstListingIsTheUnlocksOwnUnlessAnItemWasWrittenSince) {
    constexpr int kItems = 120;
    struct Case {
        const char* name;
        std::function<void(FirstScreen&)> between;
        bool read_again;
    };
    // A write to the items makes the listing outdated. A server row is stored in another table and
    // leaves it good, and a lock takes it away together with the keys.
    const Case cases[] = {
        {"nothing written", [](FirstScreen&) {}, false},
        {"an item edited",
         [](FirstScreen& t) {
             t.save(login_item(7, "Renamed in between", "", {}, "Other-Long-Secret-99?z"));
         },
         true},
        {"an item added", [](FirstScreen& t) { t.save(login_item(200, "Added in between", "", {}, "pw")); },
         true},
        {"an item moved to the trash", [](FirstScreen& t) { t.trash(3); }, true},
        {"an item received: a server row alone", [](FirstScreen& t) { t.received_from_bob(5); }, false},
        {"a lock and an unlock",
         [](FirstScreen& t) {
             t.shared.with_slot([](std::optional<db::OpenVault>& v) {
                 // The keys are copied before the state is dropped. The new state made from them
                 // can open the same vault but holds nothing that was read ahead.
                 vault::Keyset keys = v->state->keyset;
                 db::drop_unlocked_state(*v);
                 v->state = db::make_unlocked_state(std::move(keys), kMe);
             });
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_vault();
        for (int n = 1; n <= kItems; ++n)
            save(login_item(static_cast<std::uint8_t>(n), "Login " + std::to_string(n), "", {},
                            "Unique-Long-Password-" + std::to_string(n) + "!x"));
        unlock();
        // This must follow unlock(), which empties the cache: the other way round, the rows read
        // ahead would be thrown away.
        shared.with_slot([](std::optional<db::OpenVault>& v) { locked::read_vault_ahead(*v); });
        c.between(*this);

        int rows_read = 0;
        {
            // The counter lives in a block of its own, so it covers this one reload and not the
            // reads made later to check the result.
            RowReads reads(shared);
            ReloadContext ctx = context(globals);
            // The early screen is set up by hand because early() would call unlock() and empty the
            // cache that this test is about.
            ctx.early_screen =
                EarlyScreen{.build_aside = [&](std::shared_ptr<SnapshotRest> r) { rest = std::move(r); },
                            .rows = 10,
                            .from_rows = 0};
            reload_vault(state, ctx);
            rows_read = reads.rows();
        }
        // With 120 items, a full listing reads at least 120 rows, while a listing taken from the
        // read ahead must stay below 30. The gap leaves room for a few single reads.
        if (c.read_again)
            EXPECT_GE(rows_read, kItems) << "every row listed again";
        else
            EXPECT_LT(rows_read, kItems / 4) << "the rows read ahead, not read again";
        ASSERT_NE(rest, nullptr);
        ASSERT_TRUE(finish());
        // The listing was taken once: the whole snapshot read now lists the vault as it is.
        const CommandState all = whole();
        EXPECT_EQ(listed_rows_of(state), listed_rows_of(all));
        EXPECT_EQ(state.entries.size(), all.entries.size());
        rest.reset();
    }
}

// The unlock's thread also makes the rows' access fields, their order's keys and whether the
// first screenful's security count is 0. They are taken only when nothing at all was written
// since and on the same day: a server row, a dismissal or an item written in between, a day
// gone by or a lock has the window make them again, so that the first screenful and the list
// once the rest lands are the whole snapshot's, the review row and its count too.
TEST_F(FirstScreen, WhatTheUnlockMadeAheadIsTakenOnlyWhileNothingWasWritten) {
    constexpr std::int64_t kDay = 86'400'000;
    // The whole-number division drops the part of the day already gone, which gives the start of
    // the day in UTC.
    const std::int64_t today = kFixedNowMs / kDay * kDay;
    // Id 41 follows the forty logins saved for each row, so this one adds to them and replaces
    // none.
    const auto weak_login = [](FirstScreen& t) { t.save(login_item(41, "Weak one", "", {}, "abc")); };
    const auto dismiss_weak = [](FirstScreen& t) {
        t.in_vault([](db::OpenVault& v) {
            ASSERT_TRUE(vault::dismiss_security_alert(v, test_id(41), vault::AlertKind::Weak, kFixedNowMs));
        });
    };
    struct Case {
        const char* name;
        std::function<void(FirstScreen&)> before;   // before the unlock reads ahead
        std::function<void(FirstScreen&)> between;  // between that and the window's listing
        std::int64_t made_at = kFixedNowMs;         // the unlock thread's clock
        // A row that sets 1000 has fewer items than that, so its vault is read whole and leaves no
        // rest.
        std::size_t from_rows = 0;                  // the whole snapshot at once from these
    };
    const Case cases[] = {
        {"nothing written", weak_login, [](FirstScreen&) {}},
        {"the weak login's alert dismissed before",
         [&](FirstScreen& t) {
             weak_login(t);
             dismiss_weak(t);
         },
         [](FirstScreen&) {}},
        {"the weak login's alert dismissed in between", weak_login, dismiss_weak},
        {"the weak login now Bob's, shared to view only", weak_login,
         [](FirstScreen& t) { t.received_from_bob(41, vault::ShareLevel::View); }},
        {"a weak login added in between", [](FirstScreen&) {}, weak_login},
        {"made the day before a key's expiry came within the window",
         [today](FirstScreen& t) {
             vault::ApiKey key;
             key.key_id = vault::SecretString("deploy");
             // Counted from the start of today, the key expires one millisecond inside the window.
             // Counted from the start of the day before, it lies almost a day beyond it, so an
             // answer made then no longer holds.
             key.expires_at = today + vault::kExpiringSoonWindow - 1;
             vault::Item item = vault::new_item(std::move(key), 1'700'000'000'000);
             item.id = test_id(42);
             item.title = vault::SecretString("Deploy key");
             t.save(item);
         },
         [](FirstScreen&) {}, kFixedNowMs - kDay},
        {"a lock and an unlock", weak_login,
         [](FirstScreen& t) {
             t.shared.with_slot([](std::optional<db::OpenVault>& v) {
                 vault::Keyset keys = v->state->keyset;
                 db::drop_unlocked_state(*v);
                 v->state = db::make_unlocked_state(std::move(keys), kMe);
             });
         }},
        {"a small vault, read whole", weak_login, [](FirstScreen&) {}, kFixedNowMs, 1000},
        {"a small vault, the weak login's alert dismissed in between", weak_login, dismiss_weak, kFixedNowMs,
         1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_vault();
        for (int n = 1; n <= 40; ++n)
            save(login_item(static_cast<std::uint8_t>(n), "Login " + std::to_string(n), "", {},
                            "Unique-Long-Password-" + std::to_string(n) + "!x"));
        c.before(*this);
        unlock();
        // The hook runs inside the read ahead and stands in for the unlock's thread, with the
        // clock given by the row.
        locked::set_make_ahead([&c](db::OpenVault& v, const db::SharedRows& listed) {
            return make_first_listing_ahead(v, listed, c.made_at, {});
        });
        shared.with_slot([](std::optional<db::OpenVault>& v) { locked::read_vault_ahead(*v); });
        // The hook holds a reference to this row and would outlive it, so it is taken out as soon
        // as the read ahead is done.
        locked::set_make_ahead({});
        c.between(*this);

        ReloadContext ctx = context(globals);
        ctx.early_screen =
            EarlyScreen{.build_aside = [&](std::shared_ptr<SnapshotRest> r) { rest = std::move(r); },
                        .rows = 10,
                        .from_rows = c.from_rows};
        reload_vault(state, ctx);
        const CommandState all = whole();
        // Whether the prepared data was taken is not visible here. The test demands that the
        // result is the same either way, and the rows read whole simply have no rest to finish.
        if (rest != nullptr) {
            // Until the rest lands the count itself stays 0, and the pending flag alone tells that
            // there will be something to review.
            EXPECT_EQ(state.security_issue_count, 0u);
            EXPECT_EQ(state.security_count_pending, all.security_issue_count != 0)
                << "the review row shows at once just when the count will not be 0";
            EXPECT_EQ(listed_rows_of(state),
                      first_rows_of(listed_rows_of(all), listed_rows_of(state).size()));
            ASSERT_TRUE(finish());
        }
        EXPECT_EQ(state.security_issue_count, all.security_issue_count);
        EXPECT_EQ(state.security_issue_items, all.security_issue_items);
        EXPECT_FALSE(state.security_count_pending);
        EXPECT_EQ(listed_rows_of(state), listed_rows_of(all));
        ASSERT_EQ(state.entries.size(), all.entries.size());
        // The listed texts show neither who owns an item nor whether it can be edited, so these
        // access fields are compared entry by entry.
        for (std::size_t i = 0; i < state.entries.size(); ++i) {
            EXPECT_EQ(state.entries[i].received, all.entries[i].received) << state.entries[i].title;
            EXPECT_EQ(state.entries[i].can_edit, all.entries[i].can_edit) << state.entries[i].title;
        }
        rest.reset();
    }
}

TEST_F(FirstScreen, ANewerReadMeanwhileWins) {
    for (std::uint8_t n = 1; n <= 30; ++n) save(login_item(n, "Old " + std::to_string(n), "", {}, "pw"));
    early(4);
    // The same id is saved under a new title, so the vault still holds thirty items and the older
    // rest now knows an outdated title.
    vault::Item renamed = login_item(3, "Newer title", "", {}, "pw");
    save(renamed);
    ReloadContext ctx = context(globals);
    // No early screen is asked for, so this reload builds the whole snapshot and takes the place
    // of the one still waiting for its rest.
    reload_vault(state, ctx);
    const std::vector<std::string> newer = listed_rows_of(state);
    EXPECT_EQ(state.snapshot_rest, nullptr);

    // The old rest is still built to its end; it is the applying that refuses it.
    EXPECT_FALSE(finish()) << "the late rest of the older read is dropped";
    EXPECT_EQ(listed_rows_of(state), newer);
    EXPECT_EQ(state.entries.size(), 30u);
    EXPECT_TRUE(
        std::ranges::any_of(state.entries, [](const VaultEntry& e) { return e.title == "Newer title"; }));
}

TEST_F(FirstScreen, AnythingButTheHomeListOrASmallVaultReadsTheWholeSnapshot) {
    for (std::uint8_t n = 1; n <= 20; ++n) save(login_item(n, "Site " + std::to_string(n), "", {}, "pw"));
    struct Case {
        const char* name;
        // A row can change either side: what the window looks at, through the fixture, or the
        // terms of the early screen.
        std::function<void(FirstScreen&, EarlyScreen&)> set;
    };
    const Case cases[] = {
        {"a search typed before", [](FirstScreen& t, EarlyScreen&) { t.state.search_text = "site"; }},
        {"another category", [](FirstScreen& t, EarlyScreen&) { t.state.category = kCategoryArchived; }},
        {"a page asking",
         [](FirstScreen& t, EarlyScreen&) {
             t.outside.page = vault::parse_url("https://site1.example.com/");
         }},
        {"fewer rows than worth it", [](FirstScreen&, EarlyScreen& e) { e.from_rows = 21; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        // The page set by a row would stay in the fixture and make the next one pass for the same
        // reason.
        outside.page.reset();
        unlock();
        bool handed = false;
        // As set here, the early path would be open to this vault of 20 items. The change made by
        // the row is therefore what closes it; the last row does so by asking for 21.
        EarlyScreen e{
            .build_aside = [&](std::shared_ptr<SnapshotRest>) { handed = true; }, .rows = 3, .from_rows = 0};
        // The row must act before the screen is copied into the context below, or its change would
        // be lost.
        c.set(*this, e);
        ReloadContext ctx = context(globals);
        ctx.early_screen = e;
        reload_vault(state, ctx);
        // The hook was not called, so nothing waits to be built, and all twenty entries are there
        // after the reload itself.
        EXPECT_FALSE(handed);
        EXPECT_EQ(state.snapshot_rest, nullptr);
        EXPECT_EQ(state.entries.size(), 20u);
    }
}

// The rest's entries are pointed at its index where it is built; once applied, every entry reads
// its texts from the state's index, whether each text buffer moved with the index (on the heap)
// or was copied (a text short enough to sit inside its string). The window's hook runs once on
// the building thread, before the rest can be applied.
TEST_F(FirstScreen, TheAppliedEntriesReadTheirTextsFromTheStatesIndex) {
    struct Case {
        const char* name;
        int items;
        std::vector<std::string> sites;
        bool inline_texts;  // the rest's short texts sit inside their strings
    };
    const Case cases[] = {
        {"one short item", 1, {}, false},
        {"one short item, its texts inside their strings", 1, {"a.io"}, true},
        {"many items with sites", 60, {"https://www.shop.example.com/login"}, false},
        {"many items, the short hosts inside their string", 60, {"a.io"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_vault();
        for (int n = 1; n <= c.items; ++n)
            save(login_item(std::uint8_t(n), c.items == 1 ? "B" : "Title " + std::to_string(n), "", c.sites));
        early(3);
        ASSERT_NE(rest, nullptr);
        std::vector<std::pair<std::thread::id, std::size_t>> hooked;
        // The hook is set before the thread starts, so the builder is sure to see it. What it
        // records is read only after the join.
        rest->on_built = [&](const SnapshotRest& built) {
            hooked.emplace_back(std::this_thread::get_id(), built.entries.size());
        };
        std::thread aside([r = rest] { run_snapshot_rest(*r); });
        // The id is taken before the join, because a joined thread object no longer carries it.
        const auto builder = aside.get_id();
        aside.join();
        if (c.inline_texts) {
            // As a build that left them there would: a string that fits its own buffer moves by
            // copy, so the entries' views of it must be made again.
            for (std::string* blob : {&rest->index.texts, &rest->index.titles, &rest->index.hosts})
                if (blob->size() < 16) blob->shrink_to_fit();
            // Shrinking may have moved the characters into the strings themselves, so the entries'
            // views are made anew before anything reads them.
            read_texts_from_index(rest->entries, rest->index);
        }
        // finish() is not used here, as it would run the build a second time.
        ASSERT_TRUE(finish_snapshot(state, rest, outside, english_texts()));
        // The rest goes before the texts are checked, so the entries cannot be leaning on its
        // index any more.
        rest.reset();
        ASSERT_EQ(hooked.size(), 1u);
        EXPECT_EQ(hooked[0].first, builder);
        EXPECT_EQ(hooked[0].second, std::size_t(c.items));

        const SearchIndex& ix = state.search_index;
        // This compares addresses and not characters: an equal text held elsewhere does not count
        // as read from the index.
        const auto inside = [](std::string_view view, const std::string& blob) {
            return view.data() >= blob.data() && view.data() + view.size() <= blob.data() + blob.size();
        };
        ASSERT_EQ(state.entries.size(), std::size_t(c.items));
        for (std::size_t i = 0; i < state.entries.size(); ++i) {
            const auto& e = state.entries[i];
            EXPECT_TRUE(inside(e.search_text.view(), ix.texts));
            EXPECT_EQ(e.search_text.view(), ix.text(i));
            EXPECT_TRUE(inside(e.folded_title.view(), ix.titles));
            EXPECT_EQ(e.folded_title.view(), ix.title(i));
            ASSERT_EQ(e.sites.size(), c.sites.size());
            // The sites of entry i lie from entry_sites[i] up to, but not including, entry_sites[i
            // + 1], so that list is one longer than the entries. site_of then tells which of the
            // entry's own sites each one is.
            for (std::uint32_t si = ix.entry_sites[i]; si < ix.entry_sites[i + 1]; ++si) {
                const auto& host = e.sites[ix.site_of[si]].host;
                EXPECT_TRUE(inside(host.view(), ix.hosts));
                EXPECT_EQ(host.view(), ix.host(si));
            }
        }
        EXPECT_EQ(listed_rows_of(state), listed_rows_of(whole()));
    }
}

}  // namespace
}  // namespace kestrava::command
