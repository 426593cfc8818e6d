// Address suggestions and the address of a picked suggestion, as the item form's address entry
// asks the service for them, and the feedback report. Each call takes the session token of the
// current attempt and blocks until answered; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/client/wire.hpp"

namespace kestrava::sync {

struct PlaceSuggestion {
    std::string id;  // handed back unchanged to look the address up
    std::string main;
    std::string secondary;  // empty when the service sends none
    friend bool operator==(const PlaceSuggestion&, const PlaceSuggestion&) = default;
};

struct PlaceSuggestions {
    std::vector<PlaceSuggestion> suggestions;
    friend bool operator==(const PlaceSuggestions&, const PlaceSuggestions&) = default;
};

// Every member may be absent (an empty text); null is refused like any wrong type.
struct PlaceAddress {
    std::string line1;
    std::string district;
    std::string city;
    std::string region;
    std::string postal_code;
    std::string country;
    std::string country_code;
    friend bool operator==(const PlaceAddress&, const PlaceAddress&) = default;
};

struct PlaceAddressResponse {
    PlaceAddress address;
    friend bool operator==(const PlaceAddressResponse&, const PlaceAddressResponse&) = default;
};

[[nodiscard]] wire::Read read_json(wire::JsonReader& r, PlaceSuggestion& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, PlaceSuggestions& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, PlaceAddress& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, PlaceAddressResponse& out);

// The two answers read whole (then only white space), or InvalidResponse.
[[nodiscard]] SyncResult<PlaceSuggestions> decode_place_suggestions(std::string_view body);
[[nodiscard]] SyncResult<PlaceAddressResponse> decode_place_address(std::string_view body);

// POST "v1/places/suggest" {"input","session","language"}: the suggestions in the service's
// order. `input` goes as given (trimming is the caller's); 204 is InvalidResponse.
[[nodiscard]] SyncResult<std::vector<PlaceSuggestion>> suggest_places(const ServiceClient& client,
                                                                      std::string_view token,
                                                                      std::string_view input,
                                                                      std::string_view session,
                                                                      std::string_view language);
// POST "v1/places/address" {"id","session","language"}: the address member.
[[nodiscard]] SyncResult<PlaceAddress> resolve_place(const ServiceClient& client, std::string_view token,
                                                     std::string_view place_id, std::string_view session,
                                                     std::string_view language);

// The three texts of one feedback, shared by the attempts of one sending.
struct FeedbackReport {
    std::string description;
    std::string app_version;
    std::string os;
};
// POST "v1/feedback" {"description","appVersion","os"}; 204, or any JSON value, is success.
[[nodiscard]] SyncResult<void> send_feedback(const ServiceClient& client, std::string_view token,
                                             const FeedbackReport& report);

// POST "v1/account/recovery/cancel" with {}; 204, or any JSON value, is success.
[[nodiscard]] SyncResult<void> cancel_recovery(const ServiceClient& client, std::string_view token);

}  // namespace kestrava::sync
