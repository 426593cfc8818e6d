// Where the application keeps its files on this system: the home folder, the data folder
// and the caches folder, looked up afresh on every call (nothing is cached).
#pragma once

#include <filesystem>
#include <optional>

namespace kestrava::platform {

inline constexpr const char* kBundleId = "com.tormavelink.kestrava";

// `HOME` when set and not empty, else the current user's home in the user database; none
// when neither gives one. Any thread.
std::optional<std::filesystem::path> home_folder();

// The XDG data folder: `$XDG_DATA_HOME` when absolute, else `home` + ".local/share".
std::filesystem::path data_home(const std::filesystem::path& home);

// The application's data folder: `KESTRAVA_APP_DATA_DIR` when set to a non-empty value
// (unchanged); otherwise the XDG data folder (`$XDG_DATA_HOME` when absolute, else
// ~/.local/share) + bundle id + "app". Without a home folder the base is ".". Creates nothing.
std::filesystem::path data_dir();

// The user's caches folder: `$XDG_CACHE_HOME` when absolute, else home + ".cache"; none
// without a home folder.
std::optional<std::filesystem::path> caches_folder();

}  // namespace kestrava::platform
