// The panic hook: a fatal stop of the program (a missing global, a start-up stop) or
// std::terminate tags the crash report with where it happened, hands over to the terminate
// handler that was in force before, and lets the crash client send what it holds.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace kestrava::crash {

// What the hook needs of a crash-report client (none is configured in this build).
class PanicClient {
  public:
    virtual ~PanicClient() = default;
    virtual void set_tag(std::string_view key, std::string_view value) = 0;
    // Sends what is queued, within the client's own time limit.
    virtual void flush() = 0;
};

// "file:line".
[[nodiscard]] std::string location_text(const std::source_location& where);

// Installs the hook as the terminate handler, keeping the one in force; `client` may be null.
// Main thread, once, at start.
void install_panic_hook(std::shared_ptr<PanicClient> client);

// Records where a fatal stop happens, tags it and flushes the client (when the hook is
// installed). The caller then ends the process its own way.
void note_fatal_stop(const std::source_location& where);

// A fatal stop that ends in std::terminate, so the hook and the previous handler run.
[[noreturn]] void panic(std::string_view message,
                        const std::source_location& where = std::source_location::current());

}  // namespace kestrava::crash
