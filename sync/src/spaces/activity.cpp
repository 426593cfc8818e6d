// The activity log's query, its answer records and the page handed to the caller.
#include "kestrava/sync/spaces/activity.hpp"

namespace kestrava::sync {

namespace w = wire;
using vault::JsonTree;

namespace {

// The tree's depth is bounded by the reader's budget, which the records spend as they nest.
nlohmann::ordered_json activity_json_of(const JsonTree& tree, JsonTree::Index n) {
    // Copies the value at n and, by recursion, everything below it. The result owns all its data,
    // which matters because the caller's tree is gone once the record has been read.
    switch (tree.kind(n)) {
        case JsonTree::Kind::Null:
            return nullptr;
        case JsonTree::Kind::Bool:
            return tree.boolean(n);
        // Unsigned and signed numbers are kept apart so that a large unsigned value is not forced
        // through a signed type.
        case JsonTree::Kind::Uint:
            return tree.uint(n);
        case JsonTree::Kind::Int:
            return tree.sint(n);
        case JsonTree::Kind::Float:
            return tree.real(n);
        case JsonTree::Kind::String:
            return std::string(tree.text(n));
        case JsonTree::Kind::Array: {
            auto out = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < tree.size(n); ++i)
                out.push_back(activity_json_of(tree, tree.element(n, i)));
            return out;
        }
        case JsonTree::Kind::Object: {
            auto out = nlohmann::ordered_json::object();
            // The ordered object keeps members in the order they were sent. Should a key occur
            // twice, the last value wins in the first one's place: a=1, b=2, a=3 gives a=3, b=2.
            for (std::size_t i = 0; i < tree.size(n); ++i)
                out[std::string(tree.key(n, i))] = activity_json_of(tree, tree.value(n, i));
            return out;
        }
    }
    // Reached only if the kind is none of the listed values.
    return nullptr;
}

// The separator depends on whether anything was written before, so callers can add pairs in any
// combination. Key and value are both encoded, so an "&" inside a value becomes "%26" and does not
// start a new pair.
void add_activity_pair(std::string& out, std::string_view key, std::string_view value) {
    if (!out.empty()) out += '&';
    out += form_urlencode(key);
    out += '=';
    out += form_urlencode(value);
}

// An empty text is treated like an absent one, so no "key=" without a value is sent.
void add_activity_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (value && !value->empty()) add_activity_pair(out, key, *value);
}

}  // namespace

// Details may be any JSON value, so they are read as a generic tree and not by named fields.
w::Read read_json(w::JsonReader& r, AuditDetails& o) {
    JsonTree tree;
    auto root = r.read_value(tree);
    if (!root) return std::unexpected(w::Fault{});
    o.value = activity_json_of(tree, *root);
    return {};
}

w::Read read_json(w::JsonReader& r, AuditJson& o) {
    using T = AuditJson;
    // Actor, target and details may be missing from an event; the id, action and time may not, and
    // an event without one of them fails the read.
    return w::read_fields(r, o, w::required("id", &T::id), w::optional("actorId", &T::actor_id),
                          w::required("action", &T::action), w::optional("targetType", &T::target_type),
                          w::optional("targetId", &T::target_id), w::optional("details", &T::details),
                          w::required("createdAt", &T::created_at));
}

w::Read read_json(w::JsonReader& r, AuditListJson& o) {
    using T = AuditListJson;
    return w::read_fields(r, o, w::required("events", &T::events), w::optional("next", &T::next));
}

// Only the filters that are set appear, in this fixed order: a category "keys" and a cursor "c1"
// alone give "category=keys&cursor=c1". With none set the result is empty.
std::string activity_query_text(const ActivityQuery& query) {
    std::string out;
    if (query.actor) add_activity_pair(out, "actor", uuid_text(*query.actor));
    if (query.target) add_activity_pair(out, "target", uuid_text(*query.target));
    add_activity_text(out, "category", query.category);
    add_activity_text(out, "from", query.from);
    add_activity_text(out, "to", query.to);
    add_activity_text(out, "cursor", query.cursor);
    return out;
}

// The space is part of the path and the filters form the query; without filters the path simply
// ends in "?".
std::string activity_path(const ActivityQuery& query) {
    return "v1/spaces/" + uuid_text(query.space_id) + "/audit?" + activity_query_text(query);
}

// Takes the answer by value so that its strings can be moved into the page instead of copied.
ActivityPage activity_page_from(AuditListJson answer) {
    ActivityPage page;
    page.entries.reserve(answer.events.size());
    for (auto& e : answer.events) {
        ActivityEntry entry;
        entry.id = e.id;
        entry.actor = e.actor_id;
        entry.action = std::move(e.action);
        // A target is kept only when both its type and id are present. With just one of them the
        // entry stays in the page without a target.
        if (e.target_type && e.target_id)
            entry.target = ActivityTarget{std::move(*e.target_type), std::move(*e.target_id)};
        entry.details = std::move(e.details.value);
        entry.created_at = std::move(e.created_at);
        page.entries.push_back(std::move(entry));
    }
    // An empty cursor counts as no further page, so callers need only check whether page.next is
    // set.
    if (answer.next && !answer.next->empty()) page.next = std::move(answer.next);
    return page;
}

// A failed request returns its error unchanged; no partial page is produced.
SyncResult<ActivityPage> list_space_activity(const ServiceClient& client, std::string_view token,
                                             const ActivityQuery& query) {
    auto answer = request_json<AuditListJson>(client, Method::Get, activity_path(query), token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return activity_page_from(std::move(*answer));
}

}  // namespace kestrava::sync
