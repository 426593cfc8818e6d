// Default and installed browsers.
#include "onboarding/browser_detection.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::onboarding {

using bridge::BrowserChoice;

namespace {

constexpr std::array kAllBrowsers{BrowserChoice::Chrome, BrowserChoice::Brave, BrowserChoice::Edge,
                                  BrowserChoice::Arc};

// The programs each browser installs, looked for in this order; Arc has no Linux build.
std::vector<std::string_view> browser_programs(BrowserChoice browser) {
    switch (browser) {
        case BrowserChoice::Chrome:
            return {"google-chrome", "google-chrome-stable"};
        case BrowserChoice::Brave:
            return {"brave-browser"};
        case BrowserChoice::Edge:
            return {"microsoft-edge"};
        case BrowserChoice::Arc:
            return {};
    }
    return {};
}

std::string browser_name_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<BrowserEntry> initial_browsers() {
    std::vector<BrowserEntry> out;
    for (auto b : kAllBrowsers) out.push_back({.app_path = std::nullopt, .is_default = false, .browser = b});
    return out;
}

std::optional<BrowserChoice> default_browser_of(std::string_view desktop_entry) {
    // Desktop entry names are ASCII; lower-casing ASCII is all the mapping needs.
    const auto value = browser_name_lower(desktop_entry);
    const auto has = [&](std::string_view word) { return value.find(word) != std::string::npos; };
    if (has("brave")) return BrowserChoice::Brave;
    if (has("edge") || has("msedge")) return BrowserChoice::Edge;
    if (has("thebrowser")) return BrowserChoice::Arc;
    if (value.starts_with("arc")) return BrowserChoice::Arc;
    if (has("chromium")) return BrowserChoice::Chrome;
    if (has("chrome")) return BrowserChoice::Chrome;
    return std::nullopt;
}

bool is_chromium_entry(std::string_view desktop_entry) {
    return browser_name_lower(desktop_entry).find("chromium") != std::string::npos;
}

std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find(':', start), path.size());
        const auto dir = path.substr(start, end - start);
        // An empty entry is the current directory, which is never searched here.
        if (!dir.empty() && dir.front() == '/') {
            auto candidate = std::filesystem::path(dir) / program;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<BrowserEntry> detect_browsers(const BrowserSystem& system) {
    std::optional<BrowserChoice> default_browser;
    bool default_chromium = false;
    if (system.default_browser_output) {
        if (auto output = system.default_browser_output(); output && vault::json_utf8_valid(*output)) {
            const auto line_end = output->find('\n');
            const auto entry = vault::trim_white_space(std::string_view(*output).substr(0, line_end));
            default_browser = default_browser_of(entry);
            default_chromium = is_chromium_entry(entry);
        }
    }
    std::vector<BrowserEntry> found;
    for (auto browser : kAllBrowsers) {
        for (auto program : browser_programs(browser)) {
            if (auto at = find_on_path(program, system.path)) {
                found.push_back({.app_path = std::move(*at),
                                 .is_default = browser == default_browser && !default_chromium,
                                 .browser = browser});
                break;
            }
        }
        // Chromium sits beside Google Chrome: the same extension, its own name.
        if (browser != BrowserChoice::Chrome) continue;
        if (auto at = find_on_path("chromium", system.path)) {
            found.push_back({.app_path = std::move(*at),
                             .is_default = default_chromium,
                             .browser = BrowserChoice::Chrome,
                             .chromium = true});
        }
    }
    if (found.empty()) return initial_browsers();
    std::stable_sort(found.begin(), found.end(), [](const BrowserEntry& a, const BrowserEntry& b) {
        return a.is_default && !b.is_default;
    });
    return found;
}

}  // namespace kestrava::onboarding
