// Strict reading of the small JSON files of the data folder: one object whose members are
// listed in file order, with scalar values kept and nested values marked but not kept. Deep
// nesting cannot overflow the stack (the parser is iterative).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrava::files {

struct JsonNested {};  // an object or an array, not kept
struct JsonNull {};

using JsonScalar = std::variant<JsonNull, bool, std::uint64_t, std::int64_t, double, std::string, JsonNested>;

struct JsonMember {
    std::string key;
    JsonScalar value;
};

// The members of the top-level object in file order (repeats included), or none when the
// text is not one JSON value with only whitespace around it, or the value is not an object.
std::optional<std::vector<JsonMember>> read_json_members(std::string_view text);

// `text` as a JSON string with standard escaping; invalid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

}  // namespace kestrava::files
