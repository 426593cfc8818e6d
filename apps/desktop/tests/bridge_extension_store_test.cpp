// Opening the extension's store page: in the chosen browser's program, else the default
// browser, with one line on standard error when nothing could be started.
#include <gtest/gtest.h>

#include <regex>

#include "bridge/extension_store.hpp"
#include "command/actions/app_menu_actions.hpp"

namespace kestrava::bridge {
namespace {

struct RecordingOpener final : command::actions::UrlOpener {
    std::vector<std::string> opened;
    bool works = true;
    bool open_url(std::string_view url) override {
        opened.emplace_back(url);
        return works;
    }
};

TEST(ExtensionStore, OpensThePageInTheChosenBrowser) {
    const std::string page = "https://store.example/detail/abc";
    const std::string failed = "kestrava: could not open the Chrome Web Store: ";
    struct Case {
        const char* name;
        std::vector<InstalledBrowser> browsers;
        // `chosen` to `start_error` are inputs; `started`, `opened` and `stderr_text` are what the
        // call must leave behind. An empty list means that route must not be tried.
        BrowserChoice chosen;
        bool opener_works;
        std::optional<std::string> start_error;
        std::vector<std::string> started;
        std::vector<std::string> opened;
        std::string stderr_text;
    };
    const std::vector<InstalledBrowser> both = {{BrowserChoice::Brave, std::nullopt},
                                                {BrowserChoice::Chrome, "/opt/google/chrome/chrome"}};
    // The Edge row lists the kind twice: the first entry has no program, so the page goes to the
    // opener although the second entry has one. In the failing rows the attempt is still recorded,
    // and the other route stays empty: a failed start does not fall back to the default browser.
    const Case cases[] = {
        {"an installed browser runs its own program",
         both,
         BrowserChoice::Chrome,
         true,
         std::nullopt,
         {"/opt/google/chrome/chrome " + page},
         {},
         ""},
        {"a browser without a program opens the default browser",
         both,
         BrowserChoice::Brave,
         true,
         std::nullopt,
         {},
         {page},
         ""},
        {"the first entry of the kind counts",
         {{BrowserChoice::Edge, std::nullopt}, {BrowserChoice::Edge, "/opt/microsoft/msedge/msedge"}},
         BrowserChoice::Edge,
         true,
         std::nullopt,
         {},
         {page},
         ""},
        {"a kind not in the list does nothing", both, BrowserChoice::Edge, true, std::nullopt, {}, {}, ""},
        {"a program that does not start",
         both,
         BrowserChoice::Chrome,
         true,
         "No such file or directory",
         {"/opt/google/chrome/chrome " + page},
         {},
         failed + "No such file or directory\n"},
        {"an opener that does not start",
         both,
         BrowserChoice::Brave,
         false,
         std::nullopt,
         {},
         {page},
         failed + "the opener did not start\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOpener opener;
        opener.works = c.opener_works;
        std::vector<std::string> started;
        const ProgramStarter start =
            [&](const std::filesystem::path& program,
                const std::vector<std::string>& args) -> std::expected<void, std::string> {
            std::string line = program.string();
            for (const auto& a : args) line += " " + a;
            // Recorded before the error is returned, so a failed start still shows in `started`.
            started.push_back(line);
            if (c.start_error) return std::unexpected(*c.start_error);
            return {};
        };
        // Capture has to begin before the call and is ended by `GetCapturedStderr`, which keeps
        // one row's text out of the next.
        testing::internal::CaptureStderr();
        open_extension_store_in(c.browsers, c.chosen, &opener, page, start);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(opener.opened, c.opened);
    }
}

TEST(ExtensionStore, ThePageIsThePublishedExtensionsDetailPage) {
    const std::string page = extension_store_page();
    // `regex_match` must cover the whole string, so anything after the 32 letters from a to p,
    // such as a query or a final slash, fails.
    EXPECT_TRUE(std::regex_match(page, std::regex("https://[^ ]+/[a-p]{32}"))) << page;
    EXPECT_EQ(command::actions::built_in_product_pages().store_page, page);
}

}  // namespace
}  // namespace kestrava::bridge
