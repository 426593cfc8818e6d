// Capturing a crash: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (std::terminate
// ends in abort) that run on an alternate stack, do only async-signal-safe work (libunwind's
// local unwinding and `write`) and leave a private crash file in a folder, then re-raise the
// signal with its default action. What the file holds is read at the next start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::platform::crash_reports {

// Crash files are "crash-<pid>-<unix seconds>.report", mode 0600.
inline constexpr std::string_view kCrashFilePrefix = "crash-";
inline constexpr std::string_view kCrashFileSuffix = ".report";

// Installs the handlers, once per process (a second call only moves the folder). Records the
// loaded modules' build ids for the file. The main thread gets an alternate stack; other threads
// get one from use_alternate_stack_on_this_thread. Call at start, before other threads run.
void install_crash_handlers(const std::filesystem::path& folder);

// Whether install_crash_handlers ran in this process.
[[nodiscard]] bool crash_handlers_installed();

// Gives the calling thread an alternate signal stack (freed when the thread ends) unless it
// already has one, so that a stack overflow there is still captured. Cheap after the first call
// on a thread; does nothing before install_crash_handlers.
void use_alternate_stack_on_this_thread();

// A tag the next crash file carries (a later value for the key replaces it), e.g.
// "panic.location". Any thread, never from a signal handler.
void note_crash_tag(std::string_view key, std::string_view value);

// One mapping of the crashed process, as /proc/self/maps listed it.
struct Mapping {
    std::uint64_t start = 0, end = 0, offset = 0;
    bool executable = false;
    std::string path;  // empty for anonymous memory; "[vdso]" and the like stay as they are
};

// What a crash file holds.
struct CrashRecord {
    int signal = 0;
    int code = 0;
    std::uint64_t fault_address = 0;
    std::int64_t time = 0;  // unix seconds
    std::map<std::string, std::string> tags;
    std::vector<std::uint64_t> frames;             // the crashing instruction first, then return addresses
    std::map<std::string, std::string> build_ids;  // module path -> build id (hex) at start
    std::vector<Mapping> mappings;
};

enum class CrashFileError : std::uint8_t {
    // The file cannot be read.
    Unreadable,
    // Not a crash file, or cut before its frames (the crash handler died itself).
    Malformed,
};

[[nodiscard]] std::expected<CrashRecord, CrashFileError> read_crash_file(const std::filesystem::path& file);

// The crash files in `folder`, oldest first (by the time in their name, then the name).
[[nodiscard]] std::vector<std::filesystem::path> crash_files(const std::filesystem::path& folder);

// "SIGSEGV" and the like; "signal N" for another number.
[[nodiscard]] std::string signal_name(int signal);

}  // namespace kestrava::platform::crash_reports
