// The usage-event document and its POST.
#include "kestrava/sync/client/usage_events.hpp"

namespace kestrava::sync {

// Builds the body of a usage event from its document, with the properties as a nested object of
// text values, and posts such a body in a separate step, so the caller holds the exact JSON before
// it is sent.
JsonObject usage_event_body(const UsageEventDocument& document) {
    JsonObject properties;
    for (const auto& [key, value] : document.properties) properties.insert(key, JsonValue::text(value));
    JsonObject body;
    body.insert("install_id", uuid_value(document.install_id));
    body.insert("event", JsonValue::text(document.event));
    body.insert("properties", JsonValue::object(std::move(properties)));
    return body;
}

SyncResult<void> post_usage_event(const ServiceClient& client, const JsonObject& body) {
    auto request = start_request(client, Method::Post, "v1/events");
    if (!request) return std::unexpected(std::move(request.error()));
    // The body must be attached before perform runs. No token is passed for this request, and a
    // successful answer's body is ignored.
    attach_json(*request, body);
    auto answer = judge_exchange(perform(*request));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

}  // namespace kestrava::sync
