// Space invitations: sent by admins with the inviter's signature and an optional everyone grant,
// listed for the invitee's e-mail, accepted (joining the space and its everyone group) or
// declined; expiry, family limits and stale keys are refused. Signatures are stored opaque.
#include "circles.hpp"

namespace kestrava::standin {

namespace {

// The whole body is parsed before in_space looks at the space, so a malformed request is refused
// before the space is looked up. Nothing joins here: the call stores one row, and accept later
// turns it into a membership.
Answer invite(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(id, get_id(body, "id"));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(role, get_text(body, "role"));
    KS_TRY(space_epoch, get_u64(body, "spaceKeyEpoch"));
    KS_TRY(signature, get_bytes(body, "signature", 64));
    KS_TRY(everyone, get_optional_object(body, "everyone"));
    // The epoch is kept outside the block because it can be compared only after the everyone group
    // has been loaded. The grant itself is read just to refuse a malformed one now; accept reads
    // it again from the stored text.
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
    // The inviter must have worked with the space's current key: with the space at epoch 4, a
    // request carrying 3 gets stale_key. The epoch is stored with the invitation, so accept can
    // repeat the test.
    if (space_epoch != in.row.u(3)) return std::unexpected(refuse(409, "stale_key"));
    KS_TRY(group, c.db.row("SELECT key_epoch FROM groups WHERE space_id = ?1 AND system = 1", {B(in.space)}));
    // Without an everyone grant this test is skipped. A grant sent for a space that has no system
    // group is refused the same way as one with an old epoch.
    if (everyone_epoch && (!group || group->u(0) != *everyone_epoch))
        return std::unexpected(refuse(409, "stale_key"));
    // Open invitations take up seats beside the members, so 3 members and 2 unexpired invitations
    // count as 5. An invitation past its expiry frees its seat even while its row is still stored.
    // The comparison is >= because the new invitation is not yet in the count.
    if (in.row.s(2) == "family") {
        KS_TRY(count,
               c.db.row("SELECT (SELECT COUNT(*) FROM space_members WHERE space_id = ?1) + "
                        "(SELECT COUNT(*) FROM space_invitations WHERE space_id = ?1 AND expires_at > ?2)",
                        {B(in.space), I(c.now)}));
        if (count->i(0) >= kFamilyLimit) return std::unexpected(refuse(409, "family_full"));
    }
    // The everyone object is stored whole as JSON text, or as NULL when none was sent, which is
    // how accept tells the two cases apart.
    KS_CHECK(c.db.run(
        "INSERT INTO space_invitations(id, space_id, email, role, space_key_epoch, signature, inviter_id, "
        "everyone_grant, sent_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {B(id), B(in.space), T(email), T(role), I(space_epoch), B(signature), B(in.session.account_id),
         everyone ? T(everyone->dump()) : N(), I(c.now), I(c.now + kSpaceInvitationLifeMs)}));
    KS_CHECK(
        audit(c, in.space, "invitation.created", "invitation", id, OJson{{"email", email}, {"role", role}}));
    // The address need not belong to an account yet. In that case no feed row is written, and the
    // invitation shows up through the e-mail match in invitations once an account with that
    // address asks.
    KS_TRY(invitee, load_account_by_email(c, email));
    if (invitee) KS_CHECK(feed(c, invitee->id, "changed", "invitations"));
    KS_CHECK(feed(c, in.session.account_id, "changed", "spaces"));
    return no_content();
}

Answer revoke_invitation(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(id, parse_id(c.seg[4]));
    // The space is part of the lookup, so an invitation id of another space is answered as not
    // found. The e-mail is read before the row goes, since the audit entry and the invitee's feed
    // both need it.
    KS_TRY(row, c.db.row("SELECT email FROM space_invitations WHERE id = ?1 AND space_id = ?2",
                         {B(id), B(in.space)}));
    if (!row) return std::unexpected(not_found());
    KS_CHECK(c.db.run("DELETE FROM space_invitations WHERE id = ?1", {B(id)}));
    KS_CHECK(audit(c, in.space, "invitation.revoked", "invitation", id, OJson{{"email", row->s(0)}}));
    KS_TRY(invitee, load_account_by_email(c, row->s(0)));
    if (invitee) KS_CHECK(feed(c, invitee->id, "changed", "invitations"));
    return no_content();
}

// Bad invitations: a changed inviter signature, a short space key or a role the client does not
// know; with "index", only the invitation at that place of the list.
void spoil_invitation(Ctx& c, OJson& inv, std::size_t index) {
    const Json* m = c.st.mode("bad_invitations");
    if (!m) return;
    // An index that is not an unsigned number matches no invitation, so nothing is spoiled. With
    // index 1, the second entry of the answer is the one changed.
    if (m->contains("index") &&
        (!(*m)["index"].is_number_unsigned() || (*m)["index"].get<std::size_t>() != index))
        return;
    const std::string what = m->value("what", std::string("signature"));
    if (what == "signature") {
        // Flipping the lowest bit of the first byte, such as 0x40 to 0x41, keeps the length, so
        // the result still decodes and fails only when the signature is verified.
        Bytes sig = *from_b64(inv["signature"].get<std::string>());
        sig[0] ^= 0x01;
        inv["signature"] = b64(sig);
    } else if (what == "short_key") {
        Bytes key = *from_b64(inv["space"]["publicKey"].get<std::string>());
        key.pop_back();
        inv["space"]["publicKey"] = b64(key);
    } else if (what == "role") {
        // invite refuses this role, so it cannot come from a stored invitation.
        inv["role"] = "manager";
    }
}

Answer invitations(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(me, load_account(c, s.account_id));
    // Expired rows are filtered out here, not deleted. The key epoch and public key come from the
    // space as it is now, while the epoch the invitation was made for stays in its own row and is
    // compared in accept.
    KS_TRY(
        rows,
        c.db.rows("SELECT i.id, i.email, i.role, sp.id, sp.name, sp.key_epoch, sp.public_key, i.inviter_id, "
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
        inv["space"] = OJson{
            {"id", id_text(r.id(3))}, {"name", r.s(4)}, {"keyEpoch", r.u(5)}, {"publicKey", b64(r.b(6))}};
        inv["invitedBy"] = std::move(*inviter);
        inv["signature"] = b64(r.b(8));
        inv["expiresAt"] = time_text(r.i(9));
        // This runs before the push, while list.size() is still the place the entry will take.
        // Rows skipped for a missing inviter therefore do not count towards the index.
        spoil_invitation(c, inv, list.size());
        list.push_back(std::move(inv));
    }
    return json_answer(OJson{{"invitations", std::move(list)}});
}

// The invitation of the path addressed to the caller's e-mail, with its space.
Checked<Row> own_invitation(Ctx& c, const Session& s) {
    KS_TRY(id, parse_id(c.seg[2]));
    KS_TRY(me, load_account(c, s.account_id));
    // The callers read these columns by position, so a change of their order must be carried into
    // accept and decline. An invitation sent to someone else looks like an unknown id. Expiry is
    // left to accept, which lets decline remove an expired invitation too.
    KS_TRY(row,
           c.db.row("SELECT i.id, i.space_id, i.role, i.space_key_epoch, i.everyone_grant, i.expires_at, "
                    "sp.key_epoch, i.email FROM space_invitations i JOIN spaces sp ON sp.id = i.space_id "
                    "WHERE i.id = ?1 AND i.email = ?2 COLLATE NOCASE",
                    {B(id), T(me->email)}));
    if (!row) return std::unexpected(not_found());
    return std::move(*row);
}

Answer accept(Ctx& c) {
    KS_TRY(s, require_session(c));
    // An absent body counts as an empty object, but a body that is sent must still parse as one.
    KS_TRY(body, parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body)));
    (void)body;
    KS_TRY(inv, own_invitation(c, s));
    const IdBytes space = inv.id(1);
    if (c.now > inv.i(5)) return std::unexpected(refuse(410, "expired"));
    KS_TRY(member, space_role(c, space, s.account_id));
    if (member) return std::unexpected(refuse(409, "already_member"));
    // Column 3 is the epoch at the time of inviting and column 6 the space's epoch now. An
    // invitation made at epoch 2 cannot be accepted once the space has moved to 3.
    if (inv.u(3) != inv.u(6)) return std::unexpected(refuse(409, "stale_key"));
    KS_CHECK(
        c.db.run("INSERT INTO space_members(space_id, user_id, role, confirmed, joined_at) "
                 "VALUES (?1, ?2, ?3, 0, ?4)",
                 {B(space), B(s.account_id), T(inv.s(2)), I(c.now)}));
    KS_TRY(everyone,
           c.db.row("SELECT id, key_epoch FROM groups WHERE space_id = ?1 AND system = 1", {B(space)}));
    if (everyone) {
        // OR IGNORE leaves an existing membership row as it is instead of failing the whole call.
        KS_CHECK(
            c.db.run("INSERT OR IGNORE INTO group_members(group_id, user_id, role) VALUES (?1, ?2, 'member')",
                     {B(everyone->id(0)), B(s.account_id)}));
        if (!inv.null(4)) {
            const Json grant_json = Json::parse(inv.s(4), nullptr, false);
            // If the group's key has moved on since the invitation, say from epoch 1 to 2, the
            // stored grant is passed over. The person still joins the space and the group, just
            // without a key grant from here.
            KS_TRY(grant, read_circle_grant(grant_json, false));
            // The inviter's copy of the everyone key, kept as it was made for the invitee.
            if (grant_json.value("keyEpoch", std::uint64_t{0}) == everyone->u(1)) {
                grant.user = s.account_id;
                // This must come before the invitation is deleted below, because the inviter's id
                // is read from that row and recorded as the one who wrapped the key.
                KS_TRY(inviter,
                       c.db.row("SELECT inviter_id FROM space_invitations WHERE id = ?1", {B(inv.id(0))}));
                KS_CHECK(
                    c.db.run("INSERT OR REPLACE INTO group_key_grants(group_id, grantee_type, grantee_id, "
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
    // The pending state is refreshed after the membership and any key grant are written, so that
    // it is worked out from both.
    KS_CHECK(refresh_everyone_pending(c, space));
    KS_CHECK(feed_space(c, space));
    KS_CHECK(feed(c, s.account_id, "changed", "invitations"));
    return no_content();
}

// No expiry, membership or key test applies, since declining just drops the row.
Answer decline(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(inv, own_invitation(c, s));
    KS_CHECK(c.db.run("DELETE FROM space_invitations WHERE id = ?1", {B(inv.id(0))}));
    KS_CHECK(audit(c, inv.id(1), "invitation.declined", "invitation", inv.id(0), OJson{{"email", inv.s(7)}}));
    KS_CHECK(feed(c, s.account_id, "changed", "invitations"));
    return no_content();
}

}  // namespace

// matched tells the caller whether this table owned the request. It stays true when a handler
// itself answers not found, and turns false when the path or method fits no line here.
Answer route_invitations(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& seg = c.seg;
    const std::size_t n = seg.size();
    if (n >= 4 && seg[1] == "spaces" && seg[3] == "invitations") {
        if (n == 4 && m == "POST") return invite(c);
        if (n == 5 && m == "DELETE") return revoke_invitation(c);
    }
    if (n == 2 && seg[1] == "invitations" && m == "GET") return invitations(c);
    if (n == 4 && seg[1] == "invitations" && seg[3] == "accept" && m == "POST") return accept(c);
    if (n == 4 && seg[1] == "invitations" && seg[3] == "decline" && m == "POST") return decline(c);
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
