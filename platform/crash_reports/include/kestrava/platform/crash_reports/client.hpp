// The crash and message report client. Started once at program start and closed at its end:
// with a usable endpoint it captures fatal signals into crash files, sends the files an earlier
// run left (on a thread of its own), and sends message events when asked. Every event passes
// the before-send callback, which may drop or rewrite it, then the sample rate. Thread-safe;
// uploads block only the thread that asked for them (or the client's own).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kestrava/platform/crash_reports/collector.hpp"
#include "kestrava/platform/crash_reports/event.hpp"

namespace kestrava::platform::crash_reports {

// The event to send, or nothing to drop it.
using BeforeSend = std::function<std::optional<Event>(Event)>;

struct ClientOptions {
    // The collector's endpoint (collector.hpp). Empty: the client runs and sends nothing.
    std::string endpoint;
    std::string release;
    std::string environment;
    // The share of events sent, 0 to 1.
    double sample_rate = 1.0;
    BeforeSend before_send;
    // Where crash files are written and found. Empty: crashes are not captured.
    std::filesystem::path crash_folder;
    // Install the fatal-signal handlers (off in tests that only send).
    bool capture_crashes = true;
    // How long closing waits for uploads under way before it cuts them.
    std::chrono::milliseconds shutdown_wait{2'000};
    // Crash files kept for the next start when they could not be sent.
    std::size_t kept_crash_files = 3;
    UploadLimits limits;
    // A draw in [0, 1) against the sample rate; empty: the system's random source.
    std::function<double()> sample_draw;
};

class Client {
  public:
    // Never fails: an unusable endpoint writes one line on standard error and the client then
    // sends nothing. Call once, on the main thread, before other threads run.
    [[nodiscard]] static std::shared_ptr<Client> start(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Whether events can leave (a usable endpoint, not closed).
    [[nodiscard]] bool active() const;

    // A tag for every later event and the next crash file; a later value replaces an earlier one.
    void set_tag(std::string_view key, std::string_view value);

    // One "info" event with the message and the extra value "detail", through the filter and the
    // sample rate, uploaded before it returns; a failure is dropped. Any thread; nothing after
    // close.
    void capture_message(std::string_view message, std::string_view detail);

    // Waits up to `wait` until no upload is under way; true when none is.
    bool flush(std::chrono::milliseconds wait);

    // Waits up to the shutdown wait for uploads under way, then cuts the rest; later captures
    // are dropped. Returns within the shutdown wait and a moment. Idempotent.
    void close();

  private:
    explicit Client(ClientOptions options);
    // Sends, drops or keeps each crash file an earlier run left.
    void send_crash_files();
    // Filter, sample, upload. False when the collector did not take it (a kept crash file).
    bool deliver(Event event, bool& dropped);
    Event message_event(std::string_view message, std::string_view detail) const;
    bool sampled_out();

    ClientOptions options_;
    std::optional<Collector> collector_;
    std::string client_name_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> cut_{false};
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int under_way_ = 0;
    std::map<std::string, std::string> tags_;
    std::thread crash_sender_;
};

}  // namespace kestrava::platform::crash_reports
