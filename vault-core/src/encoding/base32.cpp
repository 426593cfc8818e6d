// Lenient base32 decoding of one-time-code secrets.
#include "kestrava/vault/encoding/base32.hpp"

#include <string_view>

namespace kestrava::vault {

Base32Decoder::Base32Decoder() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    for (auto& v : values_) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values_[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
}

std::optional<SecretBytes> Base32Decoder::decode(std::string_view text) const {
    const std::size_t rem = text.size() % 8;
    if (rem == 1 || rem == 3 || rem == 6) return std::nullopt;
    SecretBytes out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : text) {
        const int v = values_[static_cast<unsigned char>(ch)];
        if (v < 0) {
            buffer = 0;
            return std::nullopt;  // `out` wipes itself
        }
        buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    buffer = 0;
    return out;
}

const Base32Decoder& lenient_base32() {
    static const Base32Decoder decoder;
    return decoder;
}

}  // namespace kestrava::vault
