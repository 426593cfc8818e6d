// Helper for a login's sign-in entries (a provider and an account name each): when two entries
// name the same account.
#pragma once

#include <string_view>

namespace kestrava::vault {

// True when the two account names, trimmed of white space, are equal after full Unicode
// lower-casing, or when either is empty after trimming (an entry without a name matches any).
bool same_account_name(std::string_view a, std::string_view b);

}  // namespace kestrava::vault
