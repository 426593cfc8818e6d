// Writing files so that a reader or a crash never meets half of one: a temporary file in the
// same folder, flushed to the disk, then renamed over the target. Files with secrets use
// mode 0600 inside a 0700 folder.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrava::files {

// The temporary path's stem: the target with its extension replaced by "tmp"
// (device.json -> device.tmp). Each write adds a fresh random suffix to it.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Writes `bytes` to a new temporary file beside the target (created exclusively under a fresh
// name, never through a link, with `mode` before the file-creation mask; a private mode,
// one without group or other bits, is set exactly on the open file), syncs it, renames it
// over `target`. On failure the target is left as it was, the temporary file is removed and
// the error is returned. Any thread, but two writers of one target must not overlap.
[[nodiscard]] std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                                std::span<const char> bytes, mode_t mode);

// The only way secrets reach the disk: `replace_file` with mode 0600.
[[nodiscard]] std::expected<void, std::error_code> write_private_file(const std::filesystem::path& target,
                                                                      std::span<const char> bytes);

// Creates the folder with any missing parents, then sets its own mode to 0700 (also when it
// existed). On failure writes "kestrava: could not create <path>: <error>" to standard error.
[[nodiscard]] std::expected<void, std::error_code> make_private_dir(const std::filesystem::path& folder);

// The whole content of a file; none when it cannot be opened or read (also a folder), or
// when it holds more than `max_bytes`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = std::size_t(-1));

// The content of a small file the program keeps for itself: a regular file, opened without
// following a link, of at most `max_bytes`; none for anything else (missing, a link, a device,
// a pipe, a folder, a larger file), which is never read past the limit.
std::optional<std::string> read_kept_file(const std::filesystem::path& path, std::size_t max_bytes);

// The text of an error as the system gives it.
std::string error_text(const std::error_code& error);

}  // namespace kestrava::files
