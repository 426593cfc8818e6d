// The stand-in of the maker's service: answers one parsed HTTP request at a time against its
// SQLite state. The HTTP listener (listener.hpp) feeds it; any thread may call `handle`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrava::standin {

struct HttpRequest {
    std::string method;  // upper case, as sent
    std::string target;  // path and query as sent, without the leading "/"
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    bool https = false;  // came on the HTTPS listener, which serves the release feed only
};

// What goes back on the socket. A scripted answer may cut its body short (then the connection
// closes), stall (nothing is sent until the client goes away) or trickle its body one byte at a
// time (then the connection closes).
struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::size_t> cut_after;
    bool stall = false;
    std::optional<std::chrono::milliseconds> trickle;  // the pause before each body byte
    bool close = false;
    bool drop = false;  // close the connection without a word
};

struct ServiceOptions {
    std::filesystem::path state_dir;
    bool control = false;
    // Lines for the console ("stand-in: code for ..."); standard output when empty.
    std::function<void(const std::string&)> console;
};

// One open signals socket as the hub sees it; the listener serves it on its own thread.
class SignalsPeer {
  public:
    virtual ~SignalsPeer() = default;
    // Queues a text message; any thread, never blocks.
    virtual void send_text(std::string text) = 0;
    // Closes the socket at once, without a close frame; any thread.
    virtual void drop() = 0;
};

// What the hub says to an upgrade request: refused with an ordinary answer, or let in for the
// account and device its ticket was given to.
struct SocketAdmission {
    std::optional<HttpAnswer> refused;
    bool close_at_once = false;  // the test switch: upgrade, then close straight away
    std::string account;         // 16 bytes
    std::string device;          // 16 bytes
};

class Service {
  public:
    // An error text when the state folder cannot be used or is held by another stand-in.
    [[nodiscard]] static std::expected<std::unique_ptr<Service>, std::string> open(ServiceOptions options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // One request; never throws. Serialised internally: one transaction per request.
    HttpAnswer handle(const HttpRequest& request);
    // The signals socket: the upgrade request judged (logged like any request; the ticket is
    // used up), the open socket registered with the hub and removed when it ends, and whether
    // a "ping" is answered.
    SocketAdmission admit_socket(const HttpRequest& request);
    std::uint64_t add_socket(const SocketAdmission& admission, std::shared_ptr<SignalsPeer> peer);
    void remove_socket(std::uint64_t id);
    bool answers_pings();
    // Waits for the request under way, then refuses to serve more; for a clean exit.
    void stop();

    struct State;

  private:
    explicit Service(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestrava::standin
