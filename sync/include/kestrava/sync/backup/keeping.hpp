// Answers to other people's requests that this account keep their spare keys: agreeing to keep
// and declining, one request after the other in the order given. Blocking calls; any thread.
#pragma once

#include <span>
#include <string_view>

#include "kestrava/sync/client/service_client.hpp"

namespace kestrava::sync {

// POST "v1/backup/keeping/{id}/agree" for each id, no body. A 404 counts as answered and the
// next id follows; any other failure stops at once and is the result (ids sent before it stay
// answered on the service). No ids: nothing sent, success.
[[nodiscard]] SyncResult<void> agree_to_keep(const ServiceClient& client, std::string_view token,
                                             std::span<const IdBytes> ids);
// The same with DELETE "v1/backup/keeping/{id}".
[[nodiscard]] SyncResult<void> decline_keeping(const ServiceClient& client, std::string_view token,
                                               std::span<const IdBytes> ids);

}  // namespace kestrava::sync
