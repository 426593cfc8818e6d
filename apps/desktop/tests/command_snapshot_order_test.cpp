// The snapshot's order: by the lower-case title, stable.
#include "command_snapshot_fixture.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
using namespace snapshot_testing;
namespace db = vault::db;

TEST_F(Snapshot, OrderIsByLowerCaseTitleAndStable) {
    save(login_item(1, "beta"));
    save(login_item(2, "Zed"));
    save(login_item(3, "Alpha"));
    save(login_item(4, "apple"));
    save(login_item(5, "Same"));
    save(login_item(6, "same"));
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(5), 42).has_value()); });
    reload();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha", "apple", "beta", "same", "Same", "Zed"}));
    EXPECT_TRUE(entry("Same").trashed);
    EXPECT_EQ(entry("Same").trashed_at, std::optional<std::int64_t>(42));
}

}  // namespace
}  // namespace kestrava::command
