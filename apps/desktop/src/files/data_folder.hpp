// The data folder must be private before anything is written into it: owned by this user and
// open to nobody else (mode 0700).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrava::files {

// Creates the folder (and missing parents) when it does not exist, then makes sure it is a
// folder owned by the effective user and sets its mode to 0700. On failure returns the line
// to show, naming the folder and the reason; nothing has then been written inside it. Main
// thread, at start.
[[nodiscard]] std::expected<void, std::string> check_data_folder(const std::filesystem::path& folder);

}  // namespace kestrava::files
