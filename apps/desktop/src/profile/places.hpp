// The item form's place source: address suggestions and the address of a picked suggestion,
// asked of the service through authorised calls. Every failure reaches the form as no answer.
#pragma once

#include <QFuture>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/server.hpp"
#include "kestrava/sync/client/places.hpp"

namespace kestrava::profile {

using sync::PlaceAddress;
using sync::PlaceSuggestion;

// "en" while the interface is in English, else "pt-BR".
[[nodiscard]] std::string place_language();

// Blocking: run_authorised over the request; the text and tokens are copied into each attempt.
[[nodiscard]] account::CallResult<std::vector<PlaceSuggestion>> fetch_place_suggestions(
    account::AccountState& state, std::string input, std::string session, std::string language);
[[nodiscard]] account::CallResult<PlaceAddress> fetch_place_address(account::AccountState& state,
                                                                    std::string place_id, std::string session,
                                                                    std::string language);

// The futures run on the "kestrava-api" pool and are awaited on the main thread with
// `.then(context, ...)`. Dropping one does not stop its request; its answer is discarded.
class PlaceSource {
  public:
    virtual ~PlaceSource() = default;
    [[nodiscard]] virtual QFuture<std::optional<std::vector<PlaceSuggestion>>> suggest_addresses(
        std::string text, std::string session) = 0;
    [[nodiscard]] virtual QFuture<std::optional<PlaceAddress>> look_up_address(std::string place_id,
                                                                               std::string session) = 0;
};

class ServicePlaceSource final : public PlaceSource {
  public:
    explicit ServicePlaceSource(std::shared_ptr<account::AccountState> state) : state_(std::move(state)) {}
    QFuture<std::optional<std::vector<PlaceSuggestion>>> suggest_addresses(std::string text,
                                                                           std::string session) override;
    QFuture<std::optional<PlaceAddress>> look_up_address(std::string place_id, std::string session) override;

  private:
    std::shared_ptr<account::AccountState> state_;
};

struct PlaceSourceHandle {
    static constexpr std::string_view kGlobalName = "kestrava::profile::PlaceSourceHandle";
    std::shared_ptr<PlaceSource> source;
};

}  // namespace kestrava::profile
