// Shared helpers of the client's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kestrava/sync/client/service_client.hpp"
#include "loopback_server.hpp"

namespace kestrava::sync::testing {

// `EXPECT_TRUE` records a failed `create` without ending the calling test, because the helper
// returns a value and a fatal assertion needs a void function.
inline ServiceClient client_for(const LoopbackServer& server, HttpSettings settings = {}) {
    auto client = ServiceClient::create(server.base_url(), "1.2.3", settings);
    EXPECT_TRUE(client.has_value());
    return *client;
}

// Bytes count up from `first` and wrap past 0xff: `id_of(0xa0)` starts a0, a1, a2. Two ids with
// different `first` values differ at every position.
inline IdBytes id_of(std::uint8_t first) {
    IdBytes id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

inline std::string text_of(const vault::SecretString& s) {
    return std::string(s.view());
}

}  // namespace kestrava::sync::testing

#include <nlohmann/json.hpp>

#include "kestrava/sync/client/signin.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::sync::testing {

// Answers by "METHOD /path" (query dropped); 404 for anything else.
inline LoopbackServer::Handler routes(std::map<std::string, Script> table) {
    // The handler owns the table and only reads it, so a route gives the same answer however often
    // it is asked.
    return [table = std::move(table)](const SeenRequest& r) {
        // Without a '?' `find` returns npos and `substr` keeps the whole target, so "/a" and
        // "/a?x=1" match the same key.
        std::string path = r.target.substr(0, r.target.find('?'));
        auto it = table.find(r.method + " " + path);
        return it == table.end() ? answer(404, R"({"error":"not_found"})") : it->second;
    };
}

inline std::string b64(std::span<const std::uint8_t> bytes) {
    return vault::base64url_encode(bytes);
}

// The seed is fixed by its first byte, so two calls with the same `seed_byte` give the same key
// pair.
inline vault::SigningKey signing_key(std::uint8_t seed_byte) {
    vault::Key seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(seed_byte + i);
    return vault::SigningKey::from_seed(seed);
}

// An account record as the service would send it, signed with `keyset` over `epoch`.
struct AccountAnswer {
    // The defaults agree with one another; a test changes one field to get a record that is wrong
    // in just that respect.
    IdBytes id = id_of(0xa0);
    std::uint64_t identity_epoch = 1;
    std::uint64_t signed_epoch = 1;  // the epoch the identity signature covers
    std::uint64_t keyset_version = 1;
    // Sent as it stands. These bytes are not derived from the keys passed to `json`, so they do
    // not open to that keyset.
    vault::Bytes keyset = vault::Bytes(40, 0x22);
    KdfRecord kdf{{}, {19456, 2, 1}};
    // `json` cuts the salt to this size or pads it with zeros.
    std::size_t salt_size = 16;
    std::size_t signing_key_size = 32;

    nlohmann::ordered_json json(const vault::Keyset& keys) const {
        const auto enc = vault::x25519_public_key(keys.encryption_key);
        const auto sign = keys.signing_key.public_key();
        const auto sig =
            vault::ed25519_sign(keys.signing_key, vault::identity_transcript(id, signed_epoch, enc, sign));
        vault::Bytes signing(sign.begin(), sign.end());
        // Resized only after signing, so the signature still covers the full key when a test asks
        // for a wrong size.
        signing.resize(signing_key_size, 0);
        vault::Bytes salt(kdf.salt.begin(), kdf.salt.end());
        salt.resize(salt_size, 0);
        nlohmann::ordered_json j;
        j["id"] = uuid_text(id);
        j["email"] = "ana@example.com";
        j["locale"] = "en";
        j["kdf"] = {{"salt", b64(salt)},
                    {"memoryKib", kdf.params.memory_kib},
                    {"iterations", kdf.params.iterations},
                    {"parallelism", kdf.params.parallelism}};
        j["keysetVersion"] = keyset_version;
        j["keyset"] = b64(keyset);
        j["identityEpoch"] = identity_epoch;
        j["encryptionPublicKey"] = b64(enc);
        j["signingPublicKey"] = b64(signing);
        j["identitySignature"] = b64(sig);
        return j;
    }
};

inline vault::Keyset fresh_keyset() {
    auto k = vault::generate_keyset();
    EXPECT_TRUE(k.has_value());
    // `*k` is an lvalue, so without the move the keyset would have to be copied out of its
    // wrapper.
    return std::move(*k);
}

}  // namespace kestrava::sync::testing
