// Starter items and the spare-key code items that replace existing ones.
#include "keepers/starter_items.hpp"

#include "i18n/translations.hpp"
#include "keepers/spare_key_field.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::keepers {
namespace {

// Builds the items that carry an account's own keys as text and matches them with items already in
// the vault. make_starter_items formats each key and wraps it in a titled item;
// find_spare_key_codes starts from that list and lets take_over move the new content into an
// existing item where one matches. list_own_live_items picks out the candidates for that match. A
// title or notes key without a translation is used as the text itself.
std::string text_of(std::string_view locale, std::string_view key) {
    const auto* text = i18n::builtin_store().translate(locale, key);
    return text ? *text : std::string(key);
}

vault::Item code_item(std::string_view email, std::string_view locale, std::string_view title_key,
                      std::string_view notes_key, const vault::Key16& code, std::string_view prefix) {
    // new_account_code_item gets only a view of the formatted code, so this local has to live
    // until the item is built.
    const vault::SecretString text = vault::format_secret_key(code, prefix);
    return new_account_code_item(email, text_of(locale, title_key), text_of(locale, notes_key), text.view());
}

// The copy of the first own item holding a code of `prefix` with only its content replaced.
vault::Item take_over(const std::vector<vault::Item>& own, std::string_view email, std::string_view prefix,
                      vault::Item fresh) {
    // An item counts only if its spare-key field parses under the prefix, so a recovery code is
    // passed over while the account key is sought.
    for (const auto& item : own) {
        const auto* field = spare_key_field(item, email);
        if (field == nullptr || !vault::parse_key_code(prefix, field->view())) continue;
        // Copying the old item keeps its identity; the fresh title and notes are dropped, even
        // when they are in another language.
        vault::Item replaced = item;
        replaced.content = std::move(fresh.content);
        return replaced;
    }
    return fresh;
}

}  // namespace

vault::Item new_account_code_item(std::string_view email, std::string_view title, std::string_view notes,
                                  std::string_view code) {
    vault::Item item =
        vault::new_item(vault::AccountCode{vault::SecretString(email), vault::SecretString(code)});
    item.title = vault::SecretString(title);
    item.notes = vault::SecretString(notes);
    return item;
}

std::vector<vault::Item> make_starter_items(std::string_view email, const vault::AccountKey& secret_key,
                                            const std::optional<vault::RecoveryCode>& recovery_code,
                                            bool english) {
    const std::string_view locale = english ? "en" : "pt-BR";
    std::vector<vault::Item> items;
    // The account key has to stay first: find_spare_key_codes addresses the items by position.
    items.push_back(code_item(email, locale, "starterItems.secretKeyTitle", "starterItems.secretKeyNotes",
                              secret_key, vault::kAccountKeyPrefix));
    if (recovery_code) {
        items.push_back(code_item(email, locale, "starterItems.recoveryCodeTitle",
                                  "starterItems.recoveryCodeNotes", *recovery_code,
                                  vault::kRecoveryCodePrefix));
    }
    return items;
}

std::vector<vault::Item> find_spare_key_codes(const std::vector<vault::Item>& own_items,
                                              std::string_view email, const vault::AccountKey& secret_key,
                                              const std::optional<vault::RecoveryCode>& recovery_code,
                                              bool english) {
    auto items = make_starter_items(email, secret_key, recovery_code, english);
    if (own_items.empty()) return items;
    items[0] = take_over(own_items, email, vault::kAccountKeyPrefix, std::move(items[0]));
    // Without a recovery code the list has one item and index 1 does not exist.
    if (items.size() > 1)
        items[1] = take_over(own_items, email, vault::kRecoveryCodePrefix, std::move(items[1]));
    return items;
}

vault::db::VaultResult<std::vector<vault::Item>> list_own_live_items(vault::db::OpenVault& vault) {
    auto live = vault::db::list_items(vault, vault::db::ItemFilter::Live);
    if (!live) return std::unexpected(live.error());
    std::vector<vault::Item> own;
    for (auto& item : *live) {
        // The result has two layers: an error ends the whole listing, while a successful read
        // without a row means the item has no server row and counts as own. An item owned by
        // another kind of member is left out even if the ids are equal.
        auto row = vault::db::read_server_item(vault, item.id);
        if (!row) return std::unexpected(row.error());
        const bool mine =
            !*row || ((*row)->owner.kind == vault::MemberKind::User && (*row)->owner.id == vault.account.id);
        if (mine) own.push_back(std::move(item));
    }
    return own;
}

}  // namespace kestrava::keepers
