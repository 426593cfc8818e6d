/*
 * Turns loaded access data into the rows a share view shows and a lookup from text keys to the ids
 * behind them. space_share_context first gathers the space's name and groups; build_access_view
 * then combines that context with the item's access. Rows carry names and e-mails, not ids, so the
 * view and the targets must come from the same call.
 */
#include "command/details/share/access_view.hpp"

namespace kestrava::command::details::share {
namespace {

std::uint8_t level_byte(vault::ShareLevel level) {
    return static_cast<std::uint8_t>(level);
}

}  // namespace

// None for an item outside a space. If the space is not among the circles, the context still
// exists, with an empty name.
std::optional<SpaceShareContext> space_share_context(const sync::ItemAccess& access,
                                                     const sync::Circles& circles) {
    if (!access.in_space) return std::nullopt;
    SpaceShareContext context;
    for (const auto& space : circles.spaces)
        if (space.id == access.space) {
            context.space_name = space.name;
            break;
        }
    for (const auto& group : circles.groups) {
        if (group.space_id != access.space) continue;
        if (group.system) {
            // The first system group stands for everyone; system groups never enter the list of
            // ordinary groups.
            if (!context.everyone_group) context.everyone_group = group.id;
            continue;
        }
        context.groups.push_back({group.id, group.name});
    }
    return context;
}

void build_access_view(std::optional<AccessView>& view, ShareTargets& targets, const LoadedAccess& loaded) {
    const auto& access = loaded.access;
    const auto& context = loaded.context;
    // Emptied first, so ids of people or groups no longer present do not linger.
    targets.clear();
    const std::string space_name = context ? context->space_name : std::string();
    if (context) {
        for (const auto& group : context->groups) targets["group:" + lower_text(group.name)] = group.id;
        if (context->everyone_group) targets["space"] = *context->everyone_group;
    }
    AccessView next;
    if (access.everyone)
        next.rows.push_back({SpaceTarget{space_name, access.members}, level_byte(*access.everyone)});
    for (const auto& group : access.groups) {
        next.rows.push_back({GroupTarget{group.name, space_name, 0}, level_byte(group.level)});
        // Written even without a context; under an equal lower-cased name this id replaces the one
        // from the context.
        targets["group:" + lower_text(group.name)] = group.group;
    }
    for (const auto& person : access.people) {
        // The owner and the user get neither a row nor a target.
        if (person.owner || person.me) continue;
        next.rows.push_back({PersonTarget{person.email, person.name,
                                          person.member.has_value() && !*person.member, !person.met},
                             level_byte(person.level)});
        targets["person:" + lower_text(person.email)] = person.person;
    }
    if (context) {
        next.space = context->space_name;
        for (const auto& group : context->groups) next.groups.push_back({group.name, 0});
    }
    next.space_people = access.members;
    next.everyone_offered = context && context->everyone_group.has_value();
    view = std::move(next);
}

}  // namespace kestrava::command::details::share
