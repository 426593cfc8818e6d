// Pulled item entries checked and opened: an entry of a real account from the stand-in, then
// one field changed at a time (re-signed where the case is about a later check).
#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "kestrava/sync/engine/item_entries.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::ShareLevel;

class EntryTest : public StandInPeople {
  protected:
    // Uploads an item and reads it back, so entry_ has the form and the signatures that a pulled
    // entry has. The cases then need to alter only what they are about.
    void SetUp() override {
        StandInPeople::SetUp();
        item_ = login_item("Mail");
        key_ = new_item_key();
        upload(owner(), item_, key_);
        auto got = request_json<ItemResponse>(owner().client, Method::Get, item_path(item_.id.bytes),
                                              owner().token());
        ASSERT_TRUE(got.has_value());
        entry_ = got->item;
        // The keys by person id that verify_item_entry is given for checking who wrote the entry
        // and who granted access.
        signers_ = in_vault(owner(), [](vault::db::OpenVault& v) { return *load_contacts_by_id(v); });
    }
    // The account is both author and granter of the entry, so its one signing key is enough to
    // sign an altered entry again.
    const vault::SigningKey& me() { return owner().account.keyset.signing_key; }

    vault::Item item_;
    vault::ItemKey key_;
    ItemJson entry_;
    SignerKeys signers_;
};

TEST_F(EntryTest, EveryCheckRefusesItsOwnFault) {
    // This id has no key among the signers. It serves as an author or granter who cannot be
    // checked, and as a grantee who is not the account.
    const IdBytes stranger = id_of(0x70);
    // Used only as the owner of an item. Cases with it are accepted, so an owner needs no key
    // among the signers.
    const IdBytes other_owner = id_of(0x50);
    struct Case {
        const char* name;
        std::function<void(ItemJson&)> change;
        bool ok;
        // Read only for accepted entries; refused cases leave it at the default.
        ShareLevel level = ShareLevel::Manage;
    };
    // Signing again matters where a signed field changes: otherwise the broken signature would
    // refuse the entry and the check named by the case would not be shown. Cases about the
    // signature itself leave it broken on purpose.
    const Case cases[] = {
        {"as sent", [](ItemJson&) {}, true},
        {"owner type Space", [](ItemJson& e) { e.owner.type = "Space"; }, false},
        {"owner type group",
         [&](ItemJson& e) {
             e.owner.type = "group";
             resign(e, me());
         },
         false},
        {"63-byte signature", [](ItemJson& e) { e.signature.pop_back(); }, false},
        {"unknown author", [&](ItemJson& e) { e.author_id = stranger; }, false},
        {"flipped signature byte", [](ItemJson& e) { e.signature[10] ^= 1; }, false},
        {"flipped ciphertext byte", [](ItemJson& e) { e.ciphertext[30] ^= 1; }, false},
        {"user grant to another person",
         [&](ItemJson& e) {
             e.access.grantee_id = stranger;
             resign(e, me());
         },
         false},
        {"no grantee id is the account",
         [&](ItemJson& e) {
             // A missing grantee id is read as the account's own, and the loop below confirms that
             // the row carries the owner's id.
             e.access.grantee_id.reset();
             resign(e, me());
         },
         true},
        {"group grant on a user-owned item",
         [&](ItemJson& e) {
             // A group grant belongs on a space's item. Here the owner is still a user, so the
             // entry is refused although its signatures are good.
             e.access.grantee_type = "group";
             e.access.grantee_id = stranger;
             resign(e, me());
         },
         false},
        {"space grant on the account's own item",
         [&](ItemJson& e) {
             e.access.grantee_type = "space";
             resign(e, me());
         },
         false},
        {"a group grant without grantee id on a space's item is the account's",
         [&](ItemJson& e) {
             // The counterpart of the group case above: with a space as owner the group grant
             // passes, and the missing grantee id is again filled with the account's.
             e.owner.type = "space";
             e.owner.id = other_owner;
             e.access.grantee_type = "group";
             e.access.grantee_id.reset();
             resign(e, me());
         },
         true},
        {"grantee type team", [&](ItemJson& e) { e.access.grantee_type = "team"; }, false},
        {"permission Manage", [](ItemJson& e) { e.access.permission = "Manage"; }, false},
        {"32-byte wrapped key",
         [&](ItemJson& e) {
             e.access.wrapped_key.resize(32);
             resign(e, me());
         },
         false},
        {"63-byte grant signature", [](ItemJson& e) { e.access.signature.pop_back(); }, false},
        {"itemKeyEpoch 3 with keyEpoch 4",
         [&](ItemJson& e) {
             // The wrapped key must be for the same epoch as the content. Here the content is at 4
             // and the key at 3, so the key could not be the one that opens it.
             e.key_epoch = 4;
             e.access.item_key_epoch = 3;
             resign(e, me());
         },
         false},
        {"unknown granter", [&](ItemJson& e) { e.access.granted_by = stranger; }, false},
        {"grant signed for another grantee epoch", [](ItemJson& e) { e.access.grantee_key_epoch += 1; },
         false},
        {"the account's own item at edit",
         [&](ItemJson& e) {
             // An owner must hold manage on an own item. The same edit grant passes further down
             // once the owner is someone else.
             e.access.permission = "edit";
             resign(e, me());
         },
         false},
        {"the account's own item at view",
         [&](ItemJson& e) {
             e.access.permission = "view";
             resign(e, me());
         },
         false},
        {"another user's item at edit",
         [&](ItemJson& e) {
             e.owner.id = other_owner;
             e.access.permission = "edit";
             // With no level in the entry, the level of the row comes from the permission, here
             // edit.
             e.level.reset();
             resign(e, me());
         },
         true, ShareLevel::Edit},
        {"fill is the view level",
         [&](ItemJson& e) {
             // The permission word fill has no level of its own in the result: the row gets View,
             // as it would for view.
             e.owner.id = other_owner;
             e.access.permission = "fill";
             e.level.reset();
             resign(e, me());
         },
         true, ShareLevel::View},
        {"level manage on a view grant",
         [&](ItemJson& e) {
             // A level that is given wins over the permission: view is granted, the entry says
             // manage, and the row gets Manage.
             e.owner.id = other_owner;
             e.access.permission = "view";
             e.level = "manage";
             resign(e, me());
         },
         true, ShareLevel::Manage},
        {"an unknown level word is ignored",
         [&](ItemJson& e) {
             // The word admin is not a known level. The entry is still accepted and falls back to
             // its permission, so the row gets View.
             e.owner.id = other_owner;
             e.access.permission = "view";
             e.level = "admin";
             resign(e, me());
         },
         true, ShareLevel::View},
        {"unparsable deletedAt", [](ItemJson& e) { e.deleted_at = "yesterday"; }, false},
        {"unparsable updatedAt", [](ItemJson& e) { e.updated_at = "soon"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case alters its own copy, so the faults do not add up.
        ItemJson e = entry_;
        c.change(e);
        auto row = verify_item_entry(e, signers_);
        ASSERT_EQ(row.has_value(), c.ok);
        if (!c.ok) {
            // All refusals share this one kind, so the result does not tell which check refused. A
            // new case should therefore carry a single fault.
            EXPECT_EQ(row.error().kind(), SyncError::InvalidResponse);
            continue;
        }
        EXPECT_EQ(row->level, c.level);
        EXPECT_EQ(row->grantee.id, owner().id());
    }
}

TEST_F(EntryTest, TheRowCarriesTheEntryAndOpensIntoTheItem) {
    ItemJson e = entry_;
    // Set without signing again, and the entry still verifies: the time of deletion is not covered
    // by the signatures.
    e.deleted_at = "2024-01-02T03:04:05Z";
    auto row = verify_item_entry(e, signers_);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->id.bytes, item_.id.bytes);
    EXPECT_EQ(row->version, 1u);
    // Milliseconds since 1970 in UTC: 2024-01-02T03:04:05Z is 1704164645 seconds, times 1000.
    EXPECT_EQ(row->trashed_at, 1704164645000);
    EXPECT_EQ(row->owner.kind, vault::MemberKind::User);
    EXPECT_EQ(row->permission, ShareLevel::Manage);
    // The lambda returns a value, so it can use only EXPECT macros; an ASSERT would not compile
    // here. That is why the item is tested before it is read.
    owner().vault->shared().with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        auto keys = load_space_keys(v);
        EXPECT_TRUE(keys.has_value());
        auto item = decode_server_item(*keys, *row);
        EXPECT_TRUE(item.has_value());
        if (item) {
            EXPECT_TRUE(same_item_json(*item, item_));
        }
        return {};
    });
}

TEST_F(EntryTest, DecodingRefusesAnotherIdAndTextThatIsNoItem) {
    struct Case {
        const char* name;
        std::string text;
        SyncError::Kind want;
    };
    vault::Item other = login_item("Other");
    const Case cases[] = {
        {"another item's JSON", std::string(vault::item_to_json(other)->view()), SyncError::InvalidResponse},
        {"JSON that is no item", R"({"v":0})", SyncError::InvalidResponse},
        {"an item then trailing text", std::string(vault::item_to_json(item_)->view()) + " x",
         SyncError::InvalidResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is stored under this new id, whatever id it carries itself. The JSON of the
        // other item therefore names an item that this entry is not.
        const IdBytes id = vault::new_item_id().bytes;
        auto out = write_item(owner(), id, key_, 0, c.text);
        // The server accepts each of these, since it receives the text encrypted and cannot judge
        // it. Only decoding on the client can refuse it.
        ASSERT_TRUE(std::holds_alternative<ItemAccepted>(out));
        const auto row = pull_row(owner(), id);
        owner().vault->shared().with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            auto keys = load_space_keys(v);
            EXPECT_TRUE(keys.has_value());
            auto item = decode_server_item(*keys, row);
            EXPECT_FALSE(item.has_value());
            if (!item) {
                EXPECT_EQ(item.error().kind(), c.want);
            }
            return {};
        });
    }
}

// A group grant on a space's item verifies, but opens only with the group's key at the grant's epoch.
TEST_F(EntryTest, AGroupGrantOpensOnlyAtItsEpoch) {
    const IdBytes space = id_of(0x30);
    const IdBytes group = id_of(0x40);
    vault::Key group_key;
    // Any bytes will do as an X25519 private key; the public half that the item key is wrapped for
    // is derived from them below.
    group_key[3] = 9;
    ItemJson e = entry_;
    e.owner.type = "space";
    e.owner.id = space;
    e.access.grantee_type = "group";
    e.access.grantee_id = group;
    e.access.grantee_key_epoch = 1;
    const vault::Grantee grantee{vault::GranteeKind::Group, group};
    // The id, the grantee and epoch 1 given here must match the entry's own fields, because the
    // wrapped key is bound to them and would not open otherwise.
    auto wrapped = vault::wrap_item_key(key_, e.id, grantee, 1, vault::x25519_public_key(group_key));
    ASSERT_TRUE(wrapped.has_value());
    e.access.wrapped_key = *wrapped;
    // Signed last, after every field is in place; a later change to a signed field would break the
    // entry again.
    resign(e, me());
    auto row = verify_item_entry(e, signers_);
    // Verifying succeeds without the group's key, which is used only for opening. The cases below
    // reuse this one row with different rings.
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->grantee, grantee);

    struct Case {
        const char* name;
        // The epoch under which the ring holds the group's key; the grant itself stays at epoch 1.
        std::uint64_t ring_epoch;
        bool right_key;
        std::optional<SyncError::Kind> want;
    };
    // The two failures differ in kind. A ring at epoch 2 has no key for the grant and gives
    // InvalidResponse, while a wrong key at epoch 1 is tried, fails to open and gives Vault.
    const Case cases[] = {
        {"same epoch", 1, true, std::nullopt},
        {"ring at another epoch", 2, true, SyncError::InvalidResponse},
        {"another key at the epoch", 1, false, SyncError::Vault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ring is built by hand because this group exists only in the test, and so each case
        // can choose the key and the epoch.
        CircleKeys ring(owner().account.keyset, owner().id());
        vault::Key k = group_key;
        // X25519 fixes certain bits of the first and last bytes only, so a bit flipped in byte 5
        // really makes another key.
        if (!c.right_key) k[5] ^= 1;
        ring.put_group_key(group, vault::EpochKey{k, c.ring_epoch});
        auto item = decode_server_item(ring, *row);
        ASSERT_EQ(item.has_value(), !c.want);
        if (item)
            EXPECT_TRUE(same_item_json(*item, item_));
        else
            EXPECT_EQ(item.error().kind(), *c.want);
    }
}

// Author and granter of both entries give 0x20, 0x10, 0x10 and 0x30. The repeated 0x10, granter of
// one and author of the other, must come out once.
TEST(EntryHelpers, SignersAreSortedOnceEach) {
    ItemJson a;
    a.author_id = id_of(0x20);
    a.access.granted_by = id_of(0x10);
    ItemJson b;
    b.author_id = id_of(0x10);
    b.access.granted_by = id_of(0x30);
    const std::vector<ItemJson> entries{a, b};
    const auto ids = collect_signer_ids(entries);
    // Copied into a vector so that the order is compared as well as the members.
    EXPECT_EQ(std::vector<IdBytes>(ids.begin(), ids.end()),
              (std::vector<IdBytes>{id_of(0x10), id_of(0x20), id_of(0x30)}));
}

TEST(EntryHelpers, SameItemJsonComparesTheUploadText) {
    const vault::Item a = login_item("A");
    vault::Item favourite = a;
    favourite.favorite = true;  // marks travel in records, not in the item's text
    vault::Item renamed = a;
    // The title is part of the uploaded text, so this copy differs even though it keeps the same
    // id.
    renamed.title = "B";
    EXPECT_TRUE(same_item_json(a, favourite));
    EXPECT_FALSE(same_item_json(a, renamed));
}

}  // namespace
}  // namespace kestrava::sync::testing
