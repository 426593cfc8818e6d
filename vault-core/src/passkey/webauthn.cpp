// Client data JSON and attestation object of the vault's authenticator.
#include "kestrava/vault/passkey/webauthn.hpp"

#include "kestrava/vault/encoding/base64.hpp"

namespace kestrava::vault {
namespace {

// Builds the two byte strings a relying party receives beside the authenticator data: the client
// data JSON and the CBOR attestation object. Both are written by hand in a fixed member order, so
// equal input gives equal bytes, which matters because the JSON gets hashed.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

}  // namespace

std::string passkey_client_data(std::string_view type, std::span<const std::uint8_t> challenge,
                                std::string_view origin) {
    std::string out = "{\"type\":";
    append_json_string(out, type);
    out += ",\"challenge\":";
    append_json_string(out, base64url_encode(challenge));
    out += ",\"origin\":";
    append_json_string(out, origin);
    out += ",\"crossOrigin\":false}";
    return out;
}

std::vector<std::uint8_t> passkey_attestation_object(std::span<const std::uint8_t> auth_data) {
    std::vector<std::uint8_t> out{0xA3, 0x63, 'f', 'm', 't',  0x64, 'n', 'o', 'n', 'e', 0x67, 'a', 't', 't',
                                  'S',  't',  'm', 't', 0xA0, 0x68, 'a', 'u', 't', 'h', 'D',  'a', 't', 'a'};
    const std::uint64_t n = auth_data.size();
    auto big_endian = [&](int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    };
    // The shortest length form that fits is chosen: 164 bytes give 0x58 0xA4, and 300 bytes give
    // 0x59 0x01 0x2C.
    if (n < 256) {
        out.push_back(0x58);
        big_endian(1);
    } else if (n < 65536) {
        out.push_back(0x59);
        big_endian(2);
    } else if (n < (1ull << 32)) {
        out.push_back(0x5A);
        big_endian(4);
    } else {
        out.push_back(0x5B);
        big_endian(8);
    }
    out.insert(out.end(), auth_data.begin(), auth_data.end());
    return out;
}

}  // namespace kestrava::vault
