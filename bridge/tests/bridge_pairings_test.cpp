// extensions.json: its exact form, the strict reader, and the store's saves and roll-backs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kestrava/bridge/pairings.hpp"

namespace kestrava::bridge {
namespace {

namespace fs = std::filesystem;

// Makes an entry whose key is 32 copies of one byte, so tests can tell keys apart by the fill
// value.
StoredPairing pairing(std::string id, std::uint8_t fill, std::uint64_t created = 1700000000) {
    return StoredPairing{std::move(id), "Chrome", vault::SecretBytes(32, fill), created};
}

// The text form of the key that pairing() makes with fill 1, as the round trip below confirms.
const char kKey[] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

TEST(BridgePairings, WritesTheCompactFormAndReadsItBack) {
    EXPECT_EQ(serialise_pairings({}), "[]");
    std::vector<StoredPairing> list = {pairing("0123456789abcdef0123456789abcdef", 1)};
    // Quotes in the client name check that names are escaped on writing and restored on reading.
    list[0].client = "Brave \"beta\"";
    const auto text = serialise_pairings(list);
    EXPECT_EQ(text, std::string(R"([{"id":"0123456789abcdef0123456789abcdef","key":")") + kKey +
                        R"(","client":"Brave \"beta\"","created_at":1700000000}])");
    auto back = parse_pairings(text.view());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].client, "Brave \"beta\"");
    EXPECT_EQ((*back)[0].key, vault::SecretBytes(32, 1));
}

// Members may come in any order, and an unknown one is skipped even when it holds nested values.
TEST(BridgePairings, ReaderAcceptsAnyOrderAndRefusesMalformedFiles) {
    const std::string good =
        std::string(R"([{"created_at":5,"extra":{"x":[1]},"client":"c","key":")") + kKey + R"(","id":"ab"}])";
    auto read = parse_pairings(good);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[0].created_at, 5u);
    EXPECT_TRUE(
        parse_pairings(R"([{"id":"a","key":"AAAA","client":"c","created_at":1}])"));  // short key kept
    // In turn: a trailing comma, a key without its padding, a missing created_at, a repeated id, a
    // negative and a fractional time, a number as id, an object at the top level, a second value
    // after the list, and empty text. One bad entry refuses the whole file; no partial list is
    // returned.
    const std::string bad[] = {
        std::string(R"([{"id":"a","key":")") + kKey + R"(","client":"c","created_at":1},])",
        R"([{"id":"a","key":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE","client":"c","created_at":1}])",
        std::string(R"([{"id":"a","key":")") + kKey + R"(","client":"c"}])",
        std::string(R"([{"id":"a","id":"b","key":")") + kKey + R"(","client":"c","created_at":1}])",
        std::string(R"([{"id":"a","key":")") + kKey + R"(","client":"c","created_at":-1}])",
        std::string(R"([{"id":"a","key":")") + kKey + R"(","client":"c","created_at":1.5}])",
        std::string(R"([{"id":1,"key":")") + kKey + R"(","client":"c","created_at":1}])",
        R"({})",
        R"([] [])",
        "",
    };
    for (const auto& text : bad) EXPECT_FALSE(parse_pairings(text)) << text;
}

// Gives each test its own directory and a writer that can be told to fail, so saving errors can be
// produced on demand.
class PairingStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this buffer, so it must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kbp-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // The returned function captures the fixture, so fail_ can be switched while a store is
    // already using it. saves_ counts attempts, failed ones included. A failure returns before the
    // file is opened, which leaves the earlier contents on disk.
    PrivateFileWriter writer() {
        return [this](const fs::path& path, std::string_view bytes) -> std::expected<void, std::error_code> {
            ++saves_;
            if (fail_) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
            // The temporary stream closes at the end of this statement, so the bytes are in the
            // file before success is returned.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            return {};
        };
    }
    std::string file_text() {
        std::ifstream in(root_ / "extensions.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
    bool fail_ = false;
    int saves_ = 0;
};

// The loader reports no error: a missing file and a malformed one both give an empty list. The
// last step repeats the malformed text without its trailing comma, which shows that the comma
// alone caused the refusal.
TEST_F(PairingStoreTest, MissingAndMalformedFilesLoadEmpty) {
    EXPECT_TRUE(load_pairings(root_ / "extensions.json").empty());
    std::ofstream(root_ / "extensions.json")
        << R"([{"id":"a","key":")" << kKey << R"(","client":"c","created_at":1},])";
    EXPECT_TRUE(load_pairings(root_ / "extensions.json").empty());
    std::ofstream(root_ / "extensions.json")
        << R"([{"id":"a","key":")" << kKey << R"(","client":"c","created_at":1}])";
    EXPECT_EQ(load_pairings(root_ / "extensions.json").size(), 1u);
}

TEST_F(PairingStoreTest, AddAndRemoveSaveAndRollBackOnFailure) {
    PairingStore store(root_ / "extensions.json", {}, writer());
    ASSERT_TRUE(store.add(pairing("a", 1)));
    ASSERT_TRUE(store.add(pairing("b", 2)));
    ASSERT_TRUE(store.add(pairing("c", 3)));
    EXPECT_EQ(load_pairings(store.path()).size(), 3u);
    EXPECT_EQ(store.key_of("b"), vault::SecretBytes(32, 2));
    // Ids are compared exactly, including case.
    EXPECT_FALSE(store.key_of("B"));

    fail_ = true;
    // The save fails, so the new entry must not stay in memory either; otherwise the store and the
    // file would disagree.
    EXPECT_FALSE(store.add(pairing("d", 4)));
    EXPECT_FALSE(store.key_of("d"));
    const auto removed = store.remove("b");
    ASSERT_FALSE(removed);
    // The writer's own error reaches the caller unchanged.
    EXPECT_EQ(removed.error(), std::errc::no_space_on_device);
    auto kept = store.snapshot();
    ASSERT_EQ(kept.size(), 3u);
    // The entry that could not be removed is back in its old place, index 1, and not at the end of
    // the list.
    EXPECT_EQ(kept[1].id, "b");
    EXPECT_EQ(load_pairings(store.path()).size(), 3u);

    fail_ = false;
    const int before = saves_;
    // Removing an unknown id counts as success and writes nothing, as the unchanged save counter
    // shows.
    EXPECT_TRUE(store.remove("zz"));
    EXPECT_EQ(saves_, before);
    ASSERT_TRUE(store.remove("b"));
    auto on_disk = load_pairings(store.path());
    ASSERT_EQ(on_disk.size(), 2u);
    EXPECT_EQ(on_disk[0].id, "a");
    EXPECT_EQ(on_disk[1].id, "c");
}

}  // namespace
}  // namespace kestrava::bridge
