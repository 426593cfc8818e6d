// Key-code base32 and the reading and writing of "C1" and "R1" texts.
#include "kestrava/vault/crypto/key_code.hpp"

#include <algorithm>
#include <cstdint>

#include "support/base32_bits.hpp"
#include "support/unicode_case.hpp"

namespace kestrava::vault {
namespace {

// Writes 16-byte keys as grouped base32 text that people can copy by hand, and reads them back.
// One shared codec holds the table from character to value, built once from the alphabet. Reading
// normalises the text, checks length and prefix, then decodes, so typing variants are dealt with
// before any bits are read.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// 16 bytes are 128 bits, and 26 characters of 5 bits hold 130; the 2 spare bits must be zero when
// decoding, so that one key has one spelling.
constexpr std::size_t kKeyChars = 26;

}  // namespace

KeyCodeBase32::KeyCodeBase32() {
    values_.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values_[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    // The alphabet leaves out these look-alikes, so they can be read as the digits they resemble.
    // U is left out too but stays at -1 and is refused.
    values_['O'] = 0;
    values_['I'] = 1;
    values_['L'] = 1;
}

SecretString KeyCodeBase32::encode(std::span<const std::uint8_t> bytes) const {
    return detail::base32_encode_with(kAlphabet, bytes);
}

std::optional<SecretBytes> KeyCodeBase32::decode(std::string_view text) const {
    return detail::base32_decode_with(values_, text, detail::SpareBits::MustBeZero);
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
    // The groups add up to the 26 characters, and the 5 reserved above is one hyphen for each.
    for (std::size_t group : {6, 5, 5, 5, 5}) {
        out.push_back('-');
        out.append(chars.view().substr(at, group));
        at += group;
    }
    return out;
}

std::optional<Key16> parse_key_code(std::string_view prefix, std::string_view text) {
    const SecretString cleaned = detail::ascii_upper_without_white_space(text, "-");
    // The prefix is matched exactly after upper-casing; the look-alike letters are accepted only
    // in the characters after it.
    if (cleaned.size() != prefix.size() + kKeyChars || !cleaned.view().starts_with(prefix))
        return std::nullopt;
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
