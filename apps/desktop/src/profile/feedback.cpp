// The feedback report through an authorised call.
#include "profile/feedback.hpp"

#include <sys/utsname.h>

#include "kestrava/sync/client/signin.hpp"

namespace kestrava::profile {

// A version that is none or empty adds neither text nor space, giving "linux (x86_64)".
std::string feedback_os_text(const std::optional<std::string>& version, std::string_view machine) {
    std::string out = "linux";
    if (version && !version->empty()) out += " " + *version;
    out += " (";
    out += machine;
    out += ")";
    return out;
}

std::string machine_name() {
    struct utsname names {};
    return ::uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
}

std::string describe_operating_system() {
    return feedback_os_text(sync::read_system_version(), machine_name());
}

account::CallResult<void> submit_feedback(account::AccountState& state,
                                          std::shared_ptr<const FeedbackReport> report) {
    // Without a service client the call ends as Internal before any request is tried.
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    // Capturing by reference is enough because the call blocks until the last attempt is over.
    return account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return sync::send_feedback(client, token, *report);
    });
}

FeedbackSender make_feedback_sender(std::shared_ptr<account::AccountState> state) {
    return FeedbackSender{[state](std::string description, std::string app_version, std::string os) {
        // Built once, before the task starts, and const from then on, so the task shares it
        // without copying the texts.
        auto report = std::make_shared<const FeedbackReport>(
            FeedbackReport{std::move(description), std::move(app_version), std::move(os)});
        // The task owns its shares of the account and the report, so it can outlive the sender and
        // the caller.
        return QtConcurrent::run(
            &settings::stores::api_pool(), [state, report]() -> account::CallResult<void> {
                settings::stores::name_api_thread();
                account::CallResult<void> out = std::unexpected(account::CallError::internal());
                try {
                    out = submit_feedback(*state, report);
                } catch (...) {
                    // An exception becomes an ordinary Internal result, so whoever reads the
                    // future gets a value instead of a rethrown exception.
                    out = std::unexpected(account::CallError::internal());
                }
                // Placed after the catch so that a task that threw releases its thread's state
                // too.
                account::release_thread_crypto_state();
                return out;
            });
    }};
}

}  // namespace kestrava::profile
