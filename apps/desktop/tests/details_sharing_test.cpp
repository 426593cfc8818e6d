// The share panel's entries and target ids from an access list and the owning space, and the
// keeper list's selection across a refresh.
#include <gtest/gtest.h>

#include "command/details/details_sharing.hpp"

namespace kestrava::command::details {
namespace {

Id16 id(std::uint8_t seed) {
    Id16 out{};
    out.fill(seed);
    return out;
}

TEST(DetailsSharing, SpaceContextTakesTheSpacesGroupsAndItsBuiltInGroup) {
    const std::vector<VisibleSpace> spaces = {{id(1), "Family"}, {id(2), "Work"}};
    const std::vector<VisibleGroup> groups = {
        {id(10), id(2), "Devs", false}, {id(11), id(1), "Kids", false}, {id(12), id(1), "Everyone", true},
        {id(13), id(1), "Adults", false}};
    EXPECT_FALSE(space_share_context(false, id(1), spaces, groups));
    const auto family = space_share_context(true, id(1), spaces, groups);
    ASSERT_TRUE(family);
    EXPECT_EQ(family->space_name, "Family");
    ASSERT_EQ(family->groups.size(), 2u);
    EXPECT_EQ(family->groups[0].name, "Kids");
    EXPECT_EQ(family->groups[1].name, "Adults");
    EXPECT_EQ(family->everyone_group, id(12));
    // A space the account no longer opens: no name, no groups.
    const auto gone = space_share_context(true, id(9), spaces, groups);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->space_name, "");
    EXPECT_TRUE(gone->groups.empty());
    EXPECT_FALSE(gone->everyone_group);
}

TEST(DetailsSharing, AccessListBecomesEntriesAndTargetIds) {
    AccessList access;
    access.people = {{"owner@example.com", "Olga", id(1), true, false, 2, std::nullopt},
                     {"me@example.com", std::nullopt, id(2), false, true, 2, true},
                     {"Zoe@Example.com", "Zoe", id(3), false, false, 1, false},
                     {"yan@example.com", std::nullopt, id(4), false, false, 0, std::nullopt},
                     {"xu@example.com", std::nullopt, id(5), false, false, 0, true}};
    access.groups = {{"Kids", id(20), 0}};
    access.space_people = 7;
    access.space_level = 255;
    SpaceShareContext context{"Family", {{id(30), "KIDS"}, {id(31), "Adults"}}, id(32)};

    std::optional<ShareData> data;
    ShareTargetIds ids;
    ids["stale"] = id(99);
    apply_access_list(data, ids, access, context);
    ASSERT_TRUE(data);
    // No grant to the space as a whole: no space entry, but the "space" key is known.
    ASSERT_EQ(data->entries.size(), 4u);
    EXPECT_EQ(data->entries[0], (ShareEntry{GroupTarget{"Kids", "Family", 0}, 0}));
    EXPECT_EQ(data->entries[1], (ShareEntry{PersonTarget{"Zoe@Example.com", "Zoe", true}, 1}));
    EXPECT_EQ(std::get<PersonTarget>(data->entries[2].target).outside, false);
    EXPECT_EQ(std::get<PersonTarget>(data->entries[3].target).outside, false);
    EXPECT_FALSE(ids.contains("stale"));
    EXPECT_EQ(ids.at("space"), id(32));
    EXPECT_EQ(ids.at("group:kids"), id(20));  // the granted group's id wins over the space's
    EXPECT_EQ(ids.at("group:adults"), id(31));
    EXPECT_EQ(ids.at("person:zoe@example.com"), id(3));
    EXPECT_FALSE(ids.contains("person:owner@example.com"));
    EXPECT_FALSE(ids.contains("person:me@example.com"));
    EXPECT_EQ(data->space, (ShareData::Space{"Family", {{"KIDS", 0}, {"Adults", 0}}}));
    EXPECT_EQ(data->space_people, 7u);
    EXPECT_TRUE(data->everyone_group);

    access.space_level = 1;
    apply_access_list(data, ids, access, std::nullopt);
    EXPECT_EQ(data->entries[0], (ShareEntry{SpaceTarget{"", 7}, 1}));
    EXPECT_FALSE(data->space);
    EXPECT_FALSE(data->everyone_group);
    EXPECT_FALSE(ids.contains("space"));
    EXPECT_EQ(lower_text("ÉLAN"), "élan");
}

TEST(DetailsSharing, KeeperSelectionStaysOnlyOnAnUnchangedKey) {
    const std::vector<KeeperEntry> entries = {{false, "bia@example.com", "Bia"}, {true, "carl@example.com", {}}};
    const auto keys = keeper_entry_keys(entries);
    EXPECT_EQ(keys, (std::vector<std::string>{"keeper bia@example.com", "invited carl@example.com"}));
    const std::vector<std::string> accepted = {"keeper bia@example.com", "keeper carl@example.com"};
    struct Case {
        const char* name;
        std::size_t selected;
        std::vector<std::string> next;
        bool stays;
    };
    const Case cases[] = {
        {"same key at the place", 0, accepted, true},
        {"the key changed", 1, accepted, false},
        {"beyond both lists", 5, accepted, true},
        {"the list got shorter", 1, {"keeper bia@example.com"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keeper_selection_stays(c.selected, keys, c.next), c.stays);
    }
}

}  // namespace
}  // namespace kestrava::command::details
