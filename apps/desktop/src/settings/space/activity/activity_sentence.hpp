// One event of a space's activity log told as a sentence of text spans, some emphasised, and the
// labels of the log's categories. Every value that comes from the service or from other people
// (actions, names, e-mails, rule names) stays plain text: the view draws spans, never markup.
// Pure; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "space_calls/space_activity.hpp"

namespace kestrava::settings_view {
// A decoded picture; the settings view defines it (it holds the toolkit's image).
struct Picture;
}  // namespace kestrava::settings_view

namespace kestrava::settings::activity {

using sync::IdBytes;

struct ActivityPerson {
    IdBytes id{};
    std::string email;
    std::optional<std::string> name;
    std::shared_ptr<const settings_view::Picture> picture{};  // none: the initials
};
struct ActivityGroup {
    IdBytes id{};
    std::string name;
};
// What the space's page knows that the sentences name.
struct ActivityContext {
    std::string space_name;
    std::vector<ActivityPerson> people;  // in the page's order
    std::vector<ActivityGroup> groups;
    std::string locale;
    // People beyond the space's own (whom the log's pages named, the people the account met),
    // earlier ones first: they still name an actor who left the space when the event kept
    // nothing of them.
    std::vector<ActivityPerson> known{};
};

struct ActivitySpan {
    std::string text;
    bool emphasised = false;
    friend bool operator==(const ActivitySpan&, const ActivitySpan&) = default;
};

// The name when present, else the e-mail.
[[nodiscard]] std::string person_label(const ActivityPerson& person);
[[nodiscard]] const ActivityPerson* find_person(const ActivityContext& context,
                                                const std::optional<IdBytes>& id);

// A string value of the details object; none for a missing key or another kind of value.
[[nodiscard]] std::optional<std::string> detail_text(const nlohmann::ordered_json& details,
                                                     std::string_view key);

// Emphasised: the person's label, or "someone" when the id is missing or matches nobody.
[[nodiscard]] ActivitySpan person_phrase(const ActivityContext& context, const std::optional<IdBytes>& id);

// What an event kept of a person under `prefix` ("actor" or "person": "actorEmail",
// "actorName" ...), so that someone who left the space is still named; none when it kept
// nothing. The id is left empty. The sentences fall back to it only for an id that matches
// none of the space's people.
[[nodiscard]] std::optional<ActivityPerson> kept_person(const nlohmann::ordered_json& details,
                                                        std::string_view prefix);
// The actor and the person an event names, with what it kept of them, actor first.
[[nodiscard]] std::vector<ActivityPerson> people_named_by(const space_calls::ActivityEvent& event);

[[nodiscard]] std::vector<ActivitySpan> activity_sentence(const space_calls::ActivityEvent& event,
                                                          const ActivityContext& context);
// A template walked left to right: text between placeholders as plain spans, each "%{name}" as
// one span; from a "%{" without a closing "}" on, the rest is plain text.
[[nodiscard]] std::vector<ActivitySpan> sentence_from_template(std::string_view tmpl,
                                                               const space_calls::ActivityEvent& event,
                                                               const ActivityContext& context);

// The kind menu's keys, in its order; each is also the category sent to the service.
inline constexpr std::string_view kActivityCategories[] = {"member", "invitation", "group",  "item",
                                                           "policy", "space",      "outside"};
[[nodiscard]] std::string activity_category_label(std::string_view key, std::string_view locale);

// The text of `key` in `locale` (falling back as every lookup does), the key itself when no
// table holds it.
[[nodiscard]] std::string activity_text(std::string_view locale, std::string_view key);

}  // namespace kestrava::settings::activity
