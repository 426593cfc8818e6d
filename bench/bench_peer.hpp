// KeePassXC's command-line import, run beside our own import of the same entries: the peer's
// input written as a KeePass XML export, the program started with its password on standard
// input, and its wall and CPU time (user and system, from the kernel) taken as it ends.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kestrava::bench {

// One run's wall and CPU time, in seconds.
struct Timed {
    double wall_s = 0;
    double cpu_s = 0;
};

inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The one-minute load average, or -1 when the kernel does not give it.
inline double load_now() {
    double load[1] = {-1};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The path of `keepassxc-cli` on PATH; none when it is not installed.
inline std::optional<std::filesystem::path> peer_program() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::filesystem::path candidate =
            std::filesystem::path(std::string(dirs.substr(0, colon))) / "keepassxc-cli";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

inline std::string xml_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A KeePass XML export's entry UUID: 16 bytes in base64, from the entry's number.
inline std::string entry_uuid(std::size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned char bytes[18] = {0x4b, 0x76};  // two marker bytes, the number, padding to 18
    for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<unsigned char>(n >> (8 * i));
    std::string out;
    for (int i = 0; i < 18; i += 3) {
        const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
    }
    return out.substr(0, 22) + "==";
}

// One entry of the peer's input: what a row of the browser export holds.
struct PeerEntry {
    std::string title, url, user, password, notes;
};

// A KeePass XML export of the entries, all in the root group.
inline std::string keepass_xml(std::size_t n, const auto& entry_of) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<KeePassFile><Meta>"
        "<Generator>kestrava-bench</Generator><DatabaseName>Import</DatabaseName></Meta><Root><Group>"
        "<UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>Root</Name>\n";
    const auto field = [&](std::string_view key, std::string_view value, bool protect) {
        text += "<String><Key>";
        text += key;
        text += protect ? "</Key><Value ProtectInMemory=\"True\">" : "</Key><Value>";
        text += xml_text(value);
        text += "</Value></String>";
    };
    for (std::size_t i = 0; i < n; ++i) {
        const PeerEntry e = entry_of(i);
        text += "<Entry><UUID>" + entry_uuid(i) + "</UUID>";
        field("Title", e.title, false);
        field("URL", e.url, false);
        field("UserName", e.user, false);
        field("Password", e.password, true);
        field("Notes", e.notes, false);
        text += "</Entry>\n";
    }
    text += "</Group></Root></KeePassFile>\n";
    return text;
}

// `keepassxc-cli import -q -p <xml> <new database>` as a person runs it, the new database's
// password typed twice on standard input, its output dropped. Aborts when the import fails or
// leaves no database, so a broken peer never passes for a fast one.
inline Timed run_peer_import(const std::filesystem::path& program, const std::filesystem::path& xml,
                             const std::filesystem::path& database) {
    std::filesystem::remove(database);
    int input[2];
    if (::pipe(input) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string p = program.string(), x = xml.string(), d = database.string();
    std::string a0 = "keepassxc-cli", a1 = "import", a2 = "-q", a3 = "-p";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), x.data(), d.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, p.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    static constexpr std::string_view kTyped = "peer-bench-password\npeer-bench-password\n";
    if (::write(input[1], kTyped.data(), kTyped.size()) != ssize_t(kTyped.size())) std::abort();
    ::close(input[1]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) std::abort();
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(database)) {
        std::fprintf(stderr, "keepassxc-cli import failed (status %d)\n", status);
        std::abort();
    }
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    std::filesystem::remove(database);
    return {std::chrono::duration<double>(end - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

}  // namespace kestrava::bench
