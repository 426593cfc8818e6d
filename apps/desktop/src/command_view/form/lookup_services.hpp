// What the item form's lookups reach outside the form: the account layer's place source, the
// thread pool for the site-icon reads and the icon fetcher's hook. Main thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/form/item_form.hpp"
#include "globals/globals.hpp"
#include "profile/places.hpp"

namespace kestrava::command_view::form {

// The form's places over a place source: answers come back on the main thread while this
// object lives; the place identifier, the typed line and the token are all that is sent.
class AccountPlaces final : public command::form::PlacesService {
  public:
    explicit AccountPlaces(std::shared_ptr<profile::PlaceSource> source) : source_(std::move(source)) {}
    void suggest_places(
        const std::string& query, const std::string& session_token,
        std::function<void(std::optional<std::vector<command::form::PlaceSuggestion>>)> done) override;
    bool resolve_place(const std::string& place_id, const std::string& session_token,
                       std::function<void(std::optional<command::form::ResolvedAddress>)> done) override;

  private:
    std::shared_ptr<profile::PlaceSource> source_;
    QObject context_;
};

// The icon fetcher's entry: fetches a host's icon and answers on the main thread. Its owner
// sets `fetch`; while it is empty the form asks nothing.
struct SiteIconFetcherHook {
    static constexpr std::string_view kGlobalName = "kestrava::command_view::form::SiteIconFetcherHook";
    std::function<void(const std::string& host, std::function<void(std::optional<vault::SiteIcon>)> done)>
        fetch;
    // A login of the host was saved: the fetcher's looks may fetch it again.
    std::function<void(const std::string& host)> retry;
};

// The form's address of a place record: its district is the form's second line.
[[nodiscard]] command::form::ResolvedAddress resolved_address_of(const profile::PlaceAddress& place);

// Fills the lookups' members of `services` from the application's globals: the places (only
// when the place source exists), the site-icon reads on the api pool and the fetcher hook.
void add_lookup_services(command::form::FormServices& services, globals::Globals& globals);

}  // namespace kestrava::command_view::form
