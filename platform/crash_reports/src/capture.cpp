// The fatal-signal handlers and the crash file they write. Everything reached from
// on_fatal_signal is async-signal-safe: no allocation, no locks, no stdio; only syscalls,
// libunwind's local unwinding and fixed buffers prepared at install.
#define UNW_LOCAL_ONLY
#include "kestrava/platform/crash_reports/capture.hpp"

#include <fcntl.h>
#include <libunwind.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrava::platform::crash_reports {

namespace {

// Splits crash capture into preparation, which may allocate and lock, and a signal phase, which
// only reads what was prepared. install_crash_handlers fills the folder prefix, the module list
// and the alternate stack before it registers on_fatal_signal; note_crash_tag keeps refreshing the
// tag lines afterwards. The lengths stored beside the global buffers, not terminators, tell the
// handler how much to read. On a signal, g_state picks the one thread that writes, its lines go
// through RawWriter up to a closing "end", and the signal is then raised again with its default
// action.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 128;
constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr std::size_t kMaxMapsBytes = 4 * 1024 * 1024;

// Prepared at install, read by the handler.
char g_prefix[PATH_MAX];  // "<folder>/crash-"
// Zero means no crash folder is set, and open_crash_file then gives up. The release store follows
// the copy of the bytes and pairs with the handler's acquire load, so a non-zero length comes with
// a complete prefix.
std::atomic<std::size_t> g_prefix_len{0};
char g_modules[64 * 1024];  // "module <build id> <path>\n" lines
// Plain, not atomic: written once, before the handlers are registered.
std::size_t g_modules_len = 0;
// "tag <key>=<value>\n" lines; rewritten under the mutex, published by the length.
char g_tags[2048];
std::atomic<std::size_t> g_tags_len{0};
std::mutex g_tags_mutex;
std::atomic<bool> g_installed{false};
// 0 idle, 1 a thread is writing the crash file, 2 written.
std::atomic<int> g_state{0};

// A line writer over a small buffer, flushed with write(2).
class RawWriter {
  public:
    explicit RawWriter(int fd) : fd_(fd) {}
    ~RawWriter() { flush(); }
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    void text(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // flush empties the buffer even when the write fails, so on a full disk text is lost
            // but the index stays inside buf_.
            if (len_ == sizeof buf_) flush();
            buf_[len_++] = s[i];
        }
    }
    void text(const char* s) { text(s, std::strlen(s)); }
    void dec(std::int64_t v) {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        // Negating in unsigned arithmetic also works for the lowest 64-bit value, which has no
        // positive counterpart. For -11, u is 11; its digits are collected lowest first and
        // written in reverse after the sign.
        std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) text("-", 1);
        while (n > 0) text(&digits[--n], 1);
    }
    void hex(std::uint64_t v) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char digits[16];
        int n = 0;
        // Runs at least once, so 0 is written as 0x0. 0x1f is collected as f, 1 and written in
        // reverse; sixteen digits are enough for 64 bits.
        do {
            digits[n++] = kDigits[v & 0xF];
            v >>= 4;
        } while (v != 0);
        text("0x", 2);
        while (n > 0) text(&digits[--n], 1);
    }
    void flush() {
        std::size_t done = 0;
        while (done < len_) {
            const ssize_t n = ::write(fd_, buf_ + done, len_ - done);
            if (n < 0 && errno == EINTR) continue;
            // A lasting error gives up the rest of this buffer; retrying could hold the dying
            // process for ever.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        len_ = 0;
    }

  private:
    int fd_;
    char buf_[512];
    std::size_t len_ = 0;
};

// Builds the name by hand because formatting functions are not async-signal-safe: process 812
// crashing at second 1700000000 gives the prefix, "812-1700000000" and the suffix. Returns -1 when
// there is no folder or the file cannot be created.
int open_crash_file(std::int64_t now) {
    const std::size_t prefix_len = g_prefix_len.load(std::memory_order_acquire);
    if (prefix_len == 0) return -1;
    char path[PATH_MAX + 64];
    std::memcpy(path, g_prefix, prefix_len);
    std::size_t len = prefix_len;
    auto put_number = [&](std::uint64_t v) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) path[len++] = digits[--n];
    };
    put_number(static_cast<std::uint64_t>(::getpid()));
    path[len++] = '-';
    put_number(static_cast<std::uint64_t>(now < 0 ? 0 : now));
    for (char c : kCrashFileSuffix) path[len++] = c;
    path[len] = '\0';
    int fd;
    do {
        // O_EXCL with O_NOFOLLOW refuses a file or link already under that name, and mode 0600
        // keeps the process's memory layout readable by its owner only.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void write_frames(RawWriter& out, void* context) {
    unw_cursor_t cursor;
    // Unwinds from the interrupted context, not from the handler's own stack. The signal-frame
    // flag says the first address is the faulting instruction itself, not a return address. Frames
    // come out innermost first.
    if (unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0) return;
    // The limit keeps the file bounded after runaway recursion, where the innermost 128 frames are
    // kept.
    for (int i = 0; i < kMaxFrames; ++i) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
        out.text("frame ");
        out.hex(ip);
        out.text("\n");
        if (unw_step(&cursor) <= 0) break;
    }
}

void copy_maps(RawWriter& out) {
    out.text("maps\n");
    // Puts the signal, tags and frames in the file before the maps are read; whatever is still in
    // the buffer is lost if the process dies here.
    out.flush();
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char chunk[1024];
    std::size_t copied = 0;
    while (copied < kMaxMapsBytes) {
        const ssize_t n = ::read(maps, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.text(chunk, static_cast<std::size_t>(n));
        copied += static_cast<std::size_t>(n);
    }
    out.flush();
    ::close(maps);
}

// Lets the process end as it would have without the handler, with the same signal and exit status.
void reraise_with_default(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Pending until the handler returns; a fault then also repeats its instruction.
    ::raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    int idle = 0;
    // Only the first crashing thread moves the state from 0 to 1, and the state does not go back
    // to 0, so a process writes at most one crash file. Other threads wait up to 200 times 10 ms,
    // about 2 seconds, because their default action would kill the writer too.
    if (!g_state.compare_exchange_strong(idle, 1)) {
        // Another thread is writing its crash: give it a moment before the process goes.
        for (int i = 0; i < 200 && g_state.load() == 1; ++i) {
            struct timespec pause {
                0, 10'000'000
            };
            ::nanosleep(&pause, nullptr);
        }
        reraise_with_default(sig);
        errno = saved_errno;
        return;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int fd = open_crash_file(now.tv_sec);
    if (fd >= 0) {
        {
            // The inner scope makes the destructor flush the last lines before the descriptor is
            // synced and closed.
            RawWriter out(fd);
            out.text("kestrava crash 1\nsignal ");
            out.dec(sig);
            out.text("\ncode ");
            out.dec(info != nullptr ? info->si_code : 0);
            out.text("\naddress ");
            out.hex(info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
            out.text("\ntime ");
            out.dec(now.tv_sec);
            out.text("\n");
            // Reads the length once and takes no lock: the interrupted thread may itself hold
            // g_tags_mutex, and waiting for it would hang.
            const std::size_t tags_len = g_tags_len.load(std::memory_order_acquire);
            out.text(g_tags, tags_len);
            out.text(g_modules, g_modules_len);
            write_frames(out, context);
            copy_maps(out);
            out.text("end\n");
        }
        ::fsync(fd);
        ::close(fd);
    }
    // Ends the wait of other crashing threads; set even when no file could be opened.
    g_state.store(2);
    reraise_with_default(sig);
    errno = saved_errno;
}

// The GNU build id note of a loaded module, as hex; empty when it has none.
std::string build_id_of(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
        const auto* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, p, sizeof note);
            const auto* name = p + sizeof note;
            // Name and descriptor are each padded to 4 bytes: a size of 4 stays 4, a size of 5
            // takes 8. The lengths in the header do not count this padding.
            const auto* desc = name + ((note.n_namesz + 3) & ~3u);
            const auto* next = desc + ((note.n_descsz + 3) & ~3u);
            if (next > end) break;
            // The owner's name is compared as well as the type, since note types are numbered
            // separately for each owner; its length of 4 includes the terminating zero.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                static constexpr char kDigits[] = "0123456789abcdef";
                std::string hex;
                for (std::size_t k = 0; k < note.n_descsz; ++k) {
                    hex.push_back(kDigits[desc[k] >> 4]);
                    hex.push_back(kDigits[desc[k] & 0xF]);
                }
                return hex;
            }
            p = next;
        }
    }
    return {};
}

// Called by dl_iterate_phdr once for each loaded module. Returning 0 even for a skipped module
// matters, because another value would stop the walk.
int record_module(dl_phdr_info* info, size_t, void* data) {
    auto* lines = static_cast<std::string*>(data);
    std::string path;
    // The main program is reported with an empty name, so its path comes from /proc/self/exe.
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 0;
        path.assign(self, static_cast<std::size_t>(n));
    } else {
        // The maps list resolved paths; the loader's names may go through links.
        char* real = ::realpath(info->dlpi_name, nullptr);
        if (real == nullptr) return 0;
        path = real;
        std::free(real);
    }
    const std::string id = build_id_of(info);
    // A module without a build id could not be matched to its file later, and a line feed in the
    // path would break the one-line format.
    if (id.empty() || path.find('\n') != std::string::npos) return 0;
    *lines += "module " + id + " " + path + "\n";
    return 0;
}

struct ThreadAltStack {
    void* memory = nullptr;
    ~ThreadAltStack() {
        if (memory == nullptr) return;
        // Switches the alternate stack off before unmapping it; otherwise a late signal on this
        // thread would run on freed memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, kAltStackSize);
    }
};

thread_local ThreadAltStack t_alt_stack;
thread_local bool t_alt_stack_checked = false;

void install_alternate_stack(bool free_at_thread_exit) {
    stack_t current{};
    // Keeps an alternate stack someone else has already set up on this thread; t_alt_stack then
    // stays empty and frees nothing.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kAltStackSize);
        return;
    }
    if (free_at_thread_exit) t_alt_stack.memory = memory;
}

}  // namespace

void install_crash_handlers(const std::filesystem::path& folder) {
    const std::string prefix = (folder / kCrashFilePrefix).string();
    // A prefix that does not fit leaves the earlier one in force. The length is zeroed during the
    // copy so that a crash meanwhile does not use a half-written path.
    if (prefix.size() + 1 < sizeof g_prefix) {
        g_prefix_len.store(0, std::memory_order_release);
        std::memcpy(g_prefix, prefix.data(), prefix.size());
        g_prefix_len.store(prefix.size(), std::memory_order_release);
    }
    // A later call changes only the folder. The module list is therefore the one from the first
    // call, and libraries loaded afterwards are not in it.
    if (g_installed.exchange(true)) return;
    std::string modules;
    dl_iterate_phdr(record_module, &modules);
    g_modules_len = std::min(modules.size(), sizeof g_modules);
    // A cut list loses its last line, never a line's end.
    if (g_modules_len < modules.size()) {
        while (g_modules_len > 0 && modules[g_modules_len - 1] != '\n') --g_modules_len;
    }
    std::memcpy(g_modules, modules.data(), g_modules_len);
    // The main thread's stack stays for the process's life.
    install_alternate_stack(false);
    t_alt_stack_checked = true;
    // Warm libunwind up here, where it may load and allocate, not in the handler.
    unw_context_t context;
    unw_getcontext(&context);
    unw_cursor_t cursor;
    if (unw_init_local(&cursor, &context) == 0) (void)unw_step(&cursor);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK runs the handler on the alternate stack, without which a stack overflow would
    // leave it no room to run.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Blocks the whole set while the handler runs, so a second fault on this thread ends the
    // process instead of entering the handler again.
    for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
}

bool crash_handlers_installed() {
    return g_installed.load();
}

void use_alternate_stack_on_this_thread() {
    // Before the handlers are installed the thread is not marked as checked, so a later call can
    // still give it a stack.
    if (t_alt_stack_checked || !g_installed.load()) return;
    t_alt_stack_checked = true;
    install_alternate_stack(true);
}

void note_crash_tag(std::string_view key, std::string_view value) {
    std::lock_guard lock(g_tags_mutex);
    std::string lines(g_tags, g_tags_len.load());
    std::string kept;
    // The "=" keeps the key "page" from also matching "pages". Lines with this key are left out of
    // the copy, and the new one goes to the end.
    const std::string start = "tag " + std::string(key) + "=";
    for (std::size_t pos = 0; pos < lines.size();) {
        const std::size_t end = lines.find('\n', pos);
        const std::string line = lines.substr(pos, end - pos + 1);
        if (!line.starts_with(start)) kept += line;
        pos = end + 1;
    }
    std::string one = start + std::string(value);
    for (char& c : one)
        if (c == '\n') c = ' ';
    kept += one + "\n";
    // When the new list exceeds 2048 bytes the whole change is dropped, and the earlier tags,
    // including this key's old value, stay.
    if (kept.size() > sizeof g_tags) return;
    // The handler reads only the published length: shrink first, then write, then publish.
    g_tags_len.store(0, std::memory_order_release);
    std::memcpy(g_tags, kept.data(), kept.size());
    g_tags_len.store(kept.size(), std::memory_order_release);
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace kestrava::platform::crash_reports
