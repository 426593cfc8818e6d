// The hand-over of a message report to the crash and usage report client: a message and its
// "detail" value. Until that client exists the report goes nowhere; a test can install a sink
// to read what was handed over. Nothing is returned or shown.
#pragma once

#include <functional>
#include <string_view>

namespace kestrava::crash {

void report_message(std::string_view message, std::string_view detail);

// Receives every report until replaced; an empty function restores dropping them.
using MessageSink = std::function<void(std::string_view message, std::string_view detail)>;
void set_message_sink(MessageSink sink);

}  // namespace kestrava::crash
