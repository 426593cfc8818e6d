// The usage record and its file: the newest ten uses, the exact file form, a writer killed
// mid-save, and a data folder that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "command/actions/usage_record.hpp"
#include "temp_folder.hpp"

namespace kestrava::command::actions {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// The bytes count up from the seed, so id_of(0x10) prints as 10111213-1415-1617-1819-1a1b1c1d1e1f.
// Two seeds always give different ids, because the first byte is the seed itself.
vault::ItemId id_of(std::uint8_t seed) {
    vault::ItemId id;
    for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(seed + i);
    return id;
}

TEST(UsageRecord, ElevenUsesKeepTheNewestTenInTheFile) {
    TempFolder dir;
    UsageRecord record(dir / "data" / "usage.json");  // the folder is made on the first use
    // Eleven uses at 1000 to 11000 go past the limit of ten, so the oldest, 1000, drops out and
    // the saved list starts at 2000.
    for (std::int64_t t = 1; t <= 11; ++t) record.record_use(id_of(0x10), t * 1000);
    // A second item has its own list, and a time below zero is kept and written as it is.
    record.record_use(id_of(0x40), -5);
    EXPECT_EQ(
        read_file(dir / "data" / "usage.json"),
        "{\"10111213-1415-1617-1819-1a1b1c1d1e1f\":[2000,3000,4000,5000,6000,7000,8000,9000,10000,11000],"
        "\"40414243-4445-4647-4849-4a4b4c4d4e4f\":[-5]}");
    EXPECT_EQ(testing_support::mode_of(dir / "data" / "usage.json"), 0600u);

    // A second record on the same path knows only what load() reads, so equal tables show that the
    // file holds everything the first one had in memory.
    UsageRecord again(dir / "data" / "usage.json");
    again.load();
    EXPECT_EQ(again.table(), record.table());
}

TEST(UsageRecord, ReadsOnlyTheWholeForm) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"empty object", "{}", true},
        {"one item", "{\"10111213-1415-1617-1819-1a1b1c1d1e1f\":[1,2]}", true},
        {"not an object", "[]", false},
        {"a name that is no identifier", "{\"x\":[1]}", false},
        {"a braced identifier", "{\"{10111213-1415-1617-1819-1a1b1c1d1e1f}\":[1]}", false},
        {"a time that is no integer", "{\"10111213-1415-1617-1819-1a1b1c1d1e1f\":[1.5]}", false},
        {"cut short", "{\"10111213-1415-1617-1819-1a1b1c1d1e1f\":[1,", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_usage_json(c.text).has_value(), c.ok);
    }
}

TEST(UsageRecord, AWriterKilledMidSaveLeavesAWholeFile) {
    TempFolder dir;
    const auto file = dir / "usage.json";
    {
        // The file has to exist before the first round: a child killed before its first save then
        // still leaves a whole file to parse.
        UsageRecord seed(file);
        seed.record_use(id_of(1), 1);
    }
    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves this branch. Its loop has no end, so it cannot run on into the
        // parent's checks, and only the kill stops it.
        if (child == 0) {
            UsageRecord record(file);
            record.load();
            // Many items make each save long enough to be cut in the middle.
            for (std::int64_t t = 0;; ++t) record.record_use(id_of(static_cast<std::uint8_t>(t % 200)), t);
        }
        // The wait grows from 500 µs in round 0 to 17,300 µs in round 24, so the kills land at
        // different points of the child's work.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * round));
        kill(child, SIGKILL);
        // Waiting for the child's end makes sure that no writer is left when the file is read, and
        // leaves no zombie behind.
        waitpid(child, nullptr, 0);
        SCOPED_TRACE(round);
        const std::string text = read_file(file);
        EXPECT_TRUE(parse_usage_json(text).has_value()) << text.substr(0, 200);
    }
}

TEST(UsageRecord, AnUnwritableFolderIsReportedAndTheUseStillCounts) {
    TempFolder dir;
    // A plain file in the folder's place makes the save fail with "Not a directory". Unlike
    // permission bits, this also stops a test that runs as root.
    write_file(dir / "blocker", "a file where the data folder should be");
    UsageRecord record(dir / "blocker" / "usage.json");
    testing::internal::CaptureStderr();
    record.record_use(id_of(7), 42);
    record.record_use(id_of(7), 43);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "kestrava: could not save usage.json: Not a directory\n"
              "kestrava: could not save usage.json: Not a directory\n");
    // Both uses stay in memory although neither save worked, and each failed save reported its own
    // line.
    EXPECT_EQ(record.table().at(id_of(7)), (std::vector<std::int64_t>{42, 43}));
}

}  // namespace
}  // namespace kestrava::command::actions
