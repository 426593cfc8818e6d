// The judging of a synced record's write: a stored record, or the 409 of an item write.
#include "kestrava/sync/client/record_write.hpp"

namespace kestrava::sync {

RecordWriteOutcome check_record_upload(const Request& write) {
    Exchange exchange = perform(write);
    if (exchange.status == 409 && !exchange.failure && !exchange.too_large) {
        auto judged = judge_item_write(std::move(exchange));
        if (auto* conflict = std::get_if<ItemConflict>(&judged)) return std::move(*conflict);
        return std::move(std::get<SyncError>(judged));
    }
    auto answer = judge_exchange(std::move(exchange));
    if (!answer) return std::move(answer.error());
    auto response = decode_record<RecordResponse>(answer->body);
    if (!response) return std::move(response.error());
    return RecordAccepted{std::move(*response)};
}

}  // namespace kestrava::sync
