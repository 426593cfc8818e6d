// The start-up on an empty data folder, and the service base URL.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>
#include <filesystem>

#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "settings/prefs.hpp"
#include "settings/stores.hpp"
#include "startup/run_app.hpp"
#include "usage/track_event.hpp"

namespace kestrava::startup {
namespace {

// Checks how the service base URL is parsed, then carries out a whole start-up in a temporary
// folder. The second test steers run_app through a settings file and environment variables, all in
// place before the call, and then reads the result from the files, the globals and the open
// windows. The globals live in an inner block, so they are gone before the folder is removed.
TEST(StartUp, ApiBaseUrl) {
    EXPECT_EQ(api_base_url(std::nullopt)->toString(), "https://api.kestrava.app/");
    EXPECT_EQ(api_base_url("http://localhost:8080/api")->toString(), "http://localhost:8080/api/");
    EXPECT_EQ(api_base_url("http://localhost:8080/api")->resolved(QUrl("v1/events")).toString(),
              "http://localhost:8080/api/v1/events");
    EXPECT_EQ(api_base_url("http://h/")->toString(), "http://h/");
    // A value that is set but unusable is an error and does not fall back to the built-in address.
    // "http//x" lacks the colon and so has no scheme.
    for (const char* bad : {"not a url", "", "http//x"}) {
        SCOPED_TRACE(bad);
        ASSERT_FALSE(api_base_url(bad).has_value());
        EXPECT_EQ(api_base_url(bad).error(), "KESTRAVA_API_URL is not a URL");
    }
}

TEST(StartUp, EmptyDataFolder) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kestrava-start-" + std::to_string(::getpid()));
    // A folder left by an earlier run with the same process id would bring its old files into this
    // start-up.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Prefs prefs = settings::default_prefs();
    prefs.lockAfter = settings::LockAfter::FiveMinutes;
    prefs.language = "en";
    // No usage event may leave a test for the built-in service address.
    prefs.usageAnalytics = false;
    ASSERT_TRUE(settings::save_settings(prefs, dir / "settings.json").has_value());
    // Contradicts the "en" saved in the settings. The locale check below expects pt-BR, so the
    // environment has to win and the underscore form has to be accepted.
    qputenv("KESTRAVA_LANG", "pt_BR");
    // The start-up registers the native host with the browsers under the config folder (this
    // program lies beside the host): the test's own folder, not the user's.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag
    // decides between putting back and unsetting.
    const bool had_config = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    // So does the desktop entry of the links under the data home.
    const QByteArray data_home = qgetenv("XDG_DATA_HOME");
    const bool had_data_home = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "share").string()));

    {
        globals::Globals globals;
        run_app(StartupInput{dir, instance::LaunchMode::Normal, false,
                             settings::read_settings_at_start(dir / "settings.json")},
                globals);
        // The environment is restored before the first ASSERT after the start-up, since a failing
        // ASSERT leaves the test at once and would leak the changes into later tests.
        qunsetenv("KESTRAVA_LANG");
        if (had_config)
            qputenv("XDG_CONFIG_HOME", config);
        else
            qunsetenv("XDG_CONFIG_HOME");
        if (had_data_home)
            qputenv("XDG_DATA_HOME", data_home);
        else
            qunsetenv("XDG_DATA_HOME");
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "share" / "applications" /
                                                     "com.tormavelink.kestrava.desktop"));

        EXPECT_EQ(i18n::current_locale(), "pt-BR");
        EXPECT_EQ(globals.get<KeyBindings>().map->size(), 118u);
        EXPECT_EQ(globals.get<session::LockPolicy>().lock_after, std::chrono::seconds(300));
        EXPECT_TRUE(globals.get<ClearClipboard>().value);
        EXPECT_TRUE(settings::load_settings(dir / "settings.json").installId.has_value());
        const auto id = *settings::load_settings(dir / "settings.json").installId;
        // The high half of byte 6 of a UUID is its version, and 4 means random: a byte 0x4f gives
        // 0x4f >> 4 = 4.
        EXPECT_EQ(id[6] >> 4, 4);
        EXPECT_FALSE(usage::usage_analytics_enabled.load()) << "the switch follows the setting";

        QWidget* first = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "AuthWindow") first = w;
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->windowTitle(), "Kestrava");
        EXPECT_TRUE(first->isVisible());
        const QRegularExpression mac_words(R"(\b(Mac|Touch ID|Secure Enclave)\b)");
        const auto labels = first->findChildren<QLabel*>();
        // With no labels the loop below would pass without checking anything.
        ASSERT_FALSE(labels.isEmpty());
        for (const QLabel* label : labels)
            EXPECT_FALSE(label->text().contains(mac_words)) << label->text().toStdString();
        first->close();
        QApplication::processEvents();
    }
    // The locale is not part of the Globals destroyed above, so it has to be reset by hand for
    // later tests.
    i18n::set_current_locale("en");
    settings::stores::api_pool().waitForDone();  // the scheme claim writes under the test's folder
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrava::startup
