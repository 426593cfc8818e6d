// Temporary file, full sync, rename.
#include "lib/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrava::lib {
namespace {

// Replaces files so that a reader finds either the old content or the complete new one, and also
// makes private folders and reads files whole. The bytes go to a temporary sibling, are synced to
// disk, and then take the target's name by rename. System failures are captured from errno
// straight after the failing call, before another call can overwrite it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// A write that made no progress.
class ShortWriteCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "short write"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

// The value is 1 because an error_code of 0 tests as success. The category is static since error
// codes keep a pointer to it.
std::error_code short_write() {
    static const ShortWriteCategory category;
    return {1, category};
}

}  // namespace

// "settings.json" gives "settings.tmp" in the same folder, which keeps the rename within one
// directory. Targets that differ only in extension share this name, so they must not be written at
// the same time.
std::filesystem::path temporary_path(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp.replace_extension("tmp");
    return tmp;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const char> bytes, mode_t mode) {
    const std::filesystem::path tmp = temporary_path(target);
    // O_TRUNC empties a leftover from an interrupted write, and O_NOFOLLOW makes the open fail if
    // the temporary name is a symbolic link.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected(last_error());
    auto fail = [fd](std::error_code ec) {
        ::close(fd);
        return std::unexpected(ec);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_error());
        if (n == 0) return fail(short_write());
        // A write may take fewer bytes than asked, so the loop goes on from where the last one
        // stopped.
        done += static_cast<std::size_t>(n);
    }
    // The sync comes before the rename; otherwise a power loss could leave the target's name on
    // incomplete content.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail(last_error());
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(last_error());
    ::close(fd);
    return {};
}

std::expected<void, std::error_code> write_private_file(const std::filesystem::path& target,
                                                        std::span<const char> bytes) {
    return replace_file(target, bytes, 0600);
}

std::expected<void, std::error_code> make_private_dir(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Sets the mode on a folder that already existed too; parents created on the way keep their
    // default mode.
    if (!ec && ::chmod(folder.c_str(), 0700) != 0) ec = last_error();
    if (ec) {
        std::fprintf(stderr, "kestrava: could not create %s: %s\n", folder.c_str(), error_text(ec).c_str());
        return std::unexpected(ec);
    }
    return {};
}

// An empty file gives an empty string; none means that opening or reading failed, and a partly
// read text is dropped.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string error_text(const std::error_code& error) {
    return error.message();
}

}  // namespace kestrava::lib
