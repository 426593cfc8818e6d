// This run's crash-report client: started by the program entry before anything else runs, with
// the crash-report filter as its before-send callback; the panic hook and the message reports
// (`report_message`) go to it until it is closed at the end of the program.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/platform/crash_reports/client.hpp"

namespace kestrava::crash {

struct CrashReportsStart {
    std::filesystem::path data_folder;  // where crash files are written and found
    std::optional<std::string> home;    // as home_for_filter keeps it
    std::string release;                // the application's version
    std::string environment;
    std::string endpoint;  // empty: nothing is sent
    double sample_rate = 1.0;
    // Runs a message report's upload away from the caller (the "kestrava-api" pool).
    std::function<void(std::function<void()>)> run_in_background;
    std::chrono::milliseconds shutdown_wait{2'000};
    // Install the fatal-signal handlers (off in tests that run inside a test program).
    bool capture_crashes = true;
};

// The crash-report endpoint: KESTRAVA_CRASH_REPORT_ENDPOINT when set (an empty value turns
// sending off), else the build setting of that name.
[[nodiscard]] std::string crash_report_endpoint();

// "stable" in a build configured as a release, "development" otherwise (a build setting).
[[nodiscard]] std::string crash_report_environment();

class CrashReports {
  public:
    // Starts the client, installs the panic hook in front of the terminate handler in force and
    // hands message reports to the client. Main thread, once, at start.
    explicit CrashReports(CrashReportsStart start);
    // Closes, as close() does.
    ~CrashReports();
    CrashReports(const CrashReports&) = delete;
    CrashReports& operator=(const CrashReports&) = delete;

    // Message reports go nowhere from now on; uploads under way get the shutdown wait, then
    // are cut. Main thread; idempotent.
    void close();

    const std::shared_ptr<platform::crash_reports::Client>& client() const { return client_; }

  private:
    std::shared_ptr<platform::crash_reports::Client> client_;
    bool sink_set_ = false;
};

}  // namespace kestrava::crash
