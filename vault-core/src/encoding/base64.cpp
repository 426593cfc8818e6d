// Base64 and hexadecimal on top of libsodium's constant-time codecs.
#include "kestrava/vault/encoding/base64.hpp"

#include <sodium.h>

namespace kestrava::vault {
namespace {

// Wraps libsodium's codecs so that encoders return strings without the terminating zero and
// decoders return either the whole input's bytes or nullopt. The public base64 functions differ
// just in the variant they pass on: URL-safe without padding, or the standard alphabet with
// padding. Empty text decodes to empty bytes, not to a failure.
std::string encode(std::span<const std::uint8_t> bytes, int variant) {
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::optional<SecretBytes> decode(std::string_view text, int variant) {
    if (text.empty()) return SecretBytes{};
    // libsodium 1.0.18 (Debian 12's) takes every byte from 0x80 up for a symbol, so such bytes
    // are refused here: no alphabet has one.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    // Room for three bytes per full group of four characters, plus a partial group: 7 characters
    // get 6 bytes and need 5.
    SecretBytes out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at a foreign character and still reports success, so
    // comparing that pointer with the end of the text is what refuses trailing characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end, variant) !=
            0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::optional<SecretBytes> base64url_decode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}
std::optional<SecretBytes> base64_decode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    // Two digits per byte plus the zero libsodium writes: 2 bytes need 5 characters, cut to 4
    // below.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.resize(out.size() - 1);
    return out;
}

std::optional<SecretBytes> hex_decode(std::string_view text) {
    // Checked first because the size below is halved, which would round an odd length down.
    if (text.size() % 2 != 0) return std::nullopt;
    if (text.empty()) return SecretBytes{};
    SecretBytes out(text.size() / 2);
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end) != 0 ||
        end != text.data() + text.size() || len != out.size()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace kestrava::vault
