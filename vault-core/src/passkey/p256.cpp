// P-256 keys and deterministic signatures for passkeys.
#include "passkey/p256.hpp"

#include <gcrypt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

namespace kestrava::vault::detail {
namespace {

// The order n of the P-256 group, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder{
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Zeroes the number before freeing it, as these hold private scalars.
struct BnClear {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnClear>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The static initialiser runs once, and concurrent callers wait for it. If other code in the
// process has already set up libgcrypt, its settings are left alone.
void init_gcrypt() {
    static const bool done = [] {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            // libgcrypt requires this call before the rest of its setup. The secure memory pool,
            // 32768 bytes, then has to be created before initialisation is declared finished.
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_SUSPEND_SECMEM_WARN);
            gcry_control(GCRYCTL_INIT_SECMEM, 32768, 0);
            gcry_control(GCRYCTL_RESUME_SECMEM_WARN);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)done;
}

// Builds an OpenSSL key from the raw parts and returns null on any failure. Without with_private
// the scalar is never read, which lets p256_spki pass a key holding only a point.
PkeyPtr make_pkey(const P256Key& key, bool with_private) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (!bld) return nullptr;
    // Declared out here because the builder keeps just a pointer to the number; it has to live
    // until OSSL_PARAM_BLD_to_param has copied it.
    BnPtr priv;
    bool ok = OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
              OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, key.public_point.data(),
                                               key.public_point.size());
    if (ok && with_private) {
        priv.reset(BN_secure_new());
        ok = priv && BN_bin2bn(key.scalar.data(), static_cast<int>(key.scalar.size()), priv.get()) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
    }
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    OSSL_PARAM_BLD_free(bld);
    if (!params) return nullptr;
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    // If either step fails, pkey stays null and the caller receives an empty pointer, after the
    // cleanup below has run.
    if (ctx && EVP_PKEY_fromdata_init(ctx) > 0)
        EVP_PKEY_fromdata(ctx, &pkey, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);  // the private part sits in the secure heap and is wiped
    return PkeyPtr(pkey);
}

}  // namespace

// Accepts 1 to n - 1. Both numbers are big-endian and 32 bytes long, so memcmp orders them by
// value; the length test must come first.
bool p256_scalar_valid(std::span<const std::uint8_t> scalar) noexcept {
    if (scalar.size() != 32) return false;
    bool nonzero = false;
    for (auto b : scalar) nonzero |= b != 0;
    return nonzero && std::memcmp(scalar.data(), kOrder.data(), 32) < 0;
}

// Multiplies the curve's generator by the scalar and returns the uncompressed point: the byte
// 0x04, then X and Y of 32 bytes each. An invalid scalar or any failed step gives nullopt.
std::optional<P256Point> p256_public_point(std::span<const std::uint8_t> scalar) {
    if (!p256_scalar_valid(scalar)) return std::nullopt;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
    BnPtr d(BN_secure_new());
    std::optional<P256Point> out;
    // A failed group also leaves point null, so this chain stops before either is used.
    if (point && d && BN_bin2bn(scalar.data(), 32, d.get()) &&
        EC_POINT_mul(group, point, d.get(), nullptr, nullptr, nullptr)) {
        P256Point p{};
        if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, p.data(), p.size(), nullptr) ==
            p.size())
            out = p;
    }
    EC_POINT_clear_free(point);
    EC_GROUP_free(group);
    return out;
}

// Takes exactly one PKCS#8 structure holding a P-256 key and rebuilds the public point from its
// scalar. Other key types, other curves and input over 4096 bytes give nullopt.
std::optional<P256Key> p256_key_from_pkcs8(std::span<const std::uint8_t> der) {
    if (der.empty() || der.size() > 4096) return std::nullopt;
    const unsigned char* p = der.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (!info) return std::nullopt;
    // The decoder moves p past what it consumed, so bytes after the structure make this false and
    // the input is refused.
    const bool whole = p == der.data() + der.size();
    PkeyPtr pkey(whole ? EVP_PKCS82PKEY(info) : nullptr);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!pkey || !EVP_PKEY_is_a(pkey.get(), "EC")) return std::nullopt;
    char group[64] = {};
    if (!EVP_PKEY_get_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                        nullptr) ||
        std::string_view(group) != "prime256v1")
        return std::nullopt;
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw)) return std::nullopt;
    // OpenSSL allocated this copy because raw was null, so it is ours to clear and free.
    BnPtr d(raw);
    P256Key key;
    key.scalar.resize(32);
    // Pads on the left to a fixed 32 bytes: the scalar 1 becomes 31 zero bytes and 0x01. The range
    // check itself follows in p256_public_point.
    if (BN_num_bytes(d.get()) > 32 || BN_bn2binpad(d.get(), key.scalar.data(), 32) != 32) return std::nullopt;
    // The stored public key is not trusted: it is derived again from the scalar.
    const auto point = p256_public_point(key.scalar);
    if (!point) return std::nullopt;
    key.public_point = *point;
    return key;
}

std::optional<SecretBytes> p256_pkcs8(const P256Key& key) {
    PkeyPtr pkey = make_pkey(key, true);
    if (!pkey) return std::nullopt;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(pkey.get());
    if (!info) return std::nullopt;
    unsigned char* buf = nullptr;
    // With buf null, OpenSSL allocates the output. It contains the private key, so it is cleared
    // before release, unlike the public encoding in p256_spki.
    const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &buf);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (len <= 0) return std::nullopt;
    SecretBytes out(buf, buf + len);
    OPENSSL_clear_free(buf, static_cast<std::size_t>(len));
    return out;
}

std::optional<std::vector<std::uint8_t>> p256_spki(const P256Point& point) {
    P256Key pub;
    pub.public_point = point;
    PkeyPtr pkey = make_pkey(pub, false);
    if (!pkey) return std::nullopt;
    unsigned char* buf = nullptr;
    const int len = i2d_PUBKEY(pkey.get(), &buf);
    if (len <= 0) return std::nullopt;
    std::vector<std::uint8_t> out(buf, buf + len);
    OPENSSL_free(buf);
    return out;
}

// Signs a finished SHA-256 digest without hashing it again. The nonce is derived from the scalar
// and the digest as RFC 6979 describes, so equal inputs give the same signature and no random
// numbers are needed.
std::optional<P256Signature> p256_sign_rfc6979(std::span<const std::uint8_t> scalar,
                                               std::span<const std::uint8_t, 32> digest) {
    if (!p256_scalar_valid(scalar)) return std::nullopt;
    // Has to run before gcry_malloc_secure, which draws on the pool set up there.
    init_gcrypt();
    gcry_sexp_t key = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t sig = nullptr;
    std::optional<P256Signature> out;
    // A scalar in secure memory makes libgcrypt keep the key expression there and wipe it.
    auto* secure = static_cast<unsigned char*>(gcry_malloc_secure(32));
    if (!secure) return std::nullopt;
    std::memcpy(secure, scalar.data(), 32);
    const bool built =
        gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve \"NIST P-256\")(d %b)))", 32, secure) == 0;
    gcry_free(secure);  // secure blocks are wiped on release
    if (built &&
        gcry_sexp_build(&data, nullptr, "(data(flags rfc6979)(hash sha256 %b))",
                        static_cast<int>(digest.size()), digest.data()) == 0 &&
        gcry_pk_sign(&sig, data, key) == 0) {
        gcry_mpi_t r = nullptr;
        gcry_mpi_t s = nullptr;
        if (gcry_sexp_extract_param(sig, "ecdsa", "rs", &r, &s, nullptr) == 0) {
            P256Signature result;
            unsigned char* rb = nullptr;
            unsigned char* sb = nullptr;
            size_t rn = 0;
            size_t sn = 0;
            // This format drops leading zero bytes, so r and s can be shorter than 32 bytes. Each
            // is copied right-aligned: with rn = 31 the copy starts at offset 1.
            if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &rb, &rn, r) == 0 &&
                gcry_mpi_aprint(GCRYMPI_FMT_USG, &sb, &sn, s) == 0 && rn <= 32 && sn <= 32) {
                std::memcpy(result.r.data() + (32 - rn), rb, rn);
                std::memcpy(result.s.data() + (32 - sn), sb, sn);
                out = result;
            }
            // The release calls from here down accept null, so they also run after a step that
            // failed halfway.
            gcry_free(rb);
            gcry_free(sb);
        }
        gcry_mpi_release(r);
        gcry_mpi_release(s);
    }
    gcry_sexp_release(sig);
    gcry_sexp_release(data);
    gcry_sexp_release(key);
    return out;
}

// Encodes r and s as a DER SEQUENCE of two INTEGERs, 8 to 72 bytes in all, so callers can't assume
// a fixed size.
std::vector<std::uint8_t> ecdsa_der(const P256Signature& sig) {
    // DER INTEGER: leading zero bytes dropped, one zero put back when the top bit is set.
    auto append_integer = [](std::vector<std::uint8_t>& out, std::span<const std::uint8_t, 32> v) {
        std::size_t i = 0;
        while (i < 31 && v[i] == 0) ++i;
        // DER integers are signed, so a set top bit would read as negative. A value starting with
        // 0x80 and 32 bytes long is written as 02 21 00 80 and so on, while the value 1 is just 02
        // 01 01.
        const bool pad = (v[i] & 0x80) != 0;
        out.push_back(0x02);
        out.push_back(static_cast<std::uint8_t>(32 - i + (pad ? 1 : 0)));
        if (pad) out.push_back(0);
        for (; i < 32; ++i) out.push_back(v[i]);
    };
    std::vector<std::uint8_t> body;
    body.reserve(70);
    append_integer(body, sig.r);
    append_integer(body, sig.s);
    std::vector<std::uint8_t> out;
    out.reserve(body.size() + 2);
    out.push_back(0x30);
    // One length byte is enough: the body is at most 2 * (2 + 33) = 70, below the 128 where DER
    // switches to the long form.
    out.push_back(static_cast<std::uint8_t>(body.size()));
    for (auto b : body) out.push_back(b);
    return out;
}

}  // namespace kestrava::vault::detail
