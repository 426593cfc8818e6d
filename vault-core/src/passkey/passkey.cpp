// Passkey creation and assertions (ES256, "none" attestation).
#include "kestrava/vault/passkey/passkey.hpp"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include "passkey/p256.hpp"

namespace kestrava::vault {
namespace {

// Creates passkeys and signs assertions with them. Registration draws a fresh P-256 key and a
// credential id, lays out the authenticator data byte by byte and keeps the key as PKCS#8 in the
// passkey record. Signing decodes that record again for each assertion, so the two paths share
// nothing but the record. Signing may also advance the record's counter, so the caller has to keep
// the changed Passkey.
std::array<std::uint8_t, 32> rp_hash(std::string_view rp_id) {
    return sha256({reinterpret_cast<const std::uint8_t*>(rp_id.data()), rp_id.size()});
}

}  // namespace

// Works from a ready-made client data hash and leaves client_data_json unset;
// sign_passkey_assertion fills that in afterwards.
std::expected<PasskeyAssertion, PasskeyError> passkey_sign(
    Passkey& passkey, std::span<const std::uint8_t, 32> client_data_hash) {
    const auto key = detail::p256_key_from_pkcs8(passkey.private_key);
    if (!key) return std::unexpected(PasskeyError::InvalidPrivateKey);

    // Zero stays zero, so a passkey without a running counter keeps reporting none. Other values
    // go up by one, 7 to 8, and the largest 32-bit value stays put instead of wrapping to 0.
    std::uint32_t counter = passkey.sign_count;
    if (counter != 0 && counter != std::numeric_limits<std::uint32_t>::max()) ++counter;

    PasskeyAssertion out;
    const auto rp = rp_hash(passkey.rp_id.view());
    std::copy(rp.begin(), rp.end(), out.authenticator_data.begin());
    out.authenticator_data[32] = kPasskeyAssertionFlags;
    // Big-endian into bytes 33 to 36: a counter of 258 is written as 00 00 01 02.
    for (int i = 0; i < 4; ++i)
        out.authenticator_data[33 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(counter >> (24 - 8 * i));

    // The signature covers the 37 bytes of authenticator data followed by the 32-byte client data
    // hash. WebAuthn fixes this order, and the verifier rebuilds the same 69 bytes.
    std::array<std::uint8_t, 69> signed_bytes{};
    std::copy(out.authenticator_data.begin(), out.authenticator_data.end(), signed_bytes.begin());
    std::copy(client_data_hash.begin(), client_data_hash.end(), signed_bytes.begin() + 37);
    const auto digest = sha256(signed_bytes);
    const auto sig = detail::p256_sign_rfc6979(key->scalar, digest);
    if (!sig) return std::unexpected(PasskeyError::InvalidPrivateKey);
    out.signature = detail::ecdsa_der(*sig);
    // Stored only once a signature exists, so a failed attempt leaves the count as it was.
    passkey.sign_count = counter;
    return out;
}

std::expected<PasskeyAssertion, PasskeyError> sign_passkey_assertion(const PasskeyRequest& request,
                                                                     Passkey& passkey) {
    // An exact comparison, made before signing so that a mismatch cannot touch the counter.
    if (request.rp_id != passkey.rp_id.view()) return std::unexpected(PasskeyError::RelyingPartyMismatch);
    std::string client_data = passkey_client_data("webauthn.get", request.challenge, request.origin);
    const auto hash = sha256({reinterpret_cast<const std::uint8_t*>(client_data.data()), client_data.size()});
    auto result = passkey_sign(passkey, hash);
    if (!result) return std::unexpected(result.error());
    // The very string that was hashed is handed back, because the relying party hashes these bytes
    // again to check the signature.
    result->client_data_json = std::move(client_data);
    return result;
}

std::expected<PasskeyRegistration, PasskeyError> create_passkey(const PasskeyRequest& request,
                                                                std::span<const std::uint8_t> user_handle,
                                                                std::string_view user_name,
                                                                std::string_view user_display_name,
                                                                std::int64_t now) {
    // random_bytes aborts the process when the system source fails, so Random never returns.
    detail::P256Key key;
    key.scalar.resize(32);
    // An out-of-range draw is thrown away, not reduced, which keeps the valid scalars equally
    // likely.
    do {
        random_bytes(key.scalar.data(), key.scalar.size());
    } while (!detail::p256_scalar_valid(key.scalar));
    const auto point = detail::p256_public_point(key.scalar);
    if (!point) return std::unexpected(PasskeyError::InvalidPrivateKey);
    key.public_point = *point;

    PasskeyRegistration out;
    random_bytes(out.credential_id.data(), out.credential_id.size());

    auto pkcs8 = detail::p256_pkcs8(key);
    auto spki = detail::p256_spki(key.public_point);
    if (!pkcs8 || !spki) return std::unexpected(PasskeyError::InvalidPrivateKey);

    // Authenticator data: rp hash, flags, zero counter, attested credential data.
    auto& ad = out.authenticator_data;
    const auto rp = rp_hash(request.rp_id);
    ad.assign(rp.begin(), rp.end());
    ad.push_back(kPasskeyRegistrationFlags);
    ad.insert(ad.end(), 4, 0);
    ad.insert(ad.end(), 16, 0);  // AAGUID
    // The credential id's length as two big-endian bytes, 0x0020 for 32. It has to match the size
    // of credential_id, or a parser would look for the public key in the wrong place.
    ad.push_back(0x00);
    ad.push_back(0x20);
    ad.insert(ad.end(), out.credential_id.begin(), out.credential_id.end());
    const std::uint8_t cose_head[] = {0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
    ad.insert(ad.end(), std::begin(cose_head), std::end(cose_head));
    // Byte 0 of the point is the 0x04 marker and is skipped. X is bytes 1 to 32; Y, appended
    // below, is bytes 33 to 64.
    ad.insert(ad.end(), key.public_point.begin() + 1, key.public_point.begin() + 33);
    ad.push_back(0x22);
    ad.push_back(0x58);
    ad.push_back(0x20);
    ad.insert(ad.end(), key.public_point.begin() + 33, key.public_point.end());

    out.client_data_json = passkey_client_data("webauthn.create", request.challenge, request.origin);
    out.attestation_object = passkey_attestation_object(ad);
    out.public_key_spki = std::move(*spki);

    Passkey& p = out.passkey;
    p.credential_id.assign(out.credential_id.begin(), out.credential_id.end());
    p.rp_id = SecretString(request.rp_id);
    p.user_handle.assign(user_handle.begin(), user_handle.end());
    p.user_name = SecretString(user_name);
    p.user_display_name = SecretString(user_display_name);
    p.private_key = std::move(*pkcs8);
    // Matches the zero counter written above. passkey_sign never raises a zero, so this passkey
    // goes on reporting 0.
    p.sign_count = 0;
    p.created_at = now;
    return out;
}

}  // namespace kestrava::vault
