// The sync pull: pages of an account's feed rows after a cursor, and the manifest of all it sees.
// Both always carry the full circle lists and the spare-key lists, and both can be sent malformed.
#include <map>
#include <set>

#include "state.hpp"

namespace kestrava::standin {

namespace {

// Decimal, no sign, no leading zeros, below 2^63.
std::optional<std::int64_t> parse_cursor(std::string_view text) {
    // The longest text let through has 18 digits, at most 999999999999999999, which is below 2^63,
    // so the loop needs no overflow check. "0" passes, "07" is refused here, and "-1", "+5" or "
    // 5" fail on their first character.
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::int64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return v;
}

// An empty optional means that no recovery is pending, and add_common then leaves the "recovery"
// field out altogether.
Checked<std::optional<OJson>> pending_recovery(Ctx& c, const IdBytes& account) {
    KS_TRY(
        r,
        c.db.row(
            "SELECT id, created_at, available_at FROM recoveries WHERE account_id = ?1 AND state = 'pending'",
            {B(account)}));
    if (!r) return std::optional<OJson>{};
    return std::optional(OJson{
        {"id", id_text(r->id(0))}, {"createdAt", time_text(r->i(1))}, {"availableAt", time_text(r->i(2))}});
}

// Two views of one table: "invitations" are those this account sent, found by its id, and
// "keeping" are those addressed to it, found by email because the table stores no id for the
// invited person. Sorting by sent_at and then rowid gives two invitations of the same millisecond
// a fixed order.
Checked<OJson> backup_lists(Ctx& c, const Account& me) {
    OJson invitations = OJson::array();
    KS_TRY(sent, c.db.rows("SELECT " + std::string(kInvitationColumns) +
                               " FROM backup_invitations WHERE owner_id = ?1 ORDER BY sent_at, rowid",
                           {B(me.id)}));
    for (const auto& r : sent) {
        KS_TRY(inv, invitation_json(c, r));
        invitations.push_back(std::move(inv));
    }
    OJson keeping = OJson::array();
    // The collation is spelled out because the email column of backup_invitations is declared
    // without one, unlike that of space_invitations.
    KS_TRY(asked,
           c.db.rows("SELECT id, owner_id, agreed_at FROM backup_invitations WHERE email = ?1 COLLATE NOCASE "
                     "ORDER BY sent_at, rowid",
                     {T(me.email)}));
    for (const auto& r : asked) {
        KS_TRY(from, person_by_id(c, r.id(1)));
        // When the sender can no longer be found the entry is left out, not sent without its
        // "from".
        if (!from) continue;
        OJson k = OJson::object();
        k["id"] = id_text(r.id(0));
        if (!r.null(2)) k["agreedAt"] = time_text(r.i(2));
        k["from"] = std::move(*from);
        keeping.push_back(std::move(k));
    }
    return OJson{{"invitations", std::move(invitations)}, {"keeping", std::move(keeping)}};
}

// Fills what every answer carries besides its changes.
Checked<void> add_common(Ctx& c, OJson& out, const Account& me) {
    KS_TRY(recovery, pending_recovery(c, me.id));
    if (recovery) out["recovery"] = std::move(*recovery);
    KS_TRY(backup, backup_lists(c, me));
    out["backup"] = std::move(backup);
    return add_circle_lists(c, out, me.id);
}

// Hostile mode "malformed_json": the answer's text broken as its settings say, on the answers its
// "in" names ("sync" or "manifest"; both when absent). "what": "duplicate_key" gives "items" a
// second, empty value before the real one; "trailing_text" puts a second JSON value after the
// answer; "null_list" sends the defaulted "groups" list as null.
Response pull_answer(Ctx& c, std::string_view in, OJson out) {
    const Json* m = c.st.mode("malformed_json");
    // A setting without "in" applies to both answers; one that names the other answer leaves this
    // one untouched.
    if (!m || (m->contains("in") && m->value("in", std::string()) != in)) return json_answer(out);
    const auto what = m->value("what", std::string("duplicate_key"));
    // Changed in the object before it is written out; the two other breakages have no form as a
    // JSON object and are made in the finished text.
    if (what == "null_list") out["groups"] = nullptr;
    Response r = json_answer(out);
    // Position 1 is just after the opening brace, so {"cursor":5,...} becomes
    // {"items":[],"cursor":5,...}. The comma at the end of the inserted text fits because the
    // answer always has members after it.
    if (what == "duplicate_key") r.body.insert(1, "\"items\":[],");
    if (what == "trailing_text") r.body += "\n{\"more\":false}";
    return r;
}

// MAX over no rows is NULL, which COALESCE turns into 0 for an account without feed rows. An
// aggregate always yields one row, so r is read without a check.
Checked<std::int64_t> account_cursor(Ctx& c, const IdBytes& account) {
    KS_TRY(r, c.db.row("SELECT COALESCE(MAX(seq), 0) FROM feed WHERE account_id = ?1", {B(account)}));
    return r->i(0);
}

// The feed says only which things changed; their content is read at the time of the pull. Three
// feed rows for one item on a page give one entry with the item's present state, and a client that
// replays an old cursor gets today's content, not that of the time.
Answer sync_page(Ctx& c) {
    KS_TRY(s, require_session(c));
    auto it = c.query.find("cursor");
    if (it == c.query.end()) return std::unexpected(bad_request());
    const auto cursor = parse_cursor(it->second);
    if (!cursor) return std::unexpected(bad_request());
    // A cursor equal to expired_below is still served; only lower ones get the 410.
    if (*cursor < c.st.expired_below) return std::unexpected(refuse(410, "cursor_expired"));
    KS_TRY(me, load_account(c, s.account_id));
    // Asks for one row more than a page to learn whether more follow. With a page size of 2 and
    // three rows waiting, more is true, the third is dropped again, and the next pull starts with
    // it because the cursor sent is the second row's seq.
    KS_TRY(rows,
           c.db.rows("SELECT seq, kind, target FROM feed WHERE account_id = ?1 AND seq > ?2 ORDER BY seq "
                     "LIMIT ?3",
                     {B(s.account_id), I(*cursor), I(c.st.page_size + 1)}));
    const bool more = static_cast<std::int64_t>(rows.size()) > c.st.page_size;
    if (more) rows.pop_back();

    std::vector<std::string> item_ids, removed_ids, record_names, changed;
    auto add_once = [](std::vector<std::string>& list, const std::string& v) {
        if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
    };
    for (const auto& r : rows) {
        const std::string kind = r.s(1), target = r.s(2);
        // Both kinds go into one list, since what is true now decides between "items" and
        // "removed". An item the feed calls removed that the account can reach again comes out as
        // an item. Rows of a kind not named here add nothing, yet the cursor still moves past
        // them.
        if (kind == "item" || kind == "removed")
            add_once(item_ids, target);
        else if (kind == "record")
            add_once(record_names, target);
        else if (kind == "changed")
            add_once(changed, target);
    }
    OJson items = OJson::array(), removed = OJson::array(), records = OJson::array();
    std::vector<IdBytes> people;
    auto add_person = [&](const IdBytes& id) {
        if (std::find(people.begin(), people.end(), id) == people.end()) people.push_back(id);
    };
    std::map<IdBytes, bool> owners_gone;
    for (const auto& text : item_ids) {
        KS_TRY(id, parse_id(text));
        KS_TRY(item, load_item(c, id));
        // The grants are read once for the item's level, its entry and its people.
        std::vector<Grant> grants, paths;
        if (item) {
            KS_TRY(all, item_grants(c, id));
            grants = std::move(all);
            KS_TRY(reach, access_paths(c, grants, s.account_id));
            paths = std::move(reach);
        }
        // A hostile service calls every changed item removed while it still holds it.
        if (!item || paths_level(paths) == Level::None || c.st.mode("removed_items")) {
            // An item that no longer exists and one this account can no longer reach look the same
            // in the answer: an id and no reason.
            removed.push_back(text);
            continue;
        }
        // The page's items mostly share one owner, read once for the page.
        bool owner_deleted = false;
        // For other owner types no account is looked up and the flag stays false.
        if (item->owner_type == "user") {
            auto known = owners_gone.find(item->owner_id);
            if (known == owners_gone.end()) {
                KS_TRY(gone, owner_gone(c, *item));
                known = owners_gone.emplace(item->owner_id, gone).first;
            }
            owner_deleted = known->second;
        }
        // The true entry is built first and the hostile modes then change it in place. The minted
        // fields come last and so win over both.
        OJson entry = item_json(*item, grants, paths, owner_deleted);
        KS_CHECK(hostile_item(c, entry, *item, s.account_id));
        // A version the service makes up, signed by a person it names, in the item's place.
        if (const Json* minted = c.st.mode("minted_signer");
            minted && minted->value("itemId", std::string()) == text)
            for (const auto& [k, v] : minted->at("entry").items()) entry[k] = v;
        items.push_back(std::move(entry));
        // Only a user is a person; an item with another kind of owner brings in its author and
        // granters alone.
        if (item->owner_type == "user") add_person(item->owner_id);
        add_person(item->author_id);
        for (const auto& g : grants) add_person(g.granted_by);
    }
    KS_CHECK(add_forged_entries(c, items, s.account_id));
    for (const auto& name : record_names) {
        KS_TRY(r,
               c.db.row("SELECT name, version, ciphertext FROM records WHERE account_id = ?1 AND name = ?2",
                        {B(s.account_id), T(name)}));
        // A record that has gone since its feed row was written is simply left out.
        if (r)
            records.push_back(OJson{{"name", r->s(0)}, {"version", r->u(1)}, {"ciphertext", b64(r->b(2))}});
    }
    OJson people_json = OJson::array();
    for (const auto& id : people) {
        KS_TRY(p, person_by_id(c, id));
        if (p) people_json.push_back(std::move(*p));
    }
    KS_TRY(latest, account_cursor(c, s.account_id));
    // Read after the extra row was dropped, so back() is the last row really sent. On an empty
    // page the cursor never moves backwards: with cursor 40 and a newest seq of 37 the answer is
    // 40.
    std::int64_t next = rows.empty() ? std::max(*cursor, latest) : rows.back().i(0);
    bool more_out = more;
    if (c.st.mode("endless_pull")) {
        // The same cursor together with more = true sends a client that follows the answer back to
        // the same page without end.
        next = *cursor;
        more_out = true;
    }
    OJson out = OJson::object();
    out["cursor"] = next;
    out["more"] = more_out;
    out["items"] = std::move(items);
    out["removed"] = std::move(removed);
    out["records"] = std::move(records);
    OJson changed_json = OJson::array();
    for (const auto& t : changed) changed_json.push_back(t);
    out["changed"] = std::move(changed_json);
    out["people"] = std::move(people_json);
    KS_CHECK(add_common(c, out, *me));
    return pull_answer(c, "sync", std::move(out));
}

// Needs no cursor: it lists what the account can reach now, by id and version without content. The
// cursor it returns is the newest seq of the account's feed, in the form sync_page takes.
Answer manifest(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(me, load_account(c, s.account_id));
    KS_TRY(all, c.db.rows("SELECT id, version, deleted_at FROM items ORDER BY rowid"));
    OJson items = OJson::array();
    for (const auto& r : all) {
        // Access is worked out item by item over the whole items table, so the cost grows with all
        // the service holds and not with this account's share.
        KS_TRY(level, item_level(c, r.id(0), s.account_id));
        if (level == Level::None) continue;
        OJson e = {{"id", id_text(r.id(0))}, {"version", r.u(1)}};
        // A row with deleted_at set stays in the manifest as long as the account has a level on
        // it, marked by this field.
        if (!r.null(2)) e["deletedAt"] = time_text(r.i(2));
        items.push_back(std::move(e));
    }
    list_forged_entries(c, items);
    KS_TRY(recs, c.db.rows("SELECT name, version FROM records WHERE account_id = ?1 ORDER BY name",
                           {B(s.account_id)}));
    OJson records = OJson::array();
    for (const auto& r : recs) records.push_back(OJson{{"name", r.s(0)}, {"version", r.u(1)}});
    KS_TRY(cursor, account_cursor(c, s.account_id));
    OJson out = OJson::object();
    out["cursor"] = cursor;
    out["items"] = std::move(items);
    out["records"] = std::move(records);
    // Has to come before pull_answer, which turns the object into text.
    KS_CHECK(add_common(c, out, *me));
    return pull_answer(c, "manifest", std::move(out));
}

}  // namespace

// matched tells the caller whether the request belonged here, apart from how it went: a refused
// pull leaves it true, so its error is not mistaken for an unknown path. Another method on the
// same path counts as no match.
Answer route_sync(Ctx& c, bool& matched) {
    matched = true;
    if (c.path == "v1/sync" && c.req.method == "GET") return sync_page(c);
    if (c.path == "v1/sync/manifest" && c.req.method == "GET") return manifest(c);
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
