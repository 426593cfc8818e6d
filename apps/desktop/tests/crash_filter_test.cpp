// The crash-report filter: the switch, the scrubbing of texts and of the event's fields.
#include "crash/crash_filter.hpp"

#include <gtest/gtest.h>

namespace kestrava::crash {
namespace {

TEST(CrashFilter, ScrubText) {
    const std::optional<std::string> home = "/home/ana";
    struct Case {
        const char* name;
        const char* text;
        // None means that no home folder is replaced, which is what home_for_filter gives for "/".
        std::optional<std::string> home;
        const char* want;
    };
    const Case cases[] = {
        {"home folder", "could not open /home/ana/.local/share/x", home, "could not open ~/.local/share/x"},
        {"home of one character", "open /x", std::nullopt, "open /x"},
        {"url", "fetch https://example.com/a failed", home, "fetch [url] failed"},
        {"email", "sent to ana.souza@example.com.br ok", home, "sent to [email] ok"},
        {"leading at", "@handle.x stays", home, "@handle.x stays"},
        {"no dot after at", "ana@localhost stays", home, "ana@localhost stays"},
        {"punctuation before at", "..@x.y stays", home, "..@x.y stays"},
        {"two spaces", "a  b", home, "a  b"},
        {"tab joins the url", "word\thttp://x.y end", home, "[url] end"},
        {"account key", "key C1-ABCD23-EFGH45-JKLM67-NPQR89-STUV23 leaked", home, "key [secret] leaked"},
        {"hex key", "k=00112233445566778899aabbccddeeff", home, "[secret]"},
        {"library path kept", "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6", home,
         "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"},
        {"plain words", "index out of range", home, "index out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scrub_text(c.text, c.home), c.want);
    }
    // A home of "/" must count as none, or the slashes of unrelated paths would turn into "~".
    // "/h" is long enough to be kept.
    EXPECT_EQ(home_for_filter("/"), std::nullopt);
    EXPECT_EQ(home_for_filter(std::nullopt), std::nullopt);
    EXPECT_EQ(home_for_filter("/h"), "/h");
}

// Plants a recognisable value in the fields the filter must clear or scrub, beside harmless ones
// that must come through, so one event serves both the dropping and the stripping test.
CrashEvent sample() {
    CrashEvent e;
    e.level = "fatal";
    e.release = "0.9.0";
    e.server_name = "ana-laptop";
    e.user = "ana";
    e.request = "GET /";
    e.breadcrumbs = {"clicked"};
    e.extra = {{"password", "hunter2"}};
    e.tags = {{"panic.location", "src/a.cpp:3"}};
    e.contexts = {{"app", {{"x", "1"}}}, {"device", {{"y", "2"}}}, {"os", {{"name", "Linux"}}}};
    e.message = "failed for /home/ana/vault.sqlite";
    e.logentry = LogEntry{"mail ana@example.com", {"secret-param"}};
    // The home folder sits in the absolute path and a value in the variables; function and file
    // name carry nothing personal and are expected back unchanged.
    Frame f{"open_vault", "kestrava", "vault.cpp", "/home/ana/src/vault.cpp", {{"key", "0xdeadbeef"}}};
    e.exceptions = {Exception{"Panic", "kestrava::vault", "at https://x.y/z", std::vector<Frame>{f}}};
    e.debug_images = {DebugImage{"/home/ana/bin/kestrava"}};
    return e;
}

TEST(CrashFilter, DropsEverythingWhileOff) {
    crash_reports_on = false;
    EXPECT_EQ(filter_crash_report(sample(), "/home/ana"), std::nullopt);
}

TEST(CrashFilter, StripsPersonalData) {
    crash_reports_on = true;
    auto out = filter_crash_report(sample(), "/home/ana");
    // The switch is shared by the whole process, so it goes back off before the first ASSERT,
    // which could leave the test early.
    crash_reports_on = false;
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->server_name || out->user || out->request);
    EXPECT_TRUE(out->breadcrumbs.empty());
    EXPECT_TRUE(out->extra.empty());
    // Of the three contexts in sample(), app and device go and os stays.
    EXPECT_EQ(out->contexts.size(), 1u);
    EXPECT_TRUE(out->contexts.contains("os"));
    EXPECT_EQ(out->message, "failed for ~/vault.sqlite");
    EXPECT_EQ(out->logentry->message, "mail [email]");
    // Parameters are removed outright, while the message beside them is scrubbed and kept.
    EXPECT_TRUE(out->logentry->params.empty());
    const auto& ex = out->exceptions.at(0);
    EXPECT_EQ(ex.value, "at [url]");
    EXPECT_EQ(ex.module, "kestrava::vault");
    const auto& frame = ex.stacktrace->at(0);
    EXPECT_TRUE(frame.vars.empty());
    EXPECT_EQ(frame.abs_path, "~/src/vault.cpp");
    EXPECT_EQ(frame.function, "open_vault");
    EXPECT_EQ(frame.filename, "vault.cpp");
    EXPECT_EQ(out->debug_images.at(0).code_file, "~/bin/kestrava");
    EXPECT_EQ(out->tags.at("panic.location"), "src/a.cpp:3");
    EXPECT_EQ(out->release, "0.9.0");
}

}  // namespace
}  // namespace kestrava::crash
