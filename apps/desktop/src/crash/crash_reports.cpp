// Starting and closing the crash-report client of this run.
#include "crash/crash_reports.hpp"

#include <cstdlib>

#include "crash/crash_filter.hpp"
#include "crash/panic_hook.hpp"
#include "crash/report_message.hpp"

namespace kestrava::crash {

namespace {

namespace reports = platform::crash_reports;

// The panic hook's way to the client.
class HookClient : public PanicClient {
  public:
    // Shares ownership of the client, because the panic hook keeps this object after CrashReports
    // is gone and may still have to flush through it.
    HookClient(std::shared_ptr<reports::Client> client, std::chrono::milliseconds wait)
        : client_(std::move(client)), wait_(wait) {}
    void set_tag(std::string_view key, std::string_view value) override { client_->set_tag(key, value); }
    void flush() override { (void)client_->flush(wait_); }

  private:
    std::shared_ptr<reports::Client> client_;
    std::chrono::milliseconds wait_;
};

}  // namespace

std::string crash_report_endpoint() {
    if (const char* given = std::getenv("KESTRAVA_CRASH_REPORT_ENDPOINT")) return given;
    return KESTRAVA_CRASH_REPORT_ENDPOINT;
}

std::string crash_report_environment() {
    return KESTRAVA_CRASH_REPORT_ENVIRONMENT;
}

CrashReports::CrashReports(CrashReportsStart start) {
    reports::ClientOptions options;
    options.endpoint = std::move(start.endpoint);
    options.release = std::move(start.release);
    options.environment = std::move(start.environment);
    options.sample_rate = start.sample_rate;
    // The callback outlives `start`, so it owns the home string instead of referring to it.
    options.before_send = [home = std::move(start.home)](reports::Event event) {
        return filter_crash_report(std::move(event), home);
    };
    options.crash_folder = std::move(start.data_folder);
    options.capture_crashes = start.capture_crashes;
    options.shutdown_wait = start.shutdown_wait;
    client_ = reports::Client::start(std::move(options));
    // The hook is installed even if the client turns out to be inactive; only the message sink
    // below depends on that.
    install_panic_hook(std::make_shared<HookClient>(client_, start.shutdown_wait));
    // Leaving here keeps `sink_set_` false, so close() will not remove a sink that this object
    // never installed.
    if (!client_->active()) return;
    sink_set_ = true;
    set_message_sink([client = client_, run = std::move(start.run_in_background)](std::string_view message,
                                                                                  std::string_view detail) {
        // The job may run after report_message has returned, when the views could dangle, so it
        // carries its own strings and its own reference to the client.
        auto job = [client, m = std::string(message), d = std::string(detail)] {
            client->capture_message(m, d);
        };
        if (run) {
            run(std::move(job));
        } else {
            // Without a background runner the message is captured on the caller's thread.
            job();
        }
    });
}

CrashReports::~CrashReports() {
    close();
}

// The sink goes first, so that no new report is directed to a client being closed. On a second
// call, such as the destructor's after an explicit close(), `sink_set_` is false and a sink
// installed in the meantime is left alone.
void CrashReports::close() {
    if (sink_set_) set_message_sink({});
    sink_set_ = false;
    client_->close();
}

}  // namespace kestrava::crash
