// The result list's model follows each reload by its changes: the rows that came, went or
// changed are signalled as such, and a view that follows the signals ends with what a fresh
// model of the same list shows.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "command/selection.hpp"
#include "command/window_state.hpp"
#include "command_english_texts.hpp"
#include "command_test_support.hpp"
#include "command_view/result_model.hpp"
#include "test_now.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;

constexpr std::array kRoles{int(Qt::DisplayRole), int(ResultModel::RowKindRole),
                            int(ResultModel::EntryIndexRole), int(ResultModel::SuggestionRole),
                            int(ResultModel::HighlightedRole)};
using RowData = std::array<QVariant, kRoles.size()>;

RowData row_data(const QAbstractItemModel& model, int row) {
    RowData d;
    for (std::size_t r = 0; r < kRoles.size(); ++r) d[r] = model.data(model.index(row, 0), kRoles[r]);
    return d;
}

std::vector<RowData> all_rows(const QAbstractItemModel& model) {
    std::vector<RowData> rows;
    for (int i = 0; i < model.rowCount(); ++i) rows.push_back(row_data(model, i));
    return rows;
}

// A view's copy of the model, kept by the signals alone; and the signals, in order.
class Follower {
  public:
    explicit Follower(ResultModel& model) : model_(model), rows(all_rows(model)) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context_, [this] {
            log.push_back("reset");
            rows = all_rows(model_);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int a, int b) {
                             log.push_back("insert " + std::to_string(a) + "-" + std::to_string(b));
                             for (int i = a; i <= b; ++i) rows.insert(rows.begin() + i, row_data(model_, i));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int a, int b) {
                             log.push_back("remove " + std::to_string(a) + "-" + std::to_string(b));
                             rows.erase(rows.begin() + a, rows.begin() + b + 1);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &context_,
                         [this] { log.push_back("move"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &context_,
                         [this] { log.push_back("layout"); });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, &context_,
            [this](const QModelIndex& a, const QModelIndex& b) {
                log.push_back("change " + std::to_string(a.row()) + "-" + std::to_string(b.row()));
                for (int i = a.row(); i <= b.row(); ++i) rows[std::size_t(i)] = row_data(model_, i);
            });
    }
    QObject context_;  // the connections go with the follower
    ResultModel& model_;
    std::vector<RowData> rows;
    std::vector<std::string> log;
};

class Follow : public ::testing::Test {
  public:
    // Five items and the home list's two actions.
    void start() {
        state = command::WindowState{};
        command::unlock_window(state);
        for (const auto& [seed, title] : std::vector<std::pair<int, std::string>>{
                 {1, "Bank"}, {2, "Forum"}, {3, "Mail"}, {4, "Shop"}, {5, "Travel"}})
            add(seed, title);
    }
    // The snapshot keeps its entries in title order.
    void add(int seed, const std::string& title, std::string user = "ana") {
        state.list.entries.push_back(own_entry(login_item(std::uint8_t(seed), title, std::move(user))));
        sort();
    }
    void rename(const std::string& title, const std::string& to) {
        entry(title).title = to;
        sort();
    }
    void sort() { std::ranges::stable_sort(state.list.entries, {}, &command::VaultEntry::title); }
    command::VaultEntry& entry(const std::string& title) {
        for (auto& e : state.list.entries)
            if (e.title == title) return e;
        throw std::runtime_error("no entry " + title);
    }
    // As the window does: the list anew, the cursor kept on its row (remembered before the
    // entries changed).
    void refresh(const command::RememberedRow& remembered) {
        auto& s = state.list;
        s.entry_rows = command::resolve_entry_rows(s.entries);
        s.search_index = command::build_search_index(s.entries);
        command::refresh_results(s, outside, english_texts(), kFixedNowMs);
        command::select_after_reload(s, remembered);
    }
    // The item of the highlighted row the model shows; none for none or a suggestion.
    std::optional<vault::ItemId> cursor_item() const {
        for (int i = 0; i < model.rowCount(); ++i) {
            if (!model.data(model.index(i), ResultModel::HighlightedRole).toBool()) continue;
            const auto at = model.data(model.index(i), ResultModel::EntryIndexRole).toULongLong();
            if (model.row(std::size_t(i)).kind != command::ResultRow::Kind::Item ||
                at >= state.list.entries.size())
                return std::nullopt;
            return state.list.entries[at].item_id;
        }
        return std::nullopt;
    }
    bool listed(const vault::ItemId& id) const {
        for (int i = 0; i < model.rowCount(); ++i) {
            const auto& r = model.row(std::size_t(i));
            if (r.kind == command::ResultRow::Kind::Item && r.index < state.list.entries.size() &&
                state.list.entries[r.index].item_id == id)
                return true;
        }
        return false;
    }

    command::WindowState state;
    FakeOutside outside;
    ResultModel model{state.list};
};

TEST_F(Follow, EachChangeIsSignalledAsItselfAndEndsAsAFreshModel) {
    struct Case {
        const char* name;
        std::function<void(Follow&)> before;  // not followed; none: the five items as made
        std::function<void(Follow&)> change;
        std::vector<std::string> told;  // the signals, in order
        bool refresh = true;            // false: the lock, which empties the list itself, and a key
        bool cursor_stays = true;
    };
    const auto nothing = [](Follow&) {};
    const auto favorite_mail = [](Follow& t) { t.entry("Mail").favorite = true; };
    const auto search_a = [](Follow& t) { t.state.list.search_text = "a"; };
    // The home list: the five most recent items (Travel, Shop, Mail, Forum, Bank) are
    // suggested, then the favourites, "New item" and "Generate password" (rows 5 and 6), then
    // the other items. The search for "a": Bank, Mail, Travel by title, then Forum and Shop by
    // their user name, then "New item".
    const std::vector<Case> cases = {
        {"nothing changed", nothing, nothing, {}},
        // Bank leaves the suggestions for the other items; every entry's index moves up one.
        {"a new item at the start",
         nothing,
         [](Follow& t) { t.add(9, "Atlas"); },
         {"remove 4-4", "insert 0-0", "insert 7-7", "change 1-4"}},
        {"a new item at the end", nothing, [](Follow& t) { t.add(0, "Zoo"); }, {"insert 7-7"}},
        // Mail, Travel and Shop name new indices.
        {"a new item in the middle",
         search_a,
         [](Follow& t) { t.add(9, "Lamp"); },
         {"insert 1-1", "change 2-3", "change 5-5"}},
        {"an item removed",
         nothing,
         [](Follow& t) { t.state.list.entries.erase(t.state.list.entries.begin() + 1); },
         {"remove 3-3", "change 0-2"}},
        {"a rename moves the row",
         search_a,
         [](Follow& t) { t.rename("Bank", "Tram"); },
         {"remove 0-0", "insert 1-1", "change 0-0", "change 3-4"}},
        {"a rename in place", nothing, [](Follow& t) { t.rename("Mail", "Mailbox"); }, {"change 2-2"}},
        {"a new subtitle", nothing, [](Follow& t) { t.entry("Shop").subtitle = "bea"; }, {"change 1-1"}},
        {"the favourites heading appears", nothing, favorite_mail, {"remove 2-2", "insert 4-4"}},
        {"the favourites heading goes",
         favorite_mail,
         [](Follow& t) { t.entry("Mail").favorite = false; },
         {"remove 4-4", "insert 2-2"}},
        {"the cursor moves down",
         nothing,
         [](Follow& t) { t.state.list.cursor = 4; },
         {"change 0-0", "change 4-4"},
         false,
         false},
        // Title matches first, then the other matches: Travel, Shop and Forum move.
        {"a search",
         nothing,
         search_a,
         {"remove 4-5", "remove 0-1", "insert 0-0", "insert 2-2", "insert 4-4"}},
        {"a search narrows the list",
         search_a,
         [](Follow& t) { t.state.list.search_text = "ma"; },
         {"remove 2-5", "remove 0-0", "change 0-0"}},
        {"the lock empties the list",
         nothing,
         [](Follow& t) { (void)command::lock_window(t.state); },
         {"remove 0-6"},
         false},
        // A new item between each two of a hundred: more steps than a reset is worth.
        {"a hundred items between others",
         [](Follow& t) {
             t.state.list.search_text = "item";
             for (int i = 0; i < 200; i += 2) t.add(20 + i / 2, "Item " + std::to_string(1000 + i));
         },
         [](Follow& t) {
             for (int i = 1; i < 200; i += 2) t.add(120 + i / 2, "Item " + std::to_string(1000 + i));
         },
         {"reset"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        c.before(*this);
        refresh({});
        model.reload();
        const auto cursor_before = cursor_item();
        Follower follower(model);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

        const auto remembered = command::remember_selection(state.list);
        c.change(*this);
        if (c.refresh) refresh(remembered);
        model.reload();

        EXPECT_EQ(follower.log, c.told);

        ResultModel fresh(state.list);
        EXPECT_EQ(follower.rows, all_rows(fresh)) << "what the signals told equals a fresh model";
        EXPECT_EQ(all_rows(model), all_rows(fresh));
        EXPECT_EQ(model.section_sizes(), fresh.section_sizes());
        for (std::size_t i = 0; i < std::size_t(model.rowCount()); ++i) EXPECT_EQ(model.row(i), fresh.row(i));
        // The cursor stays on its item wherever that went, unless a key moved it.
        if (c.cursor_stays && cursor_before && listed(*cursor_before)) {
            EXPECT_EQ(cursor_item(), cursor_before);
        }
    }
}

// Keystrokes list the same entries again: the rows are then matched by their entries' places,
// and each step must be signalled as when the rows are matched by their items' identities.
TEST_F(Follow, SearchesOverTheSameEntriesAreSignalledAsOverRebuiltOnes) {
    const std::vector<std::string> texts = {"a", "ma", "m", "", "r", "ra", "a", "an", "", "o", ""};
    const auto run = [&](bool rebuild) {
        start();
        for (const auto& [seed, title] : std::vector<std::pair<int, std::string>>{
                 {6, "Radio"}, {7, "Mango"}, {8, "Orange"}, {9, "Banana"}, {10, "Camera"}})
            add(seed, title);
        refresh({});
        model.reload();
        std::vector<std::vector<std::string>> logs;
        for (const auto& text : texts) {
            SCOPED_TRACE(text + (rebuild ? " (index rebuilt)" : " (index kept)"));
            Follower follower(model);
            state.list.search_text = text;
            if (rebuild) state.list.search_index = command::build_search_index(state.list.entries);
            command::refresh_results(state.list, outside, english_texts(), kFixedNowMs);
            model.reload();
            ResultModel fresh(state.list);
            EXPECT_EQ(follower.rows, all_rows(fresh)) << "what the signals told equals a fresh model";
            EXPECT_EQ(all_rows(model), all_rows(fresh));
            logs.push_back(follower.log);
        }
        return logs;
    };
    const auto kept = run(false);
    const auto rebuilt = run(true);
    EXPECT_EQ(kept, rebuilt);
    EXPECT_TRUE(std::ranges::any_of(kept, [](const auto& log) {
        return !log.empty() && std::ranges::find(log, "reset") == log.end() &&
               std::ranges::any_of(log, [](const std::string& step) { return step.starts_with("insert"); });
    })) << "some keystroke is followed row by row";
}

// The whole list after an unlock, with what its rows show of each entry made aside with the
// entries (ResultModel::keep_entries) and handed to the model before its reload, whatever
// happened in between: the model takes it only while it describes the state's entries, and
// then tells a view and shows exactly what it does without it.
TEST_F(Follow, EntriesKeptAsideTellWhatAModelKeepingNothingTells) {
    struct Case {
        const char* name;
        int items;                               // in the whole list
        bool runner;                             // kept in parts on other threads
        std::function<void(Follow&)> meanwhile;  // between the keeping and the reload
    };
    const auto nothing = [](Follow&) {};
    const std::vector<Case> cases = {
        {"a vault that fits in one part", 40, false, nothing},
        {"a vault of several parts", 20'000, true, nothing},
        {"a search typed meanwhile", 20'000, true,
         [](Follow& t) {
             t.state.list.search_text = "zed 1000";
             command::refresh_results(t.state.list, t.outside, english_texts(), kFixedNowMs);
         }},
        // The first listing held every row: the renamed one stays where it was and only what it
        // shows tells the change.
        {"a publication meanwhile", 0, false,
         [](Follow& t) {
             t.rename("Mail", "Mailbox");
             t.refresh({});
         }},
        {"a lock meanwhile", 40, false, [](Follow& t) { (void)command::lock_window(t.state); }},
    };
    const auto run = [&](const Case& c, bool take) {
        start();
        refresh({});
        model.reload();
        Follower follower(model);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The whole list, as the rest of an unlock brings it: its entries and index made aside.
        // The first listing's five stay the first entries and the suggestions (the newest).
        std::vector<command::VaultEntry> whole = state.list.entries;
        for (int i = 0; i < c.items; ++i) {
            auto& e = whole.emplace_back(own_entry(login_item(0, "Zed " + std::to_string(100'000 + i))));
            e.item_id.bytes = {0xee, std::uint8_t(i >> 8), std::uint8_t(i)};
        }
        command::SearchIndex index = command::build_search_index(whole);
        const vault::ParallelRunner runner = [](std::size_t n, const std::function<void(std::size_t)>& task) {
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < n; ++i) threads.emplace_back(task, i);
            for (auto& th : threads) th.join();
        };
        auto kept =
            ResultModel::keep_entries(whole, index.generation, c.runner ? runner : vault::ParallelRunner{});
        const auto remembered = command::remember_selection(state.list);
        state.list.entries = std::move(whole);
        state.list.entry_rows = command::resolve_entry_rows(state.list.entries);
        state.list.search_index = std::move(index);
        command::refresh_results(state.list, outside, english_texts(), kFixedNowMs);
        command::select_after_reload(state.list, remembered);
        c.meanwhile(*this);
        if (take) model.take_kept(std::move(kept));
        model.reload();
        ResultModel fresh(state.list);
        EXPECT_EQ(follower.rows, all_rows(fresh)) << "what the signals told equals a fresh model";
        EXPECT_EQ(all_rows(model), all_rows(fresh));
        return follower.log;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto told = run(c, true);
        EXPECT_EQ(told, run(c, false));
        EXPECT_FALSE(told.empty());
        // A later change over the same entries is told as well: what was taken stays good.
        if (state.list.entries.empty()) continue;
        Follower follower(model);
        entry(state.list.entries.front().title).subtitle = "later";
        state.list.search_index = command::build_search_index(state.list.entries);
        command::refresh_results(state.list, outside, english_texts(), kFixedNowMs);
        model.reload();
        EXPECT_EQ(follower.rows, all_rows(ResultModel(state.list)));
    }
}

}  // namespace
}  // namespace kestrava::command_view
