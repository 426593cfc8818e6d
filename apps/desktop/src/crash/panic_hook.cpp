// The terminate handler and the fatal-stop bookkeeping.
#include "crash/panic_hook.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>

namespace kestrava::crash {

namespace {

struct Hook {
    std::shared_ptr<PanicClient> client;
    std::terminate_handler previous = nullptr;
    bool installed = false;
};

Hook& hook() {
    static Hook* h = new Hook();  // lives past static destruction: terminate may run then
    return *h;
}

thread_local std::optional<std::string> pending_location;

void on_terminate() {
    Hook& h = hook();
    if (h.client && pending_location) h.client->set_tag("panic.location", *pending_location);
    // A terminate handler never returns, so the client is flushed before the previous
    // handler ends the process.
    if (h.client) h.client->flush();
    if (h.previous != nullptr) h.previous();
    std::abort();
}

}  // namespace

std::string location_text(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

void install_panic_hook(std::shared_ptr<PanicClient> client) {
    Hook& h = hook();
    h.client = std::move(client);
    if (h.installed) return;
    h.previous = std::set_terminate(on_terminate);
    h.installed = true;
}

void note_fatal_stop(const std::source_location& where) {
    pending_location = location_text(where);
    Hook& h = hook();
    if (!h.installed || !h.client) return;
    h.client->set_tag("panic.location", *pending_location);
    h.client->flush();
}

void panic(std::string_view message, const std::source_location& where) {
    std::fprintf(stderr, "kestrava: %.*s\n", int(message.size()), message.data());
    std::fflush(stderr);
    pending_location = location_text(where);
    std::terminate();
}

}  // namespace kestrava::crash
