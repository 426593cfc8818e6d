/*
 * Does the P-256, HKDF and random-number work for pairing an extension with an app and for the
 * sessions that follow. A drawn scalar yields a public point, and shared_secret combines the
 * scalar with the peer's point. From that secret, pairing_code derives a pairing key and a
 * six-digit code, and the pairing key in turn feeds pairing_proof and derive_session_keys. Both
 * sides must supply the extension's values before the app's, because that order goes into the
 * derivation. A separate last step cleans a client's name.
 */
#include "kestrava/bridge/pairing_crypto.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>

#include "kestrava/vault/crypto/hkdf.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/support/sha256.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::bridge {
namespace {

// The P-256 group order n, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

struct GroupFree {
    void operator()(EC_GROUP* g) const noexcept { EC_GROUP_free(g); }
};
// The clearing variant wipes the coordinates before release, which matters for the product point
// in shared_secret: its x is the secret itself.
struct PointFree {
    void operator()(EC_POINT* p) const noexcept { EC_POINT_clear_free(p); }
};
// Some of these numbers hold a private scalar or the shared x, so they are wiped when freed.
struct BnFree {
    void operator()(BIGNUM* b) const noexcept { BN_clear_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

GroupPtr p256() {
    return GroupPtr(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
}

// A usable scalar lies from 1 to n − 1. Both arrays are 32 bytes and big-endian, so memcmp orders
// them as numbers. Zero is excluded because it would give the point at infinity.
bool scalar_in_range(std::span<const std::uint8_t, 32> s) {
    bool nonzero = false;
    for (auto b : s) nonzero |= b != 0;
    return nonzero && std::memcmp(s.data(), kOrder.data(), 32) < 0;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The point of a 0x05 ‖ X encoding: of the two points with that x, the one whose y is not
// above p − y.
PointPtr compact_point(const EC_GROUP* group, std::span<const std::uint8_t> x_bytes, BN_CTX* ctx) {
    BnPtr x(BN_bin2bn(x_bytes.data(), static_cast<int>(x_bytes.size()), nullptr));
    BnPtr p(BN_new()), y(BN_new()), other(BN_new());
    PointPtr point(EC_POINT_new(group));
    if (!x || !p || !y || !other || !point || !EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx))
        return nullptr;
    // An x of p or more is refused rather than reduced, so each x has a single accepted encoding.
    if (BN_cmp(x.get(), p.get()) >= 0) return nullptr;
    // The 0 asks for the even y merely to get one of the two points. The call fails when no point
    // on the curve has this x.
    if (EC_POINT_set_compressed_coordinates(group, point.get(), x.get(), 0, ctx) != 1) return nullptr;
    if (EC_POINT_get_affine_coordinates(group, point.get(), nullptr, y.get(), ctx) != 1) return nullptr;
    if (!BN_sub(other.get(), p.get(), y.get())) return nullptr;
    // Negating a point turns y into p − y, so inverting when y is the larger leaves the smaller
    // one. With a toy p of 23 and y of 15, other is 8, and the inverted point has y = 8. As p is
    // odd, the two are never equal.
    if (BN_cmp(y.get(), other.get()) > 0 && EC_POINT_invert(group, point.get(), ctx) != 1) return nullptr;
    return point;
}

}  // namespace

std::optional<Scalar> draw_scalar() {
    Scalar s;
    // An out-of-range draw is thrown away and repeated; reducing it modulo n would make small
    // scalars likelier. A repeat is rare because n is close to 2^256. A failing random source ends
    // the loop with nullopt.
    for (;;) {
        if (!vault::try_random_bytes(s.data(), s.size())) return std::nullopt;
        if (scalar_in_range(s.span())) return s;
    }
}

std::optional<Nonce32> draw_nonce() {
    Nonce32 n{};
    if (!vault::try_random_bytes(n.data(), n.size())) return std::nullopt;
    return n;
}

std::optional<PublicPoint> public_key_bytes(const Scalar& scalar) {
    if (!scalar_in_range(scalar.span())) return std::nullopt;
    GroupPtr group = p256();
    BnPtr d(BN_secure_new());
    if (!group || !d || !BN_bin2bn(scalar.data(), 32, d.get())) return std::nullopt;
    PointPtr point(EC_POINT_new(group.get()));
    if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1)
        return std::nullopt;
    PublicPoint out{};
    // The uncompressed form is 0x04, X and Y, 65 bytes in all; any other length written counts as
    // failure.
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                           nullptr) != out.size()) {
        return std::nullopt;
    }
    return out;
}

// The hash covers the key's encoded bytes, not the point, so the 33-byte and 65-byte forms of one
// key give different commitments. Both sides must hash the same form.
std::array<std::uint8_t, 32> commitment_of(std::span<const std::uint8_t> public_key,
                                           std::span<const std::uint8_t> nonce) {
    std::vector<std::uint8_t> input;
    input.reserve(kCommitmentLabel.size() + public_key.size() + nonce.size());
    const auto label = bytes_of(kCommitmentLabel);
    input.insert(input.end(), label.begin(), label.end());
    input.insert(input.end(), public_key.begin(), public_key.end());
    input.insert(input.end(), nonce.begin(), nonce.end());
    return vault::sha256(input);
}

std::optional<vault::Key> shared_secret(const Scalar& scalar, std::span<const std::uint8_t> peer_point) {
    if (!scalar_in_range(scalar.span())) return std::nullopt;
    GroupPtr group = p256();
    BnCtxPtr ctx(BN_CTX_new());
    if (!group || !ctx) return std::nullopt;
    PointPtr peer;
    // Length and first byte are checked together before any parsing. This also turns away an empty
    // input and the one-byte encoding of infinity, and 0x05 takes its own path below since it
    // carries no sign for y.
    const bool sec1 = (peer_point.size() == 65 && peer_point[0] == 0x04) ||
                      (peer_point.size() == 33 && (peer_point[0] == 0x02 || peer_point[0] == 0x03));
    if (sec1) {
        peer.reset(EC_POINT_new(group.get()));
        if (!peer ||
            EC_POINT_oct2point(group.get(), peer.get(), peer_point.data(), peer_point.size(), ctx.get()) != 1)
            return std::nullopt;
    } else if (peer_point.size() == 33 && peer_point[0] == 0x05) {
        peer = compact_point(group.get(), peer_point.subspan(1), ctx.get());
        if (!peer) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // P-256 has cofactor 1, so a finite point on the curve already has the full order n and needs
    // no separate subgroup check.
    if (EC_POINT_is_at_infinity(group.get(), peer.get()) ||
        EC_POINT_is_on_curve(group.get(), peer.get(), ctx.get()) != 1)
        return std::nullopt;
    BnPtr d(BN_secure_new());
    PointPtr product(EC_POINT_new(group.get()));
    BnPtr x(BN_secure_new());
    // The null in the generator's scalar slot makes this the peer's point times d alone.
    if (!d || !product || !x || !BN_bin2bn(scalar.data(), 32, d.get()) ||
        EC_POINT_mul(group.get(), product.get(), nullptr, peer.get(), d.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), product.get()) ||
        EC_POINT_get_affine_coordinates(group.get(), product.get(), x.get(), nullptr, ctx.get()) != 1) {
        return std::nullopt;
    }
    vault::Key out;
    // The padding keeps leading zero bytes, so an x that fits in 31 bytes still fills the key the
    // same way on both sides. This is the raw x coordinate; pairing_code passes it through HKDF
    // before use.
    if (BN_bn2binpad(x.get(), out.data(), 32) != 32) return std::nullopt;
    return out;
}

// Reads the bytes as a big-endian number and keeps its last six decimal digits, with leading
// zeros. For 00 0F 42 47 the value is 1000007, the remainder is 7 and the code is "000007".
std::string code_from_okm(std::span<const std::uint8_t, 4> tail) {
    const std::uint32_t value = (std::uint32_t{tail[0]} << 24) | (std::uint32_t{tail[1]} << 16) |
                                (std::uint32_t{tail[2]} << 8) | std::uint32_t{tail[3]};
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", value % 1'000'000u);
    return digits;
}

PairingCode pairing_code(const vault::Key& shared, std::span<const std::uint8_t> extension_public,
                         std::span<const std::uint8_t> app_public,
                         std::span<const std::uint8_t> extension_nonce,
                         std::span<const std::uint8_t> app_nonce) {
    // The nonces form the salt and the label and public keys form the info, so a difference in any
    // of them between the two sides changes both the key and the code.
    vault::SecretBytes salt(extension_nonce.begin(), extension_nonce.end());
    salt.insert(salt.end(), app_nonce.begin(), app_nonce.end());
    std::vector<std::uint8_t> info;
    const auto label = bytes_of(kPairingLabel);
    info.insert(info.end(), label.begin(), label.end());
    info.insert(info.end(), extension_public.begin(), extension_public.end());
    info.insert(info.end(), app_public.begin(), app_public.end());
    const vault::Key prk = vault::hkdf_extract(salt, shared.span());
    // One expansion gives 36 bytes: the first 32 become the pairing key and the last 4 the code,
    // so the code is not cut from the key's own bytes.
    vault::SecretArray<36> okm;
    vault::hkdf_expand(prk, info, okm.span());
    PairingCode out;
    std::copy(okm.data(), okm.data() + 32, out.pairing_key.data());
    out.code = code_from_okm(std::span<const std::uint8_t, 4>(okm.data() + 32, 4));
    return out;
}

// The pairing id serves as the salt, so the proof is bound to that id as well as to the key, and
// the key itself is not exposed by it.
std::array<std::uint8_t, 32> pairing_proof(const vault::Key& pairing_key, std::string_view pairing_id) {
    const vault::Key prk = vault::hkdf_extract(bytes_of(pairing_id), pairing_key.span());
    std::array<std::uint8_t, 32> proof{};
    vault::hkdf_expand(prk, bytes_of(kPairedLabel), proof);
    return proof;
}

// Fresh nonces give fresh session keys from the same long-lived pairing key.
SessionKeys derive_session_keys(const vault::Key& pairing_key, std::span<const std::uint8_t> extension_nonce,
                                std::span<const std::uint8_t> app_nonce) {
    vault::SecretBytes salt(extension_nonce.begin(), extension_nonce.end());
    salt.insert(salt.end(), app_nonce.begin(), app_nonce.end());
    const vault::Key prk = vault::hkdf_extract(salt, pairing_key.span());
    vault::SecretArray<64> okm;
    vault::hkdf_expand(prk, bytes_of(kSessionLabel), okm.span());
    SessionKeys keys;
    // Bytes 0 to 31 are for receiving and 32 to 63 for sending, as seen from this side. The peer
    // must assign the halves the other way round.
    std::copy(okm.data(), okm.data() + 32, keys.receive_key.data());
    std::copy(okm.data() + 32, okm.data() + 64, keys.send_key.data());
    return keys;
}

// Sixteen random bytes become 32 hex characters.
std::optional<std::string> new_pairing_id() {
    std::array<std::uint8_t, 16> raw{};
    if (!vault::try_random_bytes(raw.data(), raw.size())) return std::nullopt;
    return vault::hex_encode(raw);
}

namespace {

// The next scalar value and its length in bytes; length 0 for an ill-formed sequence, which
// is then skipped one byte at a time.
std::pair<char32_t, std::size_t> next_scalar(std::string_view s, std::size_t i) {
    // The index must be below the size of the text, as this byte is read before any bounds check.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return {0, 0};
    // The mask strips the length bits of the first byte, and each further byte adds six bits. For
    // E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC, with length 3.
    char32_t c = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 0x10FFFF. Two-byte forms need no test,
    // since a first byte of at least 0xC2 already gives 0x80 or more.
    if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
        return {0, 0};
    return {c, n};
}

}  // namespace

// Keeps at most 40 scalar values, not bytes, so the result can be longer than 40 bytes. Dropped
// bytes and control characters do not count, but spaces do, even those trimmed at the end. The
// result may be empty.
std::string clean_client_name(std::string_view client) {
    std::string kept;
    std::size_t count = 0;
    for (std::size_t i = 0; i < client.size() && count < 40;) {
        const auto [c, n] = next_scalar(client, i);
        if (n == 0) {
            // Moving on by one byte lets a good character after a broken one survive: C3 41 loses
            // C3 and keeps "A".
            ++i;
            continue;
        }
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (!control) {
            kept.append(client.substr(i, n));
            ++count;
        }
        i += n;
    }
    return std::string(vault::trim_white_space(kept));
}

}  // namespace kestrava::bridge
