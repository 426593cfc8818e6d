// Entries, texts and outside state for the command window's list tests, and a real unlocked
// vault.sqlite with fresh keys for the snapshot tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command/list_texts.hpp"
#include "command/outside_state.hpp"
#include "command/result_list.hpp"
#include "command/search_fold.hpp"
#include "command/vault_snapshot.hpp"
#include "command_english_texts.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::testing_support {

// Bytes count up from the seed and wrap at 256: seed 1 gives 1, 2, 3 and so on. Different seeds
// give different ids, and the same seed gives the same id in any test.
inline vault::ItemId test_id(std::uint8_t seed) {
    vault::ItemId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(seed + i);
    return id;
}

// The same bytes as test_id(seed), as the plain array that the database rows use.
inline std::array<std::uint8_t, 16> test_id16(std::uint8_t seed) {
    return test_id(seed).bytes;
}

// The seed fixes the id and also shifts the number passed to new_item, so seed 5 passes
// 1'700'000'000'005. Items with different seeds therefore differ in both.
inline vault::Item login_item(std::uint8_t seed, std::string title, std::string username = "",
                              std::vector<std::string> websites = {}, std::string password = "pw") {
    vault::Login login;
    login.username = vault::SecretString(username);
    login.password = vault::SecretString(password);
    for (auto& w : websites) login.urls.push_back(vault::SecretString(w));
    vault::Item item = vault::new_item(std::move(login), 1'700'000'000'000 + seed);
    // Replaces the id set by new_item, so that a test can name the item by its seed.
    item.id = test_id(seed);
    item.title = vault::SecretString(title);
    return item;
}

inline vault::Item note_item(std::uint8_t seed, std::string title) {
    vault::Item item = vault::new_item(vault::SecureNote{}, 1'700'000'000'000 + seed);
    item.id = test_id(seed);
    item.title = vault::SecretString(title);
    return item;
}

// Title, holder and number are all plain strings, so a swapped pair still compiles; keep to this
// order.
inline vault::Item card_item(std::uint8_t seed, std::string title, std::string holder, std::string number) {
    vault::CreditCard card;
    card.cardholder_name = vault::SecretString(holder);
    card.number = vault::SecretString(number);
    vault::Item item = vault::new_item(std::move(card), 1'700'000'000'000 + seed);
    item.id = test_id(seed);
    item.title = vault::SecretString(title);
    return item;
}

// Works on its own copy and returns it, so it can wrap one of the builders above. Tags are added
// after those already there.
inline vault::Item with_tags(vault::Item item, std::vector<std::string> tags) {
    for (auto& t : tags) item.tags.push_back(vault::SecretString(t));
    return item;
}

// An entry of the user's own, live item.
inline command::VaultEntry own_entry(const vault::Item& item) {
    // The three rights are set after the conversion, so they hold whatever entry_from_item put
    // there.
    command::VaultEntry e = command::entry_from_item(item);
    e.mine = true;
    e.can_edit = true;
    e.can_manage = true;
    return e;
}

// Outside state set by the test.
class FakeOutside : public command::CommandOutside {
  public:
    std::optional<vault::Url> page;
    std::optional<std::pair<std::string, std::string>> link;  // issuer, account name
    std::optional<command::PendingAutofillRequest> request;
    vault::UsageTable usage;
    // The three lowest bits are set by default. A test can assign other flags, or nullopt to have
    // none reported.
    std::optional<command::ActionFlags> flags = command::ActionFlags{7};

    std::optional<vault::Url> requesting_page() const override { return page; }
    std::optional<command::WaitingCodeLink> waiting_code_link() const override {
        // An unset link is reported as no link. Otherwise the secret strings are built anew on
        // each call from the plain pair.
        if (!link) return std::nullopt;
        return command::WaitingCodeLink{vault::SecretString(link->first), vault::SecretString(link->second)};
    }
    std::optional<command::PendingAutofillRequest> pending_autofill_request() const override {
        return request;
    }
    vault::UsageTable usage_table() const override { return usage; }
    // The item id is ignored: every item gets the same flags.
    std::optional<command::ActionFlags> chosen_item_flags(const vault::ItemId&) const override {
        return flags;
    }
};

// A real vault file with the sample account, unlocked with a freshly generated keyset.
inline vault::db::OpenVault make_unlocked_vault(const std::filesystem::path& path,
                                                const vault::db::Id16& account_id) {
    using namespace vault::db;
    AccountRow account;
    account.id = account_id;
    account.email = "ana@example.com";
    account.device_id = test_id16(0xd0);
    // These costs are just stored in the row. Nothing in this function derives a key from a
    // password.
    account.kdf_memory_kib = 8;
    account.kdf_iterations = 1;
    account.kdf_parallelism = 1;
    account.keyset_version = 1;
    // The unlocked state below is made from a generated keyset, not by opening these bytes.
    account.keyset_ciphertext.assign(113, 0x22);
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a vault.
    EXPECT_TRUE(create_vault_file(path).has_value());
    // The account row is written through this connection before the file is opened again as a
    // vault database.
    auto c = open_vault_connection(path);
    EXPECT_TRUE(c.has_value());
    EXPECT_TRUE(write_new_vault(*c, account).has_value());
    auto v = open_vault_database(path);
    EXPECT_TRUE(v.has_value());
    // Generated on each call, so two vaults made here do not share keys.
    auto keyset = vault::generate_keyset();
    EXPECT_TRUE(keyset.has_value());
    // The state takes over the keyset and gets the same account id as the stored row.
    v->state = make_unlocked_state(std::move(*keyset), account_id);
    return std::move(*v);
}

}  // namespace kestrava::testing_support
