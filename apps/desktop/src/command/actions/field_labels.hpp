// Small text builders shared by the details, the field texts and the item form: the short date
// of a timestamp, the label of a Wi-Fi network's security and the joining of two texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command::actions {

// The UTC date of `millis` since 1970 ("Mar 5, 2024" in English, "5 de mar. de 2024" in
// Portuguese). `english` defaults to the current UI language.
[[nodiscard]] std::string short_date_label(std::int64_t millis, bool english);
[[nodiscard]] std::string short_date_label(std::int64_t millis);

// "WPA2", "WPA3", "WEP" for codes 0-2; the open-network text for any other code.
[[nodiscard]] std::string wifi_security_label(std::uint8_t code);

// The non-empty ones of the two, joined by ", ".
[[nodiscard]] vault::SecretString join_non_empty(std::string_view first, std::string_view second);

}  // namespace kestrava::command::actions
