// Sync passes of two devices of one real account against the stand-in run as a process: the
// change pages and their cursor, the full listing, hostile answers, the pass's order and report,
// and two vaults that converge, also after working offline and after passes killed midway.
#include "kestrava/sync/engine/sync_pass.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "engine_support.hpp"
#include "kestrava/sync/engine/item_entries.hpp"
#include "kestrava/sync/engine/pull.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/sync/engine/refused_items.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/spaces/rotations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/item/login_edits.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

class SyncPassTest : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        b_ = std::make_unique<Person>(second_device(s(), owner()));
    }
    Person& a() { return owner(); }
    Person& b() { return *b_; }

    // The wall clock the passes read, moved by the tests that wait on it.
    static inline std::atomic<std::int64_t> now_ms{1'700'000'000'000};
    static SyncResult<SyncReport> pass(Person& p) {
        return run_sync_pass(
            p.vault->shared(),
            PushContext{p.client, p.token(), p.account.identity_epoch, {}, [] { return now_ms.load(); }});
    }
    static SyncReport pass_ok(Person& p) {
        auto r = pass(p);
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r.value_or(SyncReport{});
    }
    static SyncResult<std::optional<BackupJson>> manifest(Person& p, SyncReport& report) {
        return pull_manifest(p.vault->shared(), PullContext{p.client, p.token()}, report);
    }
    static SyncResult<std::optional<BackupJson>> pull(Person& p, SyncReport& report) {
        return pull_changes(p.vault->shared(), PullContext{p.client, p.token()}, report);
    }
    static void save(Person& p, const vault::Item& item) {
        EXPECT_TRUE(in_vault(p, [&](OpenVault& v) { return vault::db::save_item(v, item); }).has_value());
    }
    static void trash(Person& p, const vault::Item& item) {
        EXPECT_TRUE(in_vault(p, [&](OpenVault& v) {
                        return vault::db::mark_item_trashed(v, item.id, 1700000005000);
                    }).has_value());
    }
    static std::uint64_t cursor(Person& p) {
        return in_vault(p, [](OpenVault& v) { return vault::db::read_sync_cursor(v); }).value_or(~0ull);
    }
    static std::uint64_t pending(Person& p) {
        return in_vault(p, [](OpenVault& v) { return vault::db::count_pending(v); }).value_or(~0ull);
    }
    static bool has_server_row(Person& p, const vault::ItemId& id) {
        auto row = in_vault(p, [&](OpenVault& v) { return vault::db::read_server_item(v, id); });
        return row && row->has_value();
    }
    // Every item of the vault with its trash time, by id.
    static std::map<vault::ItemId, std::pair<vault::Item, std::optional<std::int64_t>>> items(Person& p) {
        std::map<vault::ItemId, std::pair<vault::Item, std::optional<std::int64_t>>> out;
        auto list =
            in_vault(p, [](OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::All); });
        EXPECT_TRUE(list.has_value());
        for (auto& item : list.value_or(std::vector<vault::Item>{})) {
            auto t = in_vault(p, [&](OpenVault& v) { return vault::db::read_trashed_at(v, item.id); });
            out.emplace(item.id, std::pair(item, t.value_or(std::nullopt)));
        }
        return out;
    }
    static void expect_same_vaults(Person& x, Person& y) {
        const auto left = items(x), right = items(y);
        ASSERT_EQ(left.size(), right.size());
        for (const auto& [id, entry] : left) {
            ASSERT_TRUE(right.contains(id));
            EXPECT_TRUE(same_item_json(entry.first, right.at(id).first)) << entry.first.title.view();
            EXPECT_EQ(entry.second.has_value(), right.at(id).second.has_value()) << entry.first.title.view();
        }
    }
    std::vector<std::string> seen() {
        std::vector<std::string> out;
        for (const auto& r : s().requests())
            if (r.target.find("control/") == std::string::npos) out.push_back(r.method + " " + r.target);
        s().reset_requests();
        return out;
    }
    void script(std::string method, std::string path, int status, std::string body,
                std::optional<std::size_t> cut = std::nullopt) {
        standin::ScriptedAnswer answer;
        answer.method = std::move(method);
        answer.path = std::move(path);
        answer.status = status;
        answer.headers = {{"Content-Type", "application/json"}};
        answer.body = std::move(body);
        answer.cut_after = cut;
        s().script(answer);
    }

    std::unique_ptr<Person> b_;
};

TEST_F(SyncPassTest, TwoDevicesConvergeAfterOnePassEach) {
    auto mail = login_item("Mail");
    auto bank = login_item("Bank");
    auto shop = login_item("Shop");
    for (const auto* item : {&mail, &bank, &shop}) save(a(), *item);
    bank.title = "Bank 2";
    save(a(), bank);
    trash(a(), shop);

    const auto first = pass_ok(a());
    EXPECT_EQ(first.pushed, 4u);  // three contents and one trash
    EXPECT_EQ(first.pending, 0u);
    EXPECT_FALSE(first.locked);

    const auto second = pass_ok(b());
    EXPECT_EQ(second.pushed, 0u);
    EXPECT_EQ(second.applied, 3u);
    EXPECT_EQ(second.pending, 0u);
    EXPECT_EQ(pending(a()), 0u);
    expect_same_vaults(a(), b());
    EXPECT_TRUE(items(b()).at(shop.id).second.has_value());

    // Nothing left to do: the counts stay 0 and the cursor where it was.
    const auto before = cursor(b());
    const auto idle = pass_ok(b());
    EXPECT_EQ(idle.pushed + idle.applied + idle.failed + idle.conflicts + idle.pending, 0u);
    EXPECT_EQ(cursor(b()), before);
    ASSERT_TRUE(idle.backup.has_value());  // the service always sends the spare-key lists
    EXPECT_TRUE(idle.backup->invitations.empty() && idle.backup->keeping.empty());
}

// The pull's entry checks and the apply may run on threads the caller lends; the outcome is the
// same as on the pass's own thread.
TEST_F(SyncPassTest, APassOnLentThreadsConvergesTheSame) {
    for (const char* title : {"Mail", "Bank", "Shop", "Wiki"}) save(a(), login_item(title));
    pass_ok(a());
    std::atomic<std::size_t> tasks{0};
    const vault::ParallelRunner lent = [&](std::size_t count, const std::function<void(std::size_t)>& task) {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                ++tasks;
                task(i);
            });
        for (auto& t : threads) t.join();
    };
    auto report = run_sync_pass(b().vault->shared(),
                                PushContext{b().client, b().token(), b().account.identity_epoch, lent});
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->applied, 4u);
    EXPECT_GE(tasks.load(), 4u);
    expect_same_vaults(a(), b());
}

TEST_F(SyncPassTest, OfflineEditsAreKeptAndConvergeOnceTheServiceIsBack) {
    auto login = login_item("Mail");
    save(a(), login);
    pass_ok(a());
    pass_ok(b());

    s().stop();
    auto on_a = items(a()).at(login.id).first;
    vault::set_login_password(std::get<vault::Login>(on_a.content), vault::SecretString("from-a"),
                              1700000010000);
    on_a.updated_at = 1700000010000;
    save(a(), on_a);
    auto on_b = items(b()).at(login.id).first;
    vault::set_login_password(std::get<vault::Login>(on_b.content), vault::SecretString("from-b"),
                              1700000020000);
    on_b.updated_at = 1700000020000;
    save(b(), on_b);
    auto note = login_item("Offline on B");
    save(b(), note);
    for (Person* p : {&a(), &b()}) {
        auto r = pass(*p);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), SyncError::Network);
    }
    EXPECT_EQ(pending(a()), 1u);
    EXPECT_EQ(pending(b()), 2u);

    ASSERT_TRUE(s().restart().has_value());
    // The stand-in comes back on another port.
    for (Person* p : {&a(), &b()}) {
        auto client = ServiceClient::create(s().url(), "1.2.3");
        ASSERT_TRUE(client.has_value());
        p->client = std::move(*client);
    }
    pass_ok(a());
    const auto merged = pass_ok(b());
    EXPECT_EQ(merged.conflicts, 1u);
    pass_ok(a());
    EXPECT_EQ(pending(a()), 0u);
    EXPECT_EQ(pending(b()), 0u);
    expect_same_vaults(a(), b());
    const auto all = items(a());
    const auto& result = std::get<vault::Login>(all.at(login.id).first.content);
    EXPECT_EQ(result.password.view(), "from-b");
    ASSERT_FALSE(result.previous_passwords.empty());
    EXPECT_EQ(result.previous_passwords.front().password.view(), "from-a");
    EXPECT_TRUE(all.contains(note.id));
}

TEST_F(SyncPassTest, PagesStoreTheirCursorAndACutPageIsAskedForAgain) {
    s().set_page_size(2);
    for (const char* title : {"One", "Two", "Three", "Four", "Five"}) save(a(), login_item(title));
    pass_ok(a());
    s().reset_requests();
    pass_ok(b());
    const auto asked = seen();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const std::string& r) { return r.rfind("GET v1/sync?cursor=", 0) == 0; }),
              3);  // pages of two, two and one
    EXPECT_EQ(items(b()).size(), 5u);
    const auto stored = cursor(b());
    EXPECT_GT(stored, 0u);

    // The next page's body is cut: the stored cursor stays and the next pass asks from it.
    for (const char* title : {"Six", "Seven", "Eight"}) save(a(), login_item(title));
    pass_ok(a());
    script("GET", "v1/sync", 200, R"({"cursor":99,"more":false,"items":[],"removed":[],"records":[]})", 10);
    auto cut = pass(b());
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), SyncError::Network);
    EXPECT_EQ(cursor(b()), stored);
    EXPECT_EQ(items(b()).size(), 5u);
    seen();
    pass_ok(b());
    const auto again = seen();
    ASSERT_FALSE(again.empty());
    EXPECT_NE(std::find(again.begin(), again.end(), "GET v1/sync?cursor=" + std::to_string(stored)),
              again.end());
    EXPECT_EQ(items(b()).size(), 8u);
    expect_same_vaults(a(), b());
}

// A page's entries are checked while the page before is stored, with the signers known then;
// an author first met on the later page is checked again once their keys are fetched.
TEST_F(SyncPassTest, AnAuthorFirstMetOnALaterPageIsCheckedWithTheirKeys) {
    Person bo = make_person(s(), "bo@example.com");
    save(bo, login_item("Bo's own"));
    pass_ok(bo);
    const vault::Item shared = login_item("Shared with Bo");
    save(a(), shared);
    pass_ok(a());
    auto found = find_people(a().vault->shared(), a().client, a().token(), "bo@example.com");
    ASSERT_TRUE(found.has_value()) << found.error().message();
    auto granted = grant_item_access(a().vault->shared(), a().client, a().token(), shared.id.bytes, bo.id(),
                                     vault::ShareLevel::View);
    ASSERT_TRUE(granted.has_value()) << granted.error().message();

    // Bo's second device starts from nothing: Bo's own item on the first page, the owner's on
    // the second.
    s().set_page_size(1);
    Person fresh = second_device(s(), bo);
    SyncReport report;
    auto done = pull(fresh, report);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(report.failed, 0u);
    EXPECT_TRUE(has_server_row(fresh, shared.id));
    under_lock(fresh.vault->shared(),
               [&](OpenVault& v) { ASSERT_TRUE(apply_server_rows(v, report).has_value()); });
    const auto arrived = items(fresh);
    ASSERT_TRUE(arrived.contains(shared.id));
    EXPECT_EQ(arrived.at(shared.id).first.title, shared.title);
    EXPECT_EQ(arrived.size(), 2u);
}

// The pages' items reach the working copy while the pull goes on: a pull cut short on a later
// page (its author's keys refused, or their answer lost after the service sent it) keeps what
// the pages before applied, and the next pass takes the rest, each item once.
TEST_F(SyncPassTest, APullCutShortKeepsWhatItsPagesAppliedAndTheNextPassTakesTheRest) {
    Person bo = make_person(s(), "bo@example.com");
    const vault::Item own = login_item("Bo's own");
    save(bo, own);
    pass_ok(bo);
    const vault::Item shared = login_item("Shared with Bo");
    save(a(), shared);
    pass_ok(a());
    auto found = find_people(a().vault->shared(), a().client, a().token(), "bo@example.com");
    ASSERT_TRUE(found.has_value()) << found.error().message();
    auto granted = grant_item_access(a().vault->shared(), a().client, a().token(), shared.id.bytes, bo.id(),
                                     vault::ShareLevel::View);
    ASSERT_TRUE(granted.has_value()) << granted.error().message();
    s().set_page_size(1);

    struct Cut {
        const char* name;
        int status;  // 0: the answer is lost on its way back
        SyncError::Kind kind;
    };
    for (const Cut& c :
         {Cut{"an error answer", 500, SyncError::Api}, Cut{"a lost answer", 0, SyncError::Network}}) {
        SCOPED_TRACE(c.name);
        // Bo's second device starts from nothing: Bo's own item on the first page, the owner's
        // on the second, whose author's keys are asked for then.
        Person fresh = second_device(s(), bo);
        standin::ScriptedAnswer cut;
        cut.method = "GET";
        cut.path = "v1/users/" + uuid_text(a().id());
        if (c.status != 0) {
            cut.status = c.status;
            cut.headers = {{"Content-Type", "application/json"}};
            cut.body = R"({"error":"internal"})";
        } else {
            // A request on a kept connection that closes without a word is sent again once.
            cut.lose_answer = true;
            cut.times = 2;
        }
        s().script(cut);
        auto failed = pass(fresh);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind(), c.kind) << failed.error().message();
        // A connection that was not kept is not retried, which leaves the second loss unused.
        s().clear_scripts();
        const auto first = items(fresh);
        EXPECT_EQ(first.size(), 1u);
        ASSERT_TRUE(first.contains(own.id));

        pass_ok(fresh);
        const auto all = items(fresh);
        EXPECT_EQ(all.size(), 2u);
        ASSERT_TRUE(all.contains(shared.id));
        EXPECT_EQ(all.at(shared.id).first.title, shared.title);
        std::map<std::string, int> titles;
        for (const auto& [id, entry] : all) ++titles[std::string(entry.first.title.view())];
        for (const auto& [title, n] : titles) EXPECT_EQ(n, 1) << title;
        EXPECT_EQ(in_vault(fresh,
                           [](OpenVault& v) -> vault::db::VaultResult<std::int64_t> {
                               auto stmt = v.connection.prepare(
                                   "SELECT count(*) FROM server_items WHERE applied = 0");
                               if (!stmt || !stmt->step().value_or(false))
                                   return std::unexpected(VaultError(VaultError::Kind::Corrupted));
                               return stmt->column_int(0);
                           })
                      .value_or(-1),
                  0);
    }
}

// The pages' items are applied inside the hold that stores them, in its commit: an apply that
// fails there (a write of the working copy refused) keeps the pages stored with their cursor,
// and the next pass applies what they brought, each item once.
TEST_F(SyncPassTest, AnApplyThatFailsInsideAPagesHoldKeepsThePagesAndTheNextPassAppliesThem) {
    for (int i = 0; i < 5; ++i) save(a(), login_item("Item " + std::to_string(i)));
    pass_ok(a());
    s().set_page_size(2);
    Person fresh = second_device(s(), a());
    ASSERT_TRUE(in_vault(fresh, [](OpenVault& v) -> vault::db::VaultResult<void> {
                    auto made = v.connection.exec(
                        "CREATE TEMP TRIGGER refuses_the_third BEFORE INSERT ON items "
                        "WHEN (SELECT count(*) FROM items) >= 2 BEGIN SELECT RAISE(ABORT, 'injected'); END");
                    if (!made) return std::unexpected(VaultError(VaultError::Kind::Corrupted));
                    return {};
                }).has_value());
    auto failed = pass(fresh);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), SyncError::Vault) << failed.error().message();
    // The first page applied at once; the rest are stored, not applied, with the last cursor.
    EXPECT_EQ(items(fresh).size(), 2u);
    const std::uint64_t kept = cursor(fresh);
    EXPECT_NE(kept, 0u);
    const auto count = [&](const char* query) {
        return in_vault(fresh,
                        [&](OpenVault& v) -> vault::db::VaultResult<std::int64_t> {
                            auto stmt = v.connection.prepare(query);
                            if (!stmt || !stmt->step().value_or(false))
                                return std::unexpected(VaultError(VaultError::Kind::Corrupted));
                            return stmt->column_int(0);
                        })
            .value_or(-1);
    };
    EXPECT_EQ(count("SELECT count(*) FROM server_items"), 5);
    EXPECT_EQ(count("SELECT count(*) FROM server_items WHERE applied = 0"), 3);

    ASSERT_TRUE(in_vault(fresh, [](OpenVault& v) -> vault::db::VaultResult<void> {
                    if (!v.connection.exec("DROP TRIGGER refuses_the_third"))
                        return std::unexpected(VaultError(VaultError::Kind::Corrupted));
                    return {};
                }).has_value());
    pass_ok(fresh);
    EXPECT_EQ(cursor(fresh), kept);
    expect_same_vaults(a(), fresh);
    EXPECT_EQ(count("SELECT count(*) FROM server_items WHERE applied = 0"), 0);
}

TEST_F(SyncPassTest, APagesRowsRemovalsAndCursorCommitTogether) {
    auto gone = login_item("Gone");
    save(a(), gone);
    save(a(), login_item("Kept"));
    pass_ok(a());
    pass_ok(b());
    ASSERT_EQ(s().call("POST", item_path(gone.id.bytes) + "/purge", OJson::object(), a().token()).status,
              204);
    save(a(), login_item("New"));
    pass_ok(a());

    std::vector<std::string> writes;
    {
        auto log = in_vault(b(), [](OpenVault& v) { return std::make_unique<StatementLog>(v); });
        SyncReport report;
        auto done = pull(b(), report);
        ASSERT_TRUE(done.has_value()) << done.error().message();
        writes = log->writes();
    }
    auto at = [&](std::string_view text) {
        return std::find_if(writes.begin(), writes.end(),
                            [&](const std::string& w) { return w.find(text) != std::string::npos; });
    };
    const auto staged = at("INSERT INTO server_items");
    const auto purged = at("DELETE FROM server_items");
    const auto moved = at("UPDATE sync_state SET cursor");
    ASSERT_NE(staged, writes.end());
    ASSERT_NE(purged, writes.end());
    ASSERT_NE(moved, writes.end());
    EXPECT_LT(staged, purged);
    EXPECT_LT(purged, moved);
    // One transaction from before the first row to after the cursor: nothing ends in between.
    const auto begin = std::find(std::make_reverse_iterator(staged), writes.rend(), "BEGIN DEFERRED");
    ASSERT_NE(begin, writes.rend());
    for (auto w = begin.base(); w != moved; ++w) EXPECT_TRUE(*w != "COMMIT" && *w != "ROLLBACK") << *w;
    EXPECT_FALSE(has_server_row(b(), gone.id));
    EXPECT_FALSE(items(b()).contains(gone.id));
}

TEST_F(SyncPassTest, AnExpiredCursorRunsTheFullListing) {
    auto kept = login_item("Kept");
    save(a(), kept);
    pass_ok(a());
    pass_ok(b());
    auto later = login_item("Later");
    save(a(), later);
    pass_ok(a());

    s().expire_cursors_below(1u << 30);
    const auto report = pass_ok(b());
    EXPECT_TRUE(report.devices_changed && report.account_changed && report.invitations_changed &&
                report.members_changed);
    EXPECT_FALSE(report.circles_changed);
    expect_same_vaults(a(), b());
    EXPECT_GT(cursor(b()), 0u);
}

TEST_F(SyncPassTest, TheListingFetchesOnlyWhatChangedAndPurgesWhatItNoLongerNames) {
    auto mail = login_item("Mail");
    save(a(), mail);
    pass_ok(a());
    pass_ok(b());
    // A server row the service does not list, and an item never pushed.
    auto row = in_vault(b(), [&](OpenVault& v) { return vault::db::read_server_item(v, mail.id); });
    ASSERT_TRUE(row && *row);
    auto ghost = **row;
    ghost.id = vault::new_item_id();
    ASSERT_TRUE(in_vault(b(), [&](OpenVault& v) { return vault::db::store_server_item(v, ghost, true); }));
    auto local = login_item("Local only");
    save(b(), local);

    s().reset_requests();
    SyncReport report;
    auto done = manifest(b(), report);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    const auto asked = seen();
    EXPECT_EQ(asked, std::vector<std::string>{"GET v1/sync/manifest"});
    EXPECT_FALSE(has_server_row(b(), ghost.id));
    EXPECT_TRUE(has_server_row(b(), mail.id));
    EXPECT_TRUE(items(b()).contains(local.id));
    EXPECT_EQ(pending(b()), 1u);
}

TEST_F(SyncPassTest, HostileEntriesOfTheListingAreDroppedAndCounted) {
    auto mail = login_item("Mail");
    save(a(), mail);
    pass_ok(a());
    for (const char* title : {"Mail 2", "Mail 3"}) {
        mail.title = title;
        save(a(), mail);
        pass_ok(a());
        if (std::string_view(title) == "Mail 2") pass_ok(b());
    }
    const auto good = in_vault(b(), [&](OpenVault& v) { return vault::db::read_server_item(v, mail.id); });
    ASSERT_TRUE(good && *good);
    ASSERT_EQ((*good)->version, 2u);
    struct Case {
        const char* name;
        const char* mode;
        nlohmann::json settings;
    };
    for (const auto& c :
         {Case{"an older ciphertext under the new version", "moved_ciphertext", {{"what", "older"}}},
          Case{"an older version replayed", "replayed_version", nlohmann::json::object()}}) {
        SCOPED_TRACE(c.name);
        s().hostile(c.mode, c.settings);
        SyncReport report;
        auto done = manifest(b(), report);
        s().clear_hostile();
        ASSERT_TRUE(done.has_value()) << done.error().message();
        EXPECT_EQ(report.failed, 1u);
        EXPECT_EQ(in_vault(b(), [&](OpenVault& v) { return vault::db::read_server_item(v, mail.id); }), good);
    }
    SyncReport report;
    ASSERT_TRUE(manifest(b(), report).has_value());
    EXPECT_EQ(report.failed, 0u);
    EXPECT_EQ(
        in_vault(b(), [&](OpenVault& v) { return vault::db::read_server_item(v, mail.id); })->value().version,
        3u);
}

// A service that calls two items removed and then sends their first versions again brings
// neither back: the older one is refused, and the item with an edit waiting keeps it.
TEST_F(SyncPassTest, ARemovalThenAnOlderVersionChangesNothing) {
    auto mail = login_item("Mail");
    auto bank = login_item("Bank");
    for (const char* step : {"1", "2"}) {
        mail.title = (std::string("Mail ") + step).c_str();
        bank.title = (std::string("Bank ") + step).c_str();
        save(a(), mail);
        save(a(), bank);
        pass_ok(a());
    }
    pass_ok(b());
    auto edited = mail;
    edited.title = "Mail as B left it";
    save(b(), edited);
    const auto next = [&](const char* title) {
        mail.title = title;
        bank.title = title;
        save(a(), mail);
        save(a(), bank);
        pass_ok(a());
    };
    next("3");
    s().hostile("removed_items");
    SyncReport removal;
    ASSERT_TRUE(pull(b(), removal).has_value());
    s().clear_hostile();
    next("4");
    s().hostile("replayed_version");
    SyncReport replay;
    ASSERT_TRUE(pull(b(), replay).has_value());
    s().clear_hostile();
    EXPECT_EQ(replay.failed, 1u);  // the bank's first version; the mail's waits behind B's edit
    EXPECT_FALSE(has_server_row(b(), bank.id));
    const auto held = items(b());
    ASSERT_TRUE(held.contains(mail.id));
    EXPECT_EQ(held.at(mail.id).first.title, "Mail as B left it");
    EXPECT_TRUE(kestrava::sync::testing::pending(b(), vault::db::PendingTarget::content(mail.id)));
}

// A person the account never met signs a new version of its own item and a manage grant of a
// key wrapped for the account: the service hands out that person's keys, yet the version is
// refused and the item stays as the account left it.
TEST_F(SyncPassTest, AMintedSignerCannotRewriteAnOwnItem) {
    auto bank = login_item("Bank");
    save(a(), bank);
    pass_ok(a());
    const Person minted = make_person(s(), "f@example.com");
    auto forged = bank;
    forged.title = "Bank (moved)";
    auto text = vault::item_to_json(forged);
    ASSERT_TRUE(text.has_value());
    const vault::ItemKey key = new_item_key();
    const auto plain = text->view();
    auto sealed = vault::seal_item(
        key, bank.id.bytes, 2, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    ASSERT_TRUE(sealed.has_value());
    const vault::Grantee me{vault::GranteeKind::User, a().id()};
    auto wrapped =
        vault::wrap_item_key(key, bank.id.bytes, me, a().account.identity_epoch, a().encryption_public_key());
    ASSERT_TRUE(wrapped.has_value());
    const auto& by = minted.account.keyset.signing_key;
    const auto version = vault::sign_item_version(
        by,
        {bank.id.bytes, vault::Owner{vault::MemberKind::User, a().id()}, 2, key.epoch, minted.id(), *sealed});
    const auto grant = vault::sign_item_access(by, {bank.id.bytes, me, vault::ShareLevel::Manage, key.epoch,
                                                    a().account.identity_epoch, *wrapped, minted.id()});
    const OJson entry{{"version", 2},
                      {"keyEpoch", key.epoch},
                      {"ciphertext", b64u(*sealed)},
                      {"authorId", id_text(minted.id())},
                      {"signature", b64u(version)},
                      {"access",
                       {{"granteeType", "user"},
                        {"granteeId", id_text(a().id())},
                        {"permission", "manage"},
                        {"itemKeyEpoch", key.epoch},
                        {"granteeKeyEpoch", a().account.identity_epoch},
                        {"wrappedKey", b64u(*wrapped)},
                        {"grantedBy", id_text(minted.id())},
                        {"signature", b64u(grant)}}}};
    pass_ok(b());
    bank.title = "Bank 2";
    save(a(), bank);  // A's edit puts the item on B's next page, where the service swaps it
    pass_ok(a());
    const auto before = in_vault(b(), [&](OpenVault& v) { return vault::db::read_server_item(v, bank.id); });
    ASSERT_TRUE(before && *before);
    s().hostile("minted_signer", {{"itemId", id_text(bank.id.bytes)}, {"entry", entry}});
    SyncReport report;
    auto done = pull(b(), report);
    s().clear_hostile();
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(in_vault(b(), [&](OpenVault& v) { return vault::db::read_server_item(v, bank.id); }), before);
    EXPECT_EQ(items(b()).at(bank.id).first.title, "Bank");
}

TEST_F(SyncPassTest, FailingFetchesOfTheListingReturnTheEarliestError) {
    std::vector<vault::Item> list;
    for (const char* title : {"A", "B", "C", "D"}) {
        list.push_back(login_item(title));
        save(a(), list.back());
    }
    pass_ok(a());
    // The listing's order is the service's row order: the order of the pushes.
    script("GET", item_path(list[3].id.bytes), 500, R"({"error":"internal"})");
    script("GET", item_path(list[1].id.bytes), 404, R"({"error":"not_found"})");
    script("GET", item_path(list[2].id.bytes), 403, R"({"error":"forbidden"})");
    SyncReport report;
    auto done = manifest(b(), report);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().is_api(404, "not_found")) << done.error().message();
    EXPECT_TRUE(has_server_row(b(), list[0].id));
    EXPECT_FALSE(has_server_row(b(), list[1].id));
    EXPECT_EQ(cursor(b()), 0u);
}

TEST_F(SyncPassTest, AServiceThatNeverMovesItsCursorEndsThePull) {
    save(a(), login_item("Mail"));
    pass_ok(a());
    s().hostile("endless_pull");
    SyncReport report;
    auto r = pull(b(), report);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SyncError::InvalidResponse);
    EXPECT_EQ(cursor(b()), 0u);
}

TEST_F(SyncPassTest, AnUnreadablePageAppliesNothing) {
    save(a(), login_item("Mail"));
    pass_ok(a());
    const auto page = s().get("v1/sync?cursor=0", b().token()).body;
    ASSERT_EQ(page.front(), '{');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a key given twice", R"({"cursor":1,)" + page.substr(1)},
        {"trailing text", page + "x"},
        {"a null list", R"({"items":null,)" + page.substr(1)},
    };
    for (const auto& [name, body] : cases) {
        script("GET", "v1/sync", 200, body);
        SyncReport report;
        auto r = pull(b(), report);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().kind(), SyncError::InvalidResponse) << name;
        EXPECT_EQ(cursor(b()), 0u) << name;
        EXPECT_TRUE(items(b()).empty()) << name;
    }
}

TEST_F(SyncPassTest, AMalformedPageOrListingFromTheServiceAppliesNothing) {
    auto mail = login_item("Mail");
    save(a(), mail);
    save(a(), login_item("Bank"));
    pass_ok(a());
    for (const char* in : {"sync", "manifest"}) {
        // A cursor the service no longer serves sends the pass to the listing.
        s().expire_cursors_below(std::string_view(in) == "manifest" ? 1u << 30 : 0u);
        for (const char* what : {"duplicate_key", "trailing_text", "null_list"}) {
            SCOPED_TRACE(std::string(what) + " in " + in);
            s().hostile("malformed_json", {{"in", in}, {"what", what}});
            auto r = pass(b());
            s().clear_hostile();
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), SyncError::InvalidResponse) << r.error().message();
            EXPECT_EQ(cursor(b()), 0u);
            EXPECT_FALSE(has_server_row(b(), mail.id));
            EXPECT_TRUE(items(b()).empty());
        }
    }
    s().expire_cursors_below(0);
    pass_ok(b());
    expect_same_vaults(a(), b());
    EXPECT_EQ(items(b()).size(), 2u);
}

// B (A's second device) edits a shared item offline while C, whose keys B never fetched,
// writes a newer version. B cannot check the copy the service answers its write with until the
// pull has fetched C's keys: the change waits for the pull, which also brings A's later item,
// and goes out merged after it.
TEST_F(SyncPassTest, AChangeMeetingAnUnknownAuthorWaitsForThePullAndGoesOutAfterIt) {
    Person c = make_person(s(), "c@example.com");
    auto shared = login_item("Shared");
    save(a(), shared);
    pass_ok(a());
    ASSERT_TRUE(fetch_user_keys(a().vault->shared(), a().client, a().token(), {c.id()}).has_value());
    auto granted = grant_item_access(a().vault->shared(), a().client, a().token(), shared.id.bytes, c.id(),
                                     vault::ShareLevel::Edit);
    ASSERT_TRUE(granted.has_value()) << granted.error().message();
    pass_ok(b());
    pass_ok(c);

    auto on_b = items(b()).at(shared.id).first;
    on_b.notes = "typed on B";
    on_b.updated_at = 1700000020000;
    save(b(), on_b);
    auto on_c = items(c).at(shared.id).first;
    on_c.title = "Shared, renamed by C";
    on_c.updated_at = 1700000010000;
    save(c, on_c);
    pass_ok(c);
    const auto later = login_item("Later on A");
    save(a(), later);
    pass_ok(a());
    seen();

    auto first = pass(b());
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_TRUE(items(b()).contains(later.id)) << "the pull ran although the change could not go out first";
    EXPECT_EQ(first->failed, 0u);
    EXPECT_TRUE(first->unsent.empty());
    EXPECT_EQ(first->pushed, 1u);
    EXPECT_EQ(first->conflicts, 1u) << "the copy that could not be checked yet merged nothing";
    EXPECT_FALSE(sync::testing::pending(b(), vault::db::PendingTarget::content(shared.id)))
        << "the change went out once C's keys were there";
    const auto merged = items(b()).at(shared.id).first;
    EXPECT_EQ(merged.title.view(), "Shared, renamed by C");
    EXPECT_EQ(merged.notes.view(), "typed on B");
    for (Person* p : {&a(), &c}) {
        pass_ok(*p);
        const auto there = items(*p).at(shared.id).first;
        EXPECT_EQ(there.title.view(), "Shared, renamed by C");
        EXPECT_EQ(there.notes.view(), "typed on B");
    }
}

// The service replays an older version of an item in place of the newer one: the pass refuses
// it and the cursor moves on, but the item is asked for again once its wait is over, each refusal
// waiting longer (in time, however many passes run meanwhile), and the right version is taken at
// its next try after the service sends it. Each pass says when the next try is due.
TEST_F(SyncPassTest, AnItemServedOlderIsAskedForAgainUntilTheRightVersionComes) {
    auto mail = login_item("Mail 1");
    save(a(), mail);
    pass_ok(a());
    for (const char* title : {"Mail 2", "Mail 3"}) {
        pass_ok(b());
        mail.title = title;
        save(a(), mail);
        pass_ok(a());
    }
    const auto title_on_b = [&] { return std::string(items(b()).at(mail.id).first.title.view()); };
    const auto fetches = [&] {
        const auto asked = seen();
        return std::count(asked.begin(), asked.end(), "GET " + item_path(mail.id.bytes));
    };
    s().hostile("replayed_version");
    seen();
    struct Step {
        const char* name;
        std::int64_t later_ms;  // the clock moved before the pass
        bool replayed;
        long fetched;  // GET v1/items/{id} of the item in the pass
        std::uint64_t failed;
        const char* title;
        std::optional<std::int64_t> retry_ms;
    };
    const Step steps[] = {
        {"the page replays version 1", 0, true, 0, 1, "Mail 2", 2000},
        {"a pass before the wait is over asks nothing", 1500, true, 0, 0, "Mail 2", 500},
        {"once it is over the item is asked again and refused again", 500, true, 1, 1, "Mail 2", 4000},
        {"the longer wait holds however many passes run", 0, true, 0, 0, "Mail 2", 4000},
        {"and again", 3000, true, 0, 0, "Mail 2", 1000},
        {"the service sends the right version: taken at the next try", 1000, false, 1, 0, "Mail 3",
         std::nullopt},
        {"taken: nothing more is asked", 60000, false, 0, 0, "Mail 3", std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.replayed) s().clear_hostile();
        now_ms += step.later_ms;
        const auto report = pass_ok(b());
        EXPECT_EQ(fetches(), step.fetched);
        EXPECT_EQ(report.failed, step.failed);
        EXPECT_EQ(title_on_b(), step.title);
        EXPECT_EQ(report.refused_retry_ms, step.retry_ms);
        if (std::string_view(step.title) == "Mail 2") {
            ASSERT_EQ(report.untaken.size(), 1u);
            EXPECT_EQ(report.untaken[0].id, uuid_text(mail.id.bytes));
        } else {
            EXPECT_TRUE(report.untaken.empty());
        }
    }
}

// A version the device holds served again sealed and signed by another person who may write the
// item (a replay, not the item's change, which it hides): refused, the item left as it was, and
// the real change taken at the item's next try.
TEST_F(SyncPassTest, AnotherCopyOfAHeldVersionIsRefusedAndTheChangeItHidTakenLater) {
    Person c = make_person(s(), "c@example.com");
    auto shared = login_item("Shared 1");
    const vault::ItemKey key = new_item_key();
    upload(a(), shared, key);
    pass_ok(a());
    ASSERT_TRUE(fetch_user_keys(a().vault->shared(), a().client, a().token(), {c.id()}).has_value());
    ASSERT_TRUE(grant_item_access(a().vault->shared(), a().client, a().token(), shared.id.bytes, c.id(),
                                  vault::ShareLevel::Edit)
                    .has_value());
    pass_ok(b());
    const auto held = stored_row(b(), shared.id.bytes);
    ASSERT_TRUE(held && held->version == 1u);

    auto replayed = shared;
    replayed.title = "Shared, as C would have it";
    auto text = vault::item_to_json(replayed);
    ASSERT_TRUE(text.has_value());
    const auto plain = text->view();
    auto sealed =
        vault::seal_item(key, shared.id.bytes, 1,
                         std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    ASSERT_TRUE(sealed.has_value());
    const auto signature = vault::sign_item_version(
        c.account.keyset.signing_key,
        {shared.id.bytes, vault::Owner{vault::MemberKind::User, a().id()}, 1, key.epoch, c.id(), *sealed});
    shared.title = "Shared 2";
    upload(a(), shared, key, 1);  // the change that the replay stands in for on B's page
    s().hostile("minted_signer", {{"itemId", id_text(shared.id.bytes)},
                                  {"entry",
                                   {{"version", 1},
                                    {"keyEpoch", key.epoch},
                                    {"ciphertext", b64u(*sealed)},
                                    {"authorId", id_text(c.id())},
                                    {"signature", b64u(signature)}}}});
    const auto refused = pass_ok(b());
    s().clear_hostile();
    EXPECT_EQ(refused.failed, 1u);
    EXPECT_EQ(refused.applied, 0u);
    EXPECT_EQ(stored_row(b(), shared.id.bytes), held);
    EXPECT_EQ(items(b()).at(shared.id).first.title, "Shared 1");
    ASSERT_EQ(refused.untaken.size(), 1u);
    EXPECT_EQ(refused.untaken[0].id, uuid_text(shared.id.bytes));
    EXPECT_EQ(refused.refused_retry_ms, 2000);

    now_ms += 2000;
    const auto repaired = pass_ok(b());
    EXPECT_EQ(repaired.failed, 0u);
    EXPECT_TRUE(repaired.untaken.empty());
    EXPECT_EQ(repaired.refused_retry_ms, std::nullopt);
    EXPECT_EQ(stored_row(b(), shared.id.bytes)->version, 2u);
    EXPECT_EQ(items(b()).at(shared.id).first.title, "Shared 2");
}

// A service that names thousands of items the account cannot take (here marks for ids it does
// not hold): one pass asks for at most fifty of them, then runs the full listing once, which
// drops the marks of every item it does not name; the next pass asks for nothing.
TEST_F(SyncPassTest, ManyRefusedItemsDueAtOnceAreAskedForFiftyAPassAndTheListingDropsTheRest) {
    save(a(), login_item("Mail"));
    pass_ok(a());
    pass_ok(b());
    constexpr std::size_t kMarks = 120;
    std::vector<IdBytes> forged(kMarks);
    std::mt19937 random(7);
    for (auto& id : forged)
        for (auto& byte : id) byte = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(in_vault(b(), [&](OpenVault& v) -> vault::db::VaultResult<void> {
                    for (const auto& id : forged)
                        if (!mark_item_refused(v, id, "the server sent an invalid answer", now_ms.load()))
                            return std::unexpected(VaultError(VaultError::Kind::Corrupted));
                    return {};
                }).has_value());
    const auto count = [](const std::vector<std::string>& asked, std::string_view prefix) {
        return std::count_if(asked.begin(), asked.end(),
                             [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
    };
    struct Step {
        const char* name;
        long item_fetches;
        long listings;
        bool marks_left;
    };
    const Step steps[] = {
        {"fifty asked for, then the listing", 50, 1, false},
        {"nothing left to ask for", 0, 0, false},
    };
    seen();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        now_ms += 2000;
        const auto report = pass_ok(b());
        const auto asked = seen();
        EXPECT_EQ(count(asked, "GET v1/items/"), step.item_fetches);
        EXPECT_EQ(count(asked, "GET v1/sync/manifest"), step.listings);
        EXPECT_EQ(!report.untaken.empty(), step.marks_left);
        EXPECT_EQ(report.refused_retry_ms.has_value(), step.marks_left);
    }
}

// A service that keeps to its lie: hundreds of entries that never check out on every change
// page, named by its listing and served for each id. Each pass asks for at most fifty of them,
// each no sooner than its wait; the listing runs once for them, not at every pass; once the
// service stops, the first ids asked for are gone, and the listing that this runs drops the rest.
TEST_F(SyncPassTest, AServiceThatKeepsNamingForgedEntriesGetsFiftyRequestsAPassAndOneListing) {
    save(a(), login_item("Mail"));
    pass_ok(a());
    pass_ok(b());
    constexpr std::size_t kForged = 120;
    s().hostile("forged_entries", {{"count", kForged}, {"listed", true}});
    const auto count = [&](std::string_view kind) {
        const auto counts = s().request_counts();
        const auto it = counts.find(std::string(kind));
        return it == counts.end() ? 0L : it->second;
    };
    struct Step {
        const char* name;
        std::int64_t later_ms;
        bool lying;
        long item_fetches;
        long listings;
        std::size_t marks;
    };
    const Step steps[] = {
        {"the page's entries are refused and marked", 0, true, 0, 0, kForged},
        {"fifty asked for, the listing once for the rest", 2000, true, 50, 1, kForged},
        {"fifty more, no listing again", 60000, true, 50, 0, kForged},
        {"and again", 60000, true, 50, 0, kForged},
        {"the service stops: fifty asked for and gone, the listing drops the rest", 60000, false, 50, 1, 0},
        {"nothing left to ask for", 60000, false, 0, 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.lying) s().clear_hostile();
        s().reset_requests();
        now_ms += step.later_ms;
        const auto report = pass_ok(b());
        EXPECT_EQ(count("GET v1/items/{id}"), step.item_fetches);
        EXPECT_EQ(count("GET v1/sync/manifest"), step.listings);
        EXPECT_EQ(report.untaken.size(), step.marks);
    }
}

// A flood of 20,000 forged ids that the listing keeps naming and the service keeps serving: the
// marks stay within their bound and each pass asks for at most its bound of them, while a real
// change still comes through; once the lie stops, the marks are gone within a few passes.
TEST_F(SyncPassTest, TwentyThousandForgedIdsLeaveBoundedMarksGoneWithinAFewPassesOfTheLie) {
    auto mail = login_item("Mail");
    save(a(), mail);
    pass_ok(a());
    pass_ok(b());
    constexpr std::size_t kForged = 20'000;
    s().hostile("forged_entries", {{"count", kForged}, {"listed", true}});
    const auto marks = [&] {
        return in_vault(b(),
                        [](OpenVault& v) -> vault::db::VaultResult<std::int64_t> {
                            auto stmt = v.connection.prepare("SELECT count(*) FROM refused_items");
                            if (!stmt || !stmt->step().value_or(false))
                                return std::unexpected(VaultError(VaultError::Kind::Corrupted));
                            return stmt->column_int(0);
                        })
            .value_or(-1);
    };
    const auto item_fetches = [&] {
        const auto counts = s().request_counts();
        const auto it = counts.find("GET v1/items/{id}");
        return it == counts.end() ? 0L : it->second;
    };
    const std::int64_t lying_later[] = {0, 2000, 60000};
    for (std::size_t i = 0; i < std::size(lying_later); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i + 1) + " of the lie");
        if (i == 1) {
            mail.title = "Mail 2";
            save(a(), mail);
            pass_ok(a());
        }
        s().reset_requests();
        now_ms += lying_later[i];
        const auto report = pass_ok(b());
        EXPECT_LE(marks(), static_cast<std::int64_t>(kMostUnheldRefusals));
        EXPECT_LE(report.untaken.size(), kMostUnheldRefusals);
        EXPECT_LE(item_fetches(), static_cast<long>(kMostRefetchesPerPass));
    }
    EXPECT_EQ(items(b()).at(mail.id).first.title, "Mail 2");

    s().clear_hostile();
    std::size_t passes = 0;
    while (marks() != 0 && passes < 3) {
        ++passes;
        now_ms += 60000;
        pass_ok(b());
    }
    EXPECT_EQ(marks(), 0) << "after " << passes << " passes";
    EXPECT_LE(passes, 2u);
    EXPECT_EQ(items(b()).at(mail.id).first.title, "Mail 2");
}

// The listing run for too many refused items fails (the service answers it with an error; a
// listing changes nothing on the service, so a lost answer leaves the same): the next pass runs it
// again, and the pass after that does not.
TEST_F(SyncPassTest, AListingForRefusedItemsThatFailedRunsAgainAtTheNextPassOnly) {
    save(a(), login_item("Mail"));
    pass_ok(a());
    pass_ok(b());
    s().hostile("forged_entries", {{"count", 80}, {"listed", true}});
    pass_ok(b());
    script("GET", "v1/sync/manifest", 500, R"({"error":"internal"})");
    const auto listings = [&] {
        const auto counts = s().request_counts();
        const auto it = counts.find("GET v1/sync/manifest");
        return it == counts.end() ? 0L : it->second;
    };
    s().reset_requests();
    now_ms += 2000;
    EXPECT_FALSE(pass(b()).has_value());
    EXPECT_EQ(listings(), 1);
    for (const long expected : {1L, 0L}) {
        s().reset_requests();
        now_ms += 60000;
        pass_ok(b());
        EXPECT_EQ(listings(), expected);
    }
}

// A service that puts one item's entry in another's place on a change page hides that other
// item's change. A page naming an item twice gives it away: the full listing runs after the
// pages, the item it shows newer is asked for, and while the service withholds it still the item
// is refused and asked for again on its back-off, until it comes.
TEST_F(SyncPassTest, AnItemWithheldBehindAnotherEntryIsCaughtByTheListing) {
    std::vector<vault::Item> list = {login_item("Mail"), login_item("Bank"), login_item("Shop")};
    for (const auto& item : list) save(a(), item);
    pass_ok(a());
    pass_ok(b());
    // Edited one after another, so that the service's choice of a stand-in entry (the item
    // changed last) is known: Mail's and Bank's places take Shop's entry, Shop's takes Bank's.
    for (auto& item : list) {
        s().advance_clock(1);
        item.title.append(" 2");
        save(a(), item);
        pass_ok(a());
    }
    const auto title_on_b = [&](const vault::Item& item) {
        return std::string(items(b()).at(item.id).first.title.view());
    };
    s().hostile("other_item_entry");
    seen();
    const auto hidden = pass_ok(b());
    const auto asked = seen();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET v1/sync/manifest"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET " + item_path(list[0].id.bytes)), 1);
    EXPECT_EQ(title_on_b(list[0]), "Mail");
    EXPECT_EQ(title_on_b(list[1]), "Bank 2");
    EXPECT_EQ(title_on_b(list[2]), "Shop 2");
    ASSERT_EQ(hidden.untaken.size(), 1u);
    EXPECT_EQ(hidden.untaken[0].id, uuid_text(list[0].id.bytes));
    EXPECT_EQ(hidden.refused_retry_ms, 2000);

    s().clear_hostile();
    now_ms += 2000;
    const auto shown = pass_ok(b());
    EXPECT_TRUE(shown.untaken.empty());
    EXPECT_EQ(title_on_b(list[0]), "Mail 2");
}

// A service that serves, in place of an item's change, the very copy this device holds: the
// change page brings that version again, the full listing names the newer one, and the item
// asked for brings the held one once more. It is marked like a refusal, asked for again on the
// back-off, and takes the change once the service serves it. This device's own write coming
// back on the change page costs no listing and no mark.
TEST_F(SyncPassTest, TheVersionHeldServedWhereAChangeWasRecordedIsAskedForAgainOnTheBackOff) {
    auto mail = login_item("Mail");
    auto bank = login_item("Bank");
    save(a(), mail);
    save(a(), bank);
    pass_ok(a());
    pass_ok(b());
    const auto title_on_b = [&](const vault::Item& item) {
        return std::string(items(b()).at(item.id).first.title.view());
    };
    const auto count = [](const std::vector<std::string>& asked, const std::string& request) {
        return std::count(asked.begin(), asked.end(), request);
    };
    const std::string mail_request = "GET " + item_path(mail.id.bytes);

    bank.title = "Bank on B";
    save(b(), bank);
    seen();
    const auto own = pass_ok(b());
    auto asked = seen();
    EXPECT_EQ(own.pushed, 1u);
    EXPECT_EQ(count(asked, "GET v1/sync/manifest"), 0) << "the own write came back";
    EXPECT_TRUE(own.untaken.empty());
    EXPECT_EQ(own.refused_retry_ms, std::nullopt);

    mail.title = "Mail 2";
    save(a(), mail);
    pass_ok(a());
    s().hostile("previous_version");
    struct Step {
        const char* name;
        std::int64_t later_ms;
        bool lying;
        long listings;
        std::optional<std::int64_t> retry_ms;
        const char* title;
    };
    const Step steps[] = {
        {"the held copy again: the listing names the newer one, asked for and marked", 0, true, 1, 2000,
         "Mail"},
        {"asked for again once its wait is over, still the held copy", 2000, true, 0, 4000, "Mail"},
        {"the service serves the change", 4000, false, 0, std::nullopt, "Mail 2"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.lying) s().clear_hostile();
        now_ms += step.later_ms;
        const auto report = pass_ok(b());
        asked = seen();
        EXPECT_EQ(count(asked, "GET v1/sync/manifest"), step.listings);
        EXPECT_EQ(count(asked, mail_request), 1);
        EXPECT_EQ(report.refused_retry_ms, step.retry_ms);
        EXPECT_EQ(title_on_b(mail), step.title);
        if (step.lying) {
            ASSERT_EQ(report.untaken.size(), 1u);
            EXPECT_EQ(report.untaken[0].id, uuid_text(mail.id.bytes));
        } else {
            EXPECT_TRUE(report.untaken.empty());
        }
        EXPECT_EQ(title_on_b(bank), "Bank on B");
    }
    // Taken: nothing more is asked for.
    now_ms += 60000;
    pass_ok(b());
    EXPECT_EQ(count(seen(), mail_request), 0);
}

// Marks written by a build that counted the waits in passes are due at once.
TEST(RefusedItemDelay, GrowsFromTwoSecondsToOneMinute) {
    const std::pair<std::uint64_t, std::int64_t> cases[] = {
        {1, 2000}, {2, 4000}, {3, 8000}, {4, 16000}, {5, 32000}, {6, 60000}, {7, 60000}, {1000, 60000}};
    for (const auto& [tries, delay] : cases) EXPECT_EQ(refused_item_delay(tries), delay) << tries;
}

TEST(RefusedItemWait, GrowsFromNoneToThirtyOnePasses) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1, 0},  {2, 1},  {3, 3},  {4, 7},
                                                             {5, 15}, {6, 31}, {7, 31}, {1000, 31}};
    for (const auto& [tries, wait] : cases) EXPECT_EQ(refused_item_wait(tries), wait) << tries;
}

TEST_F(SyncPassTest, APushFailureEndsThePassBeforeThePull) {
    auto mail = login_item("Mail");
    save(a(), mail);
    script("PUT", item_path(mail.id.bytes), 500, R"({"error":"internal"})");
    s().reset_requests();
    auto r = pass(a());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_api(500, "internal"));
    for (const auto& req : seen()) EXPECT_EQ(req.find("v1/sync"), std::string::npos) << req;
    EXPECT_EQ(pending(a()), 1u);
}

TEST_F(SyncPassTest, ALockedVaultPushesAndAppliesNothing) {
    save(a(), login_item("Mail"));
    pass_ok(a());
    save(b(), login_item("On B"));
    b().vault->shared().with_slot([](std::optional<OpenVault>& v) { v->state.reset(); });
    s().reset_requests();
    const auto report = pass_ok(b());
    EXPECT_TRUE(report.locked);
    EXPECT_EQ(report.pushed + report.applied, 0u);
    EXPECT_EQ(report.pending, 1u);
    EXPECT_TRUE(seen().empty());
}

TEST_F(SyncPassTest, WhatHappensWhileThePullWaitsOnTheService) {
    save(a(), login_item("Mail"));
    pass_ok(a());
    struct Case {
        const char* name;
        bool lock;
    };
    // Rows of `items`, read on a locked vault too.
    auto stored_items = [&] {
        return b().vault->shared().with_slot([](std::optional<OpenVault>& v) -> std::int64_t {
            auto stmt = v->connection.prepare("SELECT count(*) FROM items");
            if (!stmt || !stmt->step().value_or(false)) return -1;
            return stmt->column_int(0);
        });
    };
    for (const auto& c :
         {Case{"a row queued meanwhile is counted", false}, Case{"a lock meanwhile applies nothing", true}}) {
        SCOPED_TRACE(c.name);
        if (c.lock) {
            save(a(), login_item("Late"));
            pass_ok(a());
        }
        const auto before = stored_items();
        const nlohmann::json late{{"method", "GET"}, {"path", "v1/sync"}, {"delayMs", 800}};
        ASSERT_EQ(s().request("POST", "control/script", late.dump()).status, 204);
        seen();
        auto running = std::async(std::launch::async, [&] { return pass(b()); });
        auto waiting = [&] {
            for (const auto& r : s().requests())
                if (r.target.rfind("v1/sync", 0) == 0) return true;
            return false;
        };
        while (!waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The pass holds no vault lock while it waits: both go through at once.
        if (c.lock)
            b().vault->shared().with_slot([](std::optional<OpenVault>& v) { v->state.reset(); });
        else
            save(b(), login_item("Typed meanwhile"));
        auto report = running.get();
        ASSERT_TRUE(report.has_value()) << report.error().message();
        EXPECT_EQ(report->locked, c.lock);
        if (c.lock) {
            EXPECT_EQ(report->applied, 0u);
            EXPECT_EQ(stored_items(), before);
        } else {
            EXPECT_EQ(report->pushed, 0u);
            EXPECT_EQ(report->pending, 1u);
            EXPECT_EQ(pending(b()), 1u);
            EXPECT_EQ(report->applied, 1u);
        }
    }
}

TEST_F(SyncPassTest, TheSyncRunsRotationStepRunsTheRealPassFirst) {
    save(a(), login_item("Mail"));
    const SpaceCall call{a().client, a().token(), a().vault->shared(), a().account.identity_epoch};
    auto report =
        finish_pending_rotations(call, sync_pass_over(a().vault->shared(), a().account.identity_epoch));
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->pushed, 1u);
    EXPECT_EQ(pending(a()), 0u);
}

// What one killed run reported: the titles of the items each device saved, and the counter
// values saved into one item on A, each sent only once its save had returned.
struct KilledRuns {
    std::vector<std::string> on_a, on_b;
    long counter = 0;
};

// Runs passes of both devices in a loop in a child process, saving items in between, and kills
// it at a random moment; `round` keeps the titles of each run apart.
void run_and_kill(Person& a, Person& b, const std::string& url, const vault::ItemId& counter, int round,
                  std::chrono::milliseconds after, KilledRuns& seen) {
    // SQLite connections must not cross a fork: the child opens the files itself.
    for (Person* p : {&a, &b}) (void)p->vault->shared().take();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        auto say = [&](const std::string& line) {
            const std::string text = line + "\n";
            if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(3);
        };
        a.vault->reopen();
        b.vault->reopen();
        // Fresh connections: the parent's stay untouched.
        auto client_a = ServiceClient::create(url, "1.2.3");
        auto client_b = ServiceClient::create(url, "1.2.3");
        if (!client_a || !client_b) ::_exit(2);
        say("R");
        // Odd runs start with A, even ones with B, so that kills land in both devices' passes.
        for (int k = 0;; ++k) {
            const std::string title = std::to_string(round) + "-" + std::to_string(k);
            const auto step_a = [&] {
                const auto saved = a.vault->shared().with_unlocked(
                    [&](OpenVault& v) { return vault::db::save_item(v, login_item("A " + title)); });
                if (saved) say("A A " + title);
                const long value = round * 1000L + k;
                const auto edited =
                    a.vault->shared().with_unlocked([&](OpenVault& v) -> vault::db::VaultResult<void> {
                        auto item = vault::db::read_item(v, counter);
                        if (!item) return std::unexpected(item.error());
                        item->title = vault::SecretString("Counter " + std::to_string(value));
                        return vault::db::save_item(v, *item);
                    });
                if (edited) say("C " + std::to_string(value));
                (void)run_sync_pass(a.vault->shared(),
                                    PushContext{*client_a, a.token(), a.account.identity_epoch});
            };
            const auto step_b = [&] {
                const auto saved = b.vault->shared().with_unlocked(
                    [&](OpenVault& v) { return vault::db::save_item(v, login_item("B " + title)); });
                if (saved) say("B B " + title);
                (void)run_sync_pass(b.vault->shared(),
                                    PushContext{*client_b, b.token(), b.account.identity_epoch});
            };
            if (round % 2) {
                step_a();
                step_b();
            } else {
                step_b();
                step_a();
            }
        }
    }
    ::close(fds[1]);
    // The moment counts from when the child has opened both vaults, however loaded the machine.
    std::string text;
    char buf[4096];
    while (text.find("R\n") == std::string::npos) {
        pollfd ready{fds[0], POLLIN, 0};
        const ssize_t n = ::poll(&ready, 1, 60'000) == 1 ? ::read(fds[0], buf, sizeof buf) : -1;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(text.find("R\n"), std::string::npos) << "the child never opened its vaults";
    std::this_thread::sleep_for(after);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself: " << status;
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("A ", 0) == 0) seen.on_a.push_back(line.substr(2));
        if (line.rfind("B ", 0) == 0) seen.on_b.push_back(line.substr(2));
        if (line.rfind("C ", 0) == 0) seen.counter = std::max(seen.counter, std::stol(line.substr(2)));
    }
}

TEST_F(SyncPassTest, PassesKilledAtRandomMomentsLoseNothing) {
    auto counter = login_item("Counter 0");
    save(a(), counter);
    pass_ok(a());
    pass_ok(b());
    const std::string url = s().url();
    std::mt19937 random(49);
    std::uniform_int_distribution<int> delay_ms(0, 400);
    KilledRuns seen;
    for (int round = 1; round <= 50; ++round) {
        run_and_kill(a(), b(), url, counter.id, round, std::chrono::milliseconds(delay_ms(random)), seen);
        if (HasFatalFailure()) return;
    }
    a().vault->reopen();
    b().vault->reopen();
    EXPECT_FALSE(seen.on_a.empty());
    EXPECT_FALSE(seen.on_b.empty());

    // Every save that returned is in its vault, and on the service or still queued.
    auto by_title = [](Person& p) {
        std::map<std::string, std::vector<vault::ItemId>> out;
        for (const auto& [id, entry] : items(p)) out[std::string(entry.first.title.view())].push_back(id);
        return out;
    };
    for (auto [p, titles] : {std::pair{&a(), &seen.on_a}, std::pair{&b(), &seen.on_b}}) {
        const auto local = by_title(*p);
        for (const auto& title : *titles) {
            ASSERT_TRUE(local.contains(title)) << title;
            const auto id = local.at(title).front();
            const bool queued = in_vault(*p, [&](OpenVault& v) {
                                    return vault::db::has_pending(v, vault::db::PendingTarget::content(id));
                                }).value_or(false);
            EXPECT_TRUE(queued || s().get(item_path(id.bytes), p->token()).status == 200) << title;
        }
    }

    for (Person* p : {&a(), &b()}) {
        auto client = ServiceClient::create(url, "1.2.3");
        ASSERT_TRUE(client.has_value());
        p->client = std::move(*client);
    }
    pass_ok(a());
    pass_ok(b());
    pass_ok(a());
    EXPECT_EQ(pending(a()), 0u);
    EXPECT_EQ(pending(b()), 0u);
    expect_same_vaults(a(), b());
    const auto all = by_title(a());
    for (const auto* titles : {&seen.on_a, &seen.on_b})
        for (const auto& title : *titles) EXPECT_TRUE(all.contains(title)) << title;
    for (const auto& [title, ids] : all) EXPECT_EQ(ids.size(), 1u) << title;
    const auto last = std::stol(std::string(items(a()).at(counter.id).first.title.view().substr(8)));
    EXPECT_GE(last, seen.counter);
    auto listing = decode_record<ManifestJson>(s().get("v1/sync/manifest", a().token()).body);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->items.size(), all.size());
}

TEST(PeopleUpsert, WritesOnlyNewOrChangedRows) {
    VaultHolder holder;
    auto upsert = [&](const std::vector<PersonJson>& people) {
        return holder.shared().with_slot(
            [&](std::optional<OpenVault>& v) { return upsert_people(*v, people); });
    };
    PersonJson ana;
    ana.id = id_of(0x30);
    ana.email = "ana@example.com";
    ana.name = "Ana";
    ana.avatar_version = 2;
    struct Case {
        const char* name;
        std::function<void(PersonJson&)> change;
        bool written;
    };
    const std::vector<Case> cases = {
        {"a new person", [](PersonJson&) {}, true},
        {"the same values", [](PersonJson&) {}, false},
        {"another e-mail", [](PersonJson& p) { p.email = "ana@example.org"; }, true},
        {"the name gone", [](PersonJson& p) { p.name.reset(); }, true},
        {"still no name", [](PersonJson&) {}, false},
        {"another avatar version", [](PersonJson& p) { p.avatar_version = 3; }, true},
        {"only keys changed", [](PersonJson& p) { p.signing_public_key.assign(32, 7); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(ana);
        auto written = upsert({ana});
        ASSERT_TRUE(written.has_value()) << written.error().message();
        EXPECT_EQ(*written, c.written);
    }
    ana.avatar_version = std::uint64_t{1} << 63;
    EXPECT_FALSE(upsert({ana}).has_value());
}

TEST(FanOut, AtMostSixTasksRunAtOnceAndEachRunsOnce) {
    constexpr std::size_t kTasks = 20;
    std::atomic<int> running{0}, most{0};
    std::vector<std::atomic<int>> runs(kTasks);
    std::latch six(kFanOut);
    run_fanned_out(kTasks, kFanOut, [&](std::size_t i) {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // The first six meet here, so six were in flight together.
        if (i < kFanOut) six.arrive_and_wait();
        ++runs[i];
        --running;
    });
    EXPECT_EQ(most.load(), static_cast<int>(kFanOut));
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(ReportText, ShowsEveryFieldInOrder) {
    SyncReport r;
    EXPECT_EQ(debug_text(r),
              "SyncReport { pushed: 0, applied: 0, conflicts: 0, failed: 0, pending: 0, locked: false, "
              "recovery: None, backup: None, circles_changed: false, devices_changed: false, "
              "account_changed: false, people_changed: false, invitations_changed: false }");
    r.pushed = 3;
    r.failed = 1;
    r.locked = true;
    r.recovery = PendingRecovery{id_of(0x11), "2026-01-02T03:04:05Z", "2026-01-09T03:04:05Z"};
    r.backup = BackupJson{{BackupInvitationJson{}, BackupInvitationJson{}}, {}};
    r.invitations_changed = true;
    EXPECT_EQ(
        debug_text(r),
        "SyncReport { pushed: 3, applied: 0, conflicts: 0, failed: 1, pending: 0, locked: true, "
        "recovery: Some(PendingRecovery { id: 11121314-1516-1718-191a-1b1c1d1e1f20, "
        "created_at: \"2026-01-02T03:04:05Z\", available_at: \"2026-01-09T03:04:05Z\" }), "
        "backup: Some(Backup { invitations: 2, keeping: 0 }), circles_changed: false, "
        "devices_changed: false, account_changed: false, people_changed: false, invitations_changed: true }");
}

}  // namespace
}  // namespace kestrava::sync::testing
