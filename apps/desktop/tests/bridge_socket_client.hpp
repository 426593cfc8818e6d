// The browser extension's end of the application's bridge socket for the tests: length-prefixed
// frames sent and received, the main thread's events going on while it waits (at most about
// 20 s for a frame).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrava::testing_support {

class BridgeSocketClient {
  public:
    explicit BridgeSocketClient(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~BridgeSocketClient() { ::close(fd_); }
    BridgeSocketClient(const BridgeSocketClient&) = delete;
    BridgeSocketClient& operator=(const BridgeSocketClient&) = delete;

    void send(const std::string& payload) {
        const auto size = static_cast<std::uint32_t>(payload.size());
        std::string raw(4, '\0');
        std::memcpy(raw.data(), &size, 4);
        raw += payload;
        ASSERT_EQ(::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
    }
    // The next frame; none when the socket closed or no frame came in time.
    std::optional<std::string> receive() {
        const auto length = read(4);
        if (length.size() != 4) return std::nullopt;
        std::uint32_t size = 0;
        std::memcpy(&size, length.data(), 4);
        auto body = read(size);
        if (body.size() != size) return std::nullopt;
        return body;
    }

  private:
    std::string read(std::size_t n) {
        std::string out(n, '\0');
        std::size_t done = 0;
        while (done < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1) {
                QCoreApplication::processEvents();
                if (++waited_ > 2000) break;
                continue;
            }
            const ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        out.resize(done);
        return out;
    }
    int fd_ = -1;
    int waited_ = 0;
};

}  // namespace kestrava::testing_support
