// Destinations of new items, unsent changes and the built-in group check, on a real vault.sqlite.
#include "kestrava/sync/spaces/destinations.hpp"

#include <gtest/gtest.h>

#include "circle_support.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "vault_holder.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;
using vault::db::PendingTarget;

struct DestinationsFixture {
    VaultHolder holder;

    // Callers use ASSERT macros inside f. These end in a plain return, so the lambdas passed here
    // must return void.
    template <typename F>
    void locked(F&& f) {
        under_lock(holder.shared(), std::forward<F>(f));
    }
    // Makes the item one that the server already holds, owned by and granted to the account itself
    // with all epochs at 1. Callers vary only the id and the rekey mark.
    void server_row(OpenVault& v, const IdBytes& item, bool rekey_pending) {
        vault::db::ServerItemRow row;
        row.id = vault::ItemId{item};
        row.version = 1;
        row.key_epoch = 1;
        row.item_key_epoch = 1;
        row.owner = vault::Owner{vault::MemberKind::User, holder.row().id};
        row.grantee = vault::Grantee{vault::GranteeKind::User, holder.row().id};
        // Filler bytes: nothing in these tests opens the item key, so it need not be a real
        // wrapped one.
        row.wrapped_key.ciphertext = Bytes(48, 1);
        row.rekey_pending = rekey_pending;
        ASSERT_TRUE(vault::db::store_server_item(v, row, true).has_value());
    }
};

TEST(Destinations, NewItemsOnlyAndTheLastChoiceWins) {
    DestinationsFixture f;
    const IdBytes item = id_of(0x01), held = id_of(0x02);
    f.locked([&](OpenVault& v) {
        ASSERT_TRUE(set_item_destination(v, item, id_of(0xa1)).has_value());
        // The second call replaces the first choice without an error, so the read below gives 0xb1
        // and not 0xa1.
        ASSERT_TRUE(set_item_destination(v, item, id_of(0xb1)).has_value());
        EXPECT_EQ(vault::db::read_destination(v, vault::ItemId{item}).value(),
                  std::optional<IdBytes>(id_of(0xb1)));

        // A server row is what makes this item no longer new, and so what makes the call below
        // refuse.
        f.server_row(v, held, false);
        // Written straight to the table, because set_item_destination refuses an item with a
        // server row. It gives the refusal an existing choice that it must leave as it was.
        ASSERT_TRUE(vault::db::store_destination(v.connection, vault::ItemId{held}, id_of(0xa1)).has_value());
        auto refused = set_item_destination(v, held, id_of(0xb1));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), move_required_error());
        // The comparison above ties the refusal to the shared helper; this one pins the status and
        // the code word, so a change inside the helper is noticed too.
        EXPECT_TRUE(refused.error().is_api(409, "move_required"));
        EXPECT_EQ(vault::db::read_destination(v, vault::ItemId{held}).value(),
                  std::optional<IdBytes>(id_of(0xa1)));

        // An empty destination takes the choice back: afterwards the item reads as having none.
        ASSERT_TRUE(set_item_destination(v, item, std::nullopt).has_value());
        EXPECT_FALSE(vault::db::read_destination(v, vault::ItemId{item}).value().has_value());
    });
}

TEST(Destinations, UnsentChanges) {
    struct Case {
        const char* name;
        std::optional<PendingTarget::Kind> pending;
        std::optional<bool> server_rekey;  // none: no server row
        bool unsent;
    };
    // With no server row the item counts as unsent even though nothing is pending. Over a settled
    // row, a pending trash, content or restore makes it unsent, and so does the rekey mark alone.
    const Case cases[] = {
        {"no pending rows, no server row", std::nullopt, std::nullopt, true},
        {"pending trash over a settled server row", PendingTarget::Kind::Trash, false, true},
        {"pending content", PendingTarget::Kind::Content, false, true},
        {"pending restore", PendingTarget::Kind::Restore, false, true},
        {"settled server row", std::nullopt, false, false},
        {"key waiting to be sent again", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new vault for each case, since the item id is the same in all of them and a row left
        // behind would change the next answer.
        DestinationsFixture f;
        const IdBytes item = id_of(0x10);
        const vault::ItemId id{item};
        f.locked([&](OpenVault& v) {
            // The optional decides whether there is a row at all and its value only the rekey
            // mark, so a case with false still stores one.
            if (c.server_rekey) f.server_row(v, item, *c.server_rekey);
            if (c.pending) {
                // Whatever is neither Trash nor Content becomes a restore here, so a case with a
                // further kind needs its own branch.
                const PendingTarget t = *c.pending == PendingTarget::Kind::Trash ? PendingTarget::trash(id)
                                        : *c.pending == PendingTarget::Kind::Content
                                            ? PendingTarget::content(id)
                                            : PendingTarget::restore(id);
                ASSERT_TRUE(vault::db::queue_pending_change(v.connection, t).has_value());
            }
            auto unsent = item_has_unsent_changes(v, item);
            ASSERT_TRUE(unsent.has_value());
            EXPECT_EQ(*unsent, c.unsent);
        });
    }
}

TEST(Destinations, BuiltInGroupAgainstTheServiceRecord) {
    DestinationsFixture f;
    const auto& own_key = f.holder.keyset().signing_key;
    const IdBytes own = f.holder.row().id;
    // Two spaces that differ in one point: the first has the built-in group everyone below, at
    // epoch 3, and the second has none.
    const LocalCircle space = local_circle(id_of(0x10), id_of(0x10), 1);
    const LocalCircle bare = local_circle(id_of(0x11), id_of(0x11), 2);
    const LocalCircle everyone = local_circle(id_of(0x20), space.id, 3, 3);
    OJson sys = group_record(everyone, own_key, own);
    // The system mark makes this record the built-in group. Its key is granted to the space, at
    // the space's epoch and public key, and signed by the account.
    sys["system"] = true;
    sys["spaceKey"] = group_grant(everyone, vault::Member{vault::MemberKind::Space, space.id}, space.epoch,
                                  space.public_key, own_key, own);

    struct Case {
        const char* name;
        IdBytes space;
        // The epoch that the service's record gives for the built-in group; none means that the
        // record names no such group.
        std::optional<std::uint64_t> record_epoch;
        bool skip;
        bool stale;
    };
    // Epoch 3 against 3 passes and 4 against 3 is stale. A group known to one side only is stale
    // too, while none on both sides agrees. The skipped case repeats the stale 4 and passes.
    const Case cases[] = {
        {"same epoch", space.id, 3, false, false},
        {"record at epoch 4, local at 3", space.id, 4, false, true},
        {"record names none, one exists", space.id, std::nullopt, false, true},
        {"none on either side", bare.id, std::nullopt, false, false},
        {"record names one, none locally", bare.id, 1, false, true},
        {"skipped", space.id, 4, true, false},
    };
    // Cached once for all the cases, which differ only in what they ask about these three rows.
    f.locked([&](OpenVault& v) {
        ASSERT_TRUE(cache_circles(v, {space_row(space_record(space, own_key, own)),
                                      space_row(space_record(bare, own_key, own)), group_row(sys)})
                        .has_value());
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.locked([&](OpenVault& v) {
            auto r = check_built_in_group(v, c.space, c.record_epoch, c.skip);
            if (c.stale) {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error(), stale_circles_error());
                EXPECT_TRUE(r.error().is_api(409, "stale_circles"));
            } else {
                EXPECT_TRUE(r.has_value());
            }
        });
    }
    // Skipping reads nothing: it answers even with no circles cached.
    f.locked([&](OpenVault& v) {
        ASSERT_TRUE(cache_circles(v, {}).has_value());
        EXPECT_TRUE(check_built_in_group(v, space.id, 9, true).has_value());
    });
    // These two need no vault: they only pin the status and code word that the helpers build.
    EXPECT_TRUE(forbidden_error().is_api(403, "forbidden"));
    EXPECT_TRUE(stale_key_error().is_api(409, "stale_key"));
}

}  // namespace
}  // namespace kestrava::sync::testing
