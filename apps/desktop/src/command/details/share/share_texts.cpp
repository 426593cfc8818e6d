/*
 * Picks the translation for a level byte or a share target, keeping no state; names and e-mails go
 * in as they are.
 */
#include "command/details/share/share_texts.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command::details::share {
namespace {

// Callers handle a count of 0 first; the text for one person takes no number.
std::string people_of(const std::string& space, std::uint32_t people) {
    if (people == 1) return i18n::tr("details.groupOfOne", {{"space", space}});
    return i18n::tr("details.groupOf", {{"space", space}, {"people", std::to_string(people)}});
}

}  // namespace

std::string share_level_label(std::uint8_t level) {
    if (level == kCanView) return i18n::tr("details.shareLevels.view");
    if (level == kCanEdit) return i18n::tr("details.shareLevels.edit");
    return i18n::tr("details.shareLevels.manage");
}

std::string share_row_subtitle(const ShareTarget& target) {
    if (const auto* space = std::get_if<SpaceTarget>(&target))
        return space->people == 0 ? space->space_name : people_of(space->space_name, space->people);
    if (const auto* group = std::get_if<GroupTarget>(&target)) {
        // A head count comes first; with 0 people the space name decides, and without one only the
        // plain group text is left.
        if (group->people > 0) return people_of(group->space_name, group->people);
        return group->space_name.empty() ? i18n::tr("details.groupPlain")
                                         : i18n::tr("details.groupIn", {{"space", group->space_name}});
    }
    // A further kind of target needs its branch above, or std::get throws here.
    return std::get<PersonTarget>(target).email;
}

}  // namespace kestrava::command::details::share
