// Custom-field labels share one copy per text: within an imported column, across items read
// back from their stored JSON, and across threads; the copy goes with its last holder.
#include "kestrava/vault/support/shared_label.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/transfer/csv_import.hpp"

namespace kestrava::vault {
namespace {

constexpr std::int64_t kImportedAt = 1'700'000'000'000;

TEST(SharedLabel, EqualTextsShareOneCopyThatGoesWithTheLastHolder) {
    const std::size_t before = SharedLabel::live_texts();
    const std::string text = "Recovery e-mail of the shared team account";
    std::optional<SharedLabel> a(std::in_place, std::string_view(text));
    SharedLabel b{std::string(text)};  // made from a copy of the bytes, found by them
    SharedLabel other("Another label");
    EXPECT_EQ(a->data(), b.data());
    EXPECT_NE(a->data(), other.data());
    EXPECT_EQ(*a, b);
    EXPECT_EQ(b.view(), text);
    EXPECT_EQ(SharedLabel::live_texts(), before + 2);
    a.reset();
    EXPECT_EQ(SharedLabel::live_texts(), before + 2);  // b still holds it
    b = SharedLabel();
    EXPECT_TRUE(b.empty());
    EXPECT_STREQ(b.c_str(), "");
    EXPECT_EQ(SharedLabel::live_texts(), before + 1);
    // Made again after it went: a fresh copy with the same text.
    SharedLabel again{std::string_view(text)};
    EXPECT_EQ(again.view(), text);
    EXPECT_EQ(SharedLabel::live_texts(), before + 2);
    // No copy at all for the empty text.
    SharedLabel empty("");
    EXPECT_EQ(empty.data(), SharedLabel().data());
    EXPECT_EQ(SharedLabel::live_texts(), before + 2);
}

// Threads making, copying and dropping the same few labels: every holder reads its own text
// (the sanitizers see a copy freed while held or a table entry left dangling).
TEST(SharedLabel, ThreadsMakingAndDroppingTheSameTextsReadThemWhole) {
    const std::size_t before = SharedLabel::live_texts();
    const std::vector<std::string> texts = {"PIN", "Security question of the bank", "Branch code"};
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20'000; ++round) {
                const std::string& text = texts[(t + std::size_t(round)) % texts.size()];
                SharedLabel made{std::string_view(text)};
                const SharedLabel copy = made;
                made.clear();
                if (copy.view() != text) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
    EXPECT_EQ(SharedLabel::live_texts(), before);
}

// A wide export: every field of a kept column holds the one copy of its column's name, and an
// item read back from its stored JSON holds the same copy as the others.
TEST(SharedLabel, KeptColumnsOfAnImportHoldOneLabelEach) {
    const std::size_t before = SharedLabel::live_texts();
    std::string csv = "name,password,Branch office reference of the account,PIN\n";
    for (int i = 0; i < 50; ++i)
        csv += "Site " + std::to_string(i) + ",pw,ref-" + std::to_string(i) + ",12\n";
    auto result = transfer::import_csv(csv, kImportedAt);
    ASSERT_TRUE(result) << "the export is refused";
    ASSERT_EQ(result->items.size(), 50u);
    for (const Item& item : result->items) {
        ASSERT_EQ(item.fields.size(), 2u);
        EXPECT_EQ(item.fields[0].label.view(), "Branch office reference of the account");
        EXPECT_EQ(item.fields[1].label.view(), "PIN");
        EXPECT_EQ(item.fields[0].label.data(), result->items[0].fields[0].label.data());
        EXPECT_EQ(item.fields[1].label.data(), result->items[0].fields[1].label.data());
    }
    EXPECT_EQ(SharedLabel::live_texts(), before + 2);

    auto json = write_item_json(result->items[7]);
    ASSERT_TRUE(json);
    auto read = read_item_json(std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->fields.size(), 2u);
    EXPECT_EQ(read->fields[0].label.data(), result->items[0].fields[0].label.data());
    EXPECT_EQ(read->fields[0], result->items[7].fields[0]);
    EXPECT_EQ(SharedLabel::live_texts(), before + 2);
}

}  // namespace
}  // namespace kestrava::vault
