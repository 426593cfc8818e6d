// The Groups and Rules tabs' records and the group and space dialogs' steps. Main thread.
#include "settings/space/groups.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "i18n/translations.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "settings/space/notice.hpp"

namespace kestrava::settings::space {

namespace {

// Lower-cases with ICU's root locale, so the result does not hang on the user's language: under
// Turkish rules "I" would turn into a dotless letter and a search for "i" would miss it. Sort keys
// and search text both go through here, because they can only be compared when folded the same
// way.
std::string groups_lower(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Owners and admins alike. The Groups tab takes its edit controls from this and the Rules tab its
// enabled switches, so a change here moves both.
bool groups_manages(const SpacePage& page) {
    return page.own_role != Role::Member;
}

// The page of `space`, or null when another space is shown by now or its page is not loaded.
// Answers arrive after the user may have moved on, so the id check keeps an outcome from landing
// on the wrong page. The pointer goes into the shown state and lasts only until that state is
// replaced.
SpacePage* groups_page(const SettingsWindow& window, SpaceSection& section, const IdBytes& space) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr || shown->id != space) return nullptr;
    return std::get_if<SpacePage>(&shown->state);
}

const SpaceGroupEntry* group_of(const SpacePage& page, const IdBytes& group) {
    const auto it = std::find_if(page.groups.begin(), page.groups.end(),
                                 [&](const SpaceGroupEntry& g) { return g.group_id == group; });
    return it != page.groups.end() ? &*it : nullptr;
}

// The group's people found on the page, by lower-cased label, stable.
std::vector<GroupPerson> group_people(const SpacePage& page, const SpaceGroupEntry& group) {
    // The folded label is kept beside each person, so it is made once per person and not again in
    // each comparison of the sort.
    std::vector<std::pair<std::string, GroupPerson>> found;
    for (const auto& id : group.members) {
        const auto it = std::find_if(page.members.begin(), page.members.end(),
                                     [&](const SpaceMemberRow& m) { return m.user_id == id; });
        // A member id without a row on the page is left out. The card's count still comes from the
        // group's own list: with three ids and one of them unknown here, the card says three and
        // lists two.
        if (it == page.members.end()) continue;
        const std::string label = shown_name(*it);
        found.push_back({groups_lower(label), {id, label}});
    }
    // Compares the bytes of the folded labels and not a language's alphabet, so a label starting
    // with "ä" comes after one starting with "z". People with equal labels keep their order in the
    // group.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<GroupPerson> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// The position in these three arrays is the rule's number, the same one rule_of and set_rule
// branch on. A new or moved rule has to change in all five places together, or a row would show
// one rule's text and flip another.
constexpr std::array<std::string_view, 3> kRuleIds{"rule-confirm", "rule-export", "rule-default"};
constexpr std::array<std::string_view, 3> kRuleTitles{"spaceWindow.ruleConfirm", "spaceWindow.ruleExport",
                                                      "spaceWindow.ruleDefault"};
constexpr std::array<std::string_view, 3> kRuleHints{
    "spaceWindow.ruleConfirmHint", "spaceWindow.ruleExportHint", "spaceWindow.ruleDefaultHint"};

// Every number other than 0 and 1 reads the third rule, so callers must stay below
// kRuleIds.size(); the loops here do.
bool rule_of(const sync::PoliciesJson& rules, std::size_t rule) {
    return rule == 0 ? rules.confirm_members : rule == 1 ? rules.member_export : rules.default_to_space;
}

}  // namespace

// `typed` must come in lower-cased: it is only trimmed here, while labels and e-mails are folded
// before the search. Passing "Ann" would find nobody, since "ann" does not hold a capital A. Both
// callers run the field's text through groups_lower first.
std::vector<GroupPerson> group_suggestions(const SpacePage& page, const SpaceGroupEntry& group,
                                           std::string_view typed) {
    const std::string wanted(vault::trim_white_space(typed));
    std::vector<GroupPerson> out;
    for (const auto& m : page.members) {
        // The scan stops at the limit, so the list is the first matches in page order and not the
        // best ones; a seventh match is never looked at.
        if (out.size() == kMostGroupSuggestions) break;
        if (std::find(group.members.begin(), group.members.end(), m.user_id) != group.members.end()) continue;
        const std::string label = shown_name(m);
        // A blank field matches everyone, so a field just opened already offers the first people
        // outside the group. Otherwise the text may stand anywhere in the label or e-mail: "an"
        // finds "Joanna".
        if (wanted.empty() || groups_lower(label).find(wanted) != std::string::npos ||
            groups_lower(m.email).find(wanted) != std::string::npos)
            out.push_back({m.user_id, label});
    }
    return out;
}

GroupsTabView groups_tab_view(const SelectedSpace& shown, const SpacePage& page,
                              std::string_view field_text) {
    GroupsTabView v;
    v.manages = groups_manages(page);
    for (const auto& g : page.groups) {
        GroupCardView card;
        card.group_id = g.group_id;
        card.name = g.name;
        card.count = g.members.size() == 1
                         ? i18n::tr("spaceWindow.personOne")
                         : i18n::tr("spaceWindow.personMany", {{"count", std::to_string(g.members.size())}});
        // A group with an action under way is listed among the pending ids. Its card stays visible
        // but loses its editing until the id is gone.
        card.busy = std::find(shown.pending_ids.begin(), shown.pending_ids.end(), g.group_id) !=
                    shown.pending_ids.end();
        card.menu_button = v.manages;
        card.editable = v.manages && !card.busy;
        card.people = group_people(page, g);
        // An unset group_field equals no id, so no card opens then. While the group is busy the
        // field is only hidden: group_field stays set, and the field shows again once the card is
        // editable.
        card.field_open = card.editable && shown.group_field == g.group_id;
        // Goes by the people found and not by the group's id list, so a group whose ids are all
        // unknown to the page gets this text too.
        if (card.people.empty())
            card.empty_text = i18n::tr(card.editable ? "spaceWindow.addPerson" : "spaceWindow.nobodyYet");
        card.footer_hint = v.manages && page.members.size() < 2;
        if (card.field_open) {
            // At most one card gets here, because group_field holds a single group; that is why
            // the suggestions sit on the tab's view and not on a card.
            v.suggestions = group_suggestions(page, g, groups_lower(field_text));
            if (v.suggestions.size() >= 2)
                v.marked = std::min(shown.group_highlight, v.suggestions.size() - 1);
        }
        v.cards.push_back(std::move(card));
    }
    return v;
}

// The entries do not name a group: they are the same for each card, and the group is the open
// menu's target.
PeopleMenu group_menu() {
    PeopleMenu menu{"group-menu", 200, {}};
    menu.entries.push_back({PeopleMenuEntry::Kind::Normal,
                            i18n::tr("spaceWindow.renameGroupMenu"),
                            {},
                            false,
                            MenuAction::RenameGroup,
                            0});
    menu.entries.push_back({PeopleMenuEntry::Kind::Separator, {}, {}, false, MenuAction::None, 0});
    menu.entries.push_back({PeopleMenuEntry::Kind::Destructive,
                            i18n::tr("spaceWindow.deleteGroupMenu"),
                            {},
                            false,
                            MenuAction::DeleteGroup,
                            0});
    return menu;
}

// The shown space has one field slot, so storing this group closes another group's field. Asking
// again for the group already open returns false and leaves the highlight where the user had moved
// it.
bool open_group_field(const SettingsWindow& window, SpaceSection& section, const IdBytes& group) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr || !std::holds_alternative<SpacePage>(shown->state) || shown->group_field == group)
        return false;
    shown->group_field = group;
    // The old highlight was a position in the other group's suggestions and would mark an
    // unrelated person here.
    shown->group_highlight = 0;
    return true;
}

// The group is compared because the loss of focus can come after the slot has moved on: when field
// B opens while A has the focus, A's late event finds B in the slot and must not close it. A field
// with text in it stays open.
bool group_field_focus_lost(const SettingsWindow& window, SpaceSection& section, const IdBytes& group,
                            bool empty) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr || shown->group_field != group || !empty) return false;
    shown->group_field.reset();
    return true;
}

// New text gives a new list, in which the old position would stand for somebody else.
void group_field_changed(const SettingsWindow& window, SpaceSection& section) {
    if (auto* shown = shown_space(window, section)) shown->group_highlight = 0;
}

// Builds the suggestions anew from the page and the text, by the same call as groups_tab_view, so
// positions mean the same people in both. It only names the person; the page changes later, in
// apply_group_addition, once the outcome is known.
std::optional<IdBytes> group_field_enter(const SettingsWindow& window, const SpaceSection& section,
                                         const IdBytes& group, std::string_view text) {
    const auto* shown = shown_space(window, section);
    const auto* page = loaded_page(window, section);
    if (shown == nullptr || page == nullptr) return std::nullopt;
    const auto* g = group_of(*page, group);
    if (g == nullptr) return std::nullopt;
    const auto suggestions = group_suggestions(*page, *g, groups_lower(text));
    if (suggestions.empty()) return std::nullopt;
    const std::size_t at = shown->group_highlight < suggestions.size() ? shown->group_highlight : 0;
    return suggestions[at].user_id;
}

// The group of the shown `space` after a successful action on it; none after a failure (whose
// text goes to the notice) or when the space or the group is not shown.
SpaceGroupEntry* group_after_action(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                                    const IdBytes& group, const account::CallError* failure,
                                    SpacePage*& page) {
    // Cleared first, so that a null `page` tells the caller to stop: the action failed or the
    // space is not shown. A set `page` with a null result means that only the group is gone from
    // the page.
    page = nullptr;
    if (failure != nullptr) {
        // Nothing has to be undone on a failure, because the page is changed only after a success.
        set_space_notice(window, section, space, NoticeMessage{space_error_text(*failure)});
        return nullptr;
    }
    page = groups_page(window, section, space);
    if (page == nullptr) return nullptr;
    // Searches here and not through group_of, which gives a const entry, since the callers edit
    // the group's member list.
    const auto g = std::find_if(page->groups.begin(), page->groups.end(),
                                [&](const SpaceGroupEntry& e) { return e.group_id == group; });
    return g != page->groups.end() ? &*g : nullptr;
}

void apply_group_addition(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                          const IdBytes& group, const IdBytes& user, const account::CallError* failure) {
    SpacePage* page = nullptr;
    auto* g = group_after_action(window, section, space, group, failure, page);
    // Tests the page and not the group: when the group has vanished in the meantime, the person's
    // row below is still brought up to date.
    if (page == nullptr) return;
    // The page may already list the person, for instance after a reload that overtook this
    // outcome. A second copy would raise the card's count and show the name twice.
    if (g != nullptr && std::find(g->members.begin(), g->members.end(), user) == g->members.end())
        g->members.push_back(user);
    const auto m = std::find_if(page->members.begin(), page->members.end(),
                                [&](const SpaceMemberRow& r) { return r.user_id == user; });
    if (m != page->members.end()) m->sees_no_items = false;
}

void apply_group_removal(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const IdBytes& group, const IdBytes& user, const account::CallError* failure) {
    SpacePage* page = nullptr;
    // Erasing a person who is no longer listed does nothing, so an outcome that comes after a
    // reload does no harm.
    if (auto* g = group_after_action(window, section, space, group, failure, page))
        std::erase(g->members, user);
}

// Runs once the group itself exists; `addition_failure` is about the person put in afterwards.
// False therefore has two meanings: the space is not shown, or the dialog stays open with the
// error. The new group is not added to the page here; it appears through the reload that true asks
// for.
bool apply_group_created(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const IdBytes& group, const std::string& name,
                         const account::CallError* addition_failure) {
    if (!outcome_applies(window, section, space)) return false;
    if (addition_failure != nullptr) {
        show_space_action_error(window.dialog, *addition_failure);
        // Checks the kind before writing, since these two fields belong to the new-group dialog.
        // Without them a second confirm would have no way to know that the group is already made.
        if (auto& d = window.dialog.space; d && d->kind == SpaceDialogKind::NewGroup) {
            d->made_group = group;
            d->made_name = name;
        }
        return false;
    }
    close_settings_dialog(window.dialog);
    return true;
}

// The dialog closes even when the page is not loaded or no longer has the group. The result is
// still true, because the rename itself succeeded and the reload brings the name.
bool apply_group_renamed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const IdBytes& group, const std::string& name) {
    if (!outcome_applies(window, section, space)) return false;
    close_settings_dialog(window.dialog);
    if (auto* page = groups_page(window, section, space)) {
        const auto g = std::find_if(page->groups.begin(), page->groups.end(),
                                    [&](const SpaceGroupEntry& e) { return e.group_id == group; });
        if (g != page->groups.end()) g->name = name;
    }
    return true;
}

bool apply_group_deleted(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const IdBytes& group) {
    if (!outcome_applies(window, section, space)) return false;
    close_settings_dialog(window.dialog);
    // A group that a reload has already dropped is simply not found, and the result stays true.
    if (auto* page = groups_page(window, section, space))
        std::erase_if(page->groups, [&](const SpaceGroupEntry& e) { return e.group_id == group; });
    return true;
}

bool apply_space_renamed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const std::string& name) {
    if (!outcome_applies(window, section, space)) return false;
    close_settings_dialog(window.dialog);
    // Used without a null check: this relies on outcome_applies being true only while the space is
    // shown. Keep that test first.
    auto* shown = shown_space(window, section);
    // The name is held twice: the summary exists whatever the state, the page only once it is
    // loaded. Updating just one would leave two names on view.
    shown->summary.name = name;
    if (auto* page = std::get_if<SpacePage>(&shown->state)) page->name = name;
    return true;
}

std::string apply_space_deleted(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                                const std::string& name) {
    // Has to come before the selection is cleared, since it compares `space` with the space shown.
    if (outcome_applies(window, section, space)) close_settings_dialog(window.dialog);
    // From here on everything is dropped without a test: the menu, its highlight and the scroll
    // position belonged to the page that goes away. `name` is read after this reset, so it must
    // not be a reference into the selection.
    section.selected.reset();
    window.space_page.reset();
    window.open_menu.reset();
    window.menu_highlight.reset();
    window.scroll_y = 0;
    return i18n::tr("spaceWindow.deleted", {{"space", name}});
}

void show_delete_space_error(DialogState& dialog, const account::CallError& error) {
    dialog.busy = false;
    dialog.error = account::describe_error(error);
    // Position 0 ties the text to the dialog's first input. Clearing busy as well lets the user
    // try again.
    dialog.error_input = 0;
}

// The order of the list is the order shown, which differs from the order of the enum's values.
std::vector<SpaceNameAction> space_name_menu(Role own) {
    if (own == Role::Owner) return {SpaceNameAction::Rename, SpaceNameAction::Leave, SpaceNameAction::Delete};
    if (own == Role::Admin) return {SpaceNameAction::Rename, SpaceNameAction::Leave};
    return {SpaceNameAction::Leave};
}

SpaceDialog rename_space_dialog() {
    SpaceDialog d;
    d.kind = SpaceDialogKind::RenameSpace;
    return d;
}

SpaceDialog delete_space_dialog(std::string name) {
    SpaceDialog d;
    d.kind = SpaceDialogKind::DeleteSpace;
    d.text = std::move(name);
    return d;
}

std::vector<RuleRowView> rule_rows(const SpacePage& page) {
    std::vector<RuleRowView> out;
    // Members get the same rows with the switches disabled. The last value draws a line above each
    // row but the first.
    for (std::size_t i = 0; i < kRuleIds.size(); ++i)
        out.push_back({i, std::string(kRuleIds[i]), i18n::tr(kRuleTitles[i]), i18n::tr(kRuleHints[i]),
                       rule_of(page.rules, i), groups_manages(page), i != 0});
    return out;
}

// The branches must match rule_of and the arrays above; a number beyond 2 changes nothing.
void set_rule(sync::PoliciesJson& rules, std::size_t rule, bool value) {
    if (rule == 0)
        rules.confirm_members = value;
    else if (rule == 1)
        rules.member_export = value;
    else if (rule == 2)
        rules.default_to_space = value;
}

// Keeps three rule sets per space: `accepted` is what the service last took, `sent` is what the
// running request carries, `wanted` is what the user sees. Example: from on/off/off, flipping rule
// 1 sends on/on/off; flipping rule 2 meanwhile only makes `wanted` on/on/on, and
// apply_rules_answer deals with the difference.
std::optional<RulesRequest> change_space_rule(const SettingsWindow& window, SpaceSection& section,
                                              std::size_t rule, bool value, bool vault_open) {
    auto* shown = shown_space(window, section);
    auto* page = shown != nullptr ? std::get_if<SpacePage>(&shown->state) : nullptr;
    if (page == nullptr) return std::nullopt;
    auto& sync = section.rules[shown->id];
    // Must come before set_rule, which overwrites the page's values. While a request runs the page
    // already shows unconfirmed flips, so `accepted` is left alone then.
    if (!sync.in_flight) sync.accepted = page->rules;
    set_rule(page->rules, rule, value);
    sync.wanted = page->rules;
    if (!vault_open || sync.in_flight) return std::nullopt;
    sync.in_flight = true;
    sync.sent = sync.wanted;
    // The request carries the whole set and not just the flipped rule, so two at once could
    // overwrite each other; hence one at a time.
    return RulesRequest{shown->id, sync.sent};
}

std::optional<RulesRequest> apply_rules_answer(const SettingsWindow& window, SpaceSection& section,
                                               const IdBytes& space, const account::CallError* failure) {
    // Looked up by the answer's space and not by the shown one, so the request is settled even
    // after the user has switched to another space. Only the page and the notice depend on what is
    // shown.
    auto& sync = section.rules[space];
    if (failure != nullptr) {
        // What this request changed goes back, unless the user flipped that rule again since.
        for (std::size_t r = 0; r < kRuleIds.size(); ++r)
            if (rule_of(sync.sent, r) != rule_of(sync.accepted, r) &&
                rule_of(sync.wanted, r) == rule_of(sync.sent, r))
                set_rule(sync.wanted, r, rule_of(sync.accepted, r));
        // Shows `wanted` and not `accepted`, so flips made during the request survive. With
        // accepted on/off/off, sent on/on/off and wanted on/on/on, rule 1 goes back and rule 2
        // stays: on/off/on.
        if (auto* page = groups_page(window, section, space)) page->rules = sync.wanted;
        set_space_notice(window, section, space, NoticeMessage{account::describe_error(*failure)});
    } else {
        // Takes over `sent`, because the service has not yet seen flips made after the request
        // left.
        sync.accepted = sync.sent;
    }
    // The follow-up leaves in_flight set, so a flip before its answer again only changes `wanted`.
    // If the user has flipped back to what the service holds, the sets are equal and nothing more
    // is sent.
    if (sync.wanted != sync.accepted) {
        sync.sent = sync.wanted;
        return RulesRequest{space, sync.sent};
    }
    sync.in_flight = false;
    return std::nullopt;
}

}  // namespace kestrava::settings::space
