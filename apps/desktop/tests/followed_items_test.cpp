// The per-item results a reader of every item keeps in the items table's order: their places
// as items are saved again, purged and made again, trashed and restored, and rowids given to
// other items, with the gaps the erased ones leave closed in between.
#include "globals/followed_items.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kestrava::globals {
namespace {

using Kept = FollowedItems<std::string>;

// Puts the low byte of n in byte 0 and the next in byte 1, so numbers up to 65535 give different
// ids: 300 becomes 0x2C, 0x01. The fixed last byte keeps even id_of(0) from being all zero.
vault::ItemId id_of(int n) {
    vault::ItemId id;
    id.bytes[0] = static_cast<std::uint8_t>(n);
    id.bytes[1] = static_cast<std::uint8_t>(n >> 8);
    id.bytes[15] = 0x5A;
    return id;
}

// Reverses id_of: the shift binds before the "or", so 0x2C and 0x01 give 44 + 256 = 300.
int number_of(const vault::ItemId& id) {
    return id.bytes[0] | id.bytes[1] << 8;
}

// The rows as "rowid:item=value", in order.
std::vector<std::string> rows_of(const Kept& kept) {
    std::vector<std::string> out;
    for (const auto& [rowid, item] : kept.rows())
        out.push_back(std::to_string(rowid) + ":" + std::to_string(number_of(item.first)) + "=" +
                      item.second);
    return out;
}

TEST(FollowedItems, EachItemKeepsOrTakesItsRowsPlace) {
    struct Case {
        const char* name;
        std::function<void(Kept&)> steps;
        std::vector<std::string> rows;
    };
    // Item n sits at rowid n to begin with, so a row such as "4:1=a2" in a case shows at once
    // which item has moved.
    const auto three = [](Kept& k) {
        k.put(id_of(1), 1, "a");
        k.put(id_of(2), 2, "b");
        k.put(id_of(3), 3, "c");
    };
    const Case cases[] = {
        {"put in any order, listed by rowid",
         [](Kept& k) {
             k.put(id_of(3), 30, "c");
             k.put(id_of(1), 10, "a");
             k.put(id_of(2), 20, "b");
         },
         {"10:1=a", "20:2=b", "30:3=c"}},
        {"saved again, it stays at its place",
         [&](Kept& k) {
             three(k);
             k.put(id_of(2), 2, "b2");
         },
         {"1:1=a", "2:2=b2", "3:3=c"}},
        {"purged and made again, it comes last",
         [&](Kept& k) {
             three(k);
             // No erase comes before this put. Giving item 1 a new rowid must itself empty rowid
             // 1, or the item would be listed twice.
             k.put(id_of(1), 4, "a2");
         },
         {"2:2=b", "3:3=c", "4:1=a2"}},
        {"trashed and restored, it comes back to its place",
         [&](Kept& k) {
             three(k);
             k.erase(id_of(2));
             k.put(id_of(2), 2, "b2");
         },
         {"1:1=a", "2:2=b2", "3:3=c"}},
        {"trashed, the rows looked at, then restored",
         [&](Kept& k) {
             three(k);
             // Looking at the rows between the erase and the put lets them be listed without item
             // 2 first. The restored item must still land between rowids 1 and 3, not at the end.
             k.erase(id_of(2));
             (void)k.rows();
             k.put(id_of(2), 2, "b2");
         },
         {"1:1=a", "2:2=b2", "3:3=c"}},
        {"a rowid given to another item takes the place from the one there",
         [&](Kept& k) {
             three(k);
             // Item 3 holds rowid 3 and loses it here. The later erase of item 3 must not go by
             // the rowid it once had, or it would take item 4 away.
             k.put(id_of(4), 3, "d");
             k.erase(id_of(3));  // no longer at any place
         },
         {"1:1=a", "2:2=b", "3:4=d"}},
        {"the one that lost its place comes back at a new one",
         [&](Kept& k) {
             three(k);
             k.put(id_of(4), 3, "d");
             k.put(id_of(3), 5, "c2");
         },
         {"1:1=a", "2:2=b", "3:4=d", "5:3=c2"}},
        {"an erased row's rowid given to a new item",
         [&](Kept& k) {
             three(k);
             k.erase(id_of(3));
             // The same stale erase as above, but item 3 was already erased before its rowid
             // passed to item 4.
             k.put(id_of(4), 3, "d");
             k.erase(id_of(3));
         },
         {"1:1=a", "2:2=b", "3:4=d"}},
        {"erased ones go, an unknown one changes nothing",
         [&](Kept& k) {
             three(k);
             k.erase(id_of(1));
             k.erase(id_of(3));
             k.erase(id_of(9));
         },
         {"2:2=b"}},
        {"everything erased, then a new one",
         [&](Kept& k) {
             three(k);
             for (int n = 1; n <= 3; ++n) k.erase(id_of(n));
             k.put(id_of(5), 7, "e");
         },
         {"7:5=e"}},
        {"forgotten",
         [&](Kept& k) {
             three(k);
             k.erase(id_of(2));
             // Forgetting comes after an erase, so neither the two rows still listed nor the
             // erased one may show up once item 2 is put again.
             k.forget();
             k.put(id_of(2), 2, "b2");
         },
         {"2:2=b2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kept kept;
        c.steps(kept);
        EXPECT_EQ(rows_of(kept), c.rows);
    }
}

// Many items saved, purged, trashed and restored in a random order, the rows looked at now and
// then: the rows are always what one result per rowid gives.
TEST(FollowedItems, ManyChangesEndAsOneResultPerRowid) {
    // A fixed seed makes a failing sequence repeat with the same standard library.
    std::mt19937 random(141);
    Kept kept;
    // The two maps are a simple model of the expected result and mirror each other: each item has
    // one rowid and each rowid one item. Both must change together in the steps below.
    std::map<std::int64_t, std::pair<int, std::string>> want;  // rowid -> item, value
    std::map<int, std::int64_t> place;                         // item -> rowid
    std::int64_t next_rowid = 1001;
    const auto erase = [&](int n) {
        kept.erase(id_of(n));
        if (const auto it = place.find(n); it != place.end()) {
            want.erase(it->second);
            place.erase(it);
        }
    };
    // The item's old row goes first, so whoever is then found at the rowid is another item, and
    // that one loses its place. Both must happen before the new pair is written.
    const auto put = [&](int n, std::int64_t rowid, const std::string& value) {
        kept.put(id_of(n), rowid, value);
        if (const auto it = place.find(n); it != place.end()) {
            want.erase(it->second);
            place.erase(it);
        }
        if (const auto there = want.find(rowid); there != want.end()) place.erase(there->second.first);
        want[rowid] = {n, value};
        place[n] = rowid;
    };
    std::vector<int> order(1000);
    for (int n = 0; n < 1000; ++n) order[n] = n;
    std::ranges::shuffle(order, random);
    // Item 0 gets rowid 1 and item 999 gets rowid 1000, but they arrive shuffled. The first unused
    // rowid is therefore 1001.
    for (const int n : order) put(n, n + 1, "v0");
    for (int round = 0; round < 4000; ++round) {
        // Numbers 1000 to 1199 were not put at the start, so some erases meet unknown items and
        // some puts bring in new ones.
        const int n = static_cast<int>(random() % 1200);
        switch (random() % 6) {
            case 0:
            case 1:
                erase(n);
                break;
            case 2:  // saved again at its place, or made at the end
                // The counter moves on only when the item has no place; an item with a place keeps
                // its rowid and takes a new value.
                put(n, place.contains(n) ? place[n] : next_rowid++, "v" + std::to_string(round));
                break;
            case 3:  // purged and made again
                put(n, next_rowid++, "p" + std::to_string(round));
                break;
            case 4:  // a rowid used before, given again
                // Gives 1 up to and including next_rowid. The rowid may be free, the item's own or
                // another item's; if it is next_rowid itself, a later put at the end takes it
                // over.
                put(n, 1 + static_cast<std::int64_t>(random() % static_cast<unsigned>(next_rowid)),
                    "r" + std::to_string(round));
                break;
            case 5:
                (void)kept.rows();
                break;
        }
    }
    // The map runs through its rowids in rising order, so the expected rows need no sorting.
    std::vector<std::string> expected;
    for (const auto& [rowid, item] : want)
        expected.push_back(std::to_string(rowid) + ":" + std::to_string(item.first) + "=" + item.second);
    EXPECT_EQ(rows_of(kept), expected);
    std::vector<std::int64_t> rowids;
    for (const auto& [rowid, item] : kept.rows()) rowids.push_back(rowid);
    // Sorted order alone would allow equal neighbours. With the check for adjacent duplicates, the
    // rowids must rise strictly.
    EXPECT_TRUE(std::ranges::is_sorted(rowids));
    EXPECT_EQ(std::ranges::adjacent_find(rowids), rowids.end());
}

}  // namespace
}  // namespace kestrava::globals
