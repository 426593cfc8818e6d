// minisign public keys and signatures: the files read strictly, the archive checked with
// Ed25519 ("Ed" over the bytes, "ED" over their BLAKE2b-512 digest) and the global signature
// over the signature and its trusted comment. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestrava::sync::updates {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; none on any other character.
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);
[[nodiscard]] bool is_utf8(std::string_view text);

// The text of a public key file / signature file, or what is wrong with it.
[[nodiscard]] std::expected<MinisignKey, std::string> read_minisign_key(std::string_view file_text);
[[nodiscard]] std::expected<MinisignSignature, std::string> read_minisign_signature(
    std::string_view file_text);
// Nothing when `key` signed `data` with `sig` and its trusted comment; else the reason.
[[nodiscard]] std::expected<void, std::string> verify_minisign(const MinisignKey& key,
                                                               const MinisignSignature& sig,
                                                               std::span<const std::uint8_t> data);

}  // namespace kestrava::sync::updates
