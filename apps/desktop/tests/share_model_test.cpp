// The share sheet's model: target keys, the suggestions and their matched bytes, adding rows,
// the subtitles in both languages, avatar letters, and the access view built from a checked
// access list and the space's circles.
#include "command/details/share/share_model.hpp"

#include <gtest/gtest.h>

#include "command/details/share/access_view.hpp"
#include "command/details/share/share_texts.hpp"
#include "locale_guard.hpp"

namespace kestrava::command::details::share {
namespace {

using testing_support::LocaleGuard;

// An id whose bytes all equal the seed: different seeds give different ids, and the same seed
// gives the same id wherever a test needs it again.
Id16 id(std::uint8_t seed) {
    Id16 out{};
    out.fill(seed);
    return out;
}

// A space of four people with three groups and nothing shared yet. The cases below add their own
// rows. The third group's name begins with a letter whose lower case is longer, for the byte
// offsets.
AccessView family_view() {
    AccessView view;
    view.space = "Family";
    view.groups = {{"Finance", 0}, {"Kids", 0}, {"İstanbul trip", 0}};
    view.space_people = 4;
    view.everyone_offered = true;
    return view;
}

// A key is the kind of target, then its name or address in lower case. A group's space and head
// count are not part of it: "Team" in "S" with 0 people and "team" with no space and 3 people
// share one key. The kind keeps a group apart from a person with the same text.
TEST(ShareModel, KeysFoldCaseFully) {
    EXPECT_EQ(share_target_key(GroupTarget{"Team", "S", 0}), share_target_key(GroupTarget{"team", "", 3}));
    EXPECT_EQ(share_target_key(GroupTarget{"ÉQUIPE", "", 0}), "group:équipe");
    EXPECT_EQ(share_target_key(PersonTarget{"Bea@Example.COM", std::nullopt, false}),
              "person:bea@example.com");
    EXPECT_EQ(share_target_key(SpaceTarget{"Family", 2}), "space");
    EXPECT_NE(share_target_key(GroupTarget{"bea@example.com", "", 0}),
              share_target_key(PersonTarget{"bea@example.com", std::nullopt, false}));
}

// The match is a half-open byte range into the label as written, not into its lower-case form. In
// "Finance" the "e" is the seventh byte, so the range is 6 to 7.
TEST(ShareModel, SuggestionsMatchTheirLabelsByteForByte) {
    struct Case {
        const char* name;
        const char* query;
        std::vector<AccessRow> rows;
        bool everyone_offered;
        // label, match start, match end
        std::vector<std::tuple<std::string, std::size_t, std::size_t>> want;
    };
    // The first letter of "İstanbul trip" takes two bytes, so "İst" covers bytes 0 to 4. A lone
    // "i" can't match half of that letter and finds the one in "trip" instead: two bytes, then
    // "stanbul" to byte 9, a blank, "t" and "r", which puts it at 12.
    const Case cases[] = {
        {"blanks around fin", " fin ", {}, true, {{"Finance", 0, 3}}},
        {"other case inside a word", "IDS", {}, true, {{"Kids", 1, 4}}},
        {"everyone first, then groups", "e", {}, true, {{"Everyone in the space", 0, 1}, {"Finance", 6, 7}}},
        {"everyone not offered", "e", {}, false, {{"Finance", 6, 7}}},
        {"the space already shared", "every", {{SpaceTarget{"Family", 4}, 0}}, true, {}},
        {"a group already in the view", "fin", {{GroupTarget{"FINANCE", "Family", 0}, 1}}, true, {}},
        {"blank query", "   ", {}, true, {}},
        {"empty query", "", {}, true, {}},
        {"no match", "xyz", {}, true, {}},
        // İ lowers to "i" and a combining dot: the query's two characters take its two bytes.
        {"a label character with a longer lower case", "İst", {}, true, {{"İstanbul trip", 0, 4}}},
        {"the expansion typed out", "i\xCC\x87s", {}, true, {{"İstanbul trip", 0, 3}}},
        // A query ending inside that expansion does not take the character.
        {"a query ending inside an expansion",
         "i",
         {},
         false,
         {{"Finance", 1, 2}, {"Kids", 1, 2}, {"İstanbul trip", 12, 13}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccessView view = family_view();
        // Rows already in the view take their target out of the suggestions, compared without
        // regard to case: a row for "FINANCE" hides the group "Finance".
        view.rows = c.rows;
        view.everyone_offered = c.everyone_offered;
        const auto got = match_share_suggestions(view, c.query, "Everyone in the space");
        // Ends the case when the counts differ, as the loop below reads both lists by the same
        // index.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].label, std::get<0>(c.want[i]));
            EXPECT_EQ(got[i].match_start, std::get<1>(c.want[i]));
            EXPECT_EQ(got[i].match_end, std::get<2>(c.want[i]));
        }
    }
    // The targets carry the space and, for everyone, its people.
    const auto everyone = match_share_suggestions(family_view(), "every", "Everyone in the space");
    ASSERT_EQ(everyone.size(), 1u);
    EXPECT_EQ(everyone[0].target, (ShareTarget{SpaceTarget{"Family", 4}}));
    const auto kids = match_share_suggestions(family_view(), "kid", "Everyone in the space");
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].target, (ShareTarget{GroupTarget{"Kids", "Family", 0}}));
    // An item outside any space has none.
    AccessView personal;
    personal.groups = {{"Finance", 0}};
    EXPECT_TRUE(match_share_suggestions(personal, "fin", "Everyone").empty());
}

// The result is the index where the row now stands. The order is the space, then the groups, then
// the people, each kind in the order it was added, so rows move down as others come in before
// them.
TEST(ShareModel, AddingRowsKeepsSpaceGroupsPeopleAndCapsOutsiders) {
    std::vector<AccessRow> rows;
    EXPECT_EQ(add_share_target(rows, PersonTarget{"out@example.com", std::nullopt, true}, kManages), 0u);
    // An outsider is held at editing, whatever level was asked for.
    EXPECT_EQ(rows[0].level, kCanEdit);
    EXPECT_EQ(add_share_target(rows, PersonTarget{"in@example.com", std::nullopt, false}, kManages), 1u);
    EXPECT_EQ(rows[1].level, kManages);
    // No space and no group yet, so it goes to the very front, before both people. The space then
    // goes in front of it.
    EXPECT_EQ(add_share_target(rows, GroupTarget{"Kids", "Family", 0}, kCanView), 0u);
    EXPECT_EQ(add_share_target(rows, SpaceTarget{"Family", 4}, kCanView), 0u);
    // A new group goes after the space and the groups, before the first person.
    EXPECT_EQ(add_share_target(rows, GroupTarget{"Adults", "Family", 0}, kCanEdit), 2u);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<SpaceTarget>(rows[0].target));
    EXPECT_EQ(std::get<GroupTarget>(rows[1].target).group_name, "Kids");
    EXPECT_EQ(std::get<GroupTarget>(rows[2].target).group_name, "Adults");
    EXPECT_EQ(std::get<PersonTarget>(rows[3].target).email, "out@example.com");
    // The same target again only changes its level, in place; an outsider stays capped.
    EXPECT_EQ(add_share_target(rows, GroupTarget{"KIDS", "Family", 0}, kManages), 1u);
    EXPECT_EQ(rows[1].level, kManages);
    EXPECT_EQ(add_share_target(rows, PersonTarget{"OUT@example.com", std::nullopt, true}, kManages), 3u);
    EXPECT_EQ(rows[3].level, kCanEdit);
    EXPECT_EQ(rows.size(), 5u);

    // An index past the end is ignored: with five rows, 9 removes nothing.
    remove_access_row(rows, 9);
    EXPECT_EQ(rows.size(), 5u);
    remove_access_row(rows, 1);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::get<GroupTarget>(rows[1].target).group_name, "Adults");
}

// A count of zero means that the number is not known or not given. The space then shows its name
// alone, and a group says which space it belongs to, or just that it is a group. From one up the
// count is shown, with its own form for one.
TEST(ShareModel, SubtitlesAndLevelLabelsInBothLanguages) {
    struct Case {
        const char* name;
        ShareTarget target;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {"space, nobody counted", SpaceTarget{"Family", 0}, "Family", "Family"},
        {"space of one", SpaceTarget{"Family", 1}, "Family · 1 person", "Family · 1 pessoa"},
        {"space of many", SpaceTarget{"Family", 5}, "Family · 5 people", "Family · 5 pessoas"},
        {"group in a space", GroupTarget{"Kids", "Family", 0}, "Group in Family", "Grupo em Family"},
        {"group without a space name", GroupTarget{"Kids", "", 0}, "Group", "Grupo"},
        {"group of one", GroupTarget{"Kids", "Family", 1}, "Family · 1 person", "Family · 1 pessoa"},
        {"group of many", GroupTarget{"Kids", "Family", 3}, "Family · 3 people", "Family · 3 pessoas"},
        {"person", PersonTarget{"bea@example.com", "Bea", false}, "bea@example.com", "bea@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LocaleGuard en("en");
            EXPECT_EQ(share_row_subtitle(c.target), c.en);
        }
        LocaleGuard pt("pt-BR");
        EXPECT_EQ(share_row_subtitle(c.target), c.pt);
    }
    LocaleGuard en("en");
    EXPECT_EQ(share_level_label(0), "Can view");
    EXPECT_EQ(share_level_label(1), "Can edit");
    EXPECT_EQ(share_level_label(2), "Manages");
    // A level above the highest known one reads as the highest.
    EXPECT_EQ(share_level_label(7), "Manages");
}

// Leading blanks are skipped, and text with nothing else in it gives an empty string. The first
// character is taken whole, not as a byte, and its upper case can be longer than itself.
TEST(ShareModel, AvatarInitialsUpperCaseTheFirstCharacter) {
    EXPECT_EQ(avatar_initial("élan"), "É");
    EXPECT_EQ(avatar_initial("  bea@example.com"), "B");
    EXPECT_EQ(avatar_initial("ßen"), "SS");  // one character can become two
    EXPECT_EQ(avatar_initial(" \t "), "");
    EXPECT_EQ(avatar_initial(""), "");
}

TEST(ShareModel, AccessListBecomesRowsAndTargetIds) {
    sync::ItemAccess access;
    // An owner, the account itself, someone the account has met and someone it knows only from the
    // service. The first two get neither a row nor a target id, so three rows come out: the group
    // and two people.
    access.people = {{"owner@example.com", "Olga", id(1), true, false, false, true, false, true,
                      vault::ShareLevel::Manage, std::nullopt},
                     {"me@example.com", std::nullopt, id(2), false, true, false, true, false, true,
                      vault::ShareLevel::Manage, true},
                     {"Zoe@Example.com", "Zoe", id(3), false, false, false, true, false, true,
                      vault::ShareLevel::Edit, false},
                     {"yan@example.com", std::nullopt, id(4), false, false, false, false, false, false,
                      vault::ShareLevel::View, std::nullopt}};
    access.groups = {{"Kids", id(20), vault::ShareLevel::View}};
    access.members = 7;
    access.in_space = true;
    access.space = id(40);
    sync::Circles circles;
    circles.spaces.push_back({});
    circles.spaces[0].name = "Family";
    circles.spaces[0].id = id(40);
    // Builds a group of the given space. The system flag marks the built-in group that stands for
    // everyone.
    const auto group = [](std::uint8_t g, std::uint8_t space, std::string name, bool system) {
        sync::VerifiedGroup out;
        out.id = id(g);
        out.space_id = id(space);
        out.name = std::move(name);
        out.system = system;
        return out;
    };
    // Chosen to differ in one respect each: a group with the granted one's name but another id,
    // one without a grant, the built-in one, and one of another space.
    circles.groups = {group(30, 40, "KIDS", false), group(31, 40, "Adults", false),
                      group(32, 40, "Everyone", true), group(33, 41, "Elsewhere", false)};

    std::optional<AccessView> view;
    ShareTargets ids;
    // An entry from an earlier list, to show that the ids are rebuilt and not merely added to.
    ids["stale"] = id(99);
    build_access_view(view, ids, LoadedAccess{access, space_share_context(access, circles)});
    ASSERT_TRUE(view);
    // No grant to everyone: no space row, but the "space" key names the built-in group.
    ASSERT_EQ(view->rows.size(), 3u);
    EXPECT_EQ(view->rows[0], (AccessRow{GroupTarget{"Kids", "Family", 0}, kCanView}));
    EXPECT_EQ(view->rows[1], (AccessRow{PersonTarget{"Zoe@Example.com", "Zoe", true}, kCanEdit}));
    EXPECT_FALSE(std::get<PersonTarget>(view->rows[2].target).outside);
    // Yan is known only from the service's answers; Zoe the account met.
    EXPECT_TRUE(std::get<PersonTarget>(view->rows[2].target).unconfirmed);
    EXPECT_FALSE(ids.contains("stale"));
    // The id is there even without a grant, so that sharing with everyone can be sent from this
    // view.
    EXPECT_EQ(ids.at("space"), id(32));
    EXPECT_EQ(ids.at("group:kids"), id(20));  // the granted group's id wins over the space's
    EXPECT_EQ(ids.at("group:adults"), id(31));
    EXPECT_FALSE(ids.contains("group:elsewhere"));
    EXPECT_EQ(ids.at("person:zoe@example.com"), id(3));
    EXPECT_FALSE(ids.contains("person:owner@example.com"));
    EXPECT_FALSE(ids.contains("person:me@example.com"));
    EXPECT_EQ(view->space, "Family");
    // The built-in group and the other space's group are left out of the groups on offer.
    EXPECT_EQ(view->groups, (std::vector<SpaceGroup>{{"KIDS", 0}, {"Adults", 0}}));
    EXPECT_EQ(view->space_people, 7u);
    EXPECT_TRUE(view->everyone_offered);

    // Everyone's grant is the space row; an item of no space has no space and offers nobody.
    access.everyone = vault::ShareLevel::Edit;
    build_access_view(view, ids, LoadedAccess{access, space_share_context(access, circles)});
    EXPECT_EQ(view->rows[0], (AccessRow{SpaceTarget{"Family", 7}, kCanEdit}));
    access.in_space = false;
    access.everyone.reset();
    // The space id is still set in the list; in_space being false is what decides that there is no
    // context.
    EXPECT_FALSE(space_share_context(access, circles));
    // The view and the ids are filled from before, so this also shows that the old space and its
    // key are cleared.
    build_access_view(view, ids, LoadedAccess{access, std::nullopt});
    EXPECT_FALSE(view->space);
    EXPECT_FALSE(view->everyone_offered);
    EXPECT_FALSE(ids.contains("space"));
}

}  // namespace
}  // namespace kestrava::command::details::share
