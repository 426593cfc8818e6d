// The judging of a synced record's write (PUT v1/records/{name}). Blocks its thread; keeps no
// state between calls.
#pragma once

#include <variant>

#include "kestrava/sync/client/item_calls.hpp"

namespace kestrava::sync {

// The outcome of a record write: stored, lost against the service's record (judged as an item
// write's 409 is, the service's record under `record` when sent), or failed.
struct RecordAccepted {
    RecordResponse response;
};
using RecordWriteOutcome = std::variant<RecordAccepted, ItemConflict, SyncError>;

// Sends the write and judges its answer.
[[nodiscard]] RecordWriteOutcome check_record_upload(const Request& write);

}  // namespace kestrava::sync
