// The crash-report client's event record, as the collector's event protocol carries it, and its
// JSON and envelope forms. Plain data; every text field that may hold personal data is one the
// application's before-send filter rewrites.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::platform::crash_reports {

struct Frame {
    std::optional<std::string> function, module, filename, abs_path;
    std::map<std::string, std::string> vars;  // local variables
    std::optional<std::uint64_t> instruction_addr{};
    std::optional<std::uint32_t> lineno{};
};

// How the exception was caught: "signalhandler" for a fatal signal, with its number and name.
struct Mechanism {
    std::string type;
    bool handled = false;
    std::optional<int> signal_number;
    std::optional<std::string> signal_name;
};

struct Exception {
    std::string type;
    std::optional<std::string> module;
    std::optional<std::string> value;
    // Oldest call first, the crashing frame last.
    std::optional<std::vector<Frame>> stacktrace;
    std::optional<Mechanism> mechanism{};
};

struct LogEntry {
    std::string message;
    std::vector<std::string> params;
};

// One loaded ELF image the frames point into.
struct DebugImage {
    std::optional<std::string> code_file;
    std::uint64_t image_addr = 0;
    std::uint64_t image_size = 0;
    std::optional<std::string> code_id{};   // the GNU build id, lower-case hex
    std::optional<std::string> debug_id{};  // the build id's first 16 bytes as the collector's GUID
};

struct Event {
    std::string event_id;  // 32 lower-case hex digits
    double timestamp = 0;  // seconds since the epoch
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

// The event's JSON document (platform "native"; absent fields left out).
[[nodiscard]] std::string event_json(const Event& event);

// The envelope of one event: its header line (event id, time sent), the item header
// {"type":"event","length":N} and the document, each ended by a line feed.
[[nodiscard]] std::string event_envelope(const Event& event, double sent_at);

// A fresh event id from the system's random source.
[[nodiscard]] std::string new_event_id();

// The build id's first 16 bytes as a GUID text: the first three fields byte-swapped, as the
// collector reads ELF build ids. Empty when the id is shorter than 16 bytes (32 hex digits).
[[nodiscard]] std::string debug_id_of(std::string_view build_id_hex);

}  // namespace kestrava::platform::crash_reports
