// SHA-256 through OpenSSL, whose digest uses the processor's SHA instructions where it has them.
// The digest is fetched once: a fetch per call takes a process-wide lock.
#include "kestrava/vault/support/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace kestrava::vault {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) noexcept {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, md, nullptr) != 1 ||
        length != digest.size()) {
        std::fputs("kestrava: SHA-256 failed\n", stderr);
        std::abort();
    }
    return digest;
}

}  // namespace kestrava::vault
