// The vault as a WebAuthn authenticator: creating ES256 passkeys and signing sign-ins with
// them. Pure functions over the caller's values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/passkey/webauthn.hpp"

namespace kestrava::vault {

// What a page asked for: relying party (already checked against the page by the caller) and
// the page's serialised origin.
struct PasskeyRequest {
    std::string rp_id;
    std::string origin;
    std::vector<std::uint8_t> challenge;
};

struct PasskeyAssertion {
    std::string client_data_json;  // empty in the hash form
    std::array<std::uint8_t, 37> authenticator_data{};
    std::vector<std::uint8_t> signature;  // DER, at most 72 bytes
};

struct PasskeyRegistration {
    Passkey passkey;
    std::array<std::uint8_t, 32> credential_id{};
    std::string client_data_json;
    std::vector<std::uint8_t> authenticator_data;  // 164 bytes
    std::vector<std::uint8_t> attestation_object;  // 194 bytes
    std::vector<std::uint8_t> public_key_spki;     // 91 bytes
};

// Signs for a 32-byte client data hash (the AutoFill form). Raises a non-zero sign_count by
// one (saturating). InvalidPrivateKey leaves the passkey unchanged.
[[nodiscard]] std::expected<PasskeyAssertion, PasskeyError> passkey_sign(
    Passkey& passkey, std::span<const std::uint8_t, 32> client_data_hash);

// The bridge's sign-in: RelyingPartyMismatch unless request.rp_id equals the passkey's byte
// for byte; builds the "webauthn.get" client data for the request's challenge and origin.
[[nodiscard]] std::expected<PasskeyAssertion, PasskeyError> sign_passkey_assertion(
    const PasskeyRequest& request, Passkey& passkey);

// A new passkey for the request's relying party, with a fresh key and credential identifier
// from the system random source; created_at is `now` (milliseconds).
[[nodiscard]] std::expected<PasskeyRegistration, PasskeyError> create_passkey(
    const PasskeyRequest& request, std::span<const std::uint8_t> user_handle, std::string_view user_name,
    std::string_view user_display_name, std::int64_t now);

}  // namespace kestrava::vault
