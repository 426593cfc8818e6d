// Feeds arbitrary bytes to the readers of a space's details, a circle's listed items, the
// invitations waiting for the account, a space's outside people, a member's items and a page of
// the activity log: none may crash, reading twice gives the same record, and conversions gain no
// members, items or entries.
#include "kestrava/sync/spaces/space_details.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/sync/spaces/activity.hpp"
#include "kestrava/sync/spaces/invitations.hpp"
#include "kestrava/sync/spaces/space_reach.hpp"

namespace {

template <typename T>
void read_twice(std::string_view text) {
    auto first = kestrava::sync::decode_record<T>(text);
    auto again = kestrava::sync::decode_record<T>(text);
    if (first.has_value() != again.has_value() || (first && !(*first == *again))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::sync;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto details = decode_record<SpaceDetailJson>(text);
    auto again = decode_record<SpaceDetailJson>(text);
    if (details.has_value() != again.has_value() || (details && !(*details == *again))) std::abort();
    if (details) {
        for (const auto& g : details->groups)
            if (convert_group_detail(g).members.size() > g.members.size()) std::abort();
    }
    read_twice<ListedItemsJson>(text);
    read_twice<InvitationsJson>(text);
    read_twice<OutsideListJson>(text);
    read_twice<MemberItemsJson>(text);
    if (auto items = decode_record<MemberItemsJson>(text))
        if (convert_member_items(*items).size() > items->items.size()) std::abort();
    read_twice<AuditListJson>(text);
    if (auto log = decode_record<AuditListJson>(text)) {
        const std::size_t events = log->events.size();
        const auto page = activity_page_from(std::move(*log));
        if (page.entries.size() != events || (page.next && page.next->empty())) std::abort();
    }
    return 0;
}
