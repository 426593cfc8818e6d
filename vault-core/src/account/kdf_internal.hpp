// Raw Argon2id with the optional secret and associated data, for the published vectors.
#pragma once

#include <cstdint>
#include <span>

namespace kestrava::vault::detail {

// Argon2id v1.3 as derive_master_key runs it (the engine of default_argon2_engine); 0 on
// success, else a libargon2 status code.
int argon2id_raw(std::span<std::uint8_t> password, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                 std::uint32_t iterations, std::uint32_t memory_kib, std::uint32_t parallelism,
                 std::span<std::uint8_t> out);

}  // namespace kestrava::vault::detail
