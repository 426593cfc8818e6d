// Value readers of the service's records.
#include "kestrava/sync/client/wire.hpp"

#include <cstring>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::sync::wire {

namespace {
thread_local vault::SecretString t_scratch;

std::unexpected<Fault> fault() { return std::unexpected(Fault{}); }
}  // namespace

Read read_uuid(JsonReader& r, IdBytes& out) {
    if (!r.read_text(t_scratch)) return fault();
    auto id = vault::parse_item_id(t_scratch.view());
    if (!id) return fault();
    out = id->bytes;
    return {};
}

Read read_u64(JsonReader& r, std::uint64_t& out) {
    auto n = r.read_number();
    if (!n || n->kind != vault::JsonTree::Kind::Uint) return fault();
    out = n->u;
    return {};
}

Read read_u32(JsonReader& r, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!read_u64(r, v) || v > UINT32_MAX) return fault();
    out = static_cast<std::uint32_t>(v);
    return {};
}

Read read_i64(JsonReader& r, std::int64_t& out) {
    auto n = r.read_number();
    if (!n) return fault();
    if (n->kind == vault::JsonTree::Kind::Int) {
        out = n->i;
        return {};
    }
    if (n->kind == vault::JsonTree::Kind::Uint && n->u <= static_cast<std::uint64_t>(INT64_MAX)) {
        out = static_cast<std::int64_t>(n->u);
        return {};
    }
    return fault();
}

Read read_flag(JsonReader& r, bool& out) {
    auto b = r.read_boolean();
    if (!b) return fault();
    out = *b;
    return {};
}

Read read_text(JsonReader& r, std::string& out) {
    if (!r.read_text(t_scratch)) return fault();
    out.assign(t_scratch.view());
    return {};
}

Read read_secret_text(JsonReader& r, vault::SecretString& out) {
    if (!r.read_text(out)) return fault();
    return {};
}

Read read_bytes(JsonReader& r, Bytes& out) {
    if (!r.read_text(t_scratch)) return fault();
    auto decoded = vault::base64url_decode(t_scratch.view());
    if (!decoded) return fault();
    out.assign(decoded->begin(), decoded->end());
    return {};
}

}  // namespace kestrava::sync::wire
