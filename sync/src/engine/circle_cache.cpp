// Writing the circle cache and the helpers of the pull's circle step.
#include "kestrava/sync/engine/circle_cache.hpp"

#include <map>
#include <utility>

#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/json/json_writer.hpp"
#include "sync_failures.hpp"
#include "write_scope.hpp"

namespace kestrava::sync {

namespace {

using detail::db_failure;

using Writer = vault::JsonWriter<vault::JsonSecretStringSink>;

void id_value(Writer& w, const IdBytes& id) {
    w.string(uuid_text(id));
}

// The caller has already written the key, so a value must follow in both cases: an empty optional
// becomes an explicit null, not a missing member.
template <typename T, typename F>
void nullable(Writer& w, const std::optional<T>& v, F&& write) {
    if (v)
        write(*v);
    else
        w.null();
}

// Shared by the item's own key and, for groups, the space key. The grantee's epoch is the one
// optional part and is written as null when absent.
void key_wrap(Writer& w, const KeyWrapJson& k) {
    w.begin_object();
    w.plain_key("keyEpoch");
    w.uint(k.key_epoch);
    w.plain_key("granteeKeyEpoch");
    nullable(w, k.grantee_key_epoch, [&](std::uint64_t e) { w.uint(e); });
    w.plain_key("wrappedKey");
    w.bytes(k.wrapped_key);
    w.plain_key("wrappedBy");
    id_value(w, k.wrapped_by);
    w.plain_key("signature");
    w.bytes(k.signature);
    w.end_object();
}

// Builds the text in a SecretString through the sink, then returns it as an ordinary std::string,
// the form in which store_circles compares and stores it.
template <typename F>
std::string write_with(F&& fill) {
    vault::SecretString text;
    vault::JsonSecretStringSink sink{text};
    Writer w(sink);
    fill(w);
    return std::string(text.view());
}

// The circles whose records carry a key wrapped for the account.
template <typename Spaces, typename Groups>
std::set<IdBytes> keyed_ids(const Spaces& spaces, const Groups& groups) {
    std::set<IdBytes> out;
    for (const auto& s : spaces)
        if (s.key) out.insert(s.id);
    // A group counts when either wrap is there: its own key or the space key it carries.
    for (const auto& g : groups)
        if (g.key || g.space_key) out.insert(g.id);
    return out;
}

// Swaps the cached rows as one unit: the deletes and inserts share a write scope, and commit is
// reached only when each of them succeeded. Any failed statement returns before it.
vault::db::SqlResult<void> replace_rows(vault::db::Connection& c,
                                        const std::vector<vault::db::CircleRow>& old_rows,
                                        const std::vector<vault::db::CircleRow>& new_rows) {
    auto scope = detail::WriteScope::begin(c);
    if (!scope) return std::unexpected(scope.error());
    // A circle whose JSON changed is in both lists under the same kind and id. Its old row has to
    // go first, because the insert below is a plain one that does not update an existing row.
    for (const auto& row : old_rows) {
        auto del = c.cached("DELETE FROM server_circles WHERE kind = ?1 AND id = ?2");
        if (!del) return std::unexpected(del.error());
        if (auto b = del->bind_text(1, row.kind); !b) return b;
        if (auto b = del->bind_blob(2, row.id); !b) return b;
        if (auto done = del->run(); !done) return done;
    }
    for (const auto& row : new_rows) {
        auto ins = c.cached("INSERT INTO server_circles (kind, id, json) VALUES (?1, ?2, ?3)");
        if (!ins) return std::unexpected(ins.error());
        if (auto b = ins->bind_text(1, row.kind); !b) return b;
        if (auto b = ins->bind_blob(2, row.id); !b) return b;
        if (auto b = ins->bind_text(3, row.json); !b) return b;
        if (auto done = ins->run(); !done) return done;
    }
    return scope->commit();
}

}  // namespace

// The member order is part of the result: store_circles compares this text with the stored row, so
// reordering or renaming members here makes unchanged circles look different and rewrites the
// cache. The reader behind read_cached_circles must understand any such change too.
std::string write_space_json(const SpaceJson& s) {
    return write_with([&](Writer& w) {
        w.begin_object();
        w.plain_key("id");
        id_value(w, s.id);
        w.plain_key("name");
        w.string(s.name);
        w.plain_key("role");
        w.string(s.role);
        w.plain_key("keyEpoch");
        w.uint(s.key_epoch);
        w.plain_key("publicKey");
        w.bytes(s.public_key);
        w.plain_key("publicKeySignature");
        w.bytes(s.public_key_signature);
        w.plain_key("signedBy");
        id_value(w, s.signed_by);
        w.plain_key("rotationPending");
        w.boolean(s.rotation_pending);
        w.plain_key("plan");
        nullable(w, s.plan, [&](const std::string& p) { w.string(p); });
        w.plain_key("policies");
        w.begin_object();
        w.plain_key("confirmMembers");
        w.boolean(s.policies.confirm_members);
        w.plain_key("memberExport");
        w.boolean(s.policies.member_export);
        w.plain_key("defaultToSpace");
        w.boolean(s.policies.default_to_space);
        w.end_object();
        // Null here means the account holds no wrapped key for this space, and keyed_ids then
        // leaves the space out.
        w.plain_key("key");
        nullable(w, s.key, [&](const KeyWrapJson& k) { key_wrap(w, k); });
        w.plain_key("everyonePending");
        w.boolean(s.everyone_pending);
        w.end_object();
    });
}

// Follows the same rule as write_space_json: fixed member order, nulls written out, because the
// text itself is compared.
std::string write_group_json(const GroupJson& g) {
    return write_with([&](Writer& w) {
        w.begin_object();
        w.plain_key("id");
        id_value(w, g.id);
        w.plain_key("spaceId");
        id_value(w, g.space_id);
        w.plain_key("name");
        w.string(g.name);
        w.plain_key("keyEpoch");
        w.uint(g.key_epoch);
        w.plain_key("publicKey");
        w.bytes(g.public_key);
        w.plain_key("publicKeySignature");
        w.bytes(g.public_key_signature);
        w.plain_key("signedBy");
        id_value(w, g.signed_by);
        w.plain_key("rotationPending");
        w.boolean(g.rotation_pending);
        w.plain_key("system");
        w.boolean(g.system);
        w.plain_key("role");
        nullable(w, g.role, [&](const std::string& r) { w.string(r); });
        w.plain_key("key");
        nullable(w, g.key, [&](const KeyWrapJson& k) { key_wrap(w, k); });
        // Independent of "key": a group record may carry both wraps, one of them, or neither.
        w.plain_key("spaceKey");
        nullable(w, g.space_key, [&](const KeyWrapJson& k) { key_wrap(w, k); });
        w.end_object();
    });
}

// The result tells whether the set of circles with a key for the account changed, not whether rows
// were written. A renamed space is rewritten in the cache and still yields false.
SyncResult<bool> store_circles(vault::db::OpenVault& vault, const std::vector<SpaceJson>& spaces,
                               const std::vector<GroupJson>& groups) {
    // Comes before any row is touched, so when remembering the keys fails the cached circles stay
    // as they were.
    if (auto pinned = remember_circle_keys(vault, spaces, groups); !pinned)
        return std::unexpected(pinned.error());
    // Has to be read before replace_rows runs; afterwards the old set would be gone and nothing
    // would ever seem changed.
    auto cached = read_cached_circles(vault);
    if (!cached) return std::unexpected(std::move(cached.error()));
    // Only ids are compared. With A cached and A and B now keyed the result is true; if A merely
    // has a new key epoch, it is false.
    const bool changed = keyed_ids(cached->spaces, cached->groups) != keyed_ids(spaces, groups);

    // Keyed by (kind, id): the order of list_circles, and one row per circle.
    std::map<std::pair<std::string, IdBytes>, std::string> wanted;
    // When a list names the same id twice, the later entry wins. The kind in the key keeps a space
    // and a group with equal ids apart, and "group" sorts before "space".
    for (const auto& s : spaces) wanted.insert_or_assign({"space", s.id}, write_space_json(s));
    for (const auto& g : groups) wanted.insert_or_assign({"group", g.id}, write_group_json(g));
    std::vector<vault::db::CircleRow> new_rows;
    new_rows.reserve(wanted.size());
    for (auto& [key, json] : wanted) new_rows.push_back({key.first, key.second, std::move(json)});

    auto stored = vault::db::list_circles(vault);
    if (!stored) return std::unexpected(SyncError::vault(std::move(stored.error())));
    // The usual pull brings nothing new, and this return then avoids the write altogether. The
    // comparison depends on both lists having the same order, which the map provides.
    if (*stored == new_rows) return changed;
    if (auto written = replace_rows(vault.connection, *stored, new_rows); !written)
        return db_failure(written.error());
    return changed;
}

// System groups come solely from the second list: one that appears only in the first is dropped.
// With groups A and S (system) and system groups S and T, the result is A, S, T. Ids are not
// compared, so a group not marked system in the first list and present in the second appears
// twice.
std::vector<GroupJson> merge_group_lists(const std::vector<GroupJson>& groups,
                                         const std::vector<GroupJson>& system_groups) {
    std::vector<GroupJson> out;
    out.reserve(groups.size() + system_groups.size());
    for (const auto& g : groups)
        if (!g.system) out.push_back(g);
    for (const auto& g : system_groups) {
        out.push_back(g);
        // The flag is set on the copy whatever the entry said, so later code can rely on it for
        // the whole second list.
        out.back().system = true;
    }
    return out;
}

// Gathers the ids whose signatures the records depend on: the signer of each public key, and
// whoever wrapped each key that is present. The set folds repeated ids into one.
std::set<IdBytes> collect_circle_signers(const std::vector<SpaceJson>& spaces,
                                         const std::vector<GroupJson>& groups) {
    std::set<IdBytes> out;
    for (const auto& s : spaces) {
        out.insert(s.signed_by);
        if (s.key) out.insert(s.key->wrapped_by);
    }
    for (const auto& g : groups) {
        out.insert(g.signed_by);
        if (g.key) out.insert(g.key->wrapped_by);
        if (g.space_key) out.insert(g.space_key->wrapped_by);
    }
    return out;
}

}  // namespace kestrava::sync
