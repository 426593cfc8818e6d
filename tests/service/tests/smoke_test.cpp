#include <gtest/gtest.h>
#include "kestrava/standin/harness.hpp"
using namespace kestrava::standin;
TEST(Smoke, Starts) {
    auto s = StandIn::start();
    ASSERT_TRUE(s) << s.error();
    auto a = (*s)->create_account("a@example.com");
    ASSERT_TRUE(a) << a.error();
}
