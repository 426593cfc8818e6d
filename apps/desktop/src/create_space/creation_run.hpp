// The creating task of the wizard: the new space, then every invitation at once with their
// results taken in list order, the wizard's phase kept up to date, and the end handed to where
// the new space is shown. Its requests come in as `CreationServices` (the account layer's, on
// the "kestrava-api" pool); every answer arrives on the main thread. Once started it is never
// cancelled: a closed wizard only makes `set_phase` and `finish` do nothing. No Qt.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "account/call_error.hpp"
#include "create_space/create_space.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::create_space {

// How the creation ended once every invitation's result was taken.
struct CreationEnd {
    vault::IdBytes space{};
    std::uint64_t total = 0;
    std::vector<std::string> failed;  // in list order
    friend bool operator==(const CreationEnd&, const CreationEnd&) = default;
};

struct CreationServices {
    using Created = std::expected<vault::IdBytes, account::CallError>;
    // The creation request with the trimmed name and the purpose.
    std::function<void(const CreationInput&, std::function<void(Created)>)> create;
    // One invitation as a member; `done` says only whether it went out.
    std::function<void(const std::string& address, const vault::IdBytes& space, std::function<void(bool)>)>
        invite;
    // The wizard's phase, while the wizard is there.
    std::function<void(const CreatePhase&)> set_phase;
    // One line for standard error.
    std::function<void(const std::string&)> log;
    std::function<void(const CreationEnd&)> finish;
};

// Runs the creation; returns at once. A failed creation writes "kestrava: could not create the
// space: " and the error, sets the phase Failed and sends no invitation.
void run_create_space(CreationInput input, CreationServices services);

// Whether the new space goes to the command window: only when the wizard came from there and
// every invitation went out; otherwise the settings window's spaces page shows it.
[[nodiscard]] bool shown_in_command_window(bool show_in_command_window, const CreationEnd& end);

// The error as the log line writes it: the variant, a refused request's code quoted.
[[nodiscard]] std::string debug_form(const account::CallError& error);

}  // namespace kestrava::create_space
