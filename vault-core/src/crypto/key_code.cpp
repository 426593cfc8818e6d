// Key-code base32 and the reading and writing of "C1" and "R1" texts.
#include "kestrava/vault/crypto/key_code.hpp"

#include <algorithm>

namespace kestrava::vault {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kKeyChars = 26;

// Decodes one UTF-8 sequence at `s[i]`; its length goes to `len`. Ill-formed bytes read as
// themselves (never white space), one byte long.
char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& len) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    std::size_t n = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0xFFFD;
    char32_t c = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (b & 0x3F);
    }
    len = n;
    return c;
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// trim_white_space is defined once, with the item model's sign-in helpers.

KeyCodeBase32::KeyCodeBase32() {
    values_.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values_[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    values_['O'] = 0;
    values_['I'] = 1;
    values_['L'] = 1;
}

SecretString KeyCodeBase32::encode(std::span<const std::uint8_t> bytes) const {
    SecretString out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    buffer = 0;
    return out;
}

std::optional<SecretBytes> KeyCodeBase32::decode(std::string_view text) const {
    // Lengths that leave five or more spare bits hold a character that carries no byte.
    if ((text.size() * 5) % 8 >= 5) return std::nullopt;
    SecretBytes out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : text) {
        const std::int8_t v = values_[static_cast<unsigned char>(ch)];
        if (v < 0) {
            buffer = 0;
            return std::nullopt;
        }
        buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    const bool spare_bits_zero = (buffer & ((1u << bits) - 1)) == 0;
    buffer = 0;
    if (!spare_bits_zero) return std::nullopt;
    return out;
}

const KeyCodeBase32& key_code_base32() {
    static const KeyCodeBase32 codec;
    return codec;
}

SecretString format_secret_key(const Key16& key, std::string_view prefix) {
    const SecretString chars = key_code_base32().encode(key.span());
    SecretString out;
    out.reserve(prefix.size() + kKeyChars + 5);
    out.append(prefix);
    std::size_t at = 0;
    for (std::size_t group : {6, 5, 5, 5, 5}) {
        out.push_back('-');
        out.append(chars.view().substr(at, group));
        at += group;
    }
    return out;
}

std::optional<Key16> parse_key_code(std::string_view prefix, std::string_view text) {
    SecretString cleaned;
    cleaned.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len;
        const char32_t c = next_code_point(text, i, len);
        if (!is_unicode_white_space(c) && c != U'-') {
            for (std::size_t k = 0; k < len; ++k) {
                char ch = text[i + k];
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
                cleaned.push_back(ch);
            }
        }
        i += len;
    }
    if (cleaned.size() != prefix.size() + kKeyChars || !cleaned.view().starts_with(prefix)) return std::nullopt;
    auto bytes = key_code_base32().decode(cleaned.view().substr(prefix.size()));
    if (!bytes || bytes->size() != Key16::size()) return std::nullopt;
    return Key16(std::span<const std::uint8_t, 16>(bytes->data(), 16));
}

std::expected<RecoveryCode, CryptoError> parse_recovery_code(std::string_view text) {
    auto code = parse_key_code(kRecoveryCodePrefix, text);
    if (!code) return std::unexpected(CryptoError::InvalidRecoveryCode);
    return std::move(*code);
}

}  // namespace kestrava::vault
