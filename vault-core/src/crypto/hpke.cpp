// HPKE base mode composed from libsodium's X25519 and ChaCha20-Poly1305 and HKDF-SHA-256.
#include "kestrava/vault/crypto/hpke.hpp"

#include <sodium.h>

#include <algorithm>

#include "crypto/hpke_internal.hpp"
#include "crypto/random_source.hpp"
#include "kestrava/vault/crypto/hkdf.hpp"

namespace kestrava::vault {
namespace detail {
namespace {

// Encrypts short secrets, chiefly 32-byte keys, to the owner of an X25519 private key and opens
// them again. Sealing makes an ephemeral key pair from random bytes, runs Diffie-Hellman against
// the recipient's public key and hashes the result with both public keys into a shared secret. The
// key schedule turns that secret and `info` into one cipher key and nonce. Opening walks the same
// path from the recipient's private key and the `enc` value stored before the ciphertext. The wrap
// and unwrap functions pass a transcript as `info`, so both sides must name the same ids and
// epochs.
constexpr std::uint8_t kKemSuite[] = {'K', 'E', 'M', 0x00, 0x20};
// The suite id mixed into the key schedule: "HPKE" and then three big-endian two-byte ids, for the
// KEM, the KDF and the cipher. The KEM steps use the shorter id above, so equal labels in the two
// stages still give unrelated output. Changing a byte of either makes existing wrapped keys
// impossible to open.
constexpr std::uint8_t kHpkeSuite[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x03};
constexpr std::uint8_t kHpkeVersion[] = {'H', 'P', 'K', 'E', '-', 'v', '1'};

std::span<const std::uint8_t> text(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Puts the version, suite and label before the input and extracts from the whole. The order is
// fixed by RFC 9180 and has no separators. The joined copy is held in SecretBytes because `ikm`
// can be a raw Diffie-Hellman result.
Key labeled_extract(std::span<const std::uint8_t> suite, std::span<const std::uint8_t> salt,
                    std::string_view label, std::span<const std::uint8_t> ikm) {
    const SecretBytes labeled = concat_secret_parts({kHpkeVersion, suite, text(label), ikm});
    return hkdf_extract(salt, labeled);
}

void labeled_expand(std::span<const std::uint8_t> suite, const Key& prk, std::string_view label,
                    std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    // The output length goes first, as two big-endian bytes: 32 gives 00 20 and the 12-byte nonce
    // gives 00 0c. Outputs of different lengths are therefore unrelated, not prefixes of one
    // another. Two bytes are enough, since hkdf_expand aborts above 255 * 32 = 8160 bytes.
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(out.size() >> 8),
                                    static_cast<std::uint8_t>(out.size())};
    const SecretBytes labeled = concat_secret_parts({length, kHpkeVersion, suite, text(label), info});
    hkdf_expand(prk, labeled, out);
}

// The last KEM step, shared by encap and decap so that both hash the same bytes. `enc` must come
// before `recipient` on both sides; swapping them on one side gives a different secret, and the
// open fails at the tag.
Key shared_secret_of(const Key& dh, const PublicKey& enc, const PublicKey& recipient) {
    const Key eae_prk = labeled_extract(kKemSuite, {}, "eae_prk", dh.span());
    // Binding both public keys ties the secret to this exchange, which the Diffie-Hellman value
    // alone doesn't do. Both are public, so plain Bytes will do here.
    const Bytes kem_context = concat_parts({enc, recipient});
    Key shared;
    labeled_expand(kKemSuite, eae_prk, "shared_secret", kem_context, shared.span());
    return shared;
}

}  // namespace

// Deterministic: the same `ikm` gives the same pair, so it must be secret and fresh wherever the
// pair has to be. The expanded bytes are stored as they come, because X25519 clamps the scalar
// itself each time it is used.
HpkeKeyPair hpke_derive_key_pair(std::span<const std::uint8_t> ikm) {
    detail::sodium_ready();
    const Key dkp_prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
    HpkeKeyPair pair;
    labeled_expand(kKemSuite, dkp_prk, "sk", {}, pair.private_key.span());
    pair.public_key = x25519_public_key(pair.private_key);
    return pair;
}

std::expected<Key, CryptoError> hpke_encap_with_ephemeral(const PublicKey& recipient,
                                                          const HpkeKeyPair& ephemeral, PublicKey& enc_out) {
    detail::sodium_ready();
    Key dh;
    // libsodium reports an all-zero result (a recipient key of small order) as -1.
    if (crypto_scalarmult(dh.data(), ephemeral.private_key.data(), recipient.data()) != 0)
        return std::unexpected(CryptoError::Corrupted);
    // Written only once the exchange has succeeded; on an error the caller's `enc_out` keeps its
    // old value.
    enc_out = ephemeral.public_key;
    return shared_secret_of(dh, enc_out, recipient);
}

std::expected<Key, CryptoError> hpke_encap(const PublicKey& recipient, std::span<const std::uint8_t> ikm_e,
                                           PublicKey& enc_out) {
    // The temporary key pair lives until the call returns, so passing it by reference is fine.
    return hpke_encap_with_ephemeral(recipient, hpke_derive_key_pair(ikm_e), enc_out);
}

// Reaches the sender's secret because X25519 gives the same result from either side: own private
// key with `enc` here, ephemeral private key with the recipient's public key there.
// `own_public_key` takes no part in the exchange itself and enters only through the hashed
// context.
std::expected<Key, CryptoError> hpke_decap(const Key& own_private_key, const PublicKey& own_public_key,
                                           const PublicKey& enc) {
    detail::sodium_ready();
    Key dh;
    // An `enc` of small order gives an all-zero result whatever the private key is, so it is
    // refused just as encap refuses such a recipient.
    if (crypto_scalarmult(dh.data(), own_private_key.data(), enc.data()) != 0)
        return std::unexpected(CryptoError::Corrupted);
    return shared_secret_of(dh, enc, own_public_key);
}

// Costs one more scalar multiplication than the overload above, to work out the public key.
// Callers that open many keys with one private key can compute it once and pass it in.
std::expected<Key, CryptoError> hpke_decap(const Key& own_private_key, const PublicKey& enc) {
    return hpke_decap(own_private_key, x25519_public_key(own_private_key), enc);
}

// Turns the shared secret and `info` into the cipher key and nonce. Sender and recipient must pass
// identical `info` bytes: a difference changes the context, hence both outputs, and shows up as a
// failed tag rather than as an error here.
HpkeContext hpke_key_schedule(const Key& shared_secret, std::span<const std::uint8_t> info) {
    // Base mode has no pre-shared key id, so its hash is the same for every context.
    static const Key psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
    // Hashing `info` first gives the context a fixed size however long the transcript is: 1 mode
    // byte + 32 + 32 = 65 bytes.
    const Key info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
    const std::uint8_t mode_base[1] = {0x00};
    const Bytes context = concat_parts({mode_base, psk_id_hash.span(), info_hash.span()});
    // The shared secret goes in as the salt and the input is empty, because that input is the
    // place of the pre-shared key, which base mode lacks.
    const Key secret = labeled_extract(kHpkeSuite, shared_secret.span(), "secret", {});
    HpkeContext ctx;
    labeled_expand(kHpkeSuite, secret, "key", context, ctx.key.span());
    // The nonce is used as it stands, which is right for the first message of a context. A context
    // here serves one message; sealing a second under it would repeat the nonce with the same key.
    labeled_expand(kHpkeSuite, secret, "base_nonce", context, ctx.base_nonce.span());
    return ctx;
}

// The key and nonce follow wholly from `recipient`, `info` and `ephemeral`. An ephemeral pair must
// therefore not seal two different plaintexts for the same recipient and `info`, since both would
// be encrypted under one key and nonce.
std::expected<HpkeSealed, CryptoError> hpke_seal_with_ephemeral(const PublicKey& recipient,
                                                                std::span<const std::uint8_t> info,
                                                                std::span<const std::uint8_t> aad,
                                                                std::span<const std::uint8_t> plaintext,
                                                                const HpkeKeyPair& ephemeral) {
    HpkeSealed out;
    auto shared = hpke_encap_with_ephemeral(recipient, ephemeral, out.enc);
    if (!shared) return std::unexpected(shared.error());
    const HpkeContext ctx = hpke_key_schedule(*shared, info);
    // The buffer must have its full size before the call, as libsodium writes through the raw
    // pointer. The tag adds 16 bytes, so a 32-byte key becomes 48. The length pointer is null
    // because that size is known beforehand.
    out.ciphertext.resize(plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
    crypto_aead_chacha20poly1305_ietf_encrypt(out.ciphertext.data(), nullptr, plaintext.data(),
                                              plaintext.size(), aad.data(), aad.size(), nullptr,
                                              ctx.base_nonce.data(), ctx.key.data());
    return out;
}

std::expected<SecretBytes, CryptoError> hpke_open_with_aad(
    const Key& own_private_key, const PublicKey& own_public_key, std::span<const std::uint8_t> info,
    std::span<const std::uint8_t> aad, const PublicKey& enc, std::span<const std::uint8_t> ciphertext) {
    // Comes first because the subtraction that sizes `plain` would wrap around for a shorter
    // input. Exactly 16 bytes is allowed: that is a tag over an empty plaintext.
    if (ciphertext.size() < crypto_aead_chacha20poly1305_ietf_ABYTES)
        return std::unexpected(CryptoError::Corrupted);
    auto shared = hpke_decap(own_private_key, own_public_key, enc);
    if (!shared) return std::unexpected(shared.error());
    const HpkeContext ctx = hpke_key_schedule(*shared, info);
    SecretBytes plain(ciphertext.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
    // A wrong key, `info`, `aad` or `enc` and a changed ciphertext all end here with the same
    // error, so the caller can't tell them apart. `plain` is dropped without being returned.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, ciphertext.data(),
                                                  ciphertext.size(), aad.data(), aad.size(),
                                                  ctx.base_nonce.data(), ctx.key.data()) != 0)
        return std::unexpected(CryptoError::Corrupted);
    return plain;
}

std::expected<SecretBytes, CryptoError> hpke_open_with_aad(const Key& own_private_key,
                                                           std::span<const std::uint8_t> info,
                                                           std::span<const std::uint8_t> aad,
                                                           const PublicKey& enc,
                                                           std::span<const std::uint8_t> ciphertext) {
    return hpke_open_with_aad(own_private_key, x25519_public_key(own_private_key), info, aad, enc,
                              ciphertext);
}

}  // namespace detail

std::expected<HpkeSealed, CryptoError> hpke_seal(const PublicKey& recipient,
                                                 std::span<const std::uint8_t> info,
                                                 std::span<const std::uint8_t> plaintext) {
    Key ikm;
    // Checked before anything is derived: a seed that wasn't filled would give a predictable
    // ephemeral key. The random bytes serve as input to the key derivation, not as the private key
    // itself.
    if (!detail::crypto_random(ikm.data(), ikm.size())) return std::unexpected(CryptoError::Random);
    const detail::HpkeKeyPair ephemeral = detail::hpke_derive_key_pair(ikm.span());
    return detail::hpke_seal_with_ephemeral(recipient, info, {}, plaintext, ephemeral);
}

std::expected<SecretBytes, CryptoError> hpke_open(const Key& own_private_key,
                                                  std::span<const std::uint8_t> info, const PublicKey& enc,
                                                  std::span<const std::uint8_t> ciphertext) {
    return detail::hpke_open_with_aad(own_private_key, info, {}, enc, ciphertext);
}

// Splits `enc` | ciphertext without any cryptography. It asks for at least one byte after the 32
// of `enc`; whether the rest can hold a tag is checked by the open.
std::expected<HpkeSealed, CryptoError> split_wrapped_key(std::span<const std::uint8_t> wrapped) {
    if (wrapped.size() <= 32) return std::unexpected(CryptoError::Corrupted);
    HpkeSealed s;
    std::copy_n(wrapped.begin(), 32, s.enc.begin());
    s.ciphertext.assign(wrapped.begin() + 32, wrapped.end());
    return s;
}

namespace {

// Gives 80 bytes for a key: 32 of `enc`, 32 of encrypted key and 16 of tag. Each call uses a new
// ephemeral pair, so wrapping the same key twice gives different bytes.
std::expected<Bytes, CryptoError> wrap(const Key& key, const PublicKey& recipient, const Transcript& info) {
    auto sealed = hpke_seal(recipient, info, key.span());
    if (!sealed) return std::unexpected(sealed.error());
    return concat_parts({sealed->enc, sealed->ciphertext});
}

// The epoch isn't read from the wrapped bytes. The callers below put the same number into `info`
// and pass it as `epoch`, and it is attached to the key only after the open has succeeded under
// that `info`. Keep the two equal when adding a caller.
std::expected<EpochKey, CryptoError> unwrap(const Key& own_private_key, const PublicKey& own_public_key,
                                            const Transcript& info, std::span<const std::uint8_t> wrapped,
                                            std::uint64_t epoch) {
    auto parts = split_wrapped_key(wrapped);
    if (!parts) return std::unexpected(parts.error());
    auto plain =
        detail::hpke_open_with_aad(own_private_key, own_public_key, info, {}, parts->enc, parts->ciphertext);
    if (!plain) return std::unexpected(plain.error());
    // A valid tag proves nothing about length: a sealed 16-byte value would open as well. The
    // check must stay ahead of the fixed 32-byte span built next, which would otherwise read past
    // the end.
    if (plain->size() != Key::size()) return std::unexpected(CryptoError::Corrupted);
    return EpochKey{Key(std::span<const std::uint8_t, 32>(plain->data(), 32)), epoch};
}

std::expected<EpochKey, CryptoError> unwrap(const Key& own_private_key, const Transcript& info,
                                            std::span<const std::uint8_t> wrapped, std::uint64_t epoch) {
    return unwrap(own_private_key, x25519_public_key(own_private_key), info, wrapped, epoch);
}

}  // namespace

// The item key's epoch comes from the key itself, while the grantee's epoch names the version of
// the key it is wrapped to. Unwrapping needs both numbers again, so they have to be kept beside
// the wrapped bytes.
std::expected<Bytes, CryptoError> wrap_item_key(const ItemKey& item_key, const IdBytes& item_id,
                                                const Grantee& grantee, std::uint64_t grantee_key_epoch,
                                                const PublicKey& grantee_public_key) {
    return wrap(item_key.key, grantee_public_key,
                item_key_transcript(item_id, item_key.epoch, grantee, grantee_key_epoch));
}

std::expected<ItemKey, CryptoError> unwrap_item_key(const Key& own_private_key, const IdBytes& item_id,
                                                    std::uint64_t item_key_epoch, const Grantee& grantee,
                                                    std::uint64_t grantee_key_epoch,
                                                    std::span<const std::uint8_t> wrapped) {
    return unwrap(own_private_key, item_key_transcript(item_id, item_key_epoch, grantee, grantee_key_epoch),
                  wrapped, item_key_epoch);
}

// For opening many item keys with one private key: the given public key saves a scalar
// multiplication per call. A public key that doesn't match gives `Corrupted`, not a wrong key.
std::expected<ItemKey, CryptoError> unwrap_item_key(const Key& own_private_key,
                                                    const PublicKey& own_public_key, const IdBytes& item_id,
                                                    std::uint64_t item_key_epoch, const Grantee& grantee,
                                                    std::uint64_t grantee_key_epoch,
                                                    std::span<const std::uint8_t> wrapped) {
    return unwrap(own_private_key, own_public_key,
                  item_key_transcript(item_id, item_key_epoch, grantee, grantee_key_epoch), wrapped,
                  item_key_epoch);
}

// Same wrapping as for item keys but with the group transcript, so the unwrap must go through
// unwrap_group_key with the same group, member and both epochs.
std::expected<Bytes, CryptoError> wrap_group_key(const EpochKey& group_key, const IdBytes& group_id,
                                                 const Member& member, std::uint64_t member_key_epoch,
                                                 const PublicKey& member_public_key) {
    return wrap(group_key.key, member_public_key,
                group_key_transcript(group_id, group_key.epoch, member, member_key_epoch));
}

// `group_key_epoch` is used twice: in the transcript that the open depends on, and as the epoch of
// the returned key.
std::expected<EpochKey, CryptoError> unwrap_group_key(const Key& own_private_key, const IdBytes& group_id,
                                                      std::uint64_t group_key_epoch, const Member& member,
                                                      std::uint64_t member_key_epoch,
                                                      std::span<const std::uint8_t> wrapped) {
    return unwrap(own_private_key, group_key_transcript(group_id, group_key_epoch, member, member_key_epoch),
                  wrapped, group_key_epoch);
}

std::expected<EpochKey, CryptoError> unwrap_group_key(const Key& own_private_key,
                                                      const PublicKey& own_public_key,
                                                      const IdBytes& group_id, std::uint64_t group_key_epoch,
                                                      const Member& member, std::uint64_t member_key_epoch,
                                                      std::span<const std::uint8_t> wrapped) {
    return unwrap(own_private_key, own_public_key,
                  group_key_transcript(group_id, group_key_epoch, member, member_key_epoch), wrapped,
                  group_key_epoch);
}

// Takes a user id where the group version takes a Member, since the transcript for space keys is
// built from the user directly.
std::expected<Bytes, CryptoError> wrap_space_key(const EpochKey& space_key, const IdBytes& space_id,
                                                 const IdBytes& user_id, std::uint64_t user_key_epoch,
                                                 const PublicKey& user_public_key) {
    return wrap(space_key.key, user_public_key,
                space_key_transcript(space_id, space_key.epoch, user_id, user_key_epoch));
}

std::expected<EpochKey, CryptoError> unwrap_space_key(const Key& own_private_key, const IdBytes& space_id,
                                                      std::uint64_t space_key_epoch, const IdBytes& user_id,
                                                      std::uint64_t user_key_epoch,
                                                      std::span<const std::uint8_t> wrapped) {
    return unwrap(own_private_key, space_key_transcript(space_id, space_key_epoch, user_id, user_key_epoch),
                  wrapped, space_key_epoch);
}

// The argument order, space and its key epoch before user and user key epoch, matters: ids share
// one type and epochs another, so a swap compiles and surfaces only as `Corrupted`.
std::expected<EpochKey, CryptoError> unwrap_space_key(const Key& own_private_key,
                                                      const PublicKey& own_public_key,
                                                      const IdBytes& space_id, std::uint64_t space_key_epoch,
                                                      const IdBytes& user_id, std::uint64_t user_key_epoch,
                                                      std::span<const std::uint8_t> wrapped) {
    return unwrap(own_private_key, own_public_key,
                  space_key_transcript(space_id, space_key_epoch, user_id, user_key_epoch), wrapped,
                  space_key_epoch);
}

}  // namespace kestrava::vault
