// The item operations of spaces in the account layer against the stand-in run as a process: Ana
// (the local account) owns a space with a group; her items move in and out and are shared with
// the group, each call started on the main thread and answered there.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "account_server_fixture.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/item/item.hpp"
#include "space_calls/space_items.hpp"
#include "space_outcome.hpp"

namespace kestrava::account {
namespace {

using sync::IdBytes;
using testing::scripted;
using testing::SpaceOutcome;

class SpaceItemOperations : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        target = space_calls::SpaceTarget{
            state, std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault)};
        SpaceOutcome<IdBytes> made;
        space_calls::create_space(&context, target, "Home", false, made.done());
        auto id = made.wait();
        ASSERT_TRUE(id) << id.error().diagnostic();
        space = *id;
        SpaceOutcome<IdBytes> grouped;
        space_calls::create_group(&context, target, space, "Kids", grouped.done());
        auto g = grouped.wait();
        ASSERT_TRUE(g) << g.error().diagnostic();
        group = *g;
        standin->reset_requests();
    }

    // A login saved in Ana's vault only.
    IdBytes saved_item(std::string_view title) {
        vault::Item item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
        item.title = title;
        auto saved =
            vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
        EXPECT_TRUE(saved.has_value());
        return item.id.bytes;
    }

    std::optional<vault::db::ServerItemRow> row_of(const IdBytes& item) {
        auto row = vault.with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::read_server_item(v, vault::ItemId{item}); });
        EXPECT_TRUE(row.has_value());
        return row.value_or(std::nullopt);
    }

    std::string item_text(const IdBytes& item) const { return "v1/items/" + standin::uuid_text(item); }

    QObject context;
    space_calls::SpaceTarget target;
    IdBytes space{};
    IdBytes group{};
};

TEST_F(SpaceItemOperations, AnItemMovesInIsSharedWithTheGroupAndMovesBackOut) {
    const IdBytes item = saved_item("Router");

    SpaceOutcome<void> moved;
    space_calls::move_item_into_space(&context, target, item, space, moved.done());
    auto in = moved.wait();
    ASSERT_TRUE(in) << in.error().diagnostic();
    EXPECT_EQ(count("POST", item_text(item) + "/move"), 1u);
    EXPECT_GE(count("GET", "v1/sync?"), 1u);  // the item was not on the service yet
    ASSERT_TRUE(row_of(item).has_value());
    EXPECT_EQ(row_of(item)->owner, (vault::Owner{vault::MemberKind::Space, space}));

    SpaceOutcome<sync::ItemAccess> shared;
    space_calls::grant_group_access(&context, target, item, group, sync::ShareLevel::Edit, shared.done());
    auto access = shared.wait();
    ASSERT_TRUE(access) << access.error().diagnostic();
    ASSERT_EQ(access->groups.size(), 1u);
    EXPECT_EQ(access->groups[0].group, group);
    EXPECT_EQ(access->groups[0].level, sync::ShareLevel::Edit);

    SpaceOutcome<sync::ItemAccess> unshared;
    space_calls::remove_group_access(&context, target, item, group, unshared.done());
    auto after = unshared.wait();
    ASSERT_TRUE(after) << after.error().diagnostic();
    EXPECT_TRUE(after->groups.empty());

    const std::uint64_t epoch = row_of(item)->key_epoch;
    SpaceOutcome<void> back;
    space_calls::move_item_out_of_space(&context, target, item, std::nullopt, back.done());
    auto out = back.wait();
    ASSERT_TRUE(out) << out.error().diagnostic();
    EXPECT_EQ(row_of(item)->owner, (vault::Owner{vault::MemberKind::User, acc.id}));
    // Under a fresh item key: the move's own, after the one that taking the group's access away
    // asked for, when that had not gone out yet.
    EXPECT_GT(row_of(item)->key_epoch, epoch);
}

TEST_F(SpaceItemOperations, ARefusalComesBackAsTheServiceCodeAndARenewedSessionMovesOnce) {
    const IdBytes item = saved_item("Alarm");
    SpaceOutcome<void> refused;
    space_calls::move_item_out_of_space(&context, target, item, std::nullopt, refused.done());
    auto r = refused.wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CallError::of_code("forbidden"));
    EXPECT_EQ(count("POST", item_text(item) + "/move-out"), 0u);

    standin->reset_requests();
    standin->script(scripted("POST", item_text(item) + "/move", 401, R"({"error":"unauthorized"})"));
    SpaceOutcome<void> moved;
    space_calls::move_item_into_space(&context, target, item, space, moved.done());
    auto in = moved.wait();
    ASSERT_TRUE(in) << in.error().diagnostic();
    EXPECT_EQ(count("POST", item_text(item) + "/move"), 2u);
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 1u);
}

}  // namespace
}  // namespace kestrava::account
