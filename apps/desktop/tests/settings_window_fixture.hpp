// The settings window's widget tests: an unlocked session with the lock's source and the
// settings stores, as the window finds them after an unlock; the windows go at the end.
#pragma once

#include <QApplication>
#include <QWidget>
#include <chrono>

#include "i18n/translations.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "settings_view/settings_window_view.hpp"
#include "shell/shell_state.hpp"
#include "startup/settings_start.hpp"

namespace kestrava::testing_support {

class SettingsWindowTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        i18n::set_current_locale("en");
        session::adopt_account_items(*globals, make_vault(), {1'700'000'000'000, std::chrono::seconds(2000)});
        globals->set(shell::LockStateSource{[this] { return current().vault == nullptr; },
                                            [this] { session::lock_session(*globals); }});
        startup::create_settings_stores(*globals);
    }
    void TearDown() override {
        close_settings_windows();
        SessionTest::TearDown();
    }
    static void close_settings_windows() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<settings_view::SettingsWindowView*>(w)) delete w;
    }
};

}  // namespace kestrava::testing_support
