// The two lines of an AutoFill connection: the request the AutoFill program writes and the one
// reply line the application writes back. One compact JSON object each, then "\n".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::autofill {

// The passkey part of a request; binary values in standard base64, kept as received.
struct PasskeyAsk {
    std::string rp_id;
    std::string client_data_hash;
    std::vector<std::string> allowed;  // empty means any credential
    friend bool operator==(const PasskeyAsk&, const PasskeyAsk&) = default;
};

struct FillRequest {
    std::string item;
    std::optional<PasskeyAsk> passkey;
    bool code = false;
    friend bool operator==(const FillRequest&, const FillRequest&) = default;
};
struct PickRequest {
    std::vector<std::string> sites;
    std::optional<PasskeyAsk> passkey;
    bool code = false;
    std::optional<std::string> item;
    friend bool operator==(const PickRequest&, const PickRequest&) = default;
};
struct ShowRequest {
    friend bool operator==(const ShowRequest&, const ShowRequest&) = default;
};
using Request = std::variant<FillRequest, PickRequest, ShowRequest>;

// Reads one request: one JSON object, white space around it. The tag "type" may stand
// anywhere; a known member twice, a wrong type, a missing or unknown tag or trailing text make
// it invalid (none). Members a kind does not know are skipped.
[[nodiscard]] std::optional<Request> parse_autofill_request(std::string_view line);

// The answers a connection can send back. Every text lives in a zeroing buffer.
struct PasswordAnswer {
    vault::SecretString user;
    vault::SecretString password;
};
// The last five in standard base64 with padding.
struct PasskeyAnswer {
    vault::SecretString rp_id;
    vault::SecretString user_name;
    vault::SecretString user_handle;
    vault::SecretString credential_id;
    vault::SecretString authenticator_data;
    vault::SecretString signature;
    vault::SecretString client_data_hash;
};
struct CodeAnswer {
    vault::SecretString code;
};
struct LockedAnswer {};
struct CancelledAnswer {};
using Answer = std::variant<PasswordAnswer, PasskeyAnswer, CodeAnswer, LockedAnswer, CancelledAnswer>;

// The reply line: keys in a fixed order, no spaces, every value a string, then "\n".
[[nodiscard]] vault::SecretString reply_line(const Answer& answer);

// Appends `text` as a JSON string (quotes included) with the link's escaping.
void append_json_string(vault::SecretString& out, std::string_view text);

// The program's reading of a reply line (without its "\n"). A line that is not an object,
// lacks "type" or holds a known key that is not a string (null counts as absent) reads as
// `failed`; a known type missing what it needs, undecodable base64 or an unknown type reads as
// cancelled.
struct ReplyReading {
    bool failed = false;  // the caller decides: cancelled after a pick, locked after a fill
    Answer answer = CancelledAnswer{};
};
[[nodiscard]] ReplyReading read_reply(std::string_view line);

}  // namespace kestrava::autofill
