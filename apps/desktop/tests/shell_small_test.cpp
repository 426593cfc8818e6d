// Region of a locale tag, the autostart entry and its quoting, and the panic hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "crash/panic_hook.hpp"
#include "settings/prefs.hpp"
#include "shell/open_at_login.hpp"
#include "shell/region.hpp"
#include "shell/shell_setup.hpp"
#include "temp_folder.hpp"

namespace kestrava::shell {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// Table-driven and file-system checks of three helpers: reading a region out of a locale tag,
// managing the entry that starts the app at login, and the terminate hook. The login tests pass a
// LoginEnv by value and work inside a TempFolder, while the FirstStart tests go through the
// process environment and a settings file on disk. Steps within a test build on each other, since
// a later check often reads the entry an earlier call wrote. The panic tests run in a child
// process, so they judge only its stderr and exit code.
TEST(Region, OfTag) {
    struct Case {
        const char* tag;
        std::optional<std::string> want;
    };
    // Script subtags and trailing parts are passed over, so "zh-Hans-CN" gives CN, and a numeric
    // region such as 419 gives nothing. A tag of exactly two letters is upper-cased whole ("pt"
    // gives PT), but "en.UTF-8" and "de@euro" give nothing: the two-letter rule looks at the whole
    // tag, not at what is left once a suffix is cut.
    const Case cases[] = {
        {"pt-BR", "BR"},
        {"en_US", "US"},
        {"zh-Hans-CN", "CN"},
        {"de-DE@collation=phonebook", "DE"},
        {"fr-CA-x-priv", "CA"},
        {"en-us", "US"},
        {"es-419", std::nullopt},
        {"en.UTF-8", std::nullopt},
        {"br", "BR"},
        {"pt", "PT"},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"en_GB.UTF-8", "GB"},
        {"de@euro", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, as one EXPECT_EQ serves the whole table.
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(region_of_tag(c.tag), c.want);
    }
}

TEST(Region, Detect) {
    const std::vector<std::string> en{"en"}, pt{"pt"}, brazil{"es-419", "pt-BR"}, empty_first{"", "en-US"},
        none{};
    EXPECT_EQ(detect_region(std::string_view("es-419"), brazil), "BR");  // falls through to the languages
    // A region in the first argument wins over the language list, which would have given BR.
    EXPECT_EQ(detect_region(std::string_view("en-GB"), brazil), "GB");
    EXPECT_EQ(detect_region(std::nullopt, en), "EN");           // a two-byte tag is taken whole
    EXPECT_EQ(detect_region(std::nullopt, empty_first), "US");  // the walk ends at the empty entry: fallback
    EXPECT_EQ(detect_region(std::nullopt, none), "US");
    const std::vector<std::string> portuguese_no_region{"pt-419"};
    // Portuguese without a usable region falls back to BR, not to the general US. This differs
    // from the bare tag "pt", which region_of_tag reads as PT.
    EXPECT_EQ(detect_region(std::nullopt, portuguese_no_region), "BR");
}

TEST(OpenAtLogin, ExecQuoting) {
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> want;
    };
    // Two layers of escaping apply, and the C++ literals add a third. A backslash in the path is
    // doubled for the quoted argument and doubled again for the entry's string value, so one
    // becomes four; a double quote becomes two backslashes and the quote. A percent sign is
    // doubled but does not itself call for quotes, whereas a space, an apostrophe or an ampersand
    // does. Control characters are refused, not escaped.
    const Case cases[] = {
        {"plain", "/usr/bin/kestrava", "/usr/bin/kestrava"},
        {"space", "/opt/my apps/kestrava", "\"/opt/my apps/kestrava\""},
        {"quote", "/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"dollar and backtick", "/opt/$x`y", "\"/opt/\\\\$x\\\\`y\""},
        {"backslash", "/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
        {"percent", "/opt/100%/k", "/opt/100%%/k"},
        {"percent quoted", "/opt/100% k", "\"/opt/100%% k\""},
        {"single quote", "/opt/it's", "\"/opt/it's\""},
        {"ampersand", "/opt/a&b", "\"/opt/a&b\""},
        {"newline refused", "/opt/a\nExec=evil", std::nullopt},
        {"tab refused", "/opt/a\tb", std::nullopt},
        {"escape refused", "/opt/a\x1b", std::nullopt},
        {"delete refused", "/opt/a\x7f", std::nullopt},
        {"utf-8 kept", "/opt/café/kestrava", "/opt/café/kestrava"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exec_argument(c.path), c.want);
        // What an entry names reads back as the path it was written for.
        if (c.want) {
            // Only paths with an expected argument get here, because the dereference needs an
            // entry to have been made.
            EXPECT_EQ(entry_program(*autostart_entry(c.path)), c.path);
        }
    }
    EXPECT_EQ(entry_program("[Desktop Entry]\nName=Kestrava\n"), std::nullopt) << "no Exec line";
    EXPECT_EQ(entry_program("[Desktop Entry]\nExec=\"/opt/open quote\n"), std::nullopt) << "no closing quote";
}

TEST(OpenAtLogin, PathAndSwitching) {
    TempFolder dir;
    const std::string home = dir.path().string();
    // With neither a home nor a config folder there is no place for an entry.
    EXPECT_EQ(launch_agent_path(LoginEnv{}), std::nullopt);
    EXPECT_EQ(launch_agent_path(LoginEnv{home, std::nullopt, std::nullopt}),
              dir.path() / ".config/autostart/com.tormavelink.kestrava.desktop");
    // A relative config folder is ignored, and the path falls back to .config under home.
    EXPECT_EQ(launch_agent_path(LoginEnv{home, "relative", std::nullopt}),
              dir.path() / ".config/autostart/com.tormavelink.kestrava.desktop");
    const LoginEnv env{home, home + "/cfg", std::nullopt};
    const auto path = dir.path() / "cfg/autostart/com.tormavelink.kestrava.desktop";
    EXPECT_EQ(launch_agent_path(env), path);

    ASSERT_TRUE(set_open_at_login(true, env, std::string("/opt/my apps/kestrava")));
    EXPECT_EQ(read_file(path),
              "[Desktop Entry]\nType=Application\nName=Kestrava\n"
              "Exec=\"/opt/my apps/kestrava\" --start-hidden\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Written as it stands, the newline would end the quoted value and start a second Exec line.
    const auto refused = set_open_at_login(true, env, std::string("/opt/x\nExec=/bin/evil"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LoginError::UnsafePath);
    EXPECT_NE(read_file(path).find("\"/opt/my apps/kestrava\""), std::string::npos);  // nothing written
    // Switching on needs a program path to write; switching off, below, does not.
    EXPECT_EQ(set_open_at_login(true, env, std::nullopt).error().kind, LoginError::NotFound);
    EXPECT_TRUE(set_open_at_login(false, env, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(set_open_at_login(false, env, std::nullopt));  // twice is fine
    // Even switching off fails when the environment gives no location, unlike switching off an
    // entry that is already gone.
    EXPECT_EQ(set_open_at_login(false, LoginEnv{}, std::nullopt).error().kind, LoginError::NotFound);
}

// A link planted where the autostart entry goes is replaced by the entry: the file it pointed at
// keeps its bytes.
TEST(OpenAtLogin, APlantedLinkIsReplacedAndItsTargetKept) {
    TempFolder dir;
    const std::string home = dir.path().string();
    const LoginEnv env{home, home + "/cfg", std::nullopt};
    const auto path = *launch_agent_path(env);
    // The link needs its parent folder to exist; set_open_at_login has not run yet to make one.
    std::filesystem::create_directories(path.parent_path());
    write_file(dir / "bashrc", "export PATH=/usr/bin\n");
    std::filesystem::create_symlink(dir / "bashrc", path);
    ASSERT_TRUE(set_open_at_login(true, env, std::string("/opt/kestrava")));
    // A write that followed the link would have put the entry's text in this file.
    EXPECT_EQ(read_file(dir / "bashrc"), "export PATH=/usr/bin\n");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_NE(read_file(path).find("Exec=/opt/kestrava --start-hidden"), std::string::npos)
        << read_file(path);
}

TEST(OpenAtLogin, MountedImagesSkipTheFirstStart) {
    const LoginEnv plain{"/home/u", std::nullopt, std::nullopt};
    EXPECT_FALSE(runs_from_mounted_image(std::string("/usr/bin/kestrava"), plain));
    EXPECT_TRUE(runs_from_mounted_image(std::string("/tmp/.mount_KestraXYZ/usr/bin/kestrava"), plain));
    EXPECT_TRUE(runs_from_mounted_image(std::string("/Volumes/Kestrava/kestrava"), plain));
    EXPECT_TRUE(runs_from_mounted_image(std::string("/x/AppTranslocation/y/kestrava"), plain));
    // The same path was not a mounted image above; the third LoginEnv value alone changes the
    // answer.
    EXPECT_TRUE(runs_from_mounted_image(std::string("/usr/bin/kestrava"),
                                        LoginEnv{"/home/u", std::nullopt, "/home/u/K.AppImage"}));
}

// Reports through stderr instead of storing calls, since the death test's parent process cannot
// see the child's memory.
class RecordingClient : public crash::PanicClient {
  public:
    void set_tag(std::string_view key, std::string_view value) override {
        // A string_view need not end in a null byte, so the length is passed as the precision.
        std::fprintf(stderr, "tag %.*s=%.*s\n", int(key.size()), key.data(), int(value.size()), value.data());
    }
    void flush() override { std::fprintf(stderr, "flushed\n"); }
};

// A terminate handler must not return. Exit code 3 lets the parent tell this ending from an abort.
void previous_handler() {
    std::fprintf(stderr, "previous ran\n");
    std::_Exit(3);
}

TEST(PanicHookDeathTest, TagsTheLocationFlushesAndCallsThePreviousHandler) {
    // The previous handler is set before the hook is installed, so that the hook has it to call.
    // Both happen inside the child, which leaves the test process's own handler alone. The pattern
    // also fixes the order: message, location tag, flush, previous handler.
    EXPECT_EXIT(
        {
            std::set_terminate(previous_handler);
            crash::install_panic_hook(std::make_shared<RecordingClient>());
            crash::panic("the theme built into the app loads");
        },
        testing::ExitedWithCode(3),
        "kestrava: the theme built into the app loads\ntag panic.location=.*shell_small_test.cpp:[0-9]+\n"
        "flushed\nprevious ran");
    // Without a client there is nothing to tag or flush, yet the previous handler must still run.
    EXPECT_EXIT(
        {
            std::set_terminate(previous_handler);
            crash::install_panic_hook(nullptr);
            std::terminate();
        },
        testing::ExitedWithCode(3), "previous ran");
    const auto here = std::source_location::current();
    EXPECT_EQ(crash::location_text(here), std::string(here.file_name()) + ":" + std::to_string(here.line()));
}

TEST(FirstStart, WritesTheAutostartEntryOnce) {
    TempFolder dir;
    const auto settings = dir / "settings.json";
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    // An inherited value must not make the result depend on how the tests were launched.
    unsetenv("APPIMAGE");
    // No settings file exists yet, so the step counts as not done; the call writes the entry and
    // records the step.
    set_up_open_at_login(settings, settings::load_settings(settings).openAtLoginSet);
    const auto path = dir / "cfg/autostart/com.tormavelink.kestrava.desktop";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_NE(read_file(path).find(" --start-hidden\n"), std::string::npos);
    // Loaded again from disk, which shows the flag was saved and not just held in memory.
    EXPECT_TRUE(settings::load_settings(settings).openAtLoginSet);
    std::filesystem::remove(path);
    set_up_open_at_login(
        settings,
        settings::load_settings(settings).openAtLoginSet);  // the step is done: a removed entry stays removed
    EXPECT_FALSE(std::filesystem::exists(path));
}

// After an update removed the copy an entry names, the next start names this program again;
// an entry for a program that is still there, or one that does not read, stays as it is.
TEST(FirstStart, AnEntryNamingAProgramNoLongerThereIsWrittenAgain) {
    TempFolder dir;
    const auto settings = dir / "settings.json";
    settings::Prefs prefs;  // the step was done before
    // Having a settings file takes this test past the first-start step, which the test above shows
    // running when there is none.
    ASSERT_TRUE(settings::save_settings(prefs, settings));
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    unsetenv("APPIMAGE");
    const auto path = dir / "cfg/autostart/com.tormavelink.kestrava.desktop";
    const auto program = own_program_path();
    ASSERT_TRUE(program);
    std::filesystem::create_directories(dir / "other/bin");
    std::filesystem::create_directories(path.parent_path());
    // An empty file is enough for an entry to count as naming a program that is there.
    write_file(dir / "other/bin/kestrava", "");
    struct Case {
        const char* name;
        std::string entry;
        bool rewritten;
    };
    // The first row names a path that was never created, and its space also sends it through the
    // quoting. The row without an Exec line shows that an unreadable entry is not taken for a
    // stale one.
    const Case cases[] = {
        {"a removed copy",
         *autostart_entry((dir / ".kestrava-update-41/old/bin/kestrava (deleted)").string()), true},
        {"a program still there", *autostart_entry((dir / "other/bin/kestrava").string()), false},
        {"no Exec line", "[Desktop Entry]\nName=Kestrava\n", false},
        {"this program", *autostart_entry(*program), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites what the previous row left, so the rows do not depend on each other.
        write_file(path, c.entry);
        set_up_open_at_login(settings, settings::load_settings(settings).openAtLoginSet);
        // For "this program" both outcomes are the same text, so that row checks the content, not
        // whether a write took place.
        EXPECT_EQ(read_file(path), c.rewritten ? *autostart_entry(*program) : c.entry);
    }
    // A missing entry is treated differently from a stale one: it reads as the user's choice and
    // is not restored.
    std::filesystem::remove(path);
    set_up_open_at_login(settings, settings::load_settings(settings).openAtLoginSet);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a removed entry stays removed";
}

}  // namespace
}  // namespace kestrava::shell
