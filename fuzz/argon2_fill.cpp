// Our Argon2id fill (the portable path and, where the processor has it, the AVX2 path) must give
// libargon2's bytes for every input; the input picks small parameters so each run stays short.
#include <argon2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "account/argon2.hpp"

namespace kd = kestrava::vault::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const std::uint32_t lanes = 1 + data[0] % 4;
    const std::uint32_t passes = 1 + data[1] % 3;
    const std::uint32_t memory_kib = 8 * lanes + (data[2] | (data[3] & 1) << 8) % 256;
    const std::size_t tag_len = 16 + data[4] % 113;
    // The rest splits into salt (8 bytes at least), secret, associated data and password.
    std::span<const std::uint8_t> rest(data + 8, size - 8);
    auto take = [&rest](std::size_t n) {
        n = std::min(n, rest.size());
        auto part = rest.first(n);
        rest = rest.subspan(n);
        return part;
    };
    const auto salt = take(8 + data[5] % 32);
    if (salt.size() < 8) return 0;
    const auto secret = take(data[6] % 33);
    const auto ad = take(data[7] % 65);
    const auto password = rest;
    const kd::Argon2Input in{password, salt, secret, ad, passes, memory_kib, lanes};

    std::vector<std::uint8_t> want(tag_len), got(tag_len);
    if (kd::argon2id_with(kd::Argon2Engine::Libargon2, in, want) != ARGON2_OK) std::abort();
    if (kd::argon2id_with(kd::Argon2Engine::Portable, in, got) != ARGON2_OK || got != want) std::abort();
    if (kd::cpu_has_avx2()) {
        std::fill(got.begin(), got.end(), 0);
        if (kd::argon2id_with(kd::Argon2Engine::Avx2, in, got) != ARGON2_OK || got != want) std::abort();
    }
    return 0;
}
