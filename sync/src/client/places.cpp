// Address suggestions, address lookup, feedback and the cancellation of a pending recovery.
#include "kestrava/sync/client/places.hpp"

namespace kestrava::sync {

using wire::optional;
using wire::Read;
using wire::read_fields;
using wire::required;

// Looks up address suggestions and full addresses, and sends two requests whose answers carry
// nothing the caller needs. Both lookups build their body with lookup_body and pass it to
// request_json, which returns an envelope record; the caller gets only what the envelope held.
// Feedback and recovery cancellation go through post_any, which keeps success or error and drops
// the rest. Errors are handed back as they came, and no state is kept between calls.
Read read_json(wire::JsonReader& r, PlaceSuggestion& o) {
    using T = PlaceSuggestion;
    return read_fields(r, o, required("id", &T::id), required("main", &T::main),
                       optional("secondary", &T::secondary));
}

Read read_json(wire::JsonReader& r, PlaceSuggestions& o) {
    return read_fields(r, o, required("suggestions", &PlaceSuggestions::suggestions));
}

Read read_json(wire::JsonReader& r, PlaceAddress& o) {
    using T = PlaceAddress;
    // No part is required, so {} reads as an address with nothing set; the "address" key around it
    // is still required by the response reader below.
    return read_fields(r, o, optional("line1", &T::line1), optional("district", &T::district),
                       optional("city", &T::city), optional("region", &T::region),
                       optional("postalCode", &T::postal_code), optional("country", &T::country),
                       optional("countryCode", &T::country_code));
}

Read read_json(wire::JsonReader& r, PlaceAddressResponse& o) {
    return read_fields(r, o, required("address", &PlaceAddressResponse::address));
}

SyncResult<PlaceSuggestions> decode_place_suggestions(std::string_view body) {
    // The lambda picks the read_json overload of this record, so a body can be decoded here
    // without a client.
    return wire::read_answer<PlaceSuggestions>(
        body, [](wire::JsonReader& r, PlaceSuggestions& out) { return read_json(r, out); });
}

SyncResult<PlaceAddressResponse> decode_place_address(std::string_view body) {
    return wire::read_answer<PlaceAddressResponse>(
        body, [](wire::JsonReader& r, PlaceAddressResponse& out) { return read_json(r, out); });
}

namespace {

JsonObject lookup_body(std::string_view first_key, std::string_view first, std::string_view session,
                       std::string_view language) {
    JsonObject body;
    // The first key is a parameter because the two lookups differ only there: suggest_places sends
    // "input", resolve_place sends "id".
    body.insert(std::string(first_key), JsonValue::text(std::string(first)));
    body.insert("session", JsonValue::text(std::string(session)));
    body.insert("language", JsonValue::text(std::string(language)));
    return body;
}

// POST of `body`; a 204 or any JSON value back is success.
SyncResult<void> post_any(const ServiceClient& client, std::string_view token, std::string_view path,
                          const JsonObject& body) {
    // The answer is looked at only for its error; a value that came back is dropped on return.
    auto answer = send_request(client, Method::Post, path, token, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

}  // namespace

SyncResult<std::vector<PlaceSuggestion>> suggest_places(const ServiceClient& client, std::string_view token,
                                                        std::string_view input, std::string_view session,
                                                        std::string_view language) {
    const JsonObject body = lookup_body("input", input, session, language);
    auto answer = request_json<PlaceSuggestions>(client, Method::Post, "v1/places/suggest", token, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Moves the list out of the envelope, which ends with this call anyway.
    return std::move(answer->suggestions);
}

SyncResult<PlaceAddress> resolve_place(const ServiceClient& client, std::string_view token,
                                       std::string_view place_id, std::string_view session,
                                       std::string_view language) {
    // The session goes under the same key as in suggest_places, so a caller can carry one value
    // through both steps.
    const JsonObject body = lookup_body("id", place_id, session, language);
    auto answer = request_json<PlaceAddressResponse>(client, Method::Post, "v1/places/address", token, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->address);
}

SyncResult<void> send_feedback(const ServiceClient& client, std::string_view token,
                               const FeedbackReport& report) {
    JsonObject body;
    body.insert("description", JsonValue::text(report.description));
    body.insert("appVersion", JsonValue::text(report.app_version));
    body.insert("os", JsonValue::text(report.os));
    return post_any(client, token, "v1/feedback", body);
}

SyncResult<void> cancel_recovery(const ServiceClient& client, std::string_view token) {
    // Sends an empty object rather than no body; the temporary lives until post_any returns, so
    // the pointer taken to it there stays valid.
    return post_any(client, token, "v1/account/recovery/cancel", JsonObject{});
}

}  // namespace kestrava::sync
