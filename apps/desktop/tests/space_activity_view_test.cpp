// The Activity tab's record: day sections in the system's time zone (pinned to São Paulo), the
// day text, the triggers and menus, "Load more" and the empty states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "settings/format_day.hpp"
#include "settings/space/activity/activity_view.hpp"
#include "settings/space/people.hpp"
#include "space_activity_fixture.hpp"

namespace kestrava::settings::activity {
namespace {

using namespace testing;
using namespace std::chrono;

// Pins the system's zone for one test.
class ActivityZone {
  public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not outlive a change to the environment. tzset then makes the C library read the new zone.
    explicit ActivityZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts the environment back so that later tests in the same process don't inherit the zone. A
    // TZ that was not set is removed again, because an empty TZ is not the same as none.
    ~ActivityZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Empty when TZ was not set at all, which the destructor needs to tell apart from a set value.
    std::optional<std::string> old_;
};

// Arguments are UTC, whatever zone is pinned. For São Paulo subtract three hours: utc(2026, 12,
// 18, 15, 0) is noon there.
sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi};
}

// Replaces the time the fixture's event came with. Actions such as "a" merely label the events in
// these cases; the day and the clock time are what is checked.
space_calls::ActivityEvent at(std::string action, sys_seconds when) {
    auto e = activity_event(std::move(action));
    e.at = when;
    return e;
}

// Folds each section into its heading and row count, so "Today 2" checks the grouping and the text
// in one comparison.
std::vector<std::string> headings(const std::vector<ActivityDay>& days) {
    std::vector<std::string> out;
    for (const auto& d : days) out.push_back(d.heading + " " + std::to_string(d.rows.size()));
    return out;
}

TEST(ActivityDays, EventsGroupByLocalDayInTheSystemZone) {
    ActivityZone zone("America/Sao_Paulo");  // UTC-3 all year
    const LocalZone system = system_zone();
    const sys_seconds now = utc(2026, 12, 18, 15, 0);  // 12:00 local
    struct DayCase {
        const char* why;
        std::vector<space_calls::ActivityEvent> events;
        std::vector<std::string> headings;
        std::vector<std::string> times;
    };
    // Worked through for UTC-3: 03:05 UTC on the 18th is 00:05 that day, while 02:55 UTC is 23:55
    // on the 17th. A section ends when the next event falls on another day, so returning to an
    // earlier day opens a second section instead of joining the first. 02:00 UTC on January 1,
    // 2026 is still December 31, 2025, and the year is shown because it differs from that of
    // `now`.
    const DayCase cases[] = {
        {"23:55 and 00:05 local are two days",
         {at("a", utc(2026, 12, 18, 3, 5)), at("b", utc(2026, 12, 18, 2, 55))},
         {"Today 1", "Yesterday 1"},
         {"00:05", "23:55"}},
        {"02:30 UTC is the previous local day",
         {at("a", utc(2026, 12, 17, 2, 30))},
         {"December 16 1"},
         {"23:30"}},
        {"a day split by another gives two sections with one heading",
         {at("a", utc(2026, 12, 18, 14, 0)), at("b", utc(2026, 12, 17, 14, 0)),
          at("c", utc(2026, 12, 18, 9, 5))},
         {"Today 1", "Yesterday 1", "Today 1"},
         {"11:00", "11:00", "06:05"}},
        {"same day events share a section",
         {at("a", utc(2026, 12, 18, 14, 59)), at("b", utc(2026, 12, 18, 12, 9))},
         {"Today 2"},
         {"11:59", "09:09"}},
        {"another year shows its year", {at("a", utc(2026, 1, 1, 2, 0))}, {"December 31, 2025 1"}, {"23:00"}},
    };
    for (const auto& c : cases) {
        const auto days = activity_days(c.events, acme(), now, system);
        EXPECT_EQ(headings(days), c.headings) << c.why;
        std::vector<std::string> times;
        // Times are collected across the sections, so this also checks that events keep the order
        // they came in.
        for (const auto& d : days)
            for (const auto& r : d.rows) times.push_back(r.time);
        EXPECT_EQ(times, c.times) << c.why;
    }
}

// One event, drawn at three moments. Local midnight is 03:00 UTC: at 02:59 it is still 23:59 on
// the 18th, and a minute later the same event belongs to yesterday. By the 21st it carries its
// date, here in Portuguese.
TEST(ActivityDays, TodayIsDecidedWhenDrawn) {
    ActivityZone zone("America/Sao_Paulo");
    const std::vector<space_calls::ActivityEvent> events{at("a", utc(2026, 12, 18, 12, 0))};
    EXPECT_EQ(headings(activity_days(events, acme(), utc(2026, 12, 19, 2, 59), system_zone())),
              (std::vector<std::string>{"Today 1"}));
    EXPECT_EQ(headings(activity_days(events, acme(), utc(2026, 12, 19, 3, 0), system_zone())),
              (std::vector<std::string>{"Yesterday 1"}));
    EXPECT_EQ(headings(activity_days(events, acme("pt-BR"), utc(2026, 12, 21, 3, 0), system_zone())),
              (std::vector<std::string>{"18 de dezembro 1"}));
}

TEST(ActivityDays, UnreadableTimesHideOnlyTheirEventAndAvatarsFollowTheActor) {
    ActivityZone zone("UTC");
    auto unread = activity_event("space.renamed");
    // An event without a time belongs to no day. It sits between readable ones to show that
    // leaving it out doesn't split the section around it.
    unread.at.reset();
    const std::vector<space_calls::ActivityEvent> events{
        activity_event("space.created", {}, "null", kBea), unread,
        activity_event("space.created", {}, "null", std::nullopt),
        activity_event("space.created", {}, "null", activity_id(0x66))};
    const auto days = activity_days(events, acme(), utc(2026, 12, 18, 13, 0), system_zone());
    ASSERT_EQ(days.size(), 1u);
    // Four events went in and three rows come out. Rows and events therefore don't share indices:
    // row 1 is the third event.
    ASSERT_EQ(days[0].rows.size(), 3u);
    EXPECT_EQ(days[0].rows[0].avatar, ActivityAvatar::Person);
    // The index points into the context's list of people, where Bea is second.
    EXPECT_EQ(days[0].rows[0].person, 1u);
    EXPECT_EQ(marked(days[0].rows[0].spans), "[bea@example.com] created the space");
    // No actor at all means the service acted; an actor id that nobody can name is the unknown
    // case below. The two must not be mixed up, since both lack a name.
    EXPECT_EQ(days[0].rows[1].avatar, ActivityAvatar::Service);
    EXPECT_EQ(days[0].rows[2].avatar, ActivityAvatar::Unknown);
    EXPECT_EQ(marked(days[0].rows[2].spans), "[Someone] created the space");
}

// Someone who left the space keeps their initials: from what the event kept, from another page
// of the log, or from the people the account met; only an actor nobody names wears "?".
TEST(ActivityDays, SomeoneWhoLeftKeepsTheirInitials) {
    ActivityZone zone("UTC");
    const IdBytes dan = activity_id(0x77), eve = activity_id(0x88), fay = activity_id(0x55),
                  gus = activity_id(0x99);
    auto context = acme();
    // Each person is nameable from a different place: Dan from his event, Fay from `named`, Gus
    // from `known`. Eve is in `known` with an old address and in her event with a newer one, which
    // shows that the event wins.
    context.known = {{gus, "gus@example.com", "Gus Prado"}, {eve, "eve.old@example.com", std::nullopt}};
    const std::vector<ActivityPerson> named{{fay, "fay@example.com", "Fay Lins"}};
    struct AvatarCase {
        const char* why;
        space_calls::ActivityEvent event;
        ActivityAvatar avatar;
        std::string initials;
        std::string sentence;
    };
    const AvatarCase cases[] = {
        {"a person of the space", activity_event("space.created", {}, "null", kBea), ActivityAvatar::Person,
         "B", "[bea@example.com] created the space"},
        {"the event kept the name",
         activity_event("member.left", {}, R"({"actorEmail":"dan@example.com","actorName":"Dan Melo"})", dan),
         ActivityAvatar::Person, "DM", "[Dan Melo] left the space"},
        {"the event kept the e-mail, which wins over an older one met",
         activity_event("invitation.accepted", {}, R"({"actorEmail":"eve@example.com"})", eve),
         ActivityAvatar::Person, "E", "[eve@example.com] accepted the invitation"},
        {"another page of the log named them", activity_event("space.created", {}, "null", fay),
         ActivityAvatar::Person, "FL", "[Fay Lins] created the space"},
        {"only the people the account met know them", activity_event("space.created", {}, "null", gus),
         ActivityAvatar::Person, "GP", "[Gus Prado] created the space"},
        {"nobody names them", activity_event("space.created", {}, "null", activity_id(0x66)),
         ActivityAvatar::Unknown, "", "[Someone] created the space"},
        {"the service itself", activity_event("space.key_rotated", {}, "null", std::nullopt),
         ActivityAvatar::Service, "", "[Someone] changed the space's key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ActivityState state;
        state.events = {c.event};
        state.named = named;
        // Goes through activity_view because the names found on other log pages are kept in the
        // state, next to the events.
        const auto days = activity_view(state, context, utc(2026, 12, 18, 13, 0), system_zone()).days;
        ASSERT_EQ(days.size(), 1u);
        ASSERT_EQ(days[0].rows.size(), 1u);
        const auto& row = days[0].rows[0];
        EXPECT_EQ(row.avatar, c.avatar);
        // The service's event has no actor, so reading `*actor` is valid just for the rows that
        // show a person.
        if (c.avatar == ActivityAvatar::Person) {
            EXPECT_EQ(row.who.id, *c.event.entry.actor);
            EXPECT_EQ(space::initials_of(person_label(row.who)), c.initials);
        }
        EXPECT_EQ(marked(row.spans), c.sentence);
    }
}

TEST(FormatDay, DayTextInBothLanguages) {
    ActivityZone zone("America/Sao_Paulo");
    const LocalZone system = system_zone();
    // The year of `now` in the given zone decides whether a date shows its own: dates in 2026 go
    // without, and both 2025 and 2027 are written out.
    const sys_seconds now = utc(2026, 6, 10, 12, 0);
    struct DayText {
        sys_seconds at;
        const char* locale;
        std::string text;
    };
    // 03:00 UTC on March 1 is exactly local midnight and already counts as that day, while 01:00
    // UTC on January 1 is 22:00 the evening before. A locale with no texts of its own here, "fr",
    // reads as English.
    const DayText cases[] = {
        {utc(2026, 1, 5, 12, 0), "en", "January 5"},
        {utc(2026, 1, 5, 12, 0), "pt-BR", "5 de janeiro"},
        {utc(2025, 12, 31, 12, 0), "en", "December 31, 2025"},
        {utc(2025, 12, 31, 12, 0), "pt-BR", "31 de dezembro de 2025"},
        // Just after midnight UTC on New Year's Day is still the old year here.
        {utc(2026, 1, 1, 1, 0), "en", "December 31, 2025"},
        {utc(2026, 3, 1, 3, 0), "pt-BR", "1 de março"},
        {utc(2027, 11, 30, 12, 0), "en", "November 30, 2027"},
        {utc(2026, 9, 7, 12, 0), "fr", "September 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_day(c.at, now, system, c.locale), c.text) << c.text;
    // Against a fixed offset instead of the system's.
    const LocalZone tokyo{[](sys_seconds) { return seconds{9 * 3600}; }};
    // 16:00 UTC plus nine hours is 01:00 on January 1, 2026. `now` is in 2026 there too, so no
    // year is shown, although the UTC date of the event lies in 2025.
    EXPECT_EQ(format_day(utc(2025, 12, 31, 16, 0), utc(2026, 1, 2, 0, 0), tokyo, "en"), "January 1");
    EXPECT_EQ(local_hours_minutes(utc(2026, 1, 1, 0, 5), tokyo), "09:05");
}

// Holds the zone as a member, so it is pinned before a test body runs and restored when the
// fixture goes. `view` asks for the system zone at each call and thus gets UTC.
class ActivityTabView : public ::testing::Test {
  protected:
    ActivityZone zone{"UTC"};
    sys_seconds now = utc(2026, 12, 18, 13, 0);
    ActivityView view(const ActivityState& s, std::string locale = "en") {
        return activity_view(s, acme(std::move(locale)), now, system_zone());
    }
};

TEST_F(ActivityTabView, TriggersAndMenusFollowTheFilters) {
    ActivityState s;
    auto v = view(s);
    EXPECT_EQ(v.actor_label, "Everyone");
    EXPECT_EQ(v.kind_label, "Everything");
    // "Everyone" comes first and the space's two people follow, so a person's menu index is one
    // more than their index in the context.
    ASSERT_EQ(v.actor_menu.size(), 3u);
    EXPECT_TRUE(v.actor_menu[0].checked);
    EXPECT_EQ(v.actor_menu[2].label, "bea@example.com");
    ASSERT_EQ(v.kind_menu.size(), 8u);
    EXPECT_TRUE(v.kind_menu[0].checked);
    // `kind` is the value the filter stores and `label` is what the user reads; here they differ.
    EXPECT_EQ(v.kind_menu[5].kind, "policy");
    EXPECT_EQ(v.kind_menu[5].label, "Rules");

    // Ana shows by name and Bea by e-mail address, since a label falls back to the address when no
    // name is known.
    s.actor = kAna;
    s.kind = "outside";
    v = view(s);
    EXPECT_EQ(v.actor_label, "Ana");
    EXPECT_EQ(v.kind_label, "Outside");
    EXPECT_FALSE(v.actor_menu[0].checked);
    EXPECT_TRUE(v.actor_menu[1].checked);
    EXPECT_TRUE(v.kind_menu[7].checked);
    // A person no longer in the space still filters; the trigger reads Everyone.
    s.actor = activity_id(0x70);
    // The filter stays in force although no entry matches it, so no entry is ticked, not even
    // "Everyone", whose label the trigger falls back to.
    v = view(s, "pt-BR");
    EXPECT_EQ(v.actor_label, "Todos");
    EXPECT_EQ(v.kind_label, "Fora");
    for (const auto& entry : v.actor_menu) EXPECT_FALSE(entry.checked) << entry.label;
    // Once the log named them, people who left follow the space's people, and the trigger
    // names them; a person of the space named by the log is not offered twice.
    s.named = {{kBea, "bea@example.com", "Bea Old"}, {activity_id(0x70), "dan@example.com", "Dan Melo"}};
    v = view(s);
    // Four and not five: Bea is matched by id against the space's people and dropped from the
    // log's names. Her entry keeps the label from the space, so "Bea Old" doesn't appear.
    ASSERT_EQ(v.actor_menu.size(), 4u);
    EXPECT_EQ(v.actor_menu[3].label, "Dan Melo");
    EXPECT_EQ(v.actor_menu[3].actor, activity_id(0x70));
    EXPECT_TRUE(v.actor_menu[3].checked);
    EXPECT_EQ(v.actor_menu[2].label, "bea@example.com");
    EXPECT_EQ(v.actor_label, "Dan Melo");
}

TEST_F(ActivityTabView, BodyFollowsTheLoadState) {
    struct BodyCase {
        const char* why;
        ActivityState state;
        ActivityBody body;
        std::string text;
        bool more;
        bool dimmed;
    };
    // The list states grow from one another by copying, so each differs from its parent in one
    // field. `loaded` stays false in them, which shows that having events is enough for the list
    // to be drawn.
    ActivityState listed;
    listed.events.push_back(activity_event("space.created"));
    ActivityState listed_more = listed;
    // A cursor is what marks that another page exists; its text has no meaning for the view.
    listed_more.cursor = "c";
    ActivityState listed_loading = listed_more;
    listed_loading.loading = true;
    ActivityState listed_failed = listed_more;
    listed_failed.failed = true;
    ActivityState loading;
    loading.loading = true;
    ActivityState failed;
    // A failed first page also counts as loaded, so the failure has to be looked at before the
    // empty case, or the user would read "Nothing recorded yet."
    failed.failed = true;
    failed.loaded = true;
    ActivityState empty;
    empty.loaded = true;
    // Once there are events, a next page that is loading or has failed leaves the list in place
    // and the button too, dimmed while loading and usable again after a failure. Without events
    // the same flags take over the whole body.
    const BodyCase cases[] = {
        {"last page", listed, ActivityBody::Days, "", false, false},
        {"more pages", listed_more, ActivityBody::Days, "", true, false},
        {"next page loading", listed_loading, ActivityBody::Days, "", true, true},
        {"next page failed", listed_failed, ActivityBody::Days, "", true, false},
        {"first page loading", loading, ActivityBody::Loading, "", false, false},
        {"first page failed", failed, ActivityBody::Failed,
         "Couldn't load. Check your connection and try again.", false, false},
        {"nothing", empty, ActivityBody::Empty, "Nothing recorded yet.", false, false},
    };
    for (const auto& c : cases) {
        const auto v = view(c.state);
        EXPECT_EQ(v.body, c.body) << c.why;
        EXPECT_EQ(v.body_text, c.text) << c.why;
        EXPECT_EQ(v.more, c.more) << c.why;
        EXPECT_EQ(v.more_dimmed, c.dimmed) << c.why;
        // The note about how long lines are kept belongs to a drawn list; loading, failure and the
        // empty state go without it.
        EXPECT_EQ(v.note, c.body == ActivityBody::Days ? "Kept for one year." : "") << c.why;
    }
}

}  // namespace
}  // namespace kestrava::settings::activity
