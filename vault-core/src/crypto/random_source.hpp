// The random source of the vault cryptography, replaceable by tests so that a failing source
// can be shown to give `Random` and leave nothing behind.
#pragma once

#include <cstddef>

namespace kestrava::vault::detail {

using RandomSource = bool (*)(void* out, std::size_t len) noexcept;

// Fills `out`; false (and `out` zeroed) when the source fails.
[[nodiscard]] bool crypto_random(void* out, std::size_t len) noexcept;

// Tests only: nullptr puts the system source back.
void set_random_source_for_testing(RandomSource source) noexcept;

}  // namespace kestrava::vault::detail

namespace kestrava::vault::detail {

// Initialises libsodium once (it picks the fast cipher implementations for this processor).
void sodium_ready() noexcept;

}  // namespace kestrava::vault::detail
