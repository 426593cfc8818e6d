// The desktop entry for the links and the claim of the kestrava scheme: paths, the entry's
// text, writing only on a change, the claim's choices with a recorded runner and once with the
// real xdg-mime under a temporary data and config home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <cstdlib>

#include "shell/scheme_entry.hpp"
#include "temp_folder.hpp"

namespace kestrava::shell {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

TEST(SchemeEntry, PathTextAndWritingOnlyAChange) {
    EXPECT_EQ(scheme_entry_path(DataHomeEnv{}), std::nullopt);
    EXPECT_EQ(scheme_entry_path(DataHomeEnv{"/home/u", std::nullopt}),
              "/home/u/.local/share/applications/com.tormavelink.kestrava.desktop");
    EXPECT_EQ(scheme_entry_path(DataHomeEnv{"/home/u", "relative"}),
              "/home/u/.local/share/applications/com.tormavelink.kestrava.desktop");
    EXPECT_EQ(scheme_entry_path(DataHomeEnv{"/home/u", "/data"}),
              "/data/applications/com.tormavelink.kestrava.desktop");

    EXPECT_EQ(
        scheme_entry("/opt/Kestrava 1/kestrava-open"),
        "[Desktop Entry]\nType=Application\nName=Kestrava\nExec=\"/opt/Kestrava 1/kestrava-open\" %U\n"
        "Terminal=false\nNoDisplay=true\n"
        "MimeType=x-scheme-handler/kestrava;x-scheme-handler/otpauth;x-scheme-handler/otpauth-migration;\n");
    EXPECT_EQ(scheme_entry("/opt/a\nb"), std::nullopt);

    TempFolder dir;
    // The launcher beside the program when it is there and executable, else the program.
    EXPECT_EQ(link_launcher_path(dir / "kestrava"), (dir / "kestrava").string());
    write_file(dir / "kestrava-open", "#!/bin/sh\n");
    EXPECT_EQ(link_launcher_path(dir / "kestrava"), (dir / "kestrava").string());
    ::chmod((dir / "kestrava-open").c_str(), 0755);
    EXPECT_EQ(link_launcher_path(dir / "kestrava"), (dir / "kestrava-open").string());

    const auto path = *scheme_entry_path(DataHomeEnv{dir.path().string(), (dir / "share").string()});
    ASSERT_TRUE(write_scheme_entry(path, "first"));
    EXPECT_EQ(read_file(path), "first");
    // An unchanged entry is not written again: its old modification time stays.
    const timespec old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    ASSERT_TRUE(write_scheme_entry(path, "first"));
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000);
    ASSERT_TRUE(write_scheme_entry(path, "second"));
    EXPECT_EQ(read_file(path), "second");
    write_file(dir / "blocked", "a file where the folder should be");
    EXPECT_FALSE(write_scheme_entry(dir / "blocked" / "applications" / "x.desktop", "t"));
}

// A link planted where the link-handler entry goes is replaced by the entry: the file it pointed
// at keeps its bytes, and a link to an endless device is not read to compare.
TEST(SchemeEntry, APlantedLinkIsReplacedAndItsTargetKept) {
    TempFolder dir;
    const auto path = *scheme_entry_path(DataHomeEnv{dir.path().string(), (dir / "share").string()});
    std::filesystem::create_directories(path.parent_path());
    write_file(dir / "bashrc", "export PATH=/usr/bin\n");
    for (const std::filesystem::path& points_to : {dir / "bashrc", std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(points_to.string());
        std::filesystem::remove(path);
        std::filesystem::create_symlink(points_to, path);
        ASSERT_TRUE(write_scheme_entry(path, "entry"));
        EXPECT_EQ(read_file(dir / "bashrc"), "export PATH=/usr/bin\n");
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(read_file(path), "entry");
    }
}

TEST(SchemeEntry, ClaimsOnlyWhileNoHandlerIsSet) {
    struct Case {
        const char* name;
        std::optional<std::string> query;  // what "xdg-mime query default" answers; none: it failed
        bool claim_works;
        bool result;
        bool claimed;
    };
    const Case cases[] = {
        {"no handler set", "", true, true, true},
        {"only a line end", "\n", true, true, true},
        {"another handler set", "other.desktop\n", true, true, false},
        {"our own entry set", "com.tormavelink.kestrava.desktop\n", true, true, false},
        {"the query fails", std::nullopt, true, false, false},
        {"the claim fails", "", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> runs;
        const RunProgram run = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
            runs.push_back(args);
            if (args[1] == "query") return c.query;
            return c.claim_works ? std::optional<std::string>("") : std::nullopt;
        };
        EXPECT_EQ(claim_kestrava_scheme(run), c.result);
        ASSERT_GE(runs.size(), 1u);
        EXPECT_EQ(runs[0],
                  (std::vector<std::string>{"xdg-mime", "query", "default", "x-scheme-handler/kestrava"}));
        EXPECT_EQ(runs.size(), c.claimed ? 2u : 1u);
        if (c.claimed) {
            EXPECT_EQ(runs[1],
                      (std::vector<std::string>{"xdg-mime", "default", "com.tormavelink.kestrava.desktop",
                                                "x-scheme-handler/kestrava"}));
        }
    }
}

// With the real xdg-mime: the first claim sets our entry; a handler the user chose later stays.
TEST(SchemeEntry, RealXdgMimeUnderATemporaryHome) {
    if (QProcessEnvironment::systemEnvironment().value("PATH").isEmpty() ||
        ::access("/usr/bin/xdg-mime", X_OK) != 0)
        GTEST_SKIP() << "xdg-mime is not installed";
    TempFolder dir;
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto data = saved("XDG_DATA_HOME"), config = saved("XDG_CONFIG_HOME");
    ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const auto run = run_program_now();
    const auto restore = [&](const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    };
    restore("XDG_DATA_HOME", data);
    restore("XDG_CONFIG_HOME", config);

    const auto path = *scheme_entry_path(DataHomeEnv{dir.path().string(), (dir / "share").string()});
    ASSERT_TRUE(write_scheme_entry(path, *scheme_entry("/bin/true")));
    EXPECT_TRUE(claim_kestrava_scheme(run));
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/kestrava"}),
              "com.tormavelink.kestrava.desktop\n");
    // The one-time-code schemes are declared in the entry but never made the default: no
    // defaults list names them.
    for (const auto& list :
         {dir / "config" / "mimeapps.list", dir / "share" / "applications" / "mimeapps.list"})
        EXPECT_EQ(read_file(list).find("otpauth"), std::string::npos) << list;
    // A handler the user chose stays: the claim asks, finds it and writes nothing.
    std::filesystem::create_directories(dir / "config");
    const std::string chosen = "[Default Applications]\nx-scheme-handler/kestrava=mine.desktop\n";
    write_file(dir / "config" / "mimeapps.list", chosen);
    EXPECT_TRUE(claim_kestrava_scheme(run));
    EXPECT_EQ(read_file(dir / "config" / "mimeapps.list"), chosen);
}

}  // namespace
}  // namespace kestrava::shell
