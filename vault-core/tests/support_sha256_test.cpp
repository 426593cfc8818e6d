// SHA-256 against the published FIPS 180-2 example messages, around every padding edge.
#include <gtest/gtest.h>

#include <string>

#include "crypto_test_util.hpp"
#include "kestrava/vault/support/sha256.hpp"

namespace kestrava::vault {
namespace {
using test::to_hex;

// The span points into s and copies nothing, so s must outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The lengths sit at block edges. 56 bytes plus the 0x80 byte and the 8-byte length make 65,
    // one too many for a 64-byte block, so the padding spills into a second. 112 bytes make 121
    // and fit in two. A million bytes are exactly 15625 blocks, so the padding fills a block of
    // its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Cut short, because the last message is a million letters long.
        SCOPED_TRACE(c.message.substr(0, 16));
        EXPECT_EQ(to_hex(sha256(bytes_of(c.message))), c.digest);
    }
}

}  // namespace
}  // namespace kestrava::vault
