// kestrava-test-service: the local stand-in of the maker's service.
//   kestrava-test-service --state DIR [--port N] [--https-port N] [--control]
// With --https-port the release feed is served over HTTPS too, under a test authority made at
// start whose certificate is written to DIR/https-ca.pem.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "kestrava/standin/listener.hpp"
#include "kestrava/standin/service.hpp"

namespace {

// The port is set only when the whole text is a number that fits 16 bits: "8080" passes, while
// "80x" leaves characters over, "70000" is out of range and "" or "-1" does not parse. On false
// the caller's port keeps what it held.
bool read_port(std::string_view text, std::optional<std::uint16_t>& port) {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    port = value;
    return true;
}

// Gives back the exit status for a wrong command line, 2, so that it differs from the 1 of a
// service or listener that could not start.
int usage() {
    std::fprintf(stderr,
                 "usage: kestrava-test-service --state DIR [--port N] [--https-port N] [--control]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path state;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> https_port;
    bool control = false;
    // An option that needs a value matches only when another argument follows, so a trailing
    // "--port" falls through to the usage text. A repeated option overwrites the earlier value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--control") {
            control = true;
        } else if (arg == "--state" && i + 1 < argc) {
            state = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            if (!read_port(argv[++i], port)) return usage();
        } else if (arg == "--https-port" && i + 1 < argc) {
            if (!read_port(argv[++i], https_port)) return usage();
        } else {
            return usage();
        }
    }
    if (state.empty()) return usage();

    // Termination is taken by one thread, after the request under way has committed.
    sigset_t stop_signals;
    // The mask must be set before the first thread starts: threads inherit it, and a thread that
    // left these signals unblocked could be killed by one before sigwait takes it.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Without this, a write to a connection the client has closed would end the whole process.
    signal(SIGPIPE, SIG_IGN);

    auto service = kestrava::standin::Service::open({state, control, {}});
    if (!service) {
        std::fprintf(stderr, "stand-in: %s\n", service.error().c_str());
        return 1;
    }
    // Without --port the listener binds port 0, so the port for the printed url is read back from
    // it.
    auto listener = kestrava::standin::Listener::bind(**service, port.value_or(0));
    if (!listener) {
        std::fprintf(stderr, "stand-in: %s\n", listener.error().c_str());
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/";
    std::unique_ptr<kestrava::standin::Listener> releases;
    // The optional tells "--https-port 0", which asks for a listener, from no option at all.
    if (https_port) {
        auto bound = kestrava::standin::Listener::bind_https(**service, *https_port, state / "https-ca.pem");
        if (!bound) {
            std::fprintf(stderr, "stand-in: %s\n", bound.error().c_str());
            return 1;
        }
        releases = std::move(*bound);
    }
    // Printed only once the listeners are bound, because the test harness waits for this line. The
    // flush matters when the output is a pipe, where stdio would otherwise hold the text back.
    std::printf("stand-in: listening on %s\n", url.c_str());
    if (releases) std::printf("stand-in: releases on https://127.0.0.1:%u/\n", unsigned{releases->port()});
    std::fflush(stdout);

    kestrava::standin::Service* held = service->get();
    std::thread([stop_signals, held] {
        int sig = 0;
        // The flush comes before _exit because _exit writes out no stdio buffers and runs no
        // destructors.
        sigwait(&stop_signals, &sig);
        held->stop();
        std::fflush(stdout);
        _exit(0);
    }).detach();
    // Each run() needs a thread of its own; the plain HTTP listener keeps the main one.
    if (releases) std::thread([&releases] { releases->run(); }).detach();
    (*listener)->run();
    return 0;
}
