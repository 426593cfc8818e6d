// The fixed moment the command window's tests call now, in Unix milliseconds.
#pragma once

#include <cstdint>

namespace kestrava::testing_support {

inline constexpr std::int64_t kFixedNowMs = 1'750'000'000'000;

}  // namespace kestrava::testing_support
