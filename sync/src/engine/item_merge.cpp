// The three-way merge of item JSON and the value form of an item.
#include "kestrava/sync/engine/item_merge.hpp"

#include <string>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::sync {

namespace {

using Kind = nlohmann::detail::value_t;

// A static object, so that member can return a reference that stays valid.
const ItemJsonValue& null_value() {
    static const ItemJsonValue kNull;
    return kNull;
}

// The member of an object, or null when the value is no object or lacks the key.
const ItemJsonValue& member(const ItemJsonValue& object, std::string_view key) {
    if (!object.is_object()) return null_value();
    for (const auto& [k, v] : object.items())
        if (std::string_view(k.data(), k.size()) == key) return v;
    return null_value();
}

// Tells a member holding null from a missing one, which member reports alike.
bool has_member(const ItemJsonValue& object, std::string_view key) {
    for (const auto& [k, v] : object.items())
        if (std::string_view(k.data(), k.size()) == key) return true;
    return false;
}

// The server's icon wins only with a strictly later date, or when the local one has no readable
// date. A tie, or a server icon without a date, keeps the local one.
bool later_icon(const ItemJsonValue& server, const ItemJsonValue& local) {
    const auto s = site_icon_fetched_at(server);
    if (!s) return false;
    const auto l = site_icon_fetched_at(local);
    return !l || *s > *l;
}

// Decides key by key: a side that left the base value alone yields to the side that changed it.
// With base 1, local 1 and server 3 the result is 3. Keys found only in base are never visited, so
// a member removed on both sides stays removed.
ItemJsonValue merge_objects(const ItemJsonValue& base, const ItemJsonValue& local,
                            const ItemJsonValue& server, bool prefer_local, bool& conflict) {
    ItemJsonValue out = ItemJsonValue::object();
    auto visit = [&](std::string_view key) {
        const ItemJsonValue& b = member(base, key);
        const ItemJsonValue& l = member(local, key);
        const ItemJsonValue& s = member(server, key);
        const ItemJsonValue* chosen = &l;
        // Declared outside the branches because chosen may point at it until the push below.
        ItemJsonValue inner;
        // The local updated_at is kept without counting as a conflict, even when both sides
        // changed it.
        if (key == "updated_at" || json_equal(l, s) || json_equal(s, b)) {
            chosen = &l;
        } else if (json_equal(l, b)) {
            chosen = &s;
        } else if (key == "content" && l.is_object() && s.is_object()) {
            // Merging inside content lets edits to different fields both survive. The conflict
            // flag is passed by reference, so a clash in there marks the whole item.
            inner = merge_objects(b.is_object() ? b : null_value(), l, s, prefer_local, conflict);
            chosen = &inner;
        } else if (key == "site_icon") {
            chosen = later_icon(s, l) ? &s : &l;
        } else {
            // Both sides changed the value differently: with base "A", local "B" and server "C",
            // prefer_local gives "B", otherwise "C", and the conflict is reported either way.
            chosen = prefer_local ? &l : &s;
            conflict = true;
        }
        // Null stands for an absent member, so a removal that wins is carried out by writing
        // nothing.
        if (chosen->is_null()) return;
        out.push_back(typename ItemJsonValue::object_t::value_type(
            typename ItemJsonValue::string_t(key.data(), key.size()), *chosen));
    };
    // Local keys come first in their own order, then those only the server has; skipping shared
    // keys keeps each from being visited twice.
    for (const auto& [k, v] : local.items()) visit(std::string_view(k.data(), k.size()));
    for (const auto& [k, v] : server.items()) {
        const std::string_view key(k.data(), k.size());
        if (!has_member(local, key)) visit(key);
    }
    return out;
}

}  // namespace

// Types must match exactly, so 1 and 1.0 differ. Array order counts, while the order of object
// members does not.
bool json_equal(const ItemJsonValue& a, const ItemJsonValue& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Kind::null:
        case Kind::discarded:
            return true;
        case Kind::boolean:
            return a.get<bool>() == b.get<bool>();
        case Kind::number_unsigned:
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        case Kind::number_integer:
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        case Kind::number_float:
            return a.get<double>() == b.get<double>();
        case Kind::string:
            return *a.get_ptr<const ItemJsonValue::string_t*>() ==
                   *b.get_ptr<const ItemJsonValue::string_t*>();
        case Kind::binary:
            return a == b;
        case Kind::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!json_equal(a[i], b[i])) return false;
            return true;
        }
        case Kind::object: {
            if (a.size() != b.size()) return false;
            for (const auto& [k, v] : a.items()) {
                const std::string_view key(k.data(), k.size());
                // The has_member test matters for nulls: {"x":null} and {"y":null} have the same
                // size, and member alone would return null for the missing "x" and call them
                // equal.
                if (!has_member(b, key) || !json_equal(v, member(b, key))) return false;
            }
            return true;
        }
    }
    return false;
}

std::optional<ItemJsonValue> parse_item_json_value(std::string_view text) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    ItemJsonValue value = ItemJsonValue::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::expected<ItemJsonValue, vault::VaultError> item_json_value(const vault::Item& item) {
    auto text = vault::item_to_json(item);  // a SecretString: wiped when it goes out of scope
    if (!text) return std::unexpected(std::move(text.error()));
    const std::string_view view = text->view();
    try {
        return ItemJsonValue::parse(view.begin(), view.end());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(vault::VaultError::serialization(e.what()));
    }
}

// Goes back through text so that the item reader applies its own checks; a value it rejects, or
// one that cannot be dumped, gives nullopt.
std::optional<vault::Item> item_from_json(const ItemJsonValue& value) {
    try {
        const auto text = value.dump();  // zeroing allocator: wiped when released
        auto item = vault::read_item_json(std::string_view(text.data(), text.size()));
        if (!item) return std::nullopt;
        return std::move(*item);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

MergedItemJson merge_item_json(const ItemJsonValue& base, const ItemJsonValue& local,
                               const ItemJsonValue& server, bool prefer_local) {
    // Without two objects there is nothing to merge by key: one side is taken whole and reported
    // as a conflict, even if both are equal.
    if (!local.is_object() || !server.is_object()) return {prefer_local ? local : server, true};
    MergedItemJson out;
    // With no usable base, each base member reads as null. A key on one side only is then kept as
    // an addition, and differing values clash.
    out.value =
        merge_objects(base.is_object() ? base : null_value(), local, server, prefer_local, out.conflict);
    return out;
}

// The icon reader works on text, so the value is dumped first, and that text must outlive the
// reader. Any failure gives nullopt, which later_icon treats as having no date.
std::optional<std::int64_t> site_icon_fetched_at(const ItemJsonValue& value) {
    try {
        const auto text = value.dump();
        vault::JsonReader reader(std::string_view(text.data(), text.size()));
        auto icon = vault::read_site_icon_json(reader);
        if (!icon) return std::nullopt;
        return icon->fetched_at;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrava::sync
