// Value readers of the service's records.
#include "kestrava/sync/client/wire.hpp"

#include <array>

#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::sync::wire {

namespace {
// Reads single JSON values into the fields of the service's records, failing with a Fault that
// carries no detail. Text that must be converted first goes through this one buffer, which is
// reused to avoid an allocation per value and is separate for each thread. Its content lasts only
// until the next read on the same thread, so a reader must copy or convert before it returns.
// Callers run clear_scratch when a record is done.
thread_local vault::SecretString t_scratch;

std::unexpected<Fault> fault() {
    return std::unexpected(Fault{});
}
}  // namespace

// Clears the calling thread's buffer only, so it must run on the thread that did the reading.
void clear_scratch() noexcept {
    t_scratch.clear();
}

Read read_uuid(JsonReader& r, IdBytes& out) {
    if (!r.read_text(t_scratch)) return fault();
    auto id = vault::parse_item_id(t_scratch.view());
    // The id is parsed from the shared buffer and copied out as bytes; on failure the output keeps
    // its old value.
    if (!id) return fault();
    out = id->bytes;
    return {};
}

Read read_u64(JsonReader& r, std::uint64_t& out) {
    auto n = r.read_number();
    // A negative number or a fraction has another kind and fails instead of being converted.
    if (!n || n->kind != vault::JsonTree::Kind::Uint) return fault();
    out = n->u;
    return {};
}

Read read_u32(JsonReader& r, std::uint32_t& out) {
    std::uint64_t v = 0;
    // The range test comes before the cast, which would otherwise turn 4294967296 into 0.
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
    // Non-negative numbers can arrive as Uint, so both kinds are taken. 9223372036854775807
    // passes; one more fails rather than wrapping to a negative value.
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
    // Reads straight into the caller's SecretString, so the secret leaves no copy in the shared
    // buffer.
    if (!r.read_text(out)) return fault();
    return {};
}

// Strict unpadded base64url (RFC 4648 section 5) straight into the record: a character outside
// the alphabet, "=", a length of 4n+1 or unused bits that are not zero fail. Answer bytes are
// sealed or public, so a table decoder serves (libsodium's constant-time one is five times
// slower on a sync page).
namespace {
constexpr std::array<std::int8_t, 256> kDecode = [] {
    std::array<std::int8_t, 256> t{};
    // -1 marks bytes outside the alphabet; "=" is one of them, which is how padding is refused.
    // With 256 entries, an unsigned byte is always a valid index.
    t.fill(-1);
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<std::int8_t>(i);
        t['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
    t['-'] = 62;
    t['_'] = 63;
    return t;
}();

bool decode_base64url(std::string_view text, Bytes& out) {
    const std::size_t n = text.size();
    const std::size_t rest = n % 4;
    if (rest == 1) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    // Two leftover characters give one byte and three give two: 6 characters make 3 + 1 = 4 bytes.
    // On a later failure the output may be partly written, so use it only after success.
    out.resize(n / 4 * 3 + (rest ? rest - 1 : 0));
    std::uint8_t* o = out.data();
    const std::size_t full = n / 4;
    for (std::size_t i = 0; i < full; ++i, in += 4, o += 3) {
        const int a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
        // -1 has all its bits set, so one bad character makes the whole OR negative and a single
        // test covers four lookups.
        if ((a | b | c | d) < 0) return false;
        const std::uint32_t v =
            (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
    }
    if (rest == 2) {
        const int a = kDecode[in[0]], b = kDecode[in[1]];
        // Two characters hold 12 bits for one byte, so the low four must be zero. "TQ" is 19 and
        // 16, giving 76 | 1 = 77; "TR" would give the same byte and is refused.
        if ((a | b) < 0 || (b & 0x0f) != 0) return false;
        o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    } else if (rest == 3) {
        const int a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]];
        // Three characters hold 18 bits for two bytes, so the low two must be zero: "TWE" is 19,
        // 22 and 4 and gives 77 and 97.
        if ((a | b | c) < 0 || (c & 0x03) != 0) return false;
        o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        o[1] = static_cast<std::uint8_t>(((b & 0x0f) << 4) | (c >> 2));
    }
    return true;
}
}  // namespace

Read read_bytes(JsonReader& r, Bytes& out) {
    if (!r.read_text(t_scratch)) return fault();
    if (!decode_base64url(t_scratch.view(), out)) return fault();
    return {};
}

}  // namespace kestrava::sync::wire
