// The signed-in account: its record, profile, picture, language, recovery material, devices,
// its removal, and the people other accounts look up.
#include "kestrava/vault/crypto/signature.hpp"
#include "state.hpp"

namespace kestrava::standin {

// Answers the requests under v1/account, v1/devices and v1/users from the service's database.
// route_account picks a handler by method and path; the handler first requires a session, then
// checks its input, reads or writes rows, and returns JSON, picture bytes or an empty answer. A
// refusal ends it at the step that failed. Profile and device changes and the removal of an item
// are also reported through feed to the accounts concerned. revoke_device and purge_item offer two
// of the inner steps to other callers without asking for a session.
Checked<void> verify_recovery_material(Ctx& c, const IdBytes& account, std::uint64_t identity_epoch,
                                       const Json& body, Bytes& public_key, Bytes& keyset, Bytes& signature);

namespace {

Answer get_account(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(a, load_account(c, s.account_id));
    // A session whose account cannot be loaded is refused like a missing session, not with a 404.
    if (!a) return std::unexpected(refuse(401, "unauthorized"));
    return json_answer(account_json(c, *a));
}

// Removes an item with everything hanging on it; `removed` to everyone who saw it.
Checked<void> drop_item(Ctx& c, const IdBytes& item) {
    // Read before the deletes, while the item and its grants are still there to tell who sees it.
    // The item's own row goes last, after the rows that refer to it.
    KS_TRY(viewers, item_viewers(c, item));
    for (const auto& v : viewers) KS_CHECK(feed(c, v, "removed", id_text(item)));
    KS_CHECK(c.db.run("DELETE FROM item_grants WHERE item_id = ?1", {B(item)}));
    KS_CHECK(c.db.run("DELETE FROM item_versions WHERE item_id = ?1", {B(item)}));
    KS_CHECK(c.db.run("DELETE FROM backup_invitations WHERE item_id = ?1", {B(item)}));
    return c.db.run("DELETE FROM items WHERE id = ?1", {B(item)});
}

// The account row is kept and marked deleted, with its name and picture cleared; what hangs on it
// is removed, revoked or cancelled. Nothing is changed until the reauthentication has been
// accepted.
Answer delete_account(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_CHECK(require_reauth(c));
    KS_TRY(owned,
           c.db.rows("SELECT id FROM items WHERE owner_type = 'user' AND owner_id = ?1", {B(s.account_id)}));
    // Only items owned by the user directly are dropped. Their grants go with them, so the list
    // read next names items that stay.
    for (const auto& r : owned) KS_CHECK(drop_item(c, r.id(0)));
    // Grants others gave this account go with it.
    KS_TRY(held, c.db.rows("SELECT item_id FROM item_grants WHERE grantee_type = 'user' AND grantee_id = ?1",
                           {B(s.account_id)}));
    // Must follow the read above: once the grants are deleted, nothing here would tell which items
    // need rekey_pending.
    KS_CHECK(c.db.run("DELETE FROM item_grants WHERE grantee_type = 'user' AND grantee_id = ?1",
                      {B(s.account_id)}));
    for (const auto& r : held) {
        KS_CHECK(c.db.run("UPDATE items SET rekey_pending = 1 WHERE id = ?1", {B(r.id(0))}));
    }
    KS_CHECK(c.db.run("DELETE FROM backup_invitations WHERE owner_id = ?1", {B(s.account_id)}));
    KS_CHECK(c.db.run("DELETE FROM space_members WHERE user_id = ?1", {B(s.account_id)}));
    KS_CHECK(c.db.run("DELETE FROM group_members WHERE user_id = ?1", {B(s.account_id)}));
    KS_CHECK(c.db.run("DELETE FROM sessions WHERE account_id = ?1", {B(s.account_id)}));
    KS_CHECK(c.db.run("DELETE FROM records WHERE account_id = ?1", {B(s.account_id)}));
    // The NULL test keeps the original time of a device that was revoked earlier.
    KS_CHECK(c.db.run("UPDATE devices SET revoked_at = ?2 WHERE account_id = ?1 AND revoked_at IS NULL",
                      {B(s.account_id), I(c.now)}));
    KS_CHECK(c.db.run("UPDATE recoveries SET state = 'cancelled' WHERE account_id = ?1 AND state = 'pending'",
                      {B(s.account_id)}));
    KS_CHECK(
        c.db.run("UPDATE accounts SET deleted = 1, name = NULL, avatar = NULL, avatar_version = NULL "
                 "WHERE id = ?1",
                 {B(s.account_id)}));
    return no_content();
}

// Both keys are always present, with null for an unset value, unlike the device list, which leaves
// unset fields out.
OJson profile_json(const Account& a) {
    OJson out = OJson::object();
    out["name"] = a.name ? OJson(*a.name) : OJson(nullptr);
    out["avatarVersion"] = a.avatar_version ? OJson(*a.avatar_version) : OJson(nullptr);
    return out;
}

Answer put_profile(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(name, get_optional_text(body, "name"));
    // A body without the key is refused, so that a forgotten name is not taken for a wish to clear
    // it.
    if (!body.contains("name")) return std::unexpected(bad_request());
    KS_CHECK(c.db.run("UPDATE accounts SET name = ?2 WHERE id = ?1", {B(s.account_id), opt(name)}));
    KS_CHECK(feed(c, s.account_id, "changed", "profile"));
    // Loaded again after the update, so the answer shows what is stored, avatar version included.
    KS_TRY(a, load_account(c, s.account_id));
    return json_answer(profile_json(*a));
}

// Judges by the leading bytes alone; the rest of the image is not looked at. The size tests come
// first so that no byte past the end is read, and they ask for at least one byte more than the PNG
// signature or the three JPEG bytes. Anything else gives nullopt, which put_avatar answers with
// invalid_image.
std::optional<std::string> image_type(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (b.size() > 8 && std::equal(std::begin(kPng), std::end(kPng), b.begin())) return "image/png";
    if (b.size() > 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return "image/jpeg";
    return std::nullopt;
}

Answer put_avatar(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(image, get_bytes(body, "image"));
    const auto type = image_type(image);
    if (!type) return std::unexpected(refuse(400, "invalid_image"));
    // The version goes from NULL to 1, then 2, and rises even when the same picture is sent again.
    // The type stored beside it is the one get_avatar later serves.
    KS_CHECK(
        c.db.run("UPDATE accounts SET avatar = ?2, avatar_type = ?3, "
                 "avatar_version = COALESCE(avatar_version, 0) + 1 WHERE id = ?1",
                 {B(s.account_id), B(image), T(*type)}));
    KS_CHECK(feed(c, s.account_id, "changed", "profile"));
    KS_TRY(a, load_account(c, s.account_id));
    return json_answer(profile_json(*a));
}

Answer put_locale(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(locale, get_text(body, "locale"));
    // Accepts 1 to 35 bytes; the form of the text is not checked.
    if (locale.empty() || locale.size() > 35) return std::unexpected(bad_request());
    KS_CHECK(c.db.run("UPDATE accounts SET locale = ?2 WHERE id = ?1", {B(s.account_id), T(locale)}));
    return no_content();
}

Answer put_recovery_code(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(a, load_account(c, s.account_id));
    Bytes pk, keyset, sig;
    // Checked before the reauthentication, so faulty material gets its own refusal even when both
    // are lacking. The account is loaded first because the check needs its identity epoch.
    KS_CHECK(verify_recovery_material(c, s.account_id, a->identity_epoch, body, pk, keyset, sig));
    KS_CHECK(require_reauth(c));
    // One statement replaces all three values, so the key, keyset and signature on record come
    // from the same request.
    KS_CHECK(c.db.run(
        "UPDATE accounts SET recovery_pk = ?2, recovery_keyset = ?3, recovery_sig = ?4 WHERE id = ?1",
        {B(s.account_id), B(pk), B(keyset), B(sig)}));
    return no_content();
}

Answer get_devices(Ctx& c) {
    KS_TRY(s, require_session(c));
    // Revoked devices are left out. Two devices created at the same time are ordered by rowid,
    // which keeps the list stable between calls.
    KS_TRY(
        rows,
        c.db.rows("SELECT id, name, platform, os_version, created_at, last_seen_at, last_ip, last_location "
                  "FROM devices WHERE account_id = ?1 AND revoked_at IS NULL ORDER BY created_at, rowid",
                  {B(s.account_id)}));
    OJson list = OJson::array();
    for (const auto& r : rows) {
        OJson d = OJson::object();
        d["id"] = id_text(r.id(0));
        d["name"] = r.s(1);
        d["platform"] = r.s(2);
        if (!r.null(3)) d["osVersion"] = r.s(3);
        d["createdAt"] = time_text(r.i(4));
        if (!r.null(5)) d["lastSeenAt"] = time_text(r.i(5));
        if (!r.null(6)) d["lastIp"] = r.s(6);
        if (!r.null(7)) d["lastLocation"] = r.s(7);
        // True for the one device whose session asked, so the same list differs in this field from
        // device to device.
        d["current"] = r.id(0) == s.device_id;
        list.push_back(std::move(d));
    }
    return json_answer(OJson{{"devices", std::move(list)}});
}

// Keeps the device row with its revocation time, which is how delete_device can later answer 409,
// and ends the device's sessions. It does not look for an earlier revocation: a second call
// overwrites the time.
Checked<void> revoke(Ctx& c, const IdBytes& device) {
    KS_CHECK(c.db.run("UPDATE devices SET revoked_at = ?2 WHERE id = ?1", {B(device), I(c.now)}));
    return c.db.run("DELETE FROM sessions WHERE device_id = ?1", {B(device)});
}

Answer delete_device(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(id, parse_id(c.seg[2]));
    // The account is part of the search, so another account's device gets the same 404 as an
    // unknown id.
    KS_TRY(row, c.db.row("SELECT revoked_at FROM devices WHERE id = ?1 AND account_id = ?2",
                         {B(id), B(s.account_id)}));
    if (!row) return std::unexpected(not_found());
    if (!row->null(0)) return std::unexpected(refuse(409, "device_revoked"));
    // Removing this very device is signing out; another device needs a fresh reauthentication.
    if (id != s.device_id) KS_CHECK(require_reauth(c));
    KS_CHECK(revoke(c, id));
    KS_CHECK(feed(c, s.account_id, "changed", "device"));
    return no_content();
}

Answer get_user(Ctx& c) {
    KS_TRY(s, require_session(c));
    (void)s;
    // The session serves only as a gate: any signed-in account may look up any id. The segment
    // exists because route_account checked the count.
    KS_TRY(id, parse_id(c.seg[2]));
    KS_TRY(a, load_account(c, id));
    if (!a) return std::unexpected(not_found());
    OJson person = person_json(*a);
    swap_person_keys(c, "person", person, *a);
    return json_answer(OJson{{"person", std::move(person)}});
}

Answer lookup_user(Ctx& c) {
    KS_TRY(s, require_session(c));
    (void)s;
    auto it = c.query.find("email");
    // A missing address and a malformed one get the same 400; a well-formed address without an
    // account gets 404.
    if (it == c.query.end() || !is_email(it->second)) return std::unexpected(bad_request());
    KS_TRY(a, load_account_by_email(c, it->second));
    if (!a) return std::unexpected(not_found());
    return json_answer(OJson{{"person", person_json(*a)}});
}

Answer get_avatar(Ctx& c) {
    KS_TRY(s, require_session(c));
    (void)s;
    KS_TRY(id, parse_id(c.seg[2]));
    KS_TRY(row, c.db.row("SELECT avatar, avatar_type FROM accounts WHERE id = ?1", {B(id)}));
    if (!row) return std::unexpected(not_found());
    // An account without a picture gives an empty answer, while an unknown id gives 404.
    if (row->null(0)) return no_content();
    const Bytes image = row->b(0);
    return Response{200, row->s(1), std::string(bytes_text(image))};
}

}  // namespace

// `matched` tells a handler's own 404, such as an unknown device, from a path or method that has
// no handler here. It is set to false only when every test below has failed.
Answer route_account(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& p = c.path;
    const auto& seg = c.seg;
    if (p == "v1/account" && m == "GET") return get_account(c);
    if (p == "v1/account" && m == "DELETE") return delete_account(c);
    if (p == "v1/account/profile" && m == "PUT") return put_profile(c);
    if (p == "v1/account/avatar" && m == "PUT") return put_avatar(c);
    if (p == "v1/account/locale" && m == "PUT") return put_locale(c);
    if (p == "v1/account/recovery-code" && m == "PUT") return put_recovery_code(c);
    if (p == "v1/devices" && m == "GET") return get_devices(c);
    if (seg.size() == 3 && seg[1] == "devices" && m == "DELETE") return delete_device(c);
    // Must stand before the three-segment users test, which would also fit this path and try to
    // parse "lookup" as an id.
    if (p == "v1/users/lookup" && m == "GET") return lookup_user(c);
    if (seg.size() == 3 && seg[1] == "users" && m == "GET") return get_user(c);
    if (seg.size() == 4 && seg[1] == "users" && seg[3] == "avatar" && m == "GET") return get_avatar(c);
    matched = false;
    return std::unexpected(not_found());
}

// Used by the control that revokes a device.
Checked<void> revoke_device(Ctx& c, const IdBytes& device) {
    // Looks up the owner, since no session names it here; that account is the one told of the
    // change.
    KS_TRY(row, c.db.row("SELECT account_id FROM devices WHERE id = ?1", {B(device)}));
    if (!row) return std::unexpected(not_found());
    KS_CHECK(revoke(c, device));
    return feed(c, row->id(0), "changed", "device");
}

// Gives code outside this unnamed namespace access to drop_item; the caller decides whether the
// removal is allowed.
Checked<void> purge_item(Ctx& c, const IdBytes& item) {
    return drop_item(c, item);
}

}  // namespace kestrava::standin
