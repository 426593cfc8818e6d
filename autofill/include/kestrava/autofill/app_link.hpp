// The AutoFill program's side of the socket: where the socket lies, one connection per
// request, one line out and one line back, and the peer check of the application.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/autofill/messages.hpp"

namespace kestrava::autofill {

// The folder shared by the application and the program: $XDG_RUNTIME_DIR/<bundle id> when
// that variable is an absolute path, else "autofill" beside the application's data folder.
[[nodiscard]] std::filesystem::path container_path();

// A connected socket, or -1 (also for a path longer than 103 bytes, never shortened).
[[nodiscard]] int connect_socket(const std::filesystem::path& path);
// True when every byte was written.
[[nodiscard]] bool send_all(int socket, std::string_view bytes);
// The bytes before the first newline; none at the end of the stream or a read error before
// one, or when more than 65,536 bytes came without one.
[[nodiscard]] std::optional<vault::SecretString> read_line(int socket);

// The request as one compact JSON line; absent optional members are left out.
[[nodiscard]] vault::SecretString request_line(const Request& request);

struct LinkOptions {
    // The process at the other end must be the application; none admits any (tests only).
    std::function<bool(int socket)> server_check;
    std::chrono::milliseconds retry_for{20000};
    std::chrono::milliseconds retry_every{250};
};

class AppLink {
  public:
    AppLink(std::filesystem::path socket, LinkOptions options);

    // Connects (retrying until `retry_for` after the first attempt), writes the pick, calls
    // `connected` and waits for the reply. Every failure is cancelled. Blocks.
    Answer pick(const PickRequest& request, const std::function<void()>& connected);
    // One attempt; every failure of the transport or of the reply's form is locked. Blocks.
    Answer fill(const FillRequest& request);
    // Writes a show request when the application listens; nothing comes back.
    void show();
    // True when the application listens (the test connection is closed at once).
    [[nodiscard]] bool listening();
    // Shuts the waiting pick's socket down, so that it answers cancelled. Any thread.
    void hang_up();

    [[nodiscard]] const std::filesystem::path& socket() const { return socket_; }

  private:
    int connect_checked();

    std::filesystem::path socket_;
    LinkOptions options_;
    std::mutex lock_;
    int descriptor_ = -1;
    bool hung_up_ = false;
};

}  // namespace kestrava::autofill
