// The one Qt application object of the test program, made on first use.
#pragma once

#include <QCoreApplication>

namespace kestrava::testing_support {

inline QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

}  // namespace kestrava::testing_support
