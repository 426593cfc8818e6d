// Fetching a release's archive, refusing one too big, checking its minisign signature by the
// maker's key and the version and platform its signed file name carries, then installing it. Blocks its
// thread (a pool thread); nothing reaches the disk before every check has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "kestrava/sync/updates/release_feed.hpp"
#include "kestrava/sync/updates/update_http.hpp"

namespace kestrava::sync::updates {

inline constexpr std::size_t kMaxArchiveBytes = 314'572'800;

struct DownloadSource {
    UpdateHttp http;         // its time-out is the download's (900 s)
    std::string public_key;  // base64 of the maker's minisign public key file
    std::size_t max_bytes = kMaxArchiveBytes;
};

// Nothing when `archive` carries a valid signature of `release` by the key, naming the file
// "Kestrava_<version>_<platform>.tar.gz"; else the failure text.
[[nodiscard]] std::expected<void, std::string> verify_update_archive(const Release& release,
                                                                     std::string_view public_key,
                                                                     std::span<const std::uint8_t> archive);

using InstallStep = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// Downloads and verifies the release, then runs `install` with the archive bytes.
[[nodiscard]] std::expected<void, std::string> download_and_verify_update(const DownloadSource& source,
                                                                          const Release& release,
                                                                          const InstallStep& install);

}  // namespace kestrava::sync::updates
