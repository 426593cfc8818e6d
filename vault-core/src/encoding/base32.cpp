// Lenient base32 decoding of one-time-code secrets.
#include "kestrava/vault/encoding/base32.hpp"

#include <string_view>

#include "support/base32_bits.hpp"

namespace kestrava::vault {

// Maps each byte to its index in the base32 alphabet, or to -1 when it has none, and decodes text
// through that table with leftover bits at the end ignored.
Base32Decoder::Base32Decoder() {
    const std::string_view alphabet = detail::kRfc4648Base32Alphabet;
    for (auto& v : values_) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values_[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
}

std::optional<SecretBytes> Base32Decoder::decode(std::string_view text) const {
    return detail::base32_decode_with(values_, text, detail::SpareBits::Ignored);
}

// The table is built once, on first use; C++ guarantees this even with several threads.
const Base32Decoder& lenient_base32() {
    static const Base32Decoder decoder;
    return decoder;
}

}  // namespace kestrava::vault
