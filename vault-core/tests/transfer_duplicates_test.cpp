// The duplicate test of an import: what counts as the same item and what is not compared.
#include <gtest/gtest.h>

#include <functional>

#include "kestrava/vault/transfer/duplicates.hpp"
#include "kestrava/vault/transfer/import_common.hpp"
#include "transfer_test_items.hpp"

namespace kestrava::vault::transfer {
namespace {

// Every case starts from the same complete login and applies one change. Title, notes, custom
// fields and login content must match exactly, letter case and list order included, for the item
// to count as a duplicate.
TEST(Duplicates, WhatIsComparedAndWhatIsNot) {
    struct Case {
        const char* name;
        std::function<void(Item&)> change;
        bool duplicate;
    };
    const Case kCases[] = {
        {"unchanged", [](Item&) {}, true},
        {"other identifier, times, tags, favourite, icon and archive mark",
         [](Item& i) {
             // These members change together in one case, so a true result shows that none of them
             // takes part in the comparison.
             i.id = vault::test::fixed_id(99);
             i.created_at = 1;
             i.updated_at = 2;
             i.archived_at = 3;
             i.tags.push_back("extra");
             i.favorite = !i.favorite;
             i.site_icon.reset();
         },
         true},
        {"title in other case", [](Item& i) { i.title = "mail, personal"; }, false},
        {"title with a trailing space", [](Item& i) { i.title.append(" "); }, false},
        {"notes differ", [](Item& i) { i.notes.append("!"); }, false},
        {"custom fields in another order", [](Item& i) { std::swap(i.fields[0], i.fields[1]); }, false},
        {"a custom field's kind differs", [](Item& i) { i.fields[0].kind = CustomFieldKind::Text; }, false},
        {"no one-time code", [](Item& i) { std::get<Login>(i.content).totp.reset(); }, false},
        {"one-time code period", [](Item& i) { std::get<Login>(i.content).totp->period = 60; }, false},
        {"sites in another order",
         [](Item& i) {
             auto& urls = std::get<Login>(i.content).urls;
             std::swap(urls[0], urls[1]);
         },
         false},
        {"a previous password's time",
         [](Item& i) { std::get<Login>(i.content).previous_passwords[0].replaced_at++; }, false},
        {"no password recipe", [](Item& i) { std::get<Login>(i.content).password_recipe.reset(); }, false},
        {"a passkey's sign count", [](Item& i) { std::get<Login>(i.content).passkeys[0].sign_count++; },
         false},
        {"a sign-in's account", [](Item& i) { std::get<Login>(i.content).sign_ins[0].account = "x"; }, false},
        {"another kind", [](Item& i) { i.content = SecureNote{}; }, false},
    };
    // The changes reach into this login by index and through optionals. It must hold two custom
    // fields, two sites, a one-time code, a previous password, a passkey and a sign-in, and its
    // first field must not already be of kind Text.
    const Item original = vault::test::full_login();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Item changed = original;
        c.change(changed);
        // The card stands first, so a match has to be found beyond an item of another kind.
        const std::vector<Item> vault{vault::test::full_card(), original};
        EXPECT_EQ(is_duplicate_item(changed, vault), c.duplicate);
    }
}

// Each variant differs from its original in one member, and one such difference must be enough to
// make it a new item.
TEST(Duplicates, EveryMemberOfTheOtherKindsCounts) {
    Item card = vault::test::full_card();
    Item other_expiry = card;
    std::get<CreditCard>(other_expiry.content).expiry->year = 2032;
    Item no_expiry = card;
    // An optional value that is missing on one side is a difference, just as a changed one is.
    std::get<CreditCard>(no_expiry.content).expiry.reset();
    Item identity = vault::test::full_identity();
    Item other_city = identity;
    // This relies on a copied Item having its own boxed identity. Were the box shared, the write
    // would change `identity` too, and the variant would match the vault.
    std::get<Boxed<Identity>>(other_city.content)->address.city = "Rio";
    Item company = identity;
    std::get<Boxed<Identity>>(company.content)->entity = IdentityEntity::Company;
    Item no_avatar = identity;
    std::get<Boxed<Identity>>(no_avatar.content)->avatar.reset();
    Item wifi = vault::test::base_item(9, Wifi{"Home", "pw", WifiSecurity::Wpa2}, "Wi-Fi");
    Item open_wifi = wifi;
    std::get<Wifi>(open_wifi.content).security.reset();
    Item key = vault::test::base_item(10, ApiKey{"id", "s", "h", std::nullopt}, "Key");
    Item expiring_key = key;
    std::get<ApiKey>(expiring_key.content).expires_at = 5;

    const std::vector<Item> vault{card, identity, wifi, key};
    for (const Item* same : {&card, &identity, &wifi, &key}) EXPECT_TRUE(is_duplicate_item(*same, vault));
    for (const Item* other :
         {&other_expiry, &no_expiry, &other_city, &company, &no_avatar, &open_wifi, &expiring_key}) {
        EXPECT_FALSE(is_duplicate_item(*other, vault)) << other->title.view();
    }
    EXPECT_FALSE(is_duplicate_item(card, {}));
}

// As the import window uses it: against the vault, then against the items already kept.
TEST(Duplicates, ItemsThatDifferOnlyInTagsAreKeptOnce) {
    ImportItem first;
    first.title = "Note";
    add_tag(first, "a");
    ImportItem second;
    second.title = "Note";
    add_tag(second, "b");
    std::vector<Item> kept;
    // The loop goes over pointers because elements of an initializer list are const and could not
    // be moved from.
    for (ImportItem* raw : {&first, &second}) {
        auto item = finish_import_item(std::move(*raw), 1'000);
        ASSERT_TRUE(item.has_value());
        // The comparison must come before the push, or the item would be found equal to itself.
        if (!is_duplicate_item(*item, kept)) kept.push_back(std::move(*item));
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].tags.front(), "a");
}

}  // namespace
}  // namespace kestrava::vault::transfer
