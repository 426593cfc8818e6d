// The AutoFill state query: answers carried from a worker thread to the global on the main
// thread, unanswered queries, two queries answered out of order, and no query without the
// program beside the application or without a state source.
#include "autofill/autofill_state.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "qt_app.hpp"

namespace kestrava::autofill {
namespace {

// The main-thread tasks run while events are processed; waits until `done` or 5 seconds.
template <typename Done>
void process_until(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Fixture {
    globals::Globals globals;
    QThreadPool pool;
    std::vector<std::optional<bool>> seen;  // the global after each notification
    std::atomic<int> reads = 0;

    Fixture() {
        testing_support::qt_app();
        globals.set(AutofillEnabled{});
        QObject::connect(&globals, &globals::Globals::changed, &globals, [this](const QString& name) {
            if (name == QLatin1String(AutofillEnabled::kGlobalName.data()))
                seen.push_back(globals.get<AutofillEnabled>().value);
        });
    }
    void source(std::function<std::optional<bool>()> read) {
        globals.set(AutofillStateSource{[this, read = std::move(read)] {
            ++reads;
            return read();
        }});
    }
    void query(bool bundled = true) {
        query_autofill_state(globals, bundled,
                             [this](std::function<void()> task) { pool.start(std::move(task)); });
    }
    void settle() {
        pool.waitForDone();
        QCoreApplication::processEvents();
    }
};

TEST(AutofillState, AnswersOnThenOffAndUnansweredChangesNothing) {
    Fixture f;
    std::optional<bool> answer = true;
    f.source([&] { return answer; });
    EXPECT_EQ(f.globals.get<AutofillEnabled>().value, std::nullopt);
    f.query();
    f.settle();
    EXPECT_EQ(f.globals.get<AutofillEnabled>().value, true);
    answer = false;
    f.query();
    f.settle();
    EXPECT_EQ(f.globals.get<AutofillEnabled>().value, false);
    answer = std::nullopt;  // released without an answer: keeps the previous one
    f.query();
    f.settle();
    EXPECT_EQ(f.globals.get<AutofillEnabled>().value, false);
    EXPECT_EQ(f.seen, (std::vector<std::optional<bool>>{true, false}));
    EXPECT_EQ(f.reads, 3);
}

TEST(AutofillState, NeverAnsweredStaysNoAnswerYet) {
    Fixture f;
    f.source([] { return std::nullopt; });
    f.query();
    f.settle();
    EXPECT_EQ(f.globals.get<AutofillEnabled>().value, std::nullopt);
    EXPECT_TRUE(f.seen.empty());
}

TEST(AutofillState, NoProgramOrNoSourceMakesNoQuery) {
    Fixture f;
    f.query();  // no source installed yet
    f.settle();
    f.source([] { return true; });
    f.query(false);  // no KestravaAutoFill beside the application
    f.settle();
    EXPECT_EQ(f.reads, 0);
    EXPECT_EQ(f.globals.get<AutofillEnabled>().value, std::nullopt);
    EXPECT_TRUE(f.seen.empty());
}

// Each query has its own channel: the second answered first, then the first; the global ends
// with the answer whose main-thread task ran last.
TEST(AutofillState, TwoQueriesAnsweredOutOfOrder) {
    for (const bool first_answer : {true, false}) {
        SCOPED_TRACE(first_answer);
        Fixture f;
        f.pool.setMaxThreadCount(2);
        std::promise<void> release_first, release_second;
        auto first = release_first.get_future().share();
        auto second = release_second.get_future().share();
        std::mutex m;
        int calls = 0;
        f.source([&]() -> std::optional<bool> {
            int mine = 0;
            {
                std::lock_guard guard(m);
                mine = calls++;
            }
            if (mine == 0) {
                first.wait();
                return first_answer;
            }
            second.wait();
            return !first_answer;
        });
        f.query();
        process_until([&] {
            std::lock_guard guard(m);
            return calls == 1;
        });
        f.query();
        process_until([&] {
            std::lock_guard guard(m);
            return calls == 2;
        });
        release_second.set_value();
        process_until([&] { return f.seen.size() == 1; });
        EXPECT_EQ(f.globals.get<AutofillEnabled>().value, !first_answer);
        release_first.set_value();
        f.settle();
        process_until([&] { return f.seen.size() == 2; });
        EXPECT_EQ(f.globals.get<AutofillEnabled>().value, first_answer);
    }
}

// The channel holds one value: a second send and a close after it are dropped, and a sender
// dropped unsent settles once with none.
TEST(AutofillState, OneShotChannel) {
    std::vector<std::optional<std::uint8_t>> settled;
    {
        auto sender = make_state_channel([&](std::optional<std::uint8_t> b) { settled.push_back(b); });
        autofill_state_reply(sender, true);
        autofill_state_reply(sender, false);
    }
    {
        auto sender = make_state_channel([&](std::optional<std::uint8_t> b) { settled.push_back(b); });
    }
    EXPECT_EQ(settled, (std::vector<std::optional<std::uint8_t>>{1, std::nullopt}));
}

}  // namespace
}  // namespace kestrava::autofill
