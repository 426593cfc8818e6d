/*
 * Seals and opens frames with AES-256-GCM, with a nonce built from a frame counter and a fixed
 * label as associated data. A sealed frame is the ciphertext followed by its 16-byte tag. The
 * stateful pair at the end takes key and counter from the session keys, one set for each
 * direction, and moves a counter on only after success. Both ends must therefore handle frames in
 * the same order.
 */
#include "kestrava/bridge/channel.hpp"

#include <openssl/evp.h>

#include <memory>

namespace kestrava::bridge {
namespace {

constexpr std::size_t kTag = 16;
// AES-GCM encrypts fewer than 2^36 - 31 bytes under one nonce.
constexpr std::uint64_t kMaxPlain = (std::uint64_t{1} << 36) - 32;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const auto* label() {
    return reinterpret_cast<const unsigned char*>(kFrameLabel.data());
}

}  // namespace

// Writes the counter big-endian into the last eight bytes and leaves the first four zero. Counter
// 258 gives 1 in byte 10 and 2 in byte 11.
std::array<std::uint8_t, 12> frame_nonce(std::uint64_t counter) noexcept {
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i)
        nonce[static_cast<std::size_t>(11 - i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

std::optional<vault::SecretBytes> seal_with(const vault::Key& key, std::uint64_t counter,
                                            std::span<const std::uint8_t> plaintext) {
    // The EVP calls take lengths as int, so a larger size would be cut by the casts below.
    if (plaintext.size() > kMaxPlain || plaintext.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    const auto nonce = frame_nonce(counter);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    vault::SecretBytes out(plaintext.size() + kTag, 0);
    int len = 0;
    int total = 0;
    // The update without an output buffer feeds the label as associated data: it is authenticated,
    // not encrypted, and must come before the plaintext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, label(), static_cast<int>(kFrameLabel.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
        return std::nullopt;
    }
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return std::nullopt;
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out.data() + total) != 1)
        return std::nullopt;
    return out;
}

std::optional<vault::SecretBytes> open_with(const vault::Key& key, std::uint64_t counter,
                                            std::span<const std::uint8_t> sealed) {
    if (sealed.size() < kTag || sealed.size() - kTag > kMaxPlain ||
        sealed.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    // A 20-byte frame has 4 bytes of ciphertext and 16 of tag; one of exactly 16 opens to empty
    // plaintext.
    const std::size_t body = sealed.size() - kTag;
    const auto nonce = frame_nonce(counter);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    vault::SecretBytes out(body, 0);
    std::array<std::uint8_t, kTag> tag{};
    std::copy(sealed.end() - kTag, sealed.end(), tag.begin());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, label(), static_cast<int>(kFrameLabel.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1) {
        return std::nullopt;
    }
    const int done = len;
    // The tag is checked here, so bytes already decrypted into `out` must not leave the function
    // before this succeeds.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + done, &len) != 1) return std::nullopt;
    return out;
}

std::optional<vault::SecretBytes> seal_next(SessionKeys& keys, std::span<const std::uint8_t> plaintext) {
    if (keys.send_counter >= kCounterLimit) return std::nullopt;
    auto sealed = seal_with(keys.send_key, keys.send_counter, plaintext);
    if (sealed) ++keys.send_counter;
    return sealed;
}

// A frame that fails to open leaves the counter unchanged. A repeated frame fails because the
// counter has moved past it.
std::optional<vault::SecretBytes> open_next(SessionKeys& keys, std::span<const std::uint8_t> sealed) {
    if (keys.receive_counter >= kCounterLimit) return std::nullopt;
    auto plain = open_with(keys.receive_key, keys.receive_counter, sealed);
    if (plain) ++keys.receive_counter;
    return plain;
}

}  // namespace kestrava::bridge
