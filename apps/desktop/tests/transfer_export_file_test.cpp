// Saving an export over a path the user chose: a new file and a replaced one end 0600 with the
// new bytes; a write that fails part way (the file size limit) leaves an earlier file's bytes and
// mode as they were and no temporary file beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "temp_folder.hpp"
#include "transfer/export/export_file.hpp"

namespace kestrava::transfer::exporting {
namespace {

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::size_t entries(const std::filesystem::path& folder) {
    return std::size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(ExportFile, NewAndReplacedFilesEndPrivate) {
    testing_support::TempFolder folder;
    const auto fresh = folder.path() / "kestrava-backup.json";
    const std::string bytes = "{\"format\": \"kestrava-backup\"}";
    ASSERT_TRUE(save_export_file(fresh, bytes).has_value());
    EXPECT_EQ(contents(fresh), bytes);
    EXPECT_EQ(mode_of(fresh), 0600u);

    const auto earlier = folder.path() / "passwords.csv";
    std::ofstream(earlier) << "old";
    ASSERT_EQ(::chmod(earlier.c_str(), 0644), 0);
    ASSERT_TRUE(save_export_file(earlier, std::string_view("type,title\n")).has_value());
    EXPECT_EQ(contents(earlier), "type,title\n");
    EXPECT_EQ(mode_of(earlier), 0600u);
    EXPECT_EQ(entries(folder.path()), 2u) << "no temporary file is left";
}

TEST(ExportFile, AFailedWriteKeepsTheEarlierFile) {
    testing_support::TempFolder folder;
    const auto earlier = folder.path() / "kestrava-backup.json";
    std::ofstream(earlier) << "the earlier backup";
    ASSERT_EQ(::chmod(earlier.c_str(), 0640), 0);

    // A full disk, as the process sees it: no file may grow past 4 KiB.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(64 * 1024, 'x');
    const auto saved = save_export_file(earlier, big);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved.has_value());
    EXPECT_EQ(contents(earlier), "the earlier backup");
    EXPECT_EQ(mode_of(earlier), 0640u);
    EXPECT_EQ(entries(folder.path()), 1u) << "the temporary file is removed";
}

TEST(ExportFile, AMissingFolderIsAnError) {
    testing_support::TempFolder folder;
    EXPECT_FALSE(
        save_export_file(folder.path() / "gone" / "passwords.csv", std::string_view("x")).has_value());
    EXPECT_EQ(entries(folder.path()), 0u);
}

}  // namespace
}  // namespace kestrava::transfer::exporting
