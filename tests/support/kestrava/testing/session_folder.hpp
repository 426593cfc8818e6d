// Removing the home of a private session bus once the session has ended.
#pragma once

#include <filesystem>
#include <system_error>

namespace kestrava::testing_support {

// gnome-keyring removes its own runtime folder as it exits, after the session bus has gone, so
// files may vanish while the removal walks the folder: it walks again until the folder is gone.
inline void remove_session_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (int walks = 0; walks < 100 && std::filesystem::exists(folder, ec); ++walks)
        std::filesystem::remove_all(folder, ec);
}

}  // namespace kestrava::testing_support
