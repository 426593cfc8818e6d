// The one Qt application object of the test program, made on first use.
#pragma once

#include <QCoreApplication>

namespace kestrava::testing_support {

inline QCoreApplication& qt_app() {
    // The test program's own QApplication when there is one: a second application object
    // would replace it and leave the widget tests without one.
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

}  // namespace kestrava::testing_support
