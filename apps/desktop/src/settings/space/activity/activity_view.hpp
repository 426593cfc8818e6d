// The Activity tab as a plain record the widgets draw: the two filter triggers and their menus,
// the events grouped by local day under their headings with each row's avatar, sentence and
// time, the "Load more" button and the empty states. "Today" and "Yesterday" are decided here,
// at drawing time, from the clock and zone given. Pure; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "settings/format_day.hpp"
#include "settings/space/activity/activity_loader.hpp"
#include "settings/space/activity/activity_sentence.hpp"
#include "settings/space/mod.hpp"

namespace kestrava::settings::activity {

enum class ActivityAvatar : std::uint8_t {
    Service,  // no actor: the service itself recorded the event
    // `who`: a person of the space (`person` is then its position in the context), or one who
    // left whom the log or the people the account met still name
    Person,
    Unknown,  // an actor nobody names: a "?" monogram
};

struct ActivityRow {
    ActivityAvatar avatar = ActivityAvatar::Service;
    std::size_t person = 0;
    ActivityPerson who;  // the avatar's picture, else the initials of the name or the e-mail
    std::vector<ActivitySpan> spans;
    std::string time;  // "HH:MM", local
};

struct ActivityDay {
    std::string heading;  // "Today", "Yesterday" or the day text
    std::vector<ActivityRow> rows;
};

struct ActivityMenuEntry {
    std::string label;
    bool checked = false;
    std::optional<IdBytes> actor;     // actor menu: none for "Everyone"
    std::optional<std::string> kind;  // kind menu: none for "Everything"
};

enum class ActivityBody : std::uint8_t { Days, Loading, Failed, Empty };

struct ActivityView {
    std::string actor_label;
    std::string kind_label;
    std::vector<ActivityMenuEntry> actor_menu;
    std::vector<ActivityMenuEntry> kind_menu;
    ActivityBody body = ActivityBody::Empty;
    std::vector<ActivityDay> days;
    bool more = false;         // "Load more" drawn
    bool more_dimmed = false;  // drawn at half opacity while a page loads
    std::string more_label;
    std::string note;       // "Kept for one year." under the days
    std::string body_text;  // the failed or empty text
};

// Consecutive events of one local day form one section; neither sections nor rows are sorted or
// merged. An event whose time did not read is left out.
[[nodiscard]] std::vector<ActivityDay> activity_days(const std::vector<space_calls::ActivityEvent>& events,
                                                     const ActivityContext& context,
                                                     std::chrono::sys_seconds now, const LocalZone& zone);

// What the sentences name, from the space's page: its people and groups, and its group of
// everyone as "Everyone".
[[nodiscard]] ActivityContext activity_context(const space::SpacePage& page, std::string locale);

[[nodiscard]] ActivityView activity_view(const ActivityState& state, const ActivityContext& context,
                                         std::chrono::sys_seconds now, const LocalZone& zone);

}  // namespace kestrava::settings::activity
