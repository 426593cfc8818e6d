// A file this process cannot write, made the way a person makes one (mode 0444). Modes do not
// stop root, so a test run as root also marks the file immutable; where neither holds (a file
// system without the flag), `holds()` is false and the test skips. Back to writable at the end.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace kestrava::vault::testing {

class UnwritableFile {
  public:
    explicit UnwritableFile(std::filesystem::path path) : path_(std::move(path)) {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms(0444), ec);
        if (::geteuid() == 0) immutable_ = set_immutable(true);
    }
    ~UnwritableFile() { restore(); }
    UnwritableFile(const UnwritableFile&) = delete;
    UnwritableFile& operator=(const UnwritableFile&) = delete;

    // Whether opening the file for writing is refused now.
    [[nodiscard]] bool holds() const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return true;
        ::close(fd);
        return false;
    }

    void restore() {
        if (std::exchange(immutable_, false)) (void)set_immutable(false);
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms(0600), ec);
    }

  private:
    bool set_immutable(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path path_;
    bool immutable_ = false;
};

}  // namespace kestrava::vault::testing
