// Temporary file, full sync, rename.
#include "files/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::files {
namespace {

// Replaces files whole and reads them back under a size limit. A write goes to a randomly named
// neighbour of the target, is synced, and takes the target's name only as the last step, so an
// earlier failure leaves the old content in place. Both readers share one loop that enforces the
// limit and closes the descriptor. System failures are taken from errno, which must be read before
// another call can change it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// A write that made no progress.
class ShortWriteCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "short write"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

// The category is static because an `error_code` keeps only a pointer to it. The value is 1 since
// 0 would read as success.
std::error_code short_write() {
    static const ShortWriteCategory category;
    return {1, category};
}

}  // namespace

// Only the last extension goes: data.tar.gz gives data.tar.tmp. Targets that differ only there
// share this path, and the random suffix keeps their writes apart.
std::filesystem::path temporary_path(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp.replace_extension("tmp");
    return tmp;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const char> bytes, mode_t mode) {
    // A fresh name opened exclusively: a file left at a fixed name (by a crash, or placed
    // there) can lend neither its mode nor its owner to the result.
    std::filesystem::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        std::uint8_t random[6];
        vault::random_bytes(random, sizeof random);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string suffix = ".";
        for (auto b : random) {
            suffix += kHex[b >> 4];
            suffix += kHex[b & 0xf];
        }
        tmp = temporary_path(target);
        tmp += suffix;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name already taken is worth another draw; any other error would come back with
        // each new name.
        if (fd < 0 && errno != EEXIST) return std::unexpected(last_error());
    }
    if (fd < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
    // The error arrives by value, so `close` and `unlink` cannot overwrite the errno it was made
    // from.
    auto fail = [fd, &tmp](std::error_code ec) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(ec);
    };
    // The creation mask may have removed owner bits from a private mode. A shared mode keeps the
    // mask's effect: 0644 under mask 027 stays 0640.
    if ((mode & 077) == 0 && ::fchmod(fd, mode) != 0) return fail(last_error());
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_error());
        // Without this, a write that returns 0 would repeat the loop forever.
        if (n == 0) return fail(short_write());
        done += static_cast<std::size_t>(n);
    }
    // The sync must come before the rename, or a crash could leave the target's name on content
    // that never reached the disk.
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
    // Only the last folder is changed; parents created above keep their default mode.
    if (!ec && ::chmod(folder.c_str(), 0700) != 0) ec = last_error();
    if (ec) {
        std::fprintf(stderr, "kestrava: could not create %s: %s\n", folder.c_str(), error_text(ec).c_str());
        return std::unexpected(ec);
    }
    return {};
}

namespace {

// The rest of an open file, or none past `max_bytes` or on a read error; closes `fd`.
std::optional<std::string> read_to_end(int fd, std::size_t max_bytes) {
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
        // `text` never exceeds the limit, so the subtraction cannot wrap. With a limit of 10000
        // and 8192 bytes held, 1808 more pass and 1809 fail.
        if (static_cast<std::size_t>(n) > max_bytes - text.size()) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // Without O_NONBLOCK, opening a pipe that has no writer would hang here.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    return read_to_end(fd, max_bytes);
}

std::optional<std::string> read_kept_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    // The limit holds while reading too: the file may grow after the look.
    return read_to_end(fd, max_bytes);
}

std::string error_text(const std::error_code& error) {
    return error.message();
}

}  // namespace kestrava::files
