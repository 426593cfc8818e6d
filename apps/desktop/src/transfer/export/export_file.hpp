// Writing an export where the user chose: a temporary file beside it (0600), synced, renamed over
// the target, then the folder synced. Until the rename an earlier file at the path keeps its
// bytes and mode; on any failure the temporary file is gone. Blocking; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace kestrava::transfer::exporting {

[[nodiscard]] std::expected<void, std::error_code> save_export_file(const std::filesystem::path& path,
                                                                    std::span<const char> bytes);

}  // namespace kestrava::transfer::exporting
