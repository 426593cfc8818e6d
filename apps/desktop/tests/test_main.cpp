// Test entry: one offscreen QApplication for every widget test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <vector>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A window the last test left open (a toast still fading out) goes with the application
    // instead of showing as a leak.
    std::vector<QPointer<QWidget>> left;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->parentWidget() == nullptr) left.emplace_back(w);
    for (auto& w : left) delete w.data();
    return result;
}
