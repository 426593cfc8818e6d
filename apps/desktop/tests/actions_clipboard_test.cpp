// Copies through the copier: secrets leave the clipboard after the delay or at lock only while
// it still holds them. First over the in-memory double, then on a real X display read back with
// xclip (the display tests run in a child of this program under xvfb-run).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <chrono>
#include <cstdlib>

#include "clipboard/clipboard_copy.hpp"
#include "i18n/translations.hpp"
#include "temp_folder.hpp"

namespace kestrava::clipboard {
namespace {

using namespace std::chrono_literals;

// The waits below are multiples of this delay, so changing it keeps their proportions.
constexpr auto kShortDelay = 150ms;

// Timers fire only while events are being processed, so a plain sleep would leave the delayed
// clear waiting. Each pass handles events for about 10 ms at most, then the elapsed time is
// checked again.
void run_events_for(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(ClipboardCopier, ClearsOnlyItsOwnSecret) {
    struct Case {
        const char* name;
        bool secret;
        bool clearing_on;
        bool other_copies_later;
        int copies;
        int clears;
        // std::nullopt means the clipboard must end up with no content at all, which is different
        // from holding an empty text.
        std::optional<std::string> left;
    };
    const Case cases[] = {
        {"a secret left alone is cleared", true, true, false, 1, 1, std::nullopt},
        {"another program's later text survives", true, true, true, 1, 0, "other"},
        {"one secret copied twice is cleared once", true, true, false, 2, 1, std::nullopt},
        {"clearing off keeps it", true, false, false, 1, 0, "pw"},
        {"a value that is not secret is never cleared", false, true, false, 1, 0, "pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboard clipboard;
        // The clipboard is declared before the copier, so it is destroyed after it. The setting is
        // passed as a callable that reads the current case.
        ClipboardCopier copier(
            clipboard, [&] { return c.clearing_on; }, kShortDelay);
        for (int i = 0; i < c.copies; ++i) copier.copy_to_clipboard(vault::SecretString("pw"), c.secret);
        // This stops the test on a wrong count, so `puts[0]` below is not read from an empty list.
        ASSERT_EQ(clipboard.puts.size(), std::size_t(c.copies));
        EXPECT_EQ(clipboard.puts[0].secret, c.secret);
        // Each secret copy made with clearing on adds its own pending clear: two copies give 2
        // here. After the wait both are gone, yet the clipboard was cleared once, because the
        // second clear finds nothing left to remove.
        EXPECT_EQ(copier.pending_clears(), c.secret && c.clearing_on ? std::size_t(c.copies) : 0u);
        // This has to happen before events run, while the clear is still pending, so that the
        // clear finds a foreign text when it comes due.
        if (c.other_copies_later) clipboard.take_by_other("other");
        // Three delays, 450 ms, leave a margin for a late timer.
        run_events_for(kShortDelay * 3);
        EXPECT_EQ(clipboard.clears, c.clears);
        EXPECT_EQ(copier.pending_clears(), 0u);
        if (c.left) {
            ASSERT_TRUE(clipboard.content);
            EXPECT_EQ(clipboard.content->view(), *c.left);
        } else {
            EXPECT_FALSE(clipboard.content);
        }
    }
}

// With a delay of one hour the timer cannot fire during the test, so a clear seen here comes from
// the lock alone.
TEST(ClipboardCopier, LockClearsTheSecretStillHeld) {
    FakeClipboard clipboard;
    ClipboardCopier copier(clipboard, {}, 1h);  // no setting: clearing is on
    copier.copy_to_clipboard(vault::SecretString("pw"), true);
    copier.clear_at_lock();
    EXPECT_EQ(clipboard.clears, 1);
    EXPECT_EQ(copier.pending_clears(), 0u);

    copier.copy_to_clipboard(vault::SecretString("pw"), true);
    clipboard.take_by_other("other");
    copier.clear_at_lock();
    // The count runs on from the first half, so still being 1 means the second lock cleared
    // nothing.
    EXPECT_EQ(clipboard.clears, 1);
    EXPECT_EQ(clipboard.content->view(), "other");
}

TEST(ClipboardCopier, NoticeOnlyForASecretWhileClearing) {
    // The locale is shared by the whole program. A failed EXPECT does not leave the function, so
    // the last line still restores it for later tests.
    const std::string saved = i18n::current_locale();
    i18n::set_current_locale("en");
    EXPECT_EQ(clear_notice(true, true), "Leaves the clipboard in 90 s");
    EXPECT_EQ(clear_notice(true, false), "");
    EXPECT_EQ(clear_notice(false, true), "");
    i18n::set_current_locale("pt-BR");
    EXPECT_EQ(clear_notice(true, true), "Sai da área de transferência em 90 s");
    i18n::set_current_locale(saved);
}

// ---- On a real display: these run only in the child that the test below starts. ----

bool in_display_child() {
    return qEnvironmentVariableIsSet("KESTRAVA_CLIPBOARD_CHILD");
}

// Runs xclip while this program keeps answering the selection requests.
struct XclipResult {
    // Stays -1 when xclip could not be started or was stopped after the time limit.
    int exit_code = -1;
    std::string out;
};
// On X11 the program that owns a selection delivers its content on request. When xclip reads what
// this process copied, a plain blocking wait would leave that request unanswered and both sides
// waiting, so event processing alternates with short waits on the process.
XclipResult xclip(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QStringLiteral("xclip"), args);
    if (!p.waitForStarted(5000)) return {};
    // A null array means there is no input to send. An empty but non-null one would still be
    // written and the channel closed, so copying an empty text stays possible.
    if (!input.isNull()) {
        p.write(input);
        // xclip reads its input to the end, so without this it would keep waiting for more.
        p.closeWriteChannel();
    }
    QElapsedTimer timer;
    timer.start();
    while (p.state() != QProcess::NotRunning && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(10);
    }
    if (p.state() != QProcess::NotRunning) {
        // The process is ended and waited for here so that the QProcess is not destroyed while it
        // still runs.
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitCode(), p.readAllStandardOutput().toStdString()};
}
// Without a target xclip asks for plain text. "TARGETS" asks for the list of formats the owner
// offers, and any other name for the content in that format.
XclipResult read_clipboard(const char* target = nullptr) {
    QStringList args{"-o", "-selection", "clipboard"};
    if (target != nullptr) args << "-t" << target;
    return xclip(args);
}
// Another program takes the clipboard (xclip keeps serving it in the background).
void other_program_copies(const char* text, const char* selection = "clipboard") {
    xclip({"-i", "-selection", selection}, text);
    run_events_for(200ms);  // our side hears that it lost the selection
}

// Skipping in SetUp keeps the test body from running, so an ordinary run without the child's
// variable does not touch the user's clipboard through these tests.
class ClipboardOnDisplay : public testing::Test {
  protected:
    void SetUp() override {
        if (!in_display_child()) GTEST_SKIP() << "runs on the display that ClipboardX11 starts";
    }
    SystemClipboard system;
};

TEST_F(ClipboardOnDisplay, SecretOffersTheHintAndLeavesThePrimarySelection) {
    // Planted first so that a copy which also wrote the primary selection would show up as a
    // changed text below.
    other_program_copies("primary before", "primary");
    system.put(vault::SecretString("p@ss wörd"), true);
    EXPECT_EQ(read_clipboard().out, "p@ss wörd");
    const std::string targets = read_clipboard("TARGETS").out;
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_NE(targets.find("org.nspasteboard.ConcealedType"), std::string::npos) << targets;
    EXPECT_NE(targets.find("org.nspasteboard.TransientType"), std::string::npos) << targets;
    EXPECT_EQ(read_clipboard("x-kde-passwordManagerHint").out, "secret");
    EXPECT_EQ(xclip({"-o", "-selection", "primary"}).out, "primary before");
    EXPECT_TRUE(system.holds(vault::SecretString("p@ss wörd")));
    // Differs from the copied text only in o for ö, so `holds` must compare the exact characters.
    EXPECT_FALSE(system.holds(vault::SecretString("p@ss word")));

    // A value that is not secret replaces the secret, and the password manager hint must go with
    // it.
    system.put(vault::SecretString("ana"), false);
    EXPECT_EQ(read_clipboard().out, "ana");
    EXPECT_EQ(read_clipboard("TARGETS").out.find("x-kde-passwordManagerHint"), std::string::npos);
    EXPECT_TRUE(system.holds(vault::SecretString("ana")));
}

TEST_F(ClipboardOnDisplay, ClearedAfterTheDelayUnlessAnotherProgramCopied) {
    ClipboardCopier copier(
        system, [] { return true; }, kShortDelay);
    copier.copy_to_clipboard(vault::SecretString("first"), true);
    run_events_for(kShortDelay * 4);
    const XclipResult emptied = read_clipboard();
    // An emptied clipboard may make xclip fail or print nothing, so either result counts as empty.
    EXPECT_TRUE(emptied.exit_code != 0 || emptied.out.empty()) << emptied.out;

    copier.copy_to_clipboard(vault::SecretString("second"), true);
    // This call alone processes events for 200 ms, longer than the 150 ms delay, so the clear can
    // already come due inside it; the wait below adds margin.
    other_program_copies("from another program");
    EXPECT_FALSE(system.holds(vault::SecretString("second")));
    run_events_for(kShortDelay * 4);
    EXPECT_EQ(read_clipboard().out, "from another program");

    // A second copier on the same clipboard with clearing off: its text must still be there after
    // four delays.
    ClipboardCopier keeping(
        system, [] { return false; }, kShortDelay);
    keeping.copy_to_clipboard(vault::SecretString("kept"), true);
    run_events_for(kShortDelay * 4);
    EXPECT_EQ(read_clipboard().out, "kept");
}

TEST_F(ClipboardOnDisplay, LockClearsOnlyThisProgramsSecret) {
    ClipboardCopier copier(system, {}, 1h);
    copier.copy_to_clipboard(vault::SecretString("ours"), true);
    copier.clear_at_lock();
    const XclipResult emptied = read_clipboard();
    EXPECT_TRUE(emptied.exit_code != 0 || emptied.out.empty()) << emptied.out;

    copier.copy_to_clipboard(vault::SecretString("ours again"), true);
    other_program_copies("theirs");
    copier.clear_at_lock();
    EXPECT_EQ(read_clipboard().out, "theirs");
}

// Starts this same program again under a virtual display with only the ClipboardOnDisplay tests
// selected. The check of the child's variable keeps a child from starting another one.
TEST(ClipboardX11, ReadBackWithXclip) {
    if (in_display_child()) GTEST_SKIP();
    if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xclip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run or xclip missing (scripts/deps installs them)";
    }
    testing_support::TempFolder dir;
    const std::string log = (dir / "child.log").string();
    // The display's own libraries keep memory to the end; the child stops on any other
    // sanitizer error all the same.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The caller's sanitizer options come first and detect_leaks=0 last, because a later option
    // overrides an earlier one: "abort_on_error=1" becomes "abort_on_error=1:detect_leaks=0". The
    // -a switch picks a free display number, so parallel runs do not collide.
    const std::string command = "KESTRAVA_CLIPBOARD_CHILD=1 QT_QPA_PLATFORM=xcb ASAN_OPTIONS='" +
                                std::string(asan != nullptr ? asan : "") +
                                ":detect_leaks=0' xvfb-run -a -s '-nolisten tcp' " +
                                QCoreApplication::applicationFilePath().toStdString() +
                                " --gtest_filter='ClipboardOnDisplay.*' >" + log + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << testing_support::read_file(log);
    // Skipped tests also give exit status 0, so the status alone does not show that anything ran.
    // The number is the count of ClipboardOnDisplay tests and must change when one is added or
    // removed.
    EXPECT_NE(testing_support::read_file(log).find("[  PASSED  ] 3 tests"), std::string::npos)
        << testing_support::read_file(log);
}

}  // namespace
}  // namespace kestrava::clipboard
