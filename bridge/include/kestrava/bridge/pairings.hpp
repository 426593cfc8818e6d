// The paired browser extensions: `extensions.json` beside the data folder, a compact JSON
// array of {"id","key","client","created_at"}, and the store that the bridge threads share.
// The pairing keys sit in that file as they are (mode 0600 in a 0700 folder): a program that
// runs as the same user can read them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

inline constexpr std::string_view kPairingsFile = "extensions.json";

struct StoredPairing {
    std::string id;
    std::string client;
    // 32 bytes when written by this program; another length read from the file is kept, and
    // every session of that pairing is then refused.
    vault::SecretBytes key;
    std::uint64_t created_at = 0;
};

// The file's text: compact, members in their fixed order, [] when empty.
[[nodiscard]] vault::SecretString serialise_pairings(const std::vector<StoredPairing>& pairings);
// The list in the text, or none when anything is malformed: members in any order, unknown
// ones ignored, a missing or repeated member, a key that is not strict padded base64 or a
// created_at that is not an unsigned integer refuse the whole text.
[[nodiscard]] std::optional<std::vector<StoredPairing>> parse_pairings(std::string_view text);
// The file's list; empty when it is missing, unreadable or malformed.
[[nodiscard]] std::vector<StoredPairing> load_pairings(const std::filesystem::path& path);

// Replaces a file's content all at once with private permissions (the application's private
// file writer; tests give their own).
using PrivateFileWriter =
    std::function<std::expected<void, std::error_code>(const std::filesystem::path&, std::string_view)>;

class PairingStore {
  public:
    PairingStore(std::filesystem::path path, std::vector<StoredPairing> pairings, PrivateFileWriter writer)
        : path_(std::move(path)), pairings_(std::move(pairings)), writer_(std::move(writer)) {}

    const std::filesystem::path& path() const noexcept { return path_; }

    // Appends and saves the whole list; when saving fails the pairing is taken out again.
    [[nodiscard]] std::expected<void, std::error_code> add(StoredPairing pairing);
    // Removes every pairing with that id and saves; when saving fails they are put back where
    // they were and the failure is returned. An id that is not there saves nothing.
    [[nodiscard]] std::expected<void, std::error_code> remove(std::string_view id);
    // A copy of the key of the pairing whose id equals `id` byte for byte.
    [[nodiscard]] std::optional<vault::SecretBytes> key_of(std::string_view id) const;
    [[nodiscard]] std::vector<StoredPairing> snapshot() const;

  private:
    std::expected<void, std::error_code> save_locked();

    std::filesystem::path path_;
    mutable std::mutex lock_;
    std::vector<StoredPairing> pairings_;
    PrivateFileWriter writer_;
};

}  // namespace kestrava::bridge
