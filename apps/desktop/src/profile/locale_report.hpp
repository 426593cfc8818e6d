// Telling the service the interface language the user chose: PUT "v1/account/locale" through
// the authorised wrapper, on the "kestrava-api" pool. Nothing is shown and nothing retried.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account/server.hpp"

namespace kestrava::profile {

// The request itself, blocking: {"locale": code} with session renewal. Any thread but the main.
[[nodiscard]] account::CallResult<void> update_locale(account::AccountState& state, std::string_view locale);

// Starts `update_locale` on the pool and drops its outcome; `done` (tests) hears it on the main
// thread. Main thread. The task keeps the state alive and runs to its end even when every
// window is gone.
void report_locale(std::shared_ptr<account::AccountState> state, std::string locale,
                   std::function<void(account::CallResult<void>)> done = {});

}  // namespace kestrava::profile
