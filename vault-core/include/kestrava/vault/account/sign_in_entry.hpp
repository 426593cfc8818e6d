// Helpers for a login's sign-in entries (a provider and an account name each): when two entries
// name the same account, and which entry the browser extension offers.
#pragma once

#include <string_view>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault {

// True when the two account names, trimmed of white space, are equal after full Unicode
// lower-casing, or when either is empty after trimming (an entry without a name matches any).
bool same_account_name(std::string_view a, std::string_view b);

// The first of the login's sign-in entries, in stored order, whose provider is a known one;
// null when the login has a password (it is filled with that) or no entry qualifies. Points
// into the login.
const SignIn* first_known_sign_in(const Login& login) noexcept;

}  // namespace kestrava::vault
