// The desktop opener runs a real opener program: an opener that finds no browser, one that is
// missing and one that works, each heard once through the failure callback.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "opener/desktop_opener.hpp"
#include "qt_app.hpp"
#include "qt_waits.hpp"
#include "temp_folder.hpp"

namespace kestrava::opener {
namespace {

using testing_support::TempFolder;

// A shell script standing in for xdg-open: it writes the address it was given, then ends with
// `status`.
QString fake_opener(const TempFolder& dir, int status) {
    const auto path = dir / ("opener-" + std::to_string(status));
    std::ofstream(path) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.seen\"\nexit " << status << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return QString::fromStdString(path.string());
}

TEST(DesktopOpener, AFailureToOpenIsHeardOnceWithItsReason) {
    testing_support::qt_app();
    TempFolder dir;
    struct Case {
        const char* name;
        QString program;
        const char* url;
        bool started;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"no browser found",
         fake_opener(dir, 3),
         "https://mail.example/",
         true,
         {"no program is set to open web pages"}},
        {"the opener fails otherwise",
         fake_opener(dir, 4),
         "https://mail.example/",
         true,
         {"the opener ended with status 4"}},
        {"opened", fake_opener(dir, 0), "https://mail.example/", true, {}},
        {"an address that does not parse", fake_opener(dir, 0), "https://exa mple/", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path seen = c.program.toStdString() + ".seen";
        std::filesystem::remove(seen);
        std::vector<std::string> reasons;
        {
            DesktopOpener opener([&](const std::string& why) { reasons.push_back(why); }, c.program);
            EXPECT_EQ(opener.open_url(c.url), c.started);
        }
        if (!c.started) {
            EXPECT_FALSE(std::filesystem::exists(seen)) << "nothing ran";
            continue;
        }
        // The opener ran with the address; its end arrives through the event loop.
        EXPECT_TRUE(testing_support::wait_with_events([&] { return std::filesystem::exists(seen); },
                                                      std::chrono::seconds(5), {"the opener to run"}));
        EXPECT_TRUE(testing_support::wait_with_events([&] { return reasons.size() >= c.reasons.size(); },
                                                      std::chrono::seconds(5), {"the opener's end"}));
        QTest::qWait(100);  // no further reason follows
        EXPECT_EQ(testing_support::read_file(seen), c.url);
        EXPECT_EQ(reasons, c.reasons);
    }

    // No opener at all: the caller hears false and the callback the reason, once.
    std::vector<std::string> reasons;
    DesktopOpener missing([&](const std::string& why) { reasons.push_back(why); },
                          QString::fromStdString((dir / "no-such-opener").string()));
    EXPECT_FALSE(missing.open_url("https://mail.example/"));
    testing_support::wait_with_events([&] { return !reasons.empty(); }, std::chrono::seconds(5),
                                      {"the reason"});
    QTest::qWait(50);  // and only one
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_FALSE(reasons[0].empty());
}

}  // namespace
}  // namespace kestrava::opener
