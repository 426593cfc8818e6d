// The account's sealed records (favorites, contacts, archived, backup-invitations): versioned
// writes that only their own account reads.
#include <array>

#include "state.hpp"

namespace kestrava::standin {

namespace {

// Lists an account's named records and writes them one version at a time. Both handlers need a
// session and touch only the rows of its account. A write names the version it builds on, is
// refused when that is not the current one, and otherwise replaces the row and feeds the change to
// the account.
constexpr std::array<std::string_view, 4> kRecordNames = {"favorites", "contacts", "archived",
                                                          "backup-invitations"};

OJson record_json(const Row& r) {
    return OJson{{"name", r.s(0)}, {"version", r.u(1)}, {"ciphertext", b64(r.b(2))}};
}

Answer list_records(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(rows,
           c.db.rows("SELECT name, version, ciphertext FROM records WHERE account_id = ?1 ORDER BY name",
                     {B(s.account_id)}));
    // Made an array up front, so an account without records answers an empty list and not null.
    OJson list = OJson::array();
    for (const auto& r : rows) list.push_back(record_json(r));
    return json_answer(OJson{{"records", std::move(list)}});
}

Answer put_record(Ctx& c) {
    KS_TRY(s, require_session(c));
    const std::string& name = c.seg[2];
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(base, get_u64(body, "baseVersion"));
    KS_TRY(version, get_u64(body, "version"));
    KS_TRY(ciphertext, get_bytes(body, "ciphertext"));
    if (std::find(kRecordNames.begin(), kRecordNames.end(), name) == kRecordNames.end()) {
        return std::unexpected(bad_request());
    }
    if (c.st.mode("conflict_without_item")) return std::unexpected(refuse(409, "version_conflict"));
    KS_TRY(current,
           c.db.row("SELECT name, version, ciphertext FROM records WHERE account_id = ?1 AND name = ?2",
                    {B(s.account_id), T(name)}));
    // A record not yet stored counts as version 0, so its first write has base 0 and version 1.
    // With version 4 stored, base 4 and version 5 pass, and base 3 gets the conflict with the
    // stored record.
    const std::uint64_t at = current ? current->u(1) : 0;
    if (base != at) {
        Refusal r = refuse(409, "version_conflict");
        if (current) r.extra["record"] = record_json(*current);
        return std::unexpected(std::move(r));
    }
    if (version != at + 1) return std::unexpected(bad_request());
    // One statement covers the first write and later ones; the base check above is what keeps it
    // from replacing a newer record.
    KS_CHECK(
        c.db.run("INSERT INTO records(account_id, name, version, ciphertext) VALUES (?1, ?2, ?3, ?4) "
                 "ON CONFLICT(account_id, name) DO UPDATE SET version = ?3, ciphertext = ?4",
                 {B(s.account_id), T(name), I(version), B(ciphertext)}));
    KS_CHECK(feed(c, s.account_id, "record", name));
    return json_answer(
        OJson{{"record", OJson{{"name", name}, {"version", version}, {"ciphertext", b64(ciphertext)}}}});
}

}  // namespace

Answer route_records(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    if (c.path == "v1/records" && m == "GET") return list_records(c);
    if (c.seg.size() == 3 && c.seg[1] == "records" && m == "PUT") return put_record(c);
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
