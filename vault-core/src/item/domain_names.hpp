// The URL standard's domain-to-ASCII through ICU, for the parser and for what checks it.
#pragma once

#include <optional>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::detail {

// A host name as UTS #46 makes it with the URL standard's settings (nontransitional, the
// hyphen and length checks off); none when ICU finds another fault.
[[nodiscard]] std::optional<SecretString> uts46_to_ascii(std::string_view domain);

}  // namespace kestrava::vault::detail
