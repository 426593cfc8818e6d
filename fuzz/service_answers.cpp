// Feeds arbitrary bytes to every reader of the service's answers: none may crash, and reading
// the same bytes twice must give the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/signals/signals.hpp"
#include "kestrava/sync/spaces/circles.hpp"

namespace {

// Decodes the whole input afresh as one record type after another, keeping nothing between types
// or runs, so a type that rejects the bytes does not stop the next from trying them. Accepting and
// rejecting are both fine, but the two calls must agree and two accepted records must compare
// equal; otherwise the process aborts, which the fuzzer reports as a crash.
template <typename T>
void read_twice(std::string_view text) {
    auto a = kestrava::sync::decode_record<T>(text);
    auto b = kestrava::sync::decode_record<T>(text);
    if (a.has_value() != b.has_value()) std::abort();
    // The check above leaves both set or both empty, so testing a alone covers both dereferences.
    if (a && !(*a == *b)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::sync;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_twice<SyncJson>(text);
    read_twice<ManifestJson>(text);
    read_twice<RecordsJson>(text);
    read_twice<RecordResponse>(text);
    read_twice<ItemResponse>(text);
    read_twice<BackupInvitationResponse>(text);
    read_twice<SignedInJson>(text);
    read_twice<AccountJson>(text);
    read_twice<PreloginJson>(text);
    read_twice<ChallengeJson>(text);
    read_twice<Profile>(text);
    read_twice<PersonResponse>(text);
    read_twice<VersionsJson>(text);
    read_twice<ListedItemsJson>(text);
    read_twice<SpaceJson>(text);
    read_twice<GroupJson>(text);
    read_twice<GroupMemberJson>(text);
    read_twice<SignalsTicketJson>(text);
    (void)read_error_code(text);
    return 0;
}
