// HKDF-SHA-256 against RFC 5869 test cases 1 to 3.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypto_test_util.hpp"
#include "kestrava/vault/crypto/hkdf.hpp"

namespace kestrava::vault {
namespace {
using test::hex;
using test::to_hex;

TEST(Hkdf, Rfc5869Sha256Cases) {
    struct Case {
        const char* name;
        const char* ikm;
        const char* salt;
        const char* info;
        const char* prk;
        const char* okm;
    };
    // The second case has inputs of 80 bytes, longer than one 64-byte SHA-256 block, so HMAC must
    // hash the salt before using it as a key. It also asks for 82 bytes, which takes three output
    // blocks.
    const Case cases[] = {
        {"case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
         "f0f1f2f3f4f5f6f7f8f9", "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"case 2",
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
         "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
         "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
         "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
         "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"case 3 (no salt, no info)", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ikm = hex(c.ikm);
        // Empty fields become an empty buffer directly, without passing through the hex parser.
        const Bytes salt = std::string_view(c.salt).empty() ? Bytes{} : hex(c.salt);
        const Bytes info = std::string_view(c.info).empty() ? Bytes{} : hex(c.info);
        const Key prk = hkdf_extract(salt, ikm);
        // The intermediate key is checked before expanding, so a failure shows which of the two
        // steps is wrong.
        EXPECT_EQ(to_hex(prk.span()), c.prk);
        // The output length comes from the expected text: 84 hex digits ask for 42 bytes.
        Bytes okm(std::string_view(c.okm).size() / 2);
        hkdf_expand(prk, info, okm);
        EXPECT_EQ(to_hex(okm), c.okm);
    }
}

TEST(Hkdf, EmptySaltEqualsZeroSalt) {
    const Bytes ikm = hex("0102");
    // HMAC pads a short key with zeros to its 64-byte block, so no salt and 32 zero bytes lead to
    // the same key block.
    const Bytes zeros(32, 0);
    EXPECT_TRUE(hkdf_extract({}, ikm) == hkdf_extract(zeros, ikm));
    // An empty input is HMAC over no bytes, not refused.
    EXPECT_FALSE(hkdf_extract(zeros, {}) == hkdf_extract(zeros, hex("00")));
}

// OpenSSL's HKDF, an implementation of its own, as the reference for lengths the RFC's cases
// do not reach.
Bytes openssl_expand(const Key& prk, std::span<const std::uint8_t> info, std::size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    // Expand-only mode uses the given key as the already extracted one, so no salt is passed and
    // the comparison covers hkdf_expand alone.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    // The parameter constructors take non-const pointers and keep them without copying, so key and
    // info are copied into local buffers that live until the derivation has run.
    Bytes key(prk.span().begin(), prk.span().end());
    Bytes info_copy(info.begin(), info.end());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_copy.data(), info_copy.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(length);
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    // A failed derivation is recorded as a test failure, but the buffer is still returned and will
    // most likely fail the caller's comparison as well.
    EXPECT_EQ(ok, 1);
    return out;
}

// Every length around a hash block, up to the longest output, with short and long infos.
TEST(Hkdf, ExpandMatchesAnotherImplementationAtEveryBlockEdge) {
    const Key prk = hkdf_extract(hex("000102030405060708090a0b0c"), hex("0b0b0b0b0b0b0b0b0b0b0b0b"));
    // The 200-byte info is longer than a hash block, so each HMAC call has to process several
    // blocks.
    const Bytes infos[] = {hex("00"), hex("f0f1f2f3f4f5f6f7f8f9"), Bytes(200, 0x5a)};
    // HKDF numbers its 32-byte blocks with one byte, so 255 × 32 = 8160 is the longest output.
    // 8159 cuts the final block short by one byte, and 33 takes a single byte from the second
    // block.
    const std::size_t lengths[] = {1, 12, 31, 32, 33, 63, 64, 65, 96, 4096, 8159, 8160};
    for (const auto& info : infos) {
        for (const std::size_t length : lengths) {
            SCOPED_TRACE(::testing::Message() << "info " << info.size() << " bytes, " << length << " out");
            Bytes okm(length);
            hkdf_expand(prk, info, okm);
            EXPECT_EQ(to_hex(okm), to_hex(openssl_expand(prk, info, length)));
        }
    }
}

// Pulls open many keys on several threads at once; each must get the published output.
TEST(Hkdf, ThreadsDerivingAtOnceAllGetTheVector) {
    const Bytes ikm = hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    const Bytes salt = hex("000102030405060708090a0b0c");
    const Bytes info = hex("f0f1f2f3f4f5f6f7f8f9");
    const std::string expected =
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865";
    // Threads only count mismatches; the one assertion runs on the main thread after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads with 200 rounds make 800 derivations. The inputs are shared by
            // reference and never written, and the joins below end before they go out of scope.
            for (int i = 0; i < 200; ++i) {
                Bytes okm(42);
                hkdf_expand(hkdf_extract(salt, ikm), info, okm);
                if (to_hex(okm) != expected) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kestrava::vault
