// The tray menu drawn from the `Updates` global through the start-up's hooks, and its screenshot
// offering the restart (docs/ when KESTRAVA_DOCS_DIR is set).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMenu>

#include "shell/tray.hpp"
#include "startup/updates_start.hpp"

namespace kestrava::updates {
namespace {

using K = UpdatePhaseKind;

// Puts the global into a phase, redraws the menu and compares which items are shown and enabled.
// The bundle paths need not exist, as no case installs anything.
TEST(UpdatesTray, MenuFollowsThePhaseOfTheGlobal) {
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> bundle;
        UpdatePhase phase;
        bool check_enabled;    // "Check for Updates"
        bool status_shown;     // the phase's own item
        bool restart_enabled;  // the phase's item starts the restart
        const char* shot = nullptr;
    };
    const Case kCases[] = {
        {"idle install", std::filesystem::path("/opt/kestrava"), {K::Idle, ""}, true, false, false},
        {"failed install", std::filesystem::path("/opt/kestrava"), {K::Failed, ""}, true, true, false},
        {"installing", std::filesystem::path("/opt/kestrava"), {K::Installing, "0.9.1"}, false, true, false},
        {"ready",
         std::filesystem::path("/opt/kestrava"),
         {K::Ready, "0.9.1"},
         false,
         true,
         true,
         "tray-update-ready.png"},
        {"package install", std::nullopt, {K::Unsupported, ""}, false, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        globals::Globals globals;
        // Empty services are enough because no check or restart is started here.
        create_updates(globals, UpdateServices{}, c.bundle);
        // Written directly instead of through events, so each case starts in its phase without a
        // server or a download.
        globals.get<Updates>().phase = c.phase;
        startup::set_update_hooks(globals);
        auto tray = shell::tray::build_tray_menu([](const std::string&) {});
        shell::tray::refresh_tray_menu(tray, shell::tray::tray_inputs(globals));
        // Items are found by position: 4 is the phase's own item and 5 is "Check for Updates".
        // Adding an entry before them shifts both numbers.
        QAction* status = tray.items[4];
        EXPECT_EQ(tray.items[5]->isEnabled(), c.check_enabled);
        // An item with nothing to say is taken out of the menu's actions, not just disabled.
        EXPECT_EQ(tray.menu->actions().contains(status), c.status_shown);
        if (c.status_shown) {
            EXPECT_EQ(status->isEnabled(), c.restart_enabled);
        }
        if (c.phase.kind == K::Installing) {
            EXPECT_TRUE(status->text().contains("0.9.1")) << status->text().toStdString();
        }
        if (c.shot == nullptr) continue;
        // The assertions above have run by now; without the variable only the picture is skipped.
        const QString dir = qEnvironmentVariable("KESTRAVA_DOCS_DIR");
        if (dir.isEmpty()) continue;
        for (const QString& f : QDir(":/assets/fonts").entryList({"*.ttf", "*.otf", "*.woff2", "*.woff"})) {
            QFontDatabase::addApplicationFont(":/assets/fonts/" + f);
        }
        tray.menu->popup(QPoint(0, 0));
        // Gives the popup a few turns of the event loop to be laid out and painted before it is
        // grabbed.
        for (int i = 0; i < 8; ++i) QApplication::processEvents();
        EXPECT_TRUE(tray.menu->grab().save(dir + "/" + c.shot));
        tray.menu->hide();
    }
}

}  // namespace
}  // namespace kestrava::updates
