// The details header's record.
#include "command/details/details_header.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command::details {

namespace {

// Zero takes the plain label, so the count is never put into the text as "0".
std::string share_tooltip(std::uint64_t count) {
    return count > 0 ? i18n::tr("details.sharedWith", {{"count", std::to_string(count)}})
                     : i18n::tr("details.share");
}

}  // namespace

DetailsHeader details_header(const DetailsPane& pane) {
    const DetailsState& s = pane.state;
    const bool trashed = s.trashed_at.has_value();
    DetailsHeader h;
    h.back = {"back", "icons/chevron-left.svg", i18n::tr("details.back"), "item_details::GoBack", false};
    h.pin = {"pin", pane.pinned ? "icons/pin-filled.svg" : "icons/pin.svg",
             i18n::tr(pane.pinned ? "details.unpin" : "details.pin"), "item_details::TogglePin", pane.pinned};
    // A trashed or archived item gets no favorite button. This stands before the early return
    // below, so a signed-out computer still shows it.
    if (s.spare_key_state == 2 && !trashed && !s.archived) {
        h.favorite = HeaderButton{"favorite", s.favorite ? "icons/star-filled.svg" : "icons/star.svg",
                                  i18n::tr(s.favorite ? "details.unfavorite" : "details.favorite"),
                                  "item_details::ToggleFavorite", s.favorite};
    }
    if (trashed || pane.context.signed_out) return h;
    if (s.spare_key_state == 2 && s.access_level == 2) {
        // Once the access list is loaded its row count wins; until then the number kept in the
        // state stands in. With 3 others, no list and a load running, known is false and the view
        // shows its loading mark.
        const std::uint64_t count = pane.access_view ? pane.access_view->rows.size() : s.others_with_access;
        // A shared item's count waits for its access list while one is on its way.
        const bool known =
            pane.access_view.has_value() || s.others_with_access == 0 || pane.access_loads == 0;
        h.share = ShareCountButton{count, known, pane.share_sheet.has_value(), share_tooltip(count)};
    } else if (s.spare_key_state == 0) {
        // Everyone else who holds the key, and everyone still invited to.
        const std::uint64_t count = pane.context.keeper_count + pane.context.waiting_invitations;
        // This count comes from the context and needs no load, so it is known at once. Other
        // combinations of state and access level leave the share button unset.
        h.share = ShareCountButton{count, true, pane.keep_pane.has_value(), share_tooltip(count)};
    }
    return h;
}

}  // namespace kestrava::command::details
