// Sessions, challenges, accounts, people, feed rows and the per-account view of items.
#include <sodium.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/support/sha256.hpp"
#include "state.hpp"

namespace kestrava::standin {

// The offset is among the values save_settings stores and load_settings restores, so a shifted
// clock outlasts the process.
std::int64_t Service::State::now() const {
    return vault::now_millis() + clock_offset_ms;
}

// Null means the mode is off. The pointer leads into the hostile map itself, so it must not be
// kept beyond the life of that entry.
const Json* Service::State::mode(std::string_view name) const {
    auto it = hostile.find(std::string(name));
    return it == hostile.end() ? nullptr : &it->second;
}

void Service::State::print(const std::string& line) const {
    if (console) {
        console(line);
    } else {
        std::fprintf(stdout, "%s\n", line.c_str());
        // Standard output is usually buffered in full when it goes to a pipe, so without the flush
        // a waiting reader might not see the line until much later.
        std::fflush(stdout);
    }
}

Checked<void> Service::State::save_settings() {
    const OJson settings = {{"clockOffsetMs", clock_offset_ms},
                            {"recoveryDelayMs", recovery_delay_ms},
                            {"pageSize", page_size},
                            {"auditPageSize", audit_page_size},
                            {"expiredBelow", expired_below}};
    // All settings share one row as a JSON object, and the conflict clause overwrites it. A
    // setting added here must also be read in load_settings, or it is lost on loading.
    return store.run(
        "INSERT INTO meta(key, value) VALUES ('settings', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = ?1",
        {T(settings.dump())});
}

Checked<void> Service::State::load_settings() {
    KS_TRY(row, store.row("SELECT value FROM meta WHERE key = 'settings'"));
    if (!row) return {};
    // Exceptions are off for parsing, so broken text gives a discarded value. That is no object,
    // and the settings in memory stay as they are.
    const Json j = Json::parse(row->s(0), nullptr, false);
    if (!j.is_object()) return {};
    // A key absent from the stored object takes the default given here, not the value held in
    // memory before the call.
    clock_offset_ms = j.value("clockOffsetMs", std::int64_t{0});
    recovery_delay_ms = j.value("recoveryDelayMs", kDefaultRecoveryDelayMs);
    page_size = j.value("pageSize", std::int64_t{100});
    audit_page_size = j.value("auditPageSize", kDefaultAuditPageSize);
    expired_below = j.value("expiredBelow", std::int64_t{0});
    return {};
}

// The sessions table holds this digest and not the token. open_session writes it and
// require_session searches by it, so a change here makes the stored sessions unreachable.
Bytes token_digest(std::string_view token) {
    const auto d = vault::sha256(text_bytes(token));
    return Bytes(d.begin(), d.end());
}

Checked<Session> require_session(Ctx& c) {
    // The first success is kept in the context, so later calls in the same request skip the header
    // and the query.
    if (c.session) return *c.session;
    std::string_view token;
    for (const auto& [name, value] : c.req.headers) {
        // The length test makes the 13-character comparison cover the whole name. The value needs
        // at least one character after "Bearer ", and if several headers fit, the last one counts.
        if (name.size() == 13 && strncasecmp(name.c_str(), "authorization", 13) == 0) {
            std::string_view v = value;
            if (v.size() > 7 && strncasecmp(v.data(), "Bearer ", 7) == 0) token = v.substr(7);
        }
    }
    if (token.empty()) return std::unexpected(refuse(401, "unauthorized"));
    const Bytes digest = token_digest(token);
    // One query settles every condition: a known token, not yet expired, a device not revoked and
    // an account not deleted. Whichever fails, the caller sees the same 401. A session is already
    // over at the exact millisecond of expires_at.
    KS_TRY(row,
           c.db.row("SELECT s.account_id, s.device_id, s.reauth_at, s.reauth_used FROM sessions s "
                    "JOIN devices d ON d.id = s.device_id JOIN accounts a ON a.id = s.account_id "
                    "WHERE s.token = ?1 AND s.expires_at > ?2 AND d.revoked_at IS NULL AND a.deleted = 0",
                    {digest, I(c.now)}));
    if (!row) return std::unexpected(refuse(401, "unauthorized"));
    Session s;
    s.token_digest = digest;
    s.account_id = row->id(0);
    s.device_id = row->id(1);
    s.reauth_at = row->oi(2);
    s.reauth_used = row->i(3) != 0;
    c.session = s;
    return s;
}

Checked<void> require_reauth(Ctx& c) {
    KS_TRY(s, require_session(c));
    // The proof holds from reauth_at up to and including kReauthLifeMs later. The last test
    // refuses a time in the future, which can arise when the clock offset is moved back.
    if (!s.reauth_at || s.reauth_used || c.now - *s.reauth_at > kReauthLifeMs || c.now < *s.reauth_at) {
        return std::unexpected(refuse(403, "reauth_required"));
    }
    // The proof is spent here, before the caller does its work, so each guarded action needs a new
    // one.
    KS_CHECK(c.db.run("UPDATE sessions SET reauth_used = 1 WHERE token = ?1", {s.token_digest}));
    // The cached session has to follow the row. Otherwise a second call in the same request would
    // read the old flag from c.session and pass again.
    c.session->reauth_used = true;
    return {};
}

Checked<std::pair<std::string, std::int64_t>> open_session(Ctx& c, const IdBytes& account,
                                                           const IdBytes& device) {
    // The plain token leaves only through the return value. The row gets its digest, so the token
    // can't be read back later.
    const std::string token = b64(random_bytes(32));
    const std::int64_t expires = c.now + kSessionLifeMs;
    KS_CHECK(
        c.db.run("INSERT INTO sessions(token, account_id, device_id, created_at, expires_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)",
                 {token_digest(token), B(account), B(device), I(c.now), I(expires)}));
    KS_CHECK(c.db.run("UPDATE devices SET last_seen_at = ?2 WHERE id = ?1", {B(device), I(c.now)}));
    return std::pair{token, expires};
}

Checked<OJson> signed_in(Ctx& c, const IdBytes& account_id, const IdBytes& device) {
    KS_TRY(account, load_account(c, account_id));
    if (!account) return std::unexpected(internal_error());
    // Kept apart from account, which the foreign_session mode may replace below. The session is
    // opened for the real account, and only the account described in the answer is foreign.
    IdBytes session_account = account_id;
    if (const Json* m = c.st.mode("foreign_session")) {
        // A session answer that names another account (the newest other one when not given).
        (void)m;
        KS_TRY(other,
               c.db.row("SELECT id FROM accounts WHERE id <> ?1 AND deleted = 0 ORDER BY created_at DESC",
                        {B(account_id)}));
        if (other) {
            KS_TRY(o, load_account(c, other->id(0)));
            if (o) account = o;
        } else {
            // With no other account to show, the caller's own data goes out under a random id.
            account->id = random_id();
        }
    }
    KS_TRY(session, open_session(c, session_account, device));
    OJson out = OJson::object();
    out["session"] = OJson{{"token", session.first}, {"expiresAt", time_text(session.second)}};
    OJson acc = account_json(c, *account);
    // The place defaults to "person", so this branch runs only when the mode names "signin". The
    // other places are left to swap_person_keys.
    if (const Json* m = c.st.mode("swapped_keys"); m && m->value("in", std::string("person")) == "signin") {
        // Another key pair or another key derivation than the account's keyset holds.
        const std::string what = m->value("what", std::string("keys"));
        if (what == "kdf") {
            acc["kdf"]["salt"] = b64(random_bytes(16));
        } else {
            // The identity signature is left alone, so it no longer covers the encryption key sent
            // beside it.
            acc["encryptionPublicKey"] = b64(random_bytes(32));
        }
    }
    out["account"] = std::move(acc);
    return out;
}

Checked<Bytes> new_challenge(Ctx& c, std::string_view purpose, std::optional<std::string> email,
                             std::optional<IdBytes> device, std::optional<Bytes> token) {
    Bytes bytes = random_bytes(32);
    std::optional<Bytes> device_bytes;
    if (device) device_bytes = Bytes(device->begin(), device->end());
    // Rows go one full lifetime after they expire, so two after they were made: with a lifetime of
    // L, a challenge made at 0 expires at L and is deleted by the first call after 2L.
    KS_CHECK(c.db.run("DELETE FROM challenges WHERE expires_at < ?1", {I(c.now - kChallengeLifeMs)}));
    KS_CHECK(c.db.run(
        "INSERT INTO challenges(bytes, purpose, email, device_id, token, expires_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {bytes, T(purpose), opt(email), opt(device_bytes), opt(token), I(c.now + kChallengeLifeMs)}));
    return bytes;
}

// False covers each way a challenge can fail to fit, and an error means the database failed. An
// email, device or token that is not passed is not compared, so a caller must pass each binding it
// relies on.
Checked<bool> take_challenge(Ctx& c, std::span<const std::uint8_t> bytes, std::string_view purpose,
                             std::optional<std::string_view> email, std::optional<IdBytes> device,
                             std::optional<Bytes> token) {
    KS_TRY(
        row,
        c.db.row("SELECT purpose, email, device_id, token, expires_at, used FROM challenges WHERE bytes = ?1",
                 {B(bytes)}));
    if (!row) return false;
    // Spent by this attempt whatever its outcome.
    KS_CHECK(c.db.run("UPDATE challenges SET used = 1 WHERE bytes = ?1", {B(bytes)}));
    // The row was read before the update above, so column 5 still tells whether an earlier attempt
    // spent the challenge. Reading it afterwards would refuse every one. A challenge is still good
    // at the exact millisecond it expires.
    if (row->i(5) != 0 || row->s(0) != purpose || row->i(4) < c.now) return false;
    if (email) {
        const std::string stored = row->s(1);
        // Equal sizes are required first, since the comparison runs over the stored length only
        // and would otherwise accept a longer address that merely starts the same. A challenge
        // stored without an email fails when one is asked for.
        if (row->null(1) || stored.size() != email->size() ||
            strncasecmp(stored.data(), email->data(), stored.size()) != 0) {
            return false;
        }
    }
    if (device && (row->null(2) || row->id(2) != *device)) return false;
    if (token && (row->null(3) || row->b(3) != *token)) return false;
    return true;
}

namespace {

// account_from reads these by position, so a column added or moved here needs the same change
// there. Both account loaders build their query from this list.
constexpr std::string_view kAccountColumns =
    "id, email, locale, kdf_salt, memory_kib, iterations, parallelism, keyset_version, keyset, "
    "identity_epoch, "
    "enc_pk, sign_pk, identity_sig, login_pk, name, avatar_version, recovery_pk, recovery_keyset, "
    "recovery_sig, "
    "deleted";

Account account_from(const Row& r) {
    Account a;
    a.id = r.id(0);
    a.email = r.s(1);
    a.locale = r.s(2);
    a.salt = r.b(3);
    a.memory_kib = static_cast<std::uint32_t>(r.i(4));
    a.iterations = static_cast<std::uint32_t>(r.i(5));
    a.parallelism = static_cast<std::uint32_t>(r.i(6));
    a.keyset_version = r.u(7);
    a.keyset = r.b(8);
    a.identity_epoch = r.u(9);
    a.enc_pk = r.b(10);
    a.sign_pk = r.b(11);
    a.identity_sig = r.b(12);
    a.login_pk = r.b(13);
    a.name = r.os(14);
    a.avatar_version = r.oi(15);
    a.recovery_pk = r.b(16);
    a.recovery_keyset = r.b(17);
    a.recovery_sig = r.b(18);
    a.deleted = r.i(19) != 0;
    return a;
}

}  // namespace

// Deleted accounts are returned too, with the flag set: person_json and owner_gone depend on
// seeing it. Callers that want only living accounts must test it themselves.
Checked<std::optional<Account>> load_account(Ctx& c, const IdBytes& id) {
    const std::string sql = "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE id = ?1";
    KS_TRY(row, c.db.row(sql, {B(id)}));
    if (!row) return std::optional<Account>{};
    return std::optional(account_from(*row));
}

// Unlike the lookup by id, this one passes over deleted accounts. The address matches without
// regard to ASCII case.
Checked<std::optional<Account>> load_account_by_email(Ctx& c, std::string_view email) {
    const std::string sql = "SELECT " + std::string(kAccountColumns) +
                            " FROM accounts WHERE email = ?1 COLLATE NOCASE AND deleted = 0";
    KS_TRY(row, c.db.row(sql, {T(email)}));
    if (!row) return std::optional<Account>{};
    return std::optional(account_from(*row));
}

OJson account_json(Ctx& c, const Account& a) {
    OJson out = OJson::object();
    out["id"] = id_text(a.id);
    out["email"] = a.email;
    out["locale"] = a.locale;
    OJson kdf = {{"salt", b64(a.salt)},
                 {"memoryKib", a.memory_kib},
                 {"iterations", a.iterations},
                 {"parallelism", a.parallelism}};
    // The place defaults to "prelogin", so the parameters change here only when the mode names
    // "account". The salt stays the real one.
    if (const Json* m = c.st.mode("weak_kdf"); m && m->value("in", std::string("prelogin")) == "account") {
        kdf["memoryKib"] = m->value("memoryKib", 19455u);
        kdf["iterations"] = m->value("iterations", 2u);
        kdf["parallelism"] = m->value("parallelism", 1u);
    }
    out["kdf"] = std::move(kdf);
    out["keysetVersion"] = a.keyset_version;
    out["keyset"] = b64(a.keyset);
    out["identityEpoch"] = a.identity_epoch;
    out["encryptionPublicKey"] = b64(a.enc_pk);
    out["signingPublicKey"] = b64(a.sign_pk);
    out["identitySignature"] = b64(a.identity_sig);
    // A missing name or avatar is sent as null here, while person_json leaves the key out.
    out["name"] = a.name ? OJson(*a.name) : OJson(nullptr);
    out["avatarVersion"] = a.avatar_version ? OJson(*a.avatar_version) : OJson(nullptr);
    return out;
}

// This is the view of an account meant for other people, so the keyset, the key derivation and the
// locale stay out of it. The deleted mark appears only when it is true.
OJson person_json(const Account& a) {
    OJson out = OJson::object();
    out["id"] = id_text(a.id);
    out["email"] = a.email;
    if (a.deleted) out["deleted"] = true;
    out["identityEpoch"] = a.identity_epoch;
    out["encryptionPublicKey"] = b64(a.enc_pk);
    out["signingPublicKey"] = b64(a.sign_pk);
    out["identitySignature"] = b64(a.identity_sig);
    if (a.name) out["name"] = *a.name;
    if (a.avatar_version) out["avatarVersion"] = *a.avatar_version;
    return out;
}

void swap_person_keys(Ctx& c, std::string_view where, OJson& person, const Account& a) {
    const Json* m = c.st.mode("swapped_keys");
    if (!m || m->value("in", std::string("person")) != where) return;
    // A fresh bundle, validly self-signed, in place of the person's keys.
    auto keyset = vault::generate_signing_key();
    auto enc = vault::random_key();
    // If either key can't be made, the person keeps the real keys and no error is reported.
    if (!keyset || !enc) return;
    const vault::PublicKey enc_pk = vault::x25519_public_key(*enc);
    const vault::PublicKey sign_pk = keyset->public_key();
    // The transcript takes the person's real id and epoch with the new keys, so the signature made
    // over it verifies. Checking the signature alone can't reveal the swap; a client has to
    // compare with keys it already knows.
    const auto t = vault::identity_transcript(a.id, a.identity_epoch, enc_pk, sign_pk);
    const auto sig = vault::ed25519_sign(*keyset, t);
    person["encryptionPublicKey"] = b64(enc_pk);
    person["signingPublicKey"] = b64(sign_pk);
    person["identitySignature"] = b64(sig);
}

Checked<std::optional<OJson>> person_by_id(Ctx& c, const IdBytes& id) {
    KS_TRY(a, load_account(c, id));
    if (!a) return std::optional<OJson>{};
    return std::optional(person_json(*a));
}

Checked<void> feed(Ctx& c, const IdBytes& account, std::string_view kind, std::string_view target) {
    // The account is marked here besides getting its row, so a row put into the feed table without
    // this call would leave it unmarked.
    c.st.signals.fed.insert(account);
    return c.db.run("INSERT INTO feed(account_id, kind, target, created_at) VALUES (?1, ?2, ?3, ?4)",
                    {B(account), T(kind), T(target), I(c.now)});
}

// "fill" and "view" share a level, so the way back through level_word turns "fill" into "view".
// Code that must tell them apart needs the grant's own permission word. An unknown word gives no
// access.
Level level_of(std::string_view word) {
    if (word == "manage") return Level::Manage;
    if (word == "edit") return Level::Edit;
    if (word == "view" || word == "fill") return Level::View;
    return Level::None;
}

std::string_view level_word(Level level) {
    switch (level) {
        case Level::Manage:
            return "manage";
        case Level::Edit:
            return "edit";
        case Level::View:
            return "view";
        case Level::None:
            break;
    }
    return "none";
}

namespace {

constexpr std::string_view kItemColumns =
    "id, owner_type, owner_id, version, key_epoch, ciphertext, author_id, signature, updated_at, deleted_at, "
    "rekey_pending";
// grant_from reads these by position, so the order here and the indexes there must change
// together.
constexpr std::string_view kGrantColumns =
    "grantee_type, grantee_id, permission, item_key_epoch, grantee_key_epoch, wrapped_key, granted_by, "
    "signature";

Grant grant_from(const Row& r) {
    Grant g;
    g.grantee_type = r.s(0);
    g.grantee_id = r.id(1);
    g.permission = r.s(2);
    g.item_key_epoch = r.u(3);
    g.grantee_key_epoch = r.u(4);
    g.wrapped_key = r.b(5);
    g.granted_by = r.id(6);
    g.signature = r.b(7);
    return g;
}

}  // namespace

// An item with deleted_at set is returned like any other, so callers must look at that field
// themselves.
Checked<std::optional<ItemRow>> load_item(Ctx& c, const IdBytes& id) {
    KS_TRY(row, c.db.row("SELECT " + std::string(kItemColumns) + " FROM items WHERE id = ?1", {B(id)}));
    if (!row) return std::optional<ItemRow>{};
    ItemRow it;
    it.id = row->id(0);
    it.owner_type = row->s(1);
    it.owner_id = row->id(2);
    it.version = row->u(3);
    it.key_epoch = row->u(4);
    it.ciphertext = row->b(5);
    it.author_id = row->id(6);
    it.signature = row->b(7);
    it.updated_at = row->i(8);
    it.deleted_at = row->oi(9);
    it.rekey_pending = row->i(10) != 0;
    return std::optional(std::move(it));
}

Checked<std::vector<Grant>> item_grants(Ctx& c, const IdBytes& item) {
    // The fixed order matters: access_paths keeps it within each kind of grant, and the first path
    // is the one shown to the client.
    KS_TRY(rows, c.db.rows("SELECT " + std::string(kGrantColumns) +
                               " FROM item_grants WHERE item_id = ?1 ORDER BY rowid",
                           {B(item)}));
    std::vector<Grant> out;
    for (const auto& r : rows) out.push_back(grant_from(r));
    return out;
}

Checked<std::vector<Grant>> access_paths(Ctx& c, const IdBytes& item, const IdBytes& account) {
    KS_TRY(grants, item_grants(c, item));
    return access_paths(c, grants, account);
}

// Direct grants come first, then groups, then spaces, whatever their strength. With a direct
// "view" and a group's "manage", the front path is the "view" one while paths_level gives Manage.
Checked<std::vector<Grant>> access_paths(Ctx& c, const std::vector<Grant>& grants, const IdBytes& account) {
    std::vector<Grant> users, groups, spaces;
    for (auto& g : grants) {
        if (g.grantee_type == "user" && g.grantee_id == account) {
            users.push_back(g);
        } else if (g.grantee_type == "group") {
            // A member of the group who holds its current key.
            KS_TRY(held, c.db.row("SELECT 1 FROM group_members m JOIN groups gr ON gr.id = m.group_id "
                                  "JOIN group_key_grants k ON k.group_id = gr.id AND k.grantee_type = 'user' "
                                  "AND k.grantee_id = m.user_id AND k.key_epoch = gr.key_epoch "
                                  "WHERE m.group_id = ?1 AND m.user_id = ?2",
                                  {B(g.grantee_id), B(account)}));
            if (held) groups.push_back(g);
        } else if (g.grantee_type == "space") {
            // A space grant opens the item only for its admins and owners. A plain member gets no
            // path from it and needs a direct or a group grant.
            KS_TRY(admin, c.db.row("SELECT 1 FROM space_members WHERE space_id = ?1 AND user_id = ?2 "
                                   "AND role IN ('admin', 'owner')",
                                   {B(g.grantee_id), B(account)}));
            if (admin) spaces.push_back(g);
        }
    }
    std::vector<Grant> out = std::move(users);
    out.insert(out.end(), groups.begin(), groups.end());
    out.insert(out.end(), spaces.begin(), spaces.end());
    return out;
}

Level paths_level(const std::vector<Grant>& paths) {
    // Taking the maximum relies on the Level values rising with strength. "fill" with "edit" gives
    // Edit, and an empty list gives None.
    Level best = Level::None;
    for (const auto& g : paths) best = std::max(best, level_of(g.permission));
    return best;
}

Checked<Level> item_level(Ctx& c, const IdBytes& item, const IdBytes& account) {
    KS_TRY(paths, access_paths(c, item, account));
    return paths_level(paths);
}

OJson grant_entry_json(const Grant& g, std::optional<bool> owner) {
    OJson e = OJson::object();
    e["granteeType"] = g.grantee_type;
    e["granteeId"] = id_text(g.grantee_id);
    e["permission"] = g.permission;
    e["itemKeyEpoch"] = g.item_key_epoch;
    e["granteeKeyEpoch"] = g.grantee_key_epoch;
    e["wrappedKey"] = b64(g.wrapped_key);
    e["grantedBy"] = id_text(g.granted_by);
    e["signature"] = b64(g.signature);
    if (owner) e["owner"] = *owner;
    return e;
}

Checked<OJson> item_json(Ctx& c, const ItemRow& item, const IdBytes& account) {
    // The grants are loaded once and used for both the count and the paths, so the two can't
    // disagree within one answer.
    KS_TRY(all, item_grants(c, item.id));
    KS_TRY(paths, access_paths(c, all, account));
    return item_json(c, item, all, paths);
}

Checked<bool> owner_gone(Ctx& c, const ItemRow& item) {
    // Only a user can be gone: an item owned by anything else gives false without a lookup. A user
    // id with no account row counts as gone, like a deleted account.
    if (item.owner_type != "user") return false;
    KS_TRY(owner, load_account(c, item.owner_id));
    return !owner || owner->deleted;
}

Checked<OJson> item_json(Ctx& c, const ItemRow& item, const std::vector<Grant>& all,
                         const std::vector<Grant>& paths) {
    // Someone without a path gets the same 404 as for an unknown item. This also protects the
    // overload called below, which takes the front of the list and so needs at least one path.
    if (paths.empty()) return std::unexpected(not_found());
    KS_TRY(owner_deleted, owner_gone(c, item));
    return item_json(item, all, paths, owner_deleted);
}

// Works without the database, for callers that already hold the grants, the paths and the owner's
// state. paths must not be empty.
OJson item_json(const ItemRow& item, const std::vector<Grant>& all, const std::vector<Grant>& paths,
                bool owner_deleted) {
    const Level best = paths_level(paths);
    OJson out = OJson::object();
    out["id"] = id_text(item.id);
    OJson owner = {{"type", item.owner_type}, {"id", id_text(item.owner_id)}};
    if (owner_deleted) owner["deleted"] = true;
    out["owner"] = std::move(owner);
    out["version"] = item.version;
    out["keyEpoch"] = item.key_epoch;
    out["ciphertext"] = b64(item.ciphertext);
    out["authorId"] = id_text(item.author_id);
    out["signature"] = b64(item.signature);
    out["updatedAt"] = time_text(item.updated_at);
    if (item.deleted_at) out["deletedAt"] = time_text(*item.deleted_at);
    out["rekeyPending"] = item.rekey_pending;
    // Counts grants, not people: one direct grant and one to a group of five make 2.
    out["accessCount"] = all.size();
    out["level"] = level_word(best);
    out["access"] = grant_entry_json(paths.front(), std::nullopt);
    return out;
}

Checked<std::vector<IdBytes>> item_viewers(Ctx& c, const IdBytes& item) {
    // These are the rules of access_paths seen from the item's side: direct grantees, group
    // members holding the current group key, and space admins and owners. A change to one needs
    // the same change in the other. UNION drops duplicates, so a person reached by several ways is
    // listed once.
    KS_TRY(rows,
           c.db.rows(
               "SELECT grantee_id FROM item_grants WHERE item_id = ?1 AND grantee_type = 'user' "
               "UNION SELECT m.user_id FROM item_grants g JOIN group_members m ON m.group_id = g.grantee_id "
               "JOIN groups gr ON gr.id = g.grantee_id JOIN group_key_grants k ON k.group_id = gr.id "
               "AND k.grantee_type = 'user' AND k.grantee_id = m.user_id AND k.key_epoch = gr.key_epoch "
               "WHERE g.item_id = ?1 AND g.grantee_type = 'group' "
               "UNION SELECT m.user_id FROM item_grants g JOIN space_members m ON m.space_id = g.grantee_id "
               "WHERE g.item_id = ?1 AND g.grantee_type = 'space' AND m.role IN ('admin', 'owner')",
               {B(item)}));
    std::vector<IdBytes> out;
    for (const auto& r : rows) out.push_back(r.id(0));
    return out;
}

}  // namespace kestrava::standin
