// One connection of the browser extension through the real `kestrava-native-host`: the pairing
// handshake and the sealed session, with the extension's cryptography of extension_client.hpp.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "extension_client.hpp"

namespace kestrava::testing_support::extension {

// Plays the extension's half of the bridge over one Host: pairing first, then a session of sealed
// frames. begin_pairing commits to a key and nonce, reveals them after the reply and derives the
// pairing key; finish_pairing checks the application's proof and returns a Pairing, which hello
// turns into one key for each direction. Those keys and their counters live in Extension, so hello
// must succeed before sealed frames can be exchanged. Replies are read through json_member, whose
// empty string for a missing member matches no expected type.
inline std::string json_member(const std::string& json, const char* name) {
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object() || !parsed.contains(name) || !parsed[name].is_string()) return {};
    return parsed[name].get<std::string>();
}

struct Pairing {
    std::string id;
    Bytes key;
};

// One connection of the extension: the pairing handshake and the sealed session, every frame
// before the session kept for the scan that no vault byte left the application before pairing.
class Extension {
  public:
    explicit Extension(const std::filesystem::path& host_program, const std::string& extension_id)
        : host_(host_program, extension_id) {}
    Host& host() { return host_; }

    // Only frames read here join before_session; next_message reads from the host directly.
    std::optional<std::string> receive_plain(int wait_ms = 15'000) {
        auto frame = host_.receive(wait_ms);
        if (frame) before_session.push_back(*frame);
        return frame;
    }

    // pair_start (answered by pair_reply) then pair_reveal; the code this side computes.
    std::optional<std::string> begin_pairing(const std::string& client, bool reveal_matches = true) {
        nonce_ = random_bytes(32);
        // The hash fixes this side's key and nonce before the application shows its own, so
        // neither can be chosen afterwards to steer the code.
        const Bytes commitment =
            sha256(joined({bytes_of("kestrava/bridge/commitment/v1"), keys_.public_point(), nonce_}));
        host_.send(R"({"type":"pair_start","commitment":")" + base64(commitment) + R"(","client":")" +
                   client + "\"}");
        auto reply = receive_plain();
        // The exact length rules out extra members: 88 characters for the 65-byte point, 44 for
        // the 32-byte nonce and 48 of JSON around them make 180.
        if (!reply || reply->size() != 180 || json_member(*reply, "type") != "pair_reply")
            return std::nullopt;
        const auto app_public = unbase64(json_member(*reply, "public_key"));
        const auto app_nonce = unbase64(json_member(*reply, "nonce"));
        if (!app_public || !app_nonce || app_public->size() != 65 || app_nonce->size() != 32)
            return std::nullopt;
        Bytes revealed_nonce = nonce_;
        // One flipped bit makes the revealed nonce disagree with the commitment. nonce_ keeps its
        // value, so the code below is still computed from the committed one.
        if (!reveal_matches) revealed_nonce[0] ^= 1;
        host_.send(R"({"type":"pair_reveal","public_key":")" + base64(keys_.public_point()) +
                   R"(","nonce":")" + base64(revealed_nonce) + "\"}");
        const Bytes shared = keys_.agree(*app_public);
        // Of the 36 bytes, the first 32 become the pairing key and the last 4 the number behind
        // the code.
        const Bytes okm =
            hkdf(shared, joined({nonce_, *app_nonce}),
                 joined({bytes_of("kestrava/bridge/pairing/v1"), keys_.public_point(), *app_public}), 36);
        pairing_key_.assign(okm.begin(), okm.begin() + 32);
        // Highest byte first: 00 0F 42 41 is 1000001, which modulo a million is 1 and prints as
        // "000001".
        const std::uint32_t number = std::uint32_t(okm[32]) << 24 | std::uint32_t(okm[33]) << 16 |
                                     std::uint32_t(okm[34]) << 8 | okm[35];
        char code[8];
        std::snprintf(code, sizeof code, "%06u", number % 1'000'000);
        return std::string(code);
    }
    // The pairing once pair_done's proof verifies; none for pair_rejected or a wrong proof.
    std::optional<Pairing> finish_pairing(std::string* frame_seen = nullptr) {
        auto done = receive_plain(30'000);
        // The caller gets the frame even when it is refused below; an empty string means that none
        // came.
        if (frame_seen) *frame_seen = done.value_or("");
        if (!done || json_member(*done, "type") != "pair_done" || done->size() != 120) return std::nullopt;
        Pairing p{json_member(*done, "pairing"), pairing_key_};
        // The application shows that it holds the same pairing key by deriving these bytes from
        // it, with the pairing's id as salt.
        const Bytes proof = hkdf(p.key, bytes_of(p.id), bytes_of("kestrava/bridge/paired/v1"), 32);
        if (base64(proof) != json_member(*done, "proof")) return std::nullopt;
        return p;
    }

    bool hello(const Pairing& p, bool notices = false) {
        const Bytes nonce = random_bytes(32);
        host_.send(R"({"type":"hello","pairing":")" + p.id + R"(","nonce":")" + base64(nonce) + "\"" +
                   (notices ? R"(,"notices":true})" : "}"));
        auto reply = receive_plain();
        if (!reply || reply->size() != 77 || json_member(*reply, "type") != "hello_reply") return false;
        const auto app_nonce = unbase64(json_member(*reply, "nonce"));
        if (!app_nonce) return false;
        const Bytes okm =
            hkdf(p.key, joined({nonce, *app_nonce}), bytes_of("kestrava/bridge/session/v1"), 64);
        // The first half seals what this side sends and the second opens what it receives, so the
        // two directions can both count from 0 without sharing a key and nonce.
        send_key_.assign(okm.begin(), okm.begin() + 32);
        receive_key_.assign(okm.begin() + 32, okm.end());
        send_counter_ = receive_counter_ = 0;
        return true;
    }
    // A sealed frame of the next counter.
    std::string sealed(const std::string& plaintext) {
        // Each call uses up a counter, whether or not the frame is then sent.
        const Bytes data = gcm_seal(send_key_, send_counter_++, bytes_of(plaintext));
        return R"({"type":"sealed","data":")" + base64(data) + "\"}";
    }
    // The plaintext of the next sealed frame that arrives; none when it does not come or open.
    std::optional<std::string> next_message(int wait_ms = 15'000) {
        auto frame = host_.receive(wait_ms);
        if (!frame || json_member(*frame, "type") != "sealed") return std::nullopt;
        auto data = unbase64(json_member(*frame, "data"));
        if (!data) return std::nullopt;
        auto opened = gcm_open(receive_key_, receive_counter_, *data);
        if (!opened) return std::nullopt;
        // Moves on only after a frame has opened, so one that fails leaves the expected number as
        // it was.
        ++receive_counter_;
        return std::string(opened->begin(), opened->end());
    }
    // Takes the next frame as the answer, so a message left unread earlier would be returned in
    // its place.
    std::optional<std::string> call(const std::string& plaintext) {
        host_.send(sealed(plaintext));
        return next_message();
    }

    std::vector<std::string> before_session;

  private:
    Host host_;
    KeyPair keys_;
    Bytes nonce_, pairing_key_, send_key_, receive_key_;
    std::uint64_t send_counter_ = 0, receive_counter_ = 0;
};

}  // namespace kestrava::testing_support::extension
