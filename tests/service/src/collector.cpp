// The crash collector for tests, served only with --control: POST "api/<project>/envelope/" as
// the collector's envelope protocol has it (the key in X-Sentry-Auth, version 7), every event
// item kept in memory with its project and key; "control/collector" lists them.
#include "state.hpp"

namespace kestrava::standin {

namespace {

bool hex_key(std::string_view text) {
    if (text.size() != 32) return false;
    for (char ch : text) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

// An empty text fails as well, so a path with nothing between "api" and "envelope" is not taken
// for a project.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    return true;
}

std::string lower_text(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// "Sentry sentry_version=7, sentry_client=..., sentry_key=<32 hex>": the key, or none.
std::optional<std::string> auth_key(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (lower_text(name) != "x-sentry-auth") continue;
        std::string_view rest(value);
        if (!rest.starts_with("Sentry ")) return std::nullopt;
        // Drops the seven characters just matched. The scheme word must match in case, while the
        // header name is compared in lower case.
        rest.remove_prefix(7);
        std::map<std::string, std::string, std::less<>> fields;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view part = rest.substr(0, comma);
            // Without a further comma the part is all that was left, and the emptied rest ends the
            // loop.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            const auto eq = part.find('=');
            // One part without "=" refuses the whole header, and so does an empty part: "a=1,,b=2"
            // gives no key, while a single trailing comma does no harm.
            if (eq == std::string_view::npos) return std::nullopt;
            // The split is at the first "=", so a value may hold more of them. A name given twice
            // keeps its last value.
            fields[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
        }
        const auto version = fields.find("sentry_version");
        const auto key = fields.find("sentry_key");
        if (version == fields.end() || version->second != "7" || key == fields.end() ||
            !hex_key(key->second)) {
            return std::nullopt;
        }
        return key->second;
    }
    return std::nullopt;
}

// One line of the envelope, without its line feed; none past the end.
std::optional<std::string_view> next_line(std::string_view& rest) {
    // A blank line comes back as an empty view, not as none, so callers can tell it from the end
    // of the body. The line feed that ends the body starts no further line.
    if (rest.empty()) return std::nullopt;
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

Answer take_envelope(Ctx& c) {
    const auto key = auth_key(c.req);
    if (!key) return std::unexpected(refuse(401, "unauthorized"));
    std::string_view rest(c.req.body);
    const auto head_line = next_line(rest);
    if (!head_line) return std::unexpected(bad_request());
    KS_TRY(head, parse_object(*head_line));
    // Events wait here until the whole envelope has been read, so a bad item near the end leaves
    // the collected list as it was.
    std::vector<Json> events;
    while (!rest.empty()) {
        const auto item_line = next_line(rest);
        if (!item_line) break;
        KS_TRY(item, parse_object(*item_line));
        KS_TRY(type, get_text(item, "type"));
        std::string_view payload;
        if (item.contains("length")) {
            KS_TRY(length, get_u64(item, "length"));
            // Must come before the cut: substr would quietly shorten the payload, and
            // remove_prefix past the end is undefined.
            if (length > rest.size()) return std::unexpected(bad_request());
            payload = rest.substr(0, length);
            rest.remove_prefix(length);
            // A counted payload may hold line feeds itself: length 5 on "ab\ncd\n" takes "ab\ncd",
            // and this drops the line feed that follows. At the end of the body it may be absent.
            if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
        } else {
            payload = next_line(rest).value_or(std::string_view());
        }
        // Skipped only after the payload has been consumed, so the next round starts at an item
        // header. Payloads of other types are never parsed.
        if (type != "event") continue;
        KS_TRY(event, parse_object(payload));
        KS_TRY(id, get_text(event, "event_id"));
        // Checked only when the envelope head names an event. A head without an id is accepted,
        // and the answer then carries an empty id.
        if (head.contains("event_id") && head["event_id"] != id) return std::unexpected(bad_request());
        events.push_back(std::move(event));
    }
    for (auto& event : events) {
        c.st.collected.push_back(Service::State::Collected{c.seg[1], *key, std::move(event)});
    }
    return json_answer(OJson{{"id", head.value("event_id", std::string())}});
}

}  // namespace

Answer route_collector(Ctx& c, bool& matched) {
    // The empty fourth segment stands for the trailing slash. matched is set before the method
    // check, so a GET on this path is a matched 405 and not an unknown path.
    matched = c.seg.size() == 4 && c.seg[0] == "api" && all_digits(c.seg[1]) && c.seg[2] == "envelope" &&
              c.seg[3].empty();
    if (!matched) return std::unexpected(not_found());
    if (c.req.method != "POST") return std::unexpected(refuse(405, "method_not_allowed"));
    return take_envelope(c);
}

Answer collector_events(Ctx& c) {
    OJson list = OJson::array();
    for (const auto& e : c.st.collected) {
        list.push_back(OJson{{"project", e.project}, {"key", e.key}, {"event", e.event}});
    }
    return json_answer(OJson{{"events", std::move(list)}});
}

}  // namespace kestrava::standin
