// The text rules of spare keys, Qt-free: which kind of spare-key code a text reads as, and the
// three ways addresses compare here. A spare key's e-mail matches the account's with only ASCII
// letters folded; a typed keeper address matches in its full Unicode lower-case form; the local
// invitation rows match byte for byte (sync::remove_backup_invitations).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrava::backup {

// The kind of spare-key code `text` reads as (blanks, dashes and letter case forgiven): the
// account key (0) first, then the recovery code (1); none for any other text. Decoded bytes are
// wiped.
[[nodiscard]] std::optional<std::uint8_t> spare_key_code_kind(std::string_view text);

// Same length and bytes, only 'A' to 'Z' folded.
[[nodiscard]] bool ascii_folded_equal(std::string_view a, std::string_view b);

// Both without surrounding white space and lower-cased with the full Unicode mapping.
[[nodiscard]] bool same_keeper_email(std::string_view a, std::string_view b);

enum class KeeperEmailCheck : std::uint8_t { Usable, Invalid, OwnAddress };
// The text as given must look like an address (white space at its ends included makes it none)
// and not be the account's.
[[nodiscard]] KeeperEmailCheck keeper_email_check(std::string_view typed, std::string_view own_email);

}  // namespace kestrava::backup
