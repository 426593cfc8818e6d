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
#include "kestrava/vault/transfer/code_links.hpp"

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

// What a batch's one-time-code links held that cannot be kept, in the current language: a line
// that counts the accounts left out and the links that could not be read, and the accounts
// named with why (the first kNamedLeftOut, the rest counted).
struct LeftOutWords {
    std::string line;
    std::string names;
};

struct LinkServices {
    std::function<void()> bring_app_forward;
    // Starts fetching the incoming space invitations again; returns at once.
    std::function<void()> refresh_space_invites;
    std::function<void(const std::string& page)> open_settings_page;
    // Puts the application in front of the others (after a settings page opened).
    std::function<void()> activate_app;
    // Adds entries behind those still waiting and notifies their observers.
    std::function<void(std::deque<CodeLink>)> add_waiting_links;
    // Tells the user what the batch's links held that cannot be kept (see `left_out_words`).
    std::function<void(const LeftOutWords&)> tell_left_out;
};

inline constexpr std::size_t kNamedLeftOut = 6;
// None when nothing was left out.
[[nodiscard]] std::optional<LeftOutWords> left_out_words(std::span<const vault::DroppedCodeAccount> dropped,
                                                         std::size_t unreadable_links);

// One batch: the first routed kestrava:// link acts; then every one-time-code link is read in
// order (an unreadable one is passed over, never the links after it), a non-empty result is
// added behind the entries still waiting (a phone's export of several links opened one at a
// time adds up) and brings the application forward, and what could not be kept is told.
// Unparsable texts and other schemes are passed over silently.
void handle_link_batch(std::span<const vault::SecretString> batch, const LinkServices& services);

// The handler's step for one arrival on the link channel: takes the next batch (`take` answers
// none when the channel is empty) and handles it; false when there was none. One batch per call,
// so the main thread is never held longer than one batch's reading.
bool handle_code_links(const std::function<std::optional<std::vector<vault::SecretString>>()>& take,
                       const LinkServices& services);

}  // namespace kestrava::code_links
