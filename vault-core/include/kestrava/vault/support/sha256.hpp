// SHA-256, the one digest shared by the transcript, signatures and passkeys.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestrava::vault {

// SHA-256 of arbitrary bytes. Cannot fail; any thread.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace kestrava::vault
