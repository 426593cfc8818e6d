// Building and writing request bodies.
#include "kestrava/sync/client/body.hpp"

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::sync {

using Members = JsonValue::Members;

// Keeps the members in their insertion order. Keys are already unique, since JsonObject::insert
// replaces repeats.
JsonValue JsonValue::object(JsonObject o) {
    Members m;
    m.reserve(o.members().size());
    for (const auto& [k, v] : o.members()) m.emplace_back(k, v);
    return JsonValue(Data(std::move(m)));
}

// Compares the stored alternatives, so an unsigned 1 and a signed 1 differ, and so do objects with
// the same members in another order.
bool operator==(const JsonValue& a, const JsonValue& b) {
    return a.data_ == b.data_;
}

// A known key keeps its position, gets the new value and returns the old one; a new key goes to
// the end and returns nothing. Member order in the written body thus follows the first insertion.
std::optional<JsonValue> JsonObject::insert(std::string key, JsonValue value) {
    for (auto& [k, v] : members_) {
        if (k == key) return std::exchange(v, std::move(value));
    }
    members_.emplace_back(std::move(key), std::move(value));
    return std::nullopt;
}

// The pointer refers into the member list, so a later insert may invalidate it.
const JsonValue* JsonObject::find(std::string_view key) const {
    for (const auto& [k, v] : members_) {
        if (k == key) return &v;
    }
    return nullptr;
}

JsonValue base64url_encode(std::span<const std::uint8_t> bytes) {
    return JsonValue::text(vault::base64url_encode(bytes));
}

JsonValue uuid_value(const IdBytes& id) {
    return JsonValue::text(uuid_text(id));
}

namespace {
// Declared ahead because write_members and write_value call each other for nested objects.
template <typename Sink>
void write_value(const JsonValue& v, vault::JsonWriter<Sink>& w);

template <typename Sink>
void write_members(const Members& members, vault::JsonWriter<Sink>& w) {
    w.begin_object();
    for (const auto& [k, v] : members) {
        w.key(k);
        write_value(v, w);
    }
    w.end_object();
}

template <typename Sink>
void write_value(const JsonValue& v, vault::JsonWriter<Sink>& w) {
    // The visitor picks the writer call from the stored type, which keeps signed and unsigned
    // numbers apart.
    std::visit(
        [&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, std::monostate>)
                w.null();
            else if constexpr (std::is_same_v<D, bool>)
                w.boolean(d);
            else if constexpr (std::is_same_v<D, std::uint64_t>)
                w.uint(d);
            else if constexpr (std::is_same_v<D, std::int64_t>)
                w.sint(d);
            else if constexpr (std::is_same_v<D, std::string>)
                w.string(d);
            else if constexpr (std::is_same_v<D, JsonValue::Array>) {
                w.begin_array();
                for (const auto& e : d) write_value(e, w);
                w.end_array();
            } else {
                // The remaining alternative is an object's member list; a new alternative in the
                // variant would also land here and needs its own branch above.
                write_members(d, w);
            }
        },
        v.data());
}
}  // namespace

// The text is written straight into a SecretString, with no plain string holding the full body in
// between.
vault::SecretString write_json(const JsonValue& value) {
    vault::SecretString out;
    vault::JsonSecretStringSink sink{out};
    vault::JsonWriter<vault::JsonSecretStringSink> w(sink);
    write_value(value, w);
    return out;
}

vault::SecretString write_json(const JsonObject& object) {
    vault::SecretString out;
    vault::JsonSecretStringSink sink{out};
    vault::JsonWriter<vault::JsonSecretStringSink> w(sink);
    write_members(object.members(), w);
    return out;
}

}  // namespace kestrava::sync
