// Test controls under "control/", served only when the program runs with --control: mail codes,
// the clock, sessions, devices, settings, the request log, scripted answers and hostile modes.
#include <set>

#include "state.hpp"

namespace kestrava::standin {

Checked<void> revoke_device(Ctx& c, const IdBytes& device);

namespace {

// Every hostile mode the stand-in knows; "other_space_id" acts once the spaces endpoints exist.
const std::set<std::string>& known_modes() {
    static const std::set<std::string> modes = {
        "weak_kdf",         "oversized_kdf",        "moved_ciphertext",     "replayed_version",
        "other_item_entry", "swapped_keys",         "echo_drift",           "foreign_session",
        "conflict_without_item", "revoke_without_list", "altered_invitation_echo", "other_space_id",
        "endless_pull"};
    return modes;
}

Checked<Json> body_object(Ctx& c) {
    return parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body));
}

Answer mail_code(Ctx& c) {
    auto it = c.query.find("email");
    if (it == c.query.end()) return std::unexpected(bad_request());
    const auto purpose = c.query.contains("purpose") ? c.query.at("purpose") : std::string("signup");
    KS_TRY(row, c.db.row("SELECT code FROM email_codes WHERE email = ?1 AND purpose = ?2", {T(it->second), T(purpose)}));
    if (!row) return std::unexpected(not_found());
    return json_answer(OJson{{"code", row->s(0)}});
}

Answer clock(Ctx& c) {
    KS_TRY(body, body_object(c));
    if (body.contains("advanceSeconds")) {
        KS_TRY(seconds, get_u64(body, "advanceSeconds"));
        c.st.clock_offset_ms += static_cast<std::int64_t>(seconds) * 1000;
        KS_CHECK(c.st.save_settings());
    }
    return json_answer(OJson{{"now", time_text(c.st.now())}});
}

Answer expire_sessions(Ctx& c) {
    KS_CHECK(c.db.run("DELETE FROM sessions"));
    return no_content();
}

Answer revoke(Ctx& c) {
    KS_TRY(body, body_object(c));
    KS_TRY(device, get_id(body, "deviceId"));
    KS_CHECK(revoke_device(c, device));
    return no_content();
}

Answer settings(Ctx& c) {
    KS_TRY(body, body_object(c));
    if (body.contains("recoveryDelaySeconds")) {
        KS_TRY(seconds, get_u64(body, "recoveryDelaySeconds"));
        c.st.recovery_delay_ms = static_cast<std::int64_t>(seconds) * 1000;
    }
    if (body.contains("pageSize")) {
        KS_TRY(size, get_u32(body, "pageSize"));
        if (size == 0) return std::unexpected(bad_request());
        c.st.page_size = size;
    }
    KS_CHECK(c.st.save_settings());
    return no_content();
}

Answer rate_limit(Ctx& c) {
    KS_TRY(body, body_object(c));
    KS_TRY(method, get_text(body, "method"));
    KS_TRY(path, get_text(body, "path"));
    KS_TRY(count, get_u32(body, "count"));
    c.st.rate_limits[{method, path}] = static_cast<int>(count);
    return no_content();
}

Answer requests(Ctx& c) {
    OJson list = OJson::array();
    for (const auto& r : c.st.log.entries()) {
        OJson headers = OJson::array();
        for (const auto& [name, value] : r.headers) headers.push_back(OJson::array({name, value}));
        OJson entry = OJson::object();
        entry["method"] = r.method;
        entry["target"] = r.target;
        entry["headers"] = std::move(headers);
        // Raw bytes travel as base64url so that any body survives the JSON answer.
        entry["body"] = b64(text_bytes(r.body));
        list.push_back(std::move(entry));
    }
    return json_answer(OJson{{"requests", std::move(list)}});
}

Answer reset_requests(Ctx& c) {
    c.st.log.clear();
    return no_content();
}

Answer script(Ctx& c) {
    KS_TRY(body, body_object(c));
    ScriptedAnswer s;
    KS_TRY(method, get_text(body, "method"));
    KS_TRY(path, get_text(body, "path"));
    s.method = std::move(method);
    s.path = std::move(path);
    if (body.contains("status")) {
        KS_TRY(status, get_u32(body, "status"));
        if (status < 100 || status > 999) return std::unexpected(bad_request());
        s.answer.status = static_cast<int>(status);
    }
    if (body.contains("headers")) {
        KS_TRY(headers, get_array(body, "headers"));
        for (const auto& h : *headers) {
            if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) {
                return std::unexpected(bad_request());
            }
            s.answer.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        }
    }
    if (body.contains("body")) {
        KS_TRY(bytes, get_bytes(body, "body"));
        s.answer.body = std::string(bytes_text(bytes));
    }
    if (body.contains("cutAfter")) {
        KS_TRY(cut, get_u64(body, "cutAfter"));
        s.answer.cut_after = cut;
    }
    if (body.contains("stall")) {
        if (!body["stall"].is_boolean()) return std::unexpected(bad_request());
        s.answer.stall = body["stall"].get<bool>();
    }
    if (body.contains("trickleMs")) {
        KS_TRY(pause, get_u32(body, "trickleMs"));
        s.answer.trickle = std::chrono::milliseconds(pause);
    }
    if (body.contains("times")) {
        KS_TRY(times, get_u32(body, "times"));
        if (times == 0) return std::unexpected(bad_request());
        s.remaining = static_cast<int>(times);
    }
    c.st.scripts.push_back(std::move(s));
    return no_content();
}

Answer set_hostile(Ctx& c) {
    KS_TRY(body, body_object(c));
    KS_TRY(mode, get_text(body, "mode"));
    if (!known_modes().contains(mode)) return std::unexpected(bad_request());
    c.st.hostile[mode] = body;
    return no_content();
}

Answer clear_hostile(Ctx& c) {
    KS_TRY(body, body_object(c));
    if (body.contains("mode")) {
        KS_TRY(mode, get_text(body, "mode"));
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
    for (const auto& [m, settings] : c.st.hostile) on.push_back(m);
    return json_answer(OJson{{"known", std::move(known)}, {"on", std::move(on)}});
}

}  // namespace

Answer route_control(Ctx& c, bool& matched) {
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
    if (m == "POST" && p == "control/script") return script(c);
    if (m == "POST" && p == "control/hostile") return set_hostile(c);
    if (m == "POST" && p == "control/hostile/clear") return clear_hostile(c);
    if (m == "GET" && p == "control/hostile") return list_hostile(c);
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
