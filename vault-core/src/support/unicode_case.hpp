// Case mapping of typed UTF-8 texts into wiped buffers (not public).
#pragma once

#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::detail {

// Ill-formed bytes map to U+FFFD. The working copies are wiped. Cannot fail.
SecretString unicode_lower(std::string_view text);
SecretString unicode_upper(std::string_view text);

// The text without White_Space characters and the ASCII characters in `skipped`, with a-z
// upper-cased and every other byte (ill-formed ones too) kept. For typed codes. Cannot fail.
SecretString ascii_upper_without_white_space(std::string_view text, std::string_view skipped);

}  // namespace kestrava::vault::detail
