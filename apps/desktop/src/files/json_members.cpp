// The member reader over nlohmann's SAX interface.
#include "files/json_members.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace kestrava::files {
namespace {

// Turns one JSON object into a flat list of its members through parser events, and text into a
// JSON string. The handler tracks nesting depth and records only what arrives at depth 1; the
// reader hands its list on once the parse has succeeded. The text-member lookup builds on that
// reader and adds the refusal of repeated keys.
class MemberSax {
  public:
    using json = nlohmann::json;
    std::vector<JsonMember> members;
    bool top_is_object = false;

    bool null() { return scalar(JsonNull{}); }
    bool boolean(bool v) { return scalar(v); }
    bool number_integer(json::number_integer_t v) { return scalar(static_cast<std::int64_t>(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(static_cast<std::uint64_t>(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) {
        return scalar(static_cast<double>(v));
    }
    bool string(json::string_t& v) { return scalar(std::move(v)); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (depth_ == 0) top_is_object = true;
        return open();
    }
    bool key(json::string_t& k) {
        // The null holds the place until the value's own event. For {"a":1,"b":[2]}, `a` gets 1,
        // `b` is marked nested, and the 2 arrives at depth 2 and is ignored.
        if (depth_ == 1) members.push_back({std::move(k), JsonNull{}});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    bool scalar(JsonScalar v) {
        // Inside a top-level array the depth is also 1 but no key has come, so `back()` needs the
        // guard.
        if (depth_ == 1 && !members.empty()) members.back().value = std::move(v);
        return depth_ != 0;  // a bare scalar is not an object
    }
    bool open() {
        if (depth_ == 1 && !members.empty()) members.back().value = JsonNested{};
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<std::vector<JsonMember>> read_json_members(std::string_view text) {
    // The parser would skip a byte-order mark; only whitespace may surround the value.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    MemberSax sax;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                       true);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // A top-level array such as [1] parses without error, so `ok` alone does not prove an object.
    if (!ok || !sax.top_is_object) return std::nullopt;
    return std::move(sax.members);
}

std::string json_string(std::string_view text) {
    // The replace handler keeps `dump` from throwing on invalid UTF-8; `false` leaves valid
    // non-ASCII characters unescaped.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::size_t> read_text_members(std::string_view text,
                                             std::initializer_list<TextMember> wanted) {
    auto members = read_json_members(text);
    if (!members) return std::nullopt;
    std::set<std::string_view> seen;
    for (const auto& m : *members) {
        // Checked before the lookup, so a repeated key fails the reading even when `wanted` does
        // not name it.
        if (!seen.insert(m.key).second) return std::nullopt;
        const auto named = std::ranges::find(wanted, std::string_view(m.key), &TextMember::key);
        if (named == wanted.end()) continue;
        const auto* str = std::get_if<std::string>(&m.value);
        if (str == nullptr) return std::nullopt;
        *named->into = *str;
    }
    return seen.size();
}

}  // namespace kestrava::files
