// Keyset encoding, sealing and opening, and the local-cache key.
#include "kestrava/vault/account/keyset.hpp"

#include <algorithm>

#include "account/keyset_internal.hpp"
#include "kestrava/vault/crypto/hkdf.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {

namespace detail {
// Shared with the recovery copy, which differs only in key and transcript.
std::expected<SealedValue, CryptoError> seal_keyset_with(const Keyset& keyset, const Key& key,
                                                         const Transcript& ad) {
    // The transcript is associated data: it is authenticated but not encrypted, and opening must
    // supply the same one.
    const auto plain = encode_keyset(keyset);
    return aead_seal(key, ad, plain.span());
}

std::expected<Keyset, CryptoError> open_keyset_with(const SealedValue& sealed, const Key& key,
                                                    const Transcript& ad) {
    auto plain = aead_open(key, ad, sealed);
    // A wrong key, altered bytes and a different transcript all fail authentication alike, so they
    // share WrongPassword. Corrupted is left for a plaintext that opens but does not decode.
    if (!plain) return std::unexpected(CryptoError::WrongPassword);
    return decode_keyset(*plain);
}
}  // namespace detail

// Layout: version at byte 0, signing seed at 1 to 32, encryption key at 33 to 64, vault key at 65
// to 96. decode_keyset reads the same offsets, so the two must change together.
SecretArray<kKeysetPlaintextSize> encode_keyset(const Keyset& keyset) {
    SecretArray<kKeysetPlaintextSize> out;
    out[0] = kKeysetFormatVersion;
    // Only the seed is stored; decoding rebuilds the whole signing key from it.
    const Key seed = keyset.signing_key.seed();
    std::copy_n(seed.data(), 32, out.data() + 1);
    std::copy_n(keyset.encryption_key.data(), 32, out.data() + 33);
    std::copy_n(keyset.vault_key.data(), 32, out.data() + 65);
    return out;
}

std::expected<Keyset, CryptoError> decode_keyset(std::span<const std::uint8_t> bytes) {
    // The size is tested first, so an empty span never reaches bytes[0] and the fixed subspans
    // below stay in bounds.
    if (bytes.size() != kKeysetPlaintextSize || bytes[0] != kKeysetFormatVersion)
        return std::unexpected(CryptoError::Corrupted);
    Keyset k;
    const Key seed(bytes.subspan<1, 32>());
    k.signing_key = SigningKey::from_seed(seed);
    k.encryption_key = Key(bytes.subspan<33, 32>());
    k.vault_key = Key(bytes.subspan<65, 32>());
    return k;
}

// The three keys are drawn independently. The first failure is returned at once, so no partly
// filled keyset gets out.
std::expected<Keyset, CryptoError> generate_keyset() {
    auto signing = generate_signing_key();
    if (!signing) return std::unexpected(signing.error());
    auto enc = random_key();
    if (!enc) return std::unexpected(enc.error());
    auto vault = random_key();
    if (!vault) return std::unexpected(vault.error());
    return Keyset{std::move(*signing), std::move(*enc), std::move(*vault)};
}

std::expected<SealedValue, CryptoError> seal_keyset(const Keyset& keyset, const Key& account_unlock_key,
                                                    const IdBytes& account_id, std::uint64_t keyset_version) {
    // The version is part of the transcript, so a keyset sealed as version 3 does not open when
    // the caller expects version 4.
    return detail::seal_keyset_with(keyset, account_unlock_key,
                                    keyset_transcript(account_id, keyset_version));
}

std::expected<Keyset, CryptoError> open_keyset(const SealedValue& sealed, const Key& account_unlock_key,
                                               const IdBytes& account_id, std::uint64_t keyset_version) {
    return detail::open_keyset_with(sealed, account_unlock_key,
                                    keyset_transcript(account_id, keyset_version));
}

Key derive_local_cache_key(const Key& vault_key, const IdBytes& account_id) {
    // Expands without an extract step, which relies on the vault key being uniformly random, as
    // generate_keyset makes it.
    return hkdf_expand_key(vault_key, kdf_info(label::kLocalCache, account_id));
}

}  // namespace kestrava::vault
