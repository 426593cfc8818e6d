// Value readers over a JSON tree with the shared reading error texts.
#include "kestrava/vault/json/json_record.hpp"

#include <limits>

namespace kestrava::vault {

// Reads typed C++ values out of JsonTree nodes and returns std::expected, with a ready error text
// on failure. The tree readers look at the node's kind before its value, and a wrong kind ends in
// json_invalid_type, which takes its wording from describe_json_value. json_in_member later
// recognises such a text by its prefix and adds the member name, so the two wordings must stay in
// step. json_check_required covers members that are absent, and json_base64url decodes plain text
// without a tree.
JsonFault json_invalid_type(const JsonTree& tree, JsonTree::Index n, std::string_view expected) {
    return "invalid type: " + describe_json_value(tree, n) + ", expected " + std::string(expected);
}

// Only wrong-kind faults get a name, and only once, so the innermost member wins as a fault
// travels outwards. "invalid type: null, expected a string" passed with key id gains " for `id`";
// a second call with an outer key finds " for `" and changes nothing.
JsonFault json_in_member(JsonFault fault, std::string_view key) {
    if (fault.starts_with("invalid type: ") && fault.find(" for `") == std::string::npos) {
        fault += " for `";
        fault += key;
        fault += '`';
    }
    return fault;
}

// The list wording depends on the count: one name gives "expected `a`", two give "`a` or `b`",
// three give "one of `a`, `b`, `c`".
JsonFault json_unknown_variant(std::string_view found, std::span<const std::string_view> names) {
    std::string out = "unknown variant `";
    out.append(found);
    out.append("`, expected ");
    if (names.size() > 2) out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.append(names.size() == 2 ? " or " : ", ");
        out.push_back('`');
        out.append(names[i]);
        out.push_back('`');
    }
    return out;
}

// Reports the first absent index in the order of `required`, so that order decides which error is
// seen. Each index is used both for form.has and shape.keys and must be below shape.keys.size().
// With three keys and an array form lacking member 1, the text starts "invalid length 1" and ends
// "with 3 elements".
std::expected<void, JsonFault> json_check_required(const JsonRecordForm& form, const JsonRecordShape& shape,
                                                   std::initializer_list<std::size_t> required) {
    for (std::size_t i : required) {
        if (form.has(i)) continue;
        if (form.array) {
            // The position of the missing member, which the array did not reach.
            return std::unexpected("invalid length " + std::to_string(i) + ", expected struct " +
                                   std::string(shape.name) + " with " + std::to_string(shape.keys.size()) +
                                   " elements");
        }
        return std::unexpected("missing field `" + std::string(shape.keys[i]) + "`");
    }
    return {};
}

std::expected<SecretString, JsonFault> json_take_text(JsonTree& tree, JsonTree::Index n) {
    if (tree.kind(n) != JsonTree::Kind::String)
        return std::unexpected(json_invalid_type(tree, n, "a string"));
    return tree.take_text(n);
}

std::expected<bool, JsonFault> json_boolean(const JsonTree& tree, JsonTree::Index n) {
    if (tree.kind(n) != JsonTree::Kind::Bool) return std::unexpected(json_invalid_type(tree, n, "a boolean"));
    return tree.boolean(n);
}

// A Uint is checked only against max and an Int only against min, so the Int kind is expected to
// carry negative numbers. max must not be negative, because it is cast to unsigned. With bounds
// -128 and 127, Uint 200 and Int -129 both fail as "invalid value".
std::expected<std::int64_t, JsonFault> json_signed(const JsonTree& tree, JsonTree::Index n, std::int64_t min,
                                                   std::int64_t max, std::string_view width) {
    auto out_of_range = [&](std::string number) {
        return std::unexpected("invalid value: integer `" + number + "`, expected " + std::string(width));
    };
    switch (tree.kind(n)) {
        case JsonTree::Kind::Uint:
            // Compared as unsigned: casting the node's value to signed first would turn 2^64-1
            // into -1, which would slip under max.
            if (tree.uint(n) > static_cast<std::uint64_t>(max))
                return out_of_range(std::to_string(tree.uint(n)));
            return static_cast<std::int64_t>(tree.uint(n));
        case JsonTree::Kind::Int:
            if (tree.sint(n) < min) return out_of_range(std::to_string(tree.sint(n)));
            return tree.sint(n);
        default:
            return std::unexpected(json_invalid_type(tree, n, width));
    }
}

std::expected<std::uint64_t, JsonFault> json_unsigned(const JsonTree& tree, JsonTree::Index n,
                                                      std::uint64_t max, std::string_view width) {
    switch (tree.kind(n)) {
        case JsonTree::Kind::Uint:
            if (tree.uint(n) > max) {
                return std::unexpected("invalid value: integer `" + std::to_string(tree.uint(n)) +
                                       "`, expected " + std::string(width));
            }
            return tree.uint(n);
        // Every Int node is refused whatever its value, with the same range error as a number that
        // is too large.
        case JsonTree::Kind::Int:
            return std::unexpected("invalid value: integer `" + std::to_string(tree.sint(n)) +
                                   "`, expected " + std::string(width));
        default:
            return std::unexpected(json_invalid_type(tree, n, width));
    }
}

std::expected<std::size_t, JsonFault> json_sequence(const JsonTree& tree, JsonTree::Index n) {
    if (tree.kind(n) != JsonTree::Kind::Array)
        return std::unexpected(json_invalid_type(tree, n, "a sequence"));
    return tree.size(n);
}

// Accepts "name" or {"name": null} and returns the position in `names`, so the order of that span
// is part of the contract. With names a and b, both "b" and {"b": null} give 1. {"b": {}} gives 1
// only when `buffered` is set; otherwise it fails as "invalid type: map, expected unit".
std::expected<std::size_t, JsonFault> json_choice(const JsonTree& tree, JsonTree::Index n,
                                                  std::span<const std::string_view> names, bool buffered) {
    auto lookup = [&](std::string_view name) -> std::expected<std::size_t, JsonFault> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return std::unexpected(json_unknown_variant(name, names));
    };
    switch (tree.kind(n)) {
        case JsonTree::Kind::String:
            return lookup(tree.text(n));
        case JsonTree::Kind::Object: {
            // Also keeps the reads of member 0 below from touching an empty object.
            if (tree.size(n) != 1)
                return std::unexpected(JsonFault("invalid value: map, expected map with a single key"));
            auto index = lookup(tree.key(n, 0));
            if (!index) return index;
            JsonTree::Index v = tree.value(n, 0);
            bool unit = tree.kind(v) == JsonTree::Kind::Null ||
                        (buffered && tree.kind(v) == JsonTree::Kind::Object && tree.size(v) == 0);
            if (!unit) return std::unexpected(json_invalid_type(tree, v, "unit"));
            return index;
        }
        default:
            if (!buffered) return std::unexpected(JsonFault("expected value"));
            return std::unexpected(json_invalid_type(tree, n, "string or map"));
    }
}

// Strict unpadded base64url. Symbols are checked first, then the length, then the leftover bits,
// so "QQ==" fails with "invalid symbol at 2". Empty text gives empty bytes.
std::expected<SecretBytes, JsonFault> json_base64url(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (value(text[i]) < 0) return std::unexpected("invalid symbol at " + std::to_string(i));
    }
    // Four characters carry three bytes, and a remainder of one adds only 6 bits, too few for a
    // byte.
    if (text.size() % 4 == 1) return std::unexpected("invalid length at " + std::to_string(text.size() - 1));
    SecretBytes out;
    // An upper bound on the output, so push_back never has to move the decoded bytes. Seven
    // characters reserve 1 * 3 + 2 = 5, exactly what 42 bits yield.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        acc = (acc << 6) | static_cast<std::uint32_t>(value(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Drops the bits already written, which keeps acc small enough for the next shift and
            // leaves just the unused tail for the check after the loop.
            acc &= (1u << bits) - 1;
        }
    }
    // Rejects a second spelling of the same bytes: "_w" decodes to 0xFF with four zero bits left,
    // while "_x" leaves a 1 and fails at 1. Empty text keeps acc at 0, so size() - 1 can't wrap
    // here.
    if (acc != 0) return std::unexpected("non-zero trailing bits at " + std::to_string(text.size() - 1));
    return out;
}

}  // namespace kestrava::vault
