// A real `kestrava` whose settings.json did not read cleanly (a member of the wrong kind; both
// opt-in switches read as on, their default): nothing leaves before the person has seen the
// notice that the settings were reset. With no account the notice has nowhere to show, so the
// whole run sends nothing: neither "app_opened" to the stand-in nor the crash an earlier run left
// to its collector (the crash file is dropped). The lock bar showing the notice is what lets
// events go (LockedResetNotice, in-process).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app_standin_fixture.hpp"
#include "kestrava/platform/crash_reports/capture.hpp"
#include "settings/prefs.hpp"

namespace kestrava::crash {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::wait_until;

class HeldUntilNotice : public testing_support::AppWithStandIn {
  protected:
    // A crash file as the handler writes it, its frame in this test program (the report only has
    // to be sendable).
    void leave_crash_file() const {
        std::ofstream out(data() / "crash-100-2000.report");
        out << "kestrava crash 1\nsignal 11\ncode 1\naddress 0x40\ntime 2000\n"
            << "frame 0x" << std::hex << reinterpret_cast<std::uintptr_t>(&leave_crash_file_marker)
            << std::dec << "\nmaps\n"
            << read_file("/proc/self/maps") << "end\n";
    }
    [[gnu::noinline]] static int leave_crash_file_marker(int x) { return x * 5 + 1; }
};

TEST_F(HeldUntilNotice, NothingLeavesAStartWhoseSettingsDidNotReadCleanly) {
    struct Case {
        const char* name;
        const char* settings;
        bool held;
    };
    const Case cases[] = {
        // The control: the same start with settings that read whole sends both.
        {"settings read whole", R"({"language":"en"})", false},
        {"a member of the wrong kind", R"({"language":"en","lockAfter":12})", true},
        {"a file cut short", R"({"language":"en","usageAnalytics":tr)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        standin_->reset_requests();
        const auto collected_before = standin_->collected_events().size();
        std::filesystem::remove_all(data());
        std::filesystem::create_directories(data());
        std::filesystem::permissions(data(), std::filesystem::perms(0700));
        testing_support::write_file(data() / "settings.json", c.settings);
        leave_crash_file();
        start({"KESTRAVA_CRASH_REPORT_ENDPOINT=" + standin_->collector_endpoint()});
        // Sent or dropped, the crash file goes; a send is stored before the file is deleted.
        ASSERT_TRUE(wait_until([&] { return platform::crash_reports::crash_files(data()).empty(); }, 60s))
            << read_file(log_);
        const auto crashes = standin_->collected_events().size() - collected_before;
        // The usage step has run once the start has written the installation id it made into
        // the settings; "app_opened" leaves right after it, to the stand-in beside this process.
        ASSERT_TRUE(wait_until(
            [&] { return read_file(data() / "settings.json").find("\"installId\"") != std::string::npos; },
            60s))
            << read_file(log_);
        if (!c.held) {
            EXPECT_EQ(crashes, 1u) << read_file(log_);
            EXPECT_TRUE(wait_until([&] { return usage_events().size() == 1; }, 30s)) << read_file(log_);
            continue;
        }
        EXPECT_EQ(crashes, 0u) << read_file(log_);
        EXPECT_FALSE(wait_until([&] { return !usage_events().empty(); }, 1s))
            << usage_events().front().dump();
    }
}

}  // namespace
}  // namespace kestrava::crash
