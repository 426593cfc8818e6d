// kestrava-open: the program the desktop entry runs for kestrava:// links. It takes the link
// out of its own arguments first thing, then starts `kestrava --link-on-stdin` and writes the
// link to its standard input, so that no link (it may carry an account key) sits in the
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
    // The first link is kept; every link's bytes are overwritten in place at once.
    std::string link;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || std::strncmp(argv[i], "kestrava:", 9) != 0) continue;
        const std::size_t len = std::strlen(argv[i]);
        if (link.empty()) link.assign(argv[i], len);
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
    // A link is at most 64 KiB, which the pipe holds whole: the write does not wait for the reader.
    const bool sent = pid > 0 && write_all(fds[1], link.data(), link.size());
    ::explicit_bzero(link.data(), link.size());
    ::close(fds[1]);
    if (!sent) {
        std::fprintf(stderr, "kestrava-open: could not pass the link on\n");
        return 1;
    }
    return 0;
}
