/*
 * Reads the id and kind of a call from its JSON text, tells which kinds count as activity, and
 * builds the failure replies. A kind is handled as an index into kRequestKinds, whether the call
 * named it or gave its number. The failure helpers all go through failure_message, so their
 * replies share one shape, and limit_reply swaps an oversized reply for such a failure.
 */
#include "kestrava/bridge/requests.hpp"

#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::bridge {
namespace {

// Accepts 0 to 4294967295. 4294967296 is refused instead of being cut down to 0.
std::optional<std::uint32_t> count(const vault::JsonNumber& n) {
    if (n.kind != vault::JsonTree::Kind::Uint || n.u > 0xFFFF'FFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(n.u);
}

// A number was read as a whole integer only when its text has no fraction or exponent.
bool plain_integer(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

// Only id and method are read; other members are skipped here without being judged. A repeated id
// or method refuses the call, so there is no question of which one counts.
std::optional<CallHead> read_call_head(std::span<const std::uint8_t> plaintext) {
    const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
    vault::JsonReader reader(text);
    if (!reader.begin_object()) return std::nullopt;
    std::optional<std::uint32_t> id;
    std::optional<std::size_t> kind;
    bool id_seen = false, method_seen = false;
    for (;;) {
        std::string_view key;
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        if (key == "id" || key == "method") {
            const bool is_id = key == "id";
            bool& seen = is_id ? id_seen : method_seen;
            if (seen) return std::nullopt;
            seen = true;
            // A method may be given as text or as a number, while an id given as text is refused.
            if (reader.peek() == '"') {
                if (is_id) return std::nullopt;
                vault::SecretString name;
                if (!reader.read_text(name)) return std::nullopt;
                for (std::size_t i = 0; i < kRequestKinds.size(); ++i) {
                    if (kRequestKinds[i] == name.view()) kind = i;
                }
                if (!kind) return std::nullopt;
                continue;
            }
            // The start is noted so that the number's own text can be inspected afterwards: 7 is
            // accepted, 7.0 and 7e0 are not.
            const std::size_t start = reader.position();
            auto n = reader.read_number();
            if (!n) return std::nullopt;
            auto value = count(*n);
            if (!value || !plain_integer(text.substr(start, reader.position() - start))) return std::nullopt;
            if (is_id) {
                id = *value;
            } else {
                // The bound is checked here so that a CallHead's kind can index the table
                // directly.
                if (*value >= kRequestKinds.size()) return std::nullopt;
                kind = *value;
            }
            continue;
        }
        if (!reader.skip_value()) return std::nullopt;
    }
    if (!reader.finish() || !id || !kind) return std::nullopt;
    return CallHead{*id, *kind};
}

// Kinds are compared by name, so reordering the table does not change the outcome. An index
// outside the table is not activity.
bool counts_as_activity(std::size_t kind) noexcept {
    if (kind >= kRequestKinds.size()) return false;
    const std::string_view name = kRequestKinds[kind];
    for (std::string_view quiet : {"status", "show_app", "show_page", "check_login", "check_code",
                                   "passkey_find", "passkey_offer", "suggest"}) {
        if (name == quiet) return false;
    }
    return true;
}

vault::SecretString failure_message(std::uint32_t id, std::string_view code, std::string_view detail_name,
                                    std::string_view detail) {
    vault::SecretString out;
    vault::JsonSecretStringSink sink{out};
    vault::JsonWriter writer(sink);
    writer.begin_object();
    writer.plain_key("type");
    writer.string("failure");
    writer.plain_key("id");
    writer.uint(id);
    writer.plain_key("error");
    writer.begin_object();
    writer.plain_key("code");
    writer.string(code);
    // The detail pair is optional. With field and request the error object reads code, then field
    // with the value request.
    if (!detail_name.empty()) {
        writer.plain_key(detail_name);
        writer.string(detail);
    }
    writer.end_object();
    writer.end_object();
    return out;
}

// Uses id 0, as it has no call id to answer with.
vault::SecretString invalid_request_failure() {
    return failure_message(0, "invalid_input", "field", "request");
}
vault::SecretString internal_failure(std::uint32_t id) {
    return failure_message(id, "internal");
}

// A reply of exactly kMaxReply bytes still passes. A larger one is cleared and replaced by an
// internal failure with the same id, so the caller still gets an answer to its call.
vault::SecretString limit_reply(vault::SecretString reply, std::uint32_t id) {
    if (reply.size() <= kMaxReply) return reply;
    reply.clear();
    return internal_failure(id);
}

}  // namespace kestrava::bridge
