// Installing a verified archive in a temporary tree: the swap, the work folder's life, and the
// archives that must not unpack.
#include "kestrava/sync/updates/update_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kestrava/testing/waits.hpp"
#include "update_test_support.hpp"

namespace kestrava::sync::updates {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::make_tar_gz;
using testing::release_tree;
using testing::TarEntry;

// A file that cannot be opened reads as an empty string, not as an error. `has_child_named` relies
// on this when a process ends while it is being looked at.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller goes on.
    std::ofstream(p, std::ios::binary) << text;
}

class UpdateInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time apart.
        root_ = fs::temp_directory_path() / ("kestrava-install-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run with the same process id may have left its tree behind.
        fs::remove_all(root_);
        bundle_ = root_ / "opt" / "kestrava";
        // The marker is an empty file; its presence, not its content, is what makes the folder a
        // bundle.
        write_file(bundle_ / "kestrava.bundle", "");
        write_file(bundle_ / "bin" / "kestrava", "old build");
    }
    void TearDown() override {
        // A test may have taken the write permission from this folder, and without it the entries
        // inside could not be removed.
        fs::permissions(root_ / "opt", fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }
    // The number is the one the tests pass to `install_update`. The folder sits beside the bundle,
    // under the same parent.
    fs::path work() const { return root_ / "opt" / ".kestrava-update-4242"; }
    // Hidden names are listed as well, so a work folder left behind shows up. Sorting is needed
    // because directory iteration has no fixed order.
    std::vector<std::string> opt_listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "opt"))
            names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    fs::path root_;
    fs::path bundle_;
};

TEST_F(UpdateInstall, SwapsTheBundleAndLeavesNoWorkFolder) {
    // Uses the same number as the install below, so the new run meets a work folder that already
    // holds files.
    write_file(work() / "stale" / "file", "from a crashed run");
    auto entries = release_tree("new build");
    // A loose file ahead of the app's folder: the app must be found by its marker, not by being
    // the first entry. The final listing shows that the loose file is not carried over.
    entries.insert(entries.begin(), TarEntry{TarEntry::Kind::File, "README.txt", "notes", 0600});
    entries.push_back({TarEntry::Kind::Symlink, "kestrava/bin/kestrava-link", "kestrava", 0777});
    // Stored as 0666 but expected as 0644 below: write permission for group and others does not
    // survive the install.
    entries.push_back({TarEntry::Kind::File, "kestrava/licence", "text", 0666});
    const std::string archive = make_tar_gz(entries);

    ASSERT_TRUE(install_update(bundle_, bytes_of(archive), 4242).has_value());
    EXPECT_EQ(read_file(bundle_ / "bin" / "kestrava"), "new build");
    EXPECT_TRUE(fs::is_regular_file(bundle_ / "kestrava.bundle"));
    EXPECT_EQ(fs::read_symlink(bundle_ / "bin" / "kestrava-link"), "kestrava");
    // The mask keeps the nine read, write and execute bits and drops the set-id and sticky bits
    // from the comparison.
    EXPECT_EQ(fs::status(bundle_ / "bin" / "kestrava").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(bundle_ / "licence").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(opt_listing(), std::vector<std::string>{"kestrava"});
}

TEST_F(UpdateInstall, RefusedArchivesLeaveTheBundleUntouched) {
    // Adds the entries to the end of a complete release, so the archive is refused because of them
    // and not because the app is missing.
    const auto with = [](std::vector<TarEntry> extra) {
        auto entries = release_tree("new build");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return make_tar_gz(entries);
    };
    struct Case {
        const char* name;
        std::string archive;
        std::string error;
        // Rows that leave this out run with the default limits.
        UnpackLimits limits = {};
    };
    // Paths resolve from the "unpacked" folder inside the work folder. From kestrava/, the link
    // "../../../.." climbs to `root_`, so the file behind it would land at `root_`/x. In the
    // chained case "a/l" leads to "unpacked" itself, and "/../.." from there reaches opt, although
    // the text alone folds back to kestrava/. The size row unpacks 2 MiB against a limit of 1 MiB,
    // and the entry row needs `release_tree` to give more than three entries.
    const Case kCases[] = {
        {"a path climbing out", with({{TarEntry::Kind::File, "../x", "escape", 0644}}),
         "the update doesn't unpack"},
        {"a climbing path inside", with({{TarEntry::Kind::File, "kestrava/../../x", "escape", 0644}}),
         "the update doesn't unpack"},
        {"an absolute path", with({{TarEntry::Kind::File, "/tmp/kestrava-absolute-x", "escape", 0644}}),
         "the update doesn't unpack"},
        {"a symlink out, then a file through it",
         with({{TarEntry::Kind::Symlink, "kestrava/out", "../../../..", 0777},
               {TarEntry::Kind::File, "kestrava/out/x", "escape", 0644}}),
         "the update doesn't unpack"},
        {"an absolute symlink", with({{TarEntry::Kind::Symlink, "kestrava/etc", "/etc", 0777}}),
         "the update doesn't unpack"},
        // Each link stays inside as text; on disk the second one reaches through the first.
        {"a link through an earlier link",
         with({{TarEntry::Kind::Folder, "kestrava/a/", "", 0755},
               {TarEntry::Kind::Symlink, "kestrava/a/l", "../..", 0777},
               {TarEntry::Kind::Symlink, "kestrava/m", "a/l/../..", 0777}}),
         "the update doesn't unpack"},
        {"a file through an alias the release may carry",
         with({{TarEntry::Kind::Symlink, "kestrava/bin/tools", "kestrava", 0777},
               {TarEntry::Kind::File, "kestrava/bin/tools/x", "through", 0644}}),
         "the update doesn't unpack"},
        {"a link outside bin/ and lib/", with({{TarEntry::Kind::Symlink, "kestrava/docs", "bin", 0777}}),
         "the update doesn't unpack"},
        {"a link naming another folder's file",
         with({{TarEntry::Kind::Symlink, "kestrava/bin/up", "../kestrava.bundle", 0777}}),
         "the update doesn't unpack"},
        {"a link naming its own folder's parent",
         with({{TarEntry::Kind::Symlink, "kestrava/lib/up", "..", 0777}}), "the update doesn't unpack"},
        {"bytes past the limit",
         with({{TarEntry::Kind::File, "kestrava/zeros", std::string(2 << 20, '\0'), 0644}}),
         "the update doesn't unpack", UnpackLimits{.max_bytes = 1 << 20, .max_entries = 20'000}},
        {"entries past the limit", with({}), "the update doesn't unpack",
         UnpackLimits{.max_bytes = 1 << 30, .max_entries = 3}},
        {"not a tar.gz", "plain bytes", "the update doesn't unpack"},
        {"no folder with the marker",
         make_tar_gz({{TarEntry::Kind::Folder, "kestrava/", "", 0755},
                      {TarEntry::Kind::File, "kestrava.bundle", "", 0644}}),
         "the update has no app in it"},
    };
    // The bundle is not rebuilt between cases; each refusal must leave it whole for the next one.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto r = install_update(bundle_, bytes_of(c.archive), 4242, c.limits);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(read_file(bundle_ / "bin" / "kestrava"), "old build");
        // Also proves that the work folder is removed after a refusal.
        EXPECT_EQ(opt_listing(), std::vector<std::string>{"kestrava"});
        EXPECT_FALSE(fs::exists("/tmp/kestrava-absolute-x"));
        // Checks the places outside the work folder where an escaped file could land, since
        // removing the work folder would not clear those.
        EXPECT_FALSE(fs::exists(root_ / "x"));
        EXPECT_FALSE(fs::exists(root_ / "opt" / "x"));
    }
}

TEST_F(UpdateInstall, UnpacksTheVerifiedBytesWithoutWritingThemToAFile) {
    auto entries = release_tree("new build");
    entries.push_back({TarEntry::Kind::Symlink, "kestrava/lib/libkestrava.so.1", "libkestrava.so.1.2", 0777});
    const std::string archive = make_tar_gz(entries);
    std::vector<std::string> work_before_swap;
    const RenameFolder rename = [&](const fs::path& from, const fs::path& to, std::error_code& error) {
        // Looks only before the first rename, while the work folder still holds just what
        // unpacking made; by the second rename the old app has been moved in as well.
        if (work_before_swap.empty()) {
            for (const auto& e : fs::directory_iterator(work()))
                work_before_swap.push_back(e.path().filename().string());
        }
        fs::rename(from, to, error);
    };
    ASSERT_TRUE(install_update(bundle_, bytes_of(archive), 4242, {}, rename).has_value());
    // A file of the archive would let a process of this user swap it after the signature check.
    EXPECT_EQ(work_before_swap, std::vector<std::string>{"unpacked"});
    // Reads the link's text without following it, so the library it names need not exist. A link
    // to a plain name in its own folder under lib/ is allowed.
    EXPECT_EQ(fs::read_symlink(bundle_ / "lib" / "libkestrava.so.1"), "libkestrava.so.1.2");
}

TEST_F(UpdateInstall, ReadOnlyParentCannotHoldTheWorkFolder) {
    const std::string archive = make_tar_gz(release_tree("new build"));
    // Removes write permission for everyone, the owner included; `TearDown` gives it back.
    fs::permissions(root_ / "opt", fs::perms(0555));
    // A privileged run writes through the mode; the proc file system refuses everyone.
    const bool privileged = ::access((root_ / "opt").c_str(), W_OK) == 0;
    // Here the folder beside the app would have to be created directly in /proc, which fails even
    // for root.
    const fs::path bundle = privileged ? fs::path("/proc/kestrava") : bundle_;
    const auto r = install_update(bundle, bytes_of(archive), 4242);
    ASSERT_FALSE(r.has_value());
    // The system's own reason follows the colon and differs between the two paths, so only the
    // start is fixed.
    EXPECT_TRUE(r.error().starts_with("can't write beside the app: ")) << r.error();
    // The mode still allows reading, so the old app can be checked before `TearDown` restores the
    // folder.
    EXPECT_EQ(read_file(bundle_ / "bin" / "kestrava"), "old build");
}

TEST_F(UpdateInstall, AFailedSwapPutsTheOldAppBackOrKeepsItInTheWorkFolder) {
    const std::string archive = make_tar_gz(release_tree("new build"));
    // The old app waits under this name during the swap, and the last error message has to give
    // the full path to it.
    const std::string kept = (work() / "previous").string();
    struct Case {
        const char* name;
        // Entry n decides the n-th rename; a call past the end would be carried out for real.
        std::vector<bool> fails;  // by rename: the app aside, the new app in, the app back
        std::string error;
        std::vector<std::string> beside;  // what the bundle's folder holds afterwards
    };
    // {true} stops at the first rename, so there is nothing to undo. {false, true, false} moves
    // the old app aside, fails to put the new one in and moves the old one back. With a third
    // failure the work folder has to stay, because it now holds the only copy of the old app.
    const Case kCases[] = {
        {"the app can't be moved aside",
         {true},
         "can't replace the app: Device or resource busy",
         {"kestrava"}},
        {"the new app can't go in; the old one goes back",
         {false, true, false},
         "can't put the new app in place: Device or resource busy",
         {"kestrava"}},
        // Neither the new nor the old app is in place: the old one stays where it is, never deleted.
        {"the way back fails too",
         {false, true, true},
         "can't put the new app in place: Device or resource busy (the previous app is kept in " + kept + ")",
         {".kestrava-update-4242"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Counts from zero for each case, so the indexes match that case's `fails`.
        std::size_t call = 0;
        const RenameFolder rename = [&](const fs::path& from, const fs::path& to, std::error_code& error) {
            const bool fail = call < c.fails.size() && c.fails[call];
            ++call;
            if (fail) {
                // Nothing is moved, so the tree stays as it would if the system had refused. The
                // code's text, "Device or resource busy", ends up in the expected messages.
                error = std::make_error_code(std::errc::device_or_resource_busy);
            } else {
                fs::rename(from, to, error);
            }
        };
        const auto r = install_update(bundle_, bytes_of(archive), 4242, {}, rename);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        // Shows that no rename was skipped and none was tried beyond those listed, such as a way
        // back after the first one failed.
        EXPECT_EQ(call, c.fails.size());
        EXPECT_EQ(opt_listing(), c.beside);
        // After a failed way back the bundle's path is empty and the old app has to be in the work
        // folder, with its content unchanged.
        const fs::path old_app = fs::exists(bundle_) ? bundle_ : work() / "previous";
        EXPECT_EQ(read_file(old_app / "bin" / "kestrava"), "old build");
        // Puts the tree back for the next case; the app has to be moved out before the work folder
        // is deleted.
        if (!fs::exists(bundle_)) fs::rename(work() / "previous", bundle_);
        fs::remove_all(work());
    }
}

TEST_F(UpdateInstall, BundleWithoutAFolderIsRefused) {
    // A bare relative name has an empty parent path, so there is no folder in which to place the
    // work folder.
    const auto r = install_update("kestrava", bytes_of(make_tar_gz(release_tree("x"))), 4242);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the app has no folder");
}

TEST_F(UpdateInstall, FindsTheBundleOnlyBesideItsMarker) {
    // "dev" has the bin folder but no marker, and "odd" has the marker but keeps the program in
    // libexec. Both the marker and the bin folder are needed for a match.
    write_file(root_ / "dev" / "bin" / "kestrava", "");
    write_file(root_ / "odd" / "kestrava.bundle", "");
    write_file(root_ / "odd" / "libexec" / "kestrava", "");
    EXPECT_EQ(find_bundle(bundle_ / "bin" / "kestrava"), bundle_);
    EXPECT_EQ(find_bundle(root_ / "dev" / "bin" / "kestrava"), std::nullopt);
    EXPECT_EQ(find_bundle(root_ / "odd" / "libexec" / "kestrava"), std::nullopt);
    // An installed program without a marker above it and an empty path both give no bundle, not an
    // error.
    EXPECT_EQ(find_bundle("/usr/bin/kestrava"), std::nullopt);
    EXPECT_EQ(find_bundle(""), std::nullopt);
}

TEST(UpdateRelaunch, WaitsForTheOldProcessThenStartsTheBundle) {
    struct Case {
        bool hidden;
        std::vector<std::string> tail;
    };
    const Case kCases[] = {{false, {"/opt/kestrava/bin/kestrava"}},
                           {true, {"/opt/kestrava/bin/kestrava", "--start-hidden"}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.hidden);
        // `kill -0` sends no signal and only tests whether the process exists. The "sh" after the
        // script fills $0, so 4242 becomes $1; `shift` drops it, and `exec "$@"` turns the shell
        // into the program with its remaining arguments. Passing the path as an argument of its
        // own spares it any quoting.
        std::vector<std::string> expected{
            "/bin/sh", "-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; shift; exec \"$@\"", "sh",
            "4242"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(relaunch_command(4242, "/opt/kestrava", c.hidden), expected);
    }
}

// Whether `pid` has a child running `name` (the shell's `sleep` between its checks of the pid).
bool has_child_named(pid_t pid, const std::string& name) {
    // The kernel lists the child pids of the main thread here, separated by spaces.
    std::istringstream children(
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    // Extraction fails at the end of the list, which ends the loop.
    for (pid_t child = 0; children >> child;) {
        std::string comm = read_file("/proc/" + std::to_string(child) + "/comm");
        // The kernel ends the name with a newline. A child that is already gone reads as empty and
        // does not match.
        if (comm == name + "\n") return true;
    }
    return false;
}

TEST(UpdateRelaunch, TheScriptRunsTheProgramOnlyAfterThePidEnds) {
    // A child that lives until the test lets it go stands in for the old process; the script
    // must wait for it.
    const fs::path dir = fs::temp_directory_path() / ("kestrava-relaunch-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    write_file(dir / "bundle" / "bin" / "kestrava",
               "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/../started\"\n");
    fs::permissions(dir / "bundle" / "bin" / "kestrava", fs::perms(0755));
    // The pipe keeps the first child alive: its read returns only once every copy of the write end
    // is closed.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t old = ::fork();
    // The child closes its own copy of the write end first, or it would wait for itself.
    if (old == 0) {
        ::close(hold[1]);
        char byte = 0;
        (void)::read(hold[0], &byte, 1);  // returns once the test closes its end
        ::_exit(0);
    }
    ::close(hold[0]);
    const auto args = relaunch_command(old, dir / "bundle", true);
    // These pointers refer into the strings of `args`, which must stay unchanged until `execv` has
    // run. The cast is needed because `execv` takes pointers to non-const characters.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // `execv` finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    const pid_t shell = ::fork();
    // The write end must be closed here too. The shell would keep an inherited copy open across
    // `execv`, so the old process would never end while the shell waits for it.
    if (shell == 0) {
        ::close(hold[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Once the shell sleeps between two checks of the live pid it has decided to wait; a script
    // that did not wait has started the program by then or soon after.
    const fs::path started = dir / "bundle" / "started";
    // Either event ends the wait, so a script that starts the program too early is caught by the
    // check below instead of running into the time limit.
    EXPECT_TRUE(testing_support::wait_until_polled(
        [&] { return fs::exists(started) || has_child_named(shell, "sleep"); }, std::chrono::seconds(10),
        {"the relaunch shell sleeping between its checks"}));
    EXPECT_FALSE(fs::exists(started));
    ::close(hold[1]);
    // The order of the two waits matters. An ended child stays visible to `kill -0` until its
    // parent collects it, so the shell would go on looping if it were waited for first.
    int status = 0;
    ::waitpid(old, &status, 0);
    ::waitpid(shell, &status, 0);
    // `status` now holds the second result. `exec` keeps the process id, so this is the exit
    // status of the started program itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Read after the program has ended, so the line is complete. The pid and the program path must
    // not appear among the arguments.
    EXPECT_EQ(read_file(started), "--start-hidden\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrava::sync::updates
