// Putting a verified update archive in place of the running bundle, and what the relaunch runs.
// The bundle is the folder holding the marker file "kestrava.bundle" whose "bin/" holds the
// executable. `install_update` blocks (a pool thread); the rest are pure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrava::sync::updates {

inline constexpr std::string_view kBundleMarker = "kestrava.bundle";

struct UnpackLimits {
    std::uint64_t max_bytes = std::uint64_t{1} << 30;
    std::size_t max_entries = 20'000;
};

// The bundle that holds `executable` ("<bundle>/bin/<program>" beside "<bundle>/kestrava.bundle"),
// or none (a development build, a package install).
[[nodiscard]] std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& executable);

// The renames of the swap; tests put failing ones in.
using RenameFolder = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                                        std::error_code& error)>;

// Unpacks `archive` (gzip-compressed tar, read from these bytes, never from a file) into
// `bundle`'s folder and swaps the new app in place of `bundle`, working in ".kestrava-update-<pid>"
// beside it, which is gone afterwards unless the old app could not be put back (then the text
// names where it was kept). An archive with a path or link leading out, a link anywhere but as
// an alias of a file in the app's bin/ or lib/, or an entry reaching through an earlier link
// "doesn't unpack". Nothing or the failure text. `rename` is std::filesystem::rename when empty.
[[nodiscard]] std::expected<void, std::string> install_update(const std::filesystem::path& bundle,
                                                              std::span<const std::uint8_t> archive,
                                                              pid_t pid, UnpackLimits limits = {},
                                                              const RenameFolder& rename = {});

// The argument list that waits for `pid` to end and then starts the bundle's program.
[[nodiscard]] std::vector<std::string> relaunch_command(pid_t pid, const std::filesystem::path& bundle,
                                                        bool hidden);

}  // namespace kestrava::sync::updates
