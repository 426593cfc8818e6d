// Reporting the interface language.
#include "account/locale_report.hpp"

#include <QCoreApplication>

#include "kestrava/sync/client/account_calls.hpp"

namespace kestrava::account {

// Tells the service the interface language: report_locale moves the blocking update_locale to the
// API pool and hands the outcome to done on the main thread.
CallResult<void> update_locale(AccountState& state, std::string_view locale) {
    // Tested before a session is sought, so a missing client gives Internal here and not the
    // Offline of obtain_service_session.
    if (!state.service.client) return std::unexpected(CallError::internal());
    return run_authorised(state, [locale](const sync::ServiceClient& client, std::string_view token) {
        return sync::update_locale(client, token, locale);
    });
}

void report_locale(std::shared_ptr<AccountState> state, std::string locale,
                   std::function<void(CallResult<void>)> done) {
    // Without an account state nothing is sent and done is not called.
    if (!state) return;
    run_on_service_runtime(
        QCoreApplication::instance(),
        [state, locale = std::move(locale)]() -> CallResult<void> { return update_locale(*state, locale); },
        [done = std::move(done)](CallResult<void> outcome) {
            if (done) done(std::move(outcome));
        });
}

}  // namespace kestrava::account
