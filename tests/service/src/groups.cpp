// Groups of a space: rename, delete, their items, key rotations, and members with their copies
// of the group key. Wraps and signatures are stored opaque; only shapes and epochs are checked.
#include "circles.hpp"
#include "item_writes.hpp"

namespace kestrava::standin {

// Serves the group endpoints of a space and holds the key rotation that rotate and remove_member
// share. route_groups picks a handler, in_group loads the group with the caller's roles, and the
// handler then checks permission; those that write add an audit line and feed the change to the
// people concerned. apply_group_rotation checks the body, the listed members and the epoch before
// its first write, but not who is asking, so its callers must do that. Handlers that take access
// away must collect visible_pairs before deleting, because feed_lost_items works from that earlier
// picture.
Checked<void> apply_group_rotation(Ctx& c, const IdBytes& group, const Json& body) {
    if (!body.is_object()) return std::unexpected(bad_request());
    KS_TRY(group_id, get_id(body, "groupId"));
    KS_TRY(epoch, get_u64(body, "keyEpoch"));
    KS_TRY(public_key, get_bytes(body, "publicKey", 32));
    KS_TRY(public_key_signature, get_bytes(body, "publicKeySignature", 64));
    KS_TRY(space_key_obj, get_object(body, "spaceKey"));
    // The flag tells whether the entry names a user: the space's copy does not, while the members'
    // copies below do.
    KS_TRY(space_grant, read_circle_grant(*space_key_obj, false));
    KS_TRY(members, get_array(body, "members"));
    // Read here only so that a body without an items array is refused before anything is written;
    // rewrap_circle_items gets the whole body and takes the entries from there.
    KS_TRY(items, get_array(body, "items"));
    (void)items;
    // The body repeats the group's id, so a rotation prepared for one group cannot be applied to
    // another through the wrong path.
    if (group_id != group) return std::unexpected(bad_request());
    std::vector<CircleGrant> grants;
    for (const auto& m : *members) {
        KS_TRY(g, read_circle_grant(m, true));
        // The new key may go only to people who are in the group at this moment. Grants are
        // collected first and stored later, so one stranger in the list refuses the whole rotation
        // with nothing written.
        KS_TRY(in_group, c.db.row("SELECT 1 FROM group_members WHERE group_id = ?1 AND user_id = ?2",
                                  {B(group), B(g.user)}));
        if (!in_group) return std::unexpected(bad_request());
        grants.push_back(std::move(g));
    }
    KS_TRY(row,
           c.db.row("SELECT g.key_epoch, g.space_id, sp.key_epoch FROM groups g JOIN spaces sp ON sp.id = "
                    "g.space_id WHERE g.id = ?1",
                    {B(group)}));
    if (!row) return std::unexpected(not_found());
    // Only the very next epoch is accepted: a group at 4 takes 5. If another rotation got there
    // first, the group is at 5 and the same request is answered with stale_key.
    if (epoch != row->u(0) + 1) return std::unexpected(refuse(409, "stale_key"));
    KS_CHECK(rewrap_circle_items(c, "group", group, body, epoch));
    for (const auto& g : grants) KS_CHECK(put_group_user_key(c, group, g, epoch));
    KS_CHECK(put_group_space_key(c, group, row->id(1), row->u(2), epoch, space_grant));
    const IdBytes me = c.session ? c.session->account_id : IdBytes{};
    // The new key, its signature, its signer and the epoch change in one statement, which also
    // clears rotation_pending because the rotation is now done. A caller that wants the flag to
    // stay set has to write it after this call, as remove_member does.
    KS_CHECK(c.db.run(
        "UPDATE groups SET key_epoch = ?2, public_key = ?3, public_key_signature = ?4, signed_by = ?5, "
        "rotation_pending = 0 WHERE id = ?1",
        {B(group), I(epoch), B(public_key), B(public_key_signature), B(me)}));
    return {};
}

namespace {

// What a handler knows once in_group has succeeded. It is a snapshot: name and key_epoch do not
// follow a rename or rotation made later in the same request. space_role is set by then, while
// group_role stays empty for a caller outside the group.
struct InGroup {
    Session session;
    IdBytes group{};
    IdBytes space{};
    std::string name;
    std::uint64_t key_epoch = 0;
    // Deleting such a group, or putting a member into it, also refreshes the space's everyone
    // flag.
    bool system = false;
    std::optional<std::string> space_role;  // the caller's
    std::optional<std::string> group_role;  // the caller's
};

// The hostile mode "deleted_group" names this group and its deletion was asked for.
bool deleted_but_listed(const Ctx& c, const IdBytes& group) {
    const Json* kept = c.st.mode("deleted_group");
    // "deleted" is absent until remove sets it in the mode's settings, so with the mode on but no
    // deletion yet the group behaves as usual.
    return kept && kept->value("groupId", std::string()) == id_text(group) && kept->value("deleted", false);
}

// The group of the path with the caller's standing; 404 when unknown, 403 for an outsider.
Checked<InGroup> in_group(Ctx& c) {
    KS_TRY(s, require_session(c));
    // route_groups has made sure that there are at least three segments before any handler runs.
    KS_TRY(group, parse_id(c.seg[2]));
    KS_TRY(row, c.db.row("SELECT space_id, name, key_epoch, system FROM groups WHERE id = ?1", {B(group)}));
    // In the hostile mode the row of a deleted group is still in the table, so the row alone would
    // not give the 404.
    if (!row || deleted_but_listed(c, group)) return std::unexpected(not_found());
    // The values follow the order of the struct's fields; both roles start empty and are filled in
    // below.
    InGroup g{s, group, row->id(0), row->s(1), row->u(2), row->i(3) != 0, {}, {}};
    KS_TRY(space_role_now, space_role(c, g.space, s.account_id));
    // Belonging to the space is what counts here, not belonging to the group; handlers make the
    // finer checks themselves.
    if (!space_role_now) return std::unexpected(forbidden());
    g.space_role = space_role_now;
    KS_TRY(role, c.db.row("SELECT role FROM group_members WHERE group_id = ?1 AND user_id = ?2",
                          {B(group), B(s.account_id)}));
    if (role) g.group_role = role->s(0);
    return g;
}

bool admin_of(const InGroup& g) {
    // Looks at the role in the space alone. A manager of the group does not pass, so handlers that
    // admit managers test group_role as well.
    return g.space_role && is_admin(*g.space_role);
}

// The group's id and its name as the line's details.
OJson group_of(const InGroup& g) {
    return OJson{{"group", id_text(g.group)}, {"name", g.name}};
}

// Whoever can open the group key now: a user grant at its epoch, or an admin who holds the
// space key that the group's space grant is made for.
Checked<bool> holds_group_key(Ctx& c, const InGroup& g) {
    // The copy must be at the group's current epoch: someone whose copy is from epoch 4 no longer
    // counts as holding the key once the group is at 5.
    KS_TRY(own, c.db.row("SELECT 1 FROM group_key_grants WHERE group_id = ?1 AND grantee_type = 'user' AND "
                         "grantee_id = ?2 AND key_epoch = ?3",
                         {B(g.group), B(g.session.account_id), I(g.key_epoch)}));
    if (own) return true;
    // The way through the space's copy is open to admins only, so a manager without a current copy
    // of their own stops here.
    if (!admin_of(g)) return false;
    KS_TRY(via_space, c.db.row("SELECT 1 FROM group_key_grants k JOIN spaces sp ON sp.id = k.grantee_id AND "
                               "sp.key_epoch = k.key_epoch JOIN space_key_grants s ON s.space_id = sp.id AND "
                               "s.user_id = ?2 AND s.key_epoch = sp.key_epoch WHERE k.group_id = ?1 AND "
                               "k.grantee_type = 'space' AND k.grantee_key_epoch = ?3",
                               {B(g.group), B(g.session.account_id), I(g.key_epoch)}));
    return via_space.has_value();
}

Answer rename(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(name, get_text(body, "name"));
    KS_TRY(g, in_group(c));
    if (!admin_of(g)) return std::unexpected(forbidden());
    KS_CHECK(c.db.run("UPDATE groups SET name = ?2 WHERE id = ?1", {B(g.group), T(name)}));
    // g.name still holds the old name, so the details are written out with the new one instead of
    // coming from group_of.
    KS_CHECK(audit(c, g.space, "group.renamed", "group", g.group,
                   OJson{{"group", id_text(g.group)}, {"name", name}}));
    KS_CHECK(feed_space(c, g.space));
    return no_content();
}

Answer remove(Ctx& c) {
    KS_TRY(g, in_group(c));
    if (!admin_of(g)) return std::unexpected(forbidden());
    KS_TRY(before, visible_pairs(c, g.space));
    // Item grants, key copies and member rows go in either case; only the groups row may stay
    // behind, for the hostile mode below.
    KS_CHECK(
        c.db.run("DELETE FROM item_grants WHERE grantee_type = 'group' AND grantee_id = ?1", {B(g.group)}));
    KS_CHECK(c.db.run("DELETE FROM group_key_grants WHERE group_id = ?1", {B(g.group)}));
    KS_CHECK(c.db.run("DELETE FROM group_members WHERE group_id = ?1", {B(g.group)}));
    // A hostile service keeps listing the deleted group, as waiting for a rotation, while its
    // own endpoints answer that it is not there.
    auto kept = c.st.hostile.find("deleted_group");
    if (kept != c.st.hostile.end() && kept->second.value("groupId", std::string()) == id_text(g.group)) {
        // deleted_but_listed reads this mark, so from now on in_group answers 404 although the row
        // remains.
        kept->second["deleted"] = true;
        KS_CHECK(c.db.run("UPDATE groups SET rotation_pending = 1 WHERE id = ?1", {B(g.group)}));
    } else {
        KS_CHECK(c.db.run("DELETE FROM groups WHERE id = ?1", {B(g.group)}));
    }
    // g was read before the deletion, so the id and name are still at hand for the audit line.
    KS_CHECK(audit(c, g.space, "group.deleted", "group", g.group, group_of(g)));
    if (g.system) KS_CHECK(refresh_everyone_pending(c, g.space));
    KS_CHECK(feed_space(c, g.space));
    KS_CHECK(feed_lost_items(c, before));
    return no_content();
}

Answer items(Ctx& c) {
    KS_TRY(g, in_group(c));
    KS_TRY(holds, holds_group_key(c, g));
    // An admin may list the items even without being able to open the group key; a plain member
    // whose copy is from an older epoch may not.
    if (!holds && !admin_of(g)) return std::unexpected(forbidden());
    KS_TRY(list, circle_items(c, "group", g.group));
    return json_answer(listed_items_json(list));
}

Answer rotate(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(g, in_group(c));
    // group_role is empty for an admin who is not in the group; an empty optional simply compares
    // unequal to "manager", so no separate test is needed.
    if (!admin_of(g) && g.group_role != "manager") return std::unexpected(forbidden());
    KS_CHECK(apply_group_rotation(c, g.group, body));
    KS_CHECK(audit(c, g.space, "group.key_rotated", "group", g.group, group_of(g)));
    KS_CHECK(feed_space(c, g.space));
    return no_content();
}

Answer put_member(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(role, get_text(body, "role"));
    KS_TRY(key_obj, get_object(body, "key"));
    KS_TRY(key_epoch, get_u64(*key_obj, "keyEpoch"));
    KS_TRY(grant, read_circle_grant(*key_obj, false));
    if (role != "member" && role != "manager") return std::unexpected(bad_request());
    KS_TRY(g, in_group(c));
    KS_TRY(user, parse_id(c.seg[4]));
    KS_TRY(holds, holds_group_key(c, g));
    if (!holds) return std::unexpected(forbidden());
    KS_TRY(target_role, space_role(c, g.space, user));
    // Only someone who already has a role in the space can be put into one of its groups.
    if (!target_role) return std::unexpected(not_found());
    // The copy must be of the key as it stands: with the group at 5, a copy sent for epoch 4 is
    // refused, since it would not open anything current.
    if (key_epoch != g.key_epoch) return std::unexpected(refuse(409, "stale_key"));
    // Read before the upsert overwrites it, as the earlier role picks the audit line: no row means
    // member_added, "member" turned into "manager" means role_changed, and the same role again
    // means key_given.
    KS_TRY(before, c.db.row("SELECT role FROM group_members WHERE group_id = ?1 AND user_id = ?2",
                            {B(g.group), B(user)}));
    KS_CHECK(
        c.db.run("INSERT INTO group_members(group_id, user_id, role) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(group_id, user_id) DO UPDATE SET role = ?3",
                 {B(g.group), B(user), T(role)}));
    // The key entry was read without a user, so the recipient is filled in from the path.
    grant.user = user;
    KS_CHECK(put_group_user_key(c, g.group, grant, key_epoch));
    OJson details = group_of(g);
    details["role"] = role;
    if (!before) {
        KS_CHECK(audit(c, g.space, "group.member_added", "user", user, details));
    } else if (before->s(0) != role) {
        KS_CHECK(audit(c, g.space, "group.role_changed", "user", user, details));
    } else {
        KS_CHECK(audit(c, g.space, "group.key_given", "user", user, details));
    }
    if (g.system) KS_CHECK(refresh_everyone_pending(c, g.space));
    KS_CHECK(feed_space(c, g.space));
    // Items granted to the group reach the new key holder.
    KS_TRY(list, circle_items(c, "group", g.group));
    for (const auto& i : list) KS_CHECK(feed(c, user, "item", id_text(i.item)));
    return no_content();
}

Answer remove_member(Ctx& c) {
    KS_TRY(g, in_group(c));
    KS_TRY(user, parse_id(c.seg[4]));
    const bool leave = user == g.session.account_id;
    std::optional<Json> rotation;
    // Only a leaver may come without a body. Removing someone else has to bring the rotation that
    // replaces the key they knew, so an empty body goes to parse_object and fails there.
    if (!leave || !c.req.body.empty()) {
        KS_TRY(body, parse_object(c.req.body));
        rotation = std::move(body);
    }
    if (!leave && !admin_of(g) && g.group_role != "manager") return std::unexpected(forbidden());
    KS_TRY(member, c.db.row("SELECT 1 FROM group_members WHERE group_id = ?1 AND user_id = ?2",
                            {B(g.group), B(user)}));
    // Someone who is not in the group ends here, before any key changes.
    if (!member) return std::unexpected(not_found());
    KS_TRY(before, visible_pairs(c, g.space));
    // A hostile service keeps the removed person listed, and asks for the group's rotation again.
    const bool relisted = !leave && relisted_member(c, user);
    if (!relisted)
        KS_CHECK(c.db.run("DELETE FROM group_members WHERE group_id = ?1 AND user_id = ?2",
                          {B(g.group), B(user)}));
    // The condition names no epoch, so copies for old epochs go as well, and they go even when the
    // hostile mode keeps the member row.
    KS_CHECK(c.db.run(
        "DELETE FROM group_key_grants WHERE group_id = ?1 AND grantee_type = 'user' AND grantee_id = ?2",
        {B(g.group), B(user)}));
    if (rotation) {
        // Runs after the member row is gone, so a body that still wraps the new key for the
        // removed person is refused.
        KS_CHECK(apply_group_rotation(c, g.group, *rotation));
        KS_CHECK(audit(c, g.space, "group.key_rotated", "group", g.group, group_of(g)));
    }
    // Someone who leaves without a rotation still knew the key, so the group is marked as waiting
    // for a new one. For a relisted member the mark must come after the rotation, which has just
    // cleared it.
    if (!rotation || relisted)
        KS_CHECK(c.db.run("UPDATE groups SET rotation_pending = 1 WHERE id = ?1", {B(g.group)}));
    KS_CHECK(audit(c, g.space, leave ? "group.left" : "group.member_removed", "user", user, group_of(g)));
    KS_CHECK(feed(c, user, "changed", "spaces"));
    KS_CHECK(feed_space(c, g.space));
    KS_CHECK(feed_lost_items(c, before));
    return no_content();
}

}  // namespace

Answer route_groups(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& seg = c.seg;
    const std::size_t n = seg.size();
    // The length is tested before seg[1] is read, and handlers rely on these counts when they use
    // seg[2] and seg[4]. DELETE with three segments removes the group, with five a single member.
    if (n >= 3 && seg[1] == "groups") {
        if (n == 3 && m == "PATCH") return rename(c);
        if (n == 3 && m == "DELETE") return remove(c);
        if (n == 4 && seg[3] == "items" && m == "GET") return items(c);
        if (n == 4 && seg[3] == "rotate" && m == "POST") return rotate(c);
        if (n == 5 && seg[3] == "members" && m == "PUT") return put_member(c);
        if (n == 5 && seg[3] == "members" && m == "DELETE") return remove_member(c);
    }
    // A known path with another method falls through to here too, and the caller learns from the
    // flag that no group route took it.
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
