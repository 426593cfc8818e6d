#include "command/details/details_sharing.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kestrava::command::details {

std::string lower_text(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    std::string out;
    if (ascii) {
        out.reserve(text.size());
        for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

std::optional<SpaceShareContext> space_share_context(bool owned, const Id16& space_id,
                                                     const std::vector<VisibleSpace>& spaces,
                                                     const std::vector<VisibleGroup>& groups) {
    if (!owned) return std::nullopt;
    SpaceShareContext context;
    for (const auto& space : spaces)
        if (space.id == space_id) {
            context.space_name = space.name;
            break;
        }
    for (const auto& group : groups) {
        if (group.space_id != space_id) continue;
        if (group.system) {
            if (!context.everyone_group) context.everyone_group = group.id;
            continue;
        }
        context.groups.push_back({group.id, group.name});
    }
    return context;
}

void apply_access_list(std::optional<ShareData>& data, ShareTargetIds& ids, const AccessList& access,
                       const std::optional<SpaceShareContext>& context) {
    ids.clear();
    const std::string space_name = context ? context->space_name : std::string();
    if (context) {
        for (const auto& group : context->groups) ids["group:" + lower_text(group.name)] = group.id;
        if (context->everyone_group) ids["space"] = *context->everyone_group;
    }
    ShareData next;
    if (access.space_level != 255)
        next.entries.push_back({SpaceTarget{space_name, access.space_people}, access.space_level});
    for (const auto& group : access.groups) {
        next.entries.push_back({GroupTarget{group.name, space_name, 0}, group.level});
        ids["group:" + lower_text(group.name)] = group.group_id;
    }
    for (const auto& person : access.people) {
        if (person.is_owner || person.is_self) continue;
        next.entries.push_back(
            {PersonTarget{person.email, person.name, person.member.has_value() && !*person.member}, person.level});
        ids["person:" + lower_text(person.email)] = person.user_id;
    }
    if (context) {
        ShareData::Space space{context->space_name, {}};
        for (const auto& group : context->groups) space.groups.push_back({group.name, 0});
        next.space = std::move(space);
    }
    next.space_people = access.space_people;
    next.everyone_group = context && context->everyone_group.has_value();
    data = std::move(next);
}

std::string keeper_entry_key(const KeeperEntry& entry) {
    return (entry.invitation ? "invited " : "keeper ") + entry.email;
}

std::vector<std::string> keeper_entry_keys(const std::vector<KeeperEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(keeper_entry_key(e));
    return keys;
}

bool keeper_selection_stays(std::size_t selected, const std::vector<std::string>& old_keys,
                            const std::vector<std::string>& new_keys) {
    if (selected >= old_keys.size() && selected >= new_keys.size()) return true;
    return selected < old_keys.size() && selected < new_keys.size() && old_keys[selected] == new_keys[selected];
}

}  // namespace kestrava::command::details
