// The application's key bindings and dispatcher for a window test, a key press as a user makes it
// on a window, and finding what a window shows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <memory>

#include "globals/app_globals.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::testing_support {

// Installs the default bindings and their dispatcher in `globals`; the dispatcher stops filtering
// the application's events when this ends.
class InstalledKeys {
  public:
    explicit InstalledKeys(globals::Globals& globals) {
        auto map = std::make_shared<keymap::KeyMap>();
        EXPECT_TRUE(keymap::bind_all(*map).has_value());
        dispatcher_ = std::make_shared<keymap::KeyDispatcher>(*map);
        qApp->installEventFilter(dispatcher_.get());
        globals.set(startup::KeyBindings{map, dispatcher_});
    }
    ~InstalledKeys() { qApp->removeEventFilter(dispatcher_.get()); }
    InstalledKeys(const InstalledKeys&) = delete;
    InstalledKeys& operator=(const InstalledKeys&) = delete;

  private:
    std::shared_ptr<keymap::KeyDispatcher> dispatcher_;
};

// The visible button of that object name, or null.
inline QPushButton* visible_button(QWidget& window, const char* id) {
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->objectName() == id && b->isVisible()) return b;
    return nullptr;
}
// Whether a visible label of the window reads `text`.
inline bool shows_label(QWidget& window, const QString& text) {
    for (auto* l : window.findChildren<QLabel*>())
        if (l->isVisible() && l->text() == text) return true;
    return false;
}

inline void press_key(QWidget& w, Qt::Key key, Qt::KeyboardModifiers mods) {
    w.activateWindow();
    w.setFocus();
    QTest::keyClick(&w, key, mods);
    QApplication::processEvents();
}

}  // namespace kestrava::testing_support
