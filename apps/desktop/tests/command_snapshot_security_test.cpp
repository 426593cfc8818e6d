// The snapshot's security count and the password-reuse index.
#include "command_snapshot_fixture.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
using namespace snapshot_testing;
namespace db = vault::db;

// Gives three logins one password and a fourth its own, then checks that reload leaves the
// view-level login out of the issue count but not out of the published reuse index.
TEST_F(Snapshot, SecurityCountAndReuseIndex) {
    save(login_item(1, "one", "", {}, "same"));
    save(login_item(2, "two", "", {}, "same"));
    vault::Item view_only = login_item(3, "view only", "", {}, "same");
    save(view_only);
    server_row({.id = view_only.id, .owner = kBob, .level = vault::ShareLevel::View});
    save(login_item(4, "unique", "", {}, "Unique-Long-Password-42!x"));
    reload();
    EXPECT_EQ(state.security_issue_count, 2u) << "the view-only login counts for reuse but is not checked";
    const auto* reuse = globals.try_get<PasswordReuse>();
    ASSERT_NE(reuse, nullptr);
    ASSERT_NE(reuse->index, nullptr);
    const auto& by_item = reuse->index->by_item;
    ASSERT_TRUE(by_item.contains(test_id(1)));
    // The index is read in two steps: from the item to its password's fingerprint, then from that
    // to the number of logins sharing it.
    EXPECT_EQ(reuse->index->by_fingerprint.at(by_item.at(test_id(1))), 3u);
}

}  // namespace
}  // namespace kestrava::command
