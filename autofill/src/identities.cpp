/*
 * Turns login items into the identities offered for AutoFill, and turns those into a compact
 * shared block, a fingerprint and a JSON text. `build_identities` gives password and code entries
 * for the hosts of a login and an entry for each passkey. `PackedIdentities` stores such a list
 * without its item id, which the caller hands back when reading. Plain and packed lists both pass
 * through `each_identity`, so the same entries in the same order give the same fingerprint and
 * text in either form.
 */
#include "kestrava/autofill/identities.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "kestrava/autofill/messages.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::autofill {

namespace {

bool is_web_site(const vault::Url& url) {
    return url.scheme == "http" || url.scheme == "https";
}

std::optional<vault::Url> read_site(std::string_view trimmed) {
    auto url = vault::parse_url(trimmed);
    if (url && url->host_kind != vault::UrlHostKind::None) return url;
    std::string text = "https://";
    text.append(trimmed);
    return vault::parse_url(text);
}

void feed_number(std::vector<std::uint8_t>& out, std::uint64_t n) {
    std::uint8_t bytes[8];
    // Fingerprints are therefore comparable only between machines of the same byte order.
    std::memcpy(bytes, &n, 8);  // the machine's own order
    out.insert(out.end(), bytes, bytes + 8);
}
void feed_text(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    // 0xFF does not occur in valid UTF-8, so it marks where a text ends: "ab" then "c" feeds other
    // bytes than "a" then "bc".
    out.push_back(0xFF);
}
void feed_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    // Raw bytes may contain 0xFF themselves, so they are delimited by a length in front instead of
    // an end mark.
    feed_number(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return std::rotl(x, b);
}

// The four words SipHash mixes. The steps of a round depend on each other's results, so their
// order is part of the hash.
struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

void add_kv(std::string& out, std::string_view key, std::string_view value) {
    // `append_json_string` writes only to a SecretString, so the escaped member is built there and
    // then copied to the plain output.
    vault::SecretString piece;
    out.push_back(',');
    append_json_string(piece, key);
    piece += ':';
    append_json_string(piece, value);
    out.append(piece.view());
}

}  // namespace

// SipHash with `c` rounds after each 8-byte word and `d` rounds at the end; `k0` and `k1` are the
// two halves of the key.
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data, int c, int d) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        // Goes from the highest byte down, so the word is read as little-endian on any machine.
        for (int b = 7; b >= 0; --b) m = (m << 8) | data[i + static_cast<std::size_t>(b)];
        s.v3 ^= m;
        for (int r = 0; r < c; ++r) s.round();
        s.v0 ^= m;
    }
    // The last word holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below. With 11 bytes, `whole` is 8, bytes 8 to 10 land at bits 0, 8 and 16, and 11 lands at
    // bit 56.
    std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
    for (std::size_t i = whole; i < data.size(); ++i)
        last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
    s.v3 ^= last;
    for (int r = 0; r < c; ++r) s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    for (int r = 0; r < d; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::optional<std::string> identity_host(std::string_view site) {
    const std::string_view trimmed = vault::trim_white_space(site);
    const auto url = read_site(trimmed);
    if (!url || !is_web_site(*url) || url->host_kind == vault::UrlHostKind::None || url->host.empty())
        return std::nullopt;
    std::string_view host = url->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    std::string out(host);
    std::ranges::transform(out, out.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (out.find('.') == std::string::npos) return std::nullopt;
    return out;
}

namespace {

// One item's entries appended to `out`; `hosts` is room reused between items.
void add_identities(std::vector<Identity>& out, std::vector<std::string>& hosts, const vault::Item& item) {
    const auto* login = std::get_if<vault::Login>(&item.content);
    if (login == nullptr) return;
    hosts.clear();
    for (const auto& site : login->urls)
        if (auto host = identity_host(site)) hosts.push_back(std::move(*host));
    std::ranges::sort(hosts);
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    for (const auto& host : hosts) {
        // A login with neither a password nor a TOTP secret adds nothing for its hosts, though its
        // passkeys are still listed below.
        if (!login->password.empty())
            out.push_back(
                {IdentityKind::Password, host, std::string(login->username.view()), {}, {}, item.id});
        if (login->totp) {
            // A code entry without a user name shows the item's title instead. The text is copied
            // within this statement, while whatever `display_title` returned still exists.
            std::string label(login->username.empty() ? vault::display_title(item).view()
                                                      : login->username.view());
            out.push_back({IdentityKind::Code, host, std::move(label), {}, {}, item.id});
        }
    }
    // Passkeys carry their own relying party, so they sit outside the host loop: a login without
    // sites still lists them, and several sites do not repeat them.
    for (const auto& passkey : login->passkeys)
        out.push_back({IdentityKind::Passkey,
                       std::string(passkey.rp_id.view()),
                       std::string(passkey.user_name.view()),
                       {passkey.credential_id.begin(), passkey.credential_id.end()},
                       {passkey.user_handle.begin(), passkey.user_handle.end()},
                       item.id});
}

}  // namespace

std::vector<Identity> build_identities(std::span<const vault::Item> items) {
    std::vector<Identity> out;
    // Room for a password and a code per item. It is only a first guess; the list grows when items
    // have more hosts or passkeys.
    out.reserve(items.size() * 2);
    std::vector<std::string> hosts;
    for (const auto& item : items) add_identities(out, hosts, item);
    return out;
}

std::vector<Identity> build_identities(std::span<const vault::Item* const> items) {
    std::vector<Identity> out;
    // One item's list is kept per item for as long as the vault is open: room for two it would
    // mostly not use costs an entry's size per login.
    if (items.size() > 1) out.reserve(items.size() * 2);
    std::vector<std::string> hosts;
    for (const auto* item : items) add_identities(out, hosts, *item);
    return out;
}

namespace {

// The view borrows from the identity and copies nothing, so it must not outlive it.
PackedIdentities::View view_of(const Identity& id) {
    return {id.kind, id.where, id.user, id.credential_id, id.user_handle};
}

// Calls `each(view, item)` for every identity of the parts, in order.
template <typename F>
void each_identity(std::span<const std::span<const Identity>> parts, F&& each) {
    for (const auto& part : parts)
        for (const auto& id : part) each(view_of(id), id.item);
}
template <typename F>
void each_identity(std::span<const PackedPart> parts, F&& each) {
    for (const auto& part : parts)
        part.identities.for_each([&](const PackedIdentities::View& view) { each(view, part.item); });
}

// Hashes the number of identities, then the fields of each in order, so a changed field, a new
// entry or another order changes the input. Part boundaries are not fed, and the same entries
// split differently give the same value.
template <typename Parts>
std::uint64_t fingerprint_of(Parts parts) {
    // The count is hashed ahead of the entries, so a first pass has to find it. It also sizes the
    // buffer, at a rough 64 bytes an entry.
    std::size_t count = 0;
    each_identity(parts, [&](const PackedIdentities::View&, const vault::ItemId&) { ++count; });
    std::vector<std::uint8_t> data;
    data.reserve(64 * count + 8);
    feed_number(data, count);
    each_identity(parts, [&](const PackedIdentities::View& id, const vault::ItemId& item) {
        feed_number(data, static_cast<std::uint64_t>(id.kind));
        feed_text(data, id.where);
        feed_text(data, id.user);
        // The kind has already been fed, so it is settled whether two byte strings follow and
        // entries of different kinds cannot be mistaken for each other.
        if (id.kind == IdentityKind::Passkey) {
            feed_bytes(data, id.credential_id);
            feed_bytes(data, id.user_handle);
        }
        feed_text(data, vault::item_id_text(item));
    });
    return siphash(0, 0, data, 1, 3);
}

template <typename Parts>
std::string file_text_of(Parts parts) {
    std::string out = "{\"identities\":[";
    bool first = true;
    each_identity(parts, [&](const PackedIdentities::View& id, const vault::ItemId& item) {
        if (!first) out.push_back(',');
        first = false;
        // "kind" is written by hand because `add_kv` puts a comma first. A password entry reads
        // {"kind":"password","host":"example.com","user":"u1","item":"..."}.
        out += "{\"kind\":";
        switch (id.kind) {
            case IdentityKind::Password:
                out += "\"password\"";
                break;
            case IdentityKind::Passkey:
                out += "\"passkey\"";
                break;
            case IdentityKind::Code:
                out += "\"code\"";
                break;
        }
        // The same two fields go out under names that depend on the kind: "rp_id" for a passkey's
        // `where`, and "label" for a code's `user`.
        add_kv(out, id.kind == IdentityKind::Passkey ? "rp_id" : "host", id.where);
        add_kv(out, id.kind == IdentityKind::Code ? "label" : "user", id.user);
        if (id.kind == IdentityKind::Passkey) {
            add_kv(out, "credential_id", vault::base64_encode(id.credential_id));
            add_kv(out, "user_handle", vault::base64_encode(id.user_handle));
        }
        add_kv(out, "item", vault::item_id_text(item));
        out.push_back('}');
    });
    out += "]}\n";
    return out;
}

// A length as 7 bits a byte, the low ones first, the top bit set on all but the last.
void put_length(std::vector<std::uint8_t>& out, std::size_t n) {
    // For 300 (binary 10 0101100) the loop writes 0xAC, the low seven bits with the top bit set,
    // and leaves 2, which is written below as 0x02. Lengths under 128 take a single byte.
    while (n >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(n | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(n));
}
void put_piece(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    put_length(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void put_piece(std::vector<std::uint8_t>& out, std::string_view text) {
    put_piece(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The reverse of `put_length`: 0xAC gives 44, then 0x02 shifted by 7 adds 256, making 300. `at`
// must stand at the start of a length written by `put_length`; it is left just after it.
std::size_t get_length(std::span<const std::uint8_t> data, std::size_t& at) noexcept {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t b = data[at++];
        n |= static_cast<std::size_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return n;
    }
}
// Returns a view into `data` and moves `at` past the piece, so successive calls read successive
// pieces.
std::span<const std::uint8_t> get_piece(std::span<const std::uint8_t> data, std::size_t& at) noexcept {
    const std::size_t n = get_length(data, at);
    const auto piece = data.subspan(at, n);
    at += n;
    return piece;
}
std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The count of holders, the size of the packed bytes, then the bytes.
struct PackedIdentities::Block {
    std::atomic<std::uint32_t> holders{1};
    std::uint32_t size = 0;
    // The packed bytes lie directly behind this header in the same allocation, so one pointer
    // reaches both.
    [[nodiscard]] std::uint8_t* bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

PackedIdentities::PackedIdentities(std::span<const Identity> identities) {
    // An empty list has no block at all. The other methods take a null `block_` to mean no
    // identities and no bytes.
    if (identities.empty()) return;
    std::vector<std::uint8_t> packed;
    for (const auto& id : identities) {
        // This layout (kind, `where`, `user`, and for passkeys two more pieces) must match
        // `read_one` step by step, since nothing in the bytes names the fields.
        packed.push_back(static_cast<std::uint8_t>(id.kind));
        put_piece(packed, id.where);
        put_piece(packed, id.user);
        if (id.kind == IdentityKind::Passkey) {
            put_piece(packed, id.credential_id);
            put_piece(packed, id.user_handle);
        }
    }
    // Plain `operator new` guarantees no more than this alignment.
    static_assert(alignof(Block) <= alignof(std::max_align_t));
    void* room = ::operator new(sizeof(Block) + packed.size());
    block_ = new (room) Block;
    block_->size = static_cast<std::uint32_t>(packed.size());
    std::memcpy(block_->bytes(), packed.data(), packed.size());
}

PackedIdentities::PackedIdentities(const PackedIdentities& other) noexcept : block_(other.block_) {
    // Relaxed is enough: the copied object already holds the block, so the count cannot reach zero
    // meanwhile.
    if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

PackedIdentities::~PackedIdentities() {
    // `fetch_sub` returns the count before the subtraction, so 1 means this was the last holder.
    // The acquire-release order makes the other holders' use of the block finish before it is
    // freed.
    if (block_ == nullptr || block_->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The block was built by placement into raw memory, so its destructor is called by hand before
    // the memory is released.
    block_->~Block();
    ::operator delete(block_);
}

std::span<const std::uint8_t> PackedIdentities::data() const noexcept {
    if (block_ == nullptr) return {};
    return {block_->bytes(), block_->size};
}

std::size_t PackedIdentities::bytes() const noexcept {
    return block_ == nullptr ? 0 : sizeof(Block) + block_->size;
}

// Reads one identity starting at `at` and leaves `at` on the next one. The view points into `data`
// and lasts only as long as the block does.
PackedIdentities::View PackedIdentities::read_one(std::span<const std::uint8_t> data,
                                                  std::size_t& at) noexcept {
    View view;
    view.kind = static_cast<IdentityKind>(data[at++]);
    view.where = as_text(get_piece(data, at));
    view.user = as_text(get_piece(data, at));
    if (view.kind == IdentityKind::Passkey) {
        view.credential_id = get_piece(data, at);
        view.user_handle = get_piece(data, at);
    }
    return view;
}

// Copies each view into an Identity of its own, so the result stays valid after the block is gone.
// `item` is put on every entry, because the packed bytes do not hold it.
std::vector<Identity> PackedIdentities::unpack(const vault::ItemId& item) const {
    std::vector<Identity> out;
    for_each([&](const View& v) {
        out.push_back({v.kind,
                       std::string(v.where),
                       std::string(v.user),
                       {v.credential_id.begin(), v.credential_id.end()},
                       {v.user_handle.begin(), v.user_handle.end()},
                       item});
    });
    return out;
}

std::uint64_t identities_fingerprint(std::span<const Identity> identities) {
    // The list is passed as a single part, so the result equals that of the same entries given in
    // several parts.
    return identities_fingerprint_in_parts(std::span<const std::span<const Identity>>(&identities, 1));
}

std::uint64_t identities_fingerprint_in_parts(std::span<const std::span<const Identity>> parts) {
    return fingerprint_of(parts);
}

std::uint64_t identities_fingerprint_in_parts(std::span<const PackedPart> parts) {
    return fingerprint_of(parts);
}

std::string identities_file_text(std::span<const Identity> identities) {
    return identities_file_text_in_parts(std::span<const std::span<const Identity>>(&identities, 1));
}

std::string identities_file_text_in_parts(std::span<const std::span<const Identity>> parts) {
    return file_text_of(parts);
}

std::string identities_file_text_in_parts(std::span<const PackedPart> parts) {
    return file_text_of(parts);
}

}  // namespace kestrava::autofill
