// Test entry: one offscreen QApplication for every widget test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <vector>

#include "controls/accessibility.hpp"
#include "icons/fetch_site_icon.hpp"
#include "settings/stores.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kestrava::controls::install_accessibility();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work a test started and did not wait for ends while the application still exists: its
    // continuation runs on the application.
    kestrava::settings::stores::api_pool().waitForDone();
    kestrava::icons::site_fetch_pool().waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    // A toast the last test left fading out goes with the application instead of showing as a
    // leak; nothing else owns it (its host tracks it weakly).
    std::vector<QPointer<QWidget>> toasts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->property("kestrava.toast").toBool()) toasts.emplace_back(w);
    for (auto& w : toasts) delete w.data();
    return result;
}
