// Request bodies: JSON values held in memory, objects keeping their keys in the order first
// inserted, written as compact JSON by the vault core's writer. Byte strings travel as unpadded
// base64url text, identifiers as lower-case hyphenated UUID text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::sync {

class JsonObject;

class JsonValue {
  public:
    using Array = std::vector<JsonValue>;

    JsonValue() = default;  // null
    static JsonValue null() { return {}; }
    static JsonValue boolean(bool b) { return JsonValue(Data(b)); }
    static JsonValue uint(std::uint64_t v) { return JsonValue(Data(v)); }
    static JsonValue sint(std::int64_t v) { return JsonValue(Data(v)); }
    static JsonValue text(std::string s) { return JsonValue(Data(std::move(s))); }
    static JsonValue array(Array a) { return JsonValue(Data(std::move(a))); }
    static JsonValue object(JsonObject o);

    bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
    // The text of a string value, or none.
    const std::string* as_text() const { return std::get_if<std::string>(&data_); }

    friend bool operator==(const JsonValue&, const JsonValue&);

    using Members = std::vector<std::pair<std::string, JsonValue>>;
    using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, std::string, Array, Members>;
    const Data& data() const { return data_; }

  private:
    explicit JsonValue(Data d) : data_(std::move(d)) {}

    Data data_;
};

class JsonObject {
  public:
    // A new key goes after the existing ones; an existing key keeps its place, takes the new
    // value and the old one is handed back.
    std::optional<JsonValue> insert(std::string key, JsonValue value);
    const JsonValue* find(std::string_view key) const;
    std::size_t size() const { return members_.size(); }
    const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }

    friend bool operator==(const JsonObject&, const JsonObject&) = default;

  private:
    std::vector<std::pair<std::string, JsonValue>> members_;
};

// A JSON string of the bytes' unpadded base64url text ("" for none).
JsonValue base64url_encode(std::span<const std::uint8_t> bytes);
// A JSON string of the identifier's lower-case hyphenated text.
JsonValue uuid_value(const IdBytes& id);

// Compact JSON text: no white space, keys in stored order; the escaping of the vault core's
// writer.
vault::SecretString write_json(const JsonValue& value);
vault::SecretString write_json(const JsonObject& object);

}  // namespace kestrava::sync
