// Ed25519 through libsodium, whose verification is the strict one: canonical scalar, no
// small-order key or R, and the recomputed R compared byte for byte.
#include "kestrava/vault/crypto/signature.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/random_source.hpp"

namespace kestrava::vault {

// Signs and verifies byte strings with Ed25519, and does the same for item versions and access
// grants by first turning each into a labelled transcript. A signer and its verifier build their
// bytes through the same helper, so a change to version_transcript or access_transcript alters
// both sides at once and makes signatures already stored fail. Signing has no error result and
// ends the process on failure, while verification reports BadSignature.
static_assert(crypto_sign_BYTES == 64);

Signature ed25519_sign(const SigningKey& key, std::span<const std::uint8_t> message) noexcept {
    detail::sodium_ready();
    Signature sig{};
    // The length output is passed as null because a detached signature has a fixed size, the one
    // asserted above.
    if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), key.expanded().data()) !=
        0) {
        // The function is noexcept and returns a bare Signature, so returning here would hand the
        // caller the zeroed buffer as if it were a signature.
        std::fputs("kestrava: signature operation failed\n", stderr);
        std::abort();
    }
    return sig;
}

std::expected<void, CryptoError> ed25519_verify(const PublicKey& public_key,
                                                std::span<const std::uint8_t> message,
                                                const Signature& signature) noexcept {
    detail::sodium_ready();
    if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) != 0)
        return std::unexpected(CryptoError::BadSignature);
    return {};
}

std::expected<SigningKey, CryptoError> generate_signing_key() noexcept {
    Key seed;
    // A failed draw returns before from_seed, so no key is ever derived from an unfilled seed.
    if (!detail::crypto_random(seed.data(), seed.size())) return std::unexpected(CryptoError::Random);
    return SigningKey::from_seed(seed);
}

namespace {

// The label is the one input that sets an ordinary version apart from a conflict version. The
// sealed content enters as its SHA-256 digest, so checking a signature needs the ciphertext but
// not its plaintext.
Transcript version_transcript(std::string_view label, const ItemVersion& v) {
    return item_version_transcript(label, v.item_id, v.owner, v.version, v.key_epoch, v.author_id,
                                   sha256(v.sealed_content));
}

// The permission word is a parameter, not read from the grant, so that verify_item_access can
// rebuild the transcript with a different word for the same grant.
Transcript access_transcript(const ItemAccessGrant& g, std::string_view word) {
    return item_access_transcript(g.item_id, g.grantee, word, g.item_key_epoch, g.grantee_key_epoch,
                                  wrapped_key_digest(g.wrapped_key), g.granter_id);
}

}  // namespace

Signature sign_item_version(const SigningKey& author_key, const ItemVersion& version) {
    return ed25519_sign(author_key, version_transcript(label::kItemVersion, version));
}

std::expected<void, CryptoError> verify_item_version(const PublicKey& author_key, const ItemVersion& version,
                                                     const Signature& signature) {
    return ed25519_verify(author_key, version_transcript(label::kItemVersion, version), signature);
}

Signature sign_conflict_version(const SigningKey& author_key, const ItemVersion& version) {
    return ed25519_sign(author_key, version_transcript(label::kItemConflictVersion, version));
}

std::expected<void, CryptoError> verify_conflict_version(const PublicKey& author_key,
                                                         const ItemVersion& version,
                                                         const Signature& signature) {
    return ed25519_verify(author_key, version_transcript(label::kItemConflictVersion, version), signature);
}

Signature sign_item_access(const SigningKey& granter_key, const ItemAccessGrant& grant) {
    return ed25519_sign(granter_key, access_transcript(grant, share_level_word(grant.permission)));
}

std::expected<void, CryptoError> verify_item_access(const PublicKey& granter_key,
                                                    const ItemAccessGrant& grant,
                                                    const Signature& signature) {
    auto first =
        ed25519_verify(granter_key, access_transcript(grant, share_level_word(grant.permission)), signature);
    // Success returns at once, and so does a failure at a level other than View. Only a View grant
    // whose first check failed goes on to the second transcript, which differs in the word "fill"
    // alone.
    if (first || grant.permission != ShareLevel::View) return first;
    return ed25519_verify(granter_key, access_transcript(grant, "fill"), signature);
}

}  // namespace kestrava::vault
