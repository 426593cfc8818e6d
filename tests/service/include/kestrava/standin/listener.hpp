// The HTTP/1.1 listener of the stand-in on 127.0.0.1: keep-alive connections, one thread each,
// bodies read on every method and capped at 64 MiB. Plain HTTP, or HTTPS under a test authority
// made at start (the release feed's listener).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "kestrava/standin/service.hpp"

namespace kestrava::standin {

inline constexpr std::uint64_t kMaxBodyBytes = 64ull * 1024 * 1024;

class Listener {
  public:
    // Binds 127.0.0.1:port (0 takes a free port). An error text when binding fails.
    [[nodiscard]] static std::expected<std::unique_ptr<Listener>, std::string> bind(Service& service,
                                                                                    std::uint16_t port);
    // The same over TLS: a fresh test authority and a certificate for 127.0.0.1 and localhost;
    // the authority's PEM file is written to `ca_file` for clients to trust.
    [[nodiscard]] static std::expected<std::unique_ptr<Listener>, std::string> bind_https(
        Service& service, std::uint16_t port, const std::filesystem::path& ca_file);
    ~Listener();
    std::uint16_t port() const;
    // Accepts connections until the process ends.
    void run();

    struct Impl;

  private:
    explicit Listener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrava::standin
