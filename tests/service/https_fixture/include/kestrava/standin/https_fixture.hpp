// A local HTTPS server for tests. At start it makes a test certificate authority and a server
// certificate for the given host names (and 127.0.0.1, ::1), writes the authority's PEM file
// for the client to trust, and listens on 127.0.0.1 (and ::1 when it can) on free ports.
// Answers come from the test's responder when it gives one, else from what the test set for a
// host and path, else from the file `root/<host>/<path>` ("index.html" for a path ending in
// "/"), else 404. Every connection and request is logged. For tests only; its calls are
// thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrava::standin {

using FixtureHeaders = std::vector<std::pair<std::string, std::string>>;

struct FixtureAnswer {
    int status = 200;
    FixtureHeaders headers;  // content-length is added unless given
    std::string body;
    // Wait this long before the head.
    std::chrono::milliseconds head_delay{0};
    // Send the body in pieces of this many bytes with `trickle_every` between them; 0 sends it at once.
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_every{0};
    // Repeat the body without end (with a trickle), for clients that must give up.
    bool endless = false;
    // Close the connection instead of answering.
    bool drop = false;
    // Send the head and this many bytes of the body, then close the connection.
    std::optional<std::size_t> cut_after{};
};

struct FixtureRequest {
    std::string host;  // the Host header without its port
    std::string method;
    std::string target;  // path and query, as sent
    FixtureHeaders headers;
    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// Decides the answer to a request before the set answers and files do; none leaves it to them.
// Called on the connection's thread, perhaps on several at once.
using FixtureResponder = std::function<std::optional<FixtureAnswer>(const FixtureRequest&)>;

struct HttpsFixtureOptions {
    // The names the certificate holds; "*.example.test" holds every name one label under it.
    std::vector<std::string> hosts;
    // Files served for hosts and paths the test set no answer for; empty: none.
    std::filesystem::path root;
    FixtureResponder responder{};
};

class HttpsFixtureServer {
  public:
    [[nodiscard]] static std::expected<std::unique_ptr<HttpsFixtureServer>, std::string> start(
        HttpsFixtureOptions options);
    ~HttpsFixtureServer();
    HttpsFixtureServer(const HttpsFixtureServer&) = delete;
    HttpsFixtureServer& operator=(const HttpsFixtureServer&) = delete;

    std::uint16_t port() const;
    // The port on ::1, none when this computer has no IPv6 loopback.
    std::optional<std::uint16_t> port_v6() const;
    // The test authority's certificate (PEM), for the client to trust.
    const std::filesystem::path& ca_file() const;

    // Answers GET `path` (without query) on `host` with `answer` from now on.
    void answer(const std::string& host, const std::string& path, FixtureAnswer answer);
    // Redirect helper: `status` with a location header.
    void redirect(const std::string& host, const std::string& path, int status, const std::string& location);

    std::vector<FixtureRequest> requests() const;
    // TCP connections accepted, TLS or not; and the most served at one time.
    std::size_t connections() const;
    std::size_t peak_connections() const;
    void clear_log();

    struct Impl;

  private:
    explicit HttpsFixtureServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrava::standin
