// The snapshot's order: by the lower-case title, stable.
#include "command/snapshot/order.hpp"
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

// Where a title falls among the entries, against the keys made whole: titles of upper and lower
// case, one a prefix of another, others beyond ASCII (folded by ICU), bytes that are no UTF-8;
// searched from the start, and from every place before the key's (as keys placed in order are).
TEST(EntryOrder, ATitleFallsWhereItsSortKeyDoes) {
    std::vector<std::string> titles = {"",
                                       "a",
                                       "A",
                                       "ab",
                                       "aB",
                                       "Abc",
                                       "b[",
                                       "B_",
                                       "bank",
                                       "Bank 2",
                                       "same",
                                       "Same",
                                       "SAME",
                                       "sAme",
                                       "samE",
                                       "saMe",
                                       "z",
                                       "Zz",
                                       "zz\x7f",
                                       "\xc3\x81gua",
                                       "\xc3\xa1gua",
                                       "\xc3\x89"
                                       "cole",
                                       "\xff\xfe",
                                       "\xce\xa3\xce\xb1",
                                       "~"};
    std::ranges::stable_sort(
        titles, [](const std::string& x, const std::string& y) { return sort_key(x) < sort_key(y); });
    std::vector<VaultEntry> entries(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) entries[i].title = titles[i];
    std::vector<std::string> keys;
    for (const auto& t : titles) keys.push_back(sort_key(t));
    for (const std::string extra : {"aa", "b", "bank 2", "bank 3", "\xc3\xa1", "zz", "{", "\xce\xb1"})
        keys.push_back(extra);
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        std::size_t below = 0, not_above = 0;
        for (const auto& t : titles) {
            below += sort_key(t) < key ? 1 : 0;
            not_above += sort_key(t) <= key ? 1 : 0;
        }
        EXPECT_EQ(snapshot::equal_range_of(entries, key), std::pair(below, not_above));
        for (std::size_t from = 1; from <= below; ++from)
            EXPECT_EQ(snapshot::equal_range_of(entries, key, from), std::pair(below, not_above)) << from;
    }
}

}  // namespace
}  // namespace kestrava::command
