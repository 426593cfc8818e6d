// The signals hub: one-use tickets for the socket, the upgrade's admission, the open sockets of
// each account and the "sync" sent to them after a committed write; its test switches.
#include <strings.h>

#include "state.hpp"

namespace kestrava::standin {

namespace {

// One minute. A ticket issued at 1,000,000 is good up to 1,059,999 and refused at 1,060,000,
// because both users of expires_at compare with <=.
constexpr std::int64_t kTicketLifeMs = 60'000;

// Names match without regard to case, and the first match wins. The sizes are compared first so
// that strncasecmp neither accepts a mere prefix nor reads past a view. A missing header and an
// empty one look alike to callers, and the result points into the request, so it must not outlive
// it.
std::string_view hub_header(const HttpRequest& request, std::string_view name) {
    for (const auto& [n, v] : request.headers) {
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), name.size()) == 0) return v;
    }
    return {};
}

// admit_socket has to hand back a finished HttpAnswer and not an error value, so the refusal's
// status, JSON body and closing flag are put together here.
HttpAnswer hub_refusal(int status, std::string code) {
    HttpAnswer a;
    a.status = status;
    a.headers.emplace_back("content-type", "application/json");
    a.body = refusal_body(refuse(status, std::move(code)));
    a.close = true;
    return a;
}

// SocketAdmission carries ids as strings. This packs the id's bytes unchanged, not as readable
// text, and id_from_raw undoes it in add_socket.
std::string raw_id(const IdBytes& id) {
    return std::string(id.begin(), id.end());
}

// Copies at most the size of an id: longer text is cut, and shorter text leaves the remaining
// bytes zero.
IdBytes id_from_raw(const std::string& text) {
    IdBytes out{};
    std::copy_n(text.begin(), std::min(text.size(), out.size()), out.begin());
    return out;
}

Answer new_signals_ticket(Ctx& c) {
    KS_TRY(session, require_session(c));
    const std::string_view host = hub_header(c.req, "host");
    // The socket URL is built from the host the client itself used, so it leads back to the same
    // service whatever name or port that was. Without the header there is no URL to give.
    if (host.empty()) return std::unexpected(bad_request());
    auto& tickets = c.st.signals.tickets;
    // Tickets that were issued but not used are cleared out here, at the next issue, which keeps
    // the map from growing with them.
    std::erase_if(tickets, [&](const auto& t) { return t.second.expires_at <= c.now; });
    const std::string ticket = b64(random_bytes(32));
    // The map is keyed by the digest; the ticket itself leaves only in the answer. admit_socket
    // digests what it is shown in the same way to find the entry.
    tickets[token_digest(ticket)] = {session.account_id, session.device_id, c.now + kTicketLifeMs};
    return json_answer(OJson{{"url", "http://" + std::string(host) + "/v1/signals/"}, {"ticket", ticket}});
}

// An empty body counts as {} and changes nothing. A switch missing from the body keeps its value,
// so tests can set one without knowing the others.
Answer set_hub_switches(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body)));
    auto& hub = c.st.signals;
    for (const auto& [key, flag] :
         {std::pair{"answerPings", &hub.answer_pings}, std::pair{"closeAtOnce", &hub.close_at_once}}) {
        if (!body.contains(key)) continue;
        if (!body[key].is_boolean()) return std::unexpected(bad_request());
        *flag = body[key].get<bool>();
    }
    if (body.contains("refuseUpgrades")) {
        // Three cases: no key leaves the switch alone, null turns refusals off, and an object sets
        // the answer that later upgrades get.
        const Json& r = body["refuseUpgrades"];
        if (r.is_null()) {
            hub.refuse_upgrades.reset();
        } else {
            if (!r.is_object() || !r.contains("status") || !r["status"].is_number_unsigned()) {
                return std::unexpected(bad_request());
            }
            HttpAnswer a;
            a.status = r["status"].get<int>();
            // 101 is the status that accepts an upgrade, so it cannot serve as a refusal. 503
            // passes, 199 does not.
            if (a.status < 200 || a.status > 999 || a.status == 101) return std::unexpected(bad_request());
            if (r.contains("body")) {
                if (!r["body"].is_string()) return std::unexpected(bad_request());
                a.body = r["body"].get<std::string>();
                a.headers.emplace_back("content-type", "application/json");
            }
            a.close = true;
            hub.refuse_upgrades = std::move(a);
        }
    }
    return no_content();
}

// One entry for each open socket, so a device with two connections is listed twice.
Answer list_hub_sockets(Ctx& c) {
    OJson list = OJson::array();
    for (const auto& [id, s] : c.st.signals.sockets) {
        list.push_back(OJson{{"accountId", id_text(s.account)}, {"deviceId", id_text(s.device)}});
    }
    return json_answer(OJson{{"sockets", std::move(list)}});
}

// {"frames": n}: "sync" sent n times at once to every open socket, as a service (or anything
// on the socket) that never pauses would; for tests of the client's coalescing.
Answer send_hub_frames(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body)));
    KS_TRY(frames, get_u32(body, "frames"));
    // Zero frames would do nothing and is refused; the upper bound limits how much one request can
    // queue on each socket.
    if (frames == 0 || frames > 10'000) return std::unexpected(bad_request());
    for (auto& [id, s] : c.st.signals.sockets)
        for (std::uint32_t i = 0; i < frames; ++i) s.peer->send_text("sync");
    return no_content();
}

// The map is left as it is here; an entry goes away when remove_socket is called with its id.
Answer drop_hub_sockets(Ctx& c) {
    for (auto& [id, s] : c.st.signals.sockets) s.peer->drop();
    return no_content();
}

}  // namespace

Answer route_signals(Ctx& c, bool& matched) {
    matched = true;
    if (c.req.method == "POST" && c.path == "v1/signals/ticket") return new_signals_ticket(c);
    matched = false;
    return std::unexpected(not_found());
}

Answer signals_control(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& p = c.path;
    if (m == "POST" && p == "control/signals") return set_hub_switches(c);
    if (m == "GET" && p == "control/signals") return list_hub_sockets(c);
    if (m == "POST" && p == "control/signals/drop") return drop_hub_sockets(c);
    if (m == "POST" && p == "control/signals/send") return send_hub_frames(c);
    matched = false;
    return std::unexpected(not_found());
}

// Sends each socket of a fed account one "sync", however many changes the write made. The writing
// device is skipped because it knows its own change: after a write from a phone, the same
// account's laptop hears of it and the phone does not. With no writer, no device is skipped.
void send_signals(Service::State& st, const std::optional<IdBytes>& writer) {
    auto& hub = st.signals;
    if (hub.fed.empty()) return;
    for (auto& [id, s] : hub.sockets) {
        if (!hub.fed.contains(s.account)) continue;
        if (writer && *writer == s.device) continue;
        s.peer->send_text("sync");
    }
    // Emptied after sending, so the next write does not announce these accounts again.
    hub.fed.clear();
}

// The request is logged before anything can refuse it, so refused upgrades show in the log as
// well. A refusal set by the test switch comes before the ticket is looked at and does not use it
// up.
SocketAdmission Service::admit_socket(const HttpRequest& request) {
    std::lock_guard lock(state_->mutex);
    State& st = *state_;
    st.log.add(request);
    SocketAdmission out;
    if (st.signals.refuse_upgrades) {
        out.refused = st.signals.refuse_upgrades;
        return out;
    }
    // Without a '?' find gives npos, and substr then takes the whole target.
    const std::string_view target = std::string_view(request.target).substr(0, request.target.find('?'));
    if (target != "v1/signals/listen") {
        out.refused = hub_refusal(404, "not_found");
        return out;
    }
    std::string_view value = hub_header(request, "authorization");
    // "Bearer " is 7 characters, and requiring more than 7 leaves at least one for the ticket. The
    // scheme's name matches in any case.
    const bool bearer = value.size() > 7 && strncasecmp(value.data(), "Bearer ", 7) == 0;
    auto found = bearer ? st.signals.tickets.find(token_digest(value.substr(7))) : st.signals.tickets.end();
    if (found == st.signals.tickets.end() || found->second.expires_at <= st.now()) {
        // An expired ticket is dropped on sight. The client gets the same 401 as for an unknown or
        // missing one.
        if (found != st.signals.tickets.end()) st.signals.tickets.erase(found);
        out.refused = hub_refusal(401, "unauthorized");
        return out;
    }
    // Everything needed is copied out before the erase, which invalidates found. The erase is what
    // makes a ticket one-use: a second upgrade with it finds nothing and gets 401.
    out.account = raw_id(found->second.account);
    out.device = raw_id(found->second.device);
    out.close_at_once = st.signals.close_at_once;
    st.signals.tickets.erase(found);
    return out;
}

std::uint64_t Service::add_socket(const SocketAdmission& admission, std::shared_ptr<SignalsPeer> peer) {
    std::lock_guard lock(state_->mutex);
    auto& hub = state_->signals;
    // Ids come from a counter and not from the map's size, so a late remove_socket for a closed
    // connection does not hit a newer one.
    const std::uint64_t id = hub.next_socket++;
    hub.sockets[id] = {id_from_raw(admission.account), id_from_raw(admission.device), std::move(peer)};
    return id;
}

void Service::remove_socket(std::uint64_t id) {
    // Declared before the lock on purpose. Locals are destroyed in reverse order, so the mutex is
    // released first, and if this was the last reference the peer's destructor runs without
    // holding it. An unknown id changes nothing.
    std::shared_ptr<SignalsPeer> last;
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->signals.sockets.find(id); it != state_->signals.sockets.end()) {
        last = std::move(it->second.peer);
        state_->signals.sockets.erase(it);
    }
}

// Reads the switch anew on each call, whereas close_at_once is copied into the admission once.
bool Service::answers_pings() {
    std::lock_guard lock(state_->mutex);
    return state_->signals.answer_pings;
}

}  // namespace kestrava::standin
