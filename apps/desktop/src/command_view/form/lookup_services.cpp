// The item form's lookups wired to the account layer and the api pool.
#include "command_view/form/lookup_services.hpp"

#include <QtConcurrent>

#include "settings/stores.hpp"

namespace kestrava::command_view::form {

namespace {

// One per application: the places adapter and the object the icon reads answer on.
struct FormLookups {
    static constexpr std::string_view kGlobalName = "kestrava::command_view::form::FormLookups";
    // Stays null until an address source is registered.
    std::shared_ptr<AccountPlaces> places;
    // Finished icon lookups are delivered on the thread this object lives in, and the lookup
    // callback holds it only weakly.
    std::shared_ptr<QObject> context = std::make_shared<QObject>();
};

}  // namespace

// The continuation is bound to context_, so `done` runs on that object's thread, and not at all if
// the object is destroyed first.
void AccountPlaces::suggest_places(
    const std::string& query, const std::string& session_token,
    std::function<void(std::optional<std::vector<command::form::PlaceSuggestion>>)> done) {
    source_->suggest_addresses(query, session_token)
        .then(&context_,
              [done = std::move(done)](std::optional<std::vector<profile::PlaceSuggestion>> answer) {
                  // No answer is passed on as nullopt, which stays distinct from an answer without
                  // suggestions, an empty list.
                  if (!answer) {
                      done(std::nullopt);
                      return;
                  }
                  std::vector<command::form::PlaceSuggestion> rows;
                  rows.reserve(answer->size());
                  // The answer belongs to this continuation, so its strings can be moved out.
                  for (auto& s : *answer)
                      rows.push_back({std::move(s.main), std::move(s.secondary), std::move(s.id)});
                  done(std::move(rows));
              });
}

// The return value of true comes before any answer and says nothing about the outcome; a failure
// reaches the caller only through `done`, as nullopt.
bool AccountPlaces::resolve_place(const std::string& place_id, const std::string& session_token,
                                  std::function<void(std::optional<command::form::ResolvedAddress>)> done) {
    source_->look_up_address(place_id, session_token)
        .then(&context_, [done = std::move(done)](std::optional<profile::PlaceAddress> answer) {
            if (!answer) {
                done(std::nullopt);
                return;
            }
            done(resolved_address_of(*answer));
        });
    return true;
}

command::form::ResolvedAddress resolved_address_of(const profile::PlaceAddress& place) {
    // The fields are filled by position, so this order has to follow the declaration of
    // ResolvedAddress.
    return {place.line1, place.district, place.city, place.region, place.postal_code, place.country};
}

// Can be called for each form: the first call creates the shared lookups and later ones reuse
// them. A source registered in between is picked up by the next call.
void add_lookup_services(command::form::FormServices& services, globals::Globals& globals) {
    FormLookups* lookups = globals.try_get<FormLookups>();
    if (!lookups) lookups = &globals.set(FormLookups{});
    if (!lookups->places) {
        if (auto* handle = globals.try_get<profile::PlaceSourceHandle>(); handle && handle->source) {
            lookups->places = std::make_shared<AccountPlaces>(handle->source);
        }
    }
    // A borrowed pointer, null without a source; the shared lookups keep the ownership.
    services.places = lookups->places.get();
    services.run_icon_lookup = [context = std::weak_ptr<QObject>(lookups->context)](
                                   std::function<void()> work, std::function<void()> done) {
        auto owner = context.lock();
        // Once the context is gone, neither `work` nor `done` runs.
        if (!owner) return;
        // `work` runs on a pool thread and `done` follows on the context's thread, so only `done`
        // may touch the form.
        QtConcurrent::run(&settings::stores::api_pool(), [work = std::move(work)] {
            settings::stores::name_api_thread();
            work();
        }).then(owner.get(), std::move(done));
    };
    // The hook is looked up on every call, so one installed later still takes effect. Without a
    // hook, `done` is not called. The globals are held by reference and must outlive the services.
    services.fetch_site_icon = [&globals](const std::string& host,
                                          std::function<void(std::optional<vault::SiteIcon>)> done) {
        auto* hook = globals.try_get<SiteIconFetcherHook>();
        if (hook && hook->fetch) hook->fetch(host, std::move(done));
    };
    services.retry_site_icon = [&globals](const std::string& host) {
        auto* hook = globals.try_get<SiteIconFetcherHook>();
        if (hook && hook->retry) hook->retry(host);
    };
}

}  // namespace kestrava::command_view::form
