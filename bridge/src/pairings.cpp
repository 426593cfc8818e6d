/*
 * Turns the list of stored pairings into JSON text and back, and keeps the list in memory in step
 * with the written copy. serialise_pairings and parse_pairings are the two halves of one format,
 * so a member renamed in one must be renamed in the other. PairingStore guards its list with one
 * lock; add and remove change the list, hand all of it to the writer, and undo the change in
 * memory when the writer reports an error.
 */
#include "kestrava/bridge/pairings.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::bridge {

vault::SecretString serialise_pairings(const std::vector<StoredPairing>& pairings) {
    vault::SecretString out;
    out.reserve(128);
    vault::JsonSecretStringSink sink{out};
    vault::JsonWriter writer(sink);
    writer.begin_array();
    for (const auto& p : pairings) {
        writer.begin_object();
        writer.plain_key("id");
        writer.string(p.id);
        writer.plain_key("key");
        // The encoded key is as secret as the key itself, so the temporary text is held in a
        // SecretString too.
        const vault::SecretString key(vault::base64_encode(p.key));
        writer.string(key);
        writer.plain_key("client");
        writer.string(p.client);
        writer.plain_key("created_at");
        writer.uint(p.created_at);
        writer.end_object();
    }
    writer.end_array();
    return out;
}

namespace {

// Members may come in any order and unknown ones are skipped, but each of the four known ones must
// appear exactly once.
std::optional<StoredPairing> read_pairing(vault::JsonReader& reader) {
    if (!reader.begin_object()) return std::nullopt;
    std::array<bool, 4> seen{};
    StoredPairing p;
    for (;;) {
        std::string_view key;
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        int which = key == "id" ? 0 : key == "key" ? 1 : key == "client" ? 2 : key == "created_at" ? 3 : -1;
        if (which < 0) {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        if (seen[static_cast<std::size_t>(which)]) return std::nullopt;
        seen[static_cast<std::size_t>(which)] = true;
        if (which == 3) {
            auto n = reader.read_number();
            // Only an unsigned whole number is taken, so a created_at of -5 refuses the pairing.
            if (!n || n->kind != vault::JsonTree::Kind::Uint) return std::nullopt;
            p.created_at = n->u;
            continue;
        }
        vault::SecretString text;
        if (!reader.read_text(text)) return std::nullopt;
        if (which == 0) {
            p.id = std::string(text.view());
        } else if (which == 2) {
            p.client = std::string(text.view());
        } else {
            auto decoded = vault::base64_decode(text.view());
            if (!decoded) return std::nullopt;
            p.key = std::move(*decoded);
        }
    }
    for (bool s : seen) {
        if (!s) return std::nullopt;
    }
    return p;
}

}  // namespace

std::optional<std::vector<StoredPairing>> parse_pairings(std::string_view text) {
    vault::JsonReader reader(text);
    if (!reader.begin_array()) return std::nullopt;
    std::vector<StoredPairing> out;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::nullopt;
        if (!*more) break;
        auto p = read_pairing(reader);
        // One bad pairing refuses the whole list; a shortened list is not returned.
        if (!p) return std::nullopt;
        out.push_back(std::move(*p));
    }
    if (!reader.finish()) return std::nullopt;
    return out;
}

std::vector<StoredPairing> load_pairings(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    vault::SecretString text;
    char buffer[4096];
    // The last read of a file usually fails for being short but still delivers bytes, which
    // gcount() reports. A file of 10000 bytes arrives as 4096, 4096 and 1808 bytes, and the next
    // round ends the loop with a count of 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        text.append(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
    if (in.bad()) return {};
    auto parsed = parse_pairings(text.view());
    return parsed ? std::move(*parsed) : std::vector<StoredPairing>{};
}

// The caller must already hold lock_, since this reads pairings_ without taking it.
std::expected<void, std::error_code> PairingStore::save_locked() {
    const vault::SecretString text = serialise_pairings(pairings_);
    return writer_(path_, text.view());
}

std::expected<void, std::error_code> PairingStore::add(StoredPairing pairing) {
    std::lock_guard guard(lock_);
    pairings_.push_back(std::move(pairing));
    auto saved = save_locked();
    // The new pairing is still the last element because the lock is held throughout, so pop_back
    // removes exactly that one.
    if (!saved) pairings_.pop_back();
    return saved;
}

std::expected<void, std::error_code> PairingStore::remove(std::string_view id) {
    std::lock_guard guard(lock_);
    std::vector<StoredPairing> kept;
    std::vector<StoredPairing> before;
    bool found = false;
    for (auto& p : pairings_) {
        if (p.id == id)
            found = true;
        else
            kept.push_back(p);
    }
    // An unknown id counts as success and writes nothing.
    if (!found) return {};
    // The old list is set aside whole, so a failed save can put it back with its order intact.
    before.swap(pairings_);
    pairings_ = std::move(kept);
    auto saved = save_locked();
    if (!saved) pairings_ = std::move(before);
    return saved;
}

std::optional<vault::SecretBytes> PairingStore::key_of(std::string_view id) const {
    std::lock_guard guard(lock_);
    for (const auto& p : pairings_) {
        if (p.id == id) return p.key;
    }
    return std::nullopt;
}

std::vector<StoredPairing> PairingStore::snapshot() const {
    std::lock_guard guard(lock_);
    return pairings_;
}

}  // namespace kestrava::bridge
