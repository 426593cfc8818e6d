// The crash-report filter: drops every event while crash reports are off, otherwise strips
// what could identify the user before the event leaves the machine.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::crash {

// The process-wide switch that the program entry sets from `crashReports`; read per event.
extern std::atomic<bool> crash_reports_on;

struct Frame {
    std::optional<std::string> function, module, filename, abs_path;
    std::map<std::string, std::string> vars;  // local variables
};

struct Exception {
    std::string type;
    std::optional<std::string> module;
    std::optional<std::string> value;
    std::optional<std::vector<Frame>> stacktrace;
};

struct LogEntry {
    std::string message;
    std::vector<std::string> params;
};

struct DebugImage {
    std::optional<std::string> code_file;
};

// The fields of a crash event that the filter reads or rewrites.
struct CrashEvent {
    std::string level, release, environment;
    std::optional<std::string> server_name, user, request;
    std::vector<std::string> breadcrumbs;
    std::map<std::string, std::string> extra, tags;
    std::map<std::string, std::map<std::string, std::string>> contexts;
    std::optional<std::string> message;
    std::optional<LogEntry> logentry;
    std::vector<Exception> exceptions;
    std::vector<DebugImage> debug_images;
};

// HOME as the filter keeps it: only when at least two bytes long.
[[nodiscard]] std::optional<std::string> home_for_filter(std::optional<std::string_view> home);

// The home folder becomes "~"; every space-separated piece with "://" becomes "[url]", one
// shaped like an e-mail address "[email]", one that looks like a key or token "[secret]".
[[nodiscard]] std::string scrub_text(std::string_view text, const std::optional<std::string>& home);

// The event to send, or nothing while crash reports are off.
[[nodiscard]] std::optional<CrashEvent> filter_crash_report(CrashEvent event, const std::optional<std::string>& home);

}  // namespace kestrava::crash
