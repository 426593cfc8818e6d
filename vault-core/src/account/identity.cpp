// Identity signatures and safety codes.
#include "kestrava/vault/account/identity.hpp"

#include <sodium.h>

#include <algorithm>

#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {

// Binds an account's two public keys to its id and epoch with a signature, and turns two
// identities into one code that people can compare. Signing and verifying both build their message
// with identity_transcript, so a change to one side alone makes signatures fail. sign_identity
// derives both public keys from the keyset and always uses kFirstIdentityEpoch, while
// verify_identity takes the epoch from its caller. safety_code hashes each identity separately
// through append_digits and joins the two halves in an order that does not depend on the caller.
Signature sign_identity(const Keyset& keyset, const IdBytes& account_id) {
    return ed25519_sign(keyset.signing_key, identity_transcript(account_id, kFirstIdentityEpoch,
                                                                x25519_public_key(keyset.encryption_key),
                                                                keyset.signing_key.public_key()));
}

std::expected<void, CryptoError> verify_identity(const IdBytes& user_id, std::uint64_t epoch,
                                                 std::span<const std::uint8_t> encryption_public_key,
                                                 std::span<const std::uint8_t> signing_public_key,
                                                 std::span<const std::uint8_t> signature) {
    // Checked first because the copies below read 32, 32 and 64 bytes whatever the spans hold.
    if (encryption_public_key.size() != 32 || signing_public_key.size() != 32 || signature.size() != 64)
        return std::unexpected(CryptoError::BadSignature);
    PublicKey enc, sign;
    Signature sig;
    std::copy_n(encryption_public_key.begin(), 32, enc.begin());
    std::copy_n(signing_public_key.begin(), 32, sign.begin());
    std::copy_n(signature.begin(), 64, sig.begin());
    return ed25519_verify(sign, identity_transcript(user_id, epoch, enc, sign), sig);
}

std::expected<void, CryptoError> verify_identity(const AccountIdentity& identity) {
    return verify_identity(identity.user_id, identity.epoch, identity.encryption_public_key,
                           identity.signing_public_key, identity.signature);
}

namespace {

constexpr int kSafetyRounds = 5'200;

void append_digits(std::string& out, const AccountIdentity& id) {
    const Transcript t = safety_code_transcript(id.user_id, id.encryption_public_key, id.signing_public_key);
    std::uint8_t h[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(h, t.data(), t.size());
    // The hash above counts as the first round, so 5,199 follow. Both sides must use the same
    // count or their codes differ.
    for (int round = 1; round < kSafetyRounds; ++round) {
        crypto_hash_sha512_state st;
        crypto_hash_sha512_init(&st);
        crypto_hash_sha512_update(&st, h, sizeof h);
        crypto_hash_sha512_update(&st, t.data(), t.size());
        crypto_hash_sha512_final(&st, h);
    }
    for (int i = 0; i < 6; ++i) {
        // Five bytes form a big-endian 40-bit number, cut to five digits: 00 00 01 86 A5 is
        // 100,005, which gives "00005". Six groups use the first 30 hash bytes.
        std::uint64_t v = 0;
        for (int k = 0; k < 5; ++k) v = (v << 8) | h[5 * i + k];
        v %= 100'000;
        char group[6];
        // Filled from the last digit back, so leading zeros stay and each group is five characters
        // wide.
        for (int d = 4; d >= 0; --d) {
            group[d] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        out.append(group, 5);
    }
}

}  // namespace

std::string safety_code(const AccountIdentity& a, const AccountIdentity& b) {
    // The smaller user id goes first, so both people get the same code whichever identity each
    // passes as `a`.
    const bool swap =
        std::lexicographical_compare(b.user_id.begin(), b.user_id.end(), a.user_id.begin(), a.user_id.end());
    std::string code;
    code.reserve(60);
    append_digits(code, swap ? b : a);
    append_digits(code, swap ? a : b);
    return code;
}

}  // namespace kestrava::vault
