// settings.json: exact bytes, defaults, every malformed case and damaged member, the reading at
// start, and readers racing a writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "settings/prefs.hpp"
#include "temp_folder.hpp"

namespace kestrava::settings {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// The exact text, with no newline after the closing brace. It has fifteen members: pinned has no
// value in this record, so it gets no line at all, while language and installId are written as
// null.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"language\": null,\n"
    "  \"appearance\": \"dark\",\n"
    "  \"quickUnlock\": true,\n"
    "  \"automaticUpdates\": true,\n"
    "  \"betaUpdates\": false,\n"
    "  \"lockAfter\": \"oneHour\",\n"
    "  \"lockWithComputer\": true,\n"
    "  \"passwordEvery\": \"twoWeeks\",\n"
    "  \"clearClipboard\": true,\n"
    "  \"submitAfterFill\": true,\n"
    "  \"usageAnalytics\": true,\n"
    "  \"crashReports\": true,\n"
    "  \"installId\": null,\n"
    "  \"onboardingPending\": false,\n"
    "  \"openAtLoginSet\": false\n"
    "}";

TEST(SettingsFile, DefaultRecordBytes) {
    // A byte comparison, so member order, the two-space indent and the spelling of each
    // enumeration value are all fixed here, not just the meaning of the JSON.
    EXPECT_EQ(serialize_settings(default_prefs()), kDefaultFile);
    // default_prefs() is not the same record as a plain Prefs{}: openAtLoginSet is false here and
    // true there. Tests below rely on the difference to tell a whole default record from an object
    // whose keys are missing.
    EXPECT_FALSE(default_prefs().openAtLoginSet);
}

TEST(SettingsFile, EveryFieldChangedBytes) {
    // Starts from the missing-key defaults. Appearance is left alone because other values of it
    // read back as dark.
    Prefs p;
    p.language = "pt-BR";
    p.quickUnlock = false;
    p.automaticUpdates = false;
    p.betaUpdates = true;
    p.lockAfter = LockAfter::Never;
    p.lockWithComputer = false;
    p.passwordEvery = PasswordEvery::Month;
    p.clearClipboard = false;
    p.submitAfterFill = false;
    p.usageAnalytics = false;
    p.crashReports = false;
    // Raw bytes instead of parse_uuid, so the writer's formatting is checked on its own: 0x12,
    // 0x3e, 0x45, 0x67 must come out as 123e4567, with hyphens after bytes 4, 6, 8 and 10.
    p.installId = InstallId{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x42, 0xd3,
                            0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
    p.onboardingPending = true;
    p.openAtLoginSet = true;
    // Pinned has three states: unset, true and false. An explicit false must still be written, as
    // a sixteenth member, which also puts a comma after openAtLoginSet.
    p.pinned = false;
    const std::string expected =
        "{\n"
        "  \"language\": \"pt-BR\",\n"
        "  \"appearance\": \"dark\",\n"
        "  \"quickUnlock\": false,\n"
        "  \"automaticUpdates\": false,\n"
        "  \"betaUpdates\": true,\n"
        "  \"lockAfter\": \"never\",\n"
        "  \"lockWithComputer\": false,\n"
        "  \"passwordEvery\": \"month\",\n"
        "  \"clearClipboard\": false,\n"
        "  \"submitAfterFill\": false,\n"
        "  \"usageAnalytics\": false,\n"
        "  \"crashReports\": false,\n"
        "  \"installId\": \"123e4567-e89b-42d3-a456-426614174000\",\n"
        "  \"onboardingPending\": true,\n"
        "  \"openAtLoginSet\": true,\n"
        "  \"pinned\": false\n"
        "}";
    EXPECT_EQ(serialize_settings(p), expected);
    // Reading back must give both a value and an equal record, so a member that is written but not
    // read would fail here.
    EXPECT_EQ(parse_settings(expected), p);
}

TEST(SettingsFile, LanguageEscaping) {
    Prefs p;
    // One quote, one backslash, one newline and the two UTF-8 bytes of an accented e. The first
    // three need a JSON escape; the last two must pass through as they are.
    p.language = "a\"b\\c\n\xC3\xA9";
    const std::string text = serialize_settings(p);
    EXPECT_NE(text.find("\"language\": \"a\\\"b\\\\c\\n\xC3\xA9\","), std::string::npos) << text;
    EXPECT_EQ(parse_settings(text), p);
}

TEST(SettingsFile, MissingAndEmptyFilesGiveDefaults) {
    TempFolder dir;
    // In each of these three cases there is no object to read, so the result is default_prefs()
    // with openAtLoginSet false, unlike the text {} which leaves it true.
    EXPECT_EQ(load_settings(dir / "settings.json"), default_prefs());
    write_file(dir / "settings.json", "");
    EXPECT_EQ(load_settings(dir / "settings.json"), default_prefs());
    // A folder at the path can't be read as a file; loading it must still return the defaults and
    // not throw.
    std::filesystem::create_directory(dir / "folder.json");
    EXPECT_EQ(load_settings(dir / "folder.json"), default_prefs());
}

TEST(SettingsFile, AcceptedForms) {
    Prefs all_defaults;  // the missing-key defaults: openAtLoginSet true
    Prefs with_id = all_defaults;
    // The accepted spellings of the id below must all reduce to these same sixteen bytes.
    with_id.installId = parse_uuid("123e4567-e89b-42d3-a456-426614174000");
    Prefs quick_off = all_defaults;
    quick_off.quickUnlock = false;
    Prefs pinned = all_defaults;
    pinned.pinned = true;
    Prefs lang = all_defaults;
    lang.language = "fr";
    struct Case {
        const char* name;
        const char* text;
        Prefs expected;
    };
    // Unknown keys are skipped whatever they hold, and the repeated "x" shows that a duplicate
    // among them does no harm: quickUnlock after it is still read.
    const Case cases[] = {
        {"empty object", "{}", all_defaults},
        {"whitespace around", " \t\r\n{}\n\n ", all_defaults},
        {"light reads as dark", R"({"appearance":"light"})", all_defaults},
        {"system reads as dark", R"({"appearance":"system"})", all_defaults},
        {"unknown keys of any kind", R"({"x":1,"y":{"a":[1,{"b":null}]},"x":"again","quickUnlock":false})",
         quick_off},
        {"upper-case id", R"({"installId":"123E4567-E89B-42D3-A456-426614174000"})", with_id},
        {"id without hyphens", R"({"installId":"123e4567e89b42d3a456426614174000"})", with_id},
        {"braced id", R"({"installId":"{123e4567-e89b-42d3-a456-426614174000}"})", with_id},
        {"urn id", R"({"installId":"urn:uuid:123e4567-e89b-42d3-a456-426614174000"})", with_id},
        {"pinned", R"({"pinned":true})", pinned},
        {"any language text", R"({"language":"fr"})", lang},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_settings(c.text);
        // Fatal, because the next line dereferences the result; the trace names the case that
        // stopped the loop.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.expected);
    }
}

// A text that is not one JSON object tells nothing: the whole default record, not a mixture.
TEST(SettingsFile, TextsThatAreNotOneObjectGiveTheWholeDefaultRecord) {
    // Each text also turns quickUnlock off, so a mixture would show.
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"trailing text", R"({"quickUnlock":false} x)"},
        {"second value", R"({"quickUnlock":false}{})"},
        {"truncated", R"({"quickUnlock":false,"crashRep)"},
        {"array", R"([{"quickUnlock":false}])"},
        {"bare string", R"("quickUnlock")"},
        {"byte-order mark", "\xEF\xBB\xBF{\"quickUnlock\":false}"},
        {"comment", "{\"quickUnlock\":false /* no */}"},
        {"invalid UTF-8", "{\"quickUnlock\":false,\"language\":\"\xFF\"}"},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both parsers return nothing for such a text, which leaves the choice of a fallback to
        // the caller; load_settings below is the one that fills in default_prefs().
        EXPECT_FALSE(parse_settings(c.text));
        EXPECT_FALSE(read_settings_text(c.text));
        write_file(dir / "settings.json", c.text);
        EXPECT_EQ(load_settings(dir / "settings.json"), default_prefs());
    }
}

// Every member changed from its default, both switches of what leaves the computer off.
Prefs every_member_changed() {
    // Serves as the base record for the damage tests: since its values differ from the defaults, a
    // member wrongly reset shows up in a comparison. Appearance is the exception and stays at its
    // default.
    Prefs p;
    p.language = "pt-BR";
    p.quickUnlock = false;
    p.automaticUpdates = false;
    p.betaUpdates = true;
    p.lockAfter = LockAfter::FiveMinutes;
    p.lockWithComputer = false;
    p.passwordEvery = PasswordEvery::Month;
    p.clearClipboard = false;
    p.submitAfterFill = false;
    p.usageAnalytics = false;
    p.crashReports = false;
    p.installId = parse_uuid("123e4567-e89b-42d3-a456-426614174000");
    p.onboardingPending = true;
    // False is the changed value here, since a new Prefs starts with true. It equals what
    // default_prefs() holds.
    p.openAtLoginSet = false;
    // Must be set, not left empty: an unset pinned is not written, and with_member would then find
    // no line to damage.
    p.pinned = false;
    return p;
}

// The file's line of one member, its value replaced.
std::string with_member(std::string text, const std::string& key, const std::string& value) {
    // Includes the serializer's indent, quotes and colon, so it matches only text written by
    // serialize_settings and not the same word elsewhere in the file.
    const std::string start = "  \"" + key + "\": ";
    const std::size_t at = text.find(start);
    // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void. The
    // early return below keeps replace from being called with npos, which would throw.
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) return text;
    // Even the last member's line ends in a newline, since the closing brace stands on its own
    // line.
    std::size_t end = text.find('\n', at);
    // Leaves the comma out of the replaced range so the JSON stays well formed; the last member
    // has none. For appearance and the value 5, the six characters "dark" with their quotes go and
    // the line becomes "appearance": 5, with its comma.
    if (text[end - 1] == ',') --end;
    return text.replace(at + start.size(), end - at - start.size(), value);
}

// One damaged member of each kind goes back to its missing-key default; every other member
// keeps what the file says, so the switches turned off stay off.
TEST(SettingsFile, OneDamagedMemberKeepsEveryOther) {
    const Prefs base = every_member_changed();
    const Prefs missing;  // the missing-key defaults
    struct Case {
        const char* name;
        const char* key;
        std::string value;
        // Applies to the expected record what the reader should do with this one damaged member.
        // The lambdas capture nothing, so they convert to a plain function pointer.
        void (*expect)(Prefs&, const Prefs& missing);
    };
    // No case uses null for language or installId, because null is how an unset one is written.
    // Values of the right type but outside the allowed set, such as "twoHours", count as damage
    // just like a wrong type.
    const Case cases[] = {
        {"number for appearance", "appearance", "5",
         [](Prefs& p, const Prefs& m) { p.appearance = m.appearance; }},
        {"number for language", "language", "5", [](Prefs& p, const Prefs& m) { p.language = m.language; }},
        {"object for language", "language", "{}", [](Prefs& p, const Prefs& m) { p.language = m.language; }},
        {"null for quickUnlock", "quickUnlock", "null",
         [](Prefs& p, const Prefs& m) { p.quickUnlock = m.quickUnlock; }},
        {"string for automaticUpdates", "automaticUpdates", "\"false\"",
         [](Prefs& p, const Prefs& m) { p.automaticUpdates = m.automaticUpdates; }},
        {"number for betaUpdates", "betaUpdates", "1",
         [](Prefs& p, const Prefs& m) { p.betaUpdates = m.betaUpdates; }},
        {"lockAfter outside its values", "lockAfter", "\"twoHours\"",
         [](Prefs& p, const Prefs& m) { p.lockAfter = m.lockAfter; }},
        {"boolean for lockAfter", "lockAfter", "true",
         [](Prefs& p, const Prefs& m) { p.lockAfter = m.lockAfter; }},
        {"array for lockWithComputer", "lockWithComputer", "[false]",
         [](Prefs& p, const Prefs& m) { p.lockWithComputer = m.lockWithComputer; }},
        {"passwordEvery outside its values", "passwordEvery", "\"day\"",
         [](Prefs& p, const Prefs& m) { p.passwordEvery = m.passwordEvery; }},
        {"number for clearClipboard", "clearClipboard", "0",
         [](Prefs& p, const Prefs& m) { p.clearClipboard = m.clearClipboard; }},
        {"null for submitAfterFill", "submitAfterFill", "null",
         [](Prefs& p, const Prefs& m) { p.submitAfterFill = m.submitAfterFill; }},
        {"bad install id", "installId", "\"123e4567-e89b-42d3-a456-42661417400\"",
         [](Prefs& p, const Prefs& m) { p.installId = m.installId; }},
        {"number for installId", "installId", "7",
         [](Prefs& p, const Prefs& m) { p.installId = m.installId; }},
        {"string for onboardingPending", "onboardingPending", "\"yes\"",
         [](Prefs& p, const Prefs& m) { p.onboardingPending = m.onboardingPending; }},
        {"null for openAtLoginSet", "openAtLoginSet", "null",
         [](Prefs& p, const Prefs& m) { p.openAtLoginSet = m.openAtLoginSet; }},
        {"null pinned", "pinned", "null", [](Prefs& p, const Prefs& m) { p.pinned = m.pinned; }},
        // The switches that send something away read as off instead.
        {"string for usageAnalytics", "usageAnalytics", "\"off\"",
         [](Prefs& p, const Prefs&) { p.usageAnalytics = false; }},
        {"number for crashReports", "crashReports", "0",
         [](Prefs& p, const Prefs&) { p.crashReports = false; }},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = with_member(serialize_settings(base), c.key, c.value);
        // Guards the case itself: if the replacement changed nothing, the reading would prove
        // nothing about damage.
        ASSERT_NE(text, serialize_settings(base));
        // Begins with everything the file says, then changes only the damaged member, so the
        // comparison also covers all the members that must be kept.
        Prefs expected = base;
        c.expect(expected, missing);
        const auto read = read_settings_text(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->prefs, expected);
        EXPECT_EQ(read->damaged, 1u);
        write_file(dir / "settings.json", text);
        const Prefs loaded = load_settings(dir / "settings.json");
        EXPECT_EQ(loaded, expected);
        // Both switches are on in the default record, so falling back to it because of damage
        // elsewhere would turn them on against the file. The damaged switch itself is left out
        // here, as the comparison above already covers it.
        if (std::string_view(c.key) != "usageAnalytics") {
            EXPECT_FALSE(loaded.usageAnalytics);
        }
        if (std::string_view(c.key) != "crashReports") {
            EXPECT_FALSE(loaded.crashReports);
        }
    }
}

// A key given twice has no one value: that member is damaged, whichever copy came first.
TEST(SettingsFile, ADuplicatedMemberIsDamaged) {
    struct Case {
        const char* name;
        const char* text;
        Prefs expected;
    };
    Prefs quick_off;
    quick_off.quickUnlock = false;
    Prefs quick_off_lock_never = quick_off;
    quick_off_lock_never.lockAfter = LockAfter::Never;
    Prefs quick_off_no_reports = quick_off;
    quick_off_no_reports.crashReports = false;
    // In the last case the repeated key is pinned, which falls back to unset, while lockAfter,
    // given once, keeps "never". In the first two crashReports disagrees with itself and reads as
    // off, not as its default of on.
    const Case cases[] = {
        {"boolean twice", R"({"quickUnlock":false,"crashReports":true,"crashReports":false})",
         quick_off_no_reports},
        {"three times", R"({"quickUnlock":false,"crashReports":false,"crashReports":false,"crashReports":1})",
         quick_off_no_reports},
        {"enumeration twice", R"({"lockAfter":"never","quickUnlock":false,"pinned":true,"pinned":false})",
         quick_off_lock_never},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_settings_text(c.text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->prefs, c.expected);
        // Damage is counted by member and not by copy: crashReports given three times still counts
        // as one.
        EXPECT_EQ(read->damaged, 1u);
    }
}

// A switch that sends something away is on only when the file plainly says so: damaged, of
// another type or given twice with different values it reads as off, at load and at start, and
// the start says the settings were reset; given twice alike it reads as that value.
TEST(SettingsFile, AnOptInSwitchThatDoesNotReadIsOff) {
    struct Case {
        const char* name;
        // Each entry is raw JSON text, so "true" is the boolean and "\"true\"" is a string. More
        // than one entry repeats the key.
        std::vector<const char*> values;  // the member's values in the file, in order
        bool on;
        std::uint32_t damaged;
    };
    // The type decides and not the wording, so a text "true" or the number 1 leaves the switch
    // off. Repeats are fine only while every copy is the same boolean; one null after two trues is
    // enough to turn it off.
    const Case cases[] = {
        {"true", {"true"}, true, 0},
        {"false", {"false"}, false, 0},
        {"a text yes", {"\"yes\""}, false, 1},
        {"a text false", {"\"false\""}, false, 1},
        {"a text true", {"\"true\""}, false, 1},
        {"null", {"null"}, false, 1},
        {"zero", {"0"}, false, 1},
        {"one", {"1"}, false, 1},
        {"an object", {"{}"}, false, 1},
        {"an array", {"[true]"}, false, 1},
        {"true twice", {"true", "true"}, true, 0},
        {"false twice", {"false", "false"}, false, 0},
        {"true three times", {"true", "true", "true"}, true, 0},
        {"true then false", {"true", "false"}, false, 1},
        {"false then true", {"false", "true"}, false, 1},
        {"true then a text", {"true", "\"true\""}, false, 1},
        {"a text then true", {"\"yes\"", "true"}, false, 1},
        {"true twice then null", {"true", "true", "null"}, false, 1},
    };
    TempFolder dir;
    for (const char* key : {"usageAnalytics", "crashReports"}) {
        const std::string other = std::string_view(key) == "crashReports" ? "usageAnalytics" : "crashReports";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.name);
            // The other switch says true once, plainly: it stays on whatever this one holds.
            std::string text = R"({"quickUnlock":false,")" + other + R"(":true)";
            // For crashReports and the values true, false this gives
            // {"quickUnlock":false,"usageAnalytics":true,"crashReports":true,"crashReports":false}.
            for (const char* value : c.values) text += std::string(",\"") + key + "\":" + value;
            text += "}";
            const auto read = read_settings_text(text);
            ASSERT_TRUE(read);
            const Prefs& p = read->prefs;
            EXPECT_EQ(std::string_view(key) == "crashReports" ? p.crashReports : p.usageAnalytics, c.on);
            EXPECT_TRUE(std::string_view(key) == "crashReports" ? p.usageAnalytics : p.crashReports);
            // The default is true, so false shows that the rest of the file was kept and the
            // default record was not substituted.
            EXPECT_FALSE(p.quickUnlock);
            EXPECT_EQ(read->damaged, c.damaged);
            write_file(dir / "settings.json", text);
            const Prefs loaded = load_settings(dir / "settings.json");
            // The checks above were made on p, so equality carries them over to the path that goes
            // through a file.
            EXPECT_EQ(loaded, p);
            const auto at_start = read_settings_at_start(dir / "settings.json");
            EXPECT_EQ(at_start.prefs, p);
            // Reset means that something in the file was not taken as written, even a single
            // member. It doesn't mean the whole record went back to the defaults.
            EXPECT_EQ(at_start.reset, c.damaged > 0);
        }
    }
}

TEST(SettingsFile, SaveRewritesKnownKeysOnly) {
    TempFolder dir;
    const auto path = dir / "nested" / "settings.json";
    std::filesystem::create_directories(path.parent_path());
    // Three things a save must normalise: an appearance that reads as dark, a key that isn't
    // known, and an id in upper case without hyphens.
    write_file(path, R"({"appearance":"light","extra":true,"installId":"123E4567E89B42D3A456426614174000"})");
    auto p = load_settings(path);
    // An empty pinned must leave its line out altogether, not write null, which would read back as
    // damage.
    p.pinned = std::nullopt;
    ASSERT_TRUE(save_settings(p, path));
    const std::string text = read_file(path);
    // Unknown keys are not carried through the record, so loading and saving drops them from the
    // file for good.
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"appearance\": \"dark\""), std::string::npos);
    EXPECT_NE(text.find("\"installId\": \"123e4567-e89b-42d3-a456-426614174000\""), std::string::npos);
    EXPECT_EQ(text.find("pinned"), std::string::npos);
    // One newline after the opening brace and one after each member, 1 + 15 = 16, with none after
    // the closing brace. A pinned line would make it 17.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);  // fifteen members
    // The temporary file is written beside the target, and a successful save must leave none
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "settings.tmp"));
}

TEST(SettingsFile, SaveCreatesFoldersAndReportsFailure) {
    TempFolder dir;
    Prefs p;
    p.quickUnlock = false;
    // Neither folder exists yet, so the save has to create both levels.
    ASSERT_TRUE(save_settings(p, dir / "a" / "b" / "settings.json"));
    EXPECT_EQ(load_settings(dir / "a" / "b" / "settings.json"), p);

    // A regular file now stands where the parent folder should be, so no folder can be created
    // there and the save must return the error instead of throwing.
    write_file(dir / "plain", "x");
    auto failed = save_settings(p, dir / "plain" / "settings.json");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::errc::not_a_directory);
}

TEST(SettingsFile, InterruptedWriteKeepsTheOldSettings) {
    // A crash mid-write leaves only a partial temporary file; the settings stay as they were.
    TempFolder dir;
    Prefs p;
    // Differs from the defaults, so a load that fell back to them would be noticed.
    p.crashReports = false;
    ASSERT_TRUE(save_settings(p, dir / "settings.json"));
    // Stands in for the crash: the name must be the one save_settings uses for its temporary file,
    // and the text stops in the middle of null.
    write_file(dir / "settings.tmp", "{\n  \"language\": nu");
    EXPECT_EQ(load_settings(dir / "settings.json"), p);
    // The next save overwrites the leftover.
    p.betaUpdates = true;
    // The record has changed since the first save, so the load below shows that new content
    // arrived and not just the old file left in place.
    ASSERT_TRUE(save_settings(p, dir / "settings.json"));
    EXPECT_EQ(load_settings(dir / "settings.json"), p);
}

TEST(SettingsFile, ReadersRacingAWriterNeverSeeDefaults) {
    TempFolder dir;
    const auto path = dir / "settings.json";
    Prefs a;
    // Both records differ from the defaults here, so a reader that finds the file missing or cut
    // short gets a record equal to neither a nor b and is counted as bad.
    a.quickUnlock = false;
    a.crashReports = false;
    Prefs b = a;
    b.language = std::string(4000, 'x');  // a long file, so a partial write would be likely
    // Must come before the readers start: until the file exists, a load rightly gives the defaults
    // and would be counted as bad.
    ASSERT_TRUE(save_settings(a, path));

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        // The readers use the path, both records and the counters by reference, so they must be
        // joined before these locals go away.
        readers.emplace_back([&] {
            while (!done.load()) {
                auto got = load_settings(path);
                if (got != a && got != b) ++bad;
                ++reads;
            }
        });
    }
    // Even rounds write the long record and odd rounds the short one, so the file's size changes
    // with every save.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(save_settings(i % 2 ? a : b, path));
    // The readers loop until they see this, so it has to be set before the joins or they would
    // never return.
    done = true;
    for (auto& t : readers) t.join();
    // Without at least one read, a count of zero bad ones would say nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

// A settings file that exists but gives no record is moved aside whole, keeping its mode; a
// good one, or none, is left alone. An earlier file set aside is never replaced.
TEST(SettingsFile, UnreadableFilesAreSetAside) {
    // Valid JSON whose value alone fills the limit. The 14 characters before it and 2 after put
    // the file 16 bytes over, so only its size can be the reason to refuse it.
    std::string big = "{\"language\": \"" + std::string(kMaxSettingsBytes, 'x') + "\"}";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> place;
        bool set_aside;
    };
    const Case cases[] = {
        {"missing", [](const auto&) {}, false},
        {"valid", [](const auto& p) { write_file(p, "{\"quickUnlock\": false}"); }, false},
        {"not JSON", [](const auto& p) { write_file(p, "{\"quickUnlock\": fals"); }, true},
        {"empty", [](const auto& p) { write_file(p, ""); }, true},
        {"over 1 MiB", [&](const auto& p) { write_file(p, big); }, true},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto path = dir / "settings.json";
        c.place(path);
        const bool existed = std::filesystem::exists(path);
        // 0640 differs from the 0600 that a save gives, so finding it on the moved file shows that
        // the mode came along. A missing path is skipped because setting permissions on it would
        // throw.
        if (existed) std::filesystem::permissions(path, std::filesystem::perms(0640));
        // Stays empty for a folder, whose content is not compared later.
        const std::string before = std::filesystem::is_regular_file(path) ? read_file(path) : "";
        testing::internal::CaptureStderr();
        set_aside_unreadable_settings(path);
        const std::string err = testing::internal::GetCapturedStderr();
        const auto aside = dir / "settings.json.unreadable";
        EXPECT_EQ(std::filesystem::exists(aside), c.set_aside);
        // A valid file stays in place, an unreadable one is gone from its path, and a missing one
        // is not created.
        EXPECT_EQ(std::filesystem::exists(path), existed && !c.set_aside);
        if (c.set_aside) {
            EXPECT_EQ(err, "kestrava: the settings file " + path.string() +
                               " could not be read; it was moved to " + aside.string() + "\n");
            EXPECT_EQ(testing_support::mode_of(aside), 0640u);
            if (std::filesystem::is_regular_file(aside)) {
                EXPECT_EQ(read_file(aside), before);
            }
            // The next one goes beside it.
            write_file(path, "also damaged");
            // Captured only to keep the second message out of the test's output; its text was
            // checked above.
            testing::internal::CaptureStderr();
            set_aside_unreadable_settings(path);
            (void)testing::internal::GetCapturedStderr();
            // The plain name is taken by the first file, so the second gets a number added.
            EXPECT_EQ(read_file(dir / "settings.json.unreadable.1"), "also damaged");
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // Over the limit reads as the default record, without reading it all.
    TempFolder dir;
    write_file(dir / "settings.json", big);
    EXPECT_EQ(load_settings(dir / "settings.json"), default_prefs());
}

// The one reading at start: a file that reads keeps its record; one with a damaged member keeps
// every other and says the settings were reset; one that cannot be read at all is set aside
// untouched and gives the default record, also saying so.
TEST(SettingsFile, ReadingAtStartSaysWhenTheSettingsWereReset) {
    const Prefs base = every_member_changed();
    const std::string good = serialize_settings(base);
    // Appearance in base is already at its missing-key default, so resetting it gives base again.
    // That is why the damaged case below expects base and differs from the whole one only in
    // reset.
    const std::string damaged = with_member(good, "appearance", "5");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> place;
        Prefs expected;
        bool reset;
        bool set_aside;
    };
    // Reset and set_aside are separate: one damaged member sets the first but leaves the file in
    // place. The pipe and the link are refused for what they are, the pipe without waiting for a
    // writer and the link although its target holds a good record.
    const Case cases[] = {
        {"missing", [](const auto&) {}, default_prefs(), false, false},
        {"whole", [&](const auto& p) { write_file(p, good); }, base, false, false},
        {"one damaged member", [&](const auto& p) { write_file(p, damaged); }, base, true, false},
        {"not JSON", [](const auto& p) { write_file(p, "{\"crashReports\": fals"); }, default_prefs(), true,
         true},
        {"over 1 MiB",
         [&](const auto& p) {
             // Every other member stays readable, so getting the default record shows that an
             // oversized file is refused whole.
             write_file(p, with_member(good, "language", '"' + std::string(kMaxSettingsBytes, 'x') + '"'));
         },
         default_prefs(), true, true},
        {"a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, default_prefs(), true,
         true},
        {"a link to a good file",
         [&](const auto& p) {
             write_file(p.parent_path() / "elsewhere.json", good);
             std::filesystem::create_symlink(p.parent_path() / "elsewhere.json", p);
         },
         default_prefs(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto path = dir / "settings.json";
        c.place(path);
        testing::internal::CaptureStderr();
        const SettingsAtStart start = read_settings_at_start(path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(start.prefs, c.expected);
        EXPECT_EQ(start.reset, c.reset);
        // symlink_status looks at the entry itself and doesn't follow it, so a link that was moved
        // counts as the link and not as its target.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / "settings.json.unreadable")),
                  c.set_aside);
        // A message is printed exactly when a file was moved. A damaged member alone is reported
        // through reset and prints nothing.
        EXPECT_EQ(err.empty(), !c.set_aside) << err;
        if (c.set_aside) {
            // The link itself has to be gone from the path; elsewhere.json, its target, is not
            // what is being checked.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
            // The next start finds no file and says nothing more.
            const SettingsAtStart next = read_settings_at_start(path);
            EXPECT_EQ(next.prefs, default_prefs());
            EXPECT_FALSE(next.reset);
        }
    }
}

// The data folder's files are this user's alone.
TEST(SettingsFile, WrittenForThisUserOnly) {
    TempFolder dir;
    // With this mask a file created with the usual 0666 would come out as 0644, so 0600 can only
    // result from the save asking for it. The mask belongs to the whole process, hence the old one
    // is kept and put back at the end.
    const mode_t old_mask = ::umask(0022);
    ASSERT_TRUE(save_settings(every_member_changed(), dir / "settings.json"));
    EXPECT_EQ(testing_support::mode_of(dir / "settings.json"), 0600u);
    // Opens the existing file to others, to show that a rewrite sets the mode again and does not
    // inherit it from the file it replaces.
    std::filesystem::permissions(dir / "settings.json", std::filesystem::perms(0644));
    ASSERT_TRUE(save_settings(default_prefs(), dir / "settings.json"));
    EXPECT_EQ(testing_support::mode_of(dir / "settings.json"), 0600u) << "a rewrite too";
    ::umask(old_mask);
}

TEST(SettingsValues, PeriodsInSeconds) {
    EXPECT_EQ(lock_after_seconds(LockAfter::OneMinute), 60u);
    EXPECT_EQ(lock_after_seconds(LockAfter::FourHours), 14400u);
    // No number stands for never: callers get an empty value and must handle it apart from the
    // periods.
    EXPECT_EQ(lock_after_seconds(LockAfter::Never), std::nullopt);
    EXPECT_EQ(password_every_seconds(PasswordEvery::Week), 604800u);
    EXPECT_EQ(password_every_seconds(PasswordEvery::TwoWeeks), 1209600u);
    // A month is a fixed 30 days, 30 × 86400 = 2592000, whatever the calendar says; the weeks
    // above are 7 and 14 days of the same length.
    EXPECT_EQ(password_every_seconds(PasswordEvery::Month), 2592000u);
}

}  // namespace
}  // namespace kestrava::settings
