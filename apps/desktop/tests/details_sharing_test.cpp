// The keeper list's selection across a refresh.
#include "command/details/details_sharing.hpp"

#include <gtest/gtest.h>

namespace kestrava::command::details {
namespace {

TEST(DetailsSharing, KeeperSelectionStaysOnlyOnAnUnchangedKey) {
    const std::vector<KeeperEntry> entries = {{false, "bia@example.com", "Bia"},
                                              {true, "carl@example.com", {}}};
    // The prefix follows the first field: false gives "keeper", true "invited". Carl's key
    // therefore changes once he accepts, though his email and his place in the list stay the same,
    // so a selection at 1 must not carry over.
    const auto keys = keeper_entry_keys(entries);
    EXPECT_EQ(keys, (std::vector<std::string>{"keeper bia@example.com", "invited carl@example.com"}));
    const std::vector<std::string> accepted = {"keeper bia@example.com", "keeper carl@example.com"};
    struct Case {
        const char* name;
        std::size_t selected;
        std::vector<std::string> next;
        bool stays;
    };
    // Keys are compared at the selected index. Index 5 has no key in either two-entry list, which
    // counts as unchanged; index 1 with a one-entry next list has lost its key, so the selection
    // goes.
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
