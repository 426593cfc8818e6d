// Registration of the native-messaging host with the Chromium-family browsers: one manifest in
// the `NativeMessagingHosts` folder of each browser found under the XDG config folder, naming
// `kestrava-native-host` and the extensions allowed to start it. Main thread, at start-up.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::platform {

// The browsers' own folders below the config folder, in the order they are registered.
// Snap and Flatpak browsers cannot start a host and have no folder here.
inline constexpr std::array<std::string_view, 10> kBrowserConfigFolders = {"google-chrome",
                                                                           "google-chrome-beta",
                                                                           "google-chrome-unstable",
                                                                           "google-chrome-for-testing",
                                                                           "chromium",
                                                                           "BraveSoftware/Brave-Browser",
                                                                           "microsoft-edge",
                                                                           "microsoft-edge-beta",
                                                                           "microsoft-edge-dev",
                                                                           "vivaldi"};

inline constexpr std::string_view kNativeHostProgram = "kestrava-native-host";

// The extension identifiers (32 letters a to p each) allowed to start the host: the published
// one, and in a test build the project's test extension.
struct ExtensionIds {
    std::string published;
    std::optional<std::string> test;
};

struct RegistrationError {
    std::string message;
};

// `$XDG_CONFIG_HOME` when absolute, else home + ".config"; none without a home folder.
std::optional<std::filesystem::path> config_folder();

// Those of kBrowserConfigFolders that exist as folders below `config`, in that order.
std::vector<std::filesystem::path> installed_browser_folders(const std::filesystem::path& config);

// The manifest text: pretty-printed with two spaces, no line break after the closing brace.
// Fails with "path contains invalid UTF-8 characters" for a host path that is not UTF-8.
[[nodiscard]] std::expected<std::string, RegistrationError> native_host_manifest(
    const std::filesystem::path& host, const ExtensionIds& ids);

// Writes `NativeMessagingHosts/<bundle id>.json` in each folder, in order, only where the file's
// bytes differ (creating the folder when missing). The first failure stops and is returned;
// later browsers are not visited.
[[nodiscard]] std::expected<void, RegistrationError> register_native_hosts(
    const std::vector<std::filesystem::path>& browser_folders, const std::filesystem::path& host,
    const ExtensionIds& ids);

// The start-up step: the host is `kestrava-native-host` beside `own_executable` and must be a
// regular file ("the native messaging host is missing next to the app"); without a config
// folder the failure is "not found"; then registers with every installed browser.
[[nodiscard]] std::expected<void, RegistrationError> register_with_browsers(
    const std::filesystem::path& own_executable, const ExtensionIds& ids);

}  // namespace kestrava::platform
