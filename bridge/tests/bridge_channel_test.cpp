// The sealed channel: counters, nonces, and the failures that end a session.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kestrava/bridge/channel.hpp"

namespace kestrava::bridge {
namespace {

// Byte i holds fill + i, wrapping past 255, so nearby fills still give different keys: key_of(1)
// starts 1, 2, 3 and key_of(2) starts 2, 3, 4.
vault::Key key_of(std::uint8_t fill) {
    vault::Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(fill + i);
    return k;
}

std::span<const std::uint8_t> plain_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// AES-256-GCM straight from OpenSSL with a nonce of twelve zero bytes.
std::vector<std::uint8_t> reference_first_frame(const vault::Key& key, std::string_view plain) {
    // GCM ciphertext is as long as its plaintext and the 16-byte tag follows it, so "request"
    // gives 7 + 16 = 23 bytes.
    std::vector<std::uint8_t> out(plain.size() + 16);
    const std::array<std::uint8_t, 12> zero{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), zero.data());
    // A null output buffer makes OpenSSL take these bytes as additional authenticated data, which
    // must go in before the plaintext. 24 is the label's length without its terminator.
    EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>("kestrava/bridge/frame/v1"),
                      24);
    EVP_EncryptUpdate(ctx, out.data(), &len, plain_bytes(plain).data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    // The tag exists only once EVP_EncryptFinal_ex has run.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(BridgeChannel, FirstFrameEachWayUsesTheZeroNonce) {
    EXPECT_EQ(frame_nonce(0), (std::array<std::uint8_t, 12>{}));
    // The counter fills the last eight bytes, highest byte first; the first four stay zero.
    EXPECT_EQ(frame_nonce(0x0102030405060708ull),
              (std::array<std::uint8_t, 12>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    SessionKeys app;
    app.send_key = key_of(1);
    app.receive_key = key_of(2);
    auto first = seal_next(app, plain_bytes(R"({"type":"status"})"));
    ASSERT_TRUE(first);
    const auto expected = reference_first_frame(key_of(1), R"({"type":"status"})");
    EXPECT_EQ(std::vector<std::uint8_t>(first->begin(), first->end()), expected);
    EXPECT_EQ(app.send_counter, 1u);

    // The receiving direction has its own key and a counter that also starts at zero, untouched by
    // the seal above.
    const auto from_extension = reference_first_frame(key_of(2), "request");
    auto opened = open_next(app, from_extension);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "request");
    EXPECT_EQ(app.receive_counter, 1u);
}

TEST(BridgeChannel, ReplayedSwappedForgedAndShortFramesDoNotOpen) {
    SessionKeys ext;  // the extension's view: it sends with the application's receive key
    ext.send_key = key_of(5);
    SessionKeys app;
    app.receive_key = key_of(5);
    auto a = seal_next(ext, plain_bytes("one"));
    auto b = seal_next(ext, plain_bytes("two"));
    ASSERT_TRUE(a && b);
    // b was sealed under counter 1 while app expects 0. The failure must leave the counter at 0,
    // or a could not open next.
    EXPECT_FALSE(open_next(app, *b));  // swapped
    EXPECT_EQ(app.receive_counter, 0u);
    ASSERT_TRUE(open_next(app, *a));
    EXPECT_FALSE(open_next(app, *a));  // replayed
    // One bit is flipped in a copy, so the real b can still be opened below.
    auto forged = *b;
    forged[0] ^= 1;
    EXPECT_FALSE(open_next(app, forged));
    // Fifteen bytes cannot even hold the tag.
    EXPECT_FALSE(open_next(app, std::span<const std::uint8_t>(b->data(), 15)));
    ASSERT_TRUE(open_next(app, *b));
    EXPECT_EQ(app.receive_counter, 2u);
}

TEST(BridgeChannel, ExhaustedCountersSealAndOpenNothing) {
    SessionKeys keys;
    keys.send_counter = kCounterLimit;
    keys.receive_counter = kCounterLimit;
    EXPECT_FALSE(seal_next(keys, plain_bytes("x")));
    // seal_with takes the counter as an argument and accepts the limit, so the refusal below comes
    // from open_next.
    auto sealed = seal_with(keys.receive_key, kCounterLimit, plain_bytes("x"));
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(open_next(keys, *sealed));
    // The limit is exclusive: limit - 1 seals one last frame, which moves the counter to the
    // limit.
    keys.send_counter = kCounterLimit - 1;
    EXPECT_TRUE(seal_next(keys, plain_bytes("x")));
    EXPECT_FALSE(seal_next(keys, plain_bytes("x")));
}

}  // namespace
}  // namespace kestrava::bridge
