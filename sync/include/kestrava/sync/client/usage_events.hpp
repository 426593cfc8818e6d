// Usage events: the one JSON document each event makes and its unauthorised POST to
// "v1/events". The POST blocks its thread; any thread. Nothing is kept between calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestrava/sync/client/service_client.hpp"

namespace kestrava::sync {

// One event as it goes out: the installation's identifier, the event's name and its
// properties as text pairs in the order they are sent.
struct UsageEventDocument {
    IdBytes install_id{};
    std::string event;
    std::vector<std::pair<std::string, std::string>> properties;
    friend bool operator==(const UsageEventDocument&, const UsageEventDocument&) = default;
};

// {"install_id", "event", "properties"} in that order; the identifier as lower-case hyphenated
// UUID text.
[[nodiscard]] JsonObject usage_event_body(const UsageEventDocument& document);

// POST of the body to "v1/events" with no authorization and no session. Success for any 2xx;
// otherwise the refusal or the transport failure, which callers drop.
[[nodiscard]] SyncResult<void> post_usage_event(const ServiceClient& client, const JsonObject& body);

}  // namespace kestrava::sync
