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
};

struct ServiceOptions {
    std::filesystem::path state_dir;
    bool control = false;
    // Lines for the console ("stand-in: code for ..."); standard output when empty.
    std::function<void(const std::string&)> console;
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
    // Waits for the request under way, then refuses to serve more; for a clean exit.
    void stop();

    struct State;

  private:
    explicit Service(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestrava::standin
