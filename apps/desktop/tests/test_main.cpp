// Test entry: one offscreen QApplication for every widget test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "controls/accessibility.hpp"
#include "icons/fetch_site_icon.hpp"
#include "settings/stores.hpp"

namespace {

// On a display without a window manager a shown window never becomes the active one, where the
// offscreen platform makes each shown window active: the screen reader's scene gives each the
// keyboard as a window manager would (KESTRAVA_SCENE_ACTIVATES), so that the tests' keys reach
// it there too.
class ActivatesShownWindows final : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Once its window is on the screen: before, the display drops the request.
        if (event->type() != QEvent::Expose) return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (window == nullptr || !window->isExposed() || window->property("kestrava.activated").toBool() ||
            (window->type() != Qt::Window && window->type() != Qt::Dialog))
            return false;
        window->setProperty("kestrava.activated", true);
        window->requestActivate();
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kestrava::controls::install_accessibility();
    ActivatesShownWindows activates;
    if (!qEnvironmentVariableIsEmpty("KESTRAVA_SCENE_ACTIVATES")) app.installEventFilter(&activates);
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
