// A real HTTP/1.1 server on 127.0.0.1 for the client's tests: it records every request it
// reads and plays the raw answer its handler scripts (cut bodies, stalls and malformed heads
// included). One connection at a time; an answer closes its connection unless its script keeps it
// open for the next request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrava::sync::testing {

struct SeenRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct Script {
    std::string bytes;                        // written as they are
    std::chrono::milliseconds hold{0};        // kept open this long after writing, then closed
    std::string drip{};                       // then written one byte at a time,
    std::chrono::milliseconds drip_every{0};  // one every this long, until the client goes
    bool keep_open = false;                   // the connection then waits for the client's next request
};

inline std::string status_text(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// A whole answer with its length.
inline Script answer(int status, std::string body = {}, std::string extra_headers = {}) {
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
    if (status != 204) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    s += extra_headers;
    s += "Connection: close\r\n\r\n";
    if (status != 204) s += body;
    return Script{std::move(s)};
}

// The same, leaving the connection open for the next request.
inline Script kept_answer(int status, std::string body = {}) {
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
    if (status != 204) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    s += "\r\n";
    if (status != 204) s += body;
    Script script{std::move(s)};
    script.keep_open = true;
    return script;
}

class LoopbackServer {
  public:
    using Handler = std::function<Script(const SeenRequest&)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // A server that answers every request with the same script.
    explicit LoopbackServer(Script fixed) : LoopbackServer([fixed](const SeenRequest&) { return fixed; }) {}

    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::uint16_t port() const { return port_; }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // How many connections it has accepted.
    int connections() const { return connections_.load(); }
    // Whether it serves no connection and none waits to be accepted (a listening socket's
    // TCP_INFO gives its accept queue). The queue is read first: a connection taken from it is
    // already marked as served.
    bool idle() const {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_unacked > 0)
            return false;
        return !serving_.load();
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            serving_ = true;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                serving_ = false;
                continue;
            }
            ++connections_;
            std::string buf;
            while (serve(c, buf)) {
            }
            ::close(c);
            serving_ = false;
        }
    }

    bool read_more(int c, std::string& buf) const {
        // In short slices, so a connection kept open does not hold up the server's end.
        pollfd p{c, POLLIN, 0};
        int ready = 0;
        for (int waited = 0; ready == 0 && waited < 5000 && !stop_; waited += 50) ready = ::poll(&p, 1, 50);
        if (ready <= 0) return false;
        char tmp[65536];
        const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    // One request read from `buf` and the socket, and its answer played; whether the connection
    // stays open for another.
    bool serve(int c, std::string& buf) {
        std::size_t head_end;
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(c, buf)) return false;
        }
        SeenRequest req;
        const std::string head = buf.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        const std::size_t sp1 = first.find(' ');
        const std::size_t sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            const std::string line = head.substr(pos, e - pos);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') ++v;
                req.headers[name] = line.substr(v);
            }
            pos = e + 2;
        }
        std::size_t length = 0;
        if (auto it = req.headers.find("content-length"); it != req.headers.end())
            length = std::stoul(it->second);
        while (buf.size() < head_end + 4 + length) {
            if (!read_more(c, buf)) return false;
        }
        req.body = buf.substr(head_end + 4, length);
        buf.erase(0, head_end + 4 + length);
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(req);
        }
        const Script script = handler_(req);
        std::size_t sent = 0;
        while (sent < script.bytes.size()) {
            const ssize_t n = ::send(c, script.bytes.data() + sent, script.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        for (char byte : script.drip) {
            const auto next = std::chrono::steady_clock::now() + script.drip_every;
            while (!stop_ && std::chrono::steady_clock::now() < next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (stop_ || ::send(c, &byte, 1, MSG_NOSIGNAL) != 1) return false;
        }
        const auto until = std::chrono::steady_clock::now() + script.hold;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return script.keep_open && !stop_;
    }

    Handler handler_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> serving_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

}  // namespace kestrava::sync::testing
