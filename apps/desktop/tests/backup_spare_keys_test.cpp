// The spare keys of a real vault file: which items are spare keys and whose, the loading that
// follows the session, keeper records, the entry a window shows and how invite outcomes land.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cctype>
#include <chrono>
#include <functional>

#include "backup/spare_keys.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "qt_waits.hpp"
#include "row_reads.hpp"
#include "session_fixture.hpp"

namespace kestrava::testing_support::spare_keys_test {
namespace {

using backup::SpareKey;

// Checks spare keys against real vault files opened in a session, and the keeper records and
// window entries against states built by hand. The fixture makes a vault, writes items and server
// rows into it, and can work out the spare keys by reading every live item, which is what the
// session observer's own list is compared with. A write to the vault is not seen by that list
// until it is loaded again or the change is published. After a publication the tests wait until
// the reading has settled, since it may run on another thread.
vault::ItemId item_id(std::uint8_t seed) {
    vault::ItemId id;
    id.bytes.fill(seed);
    return id;
}

vault::db::Id16 id16(std::uint8_t seed) {
    vault::db::Id16 id{};
    id.fill(seed);
    return id;
}

// Makes a well-formed code from the 16 key bytes seed, seed + 1 and so on, so a different seed
// gives a different code that still reads as valid.
std::string code_text(std::string_view prefix, std::uint8_t seed) {
    vault::Key16 key;
    for (std::size_t i = 0; i < 16; ++i) key.data()[i] = std::uint8_t(seed + i);
    return std::string(vault::format_secret_key(key, prefix).view());
}

// The item gets a fixed id in place of its new one, so a later step can save over it, trash it or
// give it a server row by its seed.
vault::Item account_item(std::uint8_t seed, std::string email, std::string code) {
    vault::AccountCode content;
    content.email = vault::SecretString(email);
    content.code = vault::SecretString(code);
    vault::Item item = vault::new_item(std::move(content), 1'700'000'000'000);
    item.id = item_id(seed);
    return item;
}

std::string lowered_with_blanks(std::string code) {
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // The cast matters because tolower is undefined for a negative char.
        out += char(std::tolower(static_cast<unsigned char>(code[i])));
        // A blank follows every fourth character and a dash between blanks every eighth:
        // "ABCDEFGH" becomes "abcd efgh - ".
        if (i % 4 == 3) out += i % 8 == 7 ? " - " : " ";
    }
    return out;
}

// Holds one account and its open vault at a time; opening another vault replaces both.
class SpareKeys : public SessionTest {
  protected:
    // A vault of an account with this e-mail, installed in the session.
    void open_vault(std::string email, const std::vector<vault::Item>& items) {
        account = vault::db::testing::make_real_account(kFixturePassword);
        account.row.email = std::move(email);
        // The number keeps a second vault of the same test from landing on the first one's file.
        const auto path = folder.path() / ("vault" + std::to_string(vaults_made++) + ".sqlite");
        auto v = vault::db::testing::set_up_vault(path, account);
        ASSERT_TRUE(v) << v.error().message();
        // Saved before the session gets the vault, so its first reading already finds them.
        for (const auto& item : items) ASSERT_TRUE(vault::db::save_item(*v, item).has_value());
        session::adopt_account_items(*globals, std::move(*v));
        ASSERT_TRUE(current().vault);
    }
    // What a reading of every live item finds now.
    std::vector<SpareKey> every_key() {
        // Goes through spare_key_of_item for each item and never looks at the session's list, so
        // it can serve as the measure for that list. With no open vault there are no keys.
        std::vector<SpareKey> keys;
        if (!current().vault) return keys;
        auto read =
            current().vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
                auto items = vault::db::list_items(v, vault::db::ItemFilter::Live);
                if (!items) return std::unexpected(items.error());
                for (const auto& item : *items) {
                    auto key = backup::spare_key_of_item(v, item);
                    // There are two layers here: an error means the item could not be judged,
                    // while an empty optional means it is simply no spare key.
                    if (!key) return std::unexpected(key.error());
                    if (*key) keys.push_back(**key);
                }
                return {};
            });
        EXPECT_TRUE(read.has_value());
        return keys;
    }
    void server_row(const vault::ItemId& id, vault::OwnerKind kind, const vault::db::Id16& owner,
                    std::uint32_t access_count) {
        vault::db::ServerItemRow row;
        row.id = id;
        row.version = 1;
        // The owner is what decides whose the key is. The grantee below is the account itself in
        // every row, also for items that belong to someone else.
        row.owner = {kind, owner};
        row.grantee = {vault::GranteeKind::User, account.row.id};
        row.level = vault::ShareLevel::Manage;
        row.permission = vault::ShareLevel::Manage;
        row.access_count = access_count;
        row.updated_at = 1;
        row.granted_by = owner;
        row.wrapped_key.ciphertext.assign(48, 0x5a);
        row.ciphertext.assign(40, 0x6b);
        auto stored = current().vault->with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::store_server_item(v, row, true); });
        ASSERT_TRUE(stored.has_value()) << stored.error().message();
    }
    std::optional<SpareKey> recognise(const vault::ItemId& id) {
        auto r = current().vault->with_unlocked(
            [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::optional<SpareKey>> {
                auto item = vault::db::read_item(v, id);
                if (!item) return std::unexpected(item.error());
                return backup::spare_key_of_item(v, *item);
            });
        EXPECT_TRUE(r.has_value());
        // A failed reading has already failed the test above, and then counts as no key.
        return r.value_or(std::nullopt);
    }
    backup::State& state() { return globals->get<backup::State>(); }
};

TEST_F(SpareKeys, WhichItemsAreSpareKeysAndWhose) {
    const std::string own = "zoë.ana@example.com";
    const std::string c1 = code_text(vault::kAccountKeyPrefix, 1);
    const std::string r1 = code_text(vault::kRecoveryCodePrefix, 2);
    vault::Login login;
    login.username = vault::SecretString(own);
    // A valid recovery code beside the account's own e-mail, so only the item being a login can
    // rule it out.
    login.password = vault::SecretString(r1);
    vault::Item login_item = vault::new_item(std::move(login), 1'700'000'000'000);
    login_item.id = item_id(0x10);

    // Who owns the item's server row: nobody as there is no row, the account, another person or a
    // space.
    enum class Row { None, Mine, Other, Space };
    struct Case {
        const char* name;
        vault::Item item;
        Row row;
        std::uint32_t row_count;
        std::optional<SpareKey> expected;
    };
    // The kind is 0 for an account key and 1 for a recovery code.
    const auto key = [](std::uint8_t seed, std::uint32_t count, std::uint8_t kind, bool mine) {
        return std::optional<SpareKey>(SpareKey{item_id(seed), count, kind, mine});
    };
    std::vector<Case> cases;
    cases.push_back({"a login holding a recovery code", login_item, Row::None, 0, std::nullopt});
    cases.push_back({"own account key, not yet synced", account_item(0x11, own, c1), Row::None, 0,
                     key(0x11, 1, 0, true)});
    cases.push_back({"recovery code typed lower case with blanks and dashes",
                     account_item(0x12, own, lowered_with_blanks(r1)), Row::None, 0, key(0x12, 1, 1, true)});
    // Only ASCII letters are compared without regard to case. The ë is the same in both spellings
    // here; in the next case it is not, and the item is no spare key.
    cases.push_back({"own e-mail differing only in ASCII case", account_item(0x13, "ZOë.Ana@EXAMPLE.com", r1),
                     Row::None, 0, key(0x13, 1, 1, true)});
    cases.push_back({"own e-mail differing in a non-ASCII letter's case",
                     account_item(0x14, "zoË.ana@example.com", r1), Row::None, 0, std::nullopt});
    cases.push_back(
        {"another e-mail", account_item(0x15, "bob@example.com", c1), Row::None, 0, std::nullopt});
    // On the account's own row the e-mail must match as well. On another person's row, in the next
    // two cases, it plays no part: the key counts either way, as one that is not the account's
    // own.
    cases.push_back({"another e-mail on the account's own row", account_item(0x16, "bob@example.com", c1),
                     Row::Mine, 2, std::nullopt});
    cases.push_back({"another person's item with another e-mail", account_item(0x17, "bob@example.com", r1),
                     Row::Other, 3, key(0x17, 3, 1, false)});
    cases.push_back({"another person's item with the own e-mail", account_item(0x18, own, c1), Row::Other, 2,
                     key(0x18, 2, 0, false)});
    // The e-mail and the code would both do, so it is the space as owner that rules this one out.
    cases.push_back({"a space's item", account_item(0x19, own, r1), Row::Space, 4, std::nullopt});
    // The account itself always has access, so a count below 1 is raised to 1.
    cases.push_back({"own row with access count 0 shows 1", account_item(0x1a, own, c1), Row::Mine, 0,
                     key(0x1a, 1, 0, true)});
    cases.push_back(
        {"own row with access count 3", account_item(0x1b, own, r1), Row::Mine, 3, key(0x1b, 3, 1, true)});
    cases.push_back({"a code that reads as neither", account_item(0x1c, own, "R1-NOT-A-CODE"), Row::None, 0,
                     std::nullopt});
    // The code must be complete: one missing character makes it no code at all.
    cases.push_back({"a code one character short", account_item(0x1d, own, r1.substr(0, r1.size() - 1)),
                     Row::None, 0, std::nullopt});

    std::vector<vault::Item> items;
    for (const auto& c : cases) items.push_back(c.item);
    open_vault(own, items);
    for (const auto& c : cases) {
        if (c.row == Row::None) continue;
        // A space gets the same owner id as the other person, so those rows differ in the owner's
        // kind alone.
        const auto owner = c.row == Row::Mine ? account.row.id : id16(0xb0);
        server_row(c.item.id, c.row == Row::Space ? vault::OwnerKind::Space : vault::OwnerKind::User, owner,
                   c.row_count);
    }
    std::vector<SpareKey> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recognise(c.item.id), c.expected);
        if (c.expected) expected.push_back(*c.expected);
    }

    // The load finds the same keys, in the vault's listing order.
    backup::start_spare_key_state(*globals);
    // A copy, so sorting it leaves the order in the session's state as it was. Both lists are
    // sorted because the vault need not list items in the order of the cases.
    auto loaded = state().spare_keys;
    const auto by_item = [](const SpareKey& a, const SpareKey& b) { return a.item < b.item; };
    std::ranges::sort(loaded, by_item);
    std::ranges::sort(expected, by_item);
    EXPECT_EQ(loaded, expected);
}

TEST_F(SpareKeys, LoadingNotifiesOnlyOnChangeAndALockClearsTheDeliveryBookkeeping) {
    // Started before any vault is open, so the vault opened below reaches it through the session.
    backup::start_spare_key_state(*globals);
    GlobalCounter notices(*globals, backup::State::kGlobalName);
    const std::string own = "ana@example.com";

    open_vault(own, {});
    EXPECT_TRUE(state().spare_keys.empty());
    EXPECT_EQ(notices.count, 0);  // no spare keys before, none now

    backup::load_spare_keys(*globals);
    EXPECT_EQ(notices.count, 0);

    // Written without telling the session, so the load that follows is what finds the new key.
    auto saved = current().vault->with_unlocked([&](vault::db::OpenVault& v) {
        return vault::db::save_item(v, account_item(0x21, own, code_text(vault::kRecoveryCodePrefix, 5)));
    });
    ASSERT_TRUE(saved.has_value());
    backup::load_spare_keys(*globals);
    EXPECT_EQ(notices.count, 1);
    ASSERT_EQ(state().spare_keys.size(), 1u);
    backup::load_spare_keys(*globals);  // the same contents again
    EXPECT_EQ(notices.count, 1);

    // A lock empties the list; the records and lists survive it.
    state().keeper_records[item_id(0x21)] = {std::nullopt, {}, 1};
    // Lists that exist but are empty are enough to see whether the lock drops them.
    state().backup.emplace();
    session::lock_session(*globals);
    EXPECT_TRUE(state().spare_keys.empty());
    // How many notices a lock gives is left open here; the loads below are measured from this
    // number.
    const int after_lock = notices.count;
    EXPECT_GT(after_lock, 1);
    EXPECT_EQ(state().keeper_records.size(), 1u);
    EXPECT_TRUE(state().backup.has_value());

    // Locked with nothing to clear: nobody hears of a load.
    backup::load_spare_keys(*globals);
    EXPECT_EQ(notices.count, after_lock);
    // Locked with given-up invitations and attempts: cleared, and the observers hear of it.
    state().given_up.insert(id16(1));
    // One entry in each of the two collections. Clearing both together gives a single notice.
    state().delivery_attempts[id16(2)] = 3;
    backup::load_spare_keys(*globals);
    EXPECT_EQ(notices.count, after_lock + 1);
    EXPECT_TRUE(state().given_up.empty());
    EXPECT_TRUE(state().delivery_attempts.empty());
}

// The list the session observer keeps, publication after publication, against a reading of
// every live item; and how much of the vault each publication reads.
TEST_F(SpareKeys, TheObserverFollowsEachPublicationAsAFullReadingWouldWithoutReadingEveryItem) {
    const std::string own = "ana@example.com";
    // Enough logins that reading the whole vault stands out from reading the few items a
    // publication names.
    constexpr int kLogins = 150;
    const auto login_id = [](int n) {
        vault::ItemId id;
        id.bytes.fill(0xe0);
        // The first byte tells the logins apart, and 150 of them fit in it. The other bytes keep
        // these ids away from those of account_item, which repeat the seed in every byte.
        id.bytes[0] = std::uint8_t(n);
        return id;
    };
    std::vector<vault::Item> logins;
    for (int n = 0; n < kLogins; ++n) {
        vault::Login login;
        login.username = vault::SecretString(own);
        login.password = vault::SecretString("pw" + std::to_string(n));
        vault::Item item = vault::new_item(std::move(login), 1'700'000'000'000);
        item.id = login_id(n);
        logins.push_back(std::move(item));
    }
    const std::string c1 = code_text(vault::kAccountKeyPrefix, 1);
    const std::string r1 = code_text(vault::kRecoveryCodePrefix, 2);
    // Changes the vault without publishing. The loop below publishes once for each step, so a step
    // with two writes is still one publication.
    const auto in_vault = [&](auto&& change) {
        auto done = current().vault->with_unlocked(
            [&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> { return change(v); });
        ASSERT_TRUE(done.has_value()) << done.error().message();
    };
    const auto save = [&](const vault::Item& item) {
        in_vault([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
    };
    const auto open_with = [&](std::vector<vault::Item> items) {
        // The logins go in first, so the spare keys lie behind all of them.
        items.insert(items.begin(), logins.begin(), logins.end());
        open_vault(own, items);
    };

    struct Step {
        const char* name;
        std::function<void()> act;
        // Whether the list of spare keys differs after the step, and so whether one notice is due.
        bool list_changes;
        bool read_listed_only;  // a publication that names its items, following the last one
    };
    const std::vector<Step> steps = {
        {"an unlock reads every item", [&] { open_with({account_item(0x21, own, c1)}); }, true, false},
        {"a login edited", [&] { save(logins[5]); }, false, true},
        {"an account key added", [&] { save(account_item(0x22, own, r1)); }, true, true},
        {"a spare key saved again as another kind keeps its place",
         [&] { save(account_item(0x21, own, r1)); }, true, true},
        {"a spare key trashed",
         [&] { in_vault([&](auto& v) { return vault::db::mark_item_trashed(v, item_id(0x21), 5); }); }, true,
         true},
        {"restored to its place",
         [&] { in_vault([&](auto& v) { return vault::db::mark_item_restored(v, item_id(0x21)); }); }, true,
         true},
        {"purged and made again, it comes last",
         [&] {
             // The id and the content are the same as before, but the new row has lost the old
             // place, so a list that only updated the entry by its id would have the wrong order.
             in_vault([&](auto& v) { return vault::db::purge_item(v, item_id(0x21)); });
             save(account_item(0x21, own, r1));
         },
         true, true},
        {"another person's spare key and its server row",
         [&] {
             save(account_item(0x23, "bob@example.com", c1));
             server_row(item_id(0x23), vault::OwnerKind::User, id16(0xb0), 2);
         },
         true, true},
        {"only its server row's access count changes",
         [&] { server_row(item_id(0x23), vault::OwnerKind::User, id16(0xb0), 5); }, true, true},
        {"a server row of a login",
         [&] { server_row(login_id(7), vault::OwnerKind::User, account.row.id, 2); }, false, true},
        {"a spare key purged",
         [&] { in_vault([&](auto& v) { return vault::db::purge_item(v, item_id(0x22)); }); }, true, true},
        {"a key added in a publication that names no item",
         [&] {
             // The publication names no item, so only a reading of the whole vault can find this
             // key.
             save(account_item(0x24, own, c1));
             // A row whose key is not an item id makes the publication read as "everything".
             in_vault([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
                 // The row is removed again at once, so nothing of it stays in the vault.
                 auto done = v.connection.exec(
                     "INSERT INTO items (id, nonce, ciphertext) VALUES (x'00', x'00', x'00');"
                     "DELETE FROM items WHERE id = x'00';");
                 if (!done)
                     return std::unexpected(vault::db::VaultError(vault::db::VaultErrorKind::Database));
                 return {};
             });
         },
         true, false},
        {"a lock empties the list", [&] { session::lock_session(*globals); }, true, false},
        {"an unlock of another vault", [&] { open_with({account_item(0x31, own, r1)}); }, true, false},
        {"a login added after it", [&] { save(logins[0]); }, false, true},
    };

    backup::start_spare_key_state(*globals);
    GlobalCounter notices(*globals, backup::State::kGlobalName);
    std::vector<SpareKey> before = every_key();
    int expected_notices = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        int rows = 0, on_main = 0;
        // After the lock step there is no vault to publish from. Locking has to empty the list by
        // itself.
        if (current().vault) {
            // Created after the step's own writes and before the publication, so that it is the
            // publication whose reads are counted.
            testing_support::RowReads reads(*current().vault);
            session::notify_vault_changed(*globals);
            rows = reads.rows();
            on_main = reads.rows_here();
        }
        // A publication that names no item is read on a thread of its own.
        ASSERT_TRUE(testing_support::wait_with_events([&] { return backup::spare_keys_settled(*globals); },
                                                      std::chrono::seconds(20), {"the spare keys read"}));
        const std::vector<SpareKey> now = every_key();
        EXPECT_EQ(state().spare_keys, now);
        // Guards the table itself: a step that did not do what it claims would make the checks
        // below mean nothing.
        ASSERT_EQ(now != before, step.list_changes) << "the step changes what it says";
        // One notice for the whole step, also for an unlock, where the vault is installed and then
        // published once more.
        if (step.list_changes) ++expected_notices;
        EXPECT_EQ(notices.count, expected_notices);
        if (step.read_listed_only) {
            ASSERT_TRUE(current().changed && !current().changed->all);
            // With 150 logins the limit is 37 rows, far fewer than a reading of every item would
            // need.
            EXPECT_LT(rows, kLogins / 4) << "a publication of a few items reads a few rows";
            EXPECT_EQ(on_main, 0) << "and reads them aside, not on the main thread";
        }
        before = now;
    }
}

// The publications that come while a reading of a few items is under way, or before it starts,
// are read in their turn: nothing written meanwhile is lost, and none is read on the main thread.
TEST_F(SpareKeys, WhatIsPublishedWhileAFewItemsAreReadAsideIsNotLost) {
    const std::string own = "ana@example.com";
    open_vault(own, {account_item(0x21, own, code_text(vault::kAccountKeyPrefix, 1))});
    backup::start_spare_key_state(*globals);
    const auto settle = [&] {
        ASSERT_TRUE(testing_support::wait_with_events([&] { return backup::spare_keys_settled(*globals); },
                                                      std::chrono::seconds(20), {"the spare keys read"}));
    };
    // The first reading has to be over, or it could pick up the changes below and hide a lost one.
    settle();
    ASSERT_EQ(state().spare_keys, every_key());
    // Each step's changes, each published at once; `turns` of the event loop between them.
    struct Step {
        const char* name;
        int turns;
    };
    // With no turn between them, the next change is published before the event loop has run at
    // all. With one or three turns it may come while a reading is under way or just after one.
    const Step steps[] = {{"one turn after the other", 0}, {"a turn between", 1}, {"a few turns between", 3}};
    // Runs on through all three steps, so no id is used twice as a new item.
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        for (int change = 0; change < 4; ++change, ++n) {
            auto done =
                current().vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
                    // Every fourth change trashes the item saved just before it: change 3 trashes
                    // 0x32, which change 2 added. A reading that handled the two in the wrong
                    // order would keep a key that is gone. Each step thus ends with two more keys
                    // than it began with.
                    if (n % 4 == 3)
                        return vault::db::mark_item_trashed(v, item_id(std::uint8_t(0x30 + n - 1)), 5);
                    return vault::db::save_item(
                        v, account_item(std::uint8_t(0x30 + n), own,
                                        code_text(vault::kRecoveryCodePrefix, std::uint8_t(n + 2))));
                });
            ASSERT_TRUE(done.has_value());
            testing_support::RowReads reads(*current().vault);
            session::notify_vault_changed(*globals);
            EXPECT_EQ(reads.rows_here(), 0) << "nothing read on the main thread";
            // Lets a finished reading hand over its result, but does not wait for one.
            for (int t = 0; t < step.turns; ++t) QCoreApplication::processEvents();
        }
        settle();
        EXPECT_EQ(state().spare_keys, every_key());
    }
}

// The count is never below 1: a missing row, a stored 0 and a locked vault all give 1. The later
// server_row call for the same id takes the place of the earlier row.
TEST_F(SpareKeys, AccessCountsComeFromTheServerRow) {
    open_vault("ana@example.com",
               {account_item(0x31, "ana@example.com", code_text(vault::kAccountKeyPrefix, 7))});
    EXPECT_EQ(backup::item_access_count(*globals, item_id(0x31)), 1u);  // no row
    server_row(item_id(0x31), vault::OwnerKind::User, account.row.id, 0);
    EXPECT_EQ(backup::item_access_count(*globals, item_id(0x31)), 1u);  // a count of 0
    server_row(item_id(0x31), vault::OwnerKind::User, account.row.id, 4);
    EXPECT_EQ(backup::item_access_count(*globals, item_id(0x31)), 4u);
    session::lock_session(*globals);
    EXPECT_EQ(backup::item_access_count(*globals, item_id(0x31)), 1u);  // no open vault
}

// The name and the person id both come from `person`, so a number is enough to tell who ended up
// in a record.
sync::PersonGrant grant(std::string email, std::uint8_t person, bool owner, bool me, bool deleted = false) {
    sync::PersonGrant p;
    p.email = std::move(email);
    p.name = "N" + std::to_string(person);
    p.person = id16(person);
    p.owner = owner;
    p.me = me;
    p.deleted = deleted;
    return p;
}

sync::CheckedInvitation invitation(std::uint8_t id, const vault::ItemId& item, std::string email) {
    sync::CheckedInvitation inv;
    inv.invitation = id16(id);
    inv.item = item.bytes;
    inv.email = std::move(email);
    return inv;
}

TEST(SpareKeyEntry, OwnKeyOfTheKindWithCurrentKeepersOnly) {
    backup::State state;
    const auto kept = item_id(0x41), mine = item_id(0x42), other_kind = item_id(0x43);
    // The kept key comes first and has the kind asked for, so picking by kind alone would return
    // the wrong one.
    state.spare_keys = {{kept, 5, 1, false}, {other_kind, 2, 0, true}, {mine, 3, 1, true}};
    state.keeper_records[mine] = {
        std::nullopt, {{"bia@example.com", "Bia", id16(7)}}, 2};  // before a keeper joined
    state.backup = sync::Backup{{invitation(1, mine, "cid@example.com"), invitation(2, kept, "x@example.com"),
                                 invitation(3, mine, "dan@example.com")},
                                {}};
    auto entry = backup::spare_key_entry(state, 1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->item, mine);
    EXPECT_TRUE(entry->keepers.empty());  // stale: access count rose to 3
    // The access count of 3 without the account itself. It comes from the key and not from the
    // record, so it is right even while the keepers are stale.
    EXPECT_EQ(entry->other_holders, 2u);
    // Only the invitations for this item, in list order; the one for the kept key is left out.
    ASSERT_EQ(entry->invitations.size(), 2u);
    EXPECT_EQ(entry->invitations[0].email, "cid@example.com");
    EXPECT_EQ(entry->invitations[1].email, "dan@example.com");

    // Now the record's count equals the key's, so its keeper may be shown.
    state.keeper_records[mine].access_count = 3;
    entry = backup::spare_key_entry(state, 1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->keepers.size(), 1u);

    // Removes the entry of kind 0, the only account key in the list.
    state.spare_keys.erase(state.spare_keys.begin() + 1);  // no own account key any more
    EXPECT_FALSE(backup::spare_key_entry(state, 0));
}

TEST(RecordItemKeepers, OwnerAndKeepersFromTheAccessList) {
    backup::State state;
    sync::ItemAccess access;
    // Five people give one owner and two keepers: the account itself and the deleted person are
    // left out of the record, and the owner is stored apart from the keepers.
    access.people = {grant("me@example.com", 1, false, true), grant("owner@example.com", 2, true, false),
                     grant("bia@example.com", 3, false, false),
                     grant("gone@example.com", 4, false, false, true),
                     grant("cid@example.com", 5, false, false)};
    backup::record_item_keepers(state, item_id(0x51), access, 4);
    const auto& record = state.keeper_records.at(item_id(0x51));
    ASSERT_TRUE(record.owner);
    EXPECT_EQ(record.owner->email, "owner@example.com");
    ASSERT_EQ(record.keepers.size(), 2u);
    EXPECT_EQ(record.keepers[0].email, "bia@example.com");
    EXPECT_EQ(record.keepers[1].email, "cid@example.com");
    EXPECT_EQ(record.access_count, 4u);

    // An empty access list also empties the record; nothing of the earlier one is merged in.
    backup::record_item_keepers(state, item_id(0x51), sync::ItemAccess{}, 1);  // replaces the record
    EXPECT_FALSE(state.keeper_records.at(item_id(0x51)).owner);
    EXPECT_TRUE(state.keeper_records.at(item_id(0x51)).keepers.empty());
}

TEST(RecordKeepers, InvitationsReplaceInPlaceAndAccessListsDropTheirInvitations) {
    globals::Globals globals;
    const auto key = item_id(0x61), other = item_id(0x62);
    backup::record_keepers(globals, key, invitation(1, key, "bea@example.com"));
    auto& state = globals.get<backup::State>();
    ASSERT_TRUE(state.backup);  // created by the first invitation
    state.backup->invitations.push_back(invitation(2, other, "bea@example.com"));
    state.backup->invitations.push_back(invitation(3, key, "cid@example.com"));
    state.backup->invitations.push_back(invitation(4, key, "bea@example.com"));  // a second copy
    state.backup->invitations.push_back(
        invitation(5, key, "Bea@example.com"));  // another address, byte for byte

    // Invitation 9 takes the place of 1, which has the same item and address, and the second copy,
    // 4, is removed. Number 2 stays because it is for another item, 3 because it is for another
    // person, and 5 because its address differs in one capital letter.
    backup::record_keepers(globals, key, invitation(9, key, "bea@example.com"));
    const auto ids = [&] {
        std::vector<std::uint8_t> out;
        for (const auto& inv : globals.get<backup::State>().backup->invitations)
            out.push_back(inv.invitation[0]);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::uint8_t>{9, 2, 3, 5}));

    sync::ItemAccess access;
    // The address from the access list is trimmed and put in lower case before it is compared, so
    // it matches invitation 9. The invitation's own address is taken as it stands, which is why 5,
    // with its capital B, stays in the list.
    access.people = {grant(" BEA@example.com ", 7, false, false)};
    backup::record_keepers(globals, key, access);
    EXPECT_EQ(ids(), (std::vector<std::uint8_t>{2, 3, 5}));  // only this item's invitation of that person
    const auto& record = globals.get<backup::State>().keeper_records.at(key);
    ASSERT_EQ(record.keepers.size(), 1u);
    EXPECT_EQ(record.keepers[0].person, id16(7));
    EXPECT_EQ(record.access_count, 1u);  // no open vault: 1
}

}  // namespace
}  // namespace kestrava::testing_support::spare_keys_test
