// The application's key bindings and dispatcher for a window test, and a key press as a user
// makes it on a window.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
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
    explicit InstalledKeys(app::Globals& globals) {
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

inline void press_key(QWidget& w, Qt::Key key, Qt::KeyboardModifiers mods) {
    w.activateWindow();
    w.setFocus();
    QTest::keyClick(&w, key, mods);
    QApplication::processEvents();
}

}  // namespace kestrava::testing_support
