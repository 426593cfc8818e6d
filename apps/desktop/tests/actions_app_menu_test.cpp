// The application menu's entries against an opener double and recorded window hooks.
#include <gtest/gtest.h>

#include "command/actions/app_menu_actions.hpp"

namespace kestrava::command::actions {
namespace {

// Records the address before answering, so an attempt that fails is still in `opened` and a test
// can tell a refused open from one that was not tried.
struct RecordingOpener final : UrlOpener {
    std::vector<std::string> opened;
    bool works = true;
    bool open_url(std::string_view url) override {
        opened.emplace_back(url);
        return works;
    }
};

// The hooks hold `this` and a pointer to `opener`, so a Menu must stay in place and outlive the
// AppMenuHooks it hands out. The hooks write to one shared list, which lets a test check their
// order relative to each other; opened addresses go to a separate list, so their order against the
// popup closing is not checked.
struct Menu {
    RecordingOpener opener;
    std::vector<std::string> events;
    bool english = true;
    bool settings_open = true;
    AppMenuHooks hooks() {
        AppMenuHooks h;
        h.opener = &opener;
        h.close_popup = [this] { events.push_back("close"); };
        h.open_settings_window = [this] { events.push_back("settings"); };
        // The page number is a std::uint8_t, which std::to_string promotes to int, so page 6 is
        // recorded as "page 6" and not as a control character. The answer comes from
        // `settings_open`, which stays true in these tests.
        h.show_settings_page = [this](std::uint8_t page) {
            events.push_back("page " + std::to_string(page));
            return settings_open;
        };
        h.open_feedback = [this] { events.push_back("feedback"); };
        h.lock = [this] { events.push_back("lock"); };
        h.open_import = [this] { events.push_back("import"); };
        h.open_export = [this] { events.push_back("export"); };
        h.check_for_updates = [this] { events.push_back("updates"); };
        h.quit = [this] { events.push_back("quit"); };
        h.ui_in_english = [this] { return english; };
        return h;
    }
};

const ProductPages kPages{"https://w.example", "https://store.example/ext", "0.9.0"};

TEST(AppMenu, EntriesOpenTheirPages) {
    struct Case {
        const char* name;
        AppMenuEntry entry;
        bool english;
        std::vector<std::string> opened;
        std::vector<std::string> events;
    };
    // Both lists are compared whole, so an extra call fails a case just as a missing one does.
    // About shows the order that matters: the popup closes, the settings window opens, and then
    // page 6 is selected in it.
    const Case cases[] = {
        {"manual in English", AppMenuEntry::Manual, true, {"https://w.example/en/help"}, {"close"}},
        {"manual in Portuguese", AppMenuEntry::Manual, false, {"https://w.example/ajuda"}, {"close"}},
        {"changelog at this version",
         AppMenuEntry::WhatsNew,
         false,
         {"https://w.example/changelog#v0.9.0"},
         {"close"}},
        {"about opens the settings on its page",
         AppMenuEntry::About,
         true,
         {},
         {"close", "settings", "page 6"}},
        {"settings keeps its page", AppMenuEntry::Settings, true, {}, {"close", "settings"}},
        {"store page", AppMenuEntry::InstallExtension, true, {"https://store.example/ext"}, {"close"}},
        {"lock", AppMenuEntry::Lock, true, {}, {"close", "lock"}},
        {"import", AppMenuEntry::Import, true, {}, {"close", "import"}},
        {"check for updates", AppMenuEntry::CheckForUpdates, true, {}, {"close", "updates"}},
        {"quit", AppMenuEntry::Quit, true, {}, {"close", "quit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Menu per entry keeps one case's events and addresses out of the next.
        Menu m;
        m.english = c.english;
        run_app_menu_entry(c.entry, m.hooks(), kPages);
        EXPECT_EQ(m.opener.opened, c.opened);
        EXPECT_EQ(m.events, c.events);
    }
}

TEST(AppMenu, SettingsPagesByExactName) {
    Menu m;
    // The capital S matches no page name, so the window opens without a page being selected, the
    // same result as the std::nullopt call below. "spaces" does match and adds "page 4".
    open_settings_page("Spaces", m.hooks());
    EXPECT_EQ(m.events, (std::vector<std::string>{"settings"}));
    m.events.clear();
    open_settings_page("spaces", m.hooks());
    EXPECT_EQ(m.events, (std::vector<std::string>{"settings", "page 4"}));
    m.events.clear();
    open_settings_page(std::nullopt, m.hooks());
    EXPECT_EQ(m.events, (std::vector<std::string>{"settings"}));
}

TEST(AppMenu, AStorePageThatDoesNotOpenIsOnlyLogged) {
    Menu m;
    m.opener.works = false;
    // Capture has to start before the entry runs; GetCapturedStderr ends it and returns the text.
    testing::internal::CaptureStderr();
    run_app_menu_entry(AppMenuEntry::InstallExtension, m.hooks(), kPages);
    // rfind with position 0 can only match at the very start, so a result of 0 means the log
    // begins with this prefix. What follows the colon is left open.
    EXPECT_EQ(
        testing::internal::GetCapturedStderr().rfind("kestrava: could not open the Chrome Web Store: ", 0),
        0u);
    EXPECT_EQ(m.events, (std::vector<std::string>{"close"}));
}

}  // namespace
}  // namespace kestrava::command::actions
