// Shared spaces: creation, details, rules, deletion, members and their roles, invitations, space
// key rotations, outside access and the activity log, plus the per-account SpaceJson and the
// circle lists of every sync answer. Keys, wraps and signatures are stored opaque.
#include <set>

#include "circles.hpp"
#include "item_writes.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::standin {

Checked<void> purge_item(Ctx& c, const IdBytes& item);

bool is_admin(std::string_view role) { return role == "admin" || role == "owner"; }

Checked<std::optional<std::string>> space_role(Ctx& c, const IdBytes& space, const IdBytes& user) {
    KS_TRY(row, c.db.row("SELECT role FROM space_members WHERE space_id = ?1 AND user_id = ?2", {B(space), B(user)}));
    if (!row) return std::optional<std::string>{};
    return std::optional(row->s(0));
}

Checked<InSpace> in_space(Ctx& c, std::size_t at, bool admin) {
    KS_TRY(s, require_session(c));
    KS_TRY(space, parse_id(c.seg.at(at)));
    KS_TRY(row, c.db.row("SELECT " + std::string(kSpaceColumns) + " FROM spaces WHERE id = ?1", {B(space)}));
    if (!row) return std::unexpected(not_found());
    KS_TRY(role, space_role(c, space, s.account_id));
    if (!role || (admin && !is_admin(*role))) return std::unexpected(forbidden());
    return InSpace{s, space, *role, std::move(*row)};
}

Checked<CircleGrant> read_circle_grant(const Json& obj, bool with_user) {
    CircleGrant g;
    if (!obj.is_object()) return std::unexpected(bad_request());
    if (with_user) {
        KS_TRY(user, get_id(obj, "userId"));
        g.user = user;
    }
    KS_TRY(wrapped, get_bytes(obj, "wrappedKey"));
    KS_TRY(signature, get_bytes(obj, "signature", 64));
    if (!valid_wrapped_key(wrapped)) return std::unexpected(bad_request());
    if (obj.contains("granteeKeyEpoch") && !obj["granteeKeyEpoch"].is_null()) {
        KS_TRY(epoch, get_u64(obj, "granteeKeyEpoch"));
        g.grantee_key_epoch = epoch;
    }
    g.wrapped_key = std::move(wrapped);
    g.signature = std::move(signature);
    return g;
}

namespace {

Checked<std::uint64_t> grantee_epoch(Ctx& c, const CircleGrant& g) {
    if (g.grantee_key_epoch) return *g.grantee_key_epoch;
    KS_TRY(account, load_account(c, g.user));
    if (!account || account->deleted) return std::unexpected(bad_request());
    return account->identity_epoch;
}

IdBytes caller(Ctx& c) { return c.session ? c.session->account_id : IdBytes{}; }

}  // namespace

Checked<void> put_space_key(Ctx& c, const IdBytes& space, const CircleGrant& g, std::uint64_t key_epoch) {
    KS_TRY(epoch, grantee_epoch(c, g));
    return c.db.run("INSERT INTO space_key_grants(space_id, user_id, key_epoch, grantee_key_epoch, wrapped_key, "
                    "wrapped_by, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                    "ON CONFLICT(space_id, user_id, key_epoch) DO UPDATE SET grantee_key_epoch = ?4, "
                    "wrapped_key = ?5, wrapped_by = ?6, signature = ?7",
                    {B(space), B(g.user), I(key_epoch), I(epoch), B(g.wrapped_key), B(caller(c)), B(g.signature)});
}

Checked<void> put_group_user_key(Ctx& c, const IdBytes& group, const CircleGrant& g, std::uint64_t key_epoch) {
    KS_TRY(epoch, grantee_epoch(c, g));
    return c.db.run("INSERT INTO group_key_grants(group_id, grantee_type, grantee_id, key_epoch, grantee_key_epoch, "
                    "wrapped_key, wrapped_by, signature) VALUES (?1, 'user', ?2, ?3, ?4, ?5, ?6, ?7) "
                    "ON CONFLICT(group_id, grantee_type, grantee_id, key_epoch) DO UPDATE SET "
                    "grantee_key_epoch = ?4, wrapped_key = ?5, wrapped_by = ?6, signature = ?7",
                    {B(group), B(g.user), I(key_epoch), I(epoch), B(g.wrapped_key), B(caller(c)), B(g.signature)});
}

// The space's grant of a group key is kept under the space key epoch it was made for; its
// grantee epoch column holds the group key epoch it wraps.
Checked<void> put_group_space_key(Ctx& c, const IdBytes& group, const IdBytes& space, std::uint64_t space_epoch,
                                  std::uint64_t group_epoch, const CircleGrant& g) {
    return c.db.run("INSERT INTO group_key_grants(group_id, grantee_type, grantee_id, key_epoch, grantee_key_epoch, "
                    "wrapped_key, wrapped_by, signature) VALUES (?1, 'space', ?2, ?3, ?4, ?5, ?6, ?7) "
                    "ON CONFLICT(group_id, grantee_type, grantee_id, key_epoch) DO UPDATE SET "
                    "grantee_key_epoch = ?4, wrapped_key = ?5, wrapped_by = ?6, signature = ?7",
                    {B(group), B(space), I(space_epoch), I(group_epoch), B(g.wrapped_key), B(caller(c)),
                     B(g.signature)});
}

Checked<void> audit(Ctx& c, const IdBytes& space, std::string_view action, std::string_view target_type,
                    std::optional<IdBytes> target, OJson details) {
    const IdBytes actor = caller(c);
    return c.db.run("INSERT INTO audit(id, space_id, actor_id, action, target_type, target_id, details, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    {B(random_id()), B(space), c.session ? B(actor) : N(), T(action),
                     target_type.empty() ? N() : T(target_type), target ? B(*target) : N(),
                     details.empty() ? N() : T(details.dump()), I(c.now)});
}

Checked<void> feed_space(Ctx& c, const IdBytes& space) {
    KS_TRY(members, c.db.rows("SELECT user_id FROM space_members WHERE space_id = ?1", {B(space)}));
    for (const auto& m : members) KS_CHECK(feed(c, m.id(0), "changed", "spaces"));
    return {};
}

Checked<std::vector<std::pair<IdBytes, IdBytes>>> visible_pairs(Ctx& c, const IdBytes& space) {
    KS_TRY(items, c.db.rows("SELECT id FROM items WHERE owner_type = 'space' AND owner_id = ?1 "
                            "UNION SELECT item_id FROM item_grants WHERE grantee_type = 'space' AND grantee_id = ?1 "
                            "UNION SELECT g.item_id FROM item_grants g JOIN groups gr ON gr.id = g.grantee_id "
                            "WHERE g.grantee_type = 'group' AND gr.space_id = ?1",
                            {B(space)}));
    std::vector<std::pair<IdBytes, IdBytes>> out;
    for (const auto& r : items) {
        KS_TRY(viewers, item_viewers(c, r.id(0)));
        for (const auto& v : viewers) out.emplace_back(v, r.id(0));
    }
    return out;
}

Checked<void> feed_lost_items(Ctx& c, const std::vector<std::pair<IdBytes, IdBytes>>& before) {
    for (const auto& [user, item] : before) {
        KS_TRY(row, load_item(c, item));
        KS_TRY(level, row ? item_level(c, item, user) : Checked<Level>(Level::None));
        if (level == Level::None) KS_CHECK(feed(c, user, "removed", id_text(item)));
    }
    return {};
}

Checked<void> refresh_everyone_pending(Ctx& c, const IdBytes& space) {
    KS_TRY(group, c.db.row("SELECT id, key_epoch FROM groups WHERE space_id = ?1 AND system = 1", {B(space)}));
    bool pending = true;
    if (group) {
        KS_TRY(lacking, c.db.row("SELECT COUNT(*) FROM space_members m JOIN spaces sp ON sp.id = m.space_id "
                                 "WHERE m.space_id = ?1 AND (sp.confirm_members = 0 OR m.confirmed = 1) "
                                 "AND NOT EXISTS (SELECT 1 FROM group_key_grants k WHERE k.group_id = ?2 AND "
                                 "k.grantee_type = 'user' AND k.grantee_id = m.user_id AND k.key_epoch = ?3)",
                                 {B(space), B(group->id(0)), I(group->i(1))}));
        pending = lacking->i(0) > 0;
    }
    return c.db.run("UPDATE spaces SET everyone_pending = ?2 WHERE id = ?1", {B(space), I(pending ? 1 : 0)});
}

Checked<std::vector<CircleItem>> circle_items(Ctx& c, std::string_view type, const IdBytes& circle) {
    KS_TRY(rows, c.db.rows("SELECT g.item_id, g.permission, i.key_epoch FROM item_grants g JOIN items i "
                           "ON i.id = g.item_id WHERE g.grantee_type = ?1 AND g.grantee_id = ?2 ORDER BY i.rowid",
                           {T(type), B(circle)}));
    std::vector<CircleItem> out;
    for (const auto& r : rows) out.push_back(CircleItem{r.id(0), r.s(1), r.u(2)});
    return out;
}

OJson listed_items_json(const std::vector<CircleItem>& items) {
    OJson list = OJson::array();
    for (const auto& i : items) {
        list.push_back(OJson{{"itemId", id_text(i.item)}, {"keyEpoch", i.key_epoch}, {"permission", i.permission}});
    }
    return OJson{{"items", std::move(list)}};
}

Checked<void> rewrap_circle_items(Ctx& c, std::string_view type, const IdBytes& circle, const Json& body,
                                  std::uint64_t new_epoch) {
    KS_TRY(list, get_array(body, "items"));
    KS_TRY(held, circle_items(c, type, circle));
    struct Rewrap {
        IdBytes item{};
        std::uint64_t item_epoch = 0;
        Bytes wrapped, signature;
    };
    std::vector<Rewrap> rewraps;
    for (const auto& e : *list) {
        if (!e.is_object()) return std::unexpected(bad_request());
        KS_TRY(item, get_id(e, "itemId"));
        KS_TRY(epoch, get_u64(e, "itemKeyEpoch"));
        KS_TRY(wrapped, get_bytes(e, "wrappedKey"));
        KS_TRY(signature, get_bytes(e, "signature", 64));
        if (!valid_wrapped_key(wrapped)) return std::unexpected(bad_request());
        rewraps.push_back(Rewrap{item, epoch, std::move(wrapped), std::move(signature)});
    }
    // Exactly the listed items at the epochs they have now: anything else means the listing the
    // client rotated from is out of date.
    if (rewraps.size() != held.size()) return std::unexpected(refuse(409, "stale_key"));
    for (const auto& r : rewraps) {
        auto it = std::find_if(held.begin(), held.end(), [&](const CircleItem& h) { return h.item == r.item; });
        if (it == held.end() || it->key_epoch != r.item_epoch) return std::unexpected(refuse(409, "stale_key"));
    }
    for (const auto& r : rewraps) {
        KS_CHECK(c.db.run("UPDATE item_grants SET item_key_epoch = ?4, grantee_key_epoch = ?5, wrapped_key = ?6, "
                          "granted_by = ?7, signature = ?8 WHERE item_id = ?1 AND grantee_type = ?2 AND grantee_id = ?3",
                          {B(r.item), T(type), B(circle), I(r.item_epoch), I(new_epoch), B(r.wrapped), B(caller(c)),
                           B(r.signature)}));
    }
    return {};
}

Checked<void> apply_space_rotation(Ctx& c, const IdBytes& space, const Json& body) {
    if (!body.is_object()) return std::unexpected(bad_request());
    KS_TRY(epoch, get_u64(body, "keyEpoch"));
    KS_TRY(public_key, get_bytes(body, "publicKey", 32));
    KS_TRY(public_key_signature, get_bytes(body, "publicKeySignature", 64));
    KS_TRY(admins, get_array(body, "admins"));
    KS_TRY(groups, get_array(body, "groups"));
    KS_TRY(items, get_array(body, "items"));
    (void)items;
    std::vector<CircleGrant> admin_grants;
    for (const auto& a : *admins) {
        KS_TRY(g, read_circle_grant(a, true));
        KS_TRY(role, space_role(c, space, g.user));
        if (!role || !is_admin(*role)) return std::unexpected(bad_request());
        admin_grants.push_back(std::move(g));
    }
    struct GroupWrap {
        IdBytes group{};
        std::uint64_t group_epoch = 0;
        CircleGrant grant;
    };
    std::vector<GroupWrap> group_wraps;
    for (const auto& gj : *groups) {
        if (!gj.is_object()) return std::unexpected(bad_request());
        KS_TRY(group, get_id(gj, "groupId"));
        KS_TRY(group_epoch, get_u64(gj, "keyEpoch"));
        KS_TRY(g, read_circle_grant(gj, false));
        group_wraps.push_back(GroupWrap{group, group_epoch, std::move(g)});
    }
    KS_TRY(current, c.db.row("SELECT key_epoch FROM spaces WHERE id = ?1", {B(space)}));
    if (!current) return std::unexpected(not_found());
    if (epoch != current->u(0) + 1) return std::unexpected(refuse(409, "stale_key"));
    for (const auto& w : group_wraps) {
        KS_TRY(group, c.db.row("SELECT key_epoch FROM groups WHERE id = ?1 AND space_id = ?2", {B(w.group), B(space)}));
        if (!group) return std::unexpected(bad_request());
        if (group->u(0) != w.group_epoch) return std::unexpected(refuse(409, "stale_key"));
    }
    KS_CHECK(rewrap_circle_items(c, "space", space, body, epoch));
    for (const auto& g : admin_grants) KS_CHECK(put_space_key(c, space, g, epoch));
    for (const auto& w : group_wraps) KS_CHECK(put_group_space_key(c, w.group, space, epoch, w.group_epoch, w.grant));
    return c.db.run("UPDATE spaces SET key_epoch = ?2, public_key = ?3, public_key_signature = ?4, signed_by = ?5, "
                    "rotation_pending = 0 WHERE id = ?1",
                    {B(space), I(epoch), B(public_key), B(public_key_signature), B(caller(c))});
}

namespace {

OJson wrap_json(std::uint64_t key_epoch, std::optional<std::uint64_t> grantee_epoch, const Bytes& wrapped,
                const IdBytes& by, const Bytes& signature) {
    OJson w = OJson::object();
    w["keyEpoch"] = key_epoch;
    w["granteeKeyEpoch"] = grantee_epoch ? OJson(*grantee_epoch) : OJson(nullptr);
    w["wrappedKey"] = b64(wrapped);
    w["wrappedBy"] = id_text(by);
    w["signature"] = b64(signature);
    return w;
}

}  // namespace

Checked<OJson> space_json(Ctx& c, const IdBytes& space, const IdBytes& account) {
    KS_TRY(r, c.db.row("SELECT " + std::string(kSpaceColumns) + " FROM spaces WHERE id = ?1", {B(space)}));
    if (!r) return std::unexpected(not_found());
    KS_TRY(role, space_role(c, space, account));
    KS_TRY(key, c.db.row("SELECT key_epoch, grantee_key_epoch, wrapped_key, wrapped_by, signature FROM "
                         "space_key_grants WHERE space_id = ?1 AND user_id = ?2 AND key_epoch = ?3",
                         {B(space), B(account), I(r->i(3))}));
    OJson out = OJson::object();
    out["id"] = id_text(r->id(0));
    out["name"] = r->s(1);
    out["role"] = role.value_or("member");
    out["keyEpoch"] = r->u(3);
    out["publicKey"] = b64(r->b(4));
    out["publicKeySignature"] = b64(r->b(5));
    out["signedBy"] = id_text(r->id(6));
    out["rotationPending"] = r->i(7) != 0;
    out["plan"] = r->s(2);
    out["policies"] = OJson{{"confirmMembers", r->i(9) != 0},
                            {"memberExport", r->i(10) != 0},
                            {"defaultToSpace", r->i(11) != 0}};
    out["key"] = key ? wrap_json(key->u(0), key->u(1), key->b(2), key->id(3), key->b(4)) : OJson(nullptr);
    out["everyonePending"] = r->i(8) != 0;
    return out;
}

Checked<OJson> group_json(Ctx& c, const IdBytes& group, const IdBytes& account) {
    KS_TRY(r, c.db.row("SELECT " + std::string(kGroupColumns) + " FROM groups WHERE id = ?1", {B(group)}));
    if (!r) return std::unexpected(not_found());
    KS_TRY(role, c.db.row("SELECT role FROM group_members WHERE group_id = ?1 AND user_id = ?2", {B(group), B(account)}));
    KS_TRY(key, c.db.row("SELECT key_epoch, grantee_key_epoch, wrapped_key, wrapped_by, signature FROM "
                         "group_key_grants WHERE group_id = ?1 AND grantee_type = 'user' AND grantee_id = ?2 "
                         "AND key_epoch = ?3",
                         {B(group), B(account), I(r->i(3))}));
    KS_TRY(space_key, c.db.row("SELECT k.key_epoch, k.wrapped_key, k.wrapped_by, k.signature FROM group_key_grants k "
                               "JOIN spaces sp ON sp.id = k.grantee_id AND sp.key_epoch = k.key_epoch "
                               "WHERE k.group_id = ?1 AND k.grantee_type = 'space'",
                               {B(group)}));
    OJson out = OJson::object();
    out["id"] = id_text(r->id(0));
    out["spaceId"] = id_text(r->id(1));
    out["name"] = r->s(2);
    out["keyEpoch"] = r->u(3);
    out["publicKey"] = b64(r->b(4));
    out["publicKeySignature"] = b64(r->b(5));
    out["signedBy"] = id_text(r->id(6));
    out["rotationPending"] = r->i(7) != 0;
    out["role"] = role ? OJson(role->s(0)) : OJson(nullptr);
    out["key"] = key ? wrap_json(key->u(0), key->u(1), key->b(2), key->id(3), key->b(4)) : OJson(nullptr);
    out["spaceKey"] = space_key
                          ? wrap_json(space_key->u(0), std::nullopt, space_key->b(1), space_key->id(2), space_key->b(3))
                          : OJson(nullptr);
    out["system"] = r->i(8) != 0;
    return out;
}

namespace {

// Forged circles: each setting changes one thing of what the account is sent.
void forge_circles(Ctx& c, OJson& spaces, OJson& groups) {
    const Json* m = c.st.mode("forged_circles");
    if (!m) return;
    const std::string what = m->value("what", std::string("unknown_signer"));
    auto all = [&](auto&& fn) {
        for (auto& s : spaces) fn(s);
        for (auto& g : groups) fn(g);
    };
    if (what == "unknown_signer") {
        for (auto& s : spaces) s["signedBy"] = id_text(random_id());
    } else if (what == "unknown_wrapper") {
        all([](OJson& circle) {
            if (circle["key"].is_object()) circle["key"]["wrappedBy"] = id_text(random_id());
        });
    } else if (what == "mismatched_key") {
        // Another public key, signed by the test's own choice when it gives one.
        const std::string key = m->value("publicKey", b64(random_bytes(32)));
        const std::string sig = m->value("publicKeySignature", std::string());
        for (auto& s : spaces) {
            if (!s["key"].is_object()) continue;
            s["publicKey"] = key;
            if (!sig.empty()) s["publicKeySignature"] = sig;
        }
    } else if (what == "system_group") {
        for (auto& g : groups) {
            if (!g["system"].get<bool>()) {
                g["system"] = true;
                break;
            }
        }
    }
}

}  // namespace

Checked<void> add_circle_lists(Ctx& c, OJson& out, const IdBytes& account) {
    OJson spaces = OJson::array(), groups = OJson::array(), everyone = OJson::array();
    KS_TRY(rows, c.db.rows("SELECT sp.id FROM spaces sp JOIN space_members m ON m.space_id = sp.id "
                           "WHERE m.user_id = ?1 ORDER BY sp.rowid",
                           {B(account)}));
    for (const auto& r : rows) {
        KS_TRY(s, space_json(c, r.id(0), account));
        spaces.push_back(std::move(s));
        KS_TRY(gs, c.db.rows("SELECT id, system FROM groups WHERE space_id = ?1 ORDER BY rowid", {B(r.id(0))}));
        for (const auto& g : gs) {
            KS_TRY(gj, group_json(c, g.id(0), account));
            (g.i(1) != 0 ? everyone : groups).push_back(std::move(gj));
        }
    }
    forge_circles(c, spaces, groups);
    out["spaces"] = std::move(spaces);
    out["groups"] = std::move(groups);
    out["everyone"] = std::move(everyone);
    return {};
}

namespace {

Answer list_spaces(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(rows, c.db.rows("SELECT sp.id, sp.name, m.role, (SELECT COUNT(*) FROM space_members x WHERE x.space_id = "
                           "sp.id), (SELECT user_id FROM space_members o WHERE o.space_id = sp.id AND o.role = 'owner' "
                           "ORDER BY joined_at, rowid LIMIT 1) FROM spaces sp JOIN space_members m ON m.space_id = sp.id "
                           "WHERE m.user_id = ?1 ORDER BY sp.name, sp.rowid",
                           {B(s.account_id)}));
    OJson list = OJson::array();
    for (const auto& r : rows) {
        OJson sp = OJson::object();
        sp["id"] = id_text(r.id(0));
        sp["name"] = r.s(1);
        sp["role"] = r.s(2);
        if (!r.null(4)) {
            KS_TRY(owner, load_account(c, r.id(4)));
            if (owner) {
                OJson o = {{"id", id_text(owner->id)}, {"email", owner->email}};
                if (owner->name) o["name"] = *owner->name;
                if (owner->avatar_version) o["avatarVersion"] = *owner->avatar_version;
                sp["owner"] = std::move(o);
            }
        }
        sp["members"] = r.i(3);
        list.push_back(std::move(sp));
    }
    return json_answer(OJson{{"spaces", std::move(list)}});
}

Answer create_space(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(id, get_id(body, "id"));
    KS_TRY(name, get_text(body, "name"));
    KS_TRY(plan, get_text(body, "plan"));
    KS_TRY(public_key, get_bytes(body, "publicKey", 32));
    KS_TRY(signature, get_bytes(body, "publicKeySignature", 64));
    KS_TRY(key_obj, get_object(body, "key"));
    KS_TRY(grant, read_circle_grant(*key_obj, false));
    grant.user = s.account_id;
    KS_TRY(dup, c.db.row("SELECT 1 FROM spaces WHERE id = ?1", {B(id)}));
    if (dup) return std::unexpected(refuse(409, "already_exists"));
    KS_CHECK(c.db.run("INSERT INTO spaces(id, name, plan, key_epoch, public_key, public_key_signature, signed_by, "
                      "everyone_pending) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, 1)",
                      {B(id), T(name), T(plan), B(public_key), B(signature), B(s.account_id)}));
    KS_CHECK(c.db.run("INSERT INTO space_members(space_id, user_id, role, confirmed, joined_at) "
                      "VALUES (?1, ?2, 'owner', 1, ?3)",
                      {B(id), B(s.account_id), I(c.now)}));
    KS_CHECK(put_space_key(c, id, grant, 1));
    KS_CHECK(audit(c, id, "space.created", "space", id, OJson{{"name", name}}));
    KS_CHECK(feed_space(c, id));
    return no_content();
}

OJson group_detail_json(const Row& g, const std::vector<Row>& members) {
    OJson list = OJson::array();
    for (const auto& m : members) {
        list.push_back(OJson{{"userId", id_text(m.id(0))}, {"role", m.s(1)}, {"current", m.i(2) != 0}});
    }
    return OJson{{"id", id_text(g.id(0))},
                 {"name", g.s(1)},
                 {"keyEpoch", g.u(2)},
                 {"rotationPending", g.i(3) != 0},
                 {"members", std::move(list)}};
}

// A fresh, validly self-signed key bundle in place of a member's own.
void swap_member_keys(OJson& member) {
    const auto signing = vault::generate_signing_key();
    vault::Key enc;
    randombytes_buf(enc.data(), enc.size());
    const auto enc_pk = vault::x25519_public_key(enc);
    const auto id = parse_id(member["id"].get<std::string>());
    const std::uint64_t epoch = member["identityEpoch"].get<std::uint64_t>();
    if (!signing || !id) return;
    const auto sig = vault::ed25519_sign(*signing, vault::identity_transcript(*id, epoch, enc_pk, signing->public_key()));
    member["encryptionPublicKey"] = b64(enc_pk);
    member["signingPublicKey"] = b64(signing->public_key());
    member["identitySignature"] = b64(sig);
}

Answer space_details(Ctx& c) {
    KS_TRY(in, in_space(c, 2, false));
    const IdBytes me = in.session.account_id;
    IdBytes shown = in.space;
    if (const Json* m = c.st.mode("other_space_id")) {
        // The record of another space, signed as it is, under this space's path.
        if (m->contains("spaceId")) {
            KS_TRY(other, get_id(*m, "spaceId"));
            shown = other;
        } else {
            KS_TRY(other, c.db.row("SELECT id FROM spaces WHERE id <> ?1 ORDER BY rowid", {B(in.space)}));
            if (other) shown = other->id(0);
        }
    }
    KS_TRY(space, space_json(c, shown, me));
    const std::uint64_t epoch = in.row.u(3);
    KS_TRY(member_rows, c.db.rows("SELECT m.user_id, m.role, m.confirmed, EXISTS(SELECT 1 FROM space_key_grants k "
                                  "WHERE k.space_id = m.space_id AND k.user_id = m.user_id AND k.key_epoch = ?2) "
                                  "FROM space_members m WHERE m.space_id = ?1 ORDER BY m.joined_at, m.rowid",
                                  {B(in.space), I(epoch)}));
    const Json* swapped = c.st.mode("swapped_member_keys");
    std::optional<IdBytes> swap_user;
    if (swapped && swapped->contains("userId")) {
        KS_TRY(u, get_id(*swapped, "userId"));
        swap_user = u;
    }
    OJson members = OJson::array();
    for (const auto& r : member_rows) {
        KS_TRY(account, load_account(c, r.id(0)));
        if (!account) continue;
        OJson m = person_json(*account);
        m["role"] = r.s(1);
        m["confirmed"] = r.i(2) != 0;
        m["needsSpaceKey"] = is_admin(r.s(1)) && r.i(3) == 0;
        if (swapped && r.id(0) != me && (!swap_user || *swap_user == r.id(0))) {
            swap_member_keys(m);
            swap_user = r.id(0);
        }
        members.push_back(std::move(m));
    }
    OJson groups = OJson::array();
    OJson everyone = nullptr;
    KS_TRY(group_rows, c.db.rows("SELECT id, name, key_epoch, rotation_pending, system FROM groups WHERE space_id = ?1 "
                                 "ORDER BY rowid",
                                 {B(in.space)}));
    for (const auto& g : group_rows) {
        KS_TRY(gm, c.db.rows("SELECT m.user_id, m.role, EXISTS(SELECT 1 FROM group_key_grants k WHERE k.group_id = "
                             "m.group_id AND k.grantee_type = 'user' AND k.grantee_id = m.user_id AND k.key_epoch = ?2) "
                             "FROM group_members m WHERE m.group_id = ?1 ORDER BY m.rowid",
                             {B(g.id(0)), I(g.i(2))}));
        if (g.i(4) != 0) {
            everyone = group_detail_json(g, gm);
        } else {
            groups.push_back(group_detail_json(g, gm));
        }
    }
    KS_TRY(inv_rows, c.db.rows("SELECT id, email, role, expires_at FROM space_invitations WHERE space_id = ?1 "
                               "ORDER BY sent_at, rowid",
                               {B(in.space)}));
    OJson invitations = OJson::array();
    for (const auto& r : inv_rows) {
        invitations.push_back(OJson{{"id", id_text(r.id(0))},
                                    {"email", r.s(1)},
                                    {"role", r.s(2)},
                                    {"expiresAt", time_text(r.i(3))}});
    }
    OJson out = OJson::object();
    out["space"] = std::move(space);
    out["members"] = std::move(members);
    out["groups"] = std::move(groups);
    out["everyone"] = std::move(everyone);
    out["invitations"] = std::move(invitations);
    return json_answer(out);
}

Answer patch_space(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(policies, get_optional_object(body, "policies"));
    const bool has_name = body.contains("name");
    if (!has_name && !policies) return std::unexpected(bad_request());
    std::optional<std::string> name;
    if (has_name) {
        KS_TRY(n, get_text(body, "name"));
        name = n;
    }
    struct Flag {
        const char* key;
        const char* column;
        std::size_t index;
    };
    static constexpr Flag kFlags[] = {{"confirmMembers", "confirm_members", 9},
                                      {"memberExport", "member_export", 10},
                                      {"defaultToSpace", "default_to_space", 11}};
    if (policies) {
        for (const auto& [key, value] : policies->items()) {
            const bool known = std::any_of(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return key == f.key; });
            if (!known || !value.is_boolean()) return std::unexpected(bad_request());
        }
    }
    KS_TRY(in, in_space(c, 2, true));
    if (name) {
        KS_CHECK(c.db.run("UPDATE spaces SET name = ?2 WHERE id = ?1", {B(in.space), T(*name)}));
        KS_CHECK(audit(c, in.space, "space.renamed", "space", in.space, OJson{{"name", *name}}));
    }
    if (policies) {
        for (const auto& f : kFlags) {
            if (!policies->contains(f.key)) continue;
            const bool on = (*policies)[f.key].get<bool>();
            if (on == (in.row.i(f.index) != 0)) continue;
            KS_CHECK(c.db.run("UPDATE spaces SET " + std::string(f.column) + " = ?2 WHERE id = ?1",
                              {B(in.space), I(on ? 1 : 0)}));
            KS_CHECK(audit(c, in.space, "policy.changed", "space", in.space,
                           OJson{{"policy", f.key}, {"enabled", on}}));
        }
        KS_CHECK(refresh_everyone_pending(c, in.space));
    }
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

Answer delete_space(Ctx& c) {
    KS_TRY(in, in_space(c, 2, false));
    if (in.role != "owner") return std::unexpected(forbidden());
    KS_CHECK(require_reauth(c));
    KS_CHECK(feed_space(c, in.space));
    KS_TRY(before, visible_pairs(c, in.space));
    KS_TRY(owned, c.db.rows("SELECT id FROM items WHERE owner_type = 'space' AND owner_id = ?1", {B(in.space)}));
    for (const auto& r : owned) KS_CHECK(purge_item(c, r.id(0)));
    const Value sp = B(in.space);
    KS_CHECK(c.db.run("DELETE FROM item_grants WHERE (grantee_type = 'space' AND grantee_id = ?1) OR "
                      "(grantee_type = 'group' AND grantee_id IN (SELECT id FROM groups WHERE space_id = ?1))",
                      {sp}));
    KS_CHECK(c.db.run("DELETE FROM group_key_grants WHERE group_id IN (SELECT id FROM groups WHERE space_id = ?1)", {sp}));
    KS_CHECK(c.db.run("DELETE FROM group_members WHERE group_id IN (SELECT id FROM groups WHERE space_id = ?1)", {sp}));
    KS_CHECK(c.db.run("DELETE FROM groups WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM space_key_grants WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM space_invitations WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM space_members WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM audit WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM spaces WHERE id = ?1", {sp}));
    KS_CHECK(feed_lost_items(c, before));
    return no_content();
}

Answer space_items(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(items, circle_items(c, "space", in.space));
    return json_answer(listed_items_json(items));
}

Answer rotate_space(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(in, in_space(c, 2, true));
    KS_CHECK(apply_space_rotation(c, in.space, body));
    KS_CHECK(audit(c, in.space, "space.key_rotated", "space", in.space));
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

Answer create_group(Ctx& c, bool everyone) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(id, get_id(body, "id"));
    std::string name = "Everyone";
    if (!everyone) {
        KS_TRY(n, get_text(body, "name"));
        name = n;
    }
    KS_TRY(public_key, get_bytes(body, "publicKey", 32));
    KS_TRY(signature, get_bytes(body, "publicKeySignature", 64));
    KS_TRY(space_key_obj, get_object(body, "spaceKey"));
    KS_TRY(space_epoch, get_u64(*space_key_obj, "spaceKeyEpoch"));
    KS_TRY(space_grant, read_circle_grant(*space_key_obj, false));
    std::optional<CircleGrant> own;
    std::vector<CircleGrant> members;
    if (!everyone) {
        KS_TRY(key_obj, get_object(body, "key"));
        KS_TRY(g, read_circle_grant(*key_obj, false));
        own = std::move(g);
    } else {
        KS_TRY(list, get_array(body, "members"));
        for (const auto& m : *list) {
            KS_TRY(g, read_circle_grant(m, true));
            members.push_back(std::move(g));
        }
    }
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(dup, c.db.row("SELECT 1 FROM groups WHERE id = ?1 OR (?3 = 1 AND space_id = ?2 AND system = 1)",
                         {B(id), B(in.space), I(everyone ? 1 : 0)}));
    if (dup) return std::unexpected(refuse(409, "already_exists"));
    if (space_epoch != in.row.u(3)) return std::unexpected(refuse(409, "stale_key"));
    for (const auto& m : members) {
        KS_TRY(role, space_role(c, in.space, m.user));
        if (!role) return std::unexpected(bad_request());
    }
    const IdBytes me = in.session.account_id;
    KS_CHECK(c.db.run("INSERT INTO groups(id, space_id, name, key_epoch, public_key, public_key_signature, signed_by, "
                      "system) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7)",
                      {B(id), B(in.space), T(name), B(public_key), B(signature), B(me), I(everyone ? 1 : 0)}));
    KS_CHECK(put_group_space_key(c, id, in.space, space_epoch, 1, space_grant));
    if (own) {
        own->user = me;
        KS_CHECK(c.db.run("INSERT INTO group_members(group_id, user_id, role) VALUES (?1, ?2, 'manager')", {B(id), B(me)}));
        KS_CHECK(put_group_user_key(c, id, *own, 1));
        KS_CHECK(audit(c, in.space, "group.created", "group", id, OJson{{"group", name}}));
    } else {
        // Everyone in the space belongs to its everyone group; the grants say who holds its key.
        KS_CHECK(c.db.run("INSERT INTO group_members(group_id, user_id, role) SELECT ?1, user_id, 'member' "
                          "FROM space_members WHERE space_id = ?2",
                          {B(id), B(in.space)}));
        for (const auto& m : members) KS_CHECK(put_group_user_key(c, id, m, 1));
        KS_CHECK(audit(c, in.space, "group.created", "group", id, OJson{{"group", name}}));
        KS_CHECK(refresh_everyone_pending(c, in.space));
    }
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

Answer invite(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(id, get_id(body, "id"));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(role, get_text(body, "role"));
    KS_TRY(space_epoch, get_u64(body, "spaceKeyEpoch"));
    KS_TRY(signature, get_bytes(body, "signature", 64));
    KS_TRY(everyone, get_optional_object(body, "everyone"));
    std::optional<std::uint64_t> everyone_epoch;
    if (everyone) {
        KS_TRY(epoch, get_u64(*everyone, "keyEpoch"));
        KS_TRY(grant, read_circle_grant(*everyone, false));
        (void)grant;
        everyone_epoch = epoch;
    }
    if (!is_email(email) || (role != "member" && role != "admin")) return std::unexpected(bad_request());
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(dup, c.db.row("SELECT 1 FROM space_invitations WHERE id = ?1", {B(id)}));
    if (dup) return std::unexpected(refuse(409, "already_exists"));
    if (space_epoch != in.row.u(3)) return std::unexpected(refuse(409, "stale_key"));
    KS_TRY(group, c.db.row("SELECT key_epoch FROM groups WHERE space_id = ?1 AND system = 1", {B(in.space)}));
    if (everyone_epoch && (!group || group->u(0) != *everyone_epoch)) return std::unexpected(refuse(409, "stale_key"));
    if (in.row.s(2) == "family") {
        KS_TRY(count, c.db.row("SELECT (SELECT COUNT(*) FROM space_members WHERE space_id = ?1) + "
                               "(SELECT COUNT(*) FROM space_invitations WHERE space_id = ?1 AND expires_at > ?2)",
                               {B(in.space), I(c.now)}));
        if (count->i(0) >= kFamilyLimit) return std::unexpected(refuse(409, "family_full"));
    }
    KS_CHECK(c.db.run("INSERT INTO space_invitations(id, space_id, email, role, space_key_epoch, signature, inviter_id, "
                      "everyone_grant, sent_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                      {B(id), B(in.space), T(email), T(role), I(space_epoch), B(signature), B(in.session.account_id),
                       everyone ? T(everyone->dump()) : N(), I(c.now), I(c.now + kSpaceInvitationLifeMs)}));
    KS_CHECK(audit(c, in.space, "invitation.created", "invitation", id, OJson{{"email", email}, {"role", role}}));
    KS_TRY(invitee, load_account_by_email(c, email));
    if (invitee) KS_CHECK(feed(c, invitee->id, "changed", "invitations"));
    KS_CHECK(feed(c, in.session.account_id, "changed", "spaces"));
    return no_content();
}

Answer revoke_invitation(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(id, parse_id(c.seg[4]));
    KS_TRY(row, c.db.row("SELECT email FROM space_invitations WHERE id = ?1 AND space_id = ?2", {B(id), B(in.space)}));
    if (!row) return std::unexpected(not_found());
    KS_CHECK(c.db.run("DELETE FROM space_invitations WHERE id = ?1", {B(id)}));
    KS_CHECK(audit(c, in.space, "invitation.revoked", "invitation", id, OJson{{"email", row->s(0)}}));
    KS_TRY(invitee, load_account_by_email(c, row->s(0)));
    if (invitee) KS_CHECK(feed(c, invitee->id, "changed", "invitations"));
    return no_content();
}

Checked<std::int64_t> owner_count(Ctx& c, const IdBytes& space) {
    KS_TRY(r, c.db.row("SELECT COUNT(*) FROM space_members WHERE space_id = ?1 AND role = 'owner'", {B(space)}));
    return r->i(0);
}

Checked<bool> holds_space_key(Ctx& c, const IdBytes& space, const IdBytes& user) {
    KS_TRY(r, c.db.row("SELECT 1 FROM space_key_grants k JOIN spaces sp ON sp.id = k.space_id AND "
                       "sp.key_epoch = k.key_epoch WHERE k.space_id = ?1 AND k.user_id = ?2",
                       {B(space), B(user)}));
    return r.has_value();
}

Answer change_role(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(role, get_text(body, "role"));
    KS_TRY(key_obj, get_optional_object(body, "key"));
    KS_TRY(rotation, get_optional_object(body, "rotation"));
    if (role != "member" && role != "admin" && role != "owner") return std::unexpected(bad_request());
    std::optional<CircleGrant> key;
    std::uint64_t key_epoch = 0;
    if (key_obj) {
        KS_TRY(epoch, get_u64(*key_obj, "keyEpoch"));
        KS_TRY(g, read_circle_grant(*key_obj, false));
        key = std::move(g);
        key_epoch = epoch;
    }
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(user, parse_id(c.seg[4]));
    KS_TRY(current, space_role(c, in.space, user));
    if (!current) return std::unexpected(not_found());
    KS_TRY(owners, owner_count(c, in.space));
    if (*current == "owner" && role != "owner" && owners <= 1) return std::unexpected(refuse(409, "last_owner"));
    KS_TRY(held, holds_space_key(c, in.space, user));
    KS_CHECK(c.db.run("UPDATE space_members SET role = ?3 WHERE space_id = ?1 AND user_id = ?2",
                      {B(in.space), B(user), T(role)}));
    if (*current != role) {
        KS_CHECK(audit(c, in.space, "member.role_changed", "user", user, OJson{{"to", role}}));
    }
    if (key) {
        if (key_epoch != in.row.u(3)) return std::unexpected(refuse(409, "stale_key"));
        key->user = user;
        KS_CHECK(put_space_key(c, in.space, *key, key_epoch));
        KS_CHECK(audit(c, in.space, "member.key_given", "user", user));
    }
    if (rotation) {
        KS_CHECK(apply_space_rotation(c, in.space, *rotation));
        KS_CHECK(audit(c, in.space, "space.key_rotated", "space", in.space));
    } else if (role == "member" && held) {
        // A demoted key holder still holds the key: the space asks for a new one.
        KS_CHECK(c.db.run("UPDATE spaces SET rotation_pending = 1 WHERE id = ?1", {B(in.space)}));
    }
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

// Takes the user out of the space: membership, group memberships and every circle key they
// held; groups they were in (and the space, when they held its key) ask for a rotation unless
// `rotated` names them.
Checked<void> drop_member(Ctx& c, const IdBytes& space, const IdBytes& user, const std::set<IdBytes>& rotated,
                          bool space_rotated) {
    KS_TRY(held, holds_space_key(c, space, user));
    KS_TRY(groups, c.db.rows("SELECT m.group_id FROM group_members m JOIN groups g ON g.id = m.group_id "
                             "WHERE g.space_id = ?1 AND m.user_id = ?2",
                             {B(space), B(user)}));
    for (const auto& g : groups) {
        if (rotated.contains(g.id(0))) continue;
        KS_CHECK(c.db.run("UPDATE groups SET rotation_pending = 1 WHERE id = ?1", {B(g.id(0))}));
    }
    if (held && !space_rotated) KS_CHECK(c.db.run("UPDATE spaces SET rotation_pending = 1 WHERE id = ?1", {B(space)}));
    KS_CHECK(c.db.run("DELETE FROM group_key_grants WHERE grantee_type = 'user' AND grantee_id = ?2 AND group_id IN "
                      "(SELECT id FROM groups WHERE space_id = ?1)",
                      {B(space), B(user)}));
    KS_CHECK(c.db.run("DELETE FROM group_members WHERE user_id = ?2 AND group_id IN "
                      "(SELECT id FROM groups WHERE space_id = ?1)",
                      {B(space), B(user)}));
    KS_CHECK(c.db.run("DELETE FROM space_key_grants WHERE space_id = ?1 AND user_id = ?2", {B(space), B(user)}));
    KS_CHECK(c.db.run("DELETE FROM space_members WHERE space_id = ?1 AND user_id = ?2", {B(space), B(user)}));
    return {};
}

Answer remove_member(Ctx& c) {
    KS_TRY(in, in_space(c, 2, false));
    KS_TRY(user, parse_id(c.seg[4]));
    const bool leave = user == in.session.account_id;
    const Json empty = Json::object();
    Json body = empty;
    if (!leave || !c.req.body.empty()) {
        KS_TRY(parsed, parse_object(c.req.body));
        body = std::move(parsed);
    }
    std::vector<const Json*> group_rotations;
    const Json* space_rotation = nullptr;
    if (!leave) {
        KS_TRY(list, get_array(body, "groupRotations"));
        for (const auto& r : *list) {
            if (!r.is_object()) return std::unexpected(bad_request());
            group_rotations.push_back(&r);
        }
        KS_TRY(sr, get_optional_object(body, "spaceRotation"));
        space_rotation = sr;
        if (!is_admin(in.role)) return std::unexpected(forbidden());
    }
    KS_TRY(current, space_role(c, in.space, user));
    if (!current) return std::unexpected(not_found());
    KS_TRY(owners, owner_count(c, in.space));
    if (*current == "owner" && owners <= 1) return std::unexpected(refuse(409, "last_owner"));
    KS_TRY(before, visible_pairs(c, in.space));
    KS_CHECK(feed(c, user, "changed", "spaces"));
    std::set<IdBytes> rotated;
    for (const Json* r : group_rotations) {
        KS_TRY(group, get_id(*r, "groupId"));
        rotated.insert(group);
    }
    KS_CHECK(drop_member(c, in.space, user, rotated, space_rotation != nullptr));
    for (const Json* r : group_rotations) {
        KS_TRY(group, get_id(*r, "groupId"));
        KS_TRY(owned, c.db.row("SELECT 1 FROM groups WHERE id = ?1 AND space_id = ?2", {B(group), B(in.space)}));
        if (!owned) return std::unexpected(bad_request());
        KS_CHECK(apply_group_rotation(c, group, *r));
        KS_CHECK(audit(c, in.space, "group.key_rotated", "group", group));
    }
    if (space_rotation) {
        KS_CHECK(apply_space_rotation(c, in.space, *space_rotation));
        KS_CHECK(audit(c, in.space, "space.key_rotated", "space", in.space));
    }
    KS_CHECK(audit(c, in.space, leave ? "member.left" : "member.removed", "user", user));
    KS_CHECK(refresh_everyone_pending(c, in.space));
    KS_CHECK(feed_space(c, in.space));
    KS_CHECK(feed_lost_items(c, before));
    return no_content();
}

Answer confirm_member(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(epoch, get_u64(body, "identityEpoch"));
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(user, parse_id(c.seg[4]));
    KS_TRY(current, space_role(c, in.space, user));
    if (!current) return std::unexpected(not_found());
    KS_TRY(account, load_account(c, user));
    if (!account || account->identity_epoch != epoch) return std::unexpected(refuse(409, "stale_key"));
    KS_CHECK(c.db.run("UPDATE space_members SET confirmed = 1 WHERE space_id = ?1 AND user_id = ?2",
                      {B(in.space), B(user)}));
    KS_CHECK(audit(c, in.space, "member.confirmed", "user", user));
    KS_CHECK(refresh_everyone_pending(c, in.space));
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

Answer member_items(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(user, parse_id(c.seg[4]));
    KS_TRY(current, space_role(c, in.space, user));
    if (!current) return std::unexpected(not_found());
    KS_TRY(rows, c.db.rows(
                     "SELECT g.item_id, 'user', NULL, g.permission, 1 FROM item_grants g JOIN items i ON i.id = g.item_id "
                     "WHERE i.owner_type = 'space' AND i.owner_id = ?1 AND g.grantee_type = 'user' AND g.grantee_id = ?2 "
                     "UNION ALL SELECT g.item_id, 'group', g.grantee_id, g.permission, EXISTS(SELECT 1 FROM "
                     "group_key_grants k WHERE k.group_id = gr.id AND k.grantee_type = 'user' AND k.grantee_id = ?2 "
                     "AND k.key_epoch = gr.key_epoch) FROM item_grants g JOIN groups gr ON gr.id = g.grantee_id "
                     "JOIN group_members m ON m.group_id = gr.id AND m.user_id = ?2 "
                     "WHERE g.grantee_type = 'group' AND gr.space_id = ?1 "
                     "UNION ALL SELECT g.item_id, 'space', NULL, g.permission, EXISTS(SELECT 1 FROM space_key_grants k "
                     "JOIN spaces sp ON sp.id = k.space_id AND sp.key_epoch = k.key_epoch WHERE k.space_id = ?1 AND "
                     "k.user_id = ?2) FROM item_grants g WHERE g.grantee_type = 'space' AND g.grantee_id = ?1 "
                     "AND ?3 IN ('admin', 'owner')",
                     {B(in.space), B(user), T(*current)}));
    OJson list = OJson::array();
    for (const auto& r : rows) {
        OJson via = {{"type", r.s(1)}};
        if (!r.null(2)) via["id"] = id_text(r.id(2));
        list.push_back(OJson{{"itemId", id_text(r.id(0))},
                             {"via", std::move(via)},
                             {"permission", r.s(3)},
                             {"current", r.i(4) != 0}});
    }
    return json_answer(OJson{{"items", std::move(list)}});
}

constexpr std::string_view kOutsideGrants =
    "FROM item_grants g JOIN items i ON i.id = g.item_id WHERE i.owner_type = 'space' AND i.owner_id = ?1 "
    "AND g.grantee_type = 'user' AND NOT EXISTS (SELECT 1 FROM space_members m WHERE m.space_id = ?1 AND "
    "m.user_id = g.grantee_id)";

Answer outside(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(rows, c.db.rows("SELECT g.grantee_id, g.item_id, g.permission " + std::string(kOutsideGrants) +
                               " ORDER BY g.grantee_id, i.rowid",
                           {B(in.space)}));
    OJson list = OJson::array();
    std::optional<IdBytes> last;
    for (const auto& r : rows) {
        if (!last || *last != r.id(0)) {
            KS_TRY(person, person_by_id(c, r.id(0)));
            if (!person) continue;
            list.push_back(OJson{{"person", std::move(*person)}, {"items", OJson::array()}});
            last = r.id(0);
        }
        list.back()["items"].push_back(OJson{{"itemId", id_text(r.id(1))}, {"permission", r.s(2)}});
    }
    return json_answer(OJson{{"outside", std::move(list)}});
}

Answer remove_outside(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(person, parse_id(c.seg[4]));
    KS_TRY(rows, c.db.rows("SELECT g.item_id " + std::string(kOutsideGrants) + " AND g.grantee_id = ?2",
                           {B(in.space), B(person)}));
    if (rows.empty()) return std::unexpected(not_found());
    for (const auto& r : rows) {
        KS_CHECK(c.db.run("DELETE FROM item_grants WHERE item_id = ?1 AND grantee_type = 'user' AND grantee_id = ?2",
                          {B(r.id(0)), B(person)}));
        KS_CHECK(c.db.run("UPDATE items SET rekey_pending = 1 WHERE id = ?1", {B(r.id(0))}));
        KS_CHECK(feed(c, person, "removed", id_text(r.id(0))));
        KS_CHECK(feed_viewers(c, r.id(0)));
    }
    KS_CHECK(audit(c, in.space, "outside.removed", "user", person));
    return no_content();
}

std::string action_category(std::string_view action) { return std::string(action.substr(0, action.find('.'))); }

Answer audit_page(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    std::optional<IdBytes> actor, target;
    if (c.query.contains("actor")) {
        KS_TRY(a, parse_id(c.query.at("actor")));
        actor = a;
    }
    if (c.query.contains("target")) {
        KS_TRY(t, parse_id(c.query.at("target")));
        target = t;
    }
    std::int64_t before = INT64_MAX;
    if (c.query.contains("cursor")) {
        const auto bytes = from_b64(c.query.at("cursor"));
        if (!bytes || bytes->size() != 8) return std::unexpected(bad_request());
        before = 0;
        for (auto b : *bytes) before = (before << 8) | b;
    }
    const std::string category = c.query.contains("category") ? c.query.at("category") : "";
    const std::string from = c.query.contains("from") ? c.query.at("from") : "";
    const std::string to = c.query.contains("to") ? c.query.at("to") : "";
    KS_TRY(rows, c.db.rows("SELECT rowid, id, actor_id, action, target_type, target_id, details, created_at FROM audit "
                           "WHERE space_id = ?1 AND rowid < ?2 ORDER BY rowid DESC",
                           {B(in.space), I(before)}));
    OJson events = OJson::array();
    std::optional<std::int64_t> next;
    for (const auto& r : rows) {
        if (actor && (r.null(2) || r.id(2) != *actor)) continue;
        if (target && (r.null(5) || r.id(5) != *target)) continue;
        if (!category.empty() && action_category(r.s(3)) != category) continue;
        const std::string at = time_text(r.i(7));
        // The fixed-width time text orders as the times do.
        if ((!from.empty() && at < from) || (!to.empty() && at > to)) continue;
        if (static_cast<std::int64_t>(events.size()) == c.st.audit_page_size) {
            next = r.i(0) + 1;
            break;
        }
        OJson e = OJson::object();
        e["id"] = id_text(r.id(1));
        e["actorId"] = r.null(2) ? OJson(nullptr) : OJson(id_text(r.id(2)));
        e["action"] = r.s(3);
        e["targetType"] = r.null(4) ? OJson(nullptr) : OJson(r.s(4));
        e["targetId"] = r.null(5) ? OJson(nullptr) : OJson(id_text(r.id(5)));
        e["details"] = r.null(6) ? OJson(nullptr) : OJson::parse(r.s(6));
        e["createdAt"] = at;
        events.push_back(std::move(e));
    }
    OJson out = OJson::object();
    out["events"] = std::move(events);
    if (next) {
        Bytes cursor(8);
        for (int k = 7; k >= 0; --k) {
            cursor[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(*next & 0xff);
            *next >>= 8;
        }
        out["next"] = b64(cursor);
    } else {
        out["next"] = nullptr;
    }
    return json_answer(out);
}

// Bad invitations: a changed inviter signature, a short space key or a role the client does not know.
void spoil_invitation(Ctx& c, OJson& inv) {
    const Json* m = c.st.mode("bad_invitations");
    if (!m) return;
    const std::string what = m->value("what", std::string("signature"));
    if (what == "signature") {
        Bytes sig = *from_b64(inv["signature"].get<std::string>());
        sig[0] ^= 0x01;
        inv["signature"] = b64(sig);
    } else if (what == "short_key") {
        Bytes key = *from_b64(inv["space"]["publicKey"].get<std::string>());
        key.pop_back();
        inv["space"]["publicKey"] = b64(key);
    } else if (what == "role") {
        inv["role"] = "manager";
    }
}

Answer invitations(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(me, load_account(c, s.account_id));
    KS_TRY(rows, c.db.rows("SELECT i.id, i.email, i.role, sp.id, sp.name, sp.key_epoch, sp.public_key, i.inviter_id, "
                           "i.signature, i.expires_at FROM space_invitations i JOIN spaces sp ON sp.id = i.space_id "
                           "WHERE i.email = ?1 COLLATE NOCASE AND i.expires_at > ?2 ORDER BY i.sent_at, i.rowid",
                           {T(me->email), I(c.now)}));
    OJson list = OJson::array();
    for (const auto& r : rows) {
        KS_TRY(inviter, person_by_id(c, r.id(7)));
        if (!inviter) continue;
        OJson inv = OJson::object();
        inv["id"] = id_text(r.id(0));
        inv["email"] = r.s(1);
        inv["role"] = r.s(2);
        inv["space"] = OJson{{"id", id_text(r.id(3))},
                             {"name", r.s(4)},
                             {"keyEpoch", r.u(5)},
                             {"publicKey", b64(r.b(6))}};
        inv["invitedBy"] = std::move(*inviter);
        inv["signature"] = b64(r.b(8));
        inv["expiresAt"] = time_text(r.i(9));
        spoil_invitation(c, inv);
        list.push_back(std::move(inv));
    }
    return json_answer(OJson{{"invitations", std::move(list)}});
}

// The invitation of the path addressed to the caller's e-mail, with its space.
Checked<Row> own_invitation(Ctx& c, const Session& s) {
    KS_TRY(id, parse_id(c.seg[2]));
    KS_TRY(me, load_account(c, s.account_id));
    KS_TRY(row, c.db.row("SELECT i.id, i.space_id, i.role, i.space_key_epoch, i.everyone_grant, i.expires_at, "
                         "sp.key_epoch, i.email FROM space_invitations i JOIN spaces sp ON sp.id = i.space_id "
                         "WHERE i.id = ?1 AND i.email = ?2 COLLATE NOCASE",
                         {B(id), T(me->email)}));
    if (!row) return std::unexpected(not_found());
    return std::move(*row);
}

Answer accept(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body)));
    (void)body;
    KS_TRY(inv, own_invitation(c, s));
    const IdBytes space = inv.id(1);
    if (c.now > inv.i(5)) return std::unexpected(refuse(410, "expired"));
    KS_TRY(member, space_role(c, space, s.account_id));
    if (member) return std::unexpected(refuse(409, "already_member"));
    if (inv.u(3) != inv.u(6)) return std::unexpected(refuse(409, "stale_key"));
    KS_CHECK(c.db.run("INSERT INTO space_members(space_id, user_id, role, confirmed, joined_at) "
                      "VALUES (?1, ?2, ?3, 0, ?4)",
                      {B(space), B(s.account_id), T(inv.s(2)), I(c.now)}));
    KS_TRY(everyone, c.db.row("SELECT id, key_epoch FROM groups WHERE space_id = ?1 AND system = 1", {B(space)}));
    if (everyone) {
        KS_CHECK(c.db.run("INSERT OR IGNORE INTO group_members(group_id, user_id, role) VALUES (?1, ?2, 'member')",
                          {B(everyone->id(0)), B(s.account_id)}));
        if (!inv.null(4)) {
            const Json grant_json = Json::parse(inv.s(4), nullptr, false);
            KS_TRY(grant, read_circle_grant(grant_json, false));
            // The inviter's copy of the everyone key, kept as it was made for the invitee.
            if (grant_json.value("keyEpoch", std::uint64_t{0}) == everyone->u(1)) {
                grant.user = s.account_id;
                KS_TRY(inviter, c.db.row("SELECT inviter_id FROM space_invitations WHERE id = ?1", {B(inv.id(0))}));
                KS_CHECK(c.db.run("INSERT OR REPLACE INTO group_key_grants(group_id, grantee_type, grantee_id, "
                                  "key_epoch, grantee_key_epoch, wrapped_key, wrapped_by, signature) "
                                  "VALUES (?1, 'user', ?2, ?3, ?4, ?5, ?6, ?7)",
                                  {B(everyone->id(0)), B(s.account_id), I(everyone->i(1)),
                                   I(grant.grantee_key_epoch.value_or(0)), B(grant.wrapped_key), B(inviter->id(0)),
                                   B(grant.signature)}));
            }
        }
    }
    KS_CHECK(c.db.run("DELETE FROM space_invitations WHERE id = ?1", {B(inv.id(0))}));
    KS_CHECK(audit(c, space, "invitation.accepted", "invitation", inv.id(0),
                   OJson{{"email", inv.s(7)}, {"role", inv.s(2)}}));
    KS_CHECK(refresh_everyone_pending(c, space));
    KS_CHECK(feed_space(c, space));
    KS_CHECK(feed(c, s.account_id, "changed", "invitations"));
    return no_content();
}

Answer decline(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(inv, own_invitation(c, s));
    KS_CHECK(c.db.run("DELETE FROM space_invitations WHERE id = ?1", {B(inv.id(0))}));
    KS_CHECK(audit(c, inv.id(1), "invitation.declined", "invitation", inv.id(0), OJson{{"email", inv.s(7)}}));
    KS_CHECK(feed(c, s.account_id, "changed", "invitations"));
    return no_content();
}

}  // namespace

Answer route_spaces(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& seg = c.seg;
    const std::size_t n = seg.size();
    if (n >= 2 && seg[1] == "spaces") {
        if (n == 2 && m == "GET") return list_spaces(c);
        if (n == 2 && m == "POST") return create_space(c);
        if (n == 3 && m == "GET") return space_details(c);
        if (n == 3 && m == "PATCH") return patch_space(c);
        if (n == 3 && m == "DELETE") return delete_space(c);
        if (n == 4 && seg[3] == "items" && m == "GET") return space_items(c);
        if (n == 4 && seg[3] == "rotate" && m == "POST") return rotate_space(c);
        if (n == 4 && seg[3] == "groups" && m == "POST") return create_group(c, false);
        if (n == 4 && seg[3] == "everyone" && m == "POST") return create_group(c, true);
        if (n == 4 && seg[3] == "invitations" && m == "POST") return invite(c);
        if (n == 5 && seg[3] == "invitations" && m == "DELETE") return revoke_invitation(c);
        if (n == 5 && seg[3] == "members" && m == "PUT") return change_role(c);
        if (n == 5 && seg[3] == "members" && m == "DELETE") return remove_member(c);
        if (n == 6 && seg[3] == "members" && seg[5] == "confirmation" && m == "PUT") return confirm_member(c);
        if (n == 6 && seg[3] == "members" && seg[5] == "items" && m == "GET") return member_items(c);
        if (n == 4 && seg[3] == "outside" && m == "GET") return outside(c);
        if (n == 5 && seg[3] == "outside" && m == "DELETE") return remove_outside(c);
        if (n == 4 && seg[3] == "audit" && m == "GET") return audit_page(c);
    }
    if (n == 2 && seg[1] == "invitations" && m == "GET") return invitations(c);
    if (n == 4 && seg[1] == "invitations" && seg[3] == "accept" && m == "POST") return accept(c);
    if (n == 4 && seg[1] == "invitations" && seg[3] == "decline" && m == "POST") return decline(c);
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
