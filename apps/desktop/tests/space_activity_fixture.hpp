// Shared pieces of the Activity tab's tests: a space with Ana (named), Bea (e-mail only) and the
// group Finance, events built from JSON details, and a sentence written with its emphasised
// spans in brackets.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "settings/space/activity/activity_sentence.hpp"

namespace kestrava::settings::activity::testing {

// Bytes count up from first, so activity_id(0x01) begins 01, 02, 03. Two ids with different first
// values already differ in their first byte. The cast wraps past 255.
inline IdBytes activity_id(std::uint8_t first) {
    IdBytes id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
    return id;
}
inline const IdBytes kAna = activity_id(0x01);
inline const IdBytes kBea = activity_id(0x11);
inline const IdBytes kFinance = activity_id(0x21);
inline const IdBytes kWifi = activity_id(0x31);

inline std::string id_string(const IdBytes& id) {
    return sync::uuid_text(id);
}

// Bea has no name here, so her label is her e-mail. The item kWifi is not part of the context: its
// title travels with the event.
inline ActivityContext acme(std::string locale = "en") {
    return ActivityContext{"Acme",
                           {{kAna, "ana@example.com", "Ana"}, {kBea, "bea@example.com", std::nullopt}},
                           {{kFinance, "Finance"}},
                           std::move(locale)};
}

// By default Ana acts, without target, details or item title. Pass std::nullopt as actor for an
// event that names nobody.
inline space_calls::ActivityEvent activity_event(std::string action,
                                                 std::optional<sync::ActivityTarget> target = {},
                                                 std::string details = "null",
                                                 std::optional<IdBytes> actor = kAna,
                                                 std::optional<std::string> title = {}) {
    space_calls::ActivityEvent e;
    e.entry.id = activity_id(0x41);
    e.entry.actor = actor;
    e.entry.action = std::move(action);
    e.entry.target = std::move(target);
    // The text must be complete JSON, since parse throws on anything else. The default "null"
    // becomes a JSON null, not an empty object.
    e.entry.details = nlohmann::ordered_json::parse(details);
    e.entry.created_at = "2026-12-18T12:00:00Z";
    // The same instant as the text in created_at. Change both together.
    e.at = std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} +
                                    std::chrono::hours{12}};
    e.item_title = std::move(title);
    return e;
}

inline sync::ActivityTarget user_target(const IdBytes& id) {
    return {"user", id_string(id)};
}
inline sync::ActivityTarget group_target(const IdBytes& id) {
    return {"group", id_string(id)};
}
inline sync::ActivityTarget item_target(const IdBytes& id) {
    return {"item", id_string(id)};
}

// Borders between two spans of the same emphasis do not show in this text. Tests about the borders
// compare the spans themselves.
inline std::string marked(const std::vector<ActivitySpan>& spans) {
    std::string out;
    for (const auto& s : spans) out += s.emphasised ? "[" + s.text + "]" : s.text;
    return out;
}

}  // namespace kestrava::settings::activity::testing
