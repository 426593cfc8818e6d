// Sharing an item with a group of a space and taking it away, against the running stand-in.
#include "kestrava/sync/spaces/group_access.hpp"

#include <gtest/gtest.h>

#include "kestrava/sync/client/item_calls.hpp"
#include "space_moves.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::ShareLevel;

class GroupAccess : public SpaceMoves {
  protected:
    void SetUp() override {
        SpaceMoves::SetUp();
        if (HasFatalFailure()) return;
        auto g = create_group(call_of(a()), pass_a_.pass, space_, "G");
        ASSERT_TRUE(g.has_value()) << g.error().message();
        group_ = *g;
        // Creating the group sends requests of its own, so the log and the pass counter start
        // again from zero for the test.
        s().reset_requests();
        *pass_a_.runs = 0;
    }

    std::string access_tail(const IdBytes& item) {
        return item_path(item) + "/access/group/" + id_text(group_);
    }

    IdBytes group_{};
};

TEST_F(GroupAccess, EachLevelIsSentAsItsWordInTheGrantsKeyOrder) {
    struct Case {
        const char* name;
        ShareLevel level;
        const char* word;
    };
    const Case cases[] = {
        {"view", ShareLevel::View, "view"},
        {"edit", ShareLevel::Edit, "edit"},
        {"manage", ShareLevel::Manage, "manage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IdBytes y = own_item(c.name);
        s().reset_requests();
        auto access = grant_group_access(call_of(a()), pass_a_.pass, y, group_, c.level);
        ASSERT_TRUE(access.has_value()) << access.error().message();
        ASSERT_EQ(access->groups.size(), 1u);
        EXPECT_EQ(access->groups[0].group, group_);
        EXPECT_EQ(access->groups[0].level, c.level);
        const auto puts = logged(s(), "PUT", access_tail(y));
        ASSERT_EQ(puts.size(), 1u);
        const OJson body = OJson::parse(puts[0].body);
        EXPECT_EQ(keys_of(body), (std::vector<std::string>{"permission", "itemKeyEpoch", "granteeKeyEpoch",
                                                           "wrappedKey", "signature"}));
        EXPECT_EQ(body["permission"], c.word);
        EXPECT_EQ(stored_grant(y, group_)["permission"], c.word);
    }
    // The items are already on the service, so none of the three grants may cost a sync pass.
    EXPECT_EQ(*pass_a_.runs, 0);
}

// Both refusals have to come before a grant is sent, which the empty PUT logs confirm. The same
// unsynced item is then granted with a working pass, showing that the refusal left it usable.
TEST_F(GroupAccess, RefusalsMadeHereSendNoGrant) {
    // A group the account does not hold.
    const IdBytes y = own_item("Y");
    s().reset_requests();
    auto unknown = grant_group_access(call_of(a()), pass_a_.pass, y, id_of(0x55), ShareLevel::View);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_TRUE(unknown.error().is_api(403, "forbidden"));

    // An item still not on the service after the one pass it gets.
    const IdBytes local = own_item("local", false);
    int runs = 0;
    // Reports success without uploading a thing. The not_synced error therefore comes from looking
    // at the item again after the pass, not from a failed pass.
    const SyncPass idle = [&](const ServiceClient&, std::string_view) -> SyncResult<SyncReport> {
        ++runs;
        return SyncReport{};
    };
    auto unsynced = grant_group_access(call_of(a()), idle, local, group_, ShareLevel::View);
    ASSERT_FALSE(unsynced.has_value());
    EXPECT_TRUE(unsynced.error().is_api(409, "not_synced"));
    // One pass is all the item gets: if it is still missing afterwards the call gives up instead
    // of looping.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(logged(s(), "PUT", "/access/group/" + id_text(group_)).empty());
    EXPECT_TRUE(logged(s(), "PUT", "/access/group/" + id_text(id_of(0x55))).empty());

    // With the engine's pass the item goes up first and the grant follows.
    auto synced = grant_group_access(call_of(a()), pass_a_.pass, local, group_, ShareLevel::Edit);
    ASSERT_TRUE(synced.has_value()) << synced.error().message();
    EXPECT_EQ(*pass_a_.runs, 1);
}

// A removal can be answered with the new access list or with a bare 204. In the second case the
// call has to read the list itself, and a failure of that read becomes the call's error.
TEST_F(GroupAccess, ARemovalAnsweredWithoutAListReadsTheListOnce) {
    const IdBytes y = own_item("Y");
    ASSERT_TRUE(grant_group_access(call_of(a()), pass_a_.pass, y, group_, ShareLevel::View).has_value());

    // Answered with the list: the group is gone from it.
    auto removed = remove_group_access(call_of(a()), y, group_);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_TRUE(removed->groups.empty());
    // Removing the group leaves the people who hold the item on the list.
    EXPECT_FALSE(removed->people.empty());

    struct Case {
        const char* name;
        int read_status;  // 0: the list is read as the service holds it
        std::optional<std::pair<int, std::string>> error;
        bool empty;
    };
    const Case cases[] = {
        {"204, then the list", 0, std::nullopt, false},
        // A refused re-read tells nothing of who holds the item: an error, not a list of nobody.
        {"204, then the list refused", 403, std::pair{403, std::string("x")}, false},
        {"204, then the list not found", 404, std::pair{404, std::string("x")}, false},
        {"204, then a failure", 500, std::pair{500, std::string("internal")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Granted anew in every round, because the real removal above took the first grant away.
        // The scripted rounds change nothing on the service.
        ASSERT_TRUE(grant_group_access(call_of(a()), pass_a_.pass, y, group_, ShareLevel::View).has_value());
        // Kept for the failing cases: when the list cannot be read, the local row has to stay
        // exactly as it was.
        const auto row_before = stored_row(a(), y);
        s().reset_requests();
        // The scripted answer stands in for the real removal and has no body, which forces the
        // second read.
        script("DELETE", access_tail(y), 204, "");
        if (c.read_status)
            script("GET", item_path(y) + "/access", c.read_status, c.read_status == 500 ? "internal" : "x");
        auto out = remove_group_access(call_of(a()), y, group_);
        // Exactly one read in each case, so a 500 is not tried again.
        EXPECT_EQ(logged(s(), "GET", item_path(y) + "/access").size(), 1u);
        if (c.error) {
            ASSERT_FALSE(out.has_value());
            EXPECT_TRUE(out.error().is_api(c.error->first, c.error->second)) << out.error().message();
            EXPECT_EQ(stored_row(a(), y), row_before);
            continue;
        }
        ASSERT_TRUE(out.has_value()) << out.error().message();
        if (c.empty) {
            EXPECT_EQ(*out, ItemAccess{});
        } else {
            // The scripted 204 removed nothing: the re-read list still holds the group.
            ASSERT_EQ(out->groups.size(), 1u);
            EXPECT_EQ(out->groups[0].group, group_);
        }
        // Taking the group's access away must not drop the owner's own row of the item.
        EXPECT_TRUE(stored_row(a(), y).has_value());
    }
}

}  // namespace
}  // namespace kestrava::sync::testing
