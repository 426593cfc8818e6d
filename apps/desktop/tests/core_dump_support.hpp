// Helpers of the core-dump tests: markers made at run time, their UTF-16 form, and keeping
// the sanitizer's shadow out of a dump.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrava/vault/support/secret.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support::core_dump {

inline std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    vault::random_bytes(raw.data(), raw.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (auto b : raw) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

inline std::string base32(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (auto b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
    return out;
}

inline std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A secret handed to a probe child through a file, read straight into a wiping buffer; the
// file is removed.
inline vault::SecretString read_secret_file(const std::filesystem::path& p) {
    vault::SecretString text;
    text.reserve(1024);
    const int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) return text;
    char c = 0;
    while (::read(fd, &c, 1) == 1) text.push_back(c);
    c = 0;
    ::close(fd);
    std::filesystem::remove(p);
    return text;
}

// The sanitizer's shadow memory and its reserved but inaccessible address space (terabytes,
// never user data) would make the dump that large: every mapping that cannot be read, or of
// 16 GiB or more (shadow), stays out. The heap lives in small readable mappings of its own.
inline void leave_sanitizer_shadow_out_of_dumps() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
        if (perms[0] != 'r' || end - start >= (16ul << 30)) {
            (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTDUMP);
        }
    }
    std::fclose(maps);
}

inline bool write_whole(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// Lets this process (and what it runs) see `hosts` in place of /etc/hosts, in a mount
// namespace of its own (and a user namespace when not root), so that the system's resolver
// answers the names it lists without the machine's file being touched. Call it in a child
// that has one thread.
inline bool see_hosts_file_instead(const std::filesystem::path& hosts) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (!write_whole("/proc/self/setgroups", "deny") ||
            !write_whole("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_whole("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

// Where `bytes` lies in `core` (the first eight places), each with the 160 bytes on either
// side: an allocator's block header, pointers or a neighbouring text tell what held the copy.
inline std::string copies_in(std::string_view core, std::string_view bytes) {
    std::string out;
    int n = 0;
    for (std::size_t at = core.find(bytes); at != std::string_view::npos && n < 8;
         at = core.find(bytes, at + 1), ++n) {
        const std::size_t from = at >= 160 ? at - 160 : 0;
        const std::size_t to = std::min(core.size(), at + bytes.size() + 160);
        out += "\n  at " + std::to_string(at) + ": ";
        for (std::size_t i = from; i < to; ++i) {
            const unsigned char c = static_cast<unsigned char>(core[i]);
            if (i == at) out += "[[";
            if (c >= 0x20 && c < 0x7f) {
                out += char(c);
            } else if (c == 0) {
                out += '_';
            } else {
                out += '~';
            }
            if (i + 1 == at + bytes.size()) out += "]]";
        }
    }
    return out;
}

// The child's exit status when it could not be given its own hosts file.
inline constexpr int kNoPrivateHosts = 121;

// A dump of a probe child: this test program run again with `filter` and `variable` set to
// `folder`, dumped with gcore two seconds after it printed `done_line`. `core` is empty when
// gcore could not dump it (then `log` says why); `seen` is what the child printed. With
// `hosts`, the child's system resolver reads that file as /etc/hosts; `hosts_refused` says
// the system would not allow it.
class ChildDump {
  public:
    ChildDump(const std::filesystem::path& folder, const char* variable, const char* filter,
              const char* done_line, const std::optional<std::filesystem::path>& hosts = std::nullopt) {
        int out[2];
        if (pipe(out) != 0) return;
        const pid_t child = fork();
        if (child < 0) return;
        if (child == 0) {
            if (hosts && !see_hosts_file_instead(*hosts)) _exit(kNoPrivateHosts);
            dup2(out[1], 1);
            close(out[0]);
            setenv(variable, folder.c_str(), 1);
            const std::string arg = std::string("--gtest_filter=") + filter;
            execl("/proc/self/exe", "desktop_tests", arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char buffer[4096];
        pollfd p{out[0], POLLIN, 0};
        while (seen.find(done_line) == std::string::npos && poll(&p, 1, 60000) > 0) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, std::size_t(n));
        }
        reached = seen.find(done_line) != std::string::npos;
        std::string core_path;
        if (reached) {
            // The lock's follow-ups (a sync's answer, a timer) have had their time by then.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const auto prefix = folder / "core";
            const auto log_path = folder / "gcore.log";
            // The file-size limit keeps a runaway dump from filling the disk. What gcore runs, less
            // the child's symbols: gdb would read the test program's and Qt's millions of them
            // (most of the dump's processor time) and a dump of memory needs none of them, so it
            // is handed a small program in their place.
            const std::string command =
                "ulimit -f 8388608; timeout 300 gdb </dev/null --nx --batch --readnever"
                " -iex 'set debuginfod enabled off' -iex 'set exec-file-mismatch off'"
                " -iex 'set auto-solib-add off' -ex 'set pagination off' -ex 'attach " +
                std::to_string(child) + "' -ex 'gcore " + prefix.string() + "." + std::to_string(child) +
                "' -ex detach -ex quit /bin/true >'" + log_path.string() + "' 2>&1";
            (void)std::system(command.c_str());
            core_path = prefix.string() + "." + std::to_string(child);
            log = read_file(log_path);
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        hosts_refused = WIFEXITED(status) && WEXITSTATUS(status) == kNoPrivateHosts;
        close(out[0]);
        struct stat st {};
        if (!reached || ::stat(core_path.c_str(), &st) != 0 || st.st_size == 0) return;
        const int fd = ::open(core_path.c_str(), O_RDONLY);
        if (fd < 0) return;
        void* mapped = mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) return;
        mapped_ = mapped;
        core = std::string_view(static_cast<const char*>(mapped), std::size_t(st.st_size));
    }
    ~ChildDump() {
        if (mapped_ != nullptr) munmap(mapped_, core.size());
    }
    ChildDump(const ChildDump&) = delete;
    ChildDump& operator=(const ChildDump&) = delete;

    bool reached = false;
    bool hosts_refused = false;
    std::string seen;
    std::string log;
    std::string_view core;

  private:
    void* mapped_ = nullptr;
};

}  // namespace kestrava::testing_support::core_dump
