// Lenient RFC 4648 base32 for one-time-code secrets: upper-case alphabet, no padding, spare
// bits after the last whole byte ignored.
#pragma once

#include <optional>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

class Base32Decoder {
  public:
    // None when a character is outside the alphabet or the length leaves 1, 3 or 6 characters
    // over a multiple of 8 (no whole byte can end there).
    [[nodiscard]] std::optional<SecretBytes> decode(std::string_view text) const;

  private:
    friend const Base32Decoder& lenient_base32();
    Base32Decoder();
    std::int8_t values_[256];
};

// The process-wide decoder, built on first use (thread-safe).
const Base32Decoder& lenient_base32();

}  // namespace kestrava::vault
