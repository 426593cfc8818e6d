// The security record's JSON: a strict reader for the typed view, a lenient one for writers,
// and the edits of its writers.
#include "kestrava/vault/security/security_state.hpp"

#include <sodium.h>

#include <set>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/security/security_report.hpp"

namespace kestrava::vault {
namespace {

// Used by both readers, the SAX builder and parse_json.
constexpr std::size_t kMaxDepth = 128;

// Builds an ordered tree from SAX events, refusing nesting deeper than kMaxDepth. It also notes
// a key given twice in the objects whose fields the typed view reads (the top object, a breach
// result, a dismissal); inside "breaches" a repeated fingerprint is allowed and the later wins.
class RecordBuilder final : public nlohmann::json_sax<SecurityObject> {
  public:
    using number_integer_t = SecurityObject::number_integer_t;
    using number_unsigned_t = SecurityObject::number_unsigned_t;
    using number_float_t = SecurityObject::number_float_t;
    using string_t = SecurityObject::string_t;
    using binary_t = SecurityObject::binary_t;

    // Complete only if the parse succeeded; after a failure it can hold part of the tree.
    SecurityObject root;
    bool duplicate_field = false;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(SecurityObject::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(SecurityObject::object()); }
    // The key is held in pending_key_ until its value arrives, when child_role() and place() use
    // it.
    bool key(string_t& k) override {
        Frame& f = stack_.back();
        if (f.checks_fields && !f.keys.insert(k).second) duplicate_field = true;
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(SecurityObject::array()); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse report failure instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Where an open container sits in the record; this decides whether its keys are tracked.
    enum class Role { Top, Breaches, BreachResult, Dismissed, Dismissal, Other };
    // value points into the tree under root. It stays valid because new children go into the
    // innermost open container only, so the array or object that holds it cannot grow, and move
    // its elements, until this frame is popped.
    struct Frame {
        SecurityObject* value;
        Role role;
        bool checks_fields;
        std::set<std::string> keys;
    };

    // Attaches a value to the innermost open container, or makes it the root, and returns its
    // final address so that open() can push a frame for it.
    SecurityObject* place(SecurityObject&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        SecurityObject& parent = *stack_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // A repeated key finds the slot it already has, so the later value replaces the earlier
        // one.
        SecurityObject& slot = parent[pending_key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(SecurityObject&& v) {
        place(std::move(v));
        return true;
    }
    // Judges by the parent frame and the pending key, so it must run before the new frame is
    // pushed.
    Role child_role(bool is_object) const {
        if (stack_.empty()) return is_object ? Role::Top : Role::Other;
        switch (stack_.back().role) {
            case Role::Top:
                if (pending_key_ == "breaches" && is_object) return Role::Breaches;
                // This is reached for containers alone, so "not an object" means an array here.
                if (pending_key_ == "dismissed" && !is_object) return Role::Dismissed;
                return Role::Other;
            case Role::Breaches:
                return is_object ? Role::BreachResult : Role::Other;
            case Role::Dismissed:
                return is_object ? Role::Dismissal : Role::Other;
            // Anything nested deeper is Other: it is kept in the tree, but its keys are not
            // tracked.
            default:
                return Role::Other;
        }
    }
    bool open(SecurityObject&& v) {
        // 128 open containers are accepted; opening one more returns false, which ends the parse.
        if (stack_.size() >= kMaxDepth) return false;
        // Read before place() moves the value out of v.
        const bool is_object = v.is_object();
        const Role role = child_role(is_object);
        SecurityObject* at = place(std::move(v));
        const bool checks = role == Role::Top || role == Role::BreachResult || role == Role::Dismissal;
        stack_.push_back(Frame{at, role, checks, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Frame> stack_;
    std::string pending_key_;
};

// value is meaningful only when ok is true.
struct Parsed {
    SecurityObject value;
    bool ok = false;
    bool duplicate_field = false;
};

Parsed parse_record(const SecretBytes& plaintext) {
    Parsed out;
    RecordBuilder builder;
    try {
        // The last argument asks for strict parsing: text left over after the JSON value is a
        // failure.
        out.ok = SecurityObject::sax_parse(plaintext.begin(), plaintext.end(), &builder,
                                           nlohmann::json::input_format_t::json, true);
    } catch (const nlohmann::json::exception&) {
        out.ok = false;
    }
    out.value = std::move(builder.root);
    out.duplicate_field = builder.duplicate_field;
    return out;
}

// Clears up to the capacity, as bytes from longer, earlier contents can lie beyond the current
// size. clear() alone would leave the memory as it was.
void wipe(SecretBytes& bytes) {
    sodium_memzero(bytes.data(), bytes.capacity());
    bytes.clear();
}

// Whether no key of the object is given twice.
bool unique_keys(const JsonTree& tree, JsonTree::Index object) {
    // Compares each pair, 6 comparisons for 4 keys. That suits objects with few fields; the
    // "breaches" map, which can have many, is not passed here.
    const std::size_t n = tree.size(object);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (tree.key(object, i) == tree.key(object, j)) return false;
        }
    }
    return true;
}

// Accepts whole numbers from 0 to 4294967295, whether the tree holds them as signed or unsigned.
// 4294967296, a negative number or another kind of value gives nullopt.
std::optional<std::uint32_t> count_in_tree(const JsonTree& tree, JsonTree::Index v) {
    if (tree.kind(v) == JsonTree::Kind::Uint && tree.uint(v) <= 0xFFFFFFFFull)
        return std::uint32_t(tree.uint(v));
    if (tree.kind(v) == JsonTree::Kind::Int && tree.sint(v) >= 0 && tree.sint(v) <= 0xFFFFFFFFll)
        return std::uint32_t(tree.sint(v));
    return std::nullopt;
}

// The typed view of the record's text by the rules of the typed view, through the vault's
// JSON tree, whose texts (the key, the fingerprints) all live in zeroing buffers.
std::optional<SecurityState> typed_view_of_text(std::string_view text) {
    using Kind = JsonTree::Kind;
    JsonTree tree;
    auto root = parse_json(text, tree, kMaxDepth);
    // Here and below, one fault rejects the whole record; no partly filled state is returned.
    if (!root || tree.kind(*root) != Kind::Object || !unique_keys(tree, *root)) return std::nullopt;
    SecurityState state;
    // A key that matches no branch is skipped, so extra fields do no harm. A field that is absent
    // leaves the default of SecurityState.
    for (std::size_t m = 0; m < tree.size(*root); ++m) {
        const std::string_view key = tree.key(*root, m);
        const JsonTree::Index value = tree.value(*root, m);
        if (key == "salt") {
            if (tree.kind(value) != Kind::String) return std::nullopt;
            state.salt = SecretString(tree.text(value));
        } else if (key == "breach_check") {
            if (tree.kind(value) != Kind::Bool) return std::nullopt;
            state.breach_check = tree.boolean(value);
        } else if (key == "breaches") {
            if (tree.kind(value) != Kind::Object) return std::nullopt;
            for (std::size_t b = 0; b < tree.size(value); ++b) {
                const JsonTree::Index result = tree.value(value, b);
                if (tree.kind(result) != Kind::Object || !unique_keys(tree, result)) return std::nullopt;
                // The count is required; other fields of a breach result are ignored.
                const JsonTree::Index* count_node = tree.find(result, "count");
                if (count_node == nullptr) return std::nullopt;
                const auto count = count_in_tree(tree, *count_node);
                if (!count) return std::nullopt;
                // A fingerprint given twice is no fault: the later result wins.
                state.breaches.insert_or_assign(SecretString(tree.key(value, b)), BreachResult{*count});
            }
        } else if (key == "dismissed") {
            if (tree.kind(value) != Kind::Array) return std::nullopt;
            for (std::size_t e = 0; e < tree.size(value); ++e) {
                const JsonTree::Index d = tree.element(value, e);
                if (tree.kind(d) != Kind::Object || !unique_keys(tree, d)) return std::nullopt;
                const JsonTree::Index* id = tree.find(d, "item_id");
                const JsonTree::Index* kind = tree.find(d, "kind");
                const JsonTree::Index* basis = tree.find(d, "basis");
                // A dismissal needs all three fields, and each must be a string.
                if (id == nullptr || kind == nullptr || basis == nullptr) return std::nullopt;
                if (tree.kind(*id) != Kind::String || tree.kind(*kind) != Kind::String ||
                    tree.kind(*basis) != Kind::String) {
                    return std::nullopt;
                }
                // A kind text that is not known rejects the record, not just this entry.
                const auto k = alert_kind_from_text(tree.text(*kind));
                if (!k) return std::nullopt;
                state.dismissed.push_back(
                    Dismissal{std::string(tree.text(*id)), *k, SecretString(tree.text(*basis))});
            }
        }
    }
    return state;
}

// Tells the kinds whose basis is a password fingerprint from the expiry kinds, whose basis is an
// instant. A value that is not a string compares unequal and gives false.
bool is_fingerprint_kind(const SecurityObject& kind) {
    return kind == alert_kind_value(AlertKind::Breached) || kind == alert_kind_value(AlertKind::Reused) ||
           kind == alert_kind_value(AlertKind::Weak);
}

}  // namespace

// These texts are stored in the record as the kind of a dismissal. Changing one makes
// typed_view_of_text reject records that hold the old text.
std::string_view alert_kind_text(AlertKind kind) noexcept {
    switch (kind) {
        case AlertKind::Breached:
            return "breached";
        case AlertKind::Reused:
            return "reused";
        case AlertKind::Weak:
            return "weak";
        case AlertKind::Expired:
            return "expired";
        case AlertKind::ExpiringSoon:
            return "expiring_soon";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return "breached";
}

// Finds the kind by trying the text of each one, so the two directions cannot disagree. A new kind
// must be added to this list, or records that contain it will be rejected. The match is exact,
// including case.
std::optional<AlertKind> alert_kind_from_text(std::string_view text) noexcept {
    for (auto k : {AlertKind::Breached, AlertKind::Reused, AlertKind::Weak, AlertKind::Expired,
                   AlertKind::ExpiringSoon}) {
        if (alert_kind_text(k) == text) return k;
    }
    return std::nullopt;
}

// Content of a type other than these three keeps the default kind and fields of the view.
SecurityItemView security_item_view(const Item& item) {
    SecurityItemView view;
    view.id = item.id;
    if (const auto* login = std::get_if<Login>(&item.content)) {
        view.kind = SecurityItemView::Kind::Login;
        view.password = login->password.view();
    } else if (const auto* card = std::get_if<CreditCard>(&item.content)) {
        view.kind = SecurityItemView::Kind::CreditCard;
        view.card_expiry = card->expiry;
    } else if (const auto* key = std::get_if<ApiKey>(&item.content)) {
        view.kind = SecurityItemView::Kind::ApiKey;
        view.expires_at = key->expires_at;
    }
    return view;
}

// Keeps the order of items, so positions in the result match positions in the input.
std::vector<SecurityItemView> security_item_views(std::span<const Item> items) {
    std::vector<SecurityItemView> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(security_item_view(item));
    return out;
}

// Empties the caller's buffer whether or not it parses. A record that breaks the rules gives the
// default state, the same as having no record.
SecurityState security_state_from_plaintext(SecretBytes& plaintext) {
    auto state = typed_view_of_text(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    // Has to follow the parse, which reads straight from this buffer.
    wipe(plaintext);
    return state ? std::move(*state) : SecurityState{};
}

SecurityState security_state_from_plaintext(std::optional<SecretBytes>& plaintext) {
    if (!plaintext) return {};
    return security_state_from_plaintext(*plaintext);
}

SecurityState security_state_from_object(const SecurityObject& object) {
    // One set of rules for both forms: the object is read back as the text it would be stored as.
    auto text = security_object_to_plaintext(object);
    // An object that cannot be serialised gives the default state.
    if (!text) return {};
    return typed_view_of_text(text->view()).value_or(SecurityState{});
}

// The reader for writers: it keeps unknown fields and values of the wrong type, so an edit hands
// them back when the record is stored. No record, text that does not parse or a top value that is
// not an object gives an empty object. The buffer is wiped in each case where there is one.
SecurityObject security_object_from_plaintext(std::optional<SecretBytes>& plaintext) {
    if (!plaintext) return SecurityObject::object();
    Parsed parsed = parse_record(*plaintext);
    wipe(*plaintext);
    if (!parsed.ok || !parsed.value.is_object()) return SecurityObject::object();
    return std::move(parsed.value);
}

// dump() throws on a string that is not valid UTF-8; that becomes Corrupted here.
std::expected<SecretString, VaultError> security_object_to_plaintext(const SecurityObject& object) {
    try {
        std::string text = object.dump();
        SecretString out(text);
        // dump() returns an ordinary string, which would leave the record's text in freed memory,
        // so it is overwritten after the copy.
        sodium_memzero(text.data(), text.size());
        return out;
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(VaultError(VaultError::Corrupted));
    }
}

// A failed load looks the same as an absent record. Use this for reading only; an edit needs
// load_security_object, which reports the failure.
SecurityState load_security_state(SecurityRecordStore& store) {
    auto loaded = store.load_record(kSecurityRecordName);
    if (!loaded) return {};
    return security_state_from_plaintext(*loaded);
}

bool breach_check_enabled(SecurityRecordStore& store) {
    return load_security_state(store).breach_check;
}

// Passes a load error on, so that a writer stops instead of taking an unreadable store for an
// empty record and overwriting it.
std::expected<SecurityObject, VaultError> load_security_object(SecurityRecordStore& store) {
    auto loaded = store.load_record(kSecurityRecordName);
    if (!loaded) return std::unexpected(loaded.error());
    return security_object_from_plaintext(*loaded);
}

std::expected<void, VaultError> store_security_object(SecurityRecordStore& store,
                                                      const SecurityObject& object) {
    auto text = security_object_to_plaintext(object);
    // Returns before the store is touched, so a failed serialisation leaves the stored record as
    // it was.
    if (!text) return std::unexpected(text.error());
    return store.store_record(kSecurityRecordName,
                              {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
}

// Returns true if it created the salt, and false, changing nothing, if a nonempty string is
// already there. The object must be a JSON object, since a key is assigned in it; set_breach_check
// and record_dismissal see to that first.
bool ensure_security_salt(SecurityObject& object, std::span<const SecurityItemView> items) {
    const auto existing = object.find("salt");
    if (existing != object.end() && existing->is_string() &&
        !existing->get_ref<const std::string&>().empty()) {
        return false;
    }
    std::array<std::uint8_t, 16> bytes{};
    random_bytes(bytes.data(), bytes.size());
    // The base64 text itself, not the 16 bytes behind it, is the fingerprint key. The typed view
    // hands out the same text, so both sides compute equal fingerprints.
    const std::string salt = base64_encode(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    object["salt"] = salt;

    // Fingerprints made before now used the empty key; carry them over for the known passwords.
    std::map<SecretString, SecretString, SecretTextLess> moved;
    // Maps each old fingerprint to its new one. A fingerprint cannot be turned back into a
    // password, so only those of the given items can be carried over. Two logins with the same
    // password produce the same pair, and the second emplace does nothing.
    for (const auto& item : items) {
        if (item.kind != SecurityItemView::Kind::Login || item.password.empty()) continue;
        moved.emplace(password_fingerprint("", item.password), password_fingerprint(salt, item.password));
    }
    if (moved.empty()) return true;
    // The map is rebuilt because the fingerprints are its keys. Entries with no known password are
    // kept under their old key.
    if (auto breaches = object.find("breaches"); breaches != object.end() && breaches->is_object()) {
        SecurityObject rekeyed = SecurityObject::object();
        for (auto& [fingerprint, result] : breaches->items()) {
            const auto to = moved.find(fingerprint);
            rekeyed[to == moved.end() ? fingerprint : std::string(to->second.view())] = result;
        }
        *breaches = std::move(rekeyed);
    }
    if (auto dismissed = object.find("dismissed"); dismissed != object.end() && dismissed->is_array()) {
        for (auto& d : *dismissed) {
            if (!d.is_object()) continue;
            const auto kind = d.find("kind"), basis = d.find("basis");
            // Entries of the expiry kinds must stay as they are: their basis does not depend on
            // the salt.
            if (kind == d.end() || basis == d.end() || !basis->is_string() || !is_fingerprint_kind(*kind))
                continue;
            // Without this, an alert dismissed earlier would show up again, as its basis would no
            // longer equal the fingerprint computed with the new salt.
            if (const auto to = moved.find(std::string_view(basis->get_ref<const std::string&>()));
                to != moved.end()) {
                *basis = std::string(to->second.view());
            }
        }
    }
    return true;
}

// Switching off also discards the stored breach results; switching on leaves those present in
// place.
void set_breach_check(SecurityObject& object, bool on, std::span<const SecurityItemView> items) {
    if (!object.is_object()) object = SecurityObject::object();
    object["breach_check"] = on;
    // Done before the salt is ensured, so no discarded result is rekeyed.
    if (!on) object["breaches"] = SecurityObject::object();
    ensure_security_salt(object, items);
}

// Loads, edits and stores the record. An error while loading ends it before anything is written.
std::expected<void, VaultError> set_breach_check(SecurityRecordStore& store, bool on,
                                                 std::span<const SecurityItemView> live_items) {
    auto object = load_security_object(store);
    if (!object) return std::unexpected(object.error());
    set_breach_check(*object, on, live_items);
    return store_security_object(store, *object);
}

// Copies the list without the entries for this item and kind. Malformed entries are copied too, so
// an edit does not lose data it cannot read. No "dismissed" array gives an empty list.
std::vector<SecurityObject> dismissals_without(const SecurityObject& object, std::string_view item_id,
                                               AlertKind kind) {
    std::vector<SecurityObject> out;
    const auto dismissed = object.find("dismissed");
    if (dismissed == object.end() || !dismissed->is_array()) return out;
    const SecurityObject kind_value = alert_kind_value(kind);
    for (const auto& d : *dismissed) {
        if (d.is_object()) {
            const auto id = d.find("item_id"), k = d.find("kind");
            // Both fields must be present and equal; if the list holds several matching entries,
            // each is dropped.
            if (id != d.end() && k != d.end() && id->is_string() &&
                id->get_ref<const std::string&>() == item_id && *k == kind_value) {
                continue;
            }
        }
        out.push_back(d);
    }
    return out;
}

// Wrapped as a JSON string so that it can be stored in an entry or compared directly with a stored
// value.
SecurityObject alert_kind_value(AlertKind kind) {
    return SecurityObject(std::string(alert_kind_text(kind)));
}

// The basis has to match as well as item and kind. If Weak was dismissed while the password had
// fingerprint A and the password now has fingerprint B, the old entry no longer applies and the
// alert counts as new.
bool is_dismissed(std::span<const Dismissal> dismissed, const SecurityItemView& item, AlertKind kind,
                  std::string_view basis) {
    // Dismissals hold the item id as text, so the id is converted once, before the loop.
    const std::string id = item_id_text(item.id);
    for (const auto& d : dismissed) {
        if (d.item_id == id && d.kind == kind && d.basis == basis) return true;
    }
    return false;
}

}  // namespace kestrava::vault
