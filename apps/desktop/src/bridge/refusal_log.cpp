/*
 * Limits repeated refusals to one line per quiet time, with the count, time and clock read under
 * one lock.
 */
#include "bridge/refusal_log.hpp"

namespace kestrava::bridge {

namespace {
constexpr auto kQuietTime = std::chrono::minutes(1);
}  // namespace

RefusalLog::RefusalLog(std::string_view line, Clock now) : line_(line), now_(std::move(now)) {}

std::optional<std::string> RefusalLog::refused() {
    std::lock_guard guard(lock_);
    ++since_line_;
    const auto now = now_();
    // Refusals at 0, 10, 20 and 70 s write at 0 and at 70, the latter with "(3 times since the
    // last such line)".
    if (last_line_ && now - *last_line_ < kQuietTime) return std::nullopt;
    last_line_ = now;
    std::string out = line_;
    if (since_line_ > 1) {
        if (!out.empty() && out.back() == '\n') out.pop_back();
        out += " (" + std::to_string(since_line_) + " times since the last such line)\n";
    }
    since_line_ = 0;
    return out;
}

}  // namespace kestrava::bridge
