// Building the Activity tab's record.
#include "settings/space/activity/activity_view.hpp"

namespace kestrava::settings::activity {

namespace {

// Someone who is no longer among the space's people keeps their face: what this event kept of
// them, else what the context knows of them (the loaded pages, then the people the account met).
std::optional<ActivityPerson> former_actor(const space_calls::ActivityEvent& event,
                                           const ActivityContext& context) {
    const IdBytes& id = *event.entry.actor;
    // What the event itself kept wins over the context; the loop below only fills the gaps it
    // leaves.
    std::optional<ActivityPerson> who = kept_person(event.entry.details, "actor");
    // There is no break, so a later match can still supply a missing picture. If the event kept a
    // name and two known entries share the id, the first without a picture and the second with
    // one, the result has the event's name and the second entry's picture. With nothing kept, the
    // first match becomes the person, so the order of `known` matters.
    for (const auto& p : context.known) {
        if (p.id != id) continue;
        if (!who) who = p;
        if (!who->picture) who->picture = p.picture;
    }
    // `kept_person` leaves the id empty, so it is filled in here whichever source the person came
    // from.
    if (who) who->id = id;
    return who;
}

// Needs an event whose time was read, passed as `at`. The avatar starts as Service, becomes
// Unknown once there is an actor, and Person only when someone can be named.
ActivityRow activity_row_of(const space_calls::ActivityEvent& event, std::chrono::sys_seconds at,
                            const ActivityContext& context, const LocalZone& zone) {
    ActivityRow row;
    if (event.entry.actor) {
        row.avatar = ActivityAvatar::Unknown;
        // The position is kept with a copy of the person, because `row.person` indexes
        // `context.people`. It is only meaningful against that same list in that same order.
        for (std::size_t i = 0; i < context.people.size(); ++i)
            if (context.people[i].id == *event.entry.actor) {
                row.avatar = ActivityAvatar::Person;
                row.person = i;
                row.who = context.people[i];
                break;
            }
        // Someone who left has no position, so `row.person` stays 0, which is also the first
        // person's position; `row.who.id` tells the two apart.
        if (row.avatar == ActivityAvatar::Unknown)
            if (auto who = former_actor(event, context)) {
                row.avatar = ActivityAvatar::Person;
                row.who = std::move(*who);
            }
    }
    row.spans = activity_sentence(event, context);
    row.time = local_hours_minutes(at, zone);
    return row;
}

}  // namespace

std::vector<ActivityDay> activity_days(const std::vector<space_calls::ActivityEvent>& events,
                                       const ActivityContext& context, std::chrono::sys_seconds now,
                                       const LocalZone& zone) {
    using namespace std::chrono;
    const year_month_day today = local_date(now, zone);
    // Stepping back a calendar day through `sys_days` rolls over months and years (1 January gives
    // 31 December). It also stays right on days of 23 or 25 hours, where taking 24 hours off `now`
    // could land on another date.
    const year_month_day yesterday{sys_days(today) - days(1)};
    std::vector<ActivityDay> out;
    std::optional<year_month_day> current;
    for (const auto& event : events) {
        // Skipped before `current` is touched, so an event without a time never splits the section
        // around it.
        if (!event.at) continue;
        const year_month_day day = local_date(*event.at, zone);
        // Compared with the previous event's day only. Events dated 5, 5, 4, 5 give three
        // sections: 5 with two rows, then 4, then 5 again. The first dated event opens a section
        // because `current` is still empty, which is what makes `out.back()` below valid.
        if (!current || *current != day) {
            current = day;
            std::string heading;
            if (day == today)
                heading = activity_text(context.locale, "spaceWindow.today");
            else if (day == yesterday)
                heading = activity_text(context.locale, "spaceWindow.yesterday");
            else
                heading = format_day(day, today.year(), context.locale);
            out.push_back(ActivityDay{std::move(heading), {}});
        }
        out.back().rows.push_back(activity_row_of(event, *event.at, context, zone));
    }
    return out;
}

ActivityContext activity_context(const space::SpacePage& page, std::string locale) {
    // `locale` is moved from here, so the lines below must read `context.locale`. `known` stays
    // empty; callers add people beyond the space's own.
    ActivityContext context{page.name, {}, {}, std::move(locale)};
    for (const auto& m : page.members) context.people.push_back({m.user_id, m.email, m.name, m.avatar});
    for (const auto& g : page.groups) context.groups.push_back({g.group_id, g.name});
    if (page.everyone_group)
        context.groups.push_back(
            {*page.everyone_group, activity_text(context.locale, "spaceWindow.everyone")});
    return context;
}

ActivityView activity_view(const ActivityState& state, const ActivityContext& context,
                           std::chrono::sys_seconds now, const LocalZone& zone) {
    const std::string& locale = context.locale;
    ActivityView view;
    // People who left the space come after its people, named as the log named them.
    std::vector<const ActivityPerson*> former;
    // These pointers lead into `state.named`, so they hold only while `state` is unchanged; the
    // labels are copied into the view before it returns.
    for (const auto& p : state.named)
        if (!find_person(context, p.id)) former.push_back(&p);
    const ActivityPerson* chosen = find_person(context, state.actor);
    // An empty filter compares unequal to every id, so without a chosen actor nobody is picked
    // here. The space's own people were tried first and take precedence.
    for (const ActivityPerson* p : former)
        if (!chosen && state.actor == p->id) chosen = p;
    view.actor_label = chosen ? person_label(*chosen) : activity_text(locale, "spaceWindow.everyone");
    view.kind_label = state.kind ? activity_category_label(*state.kind, locale)
                                 : activity_text(locale, "spaceWindow.everything");

    view.actor_menu.push_back(
        {activity_text(locale, "spaceWindow.everyone"), !state.actor, std::nullopt, {}});
    for (const auto& p : context.people)
        view.actor_menu.push_back({person_label(p), state.actor == p.id, p.id, {}});
    for (const ActivityPerson* p : former)
        view.actor_menu.push_back({person_label(*p), state.actor == p->id, p->id, {}});
    view.kind_menu.push_back(
        {activity_text(locale, "spaceWindow.everything"), !state.kind, std::nullopt, {}});
    // The key is copied into an owned string, so the entry can later hand it back as the filter.
    // Comparing with an unset `state.kind` gives false, leaving only the first entry checked.
    for (const std::string_view key : kActivityCategories)
        view.kind_menu.push_back(
            {activity_category_label(key, locale), state.kind == key, std::nullopt, std::string(key)});

    // Loaded events come first, so a further page that is loading or has failed never replaces the
    // days already drawn. Without events, loading is tested before failure, so a retry shows as
    // loading even if the failed flag is still set.
    if (!state.events.empty()) {
        view.body = ActivityBody::Days;
        // Whom the loaded pages named comes before the people met: the log's own record of
        // someone who left.
        ActivityContext seen = context;
        // Inserted at the front of a copy: `former_actor` takes the first match, and the caller's
        // context stays as it was.
        seen.known.insert(seen.known.begin(), state.named.begin(), state.named.end());
        view.days = activity_days(state.events, seen, now, zone);
        view.more = state.cursor.has_value();
        // Dimmed only while the button is drawn, so loading without a further page leaves it
        // false.
        view.more_dimmed = view.more && state.loading;
        view.more_label = activity_text(locale, "spaceWindow.loadMore");
        view.note = activity_text(locale, "spaceWindow.keptForAYear");
    } else if (state.loading) {
        view.body = ActivityBody::Loading;
    } else if (state.failed) {
        view.body = ActivityBody::Failed;
        view.body_text = activity_text(locale, "settingsWindow.loadFailed");
    } else {
        view.body = ActivityBody::Empty;
        view.body_text = activity_text(locale, "spaceWindow.activityEmpty");
    }
    return view;
}

}  // namespace kestrava::settings::activity
