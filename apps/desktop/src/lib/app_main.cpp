// Program entry: the steps before the UI application exists, then its event loop.
#include "lib/app_main.hpp"

#include <QApplication>
#include <QMetaObject>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kestrava/platform/paths.hpp"
#include "crash/panic_hook.hpp"
#include "settings/prefs.hpp"
#include "shell/menu_actions.hpp"
#include "startup/handlers.hpp"
#include "startup/run_app.hpp"

namespace kestrava::lib {

// Runs one launch from start to finish. It loads the settings, reads the switches and tries to
// become the single running copy. A launch that finds another copy passes on its link or mode and
// returns before any QApplication exists; otherwise the lock and listener travel in a
// StartupHandoff to a detached thread. That thread posts each incoming message to the main thread
// through state shared with InstanceChannel, and act_on_instance_message carries it out there. The
// channel has to be destroyed before the QApplication it posts to.
std::atomic<bool> crash_reports_on{true};

// Held by shared_ptr from the channel, the listener thread and each queued call, so the mutex and
// `act` outlive the channel while the detached thread may still use them.
struct InstanceChannel::Shared {
    std::mutex mutex;
    QObject* receiver = nullptr;  // none once the receiving end is gone
    std::function<void(InstanceMessage)> act;
};

InstanceChannel::InstanceChannel(QObject* receiver, std::function<void(InstanceMessage)> act)
    : shared_(std::make_shared<Shared>()) {
    shared_->receiver = receiver;
    shared_->act = std::move(act);
}

// Taking the mutex waits for a post in progress; afterwards the listener finds no receiver and
// can't post to an object that is being torn down.
InstanceChannel::~InstanceChannel() {
    std::lock_guard guard(shared_->mutex);
    shared_->receiver = nullptr;
}

void InstanceChannel::start_listener(StartupHandoff& handoff) {
    if (!handoff.listener) return;
    std::thread([lock = std::move(handoff.lock), listener = std::move(handoff.listener),
                 shared = shared_]() mutable {
        serve_instance_socket(std::move(lock), std::move(listener), [shared](InstanceMessage message) {
            std::lock_guard guard(shared->mutex);
            if (shared->receiver == nullptr) return false;
            // Posting happens under the mutex, so the receiver can't be cleared between the check
            // and the call. The queued connection makes `act` run later on the receiver's thread,
            // outside this lock.
            QMetaObject::invokeMethod(
                shared->receiver, [shared, m = std::move(message)] { shared->act(m); }, Qt::QueuedConnection);
            return true;
        });
    }).detach();
}

std::string link_for_log(std::string_view url) {
    auto scheme_end = url.find(':');
    if (scheme_end == std::string_view::npos) return "";
    std::size_t host_start = scheme_end + 1;
    if (url.substr(host_start, 2) == "//") host_start += 2;
    auto host_end = url.find_first_of("/?#", host_start);
    if (host_end == std::string_view::npos) host_end = url.size();
    // Credentials before an "@" stay out of the log as well.
    const auto at = url.substr(host_start, host_end - host_start).rfind('@');
    const auto shown_start = at == std::string_view::npos ? host_start : host_start + at + 1;
    return std::string(url.substr(0, host_start)) + std::string(url.substr(shown_start, host_end - shown_start));
}

void act_on_instance_message(const InstanceMessage& message) {
    if (const auto* mode = std::get_if<LaunchMode>(&message)) {
        shell::answer_second_copy(startup::application_globals(), *mode);
    } else {
        const auto& url = std::get<std::string>(message);
        const auto link = link_for_log(url);
        std::fprintf(stderr, "kestrava: link from a second copy: %s\n", link.c_str());
        // The link waits with the other opened URLs until the launch drains them.
        startup::forward_opened_urls(startup::application_globals(), QStringList{QString::fromStdString(url)});
    }
}

int app_main(int argc, char** argv) {
    const auto folder = platform::data_dir();
    const auto prefs = settings::load_settings(folder / "settings.json");
    crash_reports_on.store(prefs.crashReports);
    // No crash collector is configured in this build, so no crash-report client starts; the
    // panic hook still keeps the previous terminate handler in the chain.
    crash::install_panic_hook(nullptr);

    // Copied before QApplication is constructed, because Qt removes the options it recognises from
    // argv.
    std::vector<std::string> args(argv, argv + argc);
    const auto switches = read_switches(args);

    auto instance = take_single_instance(folder, switches.retries);
    if (std::holds_alternative<AnotherCopy>(instance)) {
        // A link takes precedence: when one is given, the launch mode isn't sent.
        if (switches.url) {
            hand_over_link(folder, *switches.url);
        } else {
            hand_over_launch(folder, switches.mode);
        }
        return 0;
    }

    StartupHandoff handoff;
    handoff.mode = switches.mode;
    // Without a lock the program still runs, but the hand-off stays empty and no listener thread
    // starts.
    if (auto* owner = std::get_if<Owner>(&instance)) {
        handoff.lock = std::move(owner->lock);
        handoff.listener = std::move(owner->listener);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrava");
    QApplication::setQuitOnLastWindowClosed(false);
    {
        // Until the windows exist, the start-up only serves the instance socket.
        InstanceChannel channel(&app, act_on_instance_message);
        startup::run_app(startup::StartupInput{folder, handoff.mode, std::holds_alternative<Owner>(instance)},
                         startup::application_globals());
        // The socket has been listening since the lock was taken, so copies that connected during
        // run_app wait in its backlog until this thread accepts them.
        channel.start_listener(handoff);
        if (switches.url) act_on_instance_message(*switches.url);
        app.exec();
    }
    return 0;
}

}  // namespace kestrava::lib
