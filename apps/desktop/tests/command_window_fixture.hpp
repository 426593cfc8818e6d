// A command window over a real vault.sqlite in a fresh session, shown offscreen at 800 × 540.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <memory>
#include <vector>

#include "command_view/command_window.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"

namespace kestrava::testing_support {

class CommandWindowTest : public SessionTest {
  protected:
    void TearDown() override {
        window.reset();
        SessionTest::TearDown();
    }
    // The steady clock stopped at 5000 s and the wall clock at `wall_ms`.
    static command_view::WindowClocks fixed_clocks(std::int64_t wall_ms) {
        command_view::WindowClocks c;
        c.steady = [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(5000)); };
        c.wall_ms = [wall_ms] { return wall_ms; };
        return c;
    }
    // Opens `items` as the session's vault at `wall_ms` and shows a new window; with `activate`
    // it waits until the window is the active one.
    void show_window(const std::vector<vault::Item>& items, std::int64_t wall_ms,
                     command_view::WindowClocks clocks, bool activate) {
        session::adopt_account_items(*globals, make_vault(items), {wall_ms, std::chrono::seconds(2000)});
        window = std::make_unique<command_view::CommandWindow>(*globals, nullptr, std::move(clocks));
        window->resize(800, 540);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        if (!activate) return;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    std::unique_ptr<command_view::CommandWindow> window;
};

}  // namespace kestrava::testing_support
