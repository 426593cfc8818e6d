// Program entry: the steps before the UI application exists, then its event loop.
#include "app_main.hpp"

#include <QApplication>
#include <QMetaObject>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sodium.h>
#include <unistd.h>

#include "kestrava/platform/paths.hpp"
#include "crash/crash_filter.hpp"
#include "crash/panic_hook.hpp"
#include "files/data_folder.hpp"
#include "settings/prefs.hpp"
#include "shell/menu_actions.hpp"
#include "startup/handlers.hpp"
#include "startup/run_app.hpp"

namespace kestrava::lib {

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
            QMetaObject::invokeMethod(
                shared->receiver, [shared, m = std::move(message)] { shared->act(m); }, Qt::QueuedConnection);
            return true;
        });
    }).detach();
}

namespace {

bool scheme_char(char c, bool first) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

}  // namespace

std::string link_for_log(std::string_view url) {
    std::size_t i = 0;
    while (i < url.size() && scheme_char(url[i], i == 0)) ++i;
    if (i == 0 || url.substr(i, 3) != "://") return std::string(kUnclearLink);
    const std::size_t host_start = i + 3;
    std::size_t host_end = host_start;
    while (host_end < url.size() && host_char(url[host_end])) ++host_end;
    // User information, a port or any other character in the authority: not a clean link.
    if (host_end == host_start) return std::string(kUnclearLink);
    if (host_end < url.size() && url[host_end] != '/' && url[host_end] != '?' && url[host_end] != '#')
        return std::string(kUnclearLink);
    return std::string(url.substr(0, host_end));
}

std::optional<vault::SecretString> take_link_arguments(int argc, char** argv) {
    std::optional<vault::SecretString> link;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || std::strncmp(argv[i], "kestrava:", 9) != 0) continue;
        const std::size_t len = std::strlen(argv[i]);
        if (!link) link.emplace(std::string_view(argv[i], len));
        sodium_memzero(argv[i], len);
    }
    return link;
}

void open_link(vault::SecretString url, LinkSource source) {
    const auto link = link_for_log(url.view());
    std::fprintf(stderr, "kestrava: link from %s: %s\n",
                 source == LinkSource::CommandLine ? "the command line" : "a second copy", link.c_str());
    // The link waits with the other opened URLs until the launch drains them.
    startup::OpenedUrlBatch batch;
    batch.push_back(std::move(url));
    startup::forward_opened_urls(startup::application_globals(), std::move(batch));
}

std::optional<vault::SecretString> read_link_from_stdin() {
    vault::SecretString text;
    text.reserve(4096);
    char c = 0;
    while (text.size() <= kMaxLinkBytes && ::read(STDIN_FILENO, &c, 1) == 1) text.push_back(c);
    c = 0;
    std::size_t end = text.size();
    while (end > 0 && (text.view()[end - 1] == '\n' || text.view()[end - 1] == '\r')) --end;
    if (end > kMaxLinkBytes || !text.view().starts_with("kestrava:")) return std::nullopt;
    if (end == text.size()) return text;
    return vault::SecretString(text.view().substr(0, end));
}

void act_on_instance_message(InstanceMessage message) {
    if (const auto* mode = std::get_if<LaunchMode>(&message)) {
        shell::answer_second_copy(startup::application_globals(), *mode);
    } else {
        open_link(std::move(std::get<vault::SecretString>(message)), LinkSource::SecondCopy);
    }
}

int app_main(int argc, char** argv) {
    auto link = take_link_arguments(argc, argv);
    for (int i = 1; i < argc && !link; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], "--link-on-stdin") == 0) link = read_link_from_stdin();
    }
    const auto folder = platform::data_dir();
    // Nothing is written into a data folder that others could read or change.
    if (auto checked = check_data_folder(folder); !checked) {
        std::fprintf(stderr, "kestrava: %s\n", checked.error().c_str());
        return 1;
    }
    const auto settings_path = folder / "settings.json";
    settings::set_aside_unreadable_settings(settings_path);
    const auto prefs = settings::load_settings(settings_path);
    crash::crash_reports_on.store(prefs.crashReports);
    // No crash collector is configured in this build, so no crash-report client starts; the
    // panic hook still keeps the previous terminate handler in the chain.
    crash::install_panic_hook(nullptr);

    std::vector<std::string> args(argv, argv + argc);
    auto switches = read_switches(args);
    switches.url = std::move(link);

    auto instance = take_single_instance(folder, switches.retries);
    if (std::holds_alternative<AnotherCopy>(instance)) {
        if (switches.url) {
            hand_over_link(folder, switches.url->view());
        } else {
            hand_over_launch(folder, switches.mode);
        }
        return 0;
    }

    StartupHandoff handoff;
    handoff.mode = switches.mode;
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
        channel.start_listener(handoff);
        if (switches.url) open_link(std::move(*switches.url), LinkSource::CommandLine);
        app.exec();
    }
    return 0;
}

}  // namespace kestrava::lib
