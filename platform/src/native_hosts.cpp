// Native-messaging manifests for the Chromium-family browsers.
#include "kestrava/platform/native_hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "kestrava/platform/paths.hpp"

namespace kestrava::platform {
namespace {

// The error number is a parameter because clean-up calls made before this could overwrite errno.
RegistrationError os_error(const std::filesystem::path& path, int error) {
    return {path.string() + ": " + std::strerror(error)};
}

// A manifest is a few hundred bytes: anything far larger is not ours.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// The whole file, or none when it cannot be read, is not a plain file (a link, a device) or is
// larger than a manifest can be.
std::optional<std::string> read_all(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // hanging on a pipe with no writer. The type is then checked on the open descriptor, so it is
    // the type of the very file that will be read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        // Checked before appending, so text never grows past the limit: 65536 bytes are accepted,
        // one more is refused.
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxManifestBytes) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Writes a new file beside `path` (created exclusively, never through a link) and renames it
// over `path`: a link planted there is replaced, its target never written.
std::expected<void, RegistrationError> write_all(const std::filesystem::path& path, std::string_view text) {
    // mkostemp fills in the six X characters in place, so temporary then holds the real name.
    // Being in the same folder puts it on the same file system, which rename needs to swap the
    // file in one step.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(path, errno));
    // Callers pass errno as the argument, so it is read before close and unlink can change it.
    const auto fail = [&](int error) -> std::expected<void, RegistrationError> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(os_error(path, error));
    };
    // Browsers read it as the user; nothing in it is secret.
    if (::fchmod(fd, 0644) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from done. A return of 0
        // sets no errno and is reported as an I/O error instead of looping for ever.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // The data goes to disk before the rename, so a crash cannot leave the final name on a file
    // with missing contents.
    if (::fsync(fd) != 0) return fail(errno);
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(os_error(path, error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(os_error(path, error));
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> config_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG rules ask, and the home folder is used instead.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
    if (auto home = home_folder()) return *home / ".config";
    return std::nullopt;
}

std::vector<std::filesystem::path> installed_browser_folders(const std::filesystem::path& config) {
    std::vector<std::filesystem::path> found;
    for (std::string_view folder : kBrowserConfigFolders) {
        std::error_code ec;
        auto path = config / folder;
        // With the error code form, a folder that is missing or cannot be examined counts as not
        // installed and nothing is thrown.
        if (std::filesystem::is_directory(path, ec)) found.push_back(std::move(path));
    }
    return found;
}

std::expected<std::string, RegistrationError> native_host_manifest(const std::filesystem::path& host,
                                                                   const ExtensionIds& ids) {
    // The ordered type keeps keys as inserted, so equal input gives equal text.
    // register_native_hosts relies on this when it compares the text with the file on disk.
    nlohmann::ordered_json manifest;
    manifest["name"] = kBundleId;
    manifest["description"] = "Kestrava";
    manifest["path"] = host.string();
    manifest["type"] = "stdio";
    manifest["allowed_origins"] =
        nlohmann::ordered_json::array({"chrome-extension://" + ids.published + "/"});
    if (ids.test) manifest["allowed_origins"].push_back("chrome-extension://" + *ids.test + "/");
    try {
        // A path may hold any bytes on Linux, but JSON text must be UTF-8; dump throws on a path
        // that is not.
        return manifest.dump(2);
    } catch (const nlohmann::json::type_error&) {
        return std::unexpected(RegistrationError{"path contains invalid UTF-8 characters"});
    }
}

// Stops at the first failure and leaves the manifests already written in place. A later run skips
// those that are up to date and goes on from there.
std::expected<void, RegistrationError> register_native_hosts(
    const std::vector<std::filesystem::path>& browser_folders, const std::filesystem::path& host,
    const ExtensionIds& ids) {
    for (const auto& browser : browser_folders) {
        auto text = native_host_manifest(host, ids);
        if (!text) return std::unexpected(text.error());
        const auto folder = browser / "NativeMessagingHosts";
        const auto file = folder / (std::string(kBundleId) + ".json");
        // A file that is missing, unreadable, a link or too large reads as none, which differs
        // from any text, so it is written anew.
        if (read_all(file) == *text) continue;
        std::error_code ec;
        // Folders that already exist are not an error here.
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(RegistrationError{folder.string() + ": " + ec.message()});
        if (auto written = write_all(file, *text); !written) return written;
    }
    return {};
}

std::expected<void, RegistrationError> register_with_browsers(const std::filesystem::path& own_executable,
                                                              const ExtensionIds& ids) {
    const auto host = own_executable.parent_path() / kNativeHostProgram;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(host, ec)) {
        return std::unexpected(RegistrationError{"the native messaging host is missing next to the app"});
    }
    const auto config = config_folder();
    if (!config) return std::unexpected(RegistrationError{"not found"});
    // With no browser folder found the list is empty, so this succeeds without writing anything.
    return register_native_hosts(installed_browser_folders(*config), host, ids);
}

}  // namespace kestrava::platform
