// Reading records and values out of a JSON tree with the reading error texts shared by every
// strict reader ("missing field `x`", "invalid type: null, expected a string", ...). Records
// may be objects (keys matched exactly, unknown keys skipped, known keys at most once) or
// arrays of their members' values in declaration order.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

// A reading failure's message; the caller adds the position.
using JsonFault = std::string;

struct JsonRecordShape {
    std::string_view name;                   // "TotpRecord": texts "struct TotpRecord", "... with 4 elements"
    std::span<const std::string_view> keys;  // declaration order
    bool streamed = false;                   // read straight from the text: extra elements are
                                             // "trailing characters", not an invalid length
};

struct JsonRecordForm {
    bool array = false;
    std::size_t count = 0;   // elements given, array form only
    std::uint64_t seen = 0;  // bit i: member i was given
    bool has(std::size_t i) const { return (seen >> i) & 1; }
};

// "invalid type: <kind found>, expected <expected>"; the value found is never quoted.
JsonFault json_invalid_type(const JsonTree& tree, JsonTree::Index n, std::string_view expected);
// An "invalid type" fault from inside the member `key` names that member (" for `key`"), once:
// the innermost member is named.
JsonFault json_in_member(JsonFault fault, std::string_view key);
JsonFault json_unknown_variant(std::string_view found, std::span<const std::string_view> names);

// Visits the record's members: field(i, value) for member i, in the order given. An object's
// "kind" members are passed over when skip_kind is set, and an array's first `first_element`
// elements are not members (both for a content record behind its kind tag).
template <typename F>
std::expected<JsonRecordForm, JsonFault> json_visit_record(const JsonTree& tree, JsonTree::Index node,
                                                           const JsonRecordShape& shape, F&& field,
                                                           std::size_t first_element = 0,
                                                           bool skip_kind = false) {
    JsonRecordForm form;
    if (tree.kind(node) == JsonTree::Kind::Object) {
        for (std::size_t m = 0; m < tree.size(node); ++m) {
            std::string_view key = tree.key(node, m);
            if (skip_kind && key == "kind") continue;
            std::size_t i = 0;
            while (i < shape.keys.size() && shape.keys[i] != key) ++i;
            if (i == shape.keys.size()) continue;
            if (form.has(i)) return std::unexpected("duplicate field `" + std::string(key) + "`");
            form.seen |= std::uint64_t{1} << i;
            if (auto r = field(i, tree.value(node, m)); !r) {
                return std::unexpected(json_in_member(std::move(r.error()), shape.keys[i]));
            }
        }
        return form;
    }
    if (tree.kind(node) == JsonTree::Kind::Array) {
        form.array = true;
        std::size_t given = tree.size(node) > first_element ? tree.size(node) - first_element : 0;
        form.count = given;
        for (std::size_t i = 0; i < given && i < shape.keys.size(); ++i) {
            form.seen |= std::uint64_t{1} << i;
            if (auto r = field(i, tree.element(node, first_element + i)); !r) {
                return std::unexpected(json_in_member(std::move(r.error()), shape.keys[i]));
            }
        }
        if (given > shape.keys.size()) {
            if (shape.streamed) return std::unexpected(JsonFault("trailing characters"));
            std::size_t m = shape.keys.size();
            return std::unexpected("invalid length " + std::to_string(given) + ", expected " +
                                   std::to_string(m) +
                                   (m == 1 ? " element in sequence" : " elements in sequence"));
        }
        return form;
    }
    return std::unexpected(json_invalid_type(tree, node, "struct " + std::string(shape.name)));
}

// The first required member (given by index, in testing order) that is missing: "missing
// field `x`" in object form, "invalid length N, expected struct X with M elements" in array
// form, N being the missing member's position.
std::expected<void, JsonFault> json_check_required(const JsonRecordForm& form, const JsonRecordShape& shape,
                                                   std::initializer_list<std::size_t> required);

[[nodiscard]] std::expected<SecretString, JsonFault> json_take_text(JsonTree& tree, JsonTree::Index n);
[[nodiscard]] std::expected<bool, JsonFault> json_boolean(const JsonTree& tree, JsonTree::Index n);
// An integer within [min, max]; `width` names it in messages ("u8", "u32", "i64", "usize").
[[nodiscard]] std::expected<std::int64_t, JsonFault> json_signed(const JsonTree& tree, JsonTree::Index n,
                                                                 std::int64_t min, std::int64_t max,
                                                                 std::string_view width);
[[nodiscard]] std::expected<std::uint64_t, JsonFault> json_unsigned(const JsonTree& tree, JsonTree::Index n,
                                                                    std::uint64_t max,
                                                                    std::string_view width);
// An array (else "invalid type: ..., expected a sequence").
[[nodiscard]] std::expected<std::size_t, JsonFault> json_sequence(const JsonTree& tree, JsonTree::Index n);
// A named choice: the name as a string, or an object whose single key is the name and whose
// value is null (or, when `buffered`, an empty object). Gives the name's index.
[[nodiscard]] std::expected<std::size_t, JsonFault> json_choice(const JsonTree& tree, JsonTree::Index n,
                                                                std::span<const std::string_view> names,
                                                                bool buffered = true);
// Strict unpadded base64url; faults read "invalid symbol at 3", "invalid length at 4",
// "non-zero trailing bits at 2" (positions count bytes of the text from 0).
[[nodiscard]] std::expected<SecretBytes, JsonFault> json_base64url(std::string_view text);

}  // namespace kestrava::vault
