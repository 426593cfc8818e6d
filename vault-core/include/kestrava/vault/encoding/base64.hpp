// Base64 (RFC 4648): the url-safe form without padding used in stored items and on the
// service wire, and the standard padded form used by the local links. Decoding is strict:
// any character outside the alphabet, a bad length or non-zero spare bits refuse the text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
// None when the text is not strict unpadded base64url.
std::optional<SecretBytes> base64url_decode(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None when the text is not strict padded standard base64.
std::optional<SecretBytes> base64_decode(std::string_view text);

// Lower-case hexadecimal.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// None on an odd length or a character that is not a hexadecimal digit (either case).
std::optional<SecretBytes> hex_decode(std::string_view text);

}  // namespace kestrava::vault
