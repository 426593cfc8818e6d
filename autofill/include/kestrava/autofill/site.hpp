// The web address a pick is about, taken from what the AutoFill program sends.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "kestrava/autofill/messages.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava::autofill {

// The first entry of `sites` that reads as an http or https URL, either as written or as a bare
// host ("https://" + entry + "/"); else the passkey's relying party as a host; else none.
[[nodiscard]] std::optional<vault::Url> request_site(std::span<const std::string> sites,
                                                     const std::optional<PasskeyAsk>& passkey);

}  // namespace kestrava::autofill
