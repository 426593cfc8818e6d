// Address suggestions and lookups through authorised calls on the "kestrava-api" pool.
#include "profile/places.hpp"

#include "i18n/translations.hpp"

namespace kestrava::profile {

namespace {

// Runs `work` on the api pool; a failure of any kind, thrown ones included, is no answer.
template <typename T, typename Work>
QFuture<std::optional<T>> run_dropping_errors(Work work) {
    return QtConcurrent::run(&settings::stores::api_pool(), [work = std::move(work)]() mutable {
        settings::stores::name_api_thread();
        std::optional<T> out;
        try {
            // `work` returns an expected value; its error is discarded here, leaving `out` empty.
            auto result = work();
            if (result) out = std::move(*result);
        } catch (...) {
            // Stopping the exception here lets the future finish with an empty optional instead of
            // carrying the exception to whoever awaits it.
            out.reset();
        }
        // Placed after the try block so that it runs on the pool thread after success, failure and
        // exception alike.
        account::release_thread_crypto_state();
        return out;
    });
}

}  // namespace

// The source methods below call this while building their captures, on the calling thread, so
// switching the interface language later does not affect a request already queued.
std::string place_language() {
    return i18n::ui_in_english() ? "en" : "pt-BR";
}

account::CallResult<std::vector<PlaceSuggestion>> fetch_place_suggestions(account::AccountState& state,
                                                                          std::string input,
                                                                          std::string session,
                                                                          std::string language) {
    // Without a client there is nothing to call, so this ends as Internal before any authorised
    // attempt. Through the futures below, that reaches the form as an empty answer.
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    return account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return sync::suggest_places(client, token, input, session, language);
    });
}

account::CallResult<PlaceAddress> fetch_place_address(account::AccountState& state, std::string place_id,
                                                      std::string session, std::string language) {
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    return account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return sync::resolve_place(client, token, place_id, session, language);
    });
}

QFuture<std::optional<std::vector<PlaceSuggestion>>> ServicePlaceSource::suggest_addresses(
    std::string text, std::string session) {
    // The task holds its own share of the account state and owns its strings, so it can outlive
    // both this source and the form that asked. The lambda is not mutable, so the strings are
    // copied into the call.
    return run_dropping_errors<std::vector<PlaceSuggestion>>(
        [state = state_, text = std::move(text), session = std::move(session), language = place_language()] {
            return fetch_place_suggestions(*state, text, session, language);
        });
}

QFuture<std::optional<PlaceAddress>> ServicePlaceSource::look_up_address(std::string place_id,
                                                                         std::string session) {
    // `session` is handed on unchanged, as in the suggestion request.
    return run_dropping_errors<PlaceAddress>(
        [state = state_, place_id = std::move(place_id), session = std::move(session),
         language = place_language()] { return fetch_place_address(*state, place_id, session, language); });
}

}  // namespace kestrava::profile
