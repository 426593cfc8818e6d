// The envelope of an extension's request (its number and kind) and the failure answers the
// request service writes itself. What each kind asks, and its members, belong to the dispatcher.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

// The request kinds in their fixed order; "method" may give the name or the index.
inline constexpr std::array<std::string_view, 22> kRequestKinds = {
    "status",       "search",          "get_item",      "copy_field",    "copy_totp",         "show_app",
    "show_page",    "suggest",         "fill",          "fill_code",     "generate_password", "check_login",
    "save_login",   "update_login",    "check_sign_in", "check_code",    "save_code",         "save_sign_in",
    "passkey_find", "passkey_sign_in", "passkey_offer", "passkey_create"};

struct CallHead {
    std::uint32_t id = 0;
    std::size_t kind = 0;  // index into kRequestKinds
};

// The request's "id" (an unsigned 32-bit integer, no fraction or exponent) and "method" (a
// known name or index), read strictly from one JSON object with nothing after it; a repeated
// "id" or "method" refuses it. None when it does not read.
[[nodiscard]] std::optional<CallHead> read_call_head(std::span<const std::uint8_t> plaintext);

// Whether a request of this kind counts as the user's activity. Status and look-ups that
// extensions make on their own (page loads included) do not, or the idle lock would never come.
[[nodiscard]] bool counts_as_activity(std::size_t kind) noexcept;

// {"type":"failure","id":N,"error":{"code":C}}, with one more member `detail_name` when given.
[[nodiscard]] vault::SecretString failure_message(std::uint32_t id, std::string_view code,
                                                  std::string_view detail_name = {},
                                                  std::string_view detail = {});
// {"type":"failure","id":N,"error":{"code":"invalid_input","field":"request"}} for an
// unreadable request (id 0).
[[nodiscard]] vault::SecretString invalid_request_failure();
// {"type":"failure","id":N,"error":{"code":"internal"}}.
[[nodiscard]] vault::SecretString internal_failure(std::uint32_t id);

// The largest reply; a longer one is zeroed and replaced by internal_failure with the same id.
inline constexpr std::size_t kMaxReply = 716'800;
[[nodiscard]] vault::SecretString limit_reply(vault::SecretString reply, std::uint32_t id);

}  // namespace kestrava::bridge
