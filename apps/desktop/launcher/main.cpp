// kestrava-open: the program the desktop entry runs for kestrava://, otpauth:// and
// otpauth-migration:// links. It takes the links out of its own arguments first thing, then
// starts `kestrava --link-on-stdin` and writes them to its standard input, one a line, so
// that no link (it may carry an account key or a one-time-code secret) sits in the
// command line of the application, whose loader and libraries take long to start and which
// every local user can read under /proc. Plain C++ with no library beyond the C one, so that
// its own arguments are wiped before anything else runs.
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// `kestrava` beside this program, else the one on the PATH.
std::string application_path() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            path = path.substr(0, slash + 1) + "kestrava";
            if (::access(path.c_str(), X_OK) == 0) return path;
        }
    }
    return "kestrava";
}

bool same_letters(const char* text, std::size_t len, const char* lower) {
    if (std::strlen(lower) != len) return false;
    for (std::size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The schemes the application opens, letters in any case.
bool is_link(const char* text) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    const auto len = static_cast<std::size_t>(colon - text);
    return same_letters(text, len, "kestrava") || same_letters(text, len, "otpauth") ||
           same_letters(text, len, "otpauth-migration");
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Every link is kept, one a line, and its bytes are overwritten in place at once. A link
    // with a line break in it is no URL and would split: it is wiped and left out.
    std::string link;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || !is_link(argv[i])) continue;
        const std::size_t len = std::strlen(argv[i]);
        if (std::strpbrk(argv[i], "\r\n") == nullptr) {
            if (link.size() + len + 1 > link.capacity()) {
                std::string bigger;
                bigger.reserve(2 * (link.size() + len + 1));
                bigger = link;
                ::explicit_bzero(link.data(), link.size());
                link.swap(bigger);
            }
            link.append(argv[i], len);
            link.push_back('\n');
        }
        ::explicit_bzero(argv[i], len);
    }
    const std::string app = application_path();
    if (link.empty()) {
        ::execlp(app.c_str(), "kestrava", static_cast<char*>(nullptr));
        std::fprintf(stderr, "kestrava-open: cannot start %s: %s\n", app.c_str(), std::strerror(errno));
        return 1;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ::explicit_bzero(link.data(), link.size());
        std::fprintf(stderr, "kestrava-open: cannot make a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::explicit_bzero(link.data(), link.size());
        if (::dup2(fds[0], STDIN_FILENO) < 0) ::_exit(127);
        ::execlp(app.c_str(), "kestrava", "--link-on-stdin", static_cast<char*>(nullptr));
        std::fprintf(stderr, "kestrava-open: cannot start %s: %s\n", app.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(fds[0]);
    // The reader takes everything before it looks at the links, so a batch larger than the pipe
    // only makes this write wait for it.
    const bool sent = pid > 0 && write_all(fds[1], link.data(), link.size());
    ::explicit_bzero(link.data(), link.size());
    ::close(fds[1]);
    if (!sent) {
        std::fprintf(stderr, "kestrava-open: could not pass the link on\n");
        return 1;
    }
    return 0;
}
