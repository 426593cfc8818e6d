// The report client: start, message events, the crash files of an earlier run, closing.
#include "kestrava/platform/crash_reports/client.hpp"

#include <curl/curl.h>
#include <sys/random.h>

#include <cstdio>
#include <system_error>

#include "kestrava/platform/crash_reports/capture.hpp"
#include "kestrava/platform/crash_reports/symbols.hpp"

namespace kestrava::platform::crash_reports {

namespace {

// Carries reports from two sources, messages from callers and crash files read on the client's own
// thread, through deliver, which filters, samples and uploads. start sets the collector before
// that thread runs and nothing changes it later, so its presence serves as the switch for sending.
// Both sources count themselves in under_way_ under the mutex, which is what flush and close wait
// on. The closed flag stops new messages; the cut flag ends uploads already running.
double random_draw() {
    std::uint64_t bits = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&bits);
    while (got < sizeof bits) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bits - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return static_cast<double>(bits >> 11) / static_cast<double>(1ULL << 53);
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {
    client_name_ = "kestrava.crash_reports/" + options_.release;
}

// Returns a usable object on every configuration path. An empty endpoint is silent, an unusable
// one prints its reason, and without a crash folder only messages are sent.
std::shared_ptr<Client> Client::start(ClientOptions options) {
    std::shared_ptr<Client> client(new Client(std::move(options)));
    if (client->options_.endpoint.empty()) return client;
    auto collector = parse_endpoint(client->options_.endpoint);
    if (!collector) {
        std::fprintf(stderr, "kestrava: %.*s; no crash report is sent\n",
                     static_cast<int>(endpoint_error_text(collector.error()).size()),
                     endpoint_error_text(collector.error()).data());
        return client;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    client->collector_ = std::move(*collector);
    const auto& folder = client->options_.crash_folder;
    if (folder.empty()) return client;
    if (client->options_.capture_crashes) install_crash_handlers(folder);
    if (crash_files(folder).empty()) return client;
    {
        std::lock_guard lock(client->mutex_);
        // Counted before the thread exists, so a flush right after start already waits for the
        // crash files.
        ++client->under_way_;
    }
    // The raw pointer is enough because the destructor joins this thread. A shared pointer held
    // here could make the thread destroy the client and join itself.
    client->crash_sender_ = std::thread([raw = client.get()] { raw->send_crash_files(); });
    return client;
}

Client::~Client() {
    close();
}

bool Client::active() const {
    return collector_.has_value() && !closed_.load();
}

void Client::set_tag(std::string_view key, std::string_view value) {
    {
        std::lock_guard lock(mutex_);
        tags_[std::string(key)] = std::string(value);
    }
    // The tag is kept twice: tags_ serves message events, while the handler's buffer serves a
    // crash, where the map could not be read.
    if (options_.capture_crashes && collector_) note_crash_tag(key, value);
}

Event Client::message_event(std::string_view message, std::string_view detail) const {
    Event e;
    e.event_id = new_event_id();
    e.timestamp = now_seconds();
    e.level = "info";
    e.release = options_.release;
    e.environment = options_.environment;
    e.message = std::string(message);
    e.extra["detail"] = std::string(detail);
    e.contexts["os"] = {{"name", "Linux"}};
    std::lock_guard lock(mutex_);
    e.tags = tags_;
    return e;
}

bool Client::sampled_out() {
    if (options_.sample_rate >= 1.0) return false;
    const double draw = options_.sample_draw ? options_.sample_draw() : random_draw();
    // With a rate of 0.25 a draw of 0.2 is sent and 0.25 is dropped; a rate of 0 drops everything,
    // since draws start at 0.
    return draw >= options_.sample_rate;
}

bool Client::deliver(Event event, bool& dropped) {
    dropped = false;
    if (options_.before_send) {
        auto kept = options_.before_send(std::move(event));
        if (!kept) {
            dropped = true;
            // A dropped event counts as dealt with, so its crash file is deleted and not offered
            // again at the next start.
            return true;
        }
        event = std::move(*kept);
    }
    if (sampled_out()) {
        dropped = true;
        return true;
    }
    const auto sent =
        post_envelope(*collector_, event_envelope(event, now_seconds()), client_name_, cut_, options_.limits);
    return sent == Upload::Sent;
}

void Client::capture_message(std::string_view message, std::string_view detail) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the same mutex as the count: close sets the flag first and then takes the
        // mutex in flush, so a message is either counted before close waits or refused here.
        if (!collector_ || closed_.load()) return;
        ++under_way_;
    }
    try {
        bool dropped = false;
        (void)deliver(message_event(message, detail), dropped);
    } catch (...) {
        // A report that cannot be built or sent is never the user's concern.
    }
    std::lock_guard lock(mutex_);
    --under_way_;
    idle_.notify_all();
}

void Client::send_crash_files() {
    const auto& folder = options_.crash_folder;
    try {
        for (const auto& file : crash_files(folder)) {
            // After a cut the remaining files are left alone, as their uploads would be aborted at
            // once.
            if (cut_.load()) break;
            std::error_code ec;
            auto record = read_crash_file(file);
            if (!record) {
                // A file that cannot be read as a record is removed, or it would come back at each
                // start.
                std::filesystem::remove(file, ec);
                continue;
            }
            bool dropped = false;
            const bool taken = deliver(crash_event(*record, options_.release, options_.environment), dropped);
            if (taken) std::filesystem::remove(file, ec);
        }
        // What could not be sent waits for the next start, the newest few only.
        auto left = crash_files(folder);
        // With 5 files left and 3 to keep, the first 2 go. The sum avoids size minus 3, which
        // would wrap round for fewer than 3 files.
        for (std::size_t i = 0; i + options_.kept_crash_files < left.size(); ++i) {
            std::error_code ec;
            std::filesystem::remove(left[i], ec);
        }
    } catch (...) {
        // The files stay for the next start.
    }
    std::lock_guard lock(mutex_);
    --under_way_;
    idle_.notify_all();
}

bool Client::flush(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, wait, [this] { return under_way_ == 0; });
}

void Client::close() {
    // Only the first call waits and cuts; a later one finds the flag set.
    if (!closed_.exchange(true) && !flush(options_.shutdown_wait)) {
        cut_.store(true);
        // A cut upload ends at its next poll, a few hundredths of a second away.
        (void)flush(std::chrono::milliseconds(500));
    }
    // The thread uses this object's members, so it must end before they are destroyed.
    if (crash_sender_.joinable()) crash_sender_.join();
}

}  // namespace kestrava::platform::crash_reports
