// ECIES over P-256 with OpenSSL 3: ECDH, X9.63 KDF with SHA-256, AES-128-GCM with a 16-byte IV.
#include "kestrava/platform/ecies.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <memory>

namespace kestrava::platform {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
// Wipes the number before freeing it, since it can hold a private scalar.
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A P-256 key from its public point and, when given, its private scalar.
Pkey make_key(std::span<const std::uint8_t> public_point, const vault::SecretBytes* scalar) {
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    // The builder keeps only a pointer to the number until the parameters are built, so it must
    // live in this outer scope and not inside the branch that fills it.
    std::unique_ptr<BIGNUM, BnFree> priv;
    if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_point.data(),
                                          public_point.size())) {
        return nullptr;
    }
    if (scalar != nullptr) {
        // A secure number lets OpenSSL keep the scalar on its secure heap, when one has been set
        // up.
        priv.reset(BN_secure_new());
        if (!priv || BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), priv.get()) == nullptr ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get())) {
            return nullptr;
        }
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* out = nullptr;
    // Without a scalar only the public half is imported, which is enough for the peer's side of
    // the agreement.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &out, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <=
            0) {
        return nullptr;
    }
    // Takes ownership before the check below, so a rejected key is freed on the early return.
    Pkey key(out);
    // fromdata does not check that the point lies on the curve.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return key;
}

// ECDH x coordinate, then X9.63 KDF with one SHA-256 block: 16 bytes of key, 16 of IV.
std::optional<vault::SecretBytes> derive(EVP_PKEY* own, EVP_PKEY* peer,
                                         std::span<const std::uint8_t> ephemeral_public) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    // The x coordinate of a P-256 point is 32 bytes. len goes in as the room available and comes
    // back as the bytes written.
    vault::SecretBytes shared(32);
    std::size_t len = shared.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer) <= 0 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &len) <= 0 || len != 32) {
        return std::nullopt;
    }
    // The hash input is the shared x coordinate, the counter and the ephemeral public point: 32 +
    // 4 + 65 = 101 bytes for an uncompressed point. Sealing and opening must feed in the same
    // bytes in this order, or they end up with different keys.
    vault::SecretBytes input(shared);
    // The KDF counter is big-endian and starts at 1. One SHA-256 block already gives the 32 bytes
    // needed, so it is not raised further.
    const std::uint8_t counter[4] = {0, 0, 0, 1};
    input.insert(input.end(), counter, counter + 4);
    input.insert(input.end(), ephemeral_public.begin(), ephemeral_public.end());
    vault::SecretBytes out(32);
    unsigned int out_len = 0;
    if (EVP_Digest(input.data(), input.size(), out.data(), &out_len, EVP_sha256(), nullptr) != 1 ||
        out_len != 32) {
        return std::nullopt;
    }
    return out;
}

// Succeeds only if the encoded point fills out exactly and starts with 0x04, the mark of an
// uncompressed point. A compressed point would be 33 bytes starting with 0x02 or 0x03 and is
// refused.
bool public_point_of(EVP_PKEY* key, std::span<std::uint8_t> out) {
    std::size_t len = 0;
    return EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len) == 1 &&
           len == out.size() && out[0] == 0x04;
}

}  // namespace

std::optional<P256KeyPair> generate_p256() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return std::nullopt;
    P256KeyPair pair;
    if (!public_point_of(key.get(), pair.public_point)) return std::nullopt;
    // Starting from null makes OpenSSL allocate the number; the smart pointer then owns it and
    // wipes it.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return std::nullopt;
    std::unique_ptr<BIGNUM, BnFree> priv(raw);
    pair.private_scalar.resize(32);
    // Pads with leading zeros to a fixed width. A scalar that needs only 31 bytes would otherwise
    // come out short, and ecies_open accepts exactly 32.
    if (BN_bn2binpad(priv.get(), pair.private_scalar.data(), 32) != 32) return std::nullopt;
    return pair;
}

// The result is the ephemeral public point, then ciphertext as long as the plaintext, then the
// 16-byte tag: with a 65-byte point and 10 bytes of plaintext, the tag starts at 65 + 10 = 75. A
// fresh ephemeral key for each call gives a fresh AES key and IV, so sealing the same text twice
// gives different output.
std::optional<std::vector<std::uint8_t>> ecies_seal(std::span<const std::uint8_t> public_point,
                                                    std::span<const std::uint8_t> plaintext) {
    if (public_point.size() != kP256PublicSize) return std::nullopt;
    Pkey recipient = make_key(public_point, nullptr);
    Pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!recipient || !ephemeral) return std::nullopt;

    std::vector<std::uint8_t> out(kEciesOverhead + plaintext.size());
    std::span<std::uint8_t> eph_public(out.data(), kP256PublicSize);
    if (!public_point_of(ephemeral.get(), eph_public)) return std::nullopt;
    // The private half used here is the ephemeral one, and ecies_open uses the recipient's. Both
    // agreements reach the same x coordinate.
    auto keys = derive(ephemeral.get(), recipient.get(), eph_public);
    if (!keys) return std::nullopt;

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    std::uint8_t* ct = out.data() + kP256PublicSize;
    // Initialised in two steps because GCM expects a 12-byte IV by default: the length must be set
    // to 16 after the cipher is chosen and before the IV is given. The tag can be read only after
    // the final call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, keys->data(), keys->data() + 16) != 1 ||
        EVP_EncryptUpdate(ctx.get(), ct, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), ct + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, ct + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

// A short input, a scalar of the wrong length, a bad point and a tag that does not match all give
// an empty result, so the caller cannot tell them apart.
std::optional<vault::SecretBytes> ecies_open(const P256KeyPair& key, std::span<const std::uint8_t> sealed) {
    if (sealed.size() < kEciesOverhead || key.private_scalar.size() != 32) return std::nullopt;
    Pkey own = make_key(key.public_point, &key.private_scalar);
    auto eph_public = sealed.first(kP256PublicSize);
    Pkey ephemeral = make_key(eph_public, nullptr);
    if (!own || !ephemeral) return std::nullopt;
    auto keys = derive(own.get(), ephemeral.get(), eph_public);
    if (!keys) return std::nullopt;

    // Cannot wrap, as the size was checked on entry. An input of exactly the overhead gives 0, an
    // empty plaintext.
    const std::size_t ct_len = sealed.size() - kEciesOverhead;
    const std::uint8_t* ct = sealed.data() + kP256PublicSize;
    // Copied because the OpenSSL control call takes a pointer to non-const data.
    std::uint8_t tag[16];
    std::copy_n(ct + ct_len, 16, tag);
    vault::SecretBytes plain(ct_len);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The update call writes plaintext before the tag has been verified. The tag must be set
    // before the final call, which does the verifying, and plain is handed out only once that has
    // succeeded.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, keys->data(), keys->data() + 16) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ct, static_cast<int>(ct_len)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace kestrava::platform
