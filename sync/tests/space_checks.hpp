// Checks the spaces tests share: request bodies' keys and signatures, the stand-in's request log,
// a failing sync pass scripted, and the one line written to standard error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "circle_support.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/vault/crypto/signature.hpp"

namespace kestrava::sync::testing {

inline std::vector<std::string> keys_of(const OJson& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
}

template <typename Json>
Bytes bytes_of(const Json& v) {
    auto d = vault::base64url_decode(v.template get<std::string>());
    EXPECT_TRUE(d.has_value());
    return d ? Bytes(d->begin(), d->end()) : Bytes{};
}

inline bool verifies(const vault::PublicKey& key, const vault::Transcript& t, const OJson& signature) {
    vault::Signature s{};
    if (!copy_exact_bytes(bytes_of(signature), s)) return false;
    return vault::ed25519_verify(key, t, s).has_value();
}

// The logged requests with this method whose target ends with `tail`.
inline std::vector<standin::LoggedRequest> logged(standin::StandIn& s, std::string_view method,
                                                  std::string_view tail) {
    std::vector<standin::LoggedRequest> out;
    for (auto& r : s.requests())
        if (r.method == method && r.target.ends_with(tail)) out.push_back(r);
    return out;
}

inline void fail_next_sync(standin::StandIn& s) {
    standin::ScriptedAnswer a;
    a.method = "GET";
    a.path = "v1/sync";
    a.status = 500;
    a.body = R"({"error":"internal"})";
    s.script(a);
}

// Exactly one stderr line, starting with `prefix`.
inline void expect_one_line(const std::string& err, std::string_view prefix) {
    EXPECT_TRUE(err.starts_with(prefix)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace kestrava::sync::testing
