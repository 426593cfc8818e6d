// Base32 bit packing; the shift register is cleared before every return.
#include "support/base32_bits.hpp"

namespace kestrava::vault::detail {

SecretString base32_encode_with(std::string_view alphabet, std::span<const std::uint8_t> bytes) {
    SecretString out;
    // Rounds up to whole characters: one byte needs (8 + 4) / 5 = 2, five bytes need 8.
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out.push_back(alphabet[(buffer >> (bits - 5)) & 0x1F]);
            bits -= 5;
        }
        // At most four bits remain, so the next shift by eight cannot overflow the register.
        buffer &= (1u << bits) - 1;
    }
    // The last bits are filled with zeros on the right: for the byte 0xFF, three bits remain and 7
    // << 2 gives index 28.
    if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 0x1F]);
    buffer = 0;
    return out;
}

std::optional<SecretBytes> base32_decode_with(std::span<const std::int8_t, 256> values, std::string_view text,
                                              SpareBits spare_bits) {
    const std::size_t rem = text.size() % 8;
    // These remainders would leave 5, 7 or 6 bits over, at least one character more than the whole
    // bytes need.
    if (rem == 1 || rem == 3 || rem == 6) return std::nullopt;
    SecretBytes out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : text) {
        const int v = values[static_cast<unsigned char>(ch)];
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
    // Bits already written out were masked off, so the register now holds just the spare ones, for
    // example two after two characters.
    const bool spare_bits_set = buffer != 0;
    buffer = 0;
    if (spare_bits == SpareBits::MustBeZero && spare_bits_set) return std::nullopt;
    return out;
}

}  // namespace kestrava::vault::detail
