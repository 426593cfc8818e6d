// Home, data and caches folders from the environment and the user database.
#include "kestrava/platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kestrava::platform {
namespace {

// An environment value, or none when unset or empty.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// XDG base-directory values count only when absolute; a relative one is ignored.
std::optional<std::filesystem::path> xdg_folder(const char* name) {
    auto v = env_value(name);
    if (!v || (*v)[0] != '/') return std::nullopt;
    return std::filesystem::path(*v);
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    if (auto home = env_value("HOME")) return std::filesystem::path(*home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::filesystem::path data_home(const std::filesystem::path& home) {
    if (auto xdg = xdg_folder("XDG_DATA_HOME")) return *xdg;
    return home / ".local" / "share";
}

std::filesystem::path data_dir() {
    if (auto dir = env_value("KESTRAVA_APP_DATA_DIR")) return std::filesystem::path(*dir);
    return data_home(home_folder().value_or(std::filesystem::path("."))) / kBundleId / "app";
}

std::optional<std::filesystem::path> caches_folder() {
    if (auto xdg = xdg_folder("XDG_CACHE_HOME")) return xdg;
    if (auto home = home_folder()) return *home / ".cache";
    return std::nullopt;
}

}  // namespace kestrava::platform
