// WebAuthn byte forms that the vault's own authenticator writes: client data JSON,
// authenticator data and the "none" attestation object.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/support/sha256.hpp"

namespace kestrava::vault {

inline constexpr std::uint8_t kPasskeyAssertionFlags = 0x1D;     // UP, UV, BE, BS
inline constexpr std::uint8_t kPasskeyRegistrationFlags = 0x5D;  // the above and AT

// {"type":...,"challenge":<base64url>,"origin":...,"crossOrigin":false} without white space,
// escaping only '"', '\\' and code points below U+0020. Cannot fail.
[[nodiscard]] std::string passkey_client_data(std::string_view type, std::span<const std::uint8_t> challenge,
                                              std::string_view origin);

// CBOR {"fmt":"none","attStmt":{},"authData":<bytes>}. Cannot fail.
[[nodiscard]] std::vector<std::uint8_t> passkey_attestation_object(
    std::span<const std::uint8_t> authenticator_data);

}  // namespace kestrava::vault
