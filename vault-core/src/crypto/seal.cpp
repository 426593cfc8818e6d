// XChaCha20-Poly1305 sealing (libsodium) and the item, conflict and record seals.
#include "kestrava/vault/crypto/seal.hpp"

#include <sodium.h>

#include <algorithm>

#include "crypto/random_source.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {

// Seals byte strings under a symmetric key and binds each to a transcript that says what it is.
// The item, conflict and record functions choose a key and transcript, then go through aead_seal
// or open_blob. A stored blob is the nonce followed by the ciphertext and its tag, so it carries
// what opening needs besides the key and transcript. Items and conflicts are padded to whole
// blocks first; records are not.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceSize);
// These sizes fix the stored layout: a blob is 24 bytes of nonce, the encrypted body and 16 bytes
// of tag, so 100 bytes of plaintext take 140.
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == Key::size());

namespace {
// The cipher's limit: 2^38 - 64 bytes.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 38) - 64;
}  // namespace

std::expected<SealedValue, CryptoError> aead_seal(const Key& key, std::span<const std::uint8_t> ad,
                                                  std::span<const std::uint8_t> plaintext) {
    detail::sodium_ready();
    if (plaintext.size() >= kMaxPlaintext) return std::unexpected(CryptoError::Corrupted);
    SealedValue out;
    // A new random nonce is drawn for each seal. At 24 bytes it is long enough for random choice
    // under one key without a counter, but a repeat would expose both messages, so a failed source
    // ends the seal.
    if (!detail::crypto_random(out.nonce.data(), out.nonce.size()))
        return std::unexpected(CryptoError::Random);
    out.ciphertext.resize(plaintext.size() + kTagSize);
    // The tag is written straight after the body, which is where aead_open_into looks for it. Both
    // parts need the buffer resized beforehand.
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        out.ciphertext.data(), out.ciphertext.data() + plaintext.size(), nullptr, plaintext.data(),
        plaintext.size(), ad.data(), ad.size(), nullptr, out.nonce.data(), key.data());
    return out;
}

std::expected<SecretBytes, CryptoError> aead_open(const Key& key, std::span<const std::uint8_t> ad,
                                                  const Nonce& nonce,
                                                  std::span<const std::uint8_t> ciphertext) {
    SecretBytes plain;
    if (auto r = aead_open_into(key, ad, nonce, ciphertext, plain); !r) return std::unexpected(r.error());
    return plain;
}

// Lets a caller reuse one buffer over many opens. `plain` is resized before the tag is checked, so
// after an error its earlier contents are gone and what it holds must not be used.
std::expected<void, CryptoError> aead_open_into(const Key& key, std::span<const std::uint8_t> ad,
                                                const Nonce& nonce, std::span<const std::uint8_t> ciphertext,
                                                SecretBytes& plain) {
    detail::sodium_ready();
    // Without this the next subtraction would wrap around to a huge size. A ciphertext of just the
    // tag is valid and opens to an empty result.
    if (ciphertext.size() < kTagSize) return std::unexpected(CryptoError::Corrupted);
    const std::size_t body = ciphertext.size() - kTagSize;
    // Growing reallocates through the zeroing allocator, so no earlier plaintext is left behind.
    plain.resize(body);
    // libsodium checks the tag in constant time before it decrypts anything.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(plain.data(), nullptr, ciphertext.data(), body,
                                                            ciphertext.data() + body, ad.data(), ad.size(),
                                                            nonce.data(), key.data()) != 0)
        return std::unexpected(CryptoError::Corrupted);
    return {};
}

std::expected<SecretBytes, CryptoError> aead_open(const Key& key, std::span<const std::uint8_t> ad,
                                                  const SealedValue& sealed) {
    return aead_open(key, ad, sealed.nonce, sealed.ciphertext);
}

// Checks only that a nonce is present. A blob of exactly 24 bytes passes with an empty ciphertext,
// which aead_open then refuses as shorter than a tag.
std::expected<SealedValue, CryptoError> split_blob(std::span<const std::uint8_t> blob) {
    if (blob.size() < kNonceSize) return std::unexpected(CryptoError::Corrupted);
    SealedValue v;
    std::copy_n(blob.begin(), kNonceSize, v.nonce.begin());
    v.ciphertext.assign(blob.begin() + kNonceSize, blob.end());
    return v;
}

Bytes join_blob(const SealedValue& sealed) {
    return concat_parts({sealed.nonce, sealed.ciphertext});
}

// Does the work of split_blob and aead_open in one step, but views the ciphertext in place rather
// than copying it.
std::expected<SecretBytes, CryptoError> open_blob(const Key& key, std::span<const std::uint8_t> ad,
                                                  std::span<const std::uint8_t> blob) {
    if (blob.size() < kNonceSize) return std::unexpected(CryptoError::Corrupted);
    Nonce nonce;
    std::copy_n(blob.begin(), kNonceSize, nonce.begin());
    return aead_open(key, ad, nonce, blob.subspan(kNonceSize));
}

std::expected<Bytes, CryptoError> seal_padded(const Key& key, std::span<const std::uint8_t> ad,
                                              std::span<const std::uint8_t> plaintext) {
    // Rounds up to whole blocks so that the blob's size shows the block count and not the exact
    // length. With B for kPaddingBlock, a plaintext of 1 to B bytes takes one block and B + 1
    // takes two. The max gives an empty plaintext one block as well.
    const std::size_t blocks =
        std::max<std::size_t>(1, (plaintext.size() + kPaddingBlock - 1) / kPaddingBlock);
    SecretBytes padded;
    // Reserving the final size first means that neither the assign nor the resize has to move the
    // plaintext to another allocation.
    padded.reserve(blocks * kPaddingBlock);
    padded.assign(plaintext.begin(), plaintext.end());
    // The filler is the space character, which JSON allows after a value. Nothing records the
    // original length and opening doesn't strip the filler, so the caller gets the padded text
    // back.
    padded.resize(blocks * kPaddingBlock, 0x20);
    auto sealed = aead_seal(key, ad, padded);
    if (!sealed) return std::unexpected(sealed.error());
    return join_blob(*sealed);
}

std::expected<Bytes, CryptoError> seal_item(const ItemKey& key, const IdBytes& item_id, std::uint64_t version,
                                            std::span<const std::uint8_t> item_json) {
    return seal_padded(key.key, item_transcript(item_id, version, key.epoch), item_json);
}

std::expected<SecretBytes, CryptoError> open_item(const ItemKey& key, const IdBytes& item_id,
                                                  std::uint64_t version, std::span<const std::uint8_t> blob) {
    // The transcript must be rebuilt from the same id, version and key epoch as in seal_item. The
    // version isn't stored in the blob, so the caller has to supply it.
    return open_blob(key.key, item_transcript(item_id, version, key.epoch), blob);
}

std::expected<Bytes, CryptoError> seal_conflict(const ItemKey& key, const IdBytes& item_id,
                                                std::uint64_t version,
                                                std::span<const std::uint8_t> item_json) {
    // Uses the item's own key and padding; the separate transcript is what tells a conflict copy
    // from the item at the same version.
    return seal_padded(key.key, item_conflict_transcript(item_id, version, key.epoch), item_json);
}

std::expected<SecretBytes, CryptoError> open_conflict(const ItemKey& key, const IdBytes& item_id,
                                                      std::uint64_t version,
                                                      std::span<const std::uint8_t> blob) {
    return open_blob(key.key, item_conflict_transcript(item_id, version, key.epoch), blob);
}

std::expected<Bytes, CryptoError> seal_record(const Keyset& keyset, const IdBytes& account_id,
                                              std::string_view name, std::uint64_t version,
                                              std::span<const std::uint8_t> bytes) {
    // Sealed without padding, so a record's blob is always 40 bytes longer than its contents and
    // shows their exact length. open_record returns the bytes just as they were given.
    auto sealed = aead_seal(keyset.vault_key, record_transcript(account_id, name, version), bytes);
    if (!sealed) return std::unexpected(sealed.error());
    return join_blob(*sealed);
}

std::expected<SecretBytes, CryptoError> open_record(const Keyset& keyset, const IdBytes& account_id,
                                                    std::string_view name, std::uint64_t version,
                                                    std::span<const std::uint8_t> blob) {
    return open_blob(keyset.vault_key, record_transcript(account_id, name, version), blob);
}

}  // namespace kestrava::vault
