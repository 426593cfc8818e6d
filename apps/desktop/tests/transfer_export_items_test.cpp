// Which items an export takes from a real vault: archived ones yes, trashed ones never, items of
// a space the account does not see left out; a service row that cannot be read fails the read
// instead of dropping the item without a word.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "transfer/export/export_items.hpp"
#include "transfer_import_support.hpp"

namespace kestrava::transfer::exporting {
namespace {

// Fills a real vault with notes, gives some of them service rows, and reads them back through
// read_export_items under the vault's lock. Whether a note comes back depends on its trash mark
// and on who owns its service row; a note without a row counts as the account's own. One test
// compares the titles that come back, the other breaks the table of service rows and expects an
// error in place of a shorter list.
vault::Item note(std::string_view title) {
    auto item = vault::new_item(vault::SecureNote{});
    item.title = title;
    return item;
}

// The owner's id is one byte repeated, so 0xa0 and 0x5a name two different owners. The grantee is
// a User with that same id even when the owner is a Space.
vault::db::ServerItemRow row_owned_by(const vault::ItemId& id, vault::MemberKind kind, std::uint8_t fill) {
    vault::db::ServerItemRow row;
    row.id = id;
    row.version = 1;
    row.key_epoch = 1;
    row.owner = vault::Owner{kind, {}};
    row.owner.id.fill(fill);
    row.grantee = vault::Grantee{vault::GranteeKind::User, row.owner.id};
    row.wrapped_key.ciphertext.assign(48, 0x01);  // the stored form needs a wrapped key's shape
    return row;
}

TEST(ExportItems, ArchivedInTrashedOutUnseenSpacesOut) {
    testing_support::VaultHolder holder;
    auto live = note("Live"), archived = note("Archived"), trashed = note("Trashed"), synced = note("Synced"),
         in_space = note("In a space");
    archived.archived_at = 1'700'000'000'000;
    auto read = holder.shared->with_unlocked(
        [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::vector<std::string>> {
            for (const auto* item : {&live, &archived, &trashed, &synced, &in_space})
                if (auto r = vault::db::save_item(v, *item); !r) return std::unexpected(r.error());
            // Trashing works on a stored item, so it follows the saves.
            if (auto r = vault::db::mark_item_trashed(v, trashed.id, 1'700'000'000'000); !r)
                return std::unexpected(r.error());
            // A service row alone does not exclude an item: this one is owned by a User and stays
            // in.
            if (auto r = vault::db::store_server_item(
                    v, row_owned_by(synced.id, vault::MemberKind::User, 0xa0), true);
                !r)
                return std::unexpected(r.error());
            // No space with this id is cached in the vault, so the account does not see it and the
            // item is left out.
            if (auto r = vault::db::store_server_item(
                    v, row_owned_by(in_space.id, vault::MemberKind::Space, 0x5a), true);
                !r)
                return std::unexpected(r.error());
            auto items = read_export_items(v);
            // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
            // return one. After a failure the empty list below makes the title comparison fail as
            // well.
            EXPECT_TRUE(items.has_value()) << items.error().message();
            std::vector<std::string> titles;
            for (const auto& item : items.value_or(std::vector<vault::Item>{}))
                titles.emplace_back(item.title.view());
            // The order of the read is not part of the rule, so both sides are compared sorted.
            std::ranges::sort(titles);
            return titles;
        });
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, (std::vector<std::string>{"Archived", "Live", "Synced"}));
}

TEST(ExportItems, AnUnreadableServiceRowFailsTheRead) {
    testing_support::VaultHolder holder;
    auto item = note("Live");
    auto done = holder.shared->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        if (auto r = vault::db::save_item(v, item); !r) return r;
        // Dropping the table makes the query itself fail, which is different from finding no row:
        // an item without a row is exported.
        EXPECT_EQ(sqlite3_exec(v.connection.handle(), "DROP TABLE server_items", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        auto items = read_export_items(v);
        EXPECT_FALSE(items.has_value()) << "an item is never left out because its row could not be read";
        return {};
    });
    // This covers the unlock and the save; the failed read is checked inside the lambda.
    ASSERT_TRUE(done.has_value());
}

}  // namespace
}  // namespace kestrava::transfer::exporting
