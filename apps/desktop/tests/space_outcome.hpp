// The outcome of one space operation once it arrived on the main thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "account_server_fixture.hpp"
#include "space_calls/spaces.hpp"

namespace kestrava::account::testing {

template <typename T>
struct SpaceOutcome {
    std::shared_ptr<std::optional<CallResult<T>>> got = std::make_shared<std::optional<CallResult<T>>>();
    space_calls::SpaceDone<T> done() {
        return [got = got](CallResult<T> r) { got->emplace(std::move(r)); };
    }
    CallResult<T> wait() {
        EXPECT_TRUE(wait_until([&] { return got->has_value(); }));
        if (!got->has_value()) return std::unexpected(CallError::internal());
        return std::move(**got);
    }
};

}  // namespace kestrava::account::testing
