// Checking the data folder's owner and mode.
#include "files/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestrava::files {
namespace {

std::unexpected<std::string> refuse(const std::filesystem::path& folder, const std::string& reason) {
    return std::unexpected("the data folder " + folder.string() +
                           " cannot be made private to this user (mode 0700), so it is not used: " + reason);
}

}  // namespace

std::expected<void, std::string> check_data_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return refuse(folder, ec.message());
    // The checks and the change apply to the one folder opened here, even if the path moves.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return refuse(folder, std::error_code(errno, std::system_category()).message());
    struct stat st {};
    std::string reason;
    if (::fstat(fd, &st) != 0) {
        reason = std::error_code(errno, std::system_category()).message();
    } else if (st.st_uid != ::geteuid()) {
        reason = "it belongs to another user";
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        reason = std::error_code(errno, std::system_category()).message();
    }
    ::close(fd);
    if (!reason.empty()) return refuse(folder, reason);
    return {};
}

}  // namespace kestrava::files
