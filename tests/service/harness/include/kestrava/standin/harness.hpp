// Test harness of the local service stand-in: starts kestrava-test-service on a free port with a
// temporary state, talks raw HTTP/1.1 to it, drives its controls and makes accounts through its
// real endpoints with vault-core keys, handing every key to the test. For tests only; any one
// thread at a time per StandIn.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrava/standin/redaction.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::standin {

using Headers = std::vector<std::pair<std::string, std::string>>;

// An answer as it came; status 0 when the exchange failed (no connection, cut body, timeout).
struct RawAnswer {
    int status = 0;
    Headers headers;
    std::string body;
    std::string error;  // why the exchange failed
    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    nlohmann::json json() const;
    // The "error" code of a refusal, or empty.
    std::string error_code() const;
};

// One request as the stand-in logged it: credentials and mailed codes as `redacted` gives them.
struct LoggedRequest {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
    std::int64_t at_ns = 0;  // when the stand-in took it, on the system's monotonic clock
};

// An answer the stand-in gives to the next `times` requests on method and path (path without
// query, without the leading "/"; a path ending in "*" stands for every path it begins).
struct ScriptedAnswer {
    std::string method;
    std::string path;
    int status = 200;
    Headers headers;
    std::string body;
    std::optional<std::size_t> cut_after;  // send only this many body bytes, then close
    bool stall = false;                    // send nothing at all
    std::optional<int> trickle_ms;         // send the body one byte after each such pause
    // Wait this long, then answer as the service would (the fields above are not used).
    std::optional<int> delay_ms;
    // Hold the request until `release` names this hold, then answer as the service would.
    std::optional<std::string> hold;
    // Serve the request as the service would, keep its effects, then lose the answer on the way
    // back (the fields above are not used).
    bool lose_answer = false;
    int times = 1;
};

struct TestDevice {
    vault::IdBytes id{};
    vault::SigningKey key;
    std::string token;  // the session opened with it, if any
};

// An account made through the real endpoints, with every key the test may need.
struct TestAccount {
    vault::IdBytes id{};
    std::string email;
    std::string password;
    vault::AccountKey account_key;
    vault::Salt salt{};
    vault::KdfParams kdf{};
    vault::Keyset keyset;
    vault::Key account_unlock_key;
    vault::SigningKey login_key;
    vault::RecoveryCode recovery_code;
    std::uint64_t keyset_version = 1;
    std::uint64_t identity_epoch = 1;
    vault::Bytes sealed_keyset;  // nonce followed by ciphertext, as the service holds it
    TestDevice device;           // the first device, with its session
    std::string created_answer;  // the body of the creation answer, as it came
};

// One file of the release feed under "v1/releases/" on the HTTPS listener.
struct ReleaseFile {
    std::string body;
    int status = 200;
    std::string content_type;  // empty: by the name (".json" or an archive)
    bool stall = false;        // send nothing at all
    // A content-length other than the body's; the connection closes after the body.
    std::optional<std::uint64_t> announced_length;

    static ReleaseFile answer(std::string body, int status = 200) {
        ReleaseFile f;
        f.body = std::move(body);
        f.status = status;
        return f;
    }
    ReleaseFile stalled() const {
        ReleaseFile f = *this;
        f.stall = true;
        return f;
    }
    ReleaseFile announcing(std::uint64_t length) const {
        ReleaseFile f = *this;
        f.announced_length = length;
        return f;
    }
};

struct StandInOptions {
    bool control = true;
    // Empty: a fresh temporary folder, removed when the StandIn goes.
    std::filesystem::path state_dir;
    // Also serve the release feed over HTTPS (`--https-port 0`).
    bool https = false;
};

class StandIn {
  public:
    // Starts the program and waits (at most 30 s) for its "listening" line.
    [[nodiscard]] static std::expected<std::unique_ptr<StandIn>, std::string> start(
        StandInOptions options = {});
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Stops the program by its pid (SIGTERM, then waits); the state stays.
    void stop();
    // Starts it again on the same state (a new port).
    [[nodiscard]] std::expected<void, std::string> restart();

    const std::string& url() const { return url_; }
    // "https://127.0.0.1:PORT/" of the release feed's listener (StandInOptions::https), else empty.
    const std::string& https_url() const { return https_url_; }
    // The PEM file of the HTTPS listener's test authority, in the state folder.
    std::filesystem::path https_ca_file() const { return state_dir_ / "https-ca.pem"; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& state_dir() const { return state_dir_; }
    // Everything the program printed so far, standard output and error.
    std::string console() const;

    // Raw exchanges over a fresh connection. `target` is relative ("v1/auth/prelogin").
    RawAnswer request(std::string_view method, std::string_view target, std::string_view body = {},
                      const Headers& headers = {}) const;
    RawAnswer call(std::string_view method, std::string_view target, const nlohmann::ordered_json& body,
                   std::string_view token = {}) const;
    RawAnswer get(std::string_view target, std::string_view token = {}) const;
    // Sends bytes as they are on one connection and reads until the server closes or `timeout_ms`
    // passes; for keep-alive, pipelining and malformed-request tests.
    std::string exchange_raw(std::string_view bytes, int timeout_ms = 5000) const;

    // Controls (need StandInOptions::control).
    std::optional<std::string> mail_code(std::string_view email, std::string_view purpose = "signup") const;
    void advance_clock(std::int64_t seconds) const;
    // The device's lastSeenAt moves `seconds` into the past.
    void move_last_seen_back(const vault::IdBytes& device, std::int64_t seconds) const;
    void expire_sessions() const;
    void revoke_device(const vault::IdBytes& device) const;
    void set_recovery_delay(std::int64_t seconds) const;
    void set_page_size(std::uint32_t size) const;
    // Sync cursors below `position` are answered 410 "cursor_expired" from now on.
    void expire_cursors_below(std::uint64_t position) const;
    void rate_limit(std::string_view method, std::string_view path, int count) const;
    std::vector<LoggedRequest> requests() const;
    void reset_requests() const;
    // Every service request since `reset_requests` by kind, "GET v1/items/{id}" and the like (each
    // UUID of the path as {id}), however many the request log no longer holds.
    std::map<std::string, long> request_counts() const;
    // The most service requests the stand-in was handling at once since `reset_requests`.
    int most_in_flight() const;
    void script(const ScriptedAnswer& answer) const;
    void clear_scripts() const;
    // Lets one request held under `hold` go on.
    void release(std::string_view hold) const;
    // Turns a hostile mode on with its settings ({"in": ..., "what": ...} and the like).
    void hostile(std::string_view mode, nlohmann::json settings = nlohmann::json::object()) const;
    void clear_hostile() const;
    void set_audit_page_size(std::uint32_t size) const;
    // Sets `rotationPending` / `everyonePending` of a space ({"spaceId", ...}) or a group ({"groupId", ...}).
    void set_circle_flags(const nlohmann::ordered_json& body) const;
    // The stored grants, raw: of an item ("item"), of a space's key ("space") or a group's key ("group").
    nlohmann::json stored_grants(std::string_view kind, const vault::IdBytes& id) const;
    // Raises an item's key epoch by one behind the client's back.
    void bump_item_epoch(const vault::IdBytes& item) const;
    // Sets what GET v1/releases/<path> answers on the HTTPS listener, or forgets it (then 404).
    void set_release(std::string_view path, const ReleaseFile& file) const;
    void remove_release(std::string_view path) const;
    // The signals hub's switches: {"answerPings": bool, "closeAtOnce": bool,
    // "refuseUpgrades": {"status", "body"} or null}.
    void signal_switches(const nlohmann::ordered_json& switches) const;
    // The open signals sockets, as {"accountId", "deviceId"} objects.
    nlohmann::json signal_sockets() const;
    // "sync" sent `frames` times at once to every open signals socket.
    void send_signal_frames(std::uint32_t frames) const;
    // Closes every open signals socket at once.
    void drop_signal_sockets() const;
    // The crash collector's events as they came: {"project", "key", "event"} objects, oldest first.
    nlohmann::json collected_events() const;
    // The crash-report endpoint of this stand-in's collector for a key (32 hex digits) and project.
    std::string collector_endpoint(std::string_view key = "0123456789abcdef0123456789abcdef",
                                   std::string_view project = "7") const;

    // Sign-up through e-mail code and POST v1/account with fresh vault-core keys; the key
    // derivation uses the service minimum so tests stay fast, unless `kdf` names other costs.
    [[nodiscard]] std::expected<TestAccount, std::string> create_account(
        std::string_view email, std::string_view password = "correct horse 1",
        const vault::KdfParams& kdf = vault::kMinServiceKdfParams);
    // Signs in a new device with the account's login key (prelogin, challenge, login).
    [[nodiscard]] std::expected<TestDevice, std::string> sign_in_device(
        const TestAccount& account, std::string_view name = "second") const;
    // A new session for a known device (challenge "session", POST v1/auth/sessions).
    [[nodiscard]] std::expected<std::string, std::string> open_session(const TestAccount& account,
                                                                       const TestDevice& device) const;
    // The raw answer of POST v1/auth/sessions for a fresh, correctly signed challenge.
    RawAnswer session_answer(const TestAccount& account, const TestDevice& device) const;
    // Reauthenticates the session of `device` with the account's login key.
    [[nodiscard]] std::expected<void, std::string> reauthenticate(const TestAccount& account,
                                                                  const TestDevice& device) const;

  private:
    StandIn() = default;
    std::expected<void, std::string> launch();
    void control(std::string_view method, std::string_view target, const nlohmann::ordered_json& body) const;

    StandInOptions options_;
    std::filesystem::path temp_root_;
    std::filesystem::path state_dir_;
    std::string url_;
    std::string https_url_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::string console_;
    bool output_ended_ = false;
};

std::string uuid_text(const vault::IdBytes& id);
std::string b64url(std::span<const std::uint8_t> bytes);

// The `account` row of a vault that `a`'s first device would hold.
vault::db::AccountRow account_row(const TestAccount& a);

}  // namespace kestrava::standin
