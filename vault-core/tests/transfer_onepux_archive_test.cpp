// Taking "export.data" out of .1pux archives: the archives under tests/data/1pux are written by
// make.py there (good ones, and good ones with one header field patched), and each kind of
// damage must give its own failure kind.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kestrava/vault/transfer/onepux.hpp"
#include "transfer/onepux/zip_entry.hpp"
#include "transfer_import_fixtures.hpp"

namespace kestrava::vault::transfer::onepux {
namespace {

using test::kNow;

std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(KESTRAVA_SOURCE_DIR) + "/vault-core/tests/data/1pux/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> tags_of(const Item& item) {
    std::vector<std::string> out;
    for (const auto& t : item.tags) out.emplace_back(t.view());
    return out;
}

TEST(OnePuxArchive, GoodArchivesGiveTheirItemsAndCounts) {
    struct Case {
        const char* file;
        std::size_t items;
        std::uint64_t archived;
        std::uint64_t attachments;
        std::vector<std::vector<std::string>> tags;  // per item
    };
    const Case kCases[] = {
        // One vault: no vault tag.
        {"stored.1pux", 2, 0, 0, {{}, {}}},
        // Two vaults: each item tagged with its vault's name after its own tags, not twice;
        // the archived entry counted, the null slot counted nowhere.
        {"deflated.1pux", 2, 1, 0, {{"mail", "Personal"}, {"Work"}}},
        // Three files under "files/" (one of them deep); folders and "Files/x" count none.
        {"attachments.1pux", 2, 0, 3, {{}, {}}},
        // Sizes and offsets in the zip64 extra field and end record.
        {"zip64.1pux", 2, 0, 0, {{}, {}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const auto bytes = fixture(c.file);
        auto r = parse_1pux_export(bytes, kNow);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->source, ImportSource::OnePassword);
        EXPECT_EQ(r->archived, c.archived);
        EXPECT_EQ(r->attachments, c.attachments);
        EXPECT_EQ(r->skipped_rows, 0u);
        EXPECT_EQ(r->unsupported_passkeys, 0u);
        ASSERT_EQ(r->items.size(), c.items);
        for (std::size_t i = 0; i < c.items; ++i) EXPECT_EQ(tags_of(r->items[i]), c.tags[i]) << i;
    }
}

TEST(OnePuxArchive, EachKindOfDamageHasItsOwnFailure) {
    struct Case {
        const char* file;
        ImportError error;
    };
    const Case kCases[] = {
        {"no_export.1pux", ImportError::Unrecognized},        // attachments but no document
        {"nested.1pux", ImportError::Unrecognized},           // "data/export.data" is not it
        {"encrypted.1pux", ImportError::Unrecognized},        // general-purpose bit 0
        {"local_outside.1pux", ImportError::Unrecognized},    // local header past the end
        {"local_signature.1pux", ImportError::Unrecognized},  // local header without its signature
        {"bad_crc.1pux", ImportError::Invalid},               // central CRC-32 flipped
        {"bad_local_crc.1pux", ImportError::Invalid},         // local CRC-32 flipped
        {"truncated.1pux", ImportError::Invalid},             // no end record any more
        {"multi_disk.1pux", ImportError::Invalid},            // end record names disk 1
        {"method_bzip2.1pux", ImportError::Invalid},          // neither stored nor deflate
        {"lying_size.1pux", ImportError::Invalid},            // 1 MiB inflated, 1 KiB declared
        {"declared_limit.1pux", ImportError::Invalid},  // exactly the limit passes the check; then too short
        {"declared_over.1pux", ImportError::TooLarge},  // one byte over: refused before inflating garbage
        {"bomb.1pux", ImportError::TooLarge},           // inflates past 256 MiB
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const auto bytes = fixture(c.file);
        auto r = parse_1pux_export(bytes, kNow);
        ASSERT_FALSE(r.has_value());
        ASSERT_TRUE(import_error_of(r.error()).has_value());
        EXPECT_EQ(import_error_of(r.error()), c.error);
    }
}

TEST(OnePuxArchive, NotAZipAtAllIsInvalid) {
    for (std::string_view text : {"", "PK\x03\x04", "{\"accounts\":[]}"}) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                  text.size());
        auto r = parse_1pux_export(bytes, kNow);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(import_error_of(r.error()), ImportError::Invalid);
    }
}

TEST(OnePuxArchive, TheReadStopsOneByteAboveTheLimit) {
    // With a small limit the same archives show the cap at work: the 1 MiB document is too
    // large for a 4 KiB limit although it declares 1 KiB, and a document of exactly the limit
    // is read whole.
    const auto lying = fixture("lying_size.1pux");
    auto big = detail::read_export_data_entry(lying, 4096);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), ImportError::TooLarge);

    const auto stored = fixture("stored.1pux");
    auto whole = detail::read_export_data_entry(stored, kMaxExportDataBytes);
    ASSERT_TRUE(whole.has_value());
    const std::size_t size = whole->data.size();
    auto exact = detail::read_export_data_entry(stored, size);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->data.text(), whole->data.text());
    EXPECT_LE(exact->data.capacity(), size + 1);
    auto under = detail::read_export_data_entry(stored, size - 1);
    ASSERT_FALSE(under.has_value());
    EXPECT_EQ(under.error(), ImportError::TooLarge);
}

TEST(OnePuxArchive, NamesThatAreNotUtf8AreReadAsCodePage437) {
    EXPECT_EQ(detail::zip_entry_name("files/caf\xC3\xA9.txt"), "files/caf\xC3\xA9.txt");  // UTF-8 kept
    EXPECT_EQ(detail::zip_entry_name("files/caf\x82.txt"), "files/caf\xC3\xA9.txt");      // 0x82 is é
    EXPECT_EQ(detail::zip_entry_name("\xE1\xFE"), "\xC3\x9F\xE2\x96\xA0");                // ß ■
}

}  // namespace
}  // namespace kestrava::vault::transfer::onepux
