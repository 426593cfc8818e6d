// libcurl under the service client: easy handles kept between requests and lent one per request,
// connections, DNS answers and TLS sessions shared through one share handle, so a run of pages
// goes over one kept-alive connection. TLS peer and host are verified against the
// system's CAs, proxies come from the environment except for loopback, redirects are never
// followed, and the token never reaches libcurl's diagnostics (verbose output stays off).
#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "client/loopback.hpp"
#include "kestrava/sync/client/curl_url.hpp"
#include "kestrava/sync/client/service_client.hpp"

namespace kestrava::sync {

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted form.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

namespace detail {

// State that a client and its requests have in common. libcurl keeps a raw pointer to this object
// for the lock callbacks, so its address must not change; the mutex members already rule out
// copying and moving.
struct HttpShared {
    HttpSettings settings;
    std::string user_agent;
    // Null until create() fills it in; the destructor allows for null because create() can give up
    // before that.
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed directly by the curl_lock_data value that
    // libcurl passes to the callbacks.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Easy handles between requests, their options reset; no more than a few threads' worth.
    std::mutex idle_mutex;
    std::vector<CURL*> idle;
    // Limits the handles kept, not the requests running at once: a ninth parallel request gets a
    // fresh handle, and whichever handle comes back to a full list is freed.
    static constexpr std::size_t kMaxIdle = 8;

    ~HttpShared() {
        // The handles first: the share cannot be freed while a handle still uses it.
        for (CURL* handle : idle) curl_easy_cleanup(handle);
        // The mutexes are still alive here, since members are destroyed only after this body ends,
        // so libcurl may still call the lock callbacks during the cleanup.
        if (share) curl_share_cleanup(share);
    }
};

}  // namespace detail

namespace {

// Clients may be created from several threads, and the global setup must run once before other
// libcurl calls; call_once also makes late callers wait until it has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The access mode is ignored: shared and single access both take the mutex exclusively, which is
// stricter than libcurl asks for but correct for both.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<detail::HttpShared*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<detail::HttpShared*>(user)->locks[data].unlock();
}

// Why a URL cannot be used, or none.
std::optional<std::string> unusable_url(const CurlUrl& url) {
    auto scheme = url.get(CURLUPART_SCHEME);
    auto host = url.get(CURLUPART_HOST);
    // Without both parts the rules below have nothing to judge, so the URL is refused.
    if (!scheme || !host) return "the service address has no scheme or host";
    if (*scheme == "https") return std::nullopt;
    if (*scheme == "http") {
        // Plain http would send the token unencrypted, so it is accepted only where the traffic
        // stays on this machine.
        if (is_loopback_host(*host)) return std::nullopt;
        return "plain http is refused for a host other than loopback";
    }
    return "the service address is neither http nor https";
}

// perform() needs the word only for Put, Delete and Patch, as Get and Post have libcurl options of
// their own. The return after the switch covers a value outside the enumerators.
const char* method_name(Method m) {
    switch (m) {
        case Method::Get:
            return "GET";
        case Method::Post:
            return "POST";
        case Method::Put:
            return "PUT";
        case Method::Delete:
            return "DELETE";
        case Method::Patch:
            return "PATCH";
    }
    return "GET";
}

using Clock = std::chrono::steady_clock;

// What one request's callbacks record. perform() keeps it on its stack and hands its address to
// libcurl, and reads it after the transfer. The body never grows past max_body, which on_body
// relies on for its subtraction.
struct Transfer {
    std::string body;
    std::size_t max_body = 0;
    bool too_large = false;
    // Starts when the object is made, so time spent resolving and connecting counts towards the
    // stall as well.
    Clock::time_point last_byte = Clock::now();
    // The upload count seen at the last progress call; a change is the only sign of life while a
    // request body is being sent.
    curl_off_t last_up = 0;
    std::chrono::milliseconds stall{};
    // Tells the stall abort from other failures, since libcurl itself reports just that a callback
    // stopped the transfer.
    bool stalled = false;
};

// Room for `more` bytes, the capacity kept at or under `limit`: std::string's own growth
// doubles, so a body just under the limit could hold twice the limit in memory.
void grow_within(std::string& body, std::size_t more, std::size_t limit) {
    // The caller has already checked that this is within the limit; otherwise the reserve below
    // would be too small for the append that follows.
    const std::size_t need = body.size() + more;
    if (need <= body.capacity()) return;
    std::string bigger;
    // With capacity 600, limit 1000 and need 700, doubling gives 1200 and the limit cuts it to
    // 1000. Doubling below the limit keeps the number of copies low when the body arrives in many
    // small pieces.
    bigger.reserve(std::min(std::max(need, 2 * body.capacity()), limit));
    bigger.append(body);
    // The old buffer leaves with the local string, so both exist only for the length of the copy.
    body.swap(bigger);
}

// libcurl treats a return value other than the number of bytes offered as a write error, so the
// function takes a whole piece or ends the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_byte = Clock::now();
    // Written as a subtraction so that a huge n cannot overflow a sum. With max_body 100 and 90
    // bytes held, a piece of 10 is taken and one of 11 is refused whole.
    if (n > t->max_body - t->body.size()) {
        t->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    grow_within(t->body, n, t->max_body);
    t->body.append(data, n);
    return n;
}

// Header bytes prove that the server is alive, so they reset the stall clock. The text is not
// looked at, and the full count goes back because anything less would end the transfer.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_byte = Clock::now();
    return size * count;
}

// libcurl calls this regularly even when nothing moves, which is what lets a silent connection be
// noticed. Received bytes are already timed by on_body and on_header, so only the upload counter
// is compared here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    // Any change counts, not just growth, because the counter can start again from zero when
    // libcurl sends the request anew.
    if (ulnow != t->last_up) {
        t->last_up = ulnow;
        t->last_byte = now;
    }
    // A stall of zero would abort at the first call; it does not switch the check off.
    if (now - t->last_byte >= t->stall) {
        t->stalled = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// An easy handle lent for one request and given back, reset, when the request ends.
class LentHandle {
  public:
    // Takes the handle returned last, or makes a new one when none is idle. Creation happens
    // outside the lock so that other threads need not wait for it. The handle can still be null
    // afterwards, so get() must be checked.
    explicit LentHandle(detail::HttpShared& shared) : shared_(shared) {
        {
            std::lock_guard lock(shared_.idle_mutex);
            if (!shared_.idle.empty()) {
                handle_ = shared_.idle.back();
                shared_.idle.pop_back();
            }
        }
        if (handle_ == nullptr) handle_ = curl_easy_init();
    }
    // A copy would give the same handle back twice, and two requests could then use it at once.
    LentHandle(const LentHandle&) = delete;
    LentHandle& operator=(const LentHandle&) = delete;
    ~LentHandle() {
        if (handle_ == nullptr) return;
        // Drops this request's options (its headers, body and buffers are about to be freed);
        // the connections stay in the share.
        curl_easy_reset(handle_);
        {
            std::lock_guard lock(shared_.idle_mutex);
            // When the list is full, control falls through to the cleanup below, after the lock
            // has been released.
            if (shared_.idle.size() < detail::HttpShared::kMaxIdle) {
                shared_.idle.push_back(handle_);
                return;
            }
        }
        curl_easy_cleanup(handle_);
    }
    CURL* get() const { return handle_; }

  private:
    // A reference only: the shared state must outlive this object.
    detail::HttpShared& shared_;
    CURL* handle_ = nullptr;
};

// A header list whose copies of the token are wiped before they are freed.
struct HeaderList {
    // Null is libcurl's empty list, so both appending to it and freeing it work without a special
    // case.
    curl_slist* list = nullptr;
    ~HeaderList() {
        for (curl_slist* p = list; p; p = p->next) {
            // Every line is wiped, not just the one with the token, so the order and names of the
            // headers do not matter. The text must be overwritten first, as curl_slist_free_all
            // merely frees it.
            if (p->data) sodium_memzero(p->data, std::strlen(p->data));
        }
        curl_slist_free_all(list);
    }
    // libcurl needs a terminated string, which a string_view does not promise, hence the temporary
    // copy. It is wiped before the result is checked, so a failed append leaves no token behind
    // either. On failure the list stays as it was and the destructor still frees it.
    bool add(std::string_view line) {
        std::string copy(line);
        curl_slist* next = curl_slist_append(list, copy.c_str());
        sodium_memzero(copy.data(), copy.size());
        if (!next) return false;
        list = next;
        return true;
    }
};

}  // namespace

// Checks the address before it sets anything up. The shared state is owned by a shared_ptr from
// the start, so an early return releases whatever exists by then.
SyncResult<ServiceClient> ServiceClient::create(std::string_view base_url, std::string_view app_version,
                                                HttpSettings settings) {
    global_init();
    CurlUrl url;
    // With flags 0 libcurl guesses no scheme, so an address given as a bare host name is refused
    // here.
    if (!url.u || curl_url_set(url.u, CURLUPART_URL, std::string(base_url).c_str(), 0) != CURLUE_OK) {
        return std::unexpected(SyncError::network("the service address is not a valid URL"));
    }
    if (auto why = unusable_url(url)) return std::unexpected(SyncError::network(*why));
    auto shared = std::make_shared<detail::HttpShared>();
    shared->settings = settings;
    shared->user_agent = "Kestrava/" + std::string(app_version);
    shared->share = curl_share_init();
    if (!shared->share) return std::unexpected(SyncError::network("the HTTP client could not start"));
    // The lock callbacks and their user pointer are set before the first request can use the
    // share; without them, threads would change the shared caches at the same time.
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    // A raw pointer is enough because the object sits on the heap: moving the shared_ptr into the
    // client does not move what it points at.
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // The client keeps the address as libcurl writes it back after parsing, not the caller's text.
    return ServiceClient(*url.get(CURLUPART_URL), std::move(shared));
}

const HttpSettings& ServiceClient::settings() const noexcept {
    return http_->settings;
}
const std::string& ServiceClient::user_agent() const noexcept {
    return http_->user_agent;
}

// Header names ignore case, so "Content-Type" is found as "content-type". The size test comes
// first because std::equal would otherwise read past the end of a shorter name. The casts are
// needed since tolower is undefined for negative char values.
bool Request::has_header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
    }
    return false;
}

// Sets the base address, then the path on the same handle, which makes libcurl resolve the path as
// a relative reference. A base ending in "/api/" with "v1/items" gives "/api/v1/items"; a base
// ending in "/api" loses that last segment and gives "/v1/items".
SyncResult<Request> start_request(const ServiceClient& client, Method method, std::string_view path) {
    CurlUrl url;
    if (!url.u || curl_url_set(url.u, CURLUPART_URL, client.base_url().c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.u, CURLUPART_URL, std::string(path).c_str(), 0) != CURLUE_OK) {
        return std::unexpected(SyncError::invalid_response());
    }
    auto full = url.get(CURLUPART_URL);
    if (!full) return std::unexpected(SyncError::invalid_response());
    // Checked again although create() did so for the base, because a path that is itself a full
    // URL replaces the scheme and host.
    if (auto why = unusable_url(url)) return std::unexpected(SyncError::network(*why));
    Request request;
    request.method = method;
    request.url = std::move(*full);
    request.http = client.http();
    return request;
}

// A token with a control character does not make this fail: the request comes back marked as
// refused and without authorization, and perform() turns the mark into a failure without sending
// anything.
SyncResult<Request> authorized_request(const ServiceClient& client, Method method, std::string_view path,
                                       std::string_view token) {
    auto request = start_request(client, method, path);
    if (!request) return request;
    // Checked here, before libcurl sees the value: a line break would end the header early and
    // let the rest of the token pose as headers of its own.
    for (unsigned char c : token) {
        // Carriage return and line feed fall under the 0x20 test and DELETE is tested by itself;
        // tab is allowed, and bytes from 0x80 up pass.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            request->refused = "the authorization header holds a control character";
            return request;
        }
    }
    vault::SecretString value("Bearer ");
    value.append(token);
    request->authorization = std::move(value);
    return request;
}

// A content-type set earlier is kept, so a caller that wants another one must add it before this
// call. An earlier body is replaced.
void attach_json(Request& request, const JsonObject& body) {
    request.body = write_json(body);
    if (!request.has_header("content-type")) request.headers.emplace_back("content-type", "application/json");
}

// Runs the request on the calling thread until it ends and reports everything in the Exchange.
// Status and failure can both be set, when an answer began and then broke off; judge_exchange()
// decides which one counts.
Exchange perform(const Request& request) {
    Exchange out;
    if (request.refused) {
        out.failure = HttpFailure{false, *request.refused};
        return out;
    }
    const HttpSettings& settings = request.http->settings;
    Transfer t;
    // Starts zeroed, so an empty first byte later means that libcurl left no message of its own.
    char errbuf[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    // Declared after what its options point at, so it is reset before they go.
    const LentHandle lent(*request.http);
    CURL* curl = lent.get();
    if (!curl) {
        out.failure = HttpFailure{false, "the HTTP client could not start"};
        return out;
    }
    t.max_body = settings.max_body;
    t.stall = settings.stall_timeout;

    // A name without a value removes the header that libcurl would add to larger uploads, and with
    // it the wait for the server's go-ahead.
    bool headers_ok = headers.add("Expect:");
    for (const auto& [k, v] : request.headers) headers_ok = headers_ok && headers.add(k + ": " + v);
    if (request.authorization) {
        // The line is put together in a SecretString and the list's copy is wiped by HeaderList,
        // so no ordinary string built here keeps the token.
        vault::SecretString line("authorization: ");
        line.append(request.authorization->view());
        headers_ok = headers_ok && headers.add(line.view());
    }
    if (!headers_ok) {
        out.failure = HttpFailure{false, "the HTTP client could not build the request"};
        return out;
    }

    // Parsed again just to get the host for the proxy rule below; libcurl receives the URL text
    // itself.
    CurlUrl url;
    curl_url_set(url.u, CURLUPART_URL, request.url.c_str(), 0);
    const auto host = url.get(CURLUPART_HOST);

    curl_easy_setopt(curl, CURLOPT_SHARE, request.http->share);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.http->user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    // curl_easy_setopt is variadic and reads a long here, so the cast is required: a count of
    // another width would be misread.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    // Zero leaves the speed check off. libcurl needs both values, the limit and how long the speed
    // may stay below it.
    if (settings.min_speed > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.min_speed);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.min_speed_time.count()));
    }
    // Stops an answer whose announced length is already too large; on_body catches those that
    // announce none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_body));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default, and without this on_progress would not run and no stall
    // would be noticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Loopback never goes through a proxy (an empty proxy overrides the environment).
    if (host && is_loopback_host(*host)) curl_easy_setopt(curl, CURLOPT_PROXY, "");

    switch (request.method) {
        case Method::Get:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            break;
        // Changes only the verb. What is sent with it depends on the body options below.
        default:
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method));
            break;
    }
    // libcurl does not copy the body, so the request must stay unchanged until the transfer ends.
    // The explicit size keeps it from measuring the data up to a zero byte. Setting these fields
    // also selects POST, so a Get must not carry a body.
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == Method::Post) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Read even after a failed transfer, so an answer of 503 whose body broke off still counts as
    // a 503. Zero means that no status line arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    out.status = static_cast<std::uint16_t>(status > 0 && status < 1000 ? status : 0);
    out.body = std::move(t.body);
    out.too_large = t.too_large || code == CURLE_FILESIZE_EXCEEDED;
    curl_off_t wait = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &wait) == CURLE_OK && wait > 0)
        out.retry_after = std::chrono::seconds(wait);
    if (code != CURLE_OK) {
        std::string text;
        // The two limits enforced here come first, because libcurl knows them just as an aborted
        // callback or a write error and its text would hide the cause.
        if (t.stalled) {
            text = "no data from the server for " + std::to_string(settings.stall_timeout.count()) + " ms";
        } else if (out.too_large) {
            text = "the answer is larger than " + std::to_string(settings.max_body) + " bytes";
        } else {
            text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        }
        out.failure = HttpFailure{code == CURLE_BAD_CONTENT_ENCODING, std::move(text)};
    }
    return out;
}

// The order of the tests matters. No status is a failure of the connection; a status outside 2xx
// is the server's refusal even when its body was cut off; only then do an oversized or broken body
// spoil a 2xx answer.
SyncResult<Answer> judge_exchange(Exchange ex) {
    if (ex.status == 0) {
        return std::unexpected(ex.failure ? sync_error_from_http(*ex.failure)
                                          : SyncError::network("the server sent no answer"));
    }
    if (ex.status < 200 || ex.status > 299) {
        std::optional<std::string> code;
        // A cut-off body is not searched for an error code. A broken 503 with a wait of 120
        // seconds becomes the code "unknown" with status 503 and keeps the 120 seconds.
        if (!ex.failure && !ex.too_large) code = read_error_code(ex.body);
        auto refused = SyncError::api(ex.status, code.value_or("unknown"));
        if (ex.retry_after) refused.set_retry_after(*ex.retry_after);
        return std::unexpected(std::move(refused));
    }
    // Must precede the failure test: perform() sets both for an oversized answer, which would
    // otherwise be reported as a transport failure.
    if (ex.too_large) return std::unexpected(SyncError::invalid_response());
    if (ex.failure) return std::unexpected(sync_error_from_http(*ex.failure));
    return Answer{ex.status, std::move(ex.body)};
}

// Accepts two forms of an empty success: status 204, or another 2xx status with a JSON null as its
// body.
SyncResult<void> read_empty_response(const Request& request) {
    auto answer = judge_exchange(perform(request));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status == 204) return {};
    vault::JsonReader r(answer->body);
    if (r.peek() != 'n' || !r.read_null() || !r.finish())
        return std::unexpected(SyncError::invalid_response());
    return {};
}

SyncResult<AnyJson> read_any_json_response(const Request& request) {
    auto answer = judge_exchange(perform(request));
    if (!answer) return std::unexpected(std::move(answer.error()));
    AnyJson out;
    // A 204 has no text to parse, so it is given a null node and callers see the same as for a
    // body of null.
    if (answer->status == 204) {
        out.root = out.tree.add_null();
        return out;
    }
    auto root = vault::parse_json(answer->body, out.tree, wire::kRecordDepth);
    if (!root) return std::unexpected(SyncError::invalid_response());
    out.root = *root;
    return out;
}

// A null body pointer sends neither a body nor a content-type, unlike an empty object, which sends
// both.
SyncResult<AnyJson> send_request(const ServiceClient& client, Method method, std::string_view path,
                                 std::string_view token, const JsonObject* body) {
    auto request = authorized_request(client, method, path, token);
    if (!request) return std::unexpected(std::move(request.error()));
    if (body) attach_json(*request, *body);
    return read_any_json_response(*request);
}

SyncResult<AnyJson> post_unauthenticated_any(const ServiceClient& client, std::string_view path,
                                             const JsonObject& body) {
    auto request = start_request(client, Method::Post, path);
    if (!request) return std::unexpected(std::move(request.error()));
    attach_json(*request, body);
    return read_any_json_response(*request);
}

}  // namespace kestrava::sync
