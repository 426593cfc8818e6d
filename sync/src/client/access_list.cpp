// Readers of access lists and conflict bodies, and the last-wins rewriting of parsed values.
#include "kestrava/sync/client/access_list.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::sync {

using namespace wire;
using vault::JsonTree;

// Both key epochs, the wrapped key and the signature are required, so an entry lacking the
// material needed to check or open it is not read as a valid one.
Read read_json(JsonReader& r, EntryJson& o) {
    using T = EntryJson;
    return read_fields(r, o, required("granteeType", &T::grantee_type), required("granteeId", &T::grantee_id),
                       required("permission", &T::permission), required("itemKeyEpoch", &T::item_key_epoch),
                       required("granteeKeyEpoch", &T::grantee_key_epoch),
                       required("wrappedKey", &T::wrapped_key), required("grantedBy", &T::granted_by),
                       required("signature", &T::signature), required("owner", &T::owner));
}

// Only "system" and "members" are optional; the public key has to come with its signature and
// signer.
Read read_json(JsonReader& r, CircleKeyJson& o) {
    using T = CircleKeyJson;
    return read_fields(r, o, required("id", &T::id), required("name", &T::name),
                       required("keyEpoch", &T::key_epoch), required("publicKey", &T::public_key),
                       required("publicKeySignature", &T::public_key_signature),
                       required("signedBy", &T::signed_by), optional("system", &T::system),
                       optional("members", &T::members));
}

// "groups" and "spaces" may be left out, while "people" must be there.
Read read_json(JsonReader& r, AccessListJson& o) {
    using T = AccessListJson;
    return read_fields(r, o, required("item", &T::item), required("entries", &T::entries),
                       required("people", &T::people), optional("groups", &T::groups),
                       optional("spaces", &T::spaces));
}

// "item" and "record" may be null or absent alike.
Read read_json(JsonReader& r, ConflictJson& o) {
    using T = ConflictJson;
    return read_fields(r, o, required("error", &T::error), optional("item", &T::item),
                       optional("record", &T::record));
}

namespace {

// Appends node n of src, with everything below it, to dst, calling itself for nested values.
// Repeated object keys collapse at each depth: the key keeps its first position and takes its last
// value, so {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
void copy_last_wins(const JsonTree& src, JsonTree::Index n, JsonTree& dst) {
    switch (src.kind(n)) {
        case JsonTree::Kind::Null:
            dst.add_null();
            return;
        case JsonTree::Kind::Bool:
            dst.add_bool(src.boolean(n));
            return;
        case JsonTree::Kind::Uint:
            dst.add_uint(src.uint(n));
            return;
        case JsonTree::Kind::Int:
            dst.add_int(src.sint(n));
            return;
        case JsonTree::Kind::Float:
            dst.add_float(src.real(n));
            return;
        case JsonTree::Kind::String:
            // The text is copied into a SecretString, the same type the final output uses.
            dst.add_string(vault::SecretString(src.text(n)));
            return;
        case JsonTree::Kind::Array:
            dst.open_array();
            for (std::size_t i = 0; i < src.size(n); ++i) copy_last_wins(src, src.element(n, i), dst);
            dst.close();
            return;
        case JsonTree::Kind::Object: {
            dst.open_object();
            const std::size_t count = src.size(n);
            // The map and the set below hold views of the keys, not copies, so src must stay
            // unchanged while they are in use.
            std::unordered_map<std::string_view, std::size_t> last;
            // A later index overwrites an earlier one; in the example above "a" ends at 2 and "b"
            // at 1.
            for (std::size_t i = 0; i < count; ++i) last[src.key(n, i)] = i;
            std::unordered_set<std::string_view> written;
            for (std::size_t i = 0; i < count; ++i) {
                const auto key = src.key(n, i);
                // The insert fails for a key already written, which skips its repeats. Without
                // this test the key would be written twice with the same value.
                if (!written.insert(key).second) continue;
                dst.add_key(key);
                // Only the winning value is visited, so values that were overridden never reach
                // dst.
                copy_last_wins(src, src.value(n, last[key]), dst);
            }
            dst.close();
            return;
        }
    }
}

}  // namespace

// Writes the value below root as text after folding repeated keys. The input tree is left
// untouched.
vault::SecretString write_value_last_wins(const JsonTree& tree, JsonTree::Index root) {
    JsonTree folded;
    copy_last_wins(tree, root, folded);
    vault::SecretString out;
    // The copy starts in an empty tree and adds its top value first, so index 0 is the folded
    // root, whatever index root had in the input.
    write_json_tree(folded, 0, out);
    return out;
}

// The kind is tested first, so the search for "entries" runs only on an object.
bool holds_entries(const AnyJson& value) {
    return value.tree.kind(value.root) == JsonTree::Kind::Object && value.tree.find(value.root, "entries");
}

}  // namespace kestrava::sync
