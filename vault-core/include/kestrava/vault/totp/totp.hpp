// Time-based one-time codes (RFC 6238 over RFC 4226) and the otpauth link of a record.
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/totp/totp_record.hpp"

namespace kestrava::vault {

struct TotpCode {
    std::string code;                // exactly `digits` decimal digits
    std::uint32_t seconds_left = 0;  // 1..period
};

// The code of `record` at `unix_seconds` (whole seconds since 1970-01-01 UTC). The record must
// keep its invariant (period >= 1); a period of 0 gives an empty code.
[[nodiscard]] TotpCode totp_code_at(const TotpRecord& record, std::uint64_t unix_seconds);

// The code of `record` now, from the wall clock (a clock before 1970 counts as 0).
[[nodiscard]] TotpCode totp_code(const TotpRecord& record);

// RFC 4648 base32 of `bytes`, upper case, no padding. The result is a secret.
[[nodiscard]] SecretString base32_encode(std::span<const std::uint8_t> bytes);

// "otpauth://totp/<label>?secret=..&algorithm=..&digits=..&period=..". The label is one
// percent-encoded path segment; "", "." and ".." give no segment. Cannot fail.
[[nodiscard]] std::string otpauth_uri(const TotpRecord& record, std::string_view label);

// True when the text's scheme (up to its first ":") is "otpauth" or "otpauth-migration",
// ASCII case ignored. Nothing else is read.
[[nodiscard]] bool is_otpauth_link(std::string_view text) noexcept;

}  // namespace kestrava::vault
