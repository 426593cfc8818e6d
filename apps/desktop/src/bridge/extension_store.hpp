// The browser extension's page in the Chrome Web Store, opened in the default browser through
// the desktop's opener or in the browser the user picked. Main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/actions/browser_link.hpp"

namespace kestrava::bridge {

// The Chromium-family browsers the user can pick to install the extension in.
enum class BrowserChoice : std::uint8_t { Chrome = 0, Brave = 1, Edge = 2, Arc = 3 };

// A browser as the detection found it; `application` is its program when it is installed.
struct InstalledBrowser {
    BrowserChoice kind = BrowserChoice::Chrome;
    std::optional<std::filesystem::path> application;
};

// The store page: the store's prefix and the published extension's identifier (build settings).
[[nodiscard]] std::string extension_store_page();

// Opens `page` with the opener. False, with "kestrava: could not open the Chrome Web Store: "
// and the reason on standard error, when there is no opener or it did not start.
bool open_extension_store(command::actions::UrlOpener* opener, std::string_view page);

// Starts a program with arguments without waiting for it; the error says why it did not start.
using ProgramStarter = std::function<std::expected<void, std::string>(const std::filesystem::path&,
                                                                      const std::vector<std::string>&)>;
[[nodiscard]] ProgramStarter detached_starter();

// Opens the page in the first browser of `browsers` of the chosen kind: its program with the
// page, or the default browser when it has no program; nothing when none is of that kind. A
// failure to start is one line on standard error as above.
void open_extension_store_in(const std::vector<InstalledBrowser>& browsers, BrowserChoice chosen,
                             command::actions::UrlOpener* opener, std::string_view page,
                             const ProgramStarter& start = detached_starter());

}  // namespace kestrava::bridge
