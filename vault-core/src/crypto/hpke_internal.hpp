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
// Encap with an ephemeral key from `ikm_e`: the shared secret, `enc` in `enc_out`. `Corrupted`
// for an all-zero DH output.
std::expected<Key, CryptoError> hpke_encap(const PublicKey& recipient, std::span<const std::uint8_t> ikm_e,
                                           PublicKey& enc_out);
std::expected<Key, CryptoError> hpke_decap(const Key& own_private_key, const PublicKey& enc);
HpkeContext hpke_key_schedule(const Key& shared_secret, std::span<const std::uint8_t> info);
// hpke_seal with the ephemeral key's input given instead of drawn.
std::expected<HpkeSealed, CryptoError> hpke_seal_with_ikm(const PublicKey& recipient,
                                                          std::span<const std::uint8_t> info,
                                                          std::span<const std::uint8_t> plaintext,
                                                          std::span<const std::uint8_t> ikm_e);

}  // namespace kestrava::vault::detail
