// A space's activity log, one page at a time: the query and its encoding, the answer records
// and the entries handed to the caller. A plain read: nothing is changed on the service or in
// the vault, no lock is taken, and no state is kept between calls.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/sync/client/service_client.hpp"

namespace kestrava::sync {

// What to read. Unset filters (and empty texts) are not sent.
struct ActivityQuery {
    IdBytes space_id{};
    std::optional<IdBytes> actor;
    std::optional<IdBytes> target;
    std::optional<std::string> category;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> cursor;  // the previous page's `next`
};

// The "details" of an entry: any JSON value, kept as received; null when missing or null.
struct AuditDetails {
    nlohmann::ordered_json value;
    friend bool operator==(const AuditDetails& a, const AuditDetails& b) { return a.value == b.value; }
};

struct AuditJson {
    IdBytes id{};
    std::optional<IdBytes> actor_id;
    std::string action;
    std::optional<std::string> target_type;
    std::optional<std::string> target_id;  // text, not read as an identifier
    AuditDetails details;
    std::string created_at;
    friend bool operator==(const AuditJson&, const AuditJson&) = default;
};

struct AuditListJson {
    std::vector<AuditJson> events;
    std::optional<std::string> next;
    friend bool operator==(const AuditListJson&, const AuditListJson&) = default;
};

[[nodiscard]] wire::Read read_json(wire::JsonReader& r, AuditDetails& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, AuditJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, AuditListJson& out);

struct ActivityTarget {
    std::string target_type;
    std::string target_id;
    friend bool operator==(const ActivityTarget&, const ActivityTarget&) = default;
};

struct ActivityEntry {
    IdBytes id{};
    std::optional<IdBytes> actor;
    std::string action;
    std::optional<ActivityTarget> target;  // only when both the type and the id came
    nlohmann::ordered_json details;        // null when the answer had none
    std::string created_at;                // unchanged
    friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

struct ActivityPage {
    std::vector<ActivityEntry> entries;
    // None on the last page. An empty cursor counts as none: sent back it would be left out of
    // the query and fetch the first page again.
    std::optional<std::string> next;
    friend bool operator==(const ActivityPage&, const ActivityPage&) = default;
};

// The pairs actor, target, category, from, to, cursor in that order, form-encoded, "&" between.
[[nodiscard]] std::string activity_query_text(const ActivityQuery& query);
// "v1/spaces/<id>/audit?" and the query text.
[[nodiscard]] std::string activity_path(const ActivityQuery& query);
[[nodiscard]] ActivityPage activity_page_from(AuditListJson answer);

// GET of the path above; the page, or Network, Api and InvalidResponse as the answer reader
// gives them. Blocks; any thread but the main.
[[nodiscard]] SyncResult<ActivityPage> list_space_activity(const ServiceClient& client,
                                                           std::string_view token,
                                                           const ActivityQuery& query);

}  // namespace kestrava::sync
