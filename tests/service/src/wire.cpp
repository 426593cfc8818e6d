// Strict readers of request bodies and writers of answers.
#include "wire.hpp"

#include <sodium.h>

#include <ctime>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::standin {

// extra starts as an empty object, which is what lets refusal_body take its short way; a caller
// may add fields to it before the refusal is written.
Refusal refuse(int status, std::string code) {
    return Refusal{status, std::move(code), OJson::object()};
}

Response json_answer(const OJson& value, int status) {
    return Response{status, "application/json", value.dump()};
}

Response no_content() {
    return Response{204, "", ""};
}

std::string refusal_body(const Refusal& refusal) {
    // Most refusals carry their code alone: written directly, the same text as the object's dump
    // without building the object (a flood of requests for unknown paths is mostly this).
    if (refusal.extra.empty()) return "{\"error\":" + OJson(refusal.code).dump() + "}";
    OJson body = OJson::object();
    body["error"] = refusal.code;
    // Extra fields sit beside "error" at the top level, so one that was itself named "error" would
    // replace the code.
    for (const auto& [key, value] : refusal.extra.items()) body[key] = value;
    return body.dump();
}

Checked<Json> parse_object(std::string_view body) {
    // The last argument turns exceptions off: malformed text, or text after the first value, gives
    // a discarded value that the next line refuses. Arrays and bare values parse but are refused
    // there too.
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::unexpected(bad_request());
    return value;
}

namespace {

// The pointer leads into object itself, so it holds only while that object lives unchanged. The
// same goes for get_object, get_optional_object and get_array, which pass it on.
const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Missing, null and wrongly typed all give the same bad request. An empty string passes; a caller
// that needs text in it checks that itself.
Checked<std::string> get_text(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    if (!v || !v->is_string()) return std::unexpected(bad_request());
    return v->get<std::string>();
}

// Absent and null both mean no value, but a wrong type is still an error, and "" counts as a
// value.
Checked<std::optional<std::string>> get_optional_text(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(bad_request());
    return std::optional<std::string>(v->get<std::string>());
}

Checked<std::uint64_t> get_u64(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    // The parser marks only whole numbers without a sign as unsigned, so 5 passes while -1, 5.0
    // and "5" do not. A number too large for 64 bits is parsed as floating point and is refused
    // here as well.
    if (!v || !v->is_number_unsigned()) return std::unexpected(bad_request());
    return v->get<std::uint64_t>();
}

Checked<std::uint32_t> get_u32(const Json& object, std::string_view key) {
    KS_TRY(value, get_u64(object, key));
    // 4294967295 passes and 4294967296 does not; without the check the cast would turn the latter
    // into 0.
    if (value > 0xffffffffu) return std::unexpected(bad_request());
    return static_cast<std::uint32_t>(value);
}

// exact is compared with the decoded length, not that of the text. Without it any length passes,
// zero included.
Checked<Bytes> get_bytes(const Json& object, std::string_view key, std::optional<std::size_t> exact) {
    KS_TRY(text, get_text(object, key));
    auto bytes = from_b64(text);
    if (!bytes || (exact && bytes->size() != *exact)) return std::unexpected(bad_request());
    return std::move(*bytes);
}

Checked<vault::PublicKey> get_key32(const Json& object, std::string_view key) {
    // The fixed length is what allows the copy below to go without a check of its own;
    // get_signature does the same with 64.
    KS_TRY(bytes, get_bytes(object, key, 32));
    vault::PublicKey out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

Checked<vault::Signature> get_signature(const Json& object, std::string_view key) {
    KS_TRY(bytes, get_bytes(object, key, 64));
    vault::Signature out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

Checked<IdBytes> get_id(const Json& object, std::string_view key) {
    KS_TRY(text, get_text(object, key));
    return parse_id(text);
}

Checked<const Json*> get_object(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    if (!v || !v->is_object()) return std::unexpected(bad_request());
    return v;
}

// Success can carry a null pointer, which means absent or null, so a caller tests the pointer as
// well as the result.
Checked<const Json*> get_optional_object(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    if (!v || v->is_null()) return static_cast<const Json*>(nullptr);
    if (!v->is_object()) return std::unexpected(bad_request());
    return v;
}

Checked<const Json*> get_array(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    if (!v || !v->is_array()) return std::unexpected(bad_request());
    return v;
}

Checked<IdBytes> parse_id(std::string_view text) {
    // The wire form only: 36 characters, hyphens in place.
    if (text.size() != 36) return std::unexpected(bad_request());
    auto id = vault::parse_item_id(text);
    if (!id) return std::unexpected(bad_request());
    return id->bytes;
}

std::string id_text(const IdBytes& id) {
    return vault::item_id_text(vault::ItemId{id});
}

IdBytes random_id() {
    return vault::new_item_id().bytes;
}

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    randombytes_buf(out.data(), out.size());
    return out;
}

std::string b64(std::span<const std::uint8_t> bytes) {
    return vault::base64url_encode(bytes);
}

// The decoder's reason for failing is dropped; the caller learns only that the text did not
// decode.
std::optional<Bytes> from_b64(std::string_view text) {
    auto decoded = vault::base64url_decode(text);
    if (!decoded) return std::nullopt;
    return Bytes(decoded->begin(), decoded->end());
}

// A view without a copy, as bytes_text is the other way round: the text has to outlive what is
// returned.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view bytes_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string time_text(std::int64_t millis) {
    std::int64_t seconds = millis / 1000;
    std::int64_t ms = millis % 1000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 that
    // is 0 seconds and -1 ms, turned here into -1 seconds and 999 ms, which prints as
    // 1969-12-31T23:59:59.999Z.
    if (ms < 0) {
        ms += 1000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. 1500 gives
    // 1970-01-01T00:00:01.500Z.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// Tests the shape only: one @ with something on both sides, no spaces or control characters, at
// most 320 bytes. "a@b" passes; "@b", "a@" and "a@b@c" do not.
bool is_email(std::string_view text) {
    if (text.size() > 320) return false;
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= text.size()) return false;
    if (text.find('@', at + 1) != std::string_view::npos) return false;
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 letters, pass; as a signed char
    // they would be negative and fall under the 0x20 test.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace kestrava::standin
