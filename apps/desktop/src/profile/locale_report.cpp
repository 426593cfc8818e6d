// Reporting the interface language.
#include "profile/locale_report.hpp"

#include <QCoreApplication>

#include "kestrava/sync/client/account_calls.hpp"

namespace kestrava::profile {

account::CallResult<void> update_locale(account::AccountState& state, std::string_view locale) {
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    // The lambda copies only the view, not the text, so the text behind `locale` must last until
    // this blocking call returns.
    return account::run_authorised(state,
                                   [locale](const sync::ServiceClient& client, std::string_view token) {
                                       return sync::update_locale(client, token, locale);
                                   });
}

void report_locale(std::shared_ptr<account::AccountState> state, std::string locale,
                   std::function<void(account::CallResult<void>)> done) {
    // With no account nothing is sent and `done` is never called, so a caller must not wait for
    // it.
    if (!state) return;
    account::run_on_service_runtime(
        QCoreApplication::instance(),
        [state, locale = std::move(locale)]() -> account::CallResult<void> {
            // The task owns the text, and the view passed on points into that copy, which lives as
            // long as the task.
            return update_locale(*state, locale);
        },
        [done = std::move(done)](account::CallResult<void> outcome) {
            // An empty `done` is allowed: the outcome is then dropped, failures included.
            if (done) done(std::move(outcome));
        });
}

}  // namespace kestrava::profile
