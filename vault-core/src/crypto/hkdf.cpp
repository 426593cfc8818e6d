// HKDF-SHA-256: HMAC-SHA-256 on OpenSSL's digest, fetched once, which uses the processor's SHA
// instructions where it has them. OpenSSL's own KDF and MAC look their digest up in its store on
// every call, under a process-wide lock, which costs more than the few hash blocks themselves and
// makes threads opening many keys at once queue for it.
#include "kestrava/vault/crypto/hkdf.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "../support/sha256_digest.hpp"

namespace kestrava::vault {
namespace {

constexpr std::size_t kHash = 32;
constexpr std::size_t kBlock = 64;

[[noreturn]] void hkdf_failed() {
    std::fputs("kestrava: HKDF failed\n", stderr);
    std::abort();
}

// HMAC-SHA-256 (RFC 2104) under one key, for any number of messages. The padded keys and the
// digest states, which OpenSSL wipes when it frees them, are the only copies of the key.
class Hmac {
  public:
    explicit Hmac(std::span<const std::uint8_t> key) : ctx_(EVP_MD_CTX_new()) {
        if (ctx_ == nullptr) hkdf_failed();
        std::array<std::uint8_t, kBlock> k{};
        if (key.size() > kBlock) {
            unsigned int n = 0;
            if (EVP_Digest(key.data(), key.size(), k.data(), &n, sha256_digest(), nullptr) != 1)
                hkdf_failed();
        } else {
            std::copy(key.begin(), key.end(), k.begin());
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
            inner_pad_[i] = k[i] ^ 0x36;
            outer_pad_[i] = k[i] ^ 0x5c;
        }
        sodium_memzero(k.data(), k.size());
    }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;
    ~Hmac() {
        EVP_MD_CTX_free(ctx_);
        sodium_memzero(inner_pad_.data(), inner_pad_.size());
        sodium_memzero(outer_pad_.data(), outer_pad_.size());
    }

    // Starts a message.
    void begin() {
        if (EVP_DigestInit_ex2(ctx_, sha256_digest(), nullptr) != 1) hkdf_failed();
        add(inner_pad_);
    }
    void add(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) hkdf_failed();
    }
    // Ends the message with its tag.
    void end(std::span<std::uint8_t, kHash> out) {
        std::array<std::uint8_t, kHash> inner{};
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(ctx_, inner.data(), &n) != 1) hkdf_failed();
        if (EVP_DigestInit_ex2(ctx_, sha256_digest(), nullptr) != 1) hkdf_failed();
        add(outer_pad_);
        add(inner);
        if (EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1) hkdf_failed();
        sodium_memzero(inner.data(), inner.size());
    }

  private:
    EVP_MD_CTX* ctx_;
    std::array<std::uint8_t, kBlock> inner_pad_{};
    std::array<std::uint8_t, kBlock> outer_pad_{};
};

}  // namespace

Key hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
    // Extract is HMAC(salt, ikm); an empty salt is the key of no bytes, which HMAC pads to the
    // hash length of zeros, as the RFC asks.
    Key prk;
    Hmac mac(salt);
    mac.begin();
    mac.add(ikm);
    mac.end(prk.span());
    return prk;
}

void hkdf_expand(const Key& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    if (out.size() > 255 * kHash) hkdf_failed();
    // T(i) = HMAC(PRK, T(i-1) | info | i), the output their concatenation cut to length.
    Hmac mac(prk.span());
    std::array<std::uint8_t, kHash> block{};
    std::size_t done = 0;
    for (std::uint8_t i = 1; done < out.size(); ++i) {
        mac.begin();
        if (i > 1) mac.add(block);
        mac.add(info);
        mac.add(std::span(&i, 1));
        mac.end(block);
        const std::size_t n = std::min(kHash, out.size() - done);
        std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    sodium_memzero(block.data(), block.size());
}

Key hkdf_expand_key(const Key& prk, std::span<const std::uint8_t> info) {
    Key k;
    hkdf_expand(prk, info, k.span());
    return k;
}

}  // namespace kestrava::vault
