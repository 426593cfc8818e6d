// Program entry: the steps before the UI application exists, then its event loop.
#include "app_main.hpp"

#include <sodium.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "account/server.hpp"
#include "crash/crash_filter.hpp"
#include "crash/crash_reports.hpp"
#include "files/data_folder.hpp"
#include "kestrava/platform/paths.hpp"
#include "kestrava/vault/support/heap_release.hpp"
#include "settings/prefs.hpp"
#include "settings/stores.hpp"
#include "shell/menu_actions.hpp"
#include "shell/tray.hpp"
#include "site_fetch/curl_memory.hpp"
#include "startup/handlers.hpp"
#include "startup/run_app.hpp"

namespace kestrava::lib {

struct InstanceChannel::Shared {
    std::mutex mutex;
    QObject* receiver = nullptr;  // none once the receiving end is gone
    std::function<void(instance::InstanceMessage)> act;
};

InstanceChannel::InstanceChannel(QObject* receiver, std::function<void(instance::InstanceMessage)> act)
    : shared_(std::make_shared<Shared>()) {
    shared_->receiver = receiver;
    shared_->act = std::move(act);
}

InstanceChannel::~InstanceChannel() {
    std::lock_guard guard(shared_->mutex);
    shared_->receiver = nullptr;
}

void InstanceChannel::start_listener(StartupHandoff& handoff) {
    if (!handoff.listener) return;
    std::thread([lock = std::move(handoff.lock), listener = std::move(handoff.listener),
                 shared = shared_]() mutable {
        instance::serve_instance_socket(
            std::move(lock), std::move(listener), [shared](instance::InstanceMessage message) {
                std::lock_guard guard(shared->mutex);
                if (shared->receiver == nullptr) return false;
                QMetaObject::invokeMethod(
                    shared->receiver, [shared, m = std::move(message)] { shared->act(m); },
                    Qt::QueuedConnection);
                return true;
            });
    }).detach();
}

instance::LinkBatch take_link_arguments(int argc, char** argv) {
    instance::LinkBatch links;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || !instance::is_link_argument(argv[i])) continue;
        const std::size_t len = std::strlen(argv[i]);
        links.emplace_back(std::string_view(argv[i], len));
        sodium_memzero(argv[i], len);
    }
    return links;
}

void open_links(instance::LinkBatch links, LinkSource source) {
    if (links.empty()) return;
    if (auto refused = instance::check_batch(links)) {
        std::fputs(instance::batch_refused_line(*refused, links).c_str(), stderr);
        return;
    }
    std::string shown;
    for (const auto& link : links) {
        if (!shown.empty()) shown += ", ";
        shown += instance::link_for_log(link.view());
    }
    std::fprintf(stderr, "kestrava: %s from %s: %s\n", links.size() == 1 ? "link" : "links",
                 source == LinkSource::CommandLine ? "the command line" : "a second copy", shown.c_str());
    // The links wait together in the opened-URLs channel until the link handler takes them.
    startup::forward_opened_urls(startup::application_globals(), std::move(links));
}

instance::LinkBatch read_links_from_stdin() {
    vault::SecretString text;
    text.reserve(4096);
    char chunk[4096];
    const std::size_t limit = instance::kMaxBatchBytes + 2 * instance::kMaxBatchLinks;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(std::string_view(chunk, std::size_t(n)));
        if (text.size() > limit) break;
    }
    sodium_memzero(chunk, sizeof chunk);
    instance::LinkBatch links;
    std::string_view rest = text.view().substr(0, std::min(text.size(), limit));
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (instance::is_link_argument(line)) links.emplace_back(line);
    }
    return links;
}

// A message report's upload, on the "kestrava-api" pool.
void run_report_on_api_pool(std::function<void()> job) {
    (void)QtConcurrent::run(&settings::stores::api_pool(), [job = std::move(job)] {
        settings::stores::name_api_thread();
        job();
        account::release_thread_crypto_state();
    });
}

void act_on_instance_message(instance::InstanceMessage message) {
    if (const auto* mode = std::get_if<instance::LaunchMode>(&message)) {
        shell::answer_second_copy(startup::application_globals(), *mode);
    } else {
        open_links(std::move(std::get<instance::LinkBatch>(message)), LinkSource::SecondCopy);
    }
}

int app_main(int argc, char** argv) {
    // Before any thread starts: a sync pass's threads must not keep what they freed.
    (void)vault::give_freed_memory_back_promptly();
    auto links = take_link_arguments(argc, argv);
    for (int i = 1; i < argc && links.empty(); ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], "--link-on-stdin") == 0)
            links = read_links_from_stdin();
    }
    // Before any client sets libcurl up: the site fetches' host names must not stay in freed blocks.
    if (!site_fetch::start_curl_with_wiping_free())
        std::fputs("kestrava: libcurl could not be set up\n", stderr);
    const auto folder = platform::data_dir();
    // Nothing is written into a data folder that others could read or change.
    if (auto checked = files::check_data_folder(folder); !checked) {
        std::fprintf(stderr, "kestrava: %s\n", checked.error().c_str());
        return 1;
    }
    const auto settings_path = folder / "settings.json";
    // The only reading of the file at start; the start-up inside the UI application takes it over.
    auto settings_at_start = settings::read_settings_at_start(settings_path);
    crash::crash_reports_on.store(settings_at_start.prefs.crashReports);
    // Before the client starts: it sends what an earlier run left at once.
    crash::held_until_notice_seen.store(settings_at_start.reset);
    const char* home = std::getenv("HOME");
    // Lives until the program ends; the hand-over path closes it too.
    crash::CrashReports crash_reports(crash::CrashReportsStart{
        .data_folder = folder,
        .home =
            crash::home_for_filter(home != nullptr ? std::optional<std::string_view>(home) : std::nullopt),
        .release = std::string(shell::tray::kAppVersion),
        .environment = crash::crash_report_environment(),
        .endpoint = crash::crash_report_endpoint(),
        .run_in_background = run_report_on_api_pool,
    });

    std::vector<std::string> args(argv, argv + argc);
    auto switches = instance::read_switches(args);

    auto instance = instance::take_single_instance(folder, switches.retries);
    if (std::holds_alternative<instance::AnotherCopy>(instance)) {
        if (!links.empty()) {
            instance::hand_over_links(folder, links);
        } else {
            instance::hand_over_launch(folder, switches.mode);
        }
        return 0;
    }

    StartupHandoff handoff;
    handoff.mode = switches.mode;
    if (auto* owner = std::get_if<instance::Owner>(&instance)) {
        handoff.lock = std::move(owner->lock);
        handoff.listener = std::move(owner->listener);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrava");
    QApplication::setQuitOnLastWindowClosed(false);
    {
        // Until the windows exist, the start-up only serves the instance socket.
        InstanceChannel channel(&app, act_on_instance_message);
        startup::run_app(
            startup::StartupInput{folder, handoff.mode, std::holds_alternative<instance::Owner>(instance),
                                  std::move(settings_at_start)},
            startup::application_globals());
        channel.start_listener(handoff);
        // The first launch's own links are the first batch.
        open_links(std::move(links), LinkSource::CommandLine);
        app.exec();
    }
    // Queued reports get the client's shutdown wait, not longer.
    crash_reports.close();
    return 0;
}

}  // namespace kestrava::lib
