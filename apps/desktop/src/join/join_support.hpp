// Small checks shared by the joining operations.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::join {

// Bytes as the text the transcripts take them in.
inline std::string_view bytes_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Equal length and bytes, compared in constant time.
inline bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

// Whether anything (a file, a folder, a dangling link) holds the path.
inline bool path_taken(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// Whether an opened keyset has the two public keys an account record publishes.
inline bool keyset_has_keys(const vault::Keyset& keyset, const vault::PublicKey& encryption_public_key,
                            const vault::PublicKey& signing_public_key) {
    return same_bytes(vault::x25519_public_key(keyset.encryption_key), encryption_public_key) &&
           same_bytes(keyset.signing_key.public_key(), signing_public_key);
}

}  // namespace kestrava::join
