// The steps of the HPKE profile, visible to the tests that check them against RFC 9180.
#pragma once

#include <array>
#include <expected>
#include <span>

#include "kestrava/vault/crypto/hpke.hpp"

namespace kestrava::vault::detail {

struct HpkeKeyPair {
    Key private_key;
    PublicKey public_key{};
};

struct HpkeContext {
    Key key;
    SecretArray<12> base_nonce;
};

HpkeKeyPair hpke_derive_key_pair(std::span<const std::uint8_t> ikm);
// Encap with the given ephemeral key pair: the shared secret, `enc` in `enc_out`. `Corrupted`
// for an all-zero DH output.
std::expected<Key, CryptoError> hpke_encap_with_ephemeral(const PublicKey& recipient,
                                                          const HpkeKeyPair& ephemeral, PublicKey& enc_out);
// As above with the ephemeral key pair derived from `ikm_e`.
std::expected<Key, CryptoError> hpke_encap(const PublicKey& recipient, std::span<const std::uint8_t> ikm_e,
                                           PublicKey& enc_out);
std::expected<Key, CryptoError> hpke_decap(const Key& own_private_key, const PublicKey& enc);
// As above with the recipient's public key given, as x25519_public_key(own_private_key) gives
// it; another key only makes the open fail.
std::expected<Key, CryptoError> hpke_decap(const Key& own_private_key, const PublicKey& own_public_key,
                                           const PublicKey& enc);
HpkeContext hpke_key_schedule(const Key& shared_secret, std::span<const std::uint8_t> info);
// The seal behind hpke_seal, which passes a fresh ephemeral key pair and no aad; fixed inputs
// let the tests compare whole ciphertexts with published ones.
std::expected<HpkeSealed, CryptoError> hpke_seal_with_ephemeral(const PublicKey& recipient,
                                                                std::span<const std::uint8_t> info,
                                                                std::span<const std::uint8_t> aad,
                                                                std::span<const std::uint8_t> plaintext,
                                                                const HpkeKeyPair& ephemeral);
// The open behind hpke_open, which passes no aad.
std::expected<SecretBytes, CryptoError> hpke_open_with_aad(const Key& own_private_key,
                                                           std::span<const std::uint8_t> info,
                                                           std::span<const std::uint8_t> aad,
                                                           const PublicKey& enc,
                                                           std::span<const std::uint8_t> ciphertext);
std::expected<SecretBytes, CryptoError> hpke_open_with_aad(
    const Key& own_private_key, const PublicKey& own_public_key, std::span<const std::uint8_t> info,
    std::span<const std::uint8_t> aad, const PublicKey& enc, std::span<const std::uint8_t> ciphertext);

}  // namespace kestrava::vault::detail
