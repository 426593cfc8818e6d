// Reading a chosen import file: the format decided by content, the size cap checked before
// reading, and which failure each kind of bad file gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestrava/vault/transfer/backup_file.hpp"
#include "transfer/import_read.hpp"
#include "transfer_import_support.hpp"

namespace kestrava::transfer {
namespace {

using testing_support::onepux_document;
using testing_support::stored_zip;
using testing_support::TempFolder;
using testing_support::write_bytes;

constexpr std::string_view kBitwarden =
    R"({"encrypted":false,"folders":[],"items":[{"type":1,"name":"Mail","login":{"username":"ana","password":"pw","uris":[{"uri":"https://mail.example"}]}}]})";

struct ReadCase {
    const char* name;
    std::string bytes;
    // Expected: a source for Parsed, "password" for NeedsPassword, else the failure.
    std::optional<ImportSource> source;
    bool needs_password = false;
    std::optional<ImportError> error;
};

std::string backup_text() {
    std::vector<vault::Item> none;
    auto doc = vault::transfer::seal_backup(none, "pw", vault::KdfParams{64, 1, 1});
    EXPECT_TRUE(doc.has_value());
    return doc ? *doc : std::string();
}

// A stop asked for before the read ends gives nothing but the stop, whatever the format.
TEST(ImportRead, AStoppedReadGivesOnlyTheStop) {
    std::string bitwarden = R"({"items":[)";
    for (int i = 0; i < 2000; ++i) bitwarden += std::string(i ? "," : "") + R"({"type":2,"name":"n"})";
    bitwarden += "]}";
    const std::string one_password =
        onepux_document(std::vector<std::pair<std::string, std::string>>(2000, {"Mail", "ana"}));
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"csv", testing_support::csv_of(3000)},
        {"bitwarden", bitwarden},
        {"1pux", stored_zip({{"export.data", one_password}})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        std::stop_source stop;
        EXPECT_TRUE(std::holds_alternative<ReadParsed>(
            read_import_bytes(vault::SecretString(bytes), 1, stop.get_token())));
        stop.request_stop();
        EXPECT_TRUE(std::holds_alternative<ReadStopped>(
            read_import_bytes(vault::SecretString(bytes), 1, stop.get_token())));
    }
}

TEST(ImportRead, DecidesTheFormatByContent) {
    const std::string zip_doc = onepux_document({{"Mail", "ana"}});
    const std::string archive =
        stored_zip({{"export.attributes", "{}"}, {"export.data", zip_doc}, {"files/a.pdf", "x"}});
    const std::vector<ReadCase> cases = {
        {"csv", std::string(testing_support::csv_of(2)), ImportSource::Csv, false, std::nullopt},
        // Three bytes of the zip signature are text, so the CSV reader refuses them as its own.
        {"pk3 to csv", "PK\x03", std::nullopt, false, ImportError::Unrecognized},
        {"bitwarden after mark and blank lines", "\xEF\xBB\xBF\n\r\n  \n" + std::string(kBitwarden),
         ImportSource::Bitwarden, false, std::nullopt},
        {"backup with mark", "\xEF\xBB\xBF" + backup_text(), std::nullopt, true, std::nullopt},
        {"1pux", archive, ImportSource::OnePassword, false, std::nullopt},
        {"zip without export.data", stored_zip({{"other.txt", "hello"}}), std::nullopt, false,
         ImportError::Unrecognized},
        {"cut 1pux", archive.substr(0, archive.size() - 30), std::nullopt, false, ImportError::Invalid},
        {"not utf-8", "name,url\n\xFF\xFE,x\n", std::nullopt, false, ImportError::Unrecognized},
        {"encrypted bitwarden", R"({"encrypted":true,"passwordProtected":true,"items":[]})", std::nullopt,
         false, ImportError::Encrypted},
        // Damaged files of a known format are damaged, not of another format.
        {"cut backup", backup_text().substr(0, 120), std::nullopt, false, ImportError::Invalid},
        {"cut bitwarden", std::string(kBitwarden.substr(0, kBitwarden.size() - 10)), std::nullopt, false,
         ImportError::Invalid},
        {"deep bitwarden",
         R"({"items":[{"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}]}", std::nullopt,
         false, ImportError::Invalid},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "export";
        write_bytes(path, c.bytes);
        auto outcome = read_import_file(path);
        if (c.source) {
            auto* parsed = std::get_if<ReadParsed>(&outcome);
            ASSERT_NE(parsed, nullptr);
            EXPECT_EQ(parsed->result.source, *c.source);
            EXPECT_FALSE(parsed->result.items.empty());
        } else if (c.needs_password) {
            auto* backup = std::get_if<ReadNeedsPassword>(&outcome);
            ASSERT_NE(backup, nullptr);
            // Handed on exactly as read, the mark included.
            EXPECT_EQ(backup->bytes.view(), c.bytes);
        } else {
            auto* failed = std::get_if<ReadFailed>(&outcome);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->error, c.error);
        }
    }
}

TEST(ImportRead, OnePuxCountsAttachmentsAndTagsNothingWithOneVault) {
    const std::string archive = stored_zip({{"export.data", onepux_document({{"Mail", "ana"}})},
                                            {"files/a.pdf", "x"},
                                            {"files/b.png", "y"},
                                            {"files/", ""}});
    auto outcome = read_import_bytes(vault::SecretString(archive), 1'700'000'000'000);
    auto* parsed = std::get_if<ReadParsed>(&outcome);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->result.attachments, 2u);
    ASSERT_EQ(parsed->result.items.size(), 1u);
    EXPECT_TRUE(parsed->result.items[0].tags.empty());
}

TEST(ImportRead, MissingPathIsUnreadable) {
    TempFolder folder;
    auto outcome = read_import_file(folder / "nothing-here.csv");
    ASSERT_TRUE(std::holds_alternative<ReadFailed>(outcome));
    EXPECT_EQ(std::get<ReadFailed>(outcome).error, ImportError::Unreadable);
}

// Exactly the cap is read; one byte more is refused from the size alone. Sparse files keep the
// test cheap on disk; the one at the cap is read whole and handed to the CSV reader.
TEST(ImportRead, SizeCapIsCheckedBeforeReading) {
    TempFolder folder;
    const auto at_cap = folder / "at-cap.csv";
    const auto over = folder / "over.csv";
    write_bytes(at_cap, "");
    write_bytes(over, "");
    std::filesystem::resize_file(at_cap, vault::transfer::kMaxImportBytes);
    std::filesystem::resize_file(over, vault::transfer::kMaxImportBytes + 1);

    auto too_large = read_import_file(over);
    ASSERT_TRUE(std::holds_alternative<ReadFailed>(too_large));
    EXPECT_EQ(std::get<ReadFailed>(too_large).error, ImportError::TooLarge);

    // The one at the cap starts with a byte that is never UTF-8: read whole, then refused at
    // once as not an export (which keeps the test quick).
    {
        std::fstream out(at_cap, std::ios::in | std::ios::out | std::ios::binary);
        out.write("\xFF", 1);
    }
    auto read = read_import_file(at_cap);
    ASSERT_TRUE(std::holds_alternative<ReadFailed>(read));
    EXPECT_EQ(std::get<ReadFailed>(read).error, ImportError::Unrecognized);
}

}  // namespace
}  // namespace kestrava::transfer
