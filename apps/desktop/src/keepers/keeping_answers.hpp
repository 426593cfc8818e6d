// Agreeing to keep, or declining, every spare key one person asked this account to keep: the
// service requests on the "kestrava-api" pool, then on the main thread the answers recorded in
// `backup::State` (its observers told) and a sync requested.
#pragma once

#include <functional>

#include "account/call_error.hpp"
#include "account/server.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::keepers {

enum class KeepingAnswer : std::uint8_t { Agree, Decline };

// Agree sends the person's requests not yet agreed to, Decline all of them, in list order, as
// one authorised call. Internal at once, nothing sent and no sync, while no vault is open. On
// success the answers are recorded; a sync is requested after every attempt; then `done`. Runs to
// its end even when whoever asked is gone.
void answer_keeping_requests(globals::Globals& globals, KeepingAnswer answer, const vault::IdBytes& person,
                             std::function<void(account::CallResult<void>)> done);

}  // namespace kestrava::keepers
