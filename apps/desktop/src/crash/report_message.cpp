// Message reports and their sink.
#include "crash/report_message.hpp"

#include <mutex>
#include <utility>

namespace kestrava::crash {

namespace {

std::mutex& message_sink_mutex() {
    static std::mutex m;
    return m;
}

MessageSink& message_sink() {
    static MessageSink sink;
    return sink;
}

}  // namespace

// The sink is copied under the lock but called outside it, so a sink may itself report or replace
// the sink without deadlocking. A sink just replaced can still receive this one report.
void report_message(std::string_view message, std::string_view detail) {
    MessageSink sink;
    {
        std::lock_guard lock(message_sink_mutex());
        sink = message_sink();
    }
    if (sink) sink(message, detail);
}

void set_message_sink(MessageSink sink) {
    std::lock_guard lock(message_sink_mutex());
    message_sink() = std::move(sink);
}

}  // namespace kestrava::crash
