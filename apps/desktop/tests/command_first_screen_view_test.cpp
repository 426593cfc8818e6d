// The command window's first listing after an unlock of a large vault (offscreen, real vault):
// the first screenful at once, the whole list once the rest is built on the pool, and the keys
// pressed meanwhile held until the whole list is there; the session's FirstListing global
// meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <thread>

#include "command_test_support.hpp"
#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_window_fixture.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "settings/stores.hpp"
#include "test_now.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;

class FirstScreenWindow : public CommandWindowTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        i18n::set_current_locale("en");
    }
    // More logins than the window lists early, each with a weak password.
    static std::vector<vault::Item> logins() {
        std::vector<vault::Item> items;
        for (int n = 0; n < 1200; ++n) {
            vault::Login login;
            login.password = vault::SecretString("pw");
            auto item = vault::new_item(std::move(login), kFixedNowMs - n);
            item.title = vault::SecretString("Site " + std::to_string(10000 + n));
            items.push_back(std::move(item));
        }
        return items;
    }
};

TEST_F(FirstScreenWindow, ListsTheFirstScreenfulThenTheWholeList) {
    const std::vector<vault::Item> items = logins();
    // The suggestions, the three actions (a weak password asks for a review) and the others.
    const int whole_rows = static_cast<int>(items.size()) + 3;
    struct Case {
        const char* name;
        bool key_first;
        bool api_pool_busy;  // every api thread held, as by service calls that wait
    };
    const Case cases[] = {{"the rest lands by itself", false, false},
                          {"a key pressed meanwhile is held until it lands", true, false},
                          {"the rest lands while the api threads wait", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> release{false};
        QThreadPool& api = settings::stores::api_pool();
        if (c.api_pool_busy)
            for (int t = 0; t < api.maxThreadCount(); ++t)
                api.start([&release] {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    while (!release && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                });
        window.reset();
        session::adopt_account_items(*globals, make_vault(items), {kFixedNowMs, std::chrono::seconds(2000)});
        window = std::make_unique<CommandWindow>(*globals, nullptr, fixed_clocks(kFixedNowMs));
        window->resize(800, 540);
        // Nothing has run the event loop yet: only the first screenful is listed.
        ASSERT_NE(window->state().list.snapshot_rest, nullptr);
        EXPECT_EQ(window->list()->model()->rowCount(), 100);
        // Background readers of the vault are told to wait for the whole list.
        const auto* listing = globals->try_get<session::FirstListing>();
        ASSERT_NE(listing, nullptr);
        EXPECT_EQ(listing->vault, current().vault);
        const auto& first_rows = window->state().list.results.sections;
        ASSERT_FALSE(first_rows.empty());
        EXPECT_EQ(first_rows.front().rows.size(), 5u) << "the suggestions";
        if (c.key_first) {
            QTest::keyClick(window.get(), Qt::Key_Down);
            EXPECT_NE(window->state().list.snapshot_rest, nullptr) << "the key waited on the main thread";
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (window->state().list.snapshot_rest != nullptr && std::chrono::steady_clock::now() < until)
            QTest::qWait(10);
        release = true;
        api.waitForDone();
        ASSERT_EQ(window->state().list.snapshot_rest, nullptr) << "the rest did not land";
        EXPECT_EQ(window->list()->model()->rowCount(), whole_rows);
        EXPECT_EQ(window->state().list.entries.size(), items.size());
        EXPECT_NE(window->state().list.security_issue_count, 0u);
        EXPECT_TRUE(wait_with_events([&] { return !globals->has<session::FirstListing>(); },
                                     std::chrono::seconds(20), {"the first listing's end"}));
    }

    // Keys typed before the whole list is there reach the search field in order once it is,
    // and search the whole list; a lock meanwhile sends them nowhere.
    for (const bool lock_first : {false, true}) {
        SCOPED_TRACE(lock_first ? "locked meanwhile" : "typed");
        window.reset();
        session::adopt_account_items(*globals, make_vault(items), {kFixedNowMs, std::chrono::seconds(2000)});
        window = std::make_unique<CommandWindow>(*globals, nullptr, fixed_clocks(kFixedNowMs));
        window->resize(800, 540);
        window->show();
        QLineEdit* field = window->search_bar()->field();
        field->setFocus();
        QTest::keyClicks(field, "Site 1119");
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, "8");
        ASSERT_NE(window->state().list.snapshot_rest, nullptr);
        EXPECT_EQ(field->text(), "") << "a key went in before the whole list";
        if (lock_first) session::lock_session(*globals);
        EXPECT_TRUE(wait_with_events([&] { return window->state().list.snapshot_rest == nullptr; },
                                     std::chrono::seconds(20), {"the rest"}));
        if (lock_first) {
            // The held keys are sent, or dropped, on the turn after the rest is gone.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(field->text(), "");
            continue;
        }
        EXPECT_TRUE(wait_with_events([&] { return field->text() == "Site 1118"; }, std::chrono::seconds(20),
                                     {"the typed keys"}))
            << field->text().toStdString();
        EXPECT_EQ(window->state().list.entries.size(), items.size());
        EXPECT_EQ(window->state().list.search_text, "Site 1118");
    }

    // Locking before the rest lands ends the listing too.
    window.reset();
    session::adopt_account_items(*globals, make_vault(items), {kFixedNowMs, std::chrono::seconds(2000)});
    window = std::make_unique<CommandWindow>(*globals, nullptr, fixed_clocks(kFixedNowMs));
    ASSERT_TRUE(globals->has<session::FirstListing>());
    session::lock_session(*globals);
    EXPECT_FALSE(globals->has<session::FirstListing>());
}

}  // namespace
}  // namespace kestrava::command_view
