// The fonts and the theme's colours as the application sets them at start, for screenshots taken
// in a test process.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPalette>

#include "controls/look.hpp"

namespace kestrava::testing_support {

inline void use_screenshot_look() {
    for (const QString& f : QDir(":/assets/fonts").entryList({"*.woff"}))
        QFontDatabase::addApplicationFont(":/assets/fonts/" + f);
    QApplication::setStyle("Fusion");
    QPalette pal = QApplication::palette();
    const auto& look = controls::look();
    pal.setColor(QPalette::Window, look(controls::Ink::Background));
    pal.setColor(QPalette::Base, look(controls::Ink::Background));
    pal.setColor(QPalette::WindowText, look(controls::Ink::Foreground));
    pal.setColor(QPalette::Text, look(controls::Ink::Foreground));
    pal.setColor(QPalette::Button, look(controls::Ink::Card));
    pal.setColor(QPalette::ButtonText, look(controls::Ink::Foreground));
    pal.setColor(QPalette::PlaceholderText, look(controls::Ink::MutedForeground));
    QApplication::setPalette(pal);
    QApplication::setFont(controls::ui_font(14));
}

}  // namespace kestrava::testing_support
