// Record bodies: reading, writing, building from the local tables, opening and merging.
#include "kestrava/sync/engine/marks.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/engine/apply_record.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::sync {

namespace {

using vault::JsonReader;
using vault::JsonTree;
using Writer = vault::JsonWriter<vault::JsonSecretStringSink>;

// Bodies are flat: the nesting of an entry value beyond this is refused.
constexpr std::size_t kBodyDepth = 64;

// Copies one value at the reader's position into `w`, compact, refusing a key met twice in any
// object. Iterative, so deep input costs no stack; the reader's budget bounds the nesting.
bool copy_value(JsonReader& r, Writer& w) {
    // One container still being copied. Its keys are collected only when it is an object; for an
    // array the set stays empty.
    struct Open {
        bool object;
        std::set<std::string> keys;
    };
    std::vector<Open> open;
    for (;;) {
        switch (r.peek()) {
            case '{':
                if (!r.begin_object()) return false;
                w.begin_object();
                open.push_back({true, {}});
                break;
            case '[':
                if (!r.begin_array()) return false;
                w.begin_array();
                open.push_back({false, {}});
                break;
            case '"': {
                // Text is decoded and then written afresh rather than copied raw, so the escapes
                // in the result are the writer's own.
                vault::SecretString text;
                if (!r.read_text(text)) return false;
                w.string(text.view());
                break;
            }
            case 't':
            case 'f': {
                auto b = r.read_boolean();
                if (!b) return false;
                w.boolean(*b);
                break;
            }
            case 'n':
                if (!r.read_null()) return false;
                w.null();
                break;
            // Whatever starts no other kind of value is tried as a number, so a stray character
            // ends the copy through read_number's failure.
            default: {
                auto n = r.read_number();
                if (!n) return false;
                // The number is written back in the kind it was read as. Passing integers through
                // a double would round those above 2^53.
                if (n->kind == JsonTree::Kind::Uint)
                    w.uint(n->u);
                else if (n->kind == JsonTree::Kind::Int)
                    w.sint(n->i);
                else
                    w.real(n->f);
            }
        }
        // Move on to the next value to read, closing every container that ends here.
        for (;;) {
            // With no container open, the value that just ended was the whole value asked for. The
            // reader is left right behind it, where read_record_body goes on with the next member.
            if (open.empty()) return true;
            Open& top = open.back();
            if (top.object) {
                std::string_view key;
                auto more = r.next_member(key);
                if (!more) return false;
                if (*more) {
                    // The set holds its own copy of the key. The check comes before the key is
                    // written, and a repeat fails the whole copy.
                    if (!top.keys.emplace(key).second) return false;
                    w.key(key);
                    // Leaves only the inner loop: the outer one then reads the value that belongs
                    // to this key.
                    break;
                }
                w.end_object();
            } else {
                auto more = r.next_element();
                if (!more) return false;
                if (*more) break;
                w.end_array();
            }
            // A container that closes is itself a finished value of its parent, so the loop runs
            // again for the parent. For [[1]], after the 1 the inner array closes, then the outer
            // one, and then nothing is open and the copy is done.
            open.pop_back();
        }
    }
}

// Compares without converting between integers and floats, so 1 and 1.0 are different values and
// no large integer loses digits in the comparison.
bool numbers_equal(const JsonTree& ta, JsonTree::Index a, const JsonTree& tb, JsonTree::Index b) {
    const auto ka = ta.kind(a);
    const auto kb = tb.kind(b);
    const auto is_integer = [](JsonTree::Kind k) {
        return k == JsonTree::Kind::Uint || k == JsonTree::Kind::Int;
    };
    if (ka == JsonTree::Kind::Float || kb == JsonTree::Kind::Float)
        return ka == kb && ta.real(a) == tb.real(b);
    if (!is_integer(ka) || !is_integer(kb)) return false;
    // Two integers of one kind compare directly. What is left below is one signed and one unsigned
    // number, in either order.
    if (ka == kb) return ka == JsonTree::Kind::Uint ? ta.uint(a) == tb.uint(b) : ta.sint(a) == tb.sint(b);
    // "-0" reads as a signed zero; every other signed number is below any unsigned one.
    const std::int64_t s = ka == JsonTree::Kind::Int ? ta.sint(a) : tb.sint(b);
    const std::uint64_t u = ka == JsonTree::Kind::Uint ? ta.uint(a) : tb.uint(b);
    return s == 0 && u == 0;
}

// Compares with a list of pairs still to check instead of recursion, so depth costs no stack. The
// pairs come off in no meaningful order, which does not matter because a single mismatch settles
// the answer.
bool trees_equal(const JsonTree& ta, JsonTree::Index ra, const JsonTree& tb, JsonTree::Index rb) {
    std::vector<std::pair<JsonTree::Index, JsonTree::Index>> todo{{ra, rb}};
    while (!todo.empty()) {
        const auto [a, b] = todo.back();
        todo.pop_back();
        const auto ka = ta.kind(a);
        const auto kb = tb.kind(b);
        const bool number_a =
            ka == JsonTree::Kind::Uint || ka == JsonTree::Kind::Int || ka == JsonTree::Kind::Float;
        const bool number_b =
            kb == JsonTree::Kind::Uint || kb == JsonTree::Kind::Int || kb == JsonTree::Kind::Float;
        // Numbers go before the kind check below because two different kinds can still be equal: a
        // signed zero and an unsigned zero would otherwise be refused.
        if (number_a || number_b) {
            if (!number_a || !number_b || !numbers_equal(ta, a, tb, b)) return false;
            continue;
        }
        if (ka != kb) return false;
        switch (ka) {
            case JsonTree::Kind::Null:
                break;
            case JsonTree::Kind::Bool:
                if (ta.boolean(a) != tb.boolean(b)) return false;
                break;
            case JsonTree::Kind::String:
                if (ta.text(a) != tb.text(b)) return false;
                break;
            case JsonTree::Kind::Array:
                if (ta.size(a) != tb.size(b)) return false;
                for (std::size_t i = 0; i < ta.size(a); ++i)
                    todo.emplace_back(ta.element(a, i), tb.element(b, i));
                break;
            case JsonTree::Kind::Object:
                // Members are matched by key, not by position, so their order does not count. With
                // distinct keys on both sides, equal sizes and every key of one found in the other
                // mean the key sets are the same.
                if (ta.size(a) != tb.size(b)) return false;
                for (std::size_t i = 0; i < ta.size(a); ++i) {
                    const JsonTree::Index* other = tb.find(b, ta.key(a, i));
                    if (!other) return false;
                    todo.emplace_back(ta.value(a, i), *other);
                }
                break;
            default:
                return false;
        }
    }
    return true;
}

// Runs `fill` on a writer over a secret string and takes the text as it stands. `fill` has to
// write exactly one complete value, since write_record_body later pastes that text into a body
// unchecked.
MarkValue write_value(auto&& fill) {
    vault::SecretString text;
    vault::JsonSecretStringSink sink{text};
    Writer w(sink);
    fill(w);
    return MarkValue::from_text(std::move(text));
}

// Pin: the five keys in their order, then "met" for a person the account met, so that every
// device of the account agrees on whom it confirmed, "removedFrom" for the circles it took
// them out of, so that no device gives them a key the account took back, and "adminOf" for the
// spaces whose key it gave them, so that every device's rotation wraps the next key for them.
MarkValue pin_value(const vault::db::Contact& c) {
    // The contact's id is not part of the value: it is the key the mark is stored under, and
    // read_pin is given it separately.
    return write_value([&](Writer& w) {
        w.begin_object();
        w.plain_key("email");
        w.string(c.email);
        w.plain_key("identityEpoch");
        w.uint(c.identity_epoch);
        w.plain_key("encryptionPublicKey");
        w.bytes(c.encryption_public_key);
        w.plain_key("signingPublicKey");
        w.bytes(c.signing_public_key);
        w.plain_key("verified");
        w.boolean(c.verified);
        // An unset flag or an empty list leaves its key out. Equality counts members, so writing
        // "met":false on one device and nothing on another would make two equal pins look changed.
        if (c.met) {
            w.plain_key("met");
            w.boolean(true);
        }
        if (!c.removed_from.empty()) {
            w.plain_key("removedFrom");
            w.begin_array();
            for (const auto& circle : c.removed_from) w.string(uuid_text(circle));
            w.end_array();
        }
        if (!c.admin_of.empty()) {
            w.plain_key("adminOf");
            w.begin_array();
            for (const auto& space : c.admin_of) w.string(uuid_text(space));
            w.end_array();
        }
        w.end_object();
    });
}

// Open: the spare-key item, the keeper's address and the level.
MarkValue open_value(const vault::db::BackupInvitationRow& row) {
    // As with a pin, the row's own id is left out here and becomes the mark's key in
    // build_record_items.
    return write_value([&](Writer& w) {
        w.begin_object();
        w.plain_key("item");
        w.string(uuid_text(row.item.bytes));
        w.plain_key("email");
        w.string(row.email);
        w.plain_key("permission");
        w.string(vault::share_level_word(row.permission));
        w.end_object();
    });
}

}  // namespace

MarkValue MarkValue::literal_true() {
    return MarkValue(vault::SecretString("true"));
}

MarkValue MarkValue::integer(std::int64_t value) {
    return write_value([&](Writer& w) { w.sint(value); });
}

// Gives a number only when the whole text is one integer in range; a float such as 5.0, or
// anything after the number, gives none.
std::optional<std::int64_t> MarkValue::as_int64() const {
    JsonReader r(text_.view());
    auto n = r.read_number();
    if (!n || !r.finish()) return std::nullopt;
    if (n->kind == JsonTree::Kind::Int) return n->i;
    // Unsigned values pass up to 9223372036854775807. One more would turn negative in the cast, so
    // it gives none.
    if (n->kind == JsonTree::Kind::Uint && n->u <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(n->u);
    return std::nullopt;
}

// Identical texts are equal without being parsed. Otherwise both are parsed and compared by
// meaning, so {"a":1,"b":2} equals {"b":2,"a":1}; if either does not parse, they are unequal.
bool operator==(const MarkValue& a, const MarkValue& b) {
    if (a.text() == b.text()) return true;
    JsonTree ta;
    JsonTree tb;
    auto ra = vault::parse_json(a.text(), ta, kBodyDepth + 1);
    auto rb = vault::parse_json(b.text(), tb, kBodyDepth + 1);
    return ra && rb && trees_equal(ta, *ra, tb, *rb);
}

// All or nothing: one bad id, repeated key or malformed value refuses the whole body, so a caller
// never merges part of a record.
SyncResult<Marks> read_record_body(std::string_view body) {
    const auto bad = [] { return std::unexpected(SyncError::invalid_response()); };
    // Two levels above the limit for an entry value, because the body object and "items" are both
    // open around each one.
    JsonReader r(body, kBodyDepth + 2);
    if (!r.begin_object()) return bad();
    std::optional<Marks> items;
    std::string_view key;
    for (;;) {
        auto more = r.next_member(key);
        if (!more) return bad();
        if (!*more) break;
        // Other members are passed over, so a body that carries more than "items" still reads.
        if (key != "items") {
            if (!r.skip_value()) return bad();
            continue;
        }
        // A second "items" is refused. The optional also tells an empty "items", which is a valid
        // empty record, from a missing one, which fails at the end.
        if (items || !r.begin_object()) return bad();
        items.emplace();
        for (;;) {
            std::string_view entry;
            auto next = r.next_member(entry);
            if (!next) return bad();
            if (!*next) break;
            auto id = vault::parse_item_id(entry);
            if (!id) return bad();
            vault::SecretString text;
            vault::JsonSecretStringSink sink{text};
            Writer w(sink);
            if (!copy_value(r, w)) return bad();
            // Repeats are judged on the parsed id rather than on the key's text.
            if (!items->emplace(id->bytes, MarkValue::from_text(std::move(text))).second) return bad();
        }
    }
    if (!items || !r.finish()) return bad();
    return std::move(*items);
}

vault::SecretString write_record_body(const Marks& items) {
    vault::SecretString out;
    // The 12 bytes are {"items":{ and the closing }}. Each entry adds 40 beside its value: 36 for
    // the id, two quotes, a colon and a comma. The first entry has no comma, so the sum is enough
    // and the text need not be moved while it grows.
    std::size_t size = 12;
    for (const auto& [id, value] : items) size += 40 + value.text().size();
    out.reserve(size);
    out.append("{\"items\":{");
    bool first = true;
    for (const auto& [id, value] : items) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out.append(uuid_text(id));
        out.append("\":");
        out.append(value.text());
    }
    out.append("}}");
    return out;
}

// Builds the local side of a record from the table its name stands for. An item that is not
// archived, or not a favorite, gets no entry at all: in a merge, absence is how a mark taken off
// shows.
vault::db::VaultResult<Marks> build_record_items(vault::db::OpenVault& vault, std::string_view name) {
    Marks out;
    if (name == kBackupInvitationsRecord) {
        auto rows = vault::db::list_backup_invitations(vault);
        if (!rows) return std::unexpected(std::move(rows.error()));
        for (const auto& row : *rows) out.insert_or_assign(row.id, open_value(row));
        return out;
    }
    if (name == kContactsRecord) {
        auto contacts = vault::db::list_contacts(vault);
        if (!contacts) return std::unexpected(std::move(contacts.error()));
        for (const auto& c : *contacts) out.insert_or_assign(c.id, pin_value(c));
        return out;
    }
    const bool archived = name == kArchivedRecord;
    // A name not known here gives an empty record, not an error.
    if (!archived && name != kFavoritesRecord) return out;
    auto items = vault::db::list_items(vault, vault::db::ItemFilter::All);
    if (!items) return std::unexpected(std::move(items.error()));
    for (const auto& item : *items) {
        if (archived && item.archived_at)
            out.insert_or_assign(item.id.bytes, MarkValue::integer(*item.archived_at));
        else if (!archived && item.favorite)
            out.insert_or_assign(item.id.bytes, MarkValue::literal_true());
    }
    return out;
}

// The account, record name and version are handed to the opening together with the ciphertext. A
// failure there comes back as a vault error, while an opened body that does not read comes back as
// an invalid response.
SyncResult<Marks> decode_record(const vault::Keyset& keys, const IdBytes& account_id,
                                const vault::db::ServerRecordRow& record) {
    auto plain = vault::open_record(keys, account_id, record.name, record.version, record.ciphertext);
    if (!plain) return std::unexpected(SyncError::vault(vault::db::crypto_to_vault_error(plain.error())));
    return read_record_body(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

// Keeps a record that could not be read apart from one that is empty, but drops the reason.
std::optional<Marks> decode_record_or_none(const vault::Keyset& keys, const IdBytes& account_id,
                                           const vault::db::ServerRecordRow& record) {
    auto items = decode_record(keys, account_id, record);
    if (!items) return std::nullopt;
    return std::move(*items);
}

// Here an unreadable record and an empty one look the same. As the base of merge_record_items an
// empty result removes nothing, since every entry then counts as added; as the local or service
// side it would read as everything deleted.
Marks decode_record_or_empty(const vault::Keyset& keys, const IdBytes& account_id,
                             const vault::db::ServerRecordRow& record) {
    auto items = decode_record(keys, account_id, record);
    if (!items) return {};
    return std::move(*items);
}

// Three-way merge by id: a change made here since the base wins, and otherwise the service's state
// stands. With base 1, local 1 and service 2 the result is 2; with local 3 it is 3; with no local
// entry the id was deleted here and stays out, whatever the service holds.
Marks merge_record_items(const Marks& base, const Marks& local, const Marks& service) {
    Marks out;
    std::set<IdBytes> decided;
    const auto decide = [&](const IdBytes& id) {
        if (!decided.insert(id).second) return;
        const auto l = local.find(id);
        const auto b = base.find(id);
        const auto s = service.find(id);
        if (l != local.end()) {
            if (b != base.end() && l->second == b->second) {
                // Unchanged here, so the service decides, and an entry it no longer has is
                // dropped.
                if (s != service.end()) out.insert_or_assign(id, s->second);
            } else {
                // Added or changed here: kept even where the service changed or deleted it.
                out.insert_or_assign(id, l->second);
            }
        } else if (b == base.end() && s != service.end()) {
            out.insert_or_assign(id, s->second);
        }
    };
    for (const auto& [id, v] : service) decide(id);
    for (const auto& [id, v] : local) decide(id);
    for (const auto& [id, v] : base) decide(id);
    return out;
}

// Merges whole pins first, then mends "met" and the two lists inside each pin that survived, since
// taking one side's pin whole would lose what the other side changed in them. A pin the first
// merge dropped is not brought back.
Marks merge_contact_items(const Marks& base, const Marks& local, const Marks& service) {
    Marks out = merge_record_items(base, local, service);
    // None stands for both a missing entry and one that does not read as a pin.
    const auto pin_in = [](const Marks& side, const IdBytes& id) -> std::optional<vault::db::Contact> {
        const auto it = side.find(id);
        if (it == side.end()) return std::nullopt;
        return read_pin(id, it->second);
    };
    using Circles = std::vector<IdBytes> vault::db::Contact::*;
    const auto listed_in = [](const std::optional<vault::db::Contact>& pin, Circles list,
                              const IdBytes& circle) {
        // The binary search needs the list in ascending order. Lists merged below keep to that, as
        // they are gathered from an ordered set.
        return pin && std::ranges::binary_search((*pin).*list, circle);
    };
    for (auto& [id, value] : out) {
        auto pin = read_pin(id, value);
        // A value that does not read as a pin stays as the first merge left it.
        if (!pin) continue;
        const auto b = pin_in(base, id);
        const auto l = pin_in(local, id);
        const auto s = pin_in(service, id);
        bool changed = false;
        // "met" only ever turns on: either side having it is enough, and the base is not asked.
        if (!pin->met && ((l && l->met) || (s && s->met))) {
            pin->met = true;
            changed = true;
        }
        // A removal or a re-add, a space's key given or taken back, is decided per circle: the
        // side that changed it since the base wins, so one device's removal is not lost to
        // another's unrelated change of the pin.
        for (const Circles list : {&vault::db::Contact::removed_from, &vault::db::Contact::admin_of}) {
            std::set<IdBytes> circles;
            for (const auto* side : {&b, &l, &s})
                if (*side) circles.insert(((**side).*list).begin(), ((**side).*list).end());
            std::vector<IdBytes> kept;
            for (const auto& circle : circles) {
                const bool was = listed_in(b, list, circle);
                // A side without a pin counts as having changed nothing, so it takes the base's
                // answer and leaves the decision to the other side.
                const bool here = l ? listed_in(l, list, circle) : was;
                const bool there = s ? listed_in(s, list, circle) : was;
                // If this side differs from the base its answer stands, otherwise the service's
                // does. A circle in base and local but gone from the service gives was true, here
                // true, there false, so it is dropped. If both sides changed it they agree, as
                // there are only two states. Without a base pin, a circle listed on either side is
                // kept.
                if (here != was ? here : there) kept.push_back(circle);
            }
            if (kept != (*pin).*list) {
                (*pin).*list = std::move(kept);
                changed = true;
            }
        }
        // Only a pin that was mended is written anew; the others keep their text byte for byte.
        if (changed) value = pin_value(*pin);
    }
    return out;
}

}  // namespace kestrava::sync
