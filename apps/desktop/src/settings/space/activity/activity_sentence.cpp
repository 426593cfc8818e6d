// Building the sentences of the activity log.
#include "settings/space/activity/activity_sentence.hpp"

#include "i18n/translations.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::settings::activity {

namespace {

// Turns an activity event into a list of text spans. `activity_sentence` picks a translated
// template by the event's action, `sentence_from_template` cuts it at its `%{name}` placeholders,
// and `placeholder_span` fills each one from the event and the context. For people and groups the
// context's current entries come first, then what the event's details kept, then a generic phrase.
// `people_named_by` stands apart: it reads the same kept details to collect people together with
// their ids.
constexpr std::string_view kSentencePrefix = "spaces.activity.sentences.";

// Missing text and text that does not parse as an id give the same empty result, so callers simply
// move on to their next source.
std::optional<IdBytes> id_in(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto id = vault::parse_item_id(*text);
    if (!id) return std::nullopt;
    return id->bytes;
}

// The type check keeps ids apart: the id of a group target is not looked up among people, nor a
// person's among groups.
std::optional<IdBytes> target_id_if(const space_calls::ActivityEvent& event, std::string_view type) {
    const auto& target = event.entry.target;
    if (!target || target->target_type != type) return std::nullopt;
    return id_in(target->target_id);
}

// The pointer refers into `context.groups` and is valid only as long as that list is unchanged.
const ActivityGroup* find_group(const ActivityContext& context, const std::optional<IdBytes>& id) {
    if (!id) return nullptr;
    for (const auto& g : context.groups)
        if (g.id == *id) return &g;
    return nullptr;
}

// Only an explicit boolean `false` counts. If `enabled` is missing or has another type, the policy
// sentence is the "on" one.
bool enabled_is_false(const nlohmann::ordered_json& details) {
    if (!details.is_object()) return false;
    auto it = details.find("enabled");
    return it != details.end() && it->is_boolean() && !it->get<bool>();
}

// A policy without a label of its own is shown by its raw name, and a missing one gives empty
// text.
std::string rule_label(const std::string& locale, const std::optional<std::string>& policy) {
    if (!policy) return {};
    if (*policy == "confirmMembers") return activity_text(locale, "spaceWindow.ruleConfirm");
    if (*policy == "memberExport") return activity_text(locale, "spaceWindow.ruleExport");
    if (*policy == "defaultToSpace") return activity_text(locale, "spaceWindow.ruleDefault");
    return *policy;
}

// Group events keep the role under "role", other events keep the new role under "to". A missing or
// unlisted value falls back to the member label in both cases.
std::string role_label(const space_calls::ActivityEvent& event, const std::string& locale) {
    const auto& details = event.entry.details;
    if (event.entry.action.starts_with("group.")) {
        return activity_text(locale, detail_text(details, "role") == "manager" ? "spaces.groups.manager"
                                                                               : "spaces.groups.member");
    }
    const auto to = detail_text(details, "to");
    if (to == "owner") return activity_text(locale, "settingsWindow.owner");
    if (to == "admin") return activity_text(locale, "settingsWindow.roleAdmin");
    return activity_text(locale, "settingsWindow.roleMember");
}

// The person the event is about (its user target, or the person an item was shared with),
// named from the space's people, else from what the event kept of them.
ActivitySpan event_person(const space_calls::ActivityEvent& event, const ActivityContext& context,
                          const std::optional<IdBytes>& id) {
    if (!find_person(context, id))
        if (auto kept = kept_person(event.entry.details, "person")) return {person_label(*kept), true};
    // Reached with a current person, who is named, or with neither a current nor a kept one, which
    // gives the generic phrase.
    return person_phrase(context, id);
}

// The span's flag is true for the actor, the person and a grantee who is a person, and false for
// everything else, including an email address.
ActivitySpan placeholder_span(std::string_view name, const space_calls::ActivityEvent& event,
                              const ActivityContext& context) {
    const auto& details = event.entry.details;
    const std::string& locale = context.locale;
    if (name == "actor") {
        if (const ActivityPerson* who = find_person(context, event.entry.actor))
            return {person_label(*who), true};
        // Covers an actor who is no longer among the space's people but whose name or address the
        // event kept.
        if (auto kept = kept_person(details, "actor")) return {person_label(*kept), true};
        // Last source before the generic word: this event kept nothing, but `context.known` may
        // hold the same id.
        if (event.entry.actor)
            for (const auto& met : context.known)
                if (met.id == *event.entry.actor) return {person_label(met), true};
        return {activity_text(locale, "spaceWindow.someone"), true};
    }
    if (name == "person") return event_person(event, context, target_id_if(event, "user"));
    if (name == "grantee") {
        const auto type = detail_text(details, "granteeType");
        const auto grantee = id_in(detail_text(details, "granteeId"));
        if (type == "group") {
            if (const ActivityGroup* g = find_group(context, grantee)) return {g->name, false};
            if (auto n = detail_text(details, "name")) return {std::move(*n), false};
            return {activity_text(locale, "spaces.activity.aGroup"), false};
        }
        // A grant to the whole space needs no lookup, as the context carries that space's name.
        if (type == "space") return {context.space_name, false};
        // Any type other than group or space, a missing one included, is treated as a person.
        return event_person(event, context, grantee);
    }
    if (name == "group") {
        auto id = id_in(detail_text(details, "group"));
        // The target is the fallback when the details hold no readable group id.
        if (!id) id = target_id_if(event, "group");
        if (const ActivityGroup* g = find_group(context, id)) return {g->name, false};
        if (auto n = detail_text(details, "name")) return {std::move(*n), false};
        return {activity_text(locale, "spaces.activity.aGroup"), false};
    }
    if (name == "email") {
        auto email = detail_text(details, "email");
        return {email ? std::move(*email) : activity_text(locale, "spaces.activity.someoneLower"), false};
    }
    if (name == "item") {
        // The title is used only when the event's target is an item with a readable id; otherwise
        // the generic phrase stands in.
        if (event.item_title && target_id_if(event, "item")) return {*event.item_title, false};
        return {activity_text(locale, "spaces.activity.anItem"), false};
    }
    if (name == "name") return {detail_text(details, "name").value_or(std::string{}), false};
    if (name == "role") return {role_label(event, locale), false};
    if (name == "rule") return {rule_label(locale, detail_text(details, "policy")), false};
    // An unknown placeholder becomes an empty span, so its name does not show up in the sentence.
    return {};
}

}  // namespace

// A key without a translation is returned as the text itself, so the result is never null. The
// locale is passed in rather than taken from the current language.
std::string activity_text(std::string_view locale, std::string_view key) {
    const std::string* text = i18n::builtin_store().translate(locale, key);
    return text ? *text : std::string(key);
}

// The name wins whenever it is present, even if empty, which is why `kept_person` drops empty
// names.
std::string person_label(const ActivityPerson& person) {
    return person.name ? *person.name : person.email;
}

const ActivityPerson* find_person(const ActivityContext& context, const std::optional<IdBytes>& id) {
    if (!id) return nullptr;
    for (const auto& p : context.people)
        if (p.id == *id) return &p;
    return nullptr;
}

// Returns a copy, which callers may move from. A value of another type, such as the number 5,
// counts as missing.
std::optional<std::string> detail_text(const nlohmann::ordered_json& details, std::string_view key) {
    if (!details.is_object()) return std::nullopt;
    auto it = details.find(key);
    if (it == details.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// With the prefix "actor" it reads "actorEmail" and "actorName"; either one is enough. The id in
// the result is only a default value, so a caller that compares by id has to set it first, as
// `people_named_by` does.
std::optional<ActivityPerson> kept_person(const nlohmann::ordered_json& details, std::string_view prefix) {
    const std::string key(prefix);
    auto email = detail_text(details, key + "Email");
    auto name = detail_text(details, key + "Name");
    if (name && name->empty()) name.reset();
    if (!email && !name) return std::nullopt;
    return ActivityPerson{{}, email.value_or(std::string{}), std::move(name)};
}

// Gives at most two people, the actor first. Someone is listed only if the event holds both an id
// and a kept name or address, since the id is what later tells people apart.
std::vector<ActivityPerson> people_named_by(const space_calls::ActivityEvent& event) {
    std::vector<ActivityPerson> out;
    const auto& details = event.entry.details;
    if (event.entry.actor)
        if (auto kept = kept_person(details, "actor")) {
            kept->id = *event.entry.actor;
            out.push_back(std::move(*kept));
        }
    auto about = target_id_if(event, "user");
    // An item shared with a person has no user target, so the grantee's id is used instead; group
    // and space grantees are left out.
    if (!about && detail_text(details, "granteeType") == "user")
        about = id_in(detail_text(details, "granteeId"));
    if (about)
        if (auto kept = kept_person(details, "person")) {
            kept->id = *about;
            out.push_back(std::move(*kept));
        }
    return out;
}

ActivitySpan person_phrase(const ActivityContext& context, const std::optional<IdBytes>& id) {
    const ActivityPerson* who = find_person(context, id);
    return {who ? person_label(*who) : activity_text(context.locale, "spaces.activity.someoneLower"), true};
}

std::vector<ActivitySpan> activity_sentence(const space_calls::ActivityEvent& event,
                                            const ActivityContext& context) {
    const std::string& action = event.entry.action;
    std::string key(kSentencePrefix);
    // This action has two templates, chosen by the new setting: with `enabled` false the key ends
    // in "policy.changed.off".
    if (action == "policy.changed")
        key += enabled_is_false(event.entry.details) ? "policy.changed.off" : "policy.changed.on";
    else
        key += action;
    const std::string* found = i18n::builtin_store().translate(context.locale, key);
    // Without a template, whether the store returns null or just the key, the raw action is shown
    // as one plain span.
    if (!found || *found == key) return {ActivitySpan{action, false}};
    return sentence_from_template(*found, event, context);
}

// For "%{actor} left", `open` is 0 and `close` is 7, so the name is the 5 characters from position
// 2; `at` becomes 8 and " left" follows as plain text. An empty template gives no spans.
std::vector<ActivitySpan> sentence_from_template(std::string_view t, const space_calls::ActivityEvent& event,
                                                 const ActivityContext& context) {
    std::vector<ActivitySpan> spans;
    std::size_t at = 0;
    while (at < t.size()) {
        const std::size_t open = t.find("%{", at);
        // When no "%{" is left, `close` takes the same "not found" value, so the single test below
        // covers both that case and a placeholder that is never closed. The rest is then copied as
        // it stands.
        const std::size_t close = open == std::string_view::npos ? open : t.find('}', open + 2);
        if (close == std::string_view::npos) {
            spans.push_back({std::string(t.substr(at)), false});
            break;
        }
        // Skips the empty piece before a placeholder that starts the template or directly follows
        // another one.
        if (open > at) spans.push_back({std::string(t.substr(at, open - at)), false});
        spans.push_back(placeholder_span(t.substr(open + 2, close - open - 2), event, context));
        at = close + 1;
    }
    return spans;
}

// Any key not listed gets the "outside" label, so a new category needs its own line here to be
// told apart.
std::string activity_category_label(std::string_view key, std::string_view locale) {
    if (key == "member") return activity_text(locale, "spaceWindow.categoryPeople");
    if (key == "invitation") return activity_text(locale, "spaceWindow.categoryInvitations");
    if (key == "group") return activity_text(locale, "spaceWindow.categoryGroups");
    if (key == "item") return activity_text(locale, "spaceWindow.categoryItems");
    if (key == "policy") return activity_text(locale, "spaceWindow.categoryRules");
    if (key == "space") return activity_text(locale, "spaceWindow.categorySpace");
    return activity_text(locale, "spaceWindow.categoryOutside");
}

}  // namespace kestrava::settings::activity
