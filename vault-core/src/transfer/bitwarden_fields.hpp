// Reading the values of Bitwarden export records from the JSON reader by the kinds of their
// fields (text, optional text, flag, kind number, record, list of records). Shared by the
// reader of one entry and the reader of the document's top level.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::transfer::bitwarden::fields {

using Index = JsonTree::Index;
using Result = std::expected<void, JsonError>;

// What the value at the reader's position is, named as the reading errors name it.
inline std::string_view found_kind(int c) {
    switch (c) {
        case '{':
            return "map";
        case '[':
            return "sequence";
        case '"':
            return "string";
        case 't':
        case 'f':
            return "boolean";
        case 'n':
            return "null";
        case -1:
            return "end of input";
        default:
            return "number";
    }
}

inline std::unexpected<JsonError> invalid_type(JsonReader& r, std::string_view expected) {
    const std::string_view found = found_kind(r.peek());
    return std::unexpected(
        r.error("invalid type: " + std::string(found) + ", expected " + std::string(expected)));
}

// text: a string, or null for the empty text.
inline Result read_text(JsonReader& r, SecretString& out) {
    const int c = r.peek();
    if (c == 'n') {
        out.clear();
        return r.read_null();
    }
    if (c != '"') return invalid_type(r, "a string");
    return r.read_text(out);
}

// optional text: a string, or null for none.
inline Result read_optional_text(JsonReader& r, std::optional<SecretString>& out) {
    const int c = r.peek();
    if (c == 'n') {
        out.reset();
        return r.read_null();
    }
    if (c != '"') return invalid_type(r, "a string");
    SecretString text;
    if (auto e = r.read_text(text); !e) return e;
    out = std::move(text);
    return {};
}

// flag: true or false, or null for false.
inline Result read_flag(JsonReader& r, bool& out) {
    const int c = r.peek();
    if (c == 'n') {
        out = false;
        return r.read_null();
    }
    if (c != 't' && c != 'f') return invalid_type(r, "a boolean");
    auto b = r.read_boolean();
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
}

// kind number: an integer from 0 to 255; null is refused like any other kind.
inline Result read_kind_number(JsonReader& r, std::uint8_t& out) {
    const int c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return invalid_type(r, "u8");
    auto n = r.read_number();
    if (!n) return std::unexpected(n.error());
    if (n->kind != JsonTree::Kind::Uint || n->u > 255) {
        return std::unexpected(r.error("invalid value: number out of range, expected u8"));
    }
    out = static_cast<std::uint8_t>(n->u);
    return {};
}

// A nested record in its object form (members by key, other keys skipped, each known key at
// most once) or its array form (fields by position, no more elements than fields).
// field(i) reads the value of field i at the reader's position.
template <std::size_t N, typename F>
inline Result read_record(JsonReader& r, std::string_view name, const std::array<std::string_view, N>& keys,
                          F&& field) {
    static_assert(N <= 32);
    const int c = r.peek();
    if (c == '{') {
        if (auto e = r.begin_object(); !e) return e;
        std::uint32_t seen = 0;
        std::string_view key;
        for (;;) {
            auto more = r.next_member(key);
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            const auto at = std::ranges::find(keys, key);
            if (at == keys.end()) {
                if (auto e = r.skip_value(); !e) return e;
                continue;
            }
            const auto i = static_cast<std::size_t>(at - keys.begin());
            if (seen & (std::uint32_t{1} << i)) {
                return std::unexpected(r.error("duplicate field `" + std::string(key) + "`"));
            }
            seen |= std::uint32_t{1} << i;
            if (auto e = field(i); !e) return e;
        }
    }
    if (c == '[') {
        if (auto e = r.begin_array(); !e) return e;
        std::size_t i = 0;
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            if (i == N) {
                return std::unexpected(r.error("invalid length, expected struct " + std::string(name) +
                                               " with " + std::to_string(N) + " elements"));
            }
            if (auto e = field(i++); !e) return e;
        }
    }
    return invalid_type(r, "struct " + std::string(name));
}

// list of R: an array of records, or null for the empty list.
template <typename List, typename F>
inline Result read_list(JsonReader& r, List& out, F&& read_one) {
    const int c = r.peek();
    out.clear();
    if (c == 'n') return r.read_null();
    if (c != '[') return invalid_type(r, "a sequence");
    if (auto e = r.begin_array(); !e) return e;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        typename List::value_type element;
        if (auto e = read_one(element); !e) return e;
        out.push_back(std::move(element));
    }
}

// optional R: a record, or null for none (`Optional` a std::optional or a HeapOptional).
template <typename Optional, typename F>
inline Result read_optional_record(JsonReader& r, Optional& out, F&& read_one) {
    if (r.peek() == 'n') {
        out.reset();
        return r.read_null();
    }
    std::remove_cvref_t<decltype(*out)> record;
    if (auto e = read_one(record); !e) return e;
    out = std::move(record);
    return {};
}

}  // namespace kestrava::vault::transfer::bitwarden::fields
