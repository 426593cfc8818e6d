// SHA-256 through OpenSSL, whose digest uses the processor's SHA instructions where it has them.
#include "kestrava/vault/support/sha256.hpp"

#include <cstdio>
#include <cstdlib>

#include "sha256_digest.hpp"

namespace kestrava::vault {
namespace {

[[noreturn]] void sha256_failed() {
    std::fputs("kestrava: SHA-256 failed\n", stderr);
    std::abort();
}

}  // namespace

const EVP_MD* sha256_digest() noexcept {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) sha256_failed();
    return md;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) noexcept {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_digest(), nullptr) != 1 ||
        length != digest.size())
        sha256_failed();
    return digest;
}

}  // namespace kestrava::vault
