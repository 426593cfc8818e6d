// The signed-out computer's and the finishing sign-up's windows: shown for real on the run that
// SignedOutOnDisplay starts on Xvfb, and saved for docs/ when KESTRAVA_DOCS_DIR is set.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "screenshot_look.hpp"

namespace kestrava::testing_support {

inline bool signed_out_on_display() {
    return qEnvironmentVariableIsSet("KESTRAVA_SIGNED_OUT_ON_DISPLAY");
}

// The look the application starts with, once per run, before any window of the test opens.
inline void signed_out_shots_look() {
    static const bool applied = [] {
        if (!qEnvironmentVariableIsEmpty("KESTRAVA_DOCS_DIR") || signed_out_on_display())
            use_screenshot_look();
        return true;
    }();
    (void)applied;
}

// On the display the window must really be mapped by the X server; with KESTRAVA_DOCS_DIR the
// window's pixels go to `name`.png there.
inline void signed_out_shot(QWidget& window, const char* name) {
    if (signed_out_on_display()) {
        EXPECT_EQ(QGuiApplication::platformName(), "xcb");
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window)) << name;
    }
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) return;
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(QString::fromUtf8(docs) + "/" + name + ".png")) << name;
}

}  // namespace kestrava::testing_support
