/*
 * Translates between the JSON lines of the AutoFill link and typed requests and answers. Requests
 * are read strictly: the "type" member picks a reader, and a repeated known member or a wrong type
 * rejects the whole line. Replies are read more loosely, with the last of repeated members
 * winning. Writing goes through `append_json_string`, whose escaping keeps a message on one line.
 */
#include "kestrava/autofill/messages.hpp"

#include <array>

#include "json_members.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::autofill {

namespace {

using vault::JsonTree;
using Kind = JsonTree::Kind;
using Index = JsonTree::Index;

using detail::has_duplicate;
using detail::read_strings;

// Checks only the names given in `keys`, so a member unknown to the request's kind may appear any
// number of times.
template <std::size_t N>
bool known_members_once(const JsonTree& tree, Index object, const std::array<std::string_view, N>& keys) {
    for (auto key : keys)
        if (has_duplicate(tree, object, key)) return false;
    return true;
}

bool read_code(const JsonTree& tree, Index object, bool& code) {
    const Index* n = tree.find(object, "code");
    // An absent "code" leaves the caller's value alone. Unlike "passkey", a null here is refused,
    // because its kind is not Bool.
    if (n == nullptr) return true;
    if (tree.kind(*n) != Kind::Bool) return false;
    code = tree.boolean(*n);
    return true;
}

// Absent or null: no passkey part.
bool read_passkey(const JsonTree& tree, Index object, std::optional<PasskeyAsk>& out) {
    const Index* n = tree.find(object, "passkey");
    if (n == nullptr || tree.kind(*n) == Kind::Null) return true;
    if (tree.kind(*n) != Kind::Object) return false;
    if (!known_members_once(tree, *n,
                            std::array<std::string_view, 3>{"rp_id", "client_data_hash", "allowed"}))
        return false;
    PasskeyAsk ask;
    const Index* rp = tree.find(*n, "rp_id");
    const Index* hash = tree.find(*n, "client_data_hash");
    // Both texts are required once a passkey object is present, while "allowed" may be missing.
    // They are taken as they are; no decoding is tried here.
    if (rp == nullptr || hash == nullptr) return false;
    if (tree.kind(*rp) != Kind::String || tree.kind(*hash) != Kind::String) return false;
    ask.rp_id = tree.text(*rp);
    ask.client_data_hash = tree.text(*hash);
    if (const Index* allowed = tree.find(*n, "allowed"))
        if (!read_strings(tree, *allowed, ask.allowed)) return false;
    // `out` is set only after every check has passed, so a refused passkey never leaves a
    // half-filled one behind.
    out = std::move(ask);
    return true;
}

std::optional<Request> read_fill(const JsonTree& tree, Index object) {
    if (!known_members_once(tree, object, std::array<std::string_view, 3>{"item", "passkey", "code"}))
        return std::nullopt;
    FillRequest fill;
    const Index* item = tree.find(object, "item");
    // A fill must name its item. Only the type is checked, so any text, even an empty one, gets
    // through here.
    if (item == nullptr || tree.kind(*item) != Kind::String) return std::nullopt;
    fill.item = tree.text(*item);
    if (!read_passkey(tree, object, fill.passkey) || !read_code(tree, object, fill.code)) return std::nullopt;
    return Request{std::move(fill)};
}

// No member is required: {"type":"pick"} alone is a valid request with no sites. A null "item"
// counts as absent, but a null "sites" is refused because it is not an array.
std::optional<Request> read_pick(const JsonTree& tree, Index object) {
    if (!known_members_once(tree, object,
                            std::array<std::string_view, 4>{"sites", "passkey", "code", "item"}))
        return std::nullopt;
    PickRequest pick;
    if (const Index* sites = tree.find(object, "sites"))
        if (!read_strings(tree, *sites, pick.sites)) return std::nullopt;
    if (const Index* item = tree.find(object, "item"); item != nullptr && tree.kind(*item) != Kind::Null) {
        if (tree.kind(*item) != Kind::String) return std::nullopt;
        pick.item = std::string(tree.text(*item));
    }
    if (!read_passkey(tree, object, pick.passkey) || !read_code(tree, object, pick.code)) return std::nullopt;
    return Request{std::move(pick)};
}

void add_member(vault::SecretString& out, std::string_view key, std::string_view value) {
    out += ',';
    append_json_string(out, key);
    out += ':';
    append_json_string(out, value);
}

}  // namespace

std::optional<Request> parse_autofill_request(std::string_view line) {
    JsonTree tree;
    const auto root = vault::parse_json(line, tree);
    if (!root || tree.kind(*root) != Kind::Object) return std::nullopt;
    // "type" is checked here because the lists of the individual readers do not include it.
    if (has_duplicate(tree, *root, "type")) return std::nullopt;
    const Index* tag = tree.find(*root, "type");
    if (tag == nullptr || tree.kind(*tag) != Kind::String) return std::nullopt;
    const std::string_view kind = tree.text(*tag);
    // Members belonging to another kind count as unknown: a fill that carries "sites" is accepted
    // and they are ignored.
    if (kind == "fill") return read_fill(tree, *root);
    if (kind == "pick") return read_pick(tree, *root);
    if (kind == "show") return Request{ShowRequest{}};
    return std::nullopt;
}

// Appends `text` as a quoted JSON string. Newlines are always escaped, which lets the link use a
// raw newline as the end of a message.
void append_json_string(vault::SecretString& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

vault::SecretString reply_line(const Answer& answer) {
    vault::SecretString out;
    // Room for a short reply, so that the text is moved less often as it grows.
    out.reserve(128);
    out += "{\"type\":";
    std::visit(
        [&out](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, PasswordAnswer>) {
                append_json_string(out, "password");
                add_member(out, "user", a.user);
                add_member(out, "password", a.password);
            } else if constexpr (std::is_same_v<T, PasskeyAnswer>) {
                append_json_string(out, "passkey");
                add_member(out, "rp_id", a.rp_id);
                add_member(out, "user_name", a.user_name);
                add_member(out, "user_handle", a.user_handle);
                add_member(out, "credential_id", a.credential_id);
                add_member(out, "authenticator_data", a.authenticator_data);
                add_member(out, "signature", a.signature);
                add_member(out, "client_data_hash", a.client_data_hash);
            } else if constexpr (std::is_same_v<T, CodeAnswer>) {
                append_json_string(out, "code");
                add_member(out, "code", a.code);
            } else if constexpr (std::is_same_v<T, LockedAnswer>) {
                append_json_string(out, "locked");
            } else {
                // Reached by every answer type not named above, so a type newly added to the
                // variant is sent as cancelled until it gets a branch of its own.
                append_json_string(out, "cancelled");
            }
        },
        answer);
    out += "}\n";
    return out;
}

// Tells two kinds of bad reply apart. A line that is no JSON object, lacks a "type" or gives a
// known member a wrong type comes back as failed; one with an unknown type or missing fields comes
// back with the default answer.
ReplyReading read_reply(std::string_view line) {
    // The positions matter: the code below uses these names by number, such as 1 and 2 for a
    // password reply, 5 to 9 for the encoded passkey fields and 10 for the code. Inserting or
    // moving a name means renumbering them.
    static constexpr std::array<std::string_view, 11> kKeys{
        "type",        "user",          "password",           "rp_id",     "user_name",
        "user_handle", "credential_id", "authenticator_data", "signature", "client_data_hash",
        "code"};
    ReplyReading out;
    JsonTree tree;
    const auto root = vault::parse_json(line, tree);
    if (!root || tree.kind(*root) != Kind::Object) return {true, CancelledAnswer{}};
    std::array<std::optional<vault::SecretString>, kKeys.size()> values;
    for (std::size_t i = 0; i < tree.size(*root); ++i) {
        for (std::size_t k = 0; k < kKeys.size(); ++k) {
            if (tree.key(*root, i) != kKeys[k]) continue;
            const Index v = tree.value(*root, i);
            if (tree.kind(v) == Kind::Null) {
                // A later null clears an earlier value, just as a later string replaces it.
                values[k].reset();
            } else if (tree.kind(v) != Kind::String) {
                // Applies to known members the reply's type does not need, too:
                // {"type":"locked","user":1} fails.
                return {true, CancelledAnswer{}};
            } else {
                values[k] = vault::SecretString(tree.text(v));
            }
        }
    }
    if (!values[0]) return {true, CancelledAnswer{}};
    // A view into `values[0]`, which `take` is never called on, so it stays valid through the
    // comparisons below.
    const std::string_view type = *values[0];
    // Moves the secret out instead of copying it. The slot must hold a value, so each use comes
    // after a check, and a slot is taken only once.
    auto take = [&values](std::size_t k) { return std::move(*values[k]); };
    if (type == "password") {
        if (values[1] && values[2]) out.answer = PasswordAnswer{take(1), take(2)};
    } else if (type == "passkey") {
        bool whole = values[3].has_value();
        // Fields 5 to 9 must be present and decode as base64. The decoded bytes are discarded and
        // the answer keeps the text. "rp_id" only has to be present, and a missing "user_name"
        // becomes an empty text.
        for (std::size_t k = 5; k <= 9; ++k) whole = whole && values[k] && vault::base64_decode(*values[k]);
        if (whole)
            out.answer = PasskeyAnswer{
                take(3), values[4] ? take(4) : vault::SecretString{}, take(5), take(6), take(7), take(8),
                take(9)};
    } else if (type == "code") {
        if (values[10]) out.answer = CodeAnswer{take(10)};
    } else if (type == "locked") {
        out.answer = LockedAnswer{};
    }
    return out;
}

}  // namespace kestrava::autofill
