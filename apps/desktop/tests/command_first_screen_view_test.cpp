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

    // Keys typed and a row clicked before the whole list is there reach the search field and
    // the list once it is, in order, the keys searching the whole list; a lock meanwhile sends
    // them nowhere.
    enum class Then { Typed, Clicked, Locked };
    for (const Then then : {Then::Typed, Then::Clicked, Then::Locked}) {
        SCOPED_TRACE(then == Then::Typed ? "typed" : then == Then::Clicked ? "clicked" : "locked meanwhile");
        window.reset();
        session::adopt_account_items(*globals, make_vault(items), {kFixedNowMs, std::chrono::seconds(2000)});
        window = std::make_unique<CommandWindow>(*globals, nullptr, fixed_clocks(kFixedNowMs));
        window->resize(800, 540);
        window->show();
        // Laid out without a turn of the event loop, which would start the rest.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QLineEdit* field = window->search_bar()->field();
        field->setFocus();
        auto& list = window->state().list;
        std::optional<vault::ItemId> clicked;
        if (then == Then::Clicked) {
            // An item row the cursor is not on.
            std::optional<std::size_t> other;
            for (std::size_t i = 0; i < command::row_count(list.results) && !other; ++i) {
                const auto row = command::row_at(list.results, i);
                if (row && row->kind == command::ResultRow::Kind::Item && i != list.cursor && i > 6)
                    other = i;
            }
            ASSERT_TRUE(other);
            clicked = list.entries[command::row_at(list.results, *other)->index].item_id;
            auto* rows = window->list();
            const QRect at = rows->visualRect(rows->model()->index(static_cast<int>(*other), 0));
            ASSERT_FALSE(at.isEmpty());
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
        } else {
            QTest::keyClicks(field, "Site 1119");
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, "8");
        }
        ASSERT_NE(list.snapshot_rest, nullptr);
        EXPECT_EQ(field->text(), "") << "a key went in before the whole list";
        const auto cursor_item = [&]() -> std::optional<vault::ItemId> {
            const auto row = command::row_at(list.results, list.cursor);
            if (!row || row->kind != command::ResultRow::Kind::Item) return std::nullopt;
            return list.entries[row->index].item_id;
        };
        if (clicked) {
            EXPECT_NE(cursor_item(), clicked) << "the click went in before the whole list";
        }
        if (then == Then::Locked) session::lock_session(*globals);
        EXPECT_TRUE(wait_with_events([&] { return list.snapshot_rest == nullptr; }, std::chrono::seconds(20),
                                     {"the rest"}));
        if (then == Then::Locked) {
            // The held keys are sent, or dropped, on the turn after the rest is gone.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(field->text(), "");
            continue;
        }
        if (clicked) {
            EXPECT_TRUE(wait_with_events([&] { return cursor_item() == clicked; }, std::chrono::seconds(20),
                                         {"the click"}));
            continue;
        }
        EXPECT_TRUE(wait_with_events([&] { return field->text() == "Site 1118"; }, std::chrono::seconds(20),
                                     {"the typed keys"}))
            << field->text().toStdString();
        EXPECT_EQ(list.entries.size(), items.size());
        EXPECT_EQ(list.search_text, "Site 1118");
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
