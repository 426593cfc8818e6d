// The account's own two spare keys as items (the account key "C1" and the recovery code "R1"):
// the starter items of a new account, the items that take over an existing code item after a
// recovery, and the account's own live items those are looked for in. Qt-free; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::keepers {

// A new item of kind account with a fresh identifier, both times now.
vault::Item new_account_code_item(std::string_view email, std::string_view title, std::string_view notes,
                                  std::string_view code);

// The account-key item and, when a recovery code is given, the recovery-code item, titled and
// described in English or Brazilian Portuguese.
std::vector<vault::Item> make_starter_items(std::string_view email, const vault::AccountKey& secret_key,
                                            const std::optional<vault::RecoveryCode>& recovery_code,
                                            bool english);

// The starter items, each taking the place (same id, title, notes, times) of the first own
// item that holds a code of its kind for the e-mail.
std::vector<vault::Item> find_spare_key_codes(const std::vector<vault::Item>& own_items,
                                              std::string_view email, const vault::AccountKey& secret_key,
                                              const std::optional<vault::RecoveryCode>& recovery_code,
                                              bool english);

// Items not in the trash that were never uploaded or that the account itself owns; the first
// database error otherwise. Under the caller's hold of the vault.
[[nodiscard]] vault::db::VaultResult<std::vector<vault::Item>> list_own_live_items(
    vault::db::OpenVault& vault);

}  // namespace kestrava::keepers
