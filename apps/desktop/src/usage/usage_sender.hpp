// The usage-event sender: each document becomes one task on the "kestrava-api" pool that posts
// it and drops the answer, whatever it is. Start-up makes the client.
#pragma once

#include <optional>
#include <string_view>

#include "usage/track_event.hpp"

namespace kestrava::usage {

// The client of usage events: the service's base URL, a 10-second limit on the whole request and
// the user agent "Kestrava/0.0.0". Empty when the URL cannot serve.
[[nodiscard]] std::optional<sync::ServiceClient> make_usage_http_client(std::string_view base_url);

// Posts the document with the client and drops the result: no log, no retry. Blocks; the pool
// task of the sender calls it.
void send_usage_event(const sync::ServiceClient& client, const sync::JsonObject& document);

// A sender over the client; one without a client drops every document. Safe on any thread;
// never waits for the network.
[[nodiscard]] UsageSender make_usage_sender(std::optional<sync::ServiceClient> client);

}  // namespace kestrava::usage
