/*
 * Turns the open vault's items into security findings and then into the flat rows a list can
 * index. read_review gathers the findings, with review_state supplying the stored dismissals, and
 * keep_listed drops those whose item the user cannot edit. security_rows builds on group_findings,
 * which orders the active findings by kind and item_name. Groups and rows hold positions into the
 * findings, not copies, so both must be rebuilt whenever that vector changes.
 */
#include "command/security_list/security_review.hpp"

#include <algorithm>

#include "i18n/translations.hpp"
#include "kestrava/vault/security/vault_security.hpp"

namespace kestrava::command::security_list {

using vault::SecurityState;

SecurityState review_state(const vault::SecurityObject& record) {
    SecurityState state = vault::security_state_from_object(record);
    // Past this line the state equals the default one, so the fallback adds dismissals to it while
    // salt and breach_check keep their default values.
    if (state != SecurityState{}) return state;
    // Empty either because nothing is set or because something cannot be read: take the
    // dismissals that can be read on their own.
    const auto dismissed = record.find("dismissed");
    if (dismissed == record.end() || !dismissed->is_array()) return state;
    for (const auto& d : *dismissed) {
        // Each dismissal is judged alone: of three with one lacking its basis, the other two still
        // count.
        if (!d.is_object()) continue;
        const auto id = d.find("item_id"), kind = d.find("kind"), basis = d.find("basis");
        if (id == d.end() || kind == d.end() || basis == d.end()) continue;
        if (!id->is_string() || !kind->is_string() || !basis->is_string()) continue;
        const auto k = vault::alert_kind_from_text(kind->get_ref<const std::string&>());
        if (!k) continue;
        state.dismissed.push_back({id->get_ref<const std::string&>(), *k,
                                   vault::SecretString(basis->get_ref<const std::string&>())});
    }
    return state;
}

ReviewData read_review(vault::db::SharedVault* vault, std::int64_t now) {
    ReviewData data;
    if (!vault) return data;
    // Items, views, state and index live inside this one callback, so the alerts are drained into
    // data before any of them goes away.
    auto read = vault->with_unlocked([&](vault::db::OpenVault& open) -> vault::db::VaultResult<void> {
        const std::vector<vault::Item> items = vault::list_unarchived_items(open);
        const auto views = vault::security_item_views(items);
        auto record = vault::load_security_object(open);
        const SecurityState state = record ? review_state(*record) : SecurityState{};
        const vault::ReuseIndex index = vault::count_password_reuse(state.salt, views);
        auto alerts = vault::security_alerts(views, state, index, now);
        while (auto alert = alerts.next()) data.findings.push_back(*alert);
        data.breach_check = state.breach_check;
        return {};
    });
    // A failed read returns a fresh ReviewData, not one that was filled halfway.
    if (!read) return {};
    return data;
}

std::vector<SecurityFinding> keep_listed(std::vector<SecurityFinding> findings, const EntryMap& entries) {
    std::erase_if(findings, [&](const SecurityFinding& f) {
        const auto e = entries.find(f.item_id);
        return e == entries.end() || !e->second.can_edit;
    });
    return findings;
}

std::string item_name(const EntryMap& entries, const vault::ItemId& id) {
    const auto e = entries.find(id);
    if (e == entries.end()) return {};
    if (!e->second.title.empty()) return e->second.title;
    const std::size_t kind = e->second.kind;
    // A kind beyond the name table gives an empty name instead of reading past its end.
    if (kind >= std::size(i18n::kKindNames)) return {};
    return i18n::kind_label(i18n::kKindNames[kind]);
}

std::vector<FindingGroup> group_findings(std::span<const SecurityFinding> findings, const EntryMap& entries) {
    struct Keyed {
        std::size_t index;
        std::string name;
    };
    std::vector<Keyed> active;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        // The index refers to the full findings, dismissed ones included. With findings 0 "Mail",
        // 1 dismissed and 2 "Bank", all of one kind, the group holds 2, 0.
        if (!findings[i].dismissed) active.push_back({i, item_name(entries, findings[i].item_id)});
    }
    // std::string compares bytes as unsigned char, a prefix first.
    std::stable_sort(active.begin(), active.end(), [&](const Keyed& a, const Keyed& b) {
        const auto ka = findings[a.index].kind, kb = findings[b.index].kind;
        if (ka != kb) return ka < kb;
        return a.name < b.name;
    });
    std::vector<FindingGroup> groups;
    for (const auto& k : active) {
        const auto kind = findings[k.index].kind;
        // Sorting has put equal kinds next to each other, so comparing with the last group is
        // enough to give each kind a single group.
        if (groups.empty() || groups.back().kind != kind) groups.push_back({kind, {}});
        groups.back().indices.push_back(k.index);
    }
    return groups;
}

std::vector<SecurityRow> security_rows(std::span<const SecurityFinding> findings, const EntryMap& entries,
                                       bool show_ignored) {
    std::vector<SecurityRow> rows;
    for (const auto& g : group_findings(findings, entries)) {
        for (auto i : g.indices) rows.push_back({SecurityRow::Tag::Finding, i});
    }
    const bool any_ignored =
        std::any_of(findings.begin(), findings.end(), [](const auto& f) { return f.dismissed; });
    if (!any_ignored) return rows;
    // The header stays while the section is folded. Its index 0 is a filler, so the tag must be
    // checked before the index is used.
    rows.push_back({SecurityRow::Tag::IgnoredHeader, 0});
    if (show_ignored) {
        for (std::size_t i = 0; i < findings.size(); ++i) {
            // Ignored rows follow the order of the findings, not kind and name as the active rows
            // do.
            if (findings[i].dismissed) rows.push_back({SecurityRow::Tag::Ignored, i});
        }
    }
    return rows;
}

}  // namespace kestrava::command::security_list
