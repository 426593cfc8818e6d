// Agreeing to keep and declining other people's spare keys.
#include "kestrava/sync/backup/keeping.hpp"

#include <string>

namespace kestrava::sync {

namespace {

// Sends one request per id, in order, and stops at the first failure that is not a 404. Ids before
// that point stay answered and later ones are not sent. If the second of three ids gives a 404,
// all three are still requested and the result is success. An empty list succeeds without a
// request.
SyncResult<void> answer_each_keeping(const ServiceClient& client, std::string_view token,
                                     std::span<const IdBytes> ids, Method method, std::string_view suffix) {
    for (const IdBytes& id : ids) {
        const std::string path = "v1/backup/keeping/" + uuid_text(id) + std::string(suffix);
        auto request = authorized_request(client, method, path, token);
        if (!request) return std::unexpected(std::move(request.error()));
        auto answer = judge_exchange(perform(*request));
        // A 404: already answered, or withdrawn by its owner.
        if (!answer && !(answer.error().kind() == SyncError::Api && answer.error().status() == 404))
            return std::unexpected(std::move(answer.error()));
    }
    return {};
}

}  // namespace

// Agreement posts to the "/agree" path below each id.
SyncResult<void> agree_to_keep(const ServiceClient& client, std::string_view token,
                               std::span<const IdBytes> ids) {
    return answer_each_keeping(client, token, ids, Method::Post, "/agree");
}

// Declining deletes the keeping entry itself, so no suffix is added to its path.
SyncResult<void> decline_keeping(const ServiceClient& client, std::string_view token,
                                 std::span<const IdBytes> ids) {
    return answer_each_keeping(client, token, ids, Method::Delete, "");
}

}  // namespace kestrava::sync
