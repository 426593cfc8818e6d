// Reading request bodies and writing answers of the stand-in: strict field readers over
// nlohmann::json, the refusal type every endpoint returns, ids, bytes and times on the wire.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::standin {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using vault::Bytes;
using vault::IdBytes;

// A refused request: the status and the service's error code, and keys that go beside "error"
// (the `item` of a version conflict).
struct Refusal {
    int status = 400;
    std::string code = "invalid_request";
    OJson extra = OJson::object();
};

// A successful answer: a JSON body, an image, or no content.
struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

template <typename T>
using Checked = std::expected<T, Refusal>;
using Answer = Checked<Response>;

#define KS_TRY(var, expr)                                                         \
    auto var##_checked = (expr);                                                  \
    if (!var##_checked) return std::unexpected(std::move(var##_checked.error())); \
    auto var = std::move(*var##_checked)
#define KS_CHECK(expr)                                                                  \
    do {                                                                                \
        if (auto ks_c = (expr); !ks_c) return std::unexpected(std::move(ks_c.error())); \
    } while (0)

Refusal refuse(int status, std::string code);
inline Refusal bad_request() {
    return refuse(400, "invalid_request");
}
inline Refusal not_found() {
    return refuse(404, "not_found");
}
inline Refusal forbidden() {
    return refuse(403, "forbidden");
}
inline Refusal internal_error() {
    return refuse(500, "internal");
}

Response json_answer(const OJson& value, int status = 200);
Response no_content();
// The body of a refusal: {"error": code} followed by its extra keys.
std::string refusal_body(const Refusal& refusal);

// The body as one JSON object; anything else is 400.
Checked<Json> parse_object(std::string_view body);

Checked<std::string> get_text(const Json& object, std::string_view key);
Checked<std::optional<std::string>> get_optional_text(const Json& object, std::string_view key);
Checked<std::uint64_t> get_u64(const Json& object, std::string_view key);
Checked<std::uint32_t> get_u32(const Json& object, std::string_view key);
// Strict unpadded base64url; `exact` asks for that many bytes.
Checked<Bytes> get_bytes(const Json& object, std::string_view key, std::optional<std::size_t> exact = {});
Checked<vault::PublicKey> get_key32(const Json& object, std::string_view key);
Checked<vault::Signature> get_signature(const Json& object, std::string_view key);
Checked<IdBytes> get_id(const Json& object, std::string_view key);
Checked<const Json*> get_object(const Json& object, std::string_view key);
Checked<const Json*> get_optional_object(const Json& object, std::string_view key);
Checked<const Json*> get_array(const Json& object, std::string_view key);

Checked<IdBytes> parse_id(std::string_view text);
std::string id_text(const IdBytes& id);
IdBytes random_id();
Bytes random_bytes(std::size_t count);
std::string b64(std::span<const std::uint8_t> bytes);
std::optional<Bytes> from_b64(std::string_view text);
std::span<const std::uint8_t> text_bytes(std::string_view text);
std::string_view bytes_text(std::span<const std::uint8_t> bytes);
// RFC 3339 UTC with milliseconds and "Z".
std::string time_text(std::int64_t millis);
// A plausible e-mail: one "@" with text on both sides, no white space or control characters.
bool is_email(std::string_view text);

}  // namespace kestrava::standin
