// Spare-key invitations and keeping, address fixtures, feedback and usage events. Invitation
// signatures are stored and echoed, never checked.
#include <array>

#include "state.hpp"

namespace kestrava::standin {

namespace {

// The echo a hostile service alters: another e-mail or a changed signature byte.
void alter_echo(Ctx& c, OJson& invitation) {
    // With the mode off the invitation goes out as built. With it on, only the JSON of this one
    // answer changes and the stored row keeps its true values, so a client can notice the echo by
    // comparing it with what it sent.
    const Json* m = c.st.mode("altered_invitation_echo");
    if (!m) return;
    if (m->value("what", std::string("email")) == "signature") {
        Bytes sig = *from_b64(invitation["signature"].get<std::string>());
        // Flipping the lowest bit of the first byte (0x40 becomes 0x41) keeps the length, so the
        // result still decodes as a signature of the right size and fails only when it is compared
        // or verified.
        sig[0] ^= 0x01;
        invitation["signature"] = b64(sig);
    } else {
        invitation["email"] = "x" + invitation["email"].get<std::string>();
    }
}

// What managed_item hands to its callers: the session, whose account becomes the owner of a new
// invitation and gets the feed entries, and the item id, already parsed and checked for the Manage
// level.
struct Managed {
    Session session;
    IdBytes item{};
};

// The item of the path, which the caller manages.
Checked<Managed> managed_item(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(item, parse_id(c.seg[2]));
    KS_TRY(row, load_item(c, item));
    // An item that does not exist and one the caller has no access to give the same not_found, so
    // the answer does not tell them apart. Only a caller who holds some level below Manage gets
    // forbidden, which is why the None check has to come first.
    if (!row) return std::unexpected(not_found());
    KS_TRY(level, item_level(c, item, s.account_id));
    if (level == Level::None) return std::unexpected(not_found());
    if (level < Level::Manage) return std::unexpected(forbidden());
    return Managed{s, item};
}

// Feeds the account behind the e-mail, if there is one. An e-mail without an account is a normal
// case and counts as success, so callers may pass the address of any invitation.
Checked<void> tell_invitee(Ctx& c, std::string_view email) {
    KS_TRY(person, load_account_by_email(c, email));
    if (person) KS_CHECK(feed(c, person->id, "changed", "backup"));
    return {};
}

// Reads and checks the whole body first, then the conflicts, and writes only when none is left.
// The row is read back after the insert, so the answer is built by invitation_json from what was
// stored, just as resend_invitation does it.
Answer create_invitation(Ctx& c) {
    KS_TRY(managed, managed_item(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(id, get_id(body, "id"));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(signature, get_bytes(body, "signature", 64));
    KS_TRY(purpose, get_text(body, "purpose"));
    if (!is_email(email) || (purpose != "backup" && purpose != "share"))
        return std::unexpected(bad_request());
    KS_TRY(person, load_account_by_email(c, email));
    // These refusals concern only an e-mail that already has an account. A direct grant on the
    // item refuses either purpose. Without one, "share" is still refused because the account
    // exists, while "backup" goes on, so a keeper may be a registered person.
    if (person) {
        KS_TRY(held, c.db.row("SELECT 1 FROM item_grants WHERE item_id = ?1 AND grantee_type = 'user' "
                              "AND grantee_id = ?2",
                              {B(managed.item), B(person->id)}));
        if (held) return std::unexpected(refuse(409, "already_shared"));
        if (purpose == "share") return std::unexpected(refuse(409, "account_exists"));
    }
    // COUNT(*) yields a row even when nothing matches, so the result is read without a check for
    // absence. The count covers both purposes and includes invitations already agreed to. Because
    // the limit is compared with >=, an item can reach kMaxWaitingInvitations but not pass it.
    KS_TRY(waiting,
           c.db.row("SELECT COUNT(*) FROM backup_invitations WHERE item_id = ?1", {B(managed.item)}));
    if (waiting->i(0) >= kMaxWaitingInvitations) return std::unexpected(refuse(409, "too_many_invitations"));
    // The id is chosen by the client and looked up across all items, so a repeated request ends in
    // already_exists and the first invitation stays as it was.
    KS_TRY(dup, c.db.row("SELECT 1 FROM backup_invitations WHERE id = ?1", {B(id)}));
    if (dup) return std::unexpected(refuse(409, "already_exists"));
    KS_CHECK(
        c.db.run("INSERT INTO backup_invitations(id, item_id, owner_id, email, purpose, signature, sent_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                 {B(id), B(managed.item), B(managed.session.account_id), T(email), T(purpose), B(signature),
                  I(c.now)}));
    KS_CHECK(feed(c, managed.session.account_id, "changed", "backup"));
    KS_CHECK(tell_invitee(c, email));
    KS_TRY(row,
           c.db.row("SELECT " + std::string(kInvitationColumns) + " FROM backup_invitations WHERE id = ?1",
                    {B(id)}));
    KS_TRY(invitation, invitation_json(c, *row));
    alter_echo(c, invitation);
    return json_answer(OJson{{"invitation", std::move(invitation)}});
}

// Both the id and the item must match, so an invitation of another item is not_found even to
// someone who manages this one. Callers read the row by position (0 the id, 3 the e-mail, 4 the
// purpose), so a change to kInvitationColumns has to keep that order.
Checked<Row> invitation_of_item(Ctx& c, const Managed& managed) {
    KS_TRY(id, parse_id(c.seg[4]));
    KS_TRY(row, c.db.row("SELECT " + std::string(kInvitationColumns) +
                             " FROM backup_invitations WHERE id = ?1 AND item_id = ?2",
                         {B(id), B(managed.item)}));
    if (!row) return std::unexpected(not_found());
    return std::move(*row);
}

// Only sent_at moves; the signature, the purpose and any agreement stay. The row is read again
// after the update so that the answer carries the new time.
Answer resend_invitation(Ctx& c) {
    KS_TRY(managed, managed_item(c));
    KS_TRY(row, invitation_of_item(c, managed));
    // The person may have opened an account since the "share" invitation was created, and
    // create_invitation would refuse it now, so sending it again is refused in the same way.
    // Backup invitations skip this.
    if (row.s(4) == "share") {
        KS_TRY(person, load_account_by_email(c, row.s(3)));
        if (person) return std::unexpected(refuse(409, "account_exists"));
    }
    KS_CHECK(c.db.run("UPDATE backup_invitations SET sent_at = ?2 WHERE id = ?1", {B(row.id(0)), I(c.now)}));
    KS_TRY(fresh,
           c.db.row("SELECT " + std::string(kInvitationColumns) + " FROM backup_invitations WHERE id = ?1",
                    {B(row.id(0))}));
    KS_TRY(invitation, invitation_json(c, *fresh));
    alter_echo(c, invitation);
    return json_answer(OJson{{"invitation", std::move(invitation)}});
}

// The row is fetched before the DELETE because its e-mail is still needed afterwards to tell the
// invitee that the invitation is gone.
Answer delete_invitation(Ctx& c) {
    KS_TRY(managed, managed_item(c));
    KS_TRY(row, invitation_of_item(c, managed));
    KS_CHECK(c.db.run("DELETE FROM backup_invitations WHERE id = ?1", {B(row.id(0))}));
    KS_CHECK(feed(c, managed.session.account_id, "changed", "backup"));
    KS_CHECK(tell_invitee(c, row.s(3)));
    return no_content();
}

// The keeping request of the path addressed to the caller's e-mail.
Checked<Row> keeping_of_caller(Ctx& c, const Session& s) {
    KS_TRY(id, parse_id(c.seg[3]));
    // Invitations name an e-mail and not an account, so the caller's own address has to be loaded
    // before the row can be matched.
    KS_TRY(me, load_account(c, s.account_id));
    // NOCASE lets an invitation typed with different ASCII capitals still reach its person. An id
    // that exists but is addressed to someone else gives the same not_found as an unknown one.
    KS_TRY(row, c.db.row("SELECT " + std::string(kInvitationColumns) +
                             " FROM backup_invitations WHERE id = ?1 AND email = ?2 COLLATE NOCASE",
                         {B(id), T(me->email)}));
    if (!row) return std::unexpected(not_found());
    return std::move(*row);
}

// Agreeing twice is harmless: the first agreed_at is kept, and the second call still feeds both
// sides and answers no_content.
Answer agree(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(row, keeping_of_caller(c, s));
    if (row.null(7)) {
        KS_CHECK(
            c.db.run("UPDATE backup_invitations SET agreed_at = ?2 WHERE id = ?1", {B(row.id(0)), I(c.now)}));
    }
    KS_CHECK(feed(c, row.id(2), "changed", "backup"));
    KS_CHECK(feed(c, s.account_id, "changed", "backup"));
    return no_content();
}

// Declining deletes the row whether or not it was agreed to before, so a keeper can also withdraw
// this way. A second call finds no row and answers not_found.
Answer decline_backup_keeping(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(row, keeping_of_caller(c, s));
    KS_CHECK(c.db.run("DELETE FROM backup_invitations WHERE id = ?1", {B(row.id(0))}));
    KS_CHECK(feed(c, row.id(2), "changed", "backup"));
    KS_CHECK(feed(c, s.account_id, "changed", "backup"));
    return no_content();
}

// One fixture address. The id links the two calls: suggest matches and shows main and secondary,
// and address answers with the fields from line1 onwards.
struct Place {
    const char* id;
    const char* main;
    const char* secondary;
    const char* line1;
    const char* district;
    const char* city;
    const char* region;
    const char* postal_code;
    const char* country;
    const char* country_code;
};

// Suggestions come out in this order. A test that counts or indexes them depends on both the order
// and the number of entries.
constexpr std::array<Place, 3> kPlaces = {{
    {"place-porto-alegre", "1 Rua da Praia", "Porto Alegre, RS, Brazil", "1 Rua da Praia", "Centro Histórico",
     "Porto Alegre", "RS", "90010-000", "Brazil", "BR"},
    {"place-london", "221 Baker Street", "London, United Kingdom", "221 Baker Street", "Marylebone", "London",
     "England", "NW1 6XE", "United Kingdom", "GB"},
    {"place-new-york", "350 Fifth Avenue", "New York, NY, United States", "350 Fifth Avenue", "Midtown",
     "New York", "NY", "10118", "United States", "US"},
}};

// Works byte by byte. The cast to unsigned char is needed because std::tolower has undefined
// behaviour for negative values, which bytes of UTF-8 text above 0x7f can have where char is
// signed.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// The session and language fields must be present but do not change the result. A request without
// them fails before any matching is done.
Answer suggest(Ctx& c) {
    KS_TRY(s, require_session(c));
    (void)s;
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(input, get_text(body, "input"));
    KS_TRY(session, get_text(body, "session"));
    KS_TRY(language, get_text(body, "language"));
    (void)session;
    (void)language;
    const std::string needle = lowered(input);
    OJson list = OJson::array();
    for (const auto& p : kPlaces) {
        const std::string text = lowered(std::string(p.main) + " " + p.secondary);
        // An empty input matches every place. Otherwise the needle must occur in the main and
        // secondary text joined by a blank: "united" finds London and New York, and "avenue new"
        // finds New York across the join. The district is not searched.
        if (!needle.empty() && text.find(needle) == std::string::npos) continue;
        list.push_back(OJson{{"id", p.id}, {"main", p.main}, {"secondary", p.secondary}});
    }
    return json_answer(OJson{{"suggestions", std::move(list)}});
}

// The id must equal a fixture id exactly, as handed out by suggest; anything else ends in
// not_found after the loop.
Answer address(Ctx& c) {
    KS_TRY(s, require_session(c));
    (void)s;
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(id, get_text(body, "id"));
    KS_TRY(session, get_text(body, "session"));
    KS_TRY(language, get_text(body, "language"));
    (void)session;
    (void)language;
    for (const auto& p : kPlaces) {
        if (id != p.id) continue;
        OJson a = OJson::object();
        a["line1"] = p.line1;
        a["district"] = p.district;
        a["city"] = p.city;
        a["region"] = p.region;
        a["postalCode"] = p.postal_code;
        a["country"] = p.country;
        a["countryCode"] = p.country_code;
        return json_answer(OJson{{"address", std::move(a)}});
    }
    return std::unexpected(not_found());
}

// The three fields are only required to be there. What is stored is the raw request body, so extra
// fields a client sends are kept too.
Answer feedback(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(description, get_text(body, "description"));
    KS_TRY(app_version, get_text(body, "appVersion"));
    KS_TRY(os, get_text(body, "os"));
    (void)description;
    (void)app_version;
    (void)os;
    KS_CHECK(c.db.run("INSERT INTO feedback(account_id, body, created_at) VALUES (?1, ?2, ?3)",
                      {B(s.account_id), T(c.req.body), I(c.now)}));
    return no_content();
}

// No session is asked for, so events can arrive before sign-in and the row names no account. The
// body only has to parse as an object and is stored as received.
Answer events(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    (void)body;
    KS_CHECK(c.db.run("INSERT INTO events(body, created_at) VALUES (?1, ?2)", {T(c.req.body), I(c.now)}));
    return no_content();
}

}  // namespace

// The row must be selected with kInvitationColumns, since the fields are read by position. The
// account is looked up on each call, so an invitation sent to an unregistered e-mail gains its
// "person" as soon as an account with that e-mail exists.
Checked<OJson> invitation_json(Ctx& c, const Row& r) {
    OJson out = OJson::object();
    out["id"] = id_text(r.id(0));
    out["itemId"] = id_text(r.id(1));
    out["email"] = r.s(3);
    out["signature"] = b64(r.b(5));
    out["sentAt"] = time_text(r.i(6));
    out["purpose"] = r.s(4);
    KS_TRY(person, load_account_by_email(c, r.s(3)));
    if (person) {
        out["person"] = person_json(*person);
        swap_person_keys(c, "invitation", out["person"], *person);
    }
    // The field is left out until the keeper has agreed; it is not sent as null.
    if (!r.null(7)) out["agreedAt"] = time_text(r.i(7));
    return out;
}

// The caller must look at matched: false means that no route here fits, while a not_found with
// matched still true is a handler's own answer. Segment 0 is the "v1" prefix, so segment 2 holds
// the item id and segment 4 the invitation id.
Answer route_sharing(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& seg = c.seg;
    const auto& p = c.path;
    // The size test must stand first, because seg[3] is read in the same condition.
    if (seg.size() >= 4 && seg[1] == "items" && seg[3] == "backup-invitations") {
        if (seg.size() == 4 && m == "POST") return create_invitation(c);
        if (seg.size() == 6 && seg[5] == "resend" && m == "POST") return resend_invitation(c);
        if (seg.size() == 5 && m == "DELETE") return delete_invitation(c);
    }
    if (seg.size() == 5 && seg[1] == "backup" && seg[2] == "keeping" && seg[4] == "agree" && m == "POST") {
        return agree(c);
    }
    if (seg.size() == 4 && seg[1] == "backup" && seg[2] == "keeping" && m == "DELETE")
        return decline_backup_keeping(c);
    if (p == "v1/places/suggest" && m == "POST") return suggest(c);
    if (p == "v1/places/address" && m == "POST") return address(c);
    if (p == "v1/feedback" && m == "POST") return feedback(c);
    if (p == "v1/events" && m == "POST") return events(c);
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
