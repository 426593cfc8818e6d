// The event's JSON document and its envelope.
#include <sys/random.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "kestrava/platform/crash_reports/event.hpp"

namespace kestrava::platform::crash_reports {

namespace {

using Json = nlohmann::ordered_json;

// Renders an Event as one JSON document and wraps it in an envelope of two JSON header lines
// followed by that document. event_json builds the tree from the top, with exception_json,
// frame_json and image_json filling the nested parts; unset optional fields are left out rather
// than written as null. event_envelope renders the document first because the item header states
// its length. new_event_id and debug_id_of produce identifiers for the code that fills an Event.
std::string hex_address(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// "2024-05-01T10:20:30.123Z".
std::string rfc3339(double seconds) {
    const auto whole = static_cast<std::time_t>(seconds);
    // Only the fraction is scaled: 1.5 has whole 1 and millis 500, giving
    // "1970-01-01T00:00:01.500Z". Before 1970 the cast rounds towards zero and leaves a negative
    // fraction, which is written as 000.
    const int millis = static_cast<int>((seconds - static_cast<double>(whole)) * 1000);
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  millis < 0 ? 0 : millis % 1000);
    return text;
}

Json frame_json(const Frame& f) {
    Json j = Json::object();
    if (f.function) j["function"] = *f.function;
    if (f.module) j["package"] = *f.module;
    if (f.filename) j["filename"] = *f.filename;
    if (f.abs_path) j["abs_path"] = *f.abs_path;
    if (f.lineno) j["lineno"] = *f.lineno;
    // Addresses go out as hex strings because many JSON readers hold numbers as doubles, which
    // lose exactness above 2^53.
    if (f.instruction_addr) j["instruction_addr"] = hex_address(*f.instruction_addr);
    if (!f.vars.empty()) j["vars"] = f.vars;
    return j;
}

Json exception_json(const Exception& e) {
    Json j = Json::object();
    j["type"] = e.type;
    if (e.module) j["module"] = *e.module;
    if (e.value) j["value"] = *e.value;
    if (e.stacktrace) {
        Json frames = Json::array();
        for (const auto& f : *e.stacktrace) frames.push_back(frame_json(f));
        j["stacktrace"] = Json{{"frames", std::move(frames)}};
    }
    if (e.mechanism) {
        Json m = Json{{"type", e.mechanism->type}, {"handled", e.mechanism->handled}};
        // The signal's name is written only along with its number; a name on its own is dropped.
        if (e.mechanism->signal_number) {
            Json signal = Json{{"number", *e.mechanism->signal_number}};
            if (e.mechanism->signal_name) signal["name"] = *e.mechanism->signal_name;
            m["meta"] = Json{{"signal", std::move(signal)}};
        }
        j["mechanism"] = std::move(m);
    }
    return j;
}

Json image_json(const DebugImage& image) {
    Json j = Json{
        {"type", "elf"}, {"image_addr", hex_address(image.image_addr)}, {"image_size", image.image_size}};
    if (image.code_file) j["code_file"] = *image.code_file;
    if (image.code_id) j["code_id"] = *image.code_id;
    if (image.debug_id) j["debug_id"] = *image.debug_id;
    return j;
}

}  // namespace

// Json is an ordered type, so the keys appear in the order they are assigned here.
std::string event_json(const Event& e) {
    Json j = Json::object();
    j["event_id"] = e.event_id;
    j["timestamp"] = e.timestamp;
    j["platform"] = "native";
    j["level"] = e.level;
    j["release"] = e.release;
    j["environment"] = e.environment;
    if (e.server_name) j["server_name"] = *e.server_name;
    if (e.user) j["user"] = Json{{"id", *e.user}};
    if (e.request) j["request"] = Json{{"url", *e.request}};
    if (!e.breadcrumbs.empty()) {
        Json values = Json::array();
        for (const auto& b : e.breadcrumbs) values.push_back(Json{{"message", b}});
        j["breadcrumbs"] = Json{{"values", std::move(values)}};
    }
    if (!e.extra.empty()) j["extra"] = e.extra;
    if (!e.tags.empty()) j["tags"] = e.tags;
    if (!e.contexts.empty()) j["contexts"] = e.contexts;
    if (e.message) j["message"] = Json{{"formatted", *e.message}};
    if (e.logentry) j["logentry"] = Json{{"message", e.logentry->message}, {"params", e.logentry->params}};
    if (!e.exceptions.empty()) {
        Json values = Json::array();
        for (const auto& x : e.exceptions) values.push_back(exception_json(x));
        j["exception"] = Json{{"values", std::move(values)}};
    }
    if (!e.debug_images.empty()) {
        Json images = Json::array();
        for (const auto& image : e.debug_images) images.push_back(image_json(image));
        j["debug_meta"] = Json{{"images", std::move(images)}};
    }
    j["sdk"] = Json{{"name", "kestrava.crash_reports"}, {"version", e.release}};
    // Texts come from outside (paths, messages); invalid UTF-8 is replaced, not thrown.
    return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string event_envelope(const Event& event, double sent_at) {
    const std::string document = event_json(event);
    const Json header = Json{{"event_id", event.event_id}, {"sent_at", rfc3339(sent_at)}};
    // The length counts bytes, not characters, and leaves out the newline appended after the
    // document. The compact dump escapes line breaks inside strings, so the document itself stays
    // on one line.
    const Json item = Json{{"type", "event"}, {"length", document.size()}};
    return header.dump() + "\n" + item.dump() + "\n" + document + "\n";
}

// Gives 32 lowercase hex digits without dashes, made from 16 random bytes.
std::string new_event_id() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom can deliver fewer bytes than asked, or -1 when a signal interrupts it. got
        // advances only by what arrived, and the next round asks for the rest.
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    // These bits mark a random UUID: version 4 in the high half of byte 6 and binary 10 at the top
    // of byte 8. A byte 6 of 0xAB becomes 0x4B and a byte 8 of 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id.push_back(kDigits[b >> 4]);
        id.push_back(kDigits[b & 0x0F]);
    }
    return id;
}

// Fewer than 32 digits give an empty string, which symbolise takes as no debug ID. Of a longer ID,
// such as a 20-byte SHA-1 with 40 digits, only the first 16 bytes are used.
std::string debug_id_of(std::string_view hex) {
    if (hex.size() < 32) return {};
    // Pairs of hex digits are bytes; the GUID's first three fields are little-endian.
    auto byte = [&](int i) { return hex.substr(static_cast<std::size_t>(i) * 2, 2); };
    std::string out;
    // "00112233445566778899aabbccddeeff" becomes "33221100-5544-7766-8899-aabbccddeeff": the first
    // three groups are reversed bytewise and the last two keep their order.
    for (int i : {3, 2, 1, 0}) out += byte(i);
    out += '-';
    for (int i : {5, 4}) out += byte(i);
    out += '-';
    for (int i : {7, 6}) out += byte(i);
    out += '-';
    for (int i : {8, 9}) out += byte(i);
    out += '-';
    for (int i = 10; i < 16; ++i) out += byte(i);
    return out;
}

}  // namespace kestrava::platform::crash_reports
