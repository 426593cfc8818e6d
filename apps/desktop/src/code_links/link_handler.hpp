// The links the application is asked to open, one batch at a time: the first kestrava:// route
// brings the application forward or opens a settings page, and the one-time-code links become
// the waiting entries. Qt-free; main thread. What it acts on comes in as `LinkServices`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code_links/waiting.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::code_links {

// What a kestrava:// link asks for: "open" brings the application forward, any other value
// is a settings page ("account", "devices", "security", "spaces").
struct AppRoute {
    std::string page;  // empty for "open"
    bool refresh_invites = false;
    friend bool operator==(const AppRoute&, const AppRoute&) = default;
};

// The route of one text: parsed as a URL (the scheme in any case), its host and its path with
// every leading and trailing "/" removed compared exactly; query and fragment are never read.
// None for a text that does not parse, another scheme or an unknown host or path.
[[nodiscard]] std::optional<AppRoute> route_of_link(std::string_view text);

// True when the text before the first ":" (the whole text without one) is "otpauth" or
// "otpauth-migration", ASCII letters in any case.
[[nodiscard]] bool is_otp_link(std::string_view text);

struct LinkServices {
    std::function<void()> bring_app_forward;
    // Starts fetching the incoming space invitations again; returns at once.
    std::function<void()> refresh_space_invites;
    std::function<void(const std::string& page)> open_settings_page;
    // Puts the application in front of the others (after a settings page opened).
    std::function<void()> activate_app;
    // Replaces the waiting entries and notifies their observers.
    std::function<void(std::deque<CodeLink>)> set_waiting_link;
};

// One batch: the first routed kestrava:// link acts; then the one-time-code links are read in
// order until one cannot be read, and a non-empty result replaces the waiting entries and
// brings the application forward. Unparsable texts and other schemes are passed over silently.
void handle_link_batch(std::span<const vault::SecretString> batch, const LinkServices& services);

// The handler's step for one arrival on the link channel: takes the next batch (`take` answers
// none when the channel is empty) and handles it; false when there was none. One batch per call,
// so the main thread is never held longer than one batch's reading.
bool handle_code_links(const std::function<std::optional<std::vector<vault::SecretString>>()>& take,
                       const LinkServices& services);

}  // namespace kestrava::code_links
