// How often a refused connection is told on standard error: the first refusal at once, then at
// most one line a minute, counting the refusals since the line before, so that a program that
// keeps connecting cannot fill the log. Qt-free; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::bridge {

class RefusalLog {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `line` ends in a line feed; `now` is the steady clock unless a test puts in its own.
    explicit RefusalLog(
        std::string_view line, Clock now = [] { return std::chrono::steady_clock::now(); });

    // One more refusal: the text to write now, or none while the minute since the last line
    // runs. After several refusals the line says how many there were since the one before.
    [[nodiscard]] std::optional<std::string> refused();

  private:
    std::string line_;
    Clock now_;
    std::mutex lock_;
    std::optional<std::chrono::steady_clock::time_point> last_line_;
    std::size_t since_line_ = 0;
};

}  // namespace kestrava::bridge
