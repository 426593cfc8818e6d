// Strict reading of the service's records straight from the answer text: keys matched exactly,
// unknown members skipped at any depth, a known key at most once, required keys present, and
// values of exactly their form. Why a record failed is dropped: the caller only learns that it
// did (InvalidResponse). Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::sync::wire {

using vault::Bytes;
using vault::JsonReader;

// A record that does not read; carries nothing on purpose.
struct Fault {};
using Read = std::expected<void, Fault>;

// Values. Each fails on any other JSON value, null included.
[[nodiscard]] Read read_uuid(JsonReader& r, IdBytes& out);  // the four UUID spellings, either case
[[nodiscard]] Read read_u64(JsonReader& r, std::uint64_t& out);
[[nodiscard]] Read read_u32(JsonReader& r, std::uint32_t& out);
[[nodiscard]] Read read_i64(JsonReader& r, std::int64_t& out);
[[nodiscard]] Read read_flag(JsonReader& r, bool& out);
[[nodiscard]] Read read_text(JsonReader& r, std::string& out);
[[nodiscard]] Read read_secret_text(JsonReader& r, vault::SecretString& out);
[[nodiscard]] Read read_bytes(JsonReader& r, Bytes& out);  // strict unpadded base64url

// X or null: null gives none.
template <typename T, typename F>
[[nodiscard]] Read read_nullable(JsonReader& r, std::optional<T>& out, F&& read_one) {
    if (r.peek() == 'n') {
        if (!r.read_null()) return std::unexpected(Fault{});
        out.reset();
        return {};
    }
    T value{};
    if (auto ok = read_one(r, value); !ok) return ok;
    out = std::move(value);
    return {};
}

// A list whose every element reads; one bad element fails the list.
template <typename T, typename F>
[[nodiscard]] Read read_list(JsonReader& r, std::vector<T>& out, F&& read_one) {
    if (!r.begin_array()) return std::unexpected(Fault{});
    out.clear();
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(Fault{});
        if (!*more) return {};
        out.emplace_back();
        if (auto ok = read_one(r, out.back()); !ok) return ok;
    }
}

// Reads an object: field(i) reads the value of the i-th key of `keys`; unknown members are
// skipped; a key met twice fails. Gives the bit set of the keys met, which must include
// `required` (bit i for key i).
template <typename F>
[[nodiscard]] Read read_object(JsonReader& r, std::span<const std::string_view> keys, std::uint64_t required,
                               F&& field, std::uint64_t* seen_out = nullptr) {
    if (!r.begin_object()) return std::unexpected(Fault{});
    std::uint64_t seen = 0;
    std::string_view key;
    for (;;) {
        auto more = r.next_member(key);
        if (!more) return std::unexpected(Fault{});
        if (!*more) break;
        std::size_t i = 0;
        while (i < keys.size() && keys[i] != key) ++i;
        if (i == keys.size()) {
            if (!r.skip_value()) return std::unexpected(Fault{});
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (seen & bit) return std::unexpected(Fault{});
        seen |= bit;
        if (auto ok = field(i); !ok) return ok;
    }
    if ((seen & required) != required) return std::unexpected(Fault{});
    if (seen_out) *seen_out = seen;
    return {};
}

// The value of a key read by its form, chosen by the type it is kept as: text, identifier,
// u64, u32, i64, flag, bytes, "or null" (std::optional), "list of" (std::vector) or a record
// (read_json of the record, found by argument-dependent lookup).
[[nodiscard]] inline Read read_value(JsonReader& r, std::string& out) {
    return read_text(r, out);
}
[[nodiscard]] inline Read read_value(JsonReader& r, vault::SecretString& out) {
    return read_secret_text(r, out);
}
[[nodiscard]] inline Read read_value(JsonReader& r, IdBytes& out) {
    return read_uuid(r, out);
}
[[nodiscard]] inline Read read_value(JsonReader& r, std::uint64_t& out) {
    return read_u64(r, out);
}
[[nodiscard]] inline Read read_value(JsonReader& r, std::uint32_t& out) {
    return read_u32(r, out);
}
[[nodiscard]] inline Read read_value(JsonReader& r, std::int64_t& out) {
    return read_i64(r, out);
}
[[nodiscard]] inline Read read_value(JsonReader& r, bool& out) {
    return read_flag(r, out);
}
[[nodiscard]] inline Read read_value(JsonReader& r, Bytes& out) {
    return read_bytes(r, out);
}
template <typename T>
[[nodiscard]] Read read_value(JsonReader& r, std::optional<T>& out);
template <typename T>
[[nodiscard]] Read read_value(JsonReader& r, std::vector<T>& out);
template <typename T>
[[nodiscard]] Read read_value(JsonReader& r, T& out) {
    return read_json(r, out);
}
template <typename T>
Read read_value(JsonReader& r, std::optional<T>& out) {
    return read_nullable(r, out, [](JsonReader& in, T& v) { return read_value(in, v); });
}
template <typename T>
Read read_value(JsonReader& r, std::vector<T>& out) {
    return read_list(r, out, [](JsonReader& in, T& v) { return read_value(in, v); });
}

// One key of a record: its name, whether it must be present, and where its value goes.
template <typename Get>
struct Field {
    std::string_view key;
    bool required;
    Get get;
};
template <typename Get>
Field(std::string_view, bool, Get) -> Field<Get>;
template <typename T, typename M>
constexpr auto required(std::string_view key, M T::*member) {
    return Field{key, true, [member](T& o) -> M& { return o.*member; }};
}
// Optional ("none" when absent or null) and defaulted (the member's default when absent) keys.
template <typename T, typename M>
constexpr auto optional(std::string_view key, M T::*member) {
    return Field{key, false, [member](T& o) -> M& { return o.*member; }};
}

// Reads record `o` as an object with the given keys, in the record's order.
template <typename T, typename... Fields>
[[nodiscard]] Read read_fields(JsonReader& r, T& o, const Fields&... fields) {
    static_assert(sizeof...(Fields) <= 64);
    const std::string_view keys[] = {fields.key...};
    std::uint64_t required_bits = 0;
    std::size_t n = 0;
    ((required_bits |= fields.required ? std::uint64_t{1} << n : 0, ++n), ...);
    return read_object(r, keys, required_bits, [&](std::size_t i) -> Read {
        Read out = std::unexpected(Fault{});
        std::size_t j = 0;
        (void)((j++ == i ? (out = read_value(r, fields.get(o)), true) : false) || ...);
        return out;
    });
}

// Reads record `o` as an object like read_fields, or as an array of the members' values in the
// same order. The array holds one value per member, none more; only the members from position
// `required_values` on may be left off its end, and they keep their defaults.
template <typename T, typename... Fields>
[[nodiscard]] Read read_fields_or_values(JsonReader& r, T& o, std::size_t required_values,
                                         const Fields&... fields) {
    if (r.peek() != '[') return read_fields(r, o, fields...);
    if (!r.begin_array()) return std::unexpected(Fault{});
    std::size_t read = 0;
    bool ended = false;
    const auto one = [&](const auto& field) -> bool {
        if (ended) return true;
        auto more = r.next_element();
        if (!more) return false;
        if (!*more) {
            ended = true;
            return read >= required_values;
        }
        if (!read_value(r, field.get(o))) return false;
        ++read;
        return true;
    };
    if (!(one(fields) && ...)) return std::unexpected(Fault{});
    if (!ended) {
        auto more = r.next_element();
        if (!more || *more) return std::unexpected(Fault{});
    }
    return {};
}

// Wipes the reading thread's scratch text, so that no part of an answer stays behind a read.
void clear_scratch() noexcept;

// Nesting spent by the records themselves: far below this; deeper unknown members are skipped
// without spending it.
inline constexpr std::size_t kRecordDepth = 64;

// A whole answer body read as one record by `read_one`, then only white space.
template <typename T, typename F>
[[nodiscard]] SyncResult<T> read_answer(std::string_view body, F&& read_one) {
    JsonReader r(body, kRecordDepth);
    T value{};
    const bool ok = read_one(r, value) && r.finish();
    clear_scratch();
    if (!ok) return std::unexpected(SyncError::invalid_response());
    return value;
}

}  // namespace kestrava::sync::wire
