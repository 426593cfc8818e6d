// Which Chromium-family browsers the user has and which one is the default: the default from
// `xdg-settings get default-web-browser`, the installed ones from `PATH`. Qt-free: the program
// runner and the search path come in, so tests give their own. Runs on a worker thread and
// touches no application state.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/extension_store.hpp"

namespace kestrava::onboarding {

struct BrowserEntry {
    std::optional<std::filesystem::path> app_path;  // the program found on PATH
    bool is_default = false;
    bridge::BrowserChoice browser = bridge::BrowserChoice::Chrome;
    // Chromium itself: Chrome's extension store serves it, but it is not Google Chrome.
    bool chromium = false;
    friend bool operator==(const BrowserEntry&, const BrowserEntry&) = default;
};

// Chrome, Brave, Edge, Arc: none found, none default (before detection, and when none is found).
[[nodiscard]] std::vector<BrowserEntry> initial_browsers();

// The browser a desktop entry name stands for ("brave-browser.desktop" → Brave; Chromium's is
// Chrome's kind); none for any other browser.
[[nodiscard]] std::optional<bridge::BrowserChoice> default_browser_of(std::string_view desktop_entry);
// Whether the desktop entry is Chromium's ("chromium.desktop"), not Google Chrome's.
[[nodiscard]] bool is_chromium_entry(std::string_view desktop_entry);

struct BrowserSystem {
    // The standard output of `xdg-settings get default-web-browser`; none when it could not
    // run, failed, or took more than 2 seconds.
    std::function<std::optional<std::string>()> default_browser_output;
    // The value of PATH ("" when unset).
    std::string path;
};

// The first executable file named `program` in a directory of `path`; none when there is none.
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(std::string_view program,
                                                                std::string_view path);

// The installed browsers with the default one first, or the four placeholders when none is
// installed. Never fails: a failure means no default or not installed.
[[nodiscard]] std::vector<BrowserEntry> detect_browsers(const BrowserSystem& system);

}  // namespace kestrava::onboarding
