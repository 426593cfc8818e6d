// What the move-to-space pane reads of a real vault.sqlite: the space an item is in from its
// server copy and the cached spaces (signed in the test), the spaces it may go to, the first
// item's header, and nothing at all while the vault is locked.
#include <gtest/gtest.h>

#include "../../../sync/tests/circle_support.hpp"
#include "command/move_to/item_places.hpp"
#include "command_test_support.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "transfer_import_support.hpp"

namespace kestrava::command::move_to {
namespace {

namespace st = sync::testing;

// The raw bytes behind test_id, so an id written in SetUp and one expected in a test agree when
// the argument does: 0x10 is Family in both places. 0x70 stands for a space that is never cached
// and 0x90 for an item that is never saved.
vault::IdBytes numbered(std::uint8_t first) {
    return testing_support::test_id(first).bytes;
}

vault::Item titled_note(std::string title) {
    auto item = vault::new_item(vault::SecureNote{});
    item.title = vault::SecretString(title);
    return item;
}

// The callers vary the item and its owner: kind User with the account's id for a personal item,
// kind Space with the space's id for one in a space. The places expected below follow from that
// owner alone; the wrapped key is 48 filler bytes.
vault::db::ServerItemRow owned_by(const vault::ItemId& id, vault::MemberKind kind,
                                  const vault::IdBytes& owner) {
    vault::db::ServerItemRow row;
    row.id = id;
    row.version = 1;
    row.key_epoch = 1;
    row.owner = vault::Owner{kind, owner};
    row.grantee = vault::Grantee{vault::GranteeKind::User, owner};
    row.wrapped_key.ciphertext.assign(48, 0x01);
    return row;
}

class MoveItemPlaces : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& own = holder.account;
        const auto family = st::local_circle(numbered(0x10), numbered(0x10), 2, 3);
        const auto work = st::local_circle(numbered(0x20), numbered(0x20), 4, 1);
        const auto club = st::local_circle(numbered(0x30), numbered(0x30), 5, 2);
        auto f = st::space_record(family, own.keyset.signing_key, own.row.id, "member");
        f["name"] = "Family";
        // Family's circle is built with 3 as its last number and the grant says epoch 3, so the
        // key counts as held. Club below pairs 2 with a grant of epoch 1, and Work gets no "key"
        // entry at all.
        f["key"] = grant_at(3);
        auto w = st::space_record(work, own.keyset.signing_key, own.row.id, "admin");
        w["name"] = "Work";
        auto c = st::space_record(club, own.keyset.signing_key, own.row.id, "owner");
        c["name"] = "Club";
        c["key"] = grant_at(1);  // an earlier epoch's grant
        // A failing ASSERT in here leaves only the lambda, not SetUp, but gtest still records it
        // as fatal and skips the test body.
        st::under_lock(*holder.shared, [&](vault::db::OpenVault& v) {
            for (const auto* item : {&personal, &in_family, &in_unknown, &unsynced, &card})
                ASSERT_TRUE(vault::db::save_item(v, *item).has_value());
            ASSERT_TRUE(vault::db::store_server_item(
                v, owned_by(personal.id, vault::MemberKind::User, own.row.id), true));
            ASSERT_TRUE(vault::db::store_server_item(
                v, owned_by(in_family.id, vault::MemberKind::Space, family.id), true));
            ASSERT_TRUE(vault::db::store_server_item(
                v, owned_by(in_unknown.id, vault::MemberKind::Space, numbered(0x70)), true));
            // The second test indexes the spaces in this order. The owner of in_unknown, 0x70, is
            // left out, so that item has a server copy whose space has no cached name.
            ASSERT_TRUE(
                st::cache_circles(v, {st::space_row(f), st::space_row(w), st::space_row(c)}).has_value());
        });
    }

    // The wrapped key and the signature are filler; only the epoch varies. Family is still
    // expected to report its key as granted, so that flag speaks of a grant for the current epoch,
    // not of a key that was opened.
    st::OJson grant_at(std::uint64_t epoch) const {
        return st::OJson{{"keyEpoch", epoch},
                         {"granteeKeyEpoch", 1},
                         {"wrappedKey", st::b64u(std::vector<std::uint8_t>(80, 1))},
                         {"wrappedBy", st::id_text(holder.account.row.id)},
                         {"signature", st::b64u(std::vector<std::uint8_t>(64, 2))}};
    }

    testing_support::VaultHolder holder;
    vault::Item personal = titled_note("Own");
    vault::Item in_family = titled_note("Shared");
    vault::Item in_unknown = titled_note("Elsewhere");
    vault::Item unsynced = titled_note("");
    vault::Item card = [] {
        auto item = vault::new_item(vault::CreditCard{});
        item.title = "Visa";
        std::get<vault::CreditCard>(item.content).number = vault::SecretString("4111111111111111");
        return item;
    }();
};

// No place is the answer for three different situations: a personal item, an item without a server
// copy and an unknown id. A space missing from the cache is still a place, with the id from the
// server copy and an empty name.
TEST_F(MoveItemPlaces, TheServerCopyNamesTheSpace) {
    auto& vault = *holder.shared;
    struct Case {
        const char* name;
        vault::ItemId item;
        std::optional<MoveDestination> place;
    };
    const Case cases[] = {
        {"a person's own item", personal.id, std::nullopt},
        {"an item of Family", in_family.id, MoveDestination{std::nullopt, "Family", numbered(0x10)}},
        {"a space not cached here", in_unknown.id, MoveDestination{std::nullopt, "", numbered(0x70)}},
        {"no server copy yet", unsynced.id, std::nullopt},
        {"an id the vault does not have", vault::ItemId{numbered(0x90)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_item_space(vault, c.item), c.place);
    }
}

TEST_F(MoveItemPlaces, TheSpacesCarryWhetherTheirCurrentKeyIsHeld) {
    const auto spaces = read_visible_spaces(*holder.shared);
    ASSERT_EQ(spaces.size(), 3u);
    EXPECT_EQ(spaces[0].name, "Family");
    EXPECT_TRUE(spaces[0].key_granted) << "a member with the current grant";
    EXPECT_EQ(spaces[1].name, "Work");
    EXPECT_FALSE(spaces[1].key_granted) << "an admin without a grant";
    EXPECT_EQ(spaces[2].name, "Club");
    EXPECT_FALSE(spaces[2].key_granted) << "an owner holding an earlier epoch's grant";

    // Of the three only Family is offered; an item of Family is offered My items only.
    const auto reading = vault_reading(holder.shared);
    auto view = open_move_to_space(std::vector{in_family.id}, nullptr, reading);
    ASSERT_TRUE(view.has_value());
    // Work and Club lack the current key and Family is where the item already is, so none of the
    // three spaces is left and the single row is My items, the destination without a space id.
    ASSERT_EQ(view->destinations.size(), 1u);
    EXPECT_FALSE(view->destinations[0].space.has_value());
    ASSERT_TRUE(view->place.has_value());
    EXPECT_EQ(view->place->name, "Family");
}

TEST_F(MoveItemPlaces, TheFirstItemAndALockedVault) {
    auto& vault = *holder.shared;
    const auto first = read_first_item(vault, card.id);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->title, "Visa");
    EXPECT_EQ(first->kind, kKindCreditCard);
    EXPECT_EQ(first->card_issuer, std::uint8_t(vault::CardIssuer::Visa));
    // An empty title is still a header; only an item that is not there, as in the next check,
    // gives no value.
    EXPECT_EQ(read_first_item(vault, unsynced.id)->title, "");
    EXPECT_FALSE(read_first_item(vault, vault::ItemId{numbered(0x90)}).has_value());

    // Taking the open vault out of the shared one is what locks it here. Each read must then come
    // back empty rather than fail, and without a first item no pane opens. `taken` keeps the vault
    // until install puts it back.
    auto taken = vault.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(read_first_item(vault, personal.id).has_value());
    EXPECT_FALSE(read_item_space(vault, in_family.id).has_value());
    EXPECT_TRUE(read_visible_spaces(vault).empty());
    EXPECT_FALSE(
        open_move_to_space(std::vector{personal.id}, nullptr, vault_reading(holder.shared)).has_value());
    vault.install(std::move(*taken));
}

}  // namespace
}  // namespace kestrava::command::move_to
