// Which field of an item holds one of the account's own spare keys (the account key or the
// recovery code), if any: an account item of the account's e-mail, or an API-key item titled
// with the product word whose key id is that e-mail and whose secret reads as either key.
// Qt-free; any thread.
#pragma once

#include <string_view>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::keepers {

// The field inside `item` (not a copy), or null. E-mails compare with ASCII letters folded and
// every other byte as it is.
[[nodiscard]] const vault::SecretString* spare_key_field(const vault::Item& item, std::string_view email);

// Same length and bytes, 'A' to 'Z' folded to lower case; no trimming.
[[nodiscard]] bool same_email(std::string_view a, std::string_view b);

}  // namespace kestrava::keepers
