// The session's change channel: a burst of sends is one delivery, and deliveries come at least
// the channel's gap after the receiver last returned, so a writer committing every few
// milliseconds leaves the receiver's thread time to answer between them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <thread>
#include <vector>

#include "session/one_slot_channel.hpp"

namespace kestrava::session {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(SessionChannel, ABurstAfterADeliveryComesOnceAndNoSoonerThanTheGap) {
    constexpr milliseconds kGap{1000};
    OneSlotChannel channel(nullptr, kGap);
    std::vector<Clock::time_point> returned;
    QObject::connect(&channel, &OneSlotChannel::received, [&] { returned.push_back(Clock::now()); });

    // The first send after a quiet spell comes at the next turn of the loop.
    channel.send();
    QCoreApplication::processEvents();
    ASSERT_EQ(returned.size(), 1u);

    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) channel.send();
    });
    writer.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(returned.size(), 1u) << "delivered within the gap";
    EXPECT_TRUE(channel.waiting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.size() >= 2; }, 10'000));
    EXPECT_GE(returned[1] - returned[0], kGap);
    // Nothing is left waiting, so no further delivery comes.
    EXPECT_FALSE(channel.waiting());
    QCoreApplication::processEvents();
    EXPECT_EQ(returned.size(), 2u);
}

TEST(SessionChannel, WithoutAGapEachSendAfterADeliveryComesAtTheNextTurn) {
    OneSlotChannel channel(nullptr, milliseconds(0));
    int received = 0;
    QObject::connect(&channel, &OneSlotChannel::received, [&] { ++received; });
    for (int round = 1; round <= 3; ++round) {
        channel.send();
        channel.send();
        QCoreApplication::processEvents();
        EXPECT_EQ(received, round);
    }
}

TEST(SessionChannel, ASendHeldUntilTheLastReleaseStillWaitsForTheGap) {
    constexpr milliseconds kGap{1000};
    OneSlotChannel channel(nullptr, kGap);
    std::vector<Clock::time_point> returned;
    QObject::connect(&channel, &OneSlotChannel::received, [&] { returned.push_back(Clock::now()); });
    channel.send();
    QCoreApplication::processEvents();
    ASSERT_EQ(returned.size(), 1u);
    channel.hold();
    channel.send();
    QCoreApplication::processEvents();
    EXPECT_EQ(returned.size(), 1u);
    channel.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.size() >= 2; }, 10'000));
    EXPECT_GE(returned[1] - returned[0], kGap);
}

}  // namespace
}  // namespace kestrava::session
