// What the endpoint modules share: the service's state in memory, the per-request context and
// the derived views of accounts, people and items.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrava/standin/service.hpp"
#include "request_log.hpp"
#include "store.hpp"
#include "wire.hpp"

namespace kestrava::standin {

inline constexpr std::int64_t kChallengeLifeMs = 300'000;
inline constexpr std::int64_t kSessionLifeMs = 3'600'000;
inline constexpr std::int64_t kMailCodeLifeMs = 900'000;
inline constexpr std::int64_t kReauthLifeMs = 300'000;
inline constexpr std::int64_t kDefaultRecoveryDelayMs = 24 * 3'600'000;
inline constexpr int kMailCodeAttempts = 5;
inline constexpr int kMaxWaitingInvitations = 5;
// Fourteen days, as the invite dialog tells the inviter.
inline constexpr std::int64_t kSpaceInvitationLifeMs = 14 * 24 * 3'600'000;
inline constexpr int kFamilyLimit = 6;
inline constexpr std::int64_t kDefaultAuditPageSize = 50;

struct ScriptedAnswer {
    std::string method;
    std::string path;
    HttpAnswer answer;
    int remaining = 1;
    // Set: no answer of its own; the request is served normally once this pause has passed.
    std::optional<std::chrono::milliseconds> delay;
    // Set: no answer of its own; the request is served normally once the test releases the hold
    // of this name ("control/release").
    std::optional<std::string> hold;
    // Set: no answer of its own; the request is served and its effects kept, then the answer is
    // lost on the way back (the connection closes without a word).
    bool lose_answer = false;
};

// The signals hub: tickets (by digest, one upgrade each), open sockets, the test switches and
// the accounts that gained feed rows in the request under way.
struct SignalsHub {
    struct Ticket {
        IdBytes account{};
        IdBytes device{};
        std::int64_t expires_at = 0;
    };
    struct Socket {
        IdBytes account{};
        IdBytes device{};
        std::shared_ptr<SignalsPeer> peer;
    };
    std::map<Bytes, Ticket> tickets;
    std::map<std::uint64_t, Socket> sockets;
    std::uint64_t next_socket = 1;
    bool answer_pings = true;
    bool close_at_once = false;
    std::optional<HttpAnswer> refuse_upgrades;
    std::set<IdBytes> fed;
};

struct Service::State {
    Store store;
    std::mutex mutex;
    bool control = false;
    std::function<void(const std::string&)> console;
    Bytes secret;  // makes the stable answers for unknown e-mails
    std::int64_t clock_offset_ms = 0;
    std::int64_t recovery_delay_ms = kDefaultRecoveryDelayMs;
    std::int64_t page_size = 100;
    // Sync cursors below this feed position are no longer served (410 "cursor_expired").
    std::int64_t expired_below = 0;
    std::int64_t audit_page_size = kDefaultAuditPageSize;
    std::map<std::pair<std::string, std::string>, int> rate_limits;  // (method, path) -> answers left
    std::deque<ScriptedAnswer> scripts;
    // The release feed's files under "v1/releases/" (HTTPS listener): path -> its answer.
    std::map<std::string, HttpAnswer> releases;
    RequestLog log;
    std::map<std::string, Json> hostile;  // mode -> its settings
    // Service requests being handled now (waiting for the lock included), and the most at once
    // since the request log was last emptied.
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
    SignalsHub signals;
    // Holds released by the test and not yet taken by the request they held; `released` wakes
    // the waiting requests (under `mutex`).
    std::multiset<std::string> released_holds;
    std::condition_variable released;
    // The crash collector's events, as they came (memory only).
    struct Collected {
        std::string project;
        std::string key;
        Json event;
    };
    std::vector<Collected> collected;

    explicit State(Store s) : store(std::move(s)) {}
    std::int64_t now() const;
    const Json* mode(std::string_view name) const;
    void print(const std::string& line) const;
    // The clock offset and the settings outlive a restart.
    Checked<void> save_settings();
    Checked<void> load_settings();
};

struct Session {
    Bytes token_digest;
    IdBytes account_id{};
    IdBytes device_id{};
    std::optional<std::int64_t> reauth_at;
    bool reauth_used = false;
};

struct Ctx {
    Service::State& st;
    Store& db;
    const HttpRequest& req;
    std::string path;                          // without query
    std::vector<std::string> seg;              // path segments
    std::map<std::string, std::string> query;  // form-decoded
    std::int64_t now = 0;
    std::optional<Session> session;
};

// Digest under which tokens and tickets are stored.
Bytes token_digest(std::string_view token);
// The session of the bearer token, or 401 "unauthorized".
Checked<Session> require_session(Ctx& c);
// Consumes the session's fresh reauthentication, or 403 "reauth_required".
Checked<void> require_reauth(Ctx& c);
// A new session for the device: the token (returned once, stored as a digest) and its expiry.
Checked<std::pair<std::string, std::int64_t>> open_session(Ctx& c, const IdBytes& account,
                                                           const IdBytes& device);
// The SignedInJson of a new session.
Checked<OJson> signed_in(Ctx& c, const IdBytes& account, const IdBytes& device);

// 32 random challenge bytes, stored with their purpose and binding.
Checked<Bytes> new_challenge(Ctx& c, std::string_view purpose, std::optional<std::string> email,
                             std::optional<IdBytes> device, std::optional<Bytes> token);
// Consumes a challenge; false when it is unknown, used, expired or bound to something else.
Checked<bool> take_challenge(Ctx& c, std::span<const std::uint8_t> bytes, std::string_view purpose,
                             std::optional<std::string_view> email, std::optional<IdBytes> device,
                             std::optional<Bytes> token);

// Accounts and people.
struct Account {
    IdBytes id{};
    std::string email;
    std::string locale;
    Bytes salt;
    std::uint32_t memory_kib = 0, iterations = 0, parallelism = 0;
    std::uint64_t keyset_version = 0;
    Bytes keyset;
    std::uint64_t identity_epoch = 0;
    Bytes enc_pk, sign_pk, identity_sig, login_pk;
    std::optional<std::string> name;
    std::optional<std::int64_t> avatar_version;
    Bytes recovery_pk, recovery_keyset, recovery_sig;
    bool deleted = false;
};
Checked<std::optional<Account>> load_account(Ctx& c, const IdBytes& id);
Checked<std::optional<Account>> load_account_by_email(Ctx& c, std::string_view email);
OJson account_json(Ctx& c, const Account& a);
OJson person_json(const Account& a);
// Hostile mode "swapped_keys" with its "in" equal to `where` ("person": GET v1/users/{id};
// "invitation": the invitee of a backup invitation in the sync pull): a fresh, validly
// self-signed bundle in place of the person's keys.
void swap_person_keys(Ctx& c, std::string_view where, OJson& person, const Account& a);
Checked<std::optional<OJson>> person_by_id(Ctx& c, const IdBytes& id);

// Feed rows: every write appends them for each account that must learn of it.
Checked<void> feed(Ctx& c, const IdBytes& account, std::string_view kind, std::string_view target);

// Items as an account sees them.
enum class Level : int { None = 0, View = 1, Edit = 2, Manage = 3 };
Level level_of(std::string_view word);
std::string_view level_word(Level level);
struct Grant {
    std::string grantee_type;
    IdBytes grantee_id{};
    std::string permission;
    std::uint64_t item_key_epoch = 0, grantee_key_epoch = 0;
    Bytes wrapped_key;
    IdBytes granted_by{};
    Bytes signature;
};
struct ItemRow {
    IdBytes id{};
    std::string owner_type;
    IdBytes owner_id{};
    std::uint64_t version = 0, key_epoch = 0;
    Bytes ciphertext;
    IdBytes author_id{};
    Bytes signature;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> deleted_at;
    bool rekey_pending = false;
};
Checked<std::optional<ItemRow>> load_item(Ctx& c, const IdBytes& id);
Checked<std::vector<Grant>> item_grants(Ctx& c, const IdBytes& item);
// The grants through which the account reaches the item, in order: own user grant, group, space.
Checked<std::vector<Grant>> access_paths(Ctx& c, const IdBytes& item, const IdBytes& account);
// The same, of the item's grants already read.
Checked<std::vector<Grant>> access_paths(Ctx& c, const std::vector<Grant>& grants, const IdBytes& account);
Checked<Level> item_level(Ctx& c, const IdBytes& item, const IdBytes& account);
// The highest permission of the paths; none when there is no path.
Level paths_level(const std::vector<Grant>& paths);
// The item's ItemJson for the account (which must see it).
Checked<OJson> item_json(Ctx& c, const ItemRow& item, const IdBytes& account);
// The same, of the item's grants and the account's paths already read.
Checked<OJson> item_json(Ctx& c, const ItemRow& item, const std::vector<Grant>& grants,
                         const std::vector<Grant>& paths);
// The same, with whether the owning account is gone already known; `paths` must not be empty.
OJson item_json(const ItemRow& item, const std::vector<Grant>& grants, const std::vector<Grant>& paths,
                bool owner_deleted);
// Whether the item's owning account is gone: a user owner deleted or missing.
Checked<bool> owner_gone(Ctx& c, const ItemRow& item);
// Every account that sees the item now.
Checked<std::vector<IdBytes>> item_viewers(Ctx& c, const IdBytes& item);
// A grant as the wire writes it; `owner` only in access lists.
// What a hostile mode changes in an item entry served to the account (none when off).
Checked<void> hostile_item(Ctx& c, OJson& entry, const ItemRow& item, const IdBytes& account);
// Hostile mode "forged_entries" ({"count": n, "listed": bool}): every sync page carries n entries
// under ids the stand-in never holds, each the entry of an item the account sees with only its id
// changed (so that its signatures fail); with "listed" the listing names them too and GET
// v1/items/{id} answers each with its entry, as a service that keeps to its lie would.
Checked<void> add_forged_entries(Ctx& c, OJson& items, const IdBytes& account);
void list_forged_entries(Ctx& c, OJson& items);
Checked<std::optional<OJson>> forged_item(Ctx& c, const IdBytes& account, std::string_view id);
OJson grant_entry_json(const Grant& g, std::optional<bool> owner);

// A backup invitation as the wire writes it, from a row of these columns.
inline constexpr std::string_view kInvitationColumns =
    "id, item_id, owner_id, email, purpose, signature, sent_at, agreed_at";
Checked<OJson> invitation_json(Ctx& c, const Row& r);

// Endpoint groups.
Answer route_auth(Ctx& c, bool& matched);
Answer route_account(Ctx& c, bool& matched);
Answer route_items(Ctx& c, bool& matched);
Answer route_sharing(Ctx& c, bool& matched);
Answer route_records(Ctx& c, bool& matched);
Answer route_sync(Ctx& c, bool& matched);
Answer route_control(Ctx& c, bool& matched);
Answer route_spaces(Ctx& c, bool& matched);
Answer route_invitations(Ctx& c, bool& matched);
Answer route_groups(Ctx& c, bool& matched);
Answer route_moves(Ctx& c, bool& matched);
Answer route_signals(Ctx& c, bool& matched);
// control/signals...: the hub's test switches and its sockets.
Answer signals_control(Ctx& c, bool& matched);
// "sync" to every open socket of the accounts that gained feed rows, except `writer`'s own.
void send_signals(Service::State& st, const std::optional<IdBytes>& writer);
// The HTTPS listener's answer: a release file the test set, else 404.
HttpAnswer release_answer(const Service::State& st, const std::string& path);
// control/releases: sets or removes one release file's answer.
Answer set_release(Ctx& c);
// The crash collector (with --control only): "api/<project>/envelope/".
Answer route_collector(Ctx& c, bool& matched);
// control/collector: the events the collector took.
Answer collector_events(Ctx& c);

// Spaces and groups as an account sees them (spaces.cpp, groups.cpp).
// The account's role in the space, or none when it is not a member.
Checked<std::optional<std::string>> space_role(Ctx& c, const IdBytes& space, const IdBytes& user);
// Appends one event to the space's activity log, the caller acting. Ids go into `details` as
// text; the event also keeps the e-mail and name of its actor ("actorEmail", "actorName") and
// of the person it is about, a user target or a user grantee ("personEmail", "personName").
Checked<void> audit(Ctx& c, const IdBytes& space, std::string_view action, std::string_view target_type,
                    std::optional<IdBytes> target, OJson details = OJson::object());
// {"group": its id, "name": its name now}, the details of a group's events.
Checked<OJson> group_details(Ctx& c, const IdBytes& group);
// A "spaces" change in the feed of every member of the space.
Checked<void> feed_space(Ctx& c, const IdBytes& space);
// `SpaceJson` and `GroupJson` of one circle for the account.
Checked<OJson> space_json(Ctx& c, const IdBytes& space, const IdBytes& account);
Checked<OJson> group_json(Ctx& c, const IdBytes& group, const IdBytes& account);
// The `spaces`, `groups` and `everyone` lists of every sync page and manifest.
Checked<void> add_circle_lists(Ctx& c, OJson& out, const IdBytes& account);
// Applies a group rotation body to the group (epoch + 1, every grant it carries); `stale_key`
// when its epochs moved, 400 for a malformed body or a member outside the group.
Checked<void> apply_group_rotation(Ctx& c, const IdBytes& group, const Json& body);
// The same for a space rotation body.
Checked<void> apply_space_rotation(Ctx& c, const IdBytes& space, const Json& body);
// Sets `everyonePending` while an eligible member lacks the everyone key, clears it otherwise.
Checked<void> refresh_everyone_pending(Ctx& c, const IdBytes& space);
// Accounts that lose sight of items when the change runs: `removed` rows for them.
Checked<std::vector<std::pair<IdBytes, IdBytes>>> visible_pairs(Ctx& c, const IdBytes& space);
Checked<void> feed_lost_items(Ctx& c, const std::vector<std::pair<IdBytes, IdBytes>>& before);

}  // namespace kestrava::standin
