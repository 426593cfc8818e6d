/*
 * Writes the export through write_private_file, then syncs the folder that holds it, so that
 * success also covers the new directory entry.
 */
#include "transfer/export/export_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/private_files.hpp"

namespace kestrava::transfer::exporting {

std::expected<void, std::error_code> save_export_file(const std::filesystem::path& path,
                                                      std::span<const char> bytes) {
    if (auto written = files::write_private_file(path, bytes); !written) return written;
    // The rename itself reaches the disk only with the folder.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    int synced = 0;
    // A signal can interrupt fsync; only that error is retried.
    while ((synced = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // Kept before close, which may overwrite errno. An error from here on is reported although the
    // new file already stands at the path.
    const int error = synced != 0 ? errno : 0;
    ::close(fd);
    if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
    return {};
}

}  // namespace kestrava::transfer::exporting
