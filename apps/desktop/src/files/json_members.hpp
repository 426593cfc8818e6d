// Strict reading of the small JSON files of the data folder: one object whose members are
// listed in file order, with scalar values kept and nested values marked but not kept. Deep
// nesting cannot overflow the stack (the parser is iterative).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// Where a text member goes: its key, and the string it is read into.
struct TextMember {
    std::string_view key;
    std::string* into;
};

// Reads the members of `text` that `wanted` names into their strings, skipping the others;
// fails (none) where the text is not one object, a member is given twice, or a named member is
// not a string. What it gives is the count of distinct members the object holds, named or not.
std::optional<std::size_t> read_text_members(std::string_view text, std::initializer_list<TextMember> wanted);

// `text` as a JSON string with standard escaping; invalid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

}  // namespace kestrava::files
