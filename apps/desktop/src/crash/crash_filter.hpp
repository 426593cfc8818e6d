// The crash-report filter: drops every event while crash reports are off, otherwise strips
// what could identify the user before the event leaves the machine.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/platform/crash_reports/event.hpp"

namespace kestrava::crash {

// The process-wide switch that the program entry sets from `crashReports`; read per event.
extern std::atomic<bool> crash_reports_on;
// Set by the program entry when settings.json did not read cleanly at this start, cleared once
// the person has seen the notice that says so: until then no crash report and no usage event
// leaves, whatever the switches read as (they may be defaults the person never chose). What
// comes meanwhile is dropped, not kept.
extern std::atomic<bool> held_until_notice_seen;

// The fields of a crash event that the filter reads or rewrites are the report client's own.
using Frame = platform::crash_reports::Frame;
using Exception = platform::crash_reports::Exception;
using LogEntry = platform::crash_reports::LogEntry;
using DebugImage = platform::crash_reports::DebugImage;
using CrashEvent = platform::crash_reports::Event;

// HOME as the filter keeps it: only when at least two bytes long.
[[nodiscard]] std::optional<std::string> home_for_filter(std::optional<std::string_view> home);

// The home folder becomes "~"; every space-separated piece with "://" becomes "[url]", one
// shaped like an e-mail address "[email]", one that looks like a key or token "[secret]".
[[nodiscard]] std::string scrub_text(std::string_view text, const std::optional<std::string>& home);

// The event to send, or nothing while crash reports are off.
[[nodiscard]] std::optional<CrashEvent> filter_crash_report(CrashEvent event,
                                                            const std::optional<std::string>& home);

}  // namespace kestrava::crash
