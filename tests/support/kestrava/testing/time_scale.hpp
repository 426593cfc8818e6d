// The test-wide time factor: how much slower than a quiet machine this one may be. Free of
// GoogleTest, for test-support libraries that programs other than tests link too.
#pragma once

#include <chrono>
#include <cstdlib>

namespace kestrava::testing_support {

// The factor every deadline of a test is stretched by: KESTRAVA_TEST_TIME_SCALE, a number from 1
// to 100 (1 when unset or unreadable). scripts/test raises it on small or loaded machines.
inline double time_scale() {
    static const double scale = [] {
        const char* text = std::getenv("KESTRAVA_TEST_TIME_SCALE");
        if (text == nullptr) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        return end != text && *end == '\0' && value >= 1.0 && value <= 100.0 ? value : 1.0;
    }();
    return scale;
}

// A deadline of the test stretched by the factor above.
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double, std::milli>(limit) * time_scale());
}

}  // namespace kestrava::testing_support
