// Shared helpers of the client's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kestrava/sync/client/service_client.hpp"
#include "loopback_server.hpp"

namespace kestrava::sync::testing {

inline ServiceClient client_for(const LoopbackServer& server, HttpSettings settings = {}) {
    auto client = ServiceClient::create(server.base_url(), "1.2.3", settings);
    EXPECT_TRUE(client.has_value());
    return *client;
}

inline IdBytes id_of(std::uint8_t first) {
    IdBytes id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

inline std::string text_of(const vault::SecretString& s) { return std::string(s.view()); }

}  // namespace kestrava::sync::testing
