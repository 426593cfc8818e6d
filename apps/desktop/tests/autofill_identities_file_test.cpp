// The identities file as the running application writes it: the AutoFill link started on real
// globals with its container in a private runtime folder, a real vault installed in the session,
// and the file read back after each change of the session, once its writer's thread reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "autofill/autofill_start.hpp"
#include "autofill/identities_writer.hpp"
#include "command_test_support.hpp"
#include "kestrava/autofill/identities.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "qt_waits.hpp"
#include "row_reads.hpp"
#include "session_fixture.hpp"
#include "startup/start_steps.hpp"

namespace kestrava::autofill {
namespace {

using testing_support::GlobalCounter;
using testing_support::login_item;
using testing_support::test_id;

class AutofillIdentitiesFile : public testing_support::SessionTest {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) saved_runtime_ = old;
        std::filesystem::create_directories(runtime_.path() / "run");
        std::filesystem::permissions(runtime_.path() / "run", std::filesystem::perms(0700));
        setenv("XDG_RUNTIME_DIR", (runtime_.path() / "run").c_str(), 1);
        SessionTest::SetUp();
        start_autofill(*globals, {});
        writes_ = std::make_unique<GlobalCounter>(*globals, Published::kGlobalName);
    }
    void TearDown() override {
        writes_.reset();
        SessionTest::TearDown();
        if (saved_runtime_)
            setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    // Until the writer reported on every publication handed to it, and what it reported landed.
    void settle() {
        ASSERT_TRUE(testing_support::wait_with_events([&] { return autofill_identities_settled(*globals); },
                                                      std::chrono::seconds(20),
                                                      {"the identities written and reported"}));
    }
    std::filesystem::path file() const {
        return runtime_.path() / "run" / "com.tormavelink.kestrava" / "autofill-identities.json";
    }
    // The user names the file publishes, once written; "missing" when there is no file.
    std::set<std::string> published_users() {
        settle();
        if (!std::filesystem::exists(file())) return {"missing"};
        std::set<std::string> users;
        const auto tree = nlohmann::json::parse(testing_support::read_file(file()));
        for (const auto& entry : tree.at("identities")) users.insert(entry.at("user").get<std::string>());
        return users;
    }
    // The identities of every live item as they are now.
    std::vector<Identity> every_identity() {
        std::vector<Identity> out;
        auto read =
            current().vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
                auto live = vault::db::list_items(v, vault::db::ItemFilter::Live);
                if (!live) return std::unexpected(live.error());
                out = build_identities(*live);
                return {};
            });
        EXPECT_TRUE(read.has_value());
        return out;
    }
    template <typename F>
    void change_vault(F&& change) {
        auto v = current().vault;
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->with_unlocked([&](vault::db::OpenVault& open) { return change(open); }).has_value());
        session::notify_vault_changed(*globals);
    }

    testing_support::TempFolder runtime_;
    std::optional<std::string> saved_runtime_;
    std::unique_ptr<GlobalCounter> writes_;
};

TEST_F(AutofillIdentitiesFile, LiveAndArchivedLoginsArePublishedTrashedOnesAreNot) {
    auto archived = login_item(3, "Archived", "cy", {"https://archive.example.org"}, "pw-cy");
    archived.archived_at = 1'700'000'000'500;
    auto v = make_vault({login_item(1, "Example", "ana", {"https://example.com"}, "pw-ana"),
                         login_item(2, "Old", "bea", {"https://old.example.net"}, "pw-bea"), archived});
    ASSERT_TRUE(vault::db::mark_item_trashed(v, test_id(2), 1'700'000'000'600).has_value());
    session::adopt_account_items(*globals, std::move(v));

    EXPECT_EQ(published_users(), (std::set<std::string>{"ana", "cy"}));
    EXPECT_EQ(testing_support::mode_of(file()), 0600u);
    const std::string text = testing_support::read_file(file());
    EXPECT_EQ(text.find("pw-"), std::string::npos) << "no password in the published file";

    // Trashing a published login takes it out at the next publication.
    change_vault([](vault::db::OpenVault& open) {
        return vault::db::mark_item_trashed(open, test_id(1), 1'700'000'000'700);
    });
    EXPECT_EQ(published_users(), (std::set<std::string>{"cy"}));
}

TEST_F(AutofillIdentitiesFile, UnchangedVaultIsWrittenOnce) {
    EXPECT_EQ(published_users(), (std::set<std::string>{"missing"})) << "nothing before an unlock";
    session::adopt_account_items(*globals,
                                 make_vault({login_item(1, "Example", "ana", {"https://example.com"})}));
    ASSERT_EQ(published_users(), (std::set<std::string>{"ana"}));
    EXPECT_EQ(writes_->count, 1);

    // Gone from disk, it is not written again while what it would say is the same: not on a
    // change that leaves the identities alone, not on a lock, not on an unlock of the same items.
    std::filesystem::remove(file());
    change_vault([](vault::db::OpenVault& open) {
        return vault::db::save_item(open, login_item(4, "A note-like login", "", {}, ""));
    });
    session::lock_session(*globals);
    session::adopt_account_items(*globals,
                                 make_vault({login_item(1, "Example", "ana", {"https://example.com"})}));
    EXPECT_EQ(published_users(), (std::set<std::string>{"missing"}));
    EXPECT_EQ(writes_->count, 1);

    // A new user name is a change: written whole again.
    change_vault([](vault::db::OpenVault& open) {
        return vault::db::save_item(open, login_item(5, "Second", "bob", {"https://example.com"}));
    });
    EXPECT_EQ(published_users(), (std::set<std::string>{"ana", "bob"}));
    EXPECT_EQ(writes_->count, 2);
}

// The identities as the session observer keeps them, publication after publication, against
// the identities of every live item; and how much of the vault each publication reads.
TEST_F(AutofillIdentitiesFile, EachPublicationIsFollowedAsAFullReadingWouldWithoutReadingEveryItem) {
    constexpr int kOthers = 150;  // logins without sites: rows that give no identity
    std::vector<vault::Item> items;
    for (int n = 0; n < kOthers; ++n)
        items.push_back(login_item(std::uint8_t(0x40 + n), "Other", "", {}, ""));
    const auto ana = login_item(1, "Example", "ana", {"https://example.com"}, "pw-ana");
    const auto bea =
        login_item(2, "Two sites", "bea", {"https://b.example.net", "www.b.example.org"}, "pw-bea");
    const auto in_vault = [&](auto&& change) {
        auto done = current().vault->with_unlocked(
            [&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> { return change(v); });
        ASSERT_TRUE(done.has_value()) << done.error().message();
    };
    const auto save = [&](const vault::Item& item) {
        in_vault([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
    };
    auto ana_two_sites = ana;
    std::get<vault::Login>(ana_two_sites.content)
        .urls.push_back(vault::SecretString("https://a.example.com"));
    auto ana_without_password = ana_two_sites;
    std::get<vault::Login>(ana_without_password.content).password = vault::SecretString("");

    // Its id comes before the fourth login's, so a publication lists it first.
    auto before_fourth = login_item(4, "Next", "eve", {"https://e.example.com"}, "pw-eve");
    before_fourth.id = test_id(3);
    before_fourth.id.bytes[15] = 0x77;

    struct Step {
        const char* name;
        std::function<void()> act;
        bool list_changes;
        bool read_listed_only;  // a publication that names its items, following the last one
    };
    const std::vector<Step> steps = {
        {"an unlock reads every item",
         [&] {
             auto all = items;
             all.push_back(ana);
             all.push_back(bea);
             session::adopt_account_items(*globals, make_vault(all));
         },
         true, false},
        {"a login without sites edited", [&] { save(login_item(0x45, "Renamed", "", {}, "")); }, false, true},
        {"a login gains a site", [&] { save(ana_two_sites); }, true, true},
        {"purged and made again, it comes last",
         [&] {
             in_vault([&](auto& v) { return vault::db::purge_item(v, test_id(1)); });
             save(ana_two_sites);
         },
         true, true},
        {"a login trashed",
         [&] { in_vault([&](auto& v) { return vault::db::mark_item_trashed(v, test_id(2), 5); }); }, true,
         true},
        {"restored to its place",
         [&] { in_vault([&](auto& v) { return vault::db::mark_item_restored(v, test_id(2)); }); }, true,
         true},
        {"its password emptied", [&] { save(ana_without_password); }, true, true},
        {"a new login", [&] { save(login_item(3, "New", "cy", {"https://c.example.com"}, "pw-cy")); }, true,
         true},
        {"a login added in a publication that names no item",
         [&] {
             save(login_item(4, "Fourth", "dee", {"https://d.example.com"}, "pw-dee"));
             // A row whose key is not an item id makes the publication read as "everything".
             in_vault([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
                 auto done = v.connection.exec(
                     "INSERT INTO items (id, nonce, ciphertext) VALUES (x'00', x'00', x'00');"
                     "DELETE FROM items WHERE id = x'00';");
                 if (!done)
                     return std::unexpected(vault::db::VaultError(vault::db::VaultErrorKind::Database));
                 return {};
             });
         },
         true, false},
        {"the last row purged and its rowid given to a new login in the same publication",
         [&] {
             in_vault([&](auto& v) { return vault::db::purge_item(v, test_id(4)); });
             save(before_fourth);
         },
         true, true},
        {"a login purged", [&] { in_vault([&](auto& v) { return vault::db::purge_item(v, test_id(3)); }); },
         true, true},
    };

    std::uint64_t before = identities_fingerprint(std::vector<Identity>{});
    int expected_writes = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        int rows = 0, on_main = 0;
        {
            testing_support::RowReads reads(*current().vault);
            session::notify_vault_changed(*globals);
            rows = reads.rows();
            on_main = reads.rows_here();
        }
        settle();
        const auto now = every_identity();
        const std::uint64_t fingerprint = identities_fingerprint(now);
        ASSERT_EQ(fingerprint != before, step.list_changes) << "the step changes what it says";
        if (step.list_changes) ++expected_writes;
        EXPECT_EQ(writes_->count, expected_writes);
        EXPECT_EQ(globals->get<Published>().fingerprint, fingerprint);
        EXPECT_EQ(testing_support::read_file(file()), identities_file_text(now));
        if (step.read_listed_only) {
            ASSERT_TRUE(current().changed && !current().changed->all);
            EXPECT_LT(rows, kOthers / 4) << "a publication of a few items reads a few rows";
            EXPECT_EQ(on_main, 0) << "and reads them aside, not on the main thread";
        }
        before = fingerprint;
    }

    // A lock publishes nothing; an unlock of the same items finds the list unchanged.
    std::filesystem::remove(file());
    const auto last = every_identity();
    std::vector<vault::Item> same;
    auto listed = current().vault->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    ASSERT_TRUE(listed.has_value());
    session::lock_session(*globals);
    session::adopt_account_items(*globals, make_vault(*listed));
    EXPECT_EQ(every_identity(), last);
    settle();
    EXPECT_EQ(writes_->count, expected_writes);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// An unlock's publication reads no item on the main thread: every item's identities are read
// aside once no window is making its first list of the vault, and what lands, with the items
// written meanwhile read again, is what a full reading gives. A lock before it lands leaves
// nothing behind: no publication, and the next unlock's reading is its own.
TEST_F(AutofillIdentitiesFile, AnUnlockReadsEveryItemAsideOnceTheFirstListingIsDone) {
    constexpr int kOthers = 150;  // logins without sites: rows that give no identity
    std::vector<vault::Item> items;
    for (int n = 0; n < kOthers; ++n)
        items.push_back(login_item(std::uint8_t(0x40 + n), "Other", "", {}, ""));
    items.push_back(login_item(1, "Example", "ana", {"https://example.com"}, "pw-ana"));
    items.push_back(login_item(2, "Two sites", "bea", {"https://b.example.net", "b.example.org"}, "pw-bea"));
    // The unlock as the lock bar's makes it, a window marking its first listing in the same turn.
    const auto unlock = [&](std::vector<vault::Item> with) {
        auto v = make_vault(with);
        testing_support::RowReads reads(v);
        session::install_vault(*globals, std::move(v));
        globals->set(session::FirstListing{current().vault});
        return reads.rows();
    };
    const auto change = [&](const vault::Item& item) {
        change_vault([&](vault::db::OpenVault& open) { return vault::db::save_item(open, item); });
    };

    {
        SCOPED_TRACE("the reading lands");
        EXPECT_LT(unlock(items), kOthers / 4) << "the unlock's publication reads a few rows";
        // Publications while the listing is under way are noted, not read.
        change(login_item(1, "Example", "ana.new", {"https://example.com"}, "pw-ana"));
        change(login_item(3, "New", "cy", {"https://c.example.com"}, "pw-cy"));
        change_vault([](vault::db::OpenVault& open) {
            return vault::db::mark_item_trashed(open, test_id(2), 1'700'000'000'700);
        });
        QCoreApplication::processEvents();
        EXPECT_FALSE(autofill_identities_settled(*globals)) << "waits for the first listing";
        EXPECT_EQ(writes_->count, 0);
        globals->remove<session::FirstListing>();
        EXPECT_EQ(published_users(), (std::set<std::string>{"ana.new", "cy"}));
        EXPECT_EQ(testing_support::read_file(file()), identities_file_text(every_identity()));
        EXPECT_EQ(writes_->count, 1);
        // Followed from there item by item, as after a reading on the main thread.
        testing_support::RowReads later(*current().vault);
        change(login_item(4, "Fourth", "dee", {"https://d.example.com"}, "pw-dee"));
        EXPECT_LT(later.rows(), kOthers / 4);
        EXPECT_EQ(published_users(), (std::set<std::string>{"ana.new", "cy", "dee"}));
        EXPECT_EQ(testing_support::read_file(file()), identities_file_text(every_identity()));
    }
    {
        SCOPED_TRACE("a lock before the reading");
        session::lock_session(*globals);
        const int writes = writes_->count;
        unlock(items);
        session::lock_session(*globals);
        globals->remove<session::FirstListing>();
        settle();
        EXPECT_EQ(writes_->count, writes) << "nothing of the locked vault is published";
        // The next unlock's own items, not the dropped reading's.
        unlock({login_item(5, "Fifth", "eve", {"https://e.example.com"}, "pw-eve")});
        globals->remove<session::FirstListing>();
        EXPECT_EQ(published_users(), (std::set<std::string>{"eve"}));
    }
}

// A publication of a few items is read aside too: a sync holds the vault for a whole page, and
// the main thread waited for it at each publication. The publications that come while a reading
// is under way, or before it starts, are read in their turn, and nothing written meanwhile is
// lost.
TEST_F(AutofillIdentitiesFile, APublicationOfAFewItemsIsReadAsideAndWhatComesMeanwhileIsNotLost) {
    std::vector<vault::Item> items;
    for (int n = 0; n < 40; ++n)
        items.push_back(login_item(std::uint8_t(0x40 + n), "Other", "u" + std::to_string(n),
                                   {"https://o" + std::to_string(n) + ".example.com"}, "pw"));
    session::adopt_account_items(*globals, make_vault(items));
    settle();
    const auto write = [&](auto&& change) {
        ASSERT_TRUE(
            current().vault->with_unlocked([&](vault::db::OpenVault& v) { return change(v); }).has_value());
    };
    // Each step's changes, each published at once; `turns` of the event loop between them.
    struct Step {
        const char* name;
        int turns;
    };
    const Step steps[] = {{"one turn after the other", 0}, {"a turn between", 1}, {"a few turns between", 3}};
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        for (int change = 0; change < 4; ++change, ++n) {
            const auto id = std::uint8_t(0x40 + n);
            write([&](vault::db::OpenVault& v) {
                return n % 3 == 2
                           ? vault::db::mark_item_trashed(v, test_id(id), 1'700'000'000'700)
                           : vault::db::save_item(v, login_item(id, "Edited", "new" + std::to_string(n),
                                                                {"https://e.example.com"}, "pw"));
            });
            testing_support::RowReads reads(*current().vault);
            session::notify_vault_changed(*globals);
            EXPECT_EQ(reads.rows_here(), 0) << "nothing read on the main thread";
            for (int t = 0; t < step.turns; ++t) QCoreApplication::processEvents();
        }
        settle();
        EXPECT_EQ(testing_support::read_file(file()), identities_file_text(every_identity()));
        EXPECT_EQ(globals->get<Published>().fingerprint, identities_fingerprint(every_identity()));
    }
}

// The identities kept go with a reading of a few items and come back with it: whatever comes
// while it runs (a lock and another unlock, a publication that names no item, the same item
// written again), what is written in the end is what a full reading of the open vault gives.
TEST_F(AutofillIdentitiesFile, WhatComesWhileAFewItemsAreReadAsideEndsAsAFullReading) {
    std::vector<vault::Item> items;
    for (int n = 0; n < 20; ++n)
        items.push_back(login_item(std::uint8_t(0x40 + n), "Other", "u" + std::to_string(n),
                                   {"https://o" + std::to_string(n) + ".example.com"}, "pw"));
    const auto save = [&](const vault::Item& item) {
        change_vault([&](vault::db::OpenVault& open) { return vault::db::save_item(open, item); });
    };
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"a lock, then an unlock of other items",
         [&] {
             session::lock_session(*globals);
             session::adopt_account_items(
                 *globals,
                 make_vault({login_item(7, "Seventh", "gus", {"https://g.example.com"}, "pw-gus")}));
         }},
        {"a publication that names no item", [&] { session::notify_vault_changed(*globals); }},
        {"the same item written again",
         [&] { save(login_item(0x41, "Edited", "again", {"https://again.example.com"}, "pw")); }},
    };
    for (const auto& c : cases) {
        for (const int turns : {0, 1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(turns) + " turns after the publication");
            session::lock_session(*globals);
            session::adopt_account_items(*globals, make_vault(items));
            settle();
            save(login_item(0x41, "Edited", "first", {"https://first.example.com"}, "pw"));
            for (int t = 0; t < turns; ++t) QCoreApplication::processEvents();
            c.meanwhile();
            settle();
            const auto now = every_identity();
            EXPECT_EQ(testing_support::read_file(file()), identities_file_text(now));
            EXPECT_EQ(globals->get<Published>().fingerprint, identities_fingerprint(now));
        }
    }
}

// The command the AutoFill page shows runs as it reads: the program's path quoted for the shell,
// whatever it holds.
TEST(AutofillTryCommand, ThePathIsQuotedForTheShell) {
    const std::string request = R"(echo '{"entry": "credential_list", "sites": ["https://example.com"]}' | )";
    struct Case {
        const char* name;
        std::filesystem::path program;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "/opt/kestrava/bin/KestravaAutoFill", "'/opt/kestrava/bin/KestravaAutoFill'"},
        {"a space", "/home/ana/My Apps/KestravaAutoFill", "'/home/ana/My Apps/KestravaAutoFill'"},
        {"a quote and a dollar", "/home/ana's $HOME/KestravaAutoFill",
         "'/home/ana'\\''s $HOME/KestravaAutoFill'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(autofill_try_command(c.program), request + c.quoted);
    }
}

// The open vault's cache of opened items goes once a window's first listing has ended and the
// identities made of it are written; then the items read the same from their rows, AutoFill
// follows a change by opening the changed row again, and the next unlock keeps its cache again
// until its own first listing.
TEST_F(AutofillIdentitiesFile, TheItemCacheGoesOnceTheFirstListingAndTheIdentitiesAreMade) {
    startup::let_item_cache_go_once_read(*globals);
    const std::vector<vault::Item> items{login_item(1, "Example", "ana", {"https://example.com"}, "pw-ana"),
                                         login_item(2, "Other", "bo", {"https://b.example.com"}, "pw-bo")};
    const auto keeps = [&] {
        return current()
            .vault
            ->with_unlocked([](vault::db::OpenVault& open) -> vault::db::VaultResult<bool> {
                return vault::db::keeps_opened_items(open);
            })
            .value_or(false);
    };
    const auto unlock = [&] {
        auto v = make_vault(items);
        // Read ahead into the cache, as the unlock's own thread does.
        EXPECT_TRUE(vault::db::list_shared_items(v, vault::db::ItemFilter::Live).has_value());
        session::install_vault(*globals, std::move(v));
        QCoreApplication::processEvents();
        EXPECT_TRUE(keeps()) << "no window has listed the vault yet";
        globals->set(session::FirstListing{current().vault});
        QCoreApplication::processEvents();
        EXPECT_TRUE(keeps()) << "the first listing is under way";
    };
    unlock();
    globals->remove<session::FirstListing>();
    EXPECT_EQ(published_users(), (std::set<std::string>{"ana", "bo"}));
    ASSERT_TRUE(testing_support::wait_with_events([&] { return !keeps(); }, std::chrono::seconds(20),
                                                  {"the cache let go"}));
    for (const auto& item : items) {
        auto read = current().vault->with_unlocked(
            [&](vault::db::OpenVault& open) { return vault::db::read_item(open, item.id); });
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, item);
    }
    change_vault([](vault::db::OpenVault& open) {
        return vault::db::save_item(open,
                                    login_item(1, "Example", "ana.new", {"https://example.com"}, "pw-ana"));
    });
    EXPECT_EQ(published_users(), (std::set<std::string>{"ana.new", "bo"}));
    EXPECT_FALSE(keeps());

    session::lock_session(*globals);
    unlock();
    QCoreApplication::processEvents();
    EXPECT_TRUE(keeps()) << "a new unlock keeps its cache until its own first listing ends";
    globals->remove<session::FirstListing>();
    EXPECT_EQ(published_users(), (std::set<std::string>{"ana", "bo"}));
    ASSERT_TRUE(testing_support::wait_with_events([&] { return !keeps(); }, std::chrono::seconds(20),
                                                  {"the new vault's cache let go"}));
}

}  // namespace
}  // namespace kestrava::autofill
