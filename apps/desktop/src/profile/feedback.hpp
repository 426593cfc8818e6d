// Sending the feedback window's text to the makers: the `FeedbackSender` global, the
// authorised request and the operating-system text the report carries.
#pragma once

#include <QFuture>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/server.hpp"
#include "kestrava/sync/client/places.hpp"

namespace kestrava::profile {

using sync::FeedbackReport;

// "linux 12 (x86_64)": the system word, the version when known, the processor in brackets.
[[nodiscard]] std::string feedback_os_text(const std::optional<std::string>& version,
                                           std::string_view machine);
// The processor as uname names it ("x86_64"); "unknown" when uname fails.
[[nodiscard]] std::string machine_name();
// This computer's text: VERSION_ID of /etc/os-release and the uname machine.
[[nodiscard]] std::string describe_operating_system();

// Blocking: run_authorised over send_feedback with the one shared report, so that a retried
// attempt sends the same bytes.
[[nodiscard]] account::CallResult<void> submit_feedback(account::AccountState& state,
                                                        std::shared_ptr<const FeedbackReport> report);

// Each call makes one report of the three texts and sends it on the "kestrava-api" pool; the
// future ends with success or the CallError (Internal when the task itself failed). Dropping
// it does not stop the request. Main thread.
struct FeedbackSender {
    static constexpr std::string_view kGlobalName = "kestrava::profile::FeedbackSender";
    std::function<QFuture<account::CallResult<void>>(std::string description, std::string app_version,
                                                     std::string os)>
        send;
};

[[nodiscard]] FeedbackSender make_feedback_sender(std::shared_ptr<account::AccountState> state);

}  // namespace kestrava::profile
