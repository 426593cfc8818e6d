// One request in: the request log, scripted answers, rate limits, then the endpoint inside one
// transaction that commits unless the request was refused as malformed.
#include "kestrava/standin/service.hpp"

#include <sodium.h>

#include <cstdio>
#include <set>
#include <thread>

#include "state.hpp"

namespace kestrava::standin {

namespace {

// Takes one HTTP request to its answer under a single lock on the shared state. The target is
// split into path segments and a decoded query; control requests then go their own way, and the
// others are logged, matched against scripts and rate limits, and handed to the release feed, the
// collector or the chain of v1 routers. Control and v1 requests run in a database transaction, and
// signals go out only after its commit. Opening the service prepares the store, secret and
// settings these requests use.
int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

std::optional<std::string> form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '+') {
            out.push_back(' ');
        } else if (ch == '%') {
            // Both digits must be there: in a%20b the percent sign is at 1 and the digits at 2 and
            // 3, giving 2 * 16 + 0 = 32, a space. A text ending in %4 is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// Empty segments are kept, so a trailing slash counts: v1/records/ gives three segments, the last
// one empty, and an empty path gives a single empty one.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        out.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

HttpAnswer to_http(const Answer& answer) {
    HttpAnswer out;
    if (answer) {
        out.status = answer->status;
        if (!answer->content_type.empty()) out.headers.emplace_back("content-type", answer->content_type);
        out.body = answer->body;
    } else {
        out.status = answer.error().status;
        out.headers.emplace_back("content-type", "application/json");
        out.body = refusal_body(answer.error());
    }
    return out;
}

// Refusals that must leave the state as it was; other refusals keep what they counted.
bool rolls_back(const Answer& answer) {
    if (answer) return false;
    const auto& e = answer.error();
    if (e.code == "invalid_request" || e.code == "weak_kdf" || e.code == "invalid_image" || e.status >= 500) {
        return true;
    }
    // The circle endpoints write in several steps (a removal, then its rotations): a refusal on
    // the way must leave nothing half done.
    static const std::set<std::string, std::less<>> kWhole = {
        "stale_key",      "stale_circles",   "last_owner",     "already_member", "expired",  "family_full",
        "already_exists", "history_changed", "access_changed", "forbidden",      "not_found"};
    // A refusal with another code, such as version_conflict, is committed, so an endpoint must
    // return it before making writes that should not stay.
    return kWhole.contains(e.code);
}

}  // namespace

std::expected<std::unique_ptr<Service>, std::string> Service::open(ServiceOptions options) {
    if (sodium_init() < 0) return std::unexpected("libsodium did not start");
    auto store = Store::open(options.state_dir);
    if (!store) return std::unexpected(store.error());
    auto state = std::make_unique<State>(std::move(*store));
    state->control = options.control;
    state->console = std::move(options.console);
    auto secret = state->store.row("SELECT value FROM meta WHERE key = 'secret'");
    if (!secret) return std::unexpected("cannot read the database");
    if (*secret) {
        state->secret = (*secret)->b(0);
    } else {
        // The first start on a state directory finds no secret row; the new secret is stored at
        // once so that later starts read the same bytes.
        state->secret = random_bytes(32);
        if (!state->store.run("INSERT INTO meta(key, value) VALUES ('secret', ?1)", {state->secret})) {
            return std::unexpected("cannot write the database");
        }
    }
    if (!state->load_settings()) return std::unexpected("cannot read the settings");
    return std::unique_ptr<Service>(new Service(std::move(state)));
}

Service::Service(std::unique_ptr<State> state) : state_(std::move(state)) {}
Service::~Service() = default;

void Service::stop() {
    // Waits for the request that holds the lock before the write-ahead log is moved into the
    // database file and emptied.
    state_->mutex.lock();
    (void)state_->store.run("PRAGMA wal_checkpoint(TRUNCATE)");
}

namespace {

// Counts a service request from its arrival to its answer, outside the lock, so that requests
// a client keeps open together are seen together.
class InFlight {
  public:
    // Requests on the HTTPS listener and control requests are not counted; for them st_ is null,
    // and the destructor then leaves the counter alone.
    InFlight(Service::State& st, const HttpRequest& request)
        : st_(request.https || request.target.starts_with("control/") ? nullptr : &st) {
        if (!st_) return;
        const int now = ++st_->in_flight;
        // Raises the maximum without a lock. A failed exchange loads the current value into most,
        // so if now is 3 and another thread has just stored 4, the loop ends and 4 stays.
        for (int most = st_->most_in_flight.load();
             now > most && !st_->most_in_flight.compare_exchange_weak(most, now);) {
        }
    }
    ~InFlight() {
        if (st_) --st_->in_flight;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    Service::State* st_;
};

}  // namespace

HttpAnswer Service::handle(const HttpRequest& request) {
    // Declared before the lock, so a request is counted while it still waits for the lock and
    // until after the lock is released.
    const InFlight counted(*state_, request);
    std::unique_lock lock(state_->mutex);
    State& st = *state_;
    try {
        const auto q = request.target.find('?');
        Ctx c{st, st.store, request, request.target.substr(0, q), {}, {}, st.now(), std::nullopt};
        c.seg = split_path(c.path);
        if (q != std::string::npos) {
            std::string_view rest = std::string_view(request.target).substr(q + 1);
            while (!rest.empty()) {
                const auto amp = rest.find('&');
                const std::string_view part = rest.substr(0, amp);
                const auto eq = part.find('=');
                auto key = form_decode(part.substr(0, eq));
                auto value =
                    form_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
                // Returns before the log is reached, so a request with an undecodable query is not
                // in it.
                if (!key || !value) return to_http(std::unexpected(bad_request()));
                c.query.emplace(std::move(*key), std::move(*value));
                if (amp == std::string_view::npos) break;
                rest = rest.substr(amp + 1);
            }
        }

        const bool is_control = !request.https && !c.seg.empty() && c.seg[0] == "control";
        // Control requests return from this branch, so they are neither logged nor subject to
        // scripts and rate limits.
        if (is_control) {
            if (!st.control) return to_http(std::unexpected(not_found()));
            bool matched = false;
            auto tx = vault::db::Transaction::begin(st.store.connection());
            if (!tx) return to_http(std::unexpected(internal_error()));
            // Drops what a rolled-back request may have left, so that it is not sent with this
            // one.
            st.signals.fed.clear();
            Answer a = route_control(c, matched);
            if (!rolls_back(a) && !tx->commit()) return to_http(std::unexpected(internal_error()));
            if (!rolls_back(a)) send_signals(st, std::nullopt);
            return to_http(a);
        }

        st.log.add(request);
        bool lose_answer = false;

        for (auto it = st.scripts.begin(); it != st.scripts.end(); ++it) {
            // A path ending in "*" stands for every path that starts with what comes before it.
            const bool prefix = !it->path.empty() && it->path.back() == '*';
            const bool matches = prefix ? std::string_view(c.path).starts_with(
                                              std::string_view(it->path).substr(0, it->path.size() - 1))
                                        : it->path == c.path;
            if (it->method == request.method && matches) {
                // Copied first, because the script may be erased below and other requests can
                // change the list while this one waits.
                HttpAnswer scripted = it->answer;
                const auto delay = it->delay;
                const auto hold = it->hold;
                const bool lose = it->lose_answer;
                if (--it->remaining <= 0) st.scripts.erase(it);
                if (lose) {
                    // The request still goes on to its endpoint; only the answer is marked to be
                    // dropped at the end.
                    lose_answer = true;
                    break;
                }
                if (hold) {
                    // Other requests are served meanwhile: the wait gives the lock up.
                    st.released.wait(lock, [&] { return st.released_holds.contains(*hold); });
                    st.released_holds.erase(st.released_holds.find(*hold));
                    c.now = st.now();
                    break;
                }
                // Without a delay the scripted answer is returned in place of the endpoint's. With
                // one it is not used: the request waits and then goes on to the endpoint.
                if (!delay) return scripted;
                // Other requests are served meanwhile, so a test can act while this one waits.
                lock.unlock();
                std::this_thread::sleep_for(*delay);
                lock.lock();
                // The time read on arrival is out of date after the wait.
                c.now = st.now();
                break;
            }
        }
        if (auto it = st.rate_limits.find({request.method, c.path});
            it != st.rate_limits.end() && it->second > 0) {
            // Each refusal uses up one: a limit of 2 refuses two requests and lets the third
            // through.
            --it->second;
            return to_http(std::unexpected(refuse(429, "rate_limited")));
        }

        // The HTTPS listener serves the release feed and nothing else; the plain one never serves it.
        if (request.https) return release_answer(st, c.path);
        if (st.control && !c.seg.empty() && c.seg[0] == "api") {
            bool matched = false;
            Answer a = route_collector(c, matched);
            return to_http(a);
        }
        if (c.seg.empty() || c.seg[0] != "v1") return to_http(std::unexpected(not_found()));
        auto tx = vault::db::Transaction::begin(st.store.connection());
        if (!tx) return to_http(std::unexpected(internal_error()));
        bool matched = false;
        st.signals.fed.clear();
        // The next router is asked only while none has matched, and the answer of one that did not
        // match is overwritten.
        Answer a = route_auth(c, matched);
        if (!matched) a = route_account(c, matched);
        if (!matched) a = route_items(c, matched);
        if (!matched) a = route_sharing(c, matched);
        if (!matched) a = route_invitations(c, matched);
        if (!matched) a = route_spaces(c, matched);
        if (!matched) a = route_groups(c, matched);
        if (!matched) a = route_moves(c, matched);
        if (!matched) a = route_records(c, matched);
        if (!matched) a = route_sync(c, matched);
        if (!matched) a = route_signals(c, matched);
        if (!matched) return to_http(std::unexpected(not_found()));
        if (!rolls_back(a)) {
            // Signals follow the commit, so whoever they reach finds the change already stored.
            if (!tx->commit()) return to_http(std::unexpected(internal_error()));
            send_signals(st, c.session ? std::optional(c.session->device_id) : std::nullopt);
        }
        HttpAnswer out = to_http(a);
        out.drop = lose_answer;
        return out;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stand-in: request failed: %s\n", e.what());
        return to_http(std::unexpected(internal_error()));
    }
}

}  // namespace kestrava::standin
