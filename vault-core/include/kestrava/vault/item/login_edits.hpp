// Changes that every caller makes to a login the same way: password history, site lines,
// provider sign-ins, and reading typed one-time-code entries. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/item/item_json.hpp"  // is_known_provider, match_sign_in_provider
#include "kestrava/vault/totp/totp_record.hpp"

namespace kestrava::vault {

inline constexpr std::size_t kMaxPreviousPasswords = 10;

struct SignInProvider {
    std::string_view key;
    std::string_view display_name;
};
// The known providers, in their fixed order.
std::span<const SignInProvider> known_sign_in_providers() noexcept;

// Replaces the password, moving a non-empty old one to the front of the history (at most 10
// kept; those cut off are wiped). An unchanged password changes nothing. Cannot fail.
void set_login_password(Login& login, SecretString new_password, std::int64_t replaced_at);

// The login's URLs from the form's site lines: trimmed, empty lines dropped, "https://" put
// in front of a line without "://".
[[nodiscard]] SecretVector<SecretString> site_urls_from_lines(std::span<const SecretString> lines);

// Records that a provider account signed in to the site; fills an empty account of a matching
// entry, appends a new entry when none matches. Cannot fail.
void record_sign_in(Login& login, std::string_view provider, std::string_view account);

// Trimmed accounts match when either is empty or their full Unicode lower-case forms are equal.
[[nodiscard]] bool sign_in_accounts_match(std::string_view a, std::string_view b);

// The first known-provider sign-in of a login without a password; null otherwise. The pointer
// is into the login and valid while it is unchanged.
[[nodiscard]] const SignIn* password_less_sign_in(const Login& login) noexcept;

// is_known_provider and match_sign_in_provider live beside the stored-item reader, which
// normalises the older sign-in kind through them.
// The display name for a key, else the trimmed text itself (a view of the argument).
[[nodiscard]] std::string_view provider_display_name(std::string_view text) noexcept;

// An otpauth link (when the trimmed text begins with "otpauth:", any case) or a bare base32
// secret (SHA1, 6 digits, 30 s).
[[nodiscard]] std::expected<TotpRecord, TotpError> parse_totp_field(std::string_view text);
[[nodiscard]] std::expected<TotpRecord, TotpError> parse_otpauth_uri(std::string_view text);
// Blanks, "-" and "=" removed, letters raised, then lenient base32; Secret when nothing decodes.
[[nodiscard]] std::expected<SecretBytes, TotpError> parse_base32_secret(std::string_view text);
[[nodiscard]] std::expected<TotpRecord, TotpError> check_totp_record(SecretBytes secret,
                                                                     TotpAlgorithm algorithm,
                                                                     std::uint32_t digits,
                                                                     std::uint32_t period);

}  // namespace kestrava::vault
