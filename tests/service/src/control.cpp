// Test controls under "control/", served only when the program runs with --control: mail codes,
// the clock, sessions, devices, settings, the request log, scripted answers, hostile modes and
// the release feed's files.
#include <set>

#include "state.hpp"

namespace kestrava::standin {

Checked<void> revoke_device(Ctx& c, const IdBytes& device);

namespace {

// Every hostile mode the stand-in knows.
const std::set<std::string>& known_modes() {
    // Built once, on first use. The set is ordered, so list_hostile reports the names
    // alphabetically whatever their order here. set_hostile refuses a name that is missing from
    // it, so a new mode must be added here before a test can turn it on.
    static const std::set<std::string> modes = {"weak_kdf",
                                                "oversized_kdf",
                                                "moved_ciphertext",
                                                "replayed_version",
                                                "previous_version",
                                                "other_item_entry",
                                                "swapped_keys",
                                                "echo_drift",
                                                "foreign_session",
                                                "conflict_without_item",
                                                "revoke_without_list",
                                                "altered_invitation_echo",
                                                "other_space_id",
                                                "endless_pull",
                                                "forged_circles",
                                                "bad_invitations",
                                                "swapped_member_keys",
                                                "malformed_json",
                                                "removed_items",
                                                "relisted_grantee",
                                                "relisted_member",
                                                "deleted_group",
                                                "minted_signer",
                                                "minted_member",
                                                "swapped_circle_key",
                                                "relabelled_group",
                                                "relabelled_role",
                                                "foreign_group",
                                                "forged_entries"};
    return modes;
}

Checked<Json> body_object(Ctx& c) {
    // An empty body is read as {}, so controls whose fields are all optional can be posted without
    // one: clear_hostile then clears every mode, and clock only reports the time. Both branches
    // are string_views, which gives the conditional one type and avoids copying the body.
    return parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body));
}

Answer mail_code(Ctx& c) {
    auto it = c.query.find("email");
    if (it == c.query.end()) return std::unexpected(bad_request());
    // Without "purpose" the signup code is looked up; a code stored for the same address under
    // another purpose is found only when the query names it.
    const auto purpose = c.query.contains("purpose") ? c.query.at("purpose") : std::string("signup");
    KS_TRY(row, c.db.row("SELECT code FROM email_codes WHERE email = ?1 AND purpose = ?2",
                         {T(it->second), T(purpose)}));
    if (!row) return std::unexpected(not_found());
    return json_answer(OJson{{"code", row->s(0)}});
}

Answer clock(Ctx& c) {
    KS_TRY(body, body_object(c));
    if (body.contains("advanceSeconds")) {
        KS_TRY(seconds, get_u64(body, "advanceSeconds"));
        // Advances add up instead of replacing each other: two calls with 60 move the clock 120000
        // ms in total. The offset is saved at once, and the answer below already shows the moved
        // time.
        c.st.clock_offset_ms += static_cast<std::int64_t>(seconds) * 1000;
        KS_CHECK(c.st.save_settings());
    }
    // {"deviceId", "lastSeenBackSeconds"}: the device was last seen that much earlier.
    if (body.contains("lastSeenBackSeconds")) {
        // deviceId is needed only together with lastSeenBackSeconds, so a call that just advances
        // the clock may leave it out.
        KS_TRY(device, get_id(body, "deviceId"));
        KS_TRY(back, get_u64(body, "lastSeenBackSeconds"));
        // Seconds become milliseconds, so 90 moves the stamp back by 90000. A device that has no
        // last_seen_at yet, or an unknown id, matches no row, and the call still answers with the
        // time.
        KS_CHECK(c.db.run(
            "UPDATE devices SET last_seen_at = last_seen_at - ?2 WHERE id = ?1 AND last_seen_at IS NOT NULL",
            {B(device), I(static_cast<std::int64_t>(back) * 1000)}));
    }
    return json_answer(OJson{{"now", time_text(c.st.now())}});
}

Answer expire_sessions(Ctx& c) {
    // Removes the session rows of all accounts instead of moving the clock, so nothing else that
    // depends on time changes with it.
    KS_CHECK(c.db.run("DELETE FROM sessions"));
    return no_content();
}

Answer revoke(Ctx& c) {
    // The device is named by the body alone, with no session consulted here; a failure reported by
    // revoke_device becomes the answer.
    KS_TRY(body, body_object(c));
    KS_TRY(device, get_id(body, "deviceId"));
    KS_CHECK(revoke_device(c, device));
    return no_content();
}

Answer settings(Ctx& c) {
    KS_TRY(body, body_object(c));
    // Each setting is changed only when its field is present, so a test can set one and leave the
    // others as they are.
    if (body.contains("recoveryDelaySeconds")) {
        KS_TRY(seconds, get_u64(body, "recoveryDelaySeconds"));
        c.st.recovery_delay_ms = static_cast<std::int64_t>(seconds) * 1000;
    }
    if (body.contains("auditPageSize")) {
        KS_TRY(size, get_u32(body, "auditPageSize"));
        // Zero is refused here and for pageSize below, since a page without entries could not
        // carry a reader forward.
        if (size == 0) return std::unexpected(bad_request());
        c.st.audit_page_size = size;
    }
    if (body.contains("pageSize")) {
        KS_TRY(size, get_u32(body, "pageSize"));
        if (size == 0) return std::unexpected(bad_request());
        c.st.page_size = size;
    }
    if (body.contains("cursorsExpiredBelow")) {
        KS_TRY(below, get_u64(body, "cursorsExpiredBelow"));
        c.st.expired_below = static_cast<std::int64_t>(below);
    }
    // One save covers whichever fields were given, so it has to stay after the last of them.
    KS_CHECK(c.st.save_settings());
    return no_content();
}

Answer rate_limit(Ctx& c) {
    KS_TRY(body, body_object(c));
    KS_TRY(method, get_text(body, "method"));
    KS_TRY(path, get_text(body, "path"));
    KS_TRY(count, get_u32(body, "count"));
    // Method and path together are the key, so a repeated call replaces the count: 3 and then 5
    // leaves 5, not 8. A count of 0 is stored like any other and does not remove the entry.
    c.st.rate_limits[{method, path}] = static_cast<int>(count);
    return no_content();
}

Answer requests(Ctx& c) {
    OJson list = OJson::array();
    for (const auto& r : c.st.log.entries()) {
        OJson headers = OJson::array();
        // Headers go out as [name, value] pairs in an array, so a name that occurs twice keeps
        // both values, where an object would hold just one.
        for (const auto& [name, value] : r.headers) headers.push_back(OJson::array({name, value}));
        OJson entry = OJson::object();
        entry["method"] = r.method;
        entry["target"] = r.target;
        entry["headers"] = std::move(headers);
        // Raw bytes travel as base64url so that any body survives the JSON answer.
        entry["body"] = b64(text_bytes(r.body));
        entry["at"] = r.at_ns;
        list.push_back(std::move(entry));
    }
    return json_answer(OJson{{"requests", std::move(list)}});
}

Answer request_counts(Ctx& c) {
    OJson counts = OJson::object();
    for (const auto& [kind, n] : c.st.log.counts()) counts[kind] = n;
    return json_answer(OJson{{"counts", std::move(counts)}});
}

Answer reset_requests(Ctx& c) {
    c.st.log.clear();
    // The peak restarts from the number of requests now running, not from zero: with 3 still open,
    // "most" becomes 3. A zero would claim a peak below what is in flight at that moment.
    c.st.most_in_flight = c.st.in_flight.load();
    return no_content();
}

Answer in_flight(Ctx& c) {
    return json_answer(OJson{{"now", c.st.in_flight.load()}, {"most", c.st.most_in_flight.load()}});
}

// Collects the scripted answer in a local and queues it only at the end, so a bad field leaves the
// queue untouched. Only method and path are required; a field left out keeps the default that
// ScriptedAnswer gives it.
Answer script(Ctx& c) {
    KS_TRY(body, body_object(c));
    ScriptedAnswer s;
    KS_TRY(method, get_text(body, "method"));
    KS_TRY(path, get_text(body, "path"));
    s.method = std::move(method);
    s.path = std::move(path);
    if (body.contains("status")) {
        KS_TRY(status, get_u32(body, "status"));
        // The range takes any three-digit status, including ones no standard defines: 999 passes,
        // while 99 and 1000 are refused.
        if (status < 100 || status > 999) return std::unexpected(bad_request());
        s.answer.status = static_cast<int>(status);
    }
    if (body.contains("headers")) {
        KS_TRY(headers, get_array(body, "headers"));
        for (const auto& h : *headers) {
            // The order of the tests matters: h[0] and h[1] are looked at only once h is known to
            // be an array of exactly two. As pairs are appended one by one, a script can send the
            // same header name twice.
            if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) {
                return std::unexpected(bad_request());
            }
            s.answer.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        }
    }
    if (body.contains("body")) {
        // The body arrives encoded as text and is turned back into raw bytes, so a script can
        // answer with bytes that JSON could not carry directly.
        KS_TRY(bytes, get_bytes(body, "body"));
        s.answer.body = std::string(bytes_text(bytes));
    }
    if (body.contains("cutAfter")) {
        KS_TRY(cut, get_u64(body, "cutAfter"));
        s.answer.cut_after = cut;
    }
    if (body.contains("stall")) {
        // The type is tested first because get<bool>() throws on any other JSON type; a string
        // "true" is therefore refused as a bad request. loseAnswer below follows the same rule.
        if (!body["stall"].is_boolean()) return std::unexpected(bad_request());
        s.answer.stall = body["stall"].get<bool>();
    }
    if (body.contains("trickleMs")) {
        KS_TRY(pause, get_u32(body, "trickleMs"));
        s.answer.trickle = std::chrono::milliseconds(pause);
    }
    if (body.contains("delayMs")) {
        KS_TRY(pause, get_u32(body, "delayMs"));
        s.delay = std::chrono::milliseconds(pause);
    }
    if (body.contains("hold")) {
        KS_TRY(hold, get_text(body, "hold"));
        // A later control/release has to repeat this name to let the request go on, so an empty
        // one is refused.
        if (hold.empty()) return std::unexpected(bad_request());
        s.hold = std::move(hold);
    }
    if (body.contains("loseAnswer")) {
        if (!body["loseAnswer"].is_boolean()) return std::unexpected(bad_request());
        s.lose_answer = body["loseAnswer"].get<bool>();
    }
    if (body.contains("times")) {
        KS_TRY(times, get_u32(body, "times"));
        // A script for zero requests is refused, as it would be queued with nothing left to
        // answer.
        if (times == 0) return std::unexpected(bad_request());
        s.remaining = static_cast<int>(times);
    }
    // Appended at the back, so the queue keeps the order in which the scripts were posted.
    c.st.scripts.push_back(std::move(s));
    return no_content();
}

// Drops every scripted answer still waiting: a script meant for a retry that never came must not
// meet the next test step.
Answer clear_scripts(Ctx& c) {
    c.st.scripts.clear();
    return no_content();
}

// Lets one request held under that name go on ({"hold": name}); a release before the request
// arrives is kept for it.
Answer release_hold(Ctx& c) {
    KS_TRY(body, body_object(c));
    KS_TRY(hold, get_text(body, "hold"));
    // The name is recorded before the wake-up, so a woken waiter finds it there. notify_all is
    // needed because requests held under different names wait on the same signal: waking just one
    // could pick a request whose name was not released.
    c.st.released_holds.insert(std::move(hold));
    c.st.released.notify_all();
    return no_content();
}

// Sets a circle's asks for a rotation or for its everyone group, as the service would after a
// change the test skips.
Answer circle_flags(Ctx& c) {
    KS_TRY(body, body_object(c));
    // A body with both ids is treated as naming a space. This flag then picks the id field, the
    // table to look in and the table to update, so the three cannot disagree.
    const bool space = body.contains("spaceId");
    KS_TRY(id, get_id(body, space ? "spaceId" : "groupId"));
    KS_TRY(row, c.db.row(space ? "SELECT 1 FROM spaces WHERE id = ?1" : "SELECT 1 FROM groups WHERE id = ?1",
                         {B(id)}));
    if (!row) return std::unexpected(not_found());
    // Table and column names cannot be bound as SQL parameters, so they are joined into the
    // statement; they come from the literals here, not from the body.
    for (const auto& [key, column] : {std::pair{"rotationPending", "rotation_pending"},
                                      std::pair{"everyonePending", "everyone_pending"}}) {
        if (!body.contains(key)) continue;
        // The everyone flag belongs to spaces, so everyonePending together with a groupId is
        // refused. key is a plain const char*, and going through string_view compares the text
        // instead of the addresses.
        if (!body[key].is_boolean() || (!space && std::string_view(key) == "everyonePending")) {
            return std::unexpected(bad_request());
        }
        // A flag that is absent from the body was skipped above, so sending only rotationPending
        // leaves everyone_pending as it was.
        KS_CHECK(c.db.run(
            "UPDATE " + std::string(space ? "spaces" : "groups") + " SET " + column + " = ?2 WHERE id = ?1",
            {B(id), I(body[key].get<bool>() ? 1 : 0)}));
    }
    return no_content();
}

// The stored grants of an item, a space's key or a group's key, raw, so that tests open them
// with the recipients' keys.
Answer stored_grants(Ctx& c) {
    OJson list = OJson::array();
    // The first of item, space and group found in the query decides, and the others are then
    // ignored; a query with none of them is a bad request.
    if (c.query.contains("item")) {
        KS_TRY(item, parse_id(c.query.at("item")));
        KS_TRY(grants, item_grants(c, item));
        for (const auto& g : grants) {
            OJson e = grant_entry_json(g, std::nullopt);
            e["grantedBy"] = id_text(g.granted_by);
            list.push_back(std::move(e));
        }
    } else if (c.query.contains("space")) {
        KS_TRY(space, parse_id(c.query.at("space")));
        KS_TRY(
            rows,
            c.db.rows("SELECT user_id, key_epoch, grantee_key_epoch, wrapped_key, wrapped_by, signature FROM "
                      "space_key_grants WHERE space_id = ?1 ORDER BY key_epoch, rowid",
                      {B(space)}));
        for (const auto& r : rows) {
            // The type is a constant because this table stores only user ids; group_key_grants has
            // a type column, since a group's key is wrapped for users and for the space.
            list.push_back(OJson{{"granteeType", "user"},
                                 {"granteeId", id_text(r.id(0))},
                                 {"keyEpoch", r.u(1)},
                                 {"granteeKeyEpoch", r.u(2)},
                                 {"wrappedKey", b64(r.b(3))},
                                 {"wrappedBy", id_text(r.id(4))},
                                 {"signature", b64(r.b(5))}});
        }
    } else if (c.query.contains("group")) {
        KS_TRY(group, parse_id(c.query.at("group")));
        KS_TRY(rows,
               c.db.rows(
                   "SELECT grantee_type, grantee_id, key_epoch, grantee_key_epoch, wrapped_key, wrapped_by, "
                   "signature FROM group_key_grants WHERE group_id = ?1 ORDER BY key_epoch, rowid",
                   {B(group)}));
        for (const auto& r : rows) {
            list.push_back(OJson{{"granteeType", r.s(0)},
                                 {"granteeId", id_text(r.id(1))},
                                 {"keyEpoch", r.u(2)},
                                 {"granteeKeyEpoch", r.u(3)},
                                 {"wrappedKey", b64(r.b(4))},
                                 {"wrappedBy", id_text(r.id(5))},
                                 {"signature", b64(r.b(6))}});
        }
    } else {
        return std::unexpected(bad_request());
    }
    return json_answer(OJson{{"grants", std::move(list)}});
}

// Moves an item's key epoch on behind the client's back.
Answer bump_item_epoch(Ctx& c) {
    KS_TRY(body, body_object(c));
    KS_TRY(item, get_id(body, "itemId"));
    // Only the number moves: no grant is rewritten and no change is fed. An item at epoch 4 is
    // then at 5 while a client that has not asked again still works with 4.
    KS_CHECK(c.db.run("UPDATE items SET key_epoch = key_epoch + 1 WHERE id = ?1", {B(item)}));
    // changes() speaks of the statement that ran last, so no other write may come between it and
    // the UPDATE. Zero rows means that there is no such item.
    if (c.db.changes() == 0) return std::unexpected(not_found());
    return no_content();
}

Answer set_hostile(Ctx& c) {
    KS_TRY(body, body_object(c));
    KS_TRY(mode, get_text(body, "mode"));
    if (!known_modes().contains(mode)) return std::unexpected(bad_request());
    // The whole body is kept as the mode's settings, so fields beside "mode" reach the code that
    // acts on it, such as the groupId compared for "deleted_group". Posting a mode again replaces
    // these settings, including marks added while it was on.
    c.st.hostile[mode] = body;
    return no_content();
}

Answer clear_hostile(Ctx& c) {
    KS_TRY(body, body_object(c));
    if (body.contains("mode")) {
        KS_TRY(mode, get_text(body, "mode"));
        // Erasing a mode that is not on does nothing, so this may be called without checking
        // first; the name is not compared with known_modes either.
        c.st.hostile.erase(mode);
    } else {
        c.st.hostile.clear();
    }
    return no_content();
}

Answer list_hostile(Ctx& c) {
    OJson known = OJson::array();
    for (const auto& m : known_modes()) known.push_back(m);
    OJson on = OJson::array();
    // Only the names of active modes are reported; the settings stored with them are left out.
    for (const auto& [m, settings] : c.st.hostile) on.push_back(m);
    return json_answer(OJson{{"known", std::move(known)}, {"on", std::move(on)}});
}

}  // namespace

Answer route_control(Ctx& c, bool& matched) {
    // matched says whether a route took the request, not whether it succeeded: a handler that
    // returns an error still leaves it true.
    matched = true;
    const auto& m = c.req.method;
    const auto& p = c.path;
    if (m == "GET" && p == "control/mail-code") return mail_code(c);
    if (m == "POST" && p == "control/clock") return clock(c);
    if (m == "POST" && p == "control/expire-sessions") return expire_sessions(c);
    if (m == "POST" && p == "control/revoke-device") return revoke(c);
    if (m == "POST" && p == "control/settings") return settings(c);
    if (m == "POST" && p == "control/rate-limit") return rate_limit(c);
    if (m == "GET" && p == "control/requests") return requests(c);
    if (m == "POST" && p == "control/requests/reset") return reset_requests(c);
    if (m == "GET" && p == "control/request-counts") return request_counts(c);
    if (m == "GET" && p == "control/in-flight") return in_flight(c);
    if (m == "POST" && p == "control/script") return script(c);
    if (m == "POST" && p == "control/script/clear") return clear_scripts(c);
    if (m == "POST" && p == "control/release") return release_hold(c);
    if (m == "POST" && p == "control/hostile") return set_hostile(c);
    if (m == "POST" && p == "control/hostile/clear") return clear_hostile(c);
    if (m == "GET" && p == "control/hostile") return list_hostile(c);
    if (m == "POST" && p == "control/circle-flags") return circle_flags(c);
    if (m == "GET" && p == "control/grants") return stored_grants(c);
    if (m == "POST" && p == "control/item-epoch") return bump_item_epoch(c);
    if (m == "POST" && p == "control/releases") return set_release(c);
    if (m == "GET" && p == "control/collector") return collector_events(c);
    // signals_control gets matched as true and has to clear it to decline; its answer is used only
    // if the flag is still set. It comes last, so the pairs above win over its own routes.
    if (auto a = signals_control(c, matched); matched) return a;
    // A listed path with the wrong method also ends here when signals_control declines it: GET
    // control/clock gets the plain 404.
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
