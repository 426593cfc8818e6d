// The backup's plain contents: the exact text written and what the reader accepts.
#include <gtest/gtest.h>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/transfer/backup_contents.hpp"
#include "transfer_test_items.hpp"

namespace kestrava::vault::transfer {
namespace {

// Copies the bytes into an ordinary string, so that they can be compared with literals and shown
// when a check fails.
std::string text_of(const SecretBytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(BackupContents, NoItemsIsTheTimeAndAnEmptyArray) {
    // The export time is signed; a moment before the epoch must be written and read back with its
    // sign.
    auto text = write_backup_contents(-42, {});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text_of(*text), R"({"exported_at":-42,"items":[]})");
    // Capacity equal to size means the buffer was sized for the finished text. One that grew while
    // writing would usually end with room to spare.
    EXPECT_EQ(text->capacity(), text->size());
    auto back = read_backup_contents(text_of(*text));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->exported_at, -42);
    EXPECT_TRUE(back->items.empty());
}

TEST(BackupContents, ItemsAreTheirStoredTextsInOrderInOneExactBuffer) {
    const std::vector<Item> items{test::full_login(), test::full_identity(), test::plain_note()};
    auto text = write_backup_contents(1'734'000'000'000, items);
    ASSERT_TRUE(text.has_value());
    // The expected text is put together from each item's own JSON, so the contents must hold those
    // texts unchanged, in the given order, with commas between them and none before the first.
    std::string expected = R"({"exported_at":1734000000000,"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) expected += ",";
        expected += text_of(*write_item_json(items[i]));
    }
    expected += "]}";
    EXPECT_EQ(text_of(*text), expected);
    EXPECT_EQ(text->capacity(), text->size());

    auto back = read_backup_contents(text_of(*text));
    ASSERT_TRUE(back.has_value());
    // Compares whole items in order, so a field lost or two items swapped on the way would fail
    // here.
    EXPECT_EQ(back->items, items);
}

TEST(BackupContents, ReaderIsStrictAboutFormAndLenientAboutOtherMembers) {
    const std::string note = text_of(*write_item_json(test::plain_note()));
    struct Case {
        const char* name;
        std::string text;
        bool reads;
        // Left at 0 for cases without items and for those that must not read, where it is not
        // looked at.
        std::size_t items = 0;
    };
    // The two known members must each appear exactly once, in either order, while others are
    // skipped whatever they hold. The time must be a whole number in 64 signed bits:
    // -9223372036854775808 is the lowest that fits, and 9223372036854775808 is one above the
    // highest. Items with the same identifier are not merged. A single element that cannot be read
    // fails the whole text; it is not dropped from the list.
    const Case kCases[] = {
        {"a third member of any name", R"({"v":[1,{"x":null}],"exported_at":0,"items":[)" + note + "]}", true,
         1},
        {"white space around and inside",
         " \n{ \"items\" : [ " + note + " , " + note + " ] ,\"exported_at\":5}\r\n\t", true, 2},
        {"two items with one identifier both come back",
         R"({"exported_at":0,"items":[)" + note + "," + note + "]}", true, 2},
        {"the lowest time", R"({"exported_at":-9223372036854775808,"items":[]})", true},
        {"items twice", R"({"exported_at":0,"items":[],"items":[]})", false},
        {"time twice", R"({"exported_at":0,"exported_at":0,"items":[]})", false},
        {"no time", R"({"items":[]})", false},
        {"no items", R"({"exported_at":0})", false},
        {"time beyond 64 signed bits", R"({"exported_at":9223372036854775808,"items":[]})", false},
        {"time with a fraction", R"({"exported_at":1.5,"items":[]})", false},
        {"time as a string", R"({"exported_at":"0","items":[]})", false},
        {"items not an array", R"({"exported_at":0,"items":{}})", false},
        {"anything but white space after it", R"({"exported_at":0,"items":[]} [])", false},
        {"an array", R"([0,[]])", false},
        {"an item of an unknown kind",
         R"({"exported_at":0,"items":[)" + note +
             R"(,{"id":"00000000-0000-4000-8000-000000000000","title":"","content":{"kind":"spaceship"},)"
             R"("created_at":0,"updated_at":0}]})",
         false},
        {"an element that is not an item", R"({"exported_at":0,"items":[1]})", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto back = read_backup_contents(c.text);
        // The error may be asked for just when there is no value, hence the condition in the
        // message.
        EXPECT_EQ(back.has_value(), c.reads) << (back ? "" : back.error().to_string());
        if (back) {
            EXPECT_EQ(back->items.size(), c.items);
        }
    }
}

}  // namespace
}  // namespace kestrava::vault::transfer
