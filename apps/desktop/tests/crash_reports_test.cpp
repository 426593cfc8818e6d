// The crash-report client against the stand-in's collector: message events through the
// before-send callback and the sample rate, the crash files an earlier run left (sent and
// deleted, dropped and deleted, kept when refused, the newest few only), a held upload cut at
// close within the shutdown wait, the proxy variables; and this application's wiring of it.
#include "crash/crash_reports.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_main.hpp"
#include "app_process.hpp"
#include "crash/crash_filter.hpp"
#include "crash/report_message.hpp"
#include "kestrava/platform/crash_reports/capture.hpp"
#include "kestrava/platform/crash_reports/client.hpp"
#include "kestrava/standin/harness.hpp"
#include "settings/stores.hpp"
#include "temp_folder.hpp"

namespace kestrava::crash {
namespace {

namespace fs = std::filesystem;
namespace reports = platform::crash_reports;
using namespace std::chrono_literals;
using testing_support::wait_until;

constexpr const char* kEnvelopePath = "api/7/envelope/";

// The frame the synthetic crash files point at; its name must come back from the collector.
[[gnu::noinline]] int crash_reports_client_test_marker(int x) {
    // Not inlined, the function has an address of its own, and its body reaches past the two bytes
    // that write_crash_file adds to that address.
    return x * 3 + 1;
}

// Gives each test its own collector and its own empty crash folder, so counts of events, requests
// and files start from zero.
class CrashClient : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::StandIn::start();
        ASSERT_TRUE(started) << started.error();
        standin_ = std::move(*started);
    }

    // Defaults that a test changes before it starts a client. With capturing off, the crash files
    // in the folder are the ones write_crash_file puts there.
    reports::ClientOptions options() const {
        reports::ClientOptions o;
        o.endpoint = standin_->collector_endpoint();
        o.release = "0.9.0";
        o.environment = "development";
        o.crash_folder = dir_.path();
        o.capture_crashes = false;
        o.shutdown_wait = 2s;
        return o;
    }

    // Unwraps the event from each collected entry. The key and the project lie beside the event,
    // so a check of those reads collected_events() itself.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : standin_->collected_events()) out.push_back(e["event"]);
        return out;
    }

    // The collector holds every envelope under that name until the test releases it.
    void hold_envelopes(const char* name) const {
        // The name given here is the one to pass to release(). The tests measure the client while
        // the hold lasts and release it afterwards.
        standin::ScriptedAnswer hold;
        hold.method = "POST";
        hold.path = kEnvelopePath;
        hold.hold = name;
        standin_->script(hold);
    }

    // Counts from the request log, so a post shows up while its answer is still held. That is how
    // a test knows an upload is in flight before it closes the client.
    std::size_t envelope_posts() const {
        std::size_t n = 0;
        for (const auto& r : standin_->requests())
            n += r.method == "POST" && r.target == kEnvelopePath ? 1 : 0;
        return n;
    }

    // A crash file as the handler writes it, its one frame inside the marker function and the
    // mappings of this process, so that the next start can name the frame.
    fs::path write_crash_file(int pid, std::int64_t time) const {
        // Process number and time are both in the name, so pid 41 and time 1000 give
        // crash-41-1000.report. The pid is invented; the time is repeated inside the file.
        const auto file =
            dir_.path() / ("crash-" + std::to_string(pid) + "-" + std::to_string(time) + ".report");
        std::ofstream out(file);
        char address[32];
        // Two bytes past the entry, so the address falls inside the function and not on its first
        // byte.
        std::snprintf(address, sizeof address, "0x%llx",
                      static_cast<unsigned long long>(
                          reinterpret_cast<std::uintptr_t>(&crash_reports_client_test_marker) + 2));
        // The address means something only together with the mappings of the process it came from,
        // and those differ from run to run, so the file carries this process's own. Signal 11 is
        // SIGSEGV on Linux, the type the sent event must show.
        out << "kestrava crash 1\nsignal 11\ncode 1\naddress 0x40\ntime " << time
            << "\ntag panic.location=src/x.cpp:9\n"
            << "frame " << address << "\nmaps\n"
            << testing_support::read_file("/proc/self/maps") << "end\n";
        return file;
    }

    testing_support::TempFolder dir_;
    std::unique_ptr<standin::StandIn> standin_;
};

// Each case starts a fresh client with one setting changed, and tells from the growth of the
// collector's list whether the event went out.
TEST_F(CrashClient, MessageEventsPassTheFilterAndTheSampleRate) {
    struct Case {
        const char* name;
        double sample_rate;
        reports::BeforeSend before_send;
        std::optional<const char*> message;  // as the collector holds it; none: nothing arrives
    };
    const Case cases[] = {
        {"as built", 1.0, {}, "sync: changes arrived without a signal"},
        {"sampled out", 0.0, {}, std::nullopt},
        {"dropped by the filter", 1.0, [](reports::Event) { return std::optional<reports::Event>(); },
         std::nullopt},
        {"rewritten by the filter", 1.0,
         [](reports::Event e) {
             e.message = "rewritten";
             return std::optional<reports::Event>(std::move(e));
         },
         "rewritten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The collector keeps the events of earlier cases, so each case compares with the count it
        // started from.
        const auto before = events().size();
        auto o = options();
        // 0.0 and 1.0 are the two rates whose outcome does not depend on chance.
        o.sample_rate = c.sample_rate;
        o.before_send = c.before_send;
        auto client = reports::Client::start(std::move(o));
        ASSERT_TRUE(client->active());
        client->set_tag("panic.location", "src/y.cpp:4");
        // The upload is over when the call returns.
        client->capture_message("sync: changes arrived without a signal", "12 changes");
        // Read once, without polling: as the upload has ended by now, an event missing here was
        // really not sent.
        const auto all = events();
        if (!c.message) {
            EXPECT_EQ(all.size(), before);
            continue;
        }
        ASSERT_EQ(all.size(), before + 1);
        const auto& e = all.back();
        EXPECT_EQ(e["message"]["formatted"], *c.message);
        EXPECT_EQ(e["level"], "info");
        EXPECT_EQ(e["release"], "0.9.0");
        EXPECT_EQ(e["environment"], "development");  // as the client was made
        EXPECT_EQ(e["extra"]["detail"], "12 changes");
        EXPECT_EQ(e["tags"]["panic.location"], "src/y.cpp:4");
        EXPECT_EQ(standin_->collected_events().back()["key"], "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(standin_->collected_events().back()["project"], "7");
    }
}

TEST_F(CrashClient, WithoutAnEndpointNothingIsSentAndNoFileIsTouched) {
    // A complete crash file that an active client would send and delete; it must outlive both
    // inactive ones.
    const auto file = write_crash_file(41, 1000);
    // The second endpoint has every part of a usable one, but names another host over plain http,
    // and must leave the client inactive as well.
    for (const char* endpoint : {"", "http://0123456789abcdef0123456789abcdef@reports.example/7"}) {
        SCOPED_TRACE(endpoint);
        auto o = options();
        o.endpoint = endpoint;
        auto client = reports::Client::start(std::move(o));
        EXPECT_FALSE(client->active());
        client->capture_message("sync: changes arrived without a signal", "1 changes");
        // Nothing is pending in an inactive client, so even a wait of zero succeeds.
        EXPECT_TRUE(client->flush(0ms));
        client->close();
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(envelope_posts(), 0u);
}

// A file is deleted once it is sent, dropped by the callback or found unreadable, and kept when
// the collector refuses it, up to the newest three.
TEST_F(CrashClient, CrashFilesOfAnEarlierRunAreSentOrDroppedOrKept) {
    struct Case {
        const char* name;
        int files;
        bool switch_on;
        int collector_status;  // 0: the collector's own answer
        bool unreadable;
        std::size_t events;      // at the collector afterwards
        std::size_t files_left;  // the newest ones
    };
    const Case cases[] = {
        {"taken", 1, true, 0, false, 1, 0},           {"switch off", 1, false, 0, false, 0, 0},
        {"refused", 1, true, 500, false, 0, 1},       {"refused, five of them", 5, true, 500, false, 0, 3},
        {"not a crash file", 1, true, 0, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = events().size();
        std::vector<fs::path> files;
        // Times rise with the index, so the vector runs from oldest to newest, which the
        // comparison of the remaining files relies on.
        for (int i = 0; i < c.files; ++i) files.push_back(write_crash_file(100 + i, 2000 + i));
        // Keeps the first lines but has no frame, mappings or closing line, so the file is cut
        // short and not merely foreign.
        if (c.unreadable) testing_support::write_file(files[0], "kestrava crash 1\nsignal 11\n");
        if (c.collector_status != 0) {
            standin::ScriptedAnswer refuse;
            refuse.method = "POST";
            refuse.path = kEnvelopePath;
            refuse.status = c.collector_status;
            // One refusal for each file written, so that no upload of this case meets the
            // collector's normal answer.
            refuse.times = c.files;
            standin_->script(refuse);
        }
        auto o = options();
        // Stands in for the application's filter: an empty result drops the event, and a dropped
        // crash still costs its file.
        o.before_send = [on = c.switch_on](reports::Event e) {
            return on ? std::optional<reports::Event>(std::move(e)) : std::nullopt;
        };
        auto client = reports::Client::start(std::move(o));
        // The files have been dealt with once this returns, so the events and the folder can be
        // read without polling.
        ASSERT_TRUE(client->flush(20s));
        const auto all = events();
        ASSERT_EQ(all.size(), before + c.events);
        const auto left = reports::crash_files(dir_.path());
        ASSERT_EQ(left.size(), c.files_left);
        // The survivors must be the tail of the list: with five written and three left, left[0] is
        // compared with files[2], the one of time 2002.
        for (std::size_t i = 0; i < left.size(); ++i)
            EXPECT_EQ(left[i], files[files.size() - left.size() + i]);
        // A refused file left here would be picked up by the next case's client and spoil its
        // counts.
        for (const auto& f : left) fs::remove(f);
        if (c.events == 0) continue;
        const auto& e = all.back();
        EXPECT_EQ(e["level"], "fatal");
        // The time comes from the crash file, not from the moment of sending; the first file is
        // written with 2000.
        EXPECT_EQ(e["timestamp"], 2000);
        EXPECT_EQ(e["tags"]["panic.location"], "src/x.cpp:9");
        const auto& x = e["exception"]["values"][0];
        EXPECT_EQ(x["type"], "SIGSEGV");
        EXPECT_EQ(x["mechanism"]["type"], "signalhandler");
        const auto& frames = x["stacktrace"]["frames"];
        ASSERT_EQ(frames.size(), 1u);
        // The file holds a bare address, so the name can only have come from looking it up through
        // the mappings.
        EXPECT_NE(frames[0].value("function", "").find("crash_reports_client_test_marker"), std::string::npos)
            << frames[0].dump();
        ASSERT_TRUE(e.contains("debug_meta"));
        // The first image must be the running test program, given by its resolved path and not as
        // the /proc link.
        EXPECT_EQ(e["debug_meta"]["images"][0]["code_file"], fs::canonical("/proc/self/exe").string());
    }
}

TEST_F(CrashClient, CloseCutsAHeldUploadWithinTheShutdownWait) {
    hold_envelopes("collector");
    auto o = options();
    o.shutdown_wait = 300ms;
    auto client = reports::Client::start(std::move(o));
    // capture_message returns when its upload ends, so it needs a thread of its own while this one
    // closes the client.
    auto capture = std::async(std::launch::async, [&] { client->capture_message("held", "x"); });
    // Closing before the post has arrived would find no upload to cut, and the lower bound below
    // would prove nothing.
    ASSERT_TRUE(wait_until([&] { return envelope_posts() == 1; }, 20s));
    const auto started = std::chrono::steady_clock::now();
    client->close();
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that close grants the upload its full wait, the upper one that it then
    // gives up; the extra 1500 ms allow for a slow machine.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 300ms + 1500ms);
    // The collector still holds its answer here, so it is the close that ended the call. Releasing
    // first would let an ordinary answer pass for a cut.
    EXPECT_EQ(capture.wait_for(1s), std::future_status::ready);
    standin_->release("collector");
    // Nothing goes after close.
    client->capture_message("late", "x");
    EXPECT_EQ(envelope_posts(), 1u);
}

TEST_F(CrashClient, UploadsGoThroughTheProxyOfTheEnvironment) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    // All six are cleared first, since an inherited no_proxy or a lower-case variant could decide
    // the route in place of the one set below.
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* v = std::getenv(name);
        // Copied into a string because later changes to the environment may invalidate getenv's
        // pointer; none records a variable that was not set, as distinct from one set to nothing.
        saved.push_back({name, v != nullptr ? std::optional<std::string>(v) : std::nullopt});
        ::unsetenv(name);
    }
    ::setenv("HTTPS_PROXY", standin_->url().c_str(), 1);
    auto o = options();
    o.endpoint = "https://0123456789abcdef0123456789abcdef@collector.example/7";
    auto client = reports::Client::start(std::move(o));
    client->capture_message("through the proxy", "x");
    // The environment belongs to the whole process, so it is put back before anything is checked.
    // The upload has already ended.
    for (const auto& s : saved) {
        if (s.value) {
            ::setenv(s.name, s.value->c_str(), 1);
        } else {
            ::unsetenv(s.name);
        }
    }
    bool tunnelled = false;
    // The endpoint names no port, so the tunnel is asked for at 443, the default of https.
    for (const auto& r : standin_->requests())
        tunnelled |= r.method == "CONNECT" && r.target == "collector.example:443";
    EXPECT_TRUE(tunnelled);
    EXPECT_TRUE(events().empty());
}

// This application's wiring: the filter as the before-send callback, report_message handed to
// the client on the api pool, the close of the program's end.
class CrashReportsWiring : public CrashClient {
  protected:
    void SetUp() override {
        CrashClient::SetUp();
        saved_switch_ = crash_reports_on.load();
        crash_reports_on = true;
    }
    // Runs after a failed ASSERT too, so the shared switch gets its old value back however the
    // test ended.
    void TearDown() override { crash_reports_on = saved_switch_; }

    // The home is fixed, not read from the environment, so the expected "~" texts hold on any
    // machine. Reports run on the api pool, which the tests can wait on.
    CrashReportsStart start(std::chrono::milliseconds wait = 2s) const {
        CrashReportsStart s;
        s.data_folder = dir_.path();
        s.home = "/home/ana";
        s.release = "0.9.0";
        s.environment = crash_report_environment();
        s.endpoint = standin_->collector_endpoint();
        s.run_in_background = lib::run_report_on_api_pool;
        s.shutdown_wait = wait;
        s.capture_crashes = false;
        return s;
    }

    bool saved_switch_ = true;
};

TEST_F(CrashReportsWiring, MessageReportsGoThroughTheFilterOnThePool) {
    // report_message is a free function that is handed no client; it reaches this one for as long
    // as it is running.
    CrashReports running(start());
    report_message("could not open /home/ana/vault.sqlite for ana@example.com", "3 changes");
    // The report is sent from the pool, so its arrival has to be polled for, unlike a direct
    // capture_message.
    ASSERT_TRUE(wait_until([&] { return events().size() == 1; }, 20s));
    ASSERT_TRUE(running.client()->flush(5s));
    const auto e = events().at(0);
    EXPECT_EQ(e["message"]["formatted"], "could not open ~/vault.sqlite for [email]");
    EXPECT_EQ(e["level"], "info");
    // The build's own setting ("development" in a debug build, "stable" in a release).
    EXPECT_EQ(e["environment"], crash_report_environment());
    EXPECT_FALSE(crash_report_environment().empty());
    // The filter removes every extra value, the detail with it.
    EXPECT_FALSE(e.contains("extra"));

    // Turned off while the client runs: the switch must take effect on the next report, without a
    // restart.
    crash_reports_on = false;
    report_message("sync: changes arrived without a signal", "3 changes");
    // Once the pool is idle the report has had its chance, so an unchanged count means dropped and
    // not merely late.
    ASSERT_TRUE(settings::stores::api_pool().waitForDone(10000));
    EXPECT_EQ(events().size(), 1u);

    running.close();
    // Back on, so that the close alone can be what stops the next report.
    crash_reports_on = true;
    report_message("after the end", "x");
    ASSERT_TRUE(settings::stores::api_pool().waitForDone(5000));
    // Covers the whole test: the first report made the one post, and neither the switched-off nor
    // the late one reached the collector.
    EXPECT_EQ(envelope_posts(), 1u);
}

// The same cut as in the client's own test, but through the application's close and with the
// upload running on a pool thread.
TEST_F(CrashReportsWiring, QuittingWithAReportInFlightEndsWithinTheShutdownWait) {
    hold_envelopes("quit");
    constexpr auto kWait = 500ms;
    CrashReports running(start(kWait));
    report_message("sync: the server's signals can't be reached", "hub: the server answered 503: unknown");
    ASSERT_TRUE(wait_until([&] { return envelope_posts() == 1; }, 20s));
    // The clock also covers the wait for the pool below, so both together must fit within the
    // limit.
    const auto started = std::chrono::steady_clock::now();
    running.close();
    // The pool's task ends too, so the pool's own end at exit does not wait for the collector.
    EXPECT_TRUE(settings::stores::api_pool().waitForDone(1000));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, kWait);
    EXPECT_LT(took, kWait + 1500ms);
    // Released after the measurements, so the collector's answer cannot be what let the program
    // finish.
    standin_->release("quit");
}

}  // namespace
}  // namespace kestrava::crash
