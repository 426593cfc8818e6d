// A browser's pairing request as the command window shows and answers it, and the announcement
// of a space just created. Qt-free; the window's widgets draw the prompt and the toasts.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command/window_state.hpp"

namespace kestrava::command {

// One waiting request: the code the extension shows too, the browser's name as the extension
// gave it (may be blank) and the bridge's number for it.
struct PairingRequest {
    std::string code;
    std::string client;
    std::uint32_t number = 0;
    friend bool operator==(const PairingRequest&, const PairingRequest&) = default;
};

// The application global the bridge fills; a newer request replaces a shown one.
struct PendingPairing {
    static constexpr std::string_view kGlobalName = "PendingPairing";
    std::optional<PairingRequest> request;
};

// What the bridge reports after an answer.
enum class BridgeAnswer : std::uint8_t { Paired, Refused, Failed, NothingPending };

// The bridge's side of an answer, set by the bridge when it runs. Absent: no bridge, and an
// answer only removes the prompt.
struct PairingBridge {
    static constexpr std::string_view kGlobalName = "kestrava::bridge::Bridge";
    std::function<BridgeAnswer(std::uint32_t number, bool accept, std::int64_t now_ms)> answer;
    // Records a usage event when usage analytics are on (the telemetry's hook; may be empty).
    std::function<void(std::string_view event)> track_event;
};

struct PairingPromptText {
    std::string code_text;  // the code's halves, the first one longer by an odd character
    std::string where;      // the browser's name, or `unknown_browser`
    friend bool operator==(const PairingPromptText&, const PairingPromptText&) = default;
};
[[nodiscard]] std::optional<PairingPromptText> pending_pairing_prompt(
    const std::optional<PairingRequest>& request, std::string_view unknown_browser);

// Takes the request out of `pending` and hands the answer to the bridge. Returns the key of the
// toast to show ("pairing.connected" or "pairing.expired"), none otherwise.
[[nodiscard]] std::optional<std::string> answer_pairing_prompt(std::optional<PairingRequest>& pending,
                                                               bool accept, const PairingBridge* bridge,
                                                               std::int64_t now_ms);

// The new-space wizard's report, taken out by the window.
struct CreatedSpaces {
    static constexpr std::string_view kGlobalName = "kestrava::command::CreatedSpaces";
    std::optional<CreatedSpace> space;
};

// A created space reported: taken out of `reported`; kept for announcing unless the window is
// locked (a space made while locked is not announced).
void take_created_space(WindowState& state, std::optional<CreatedSpace>& reported);

// A toast's key and its filled text.
struct Announcement {
    std::string key;
    std::string text;
};
// Shows the waiting created space once it is among the window's spaces: the list switches to
// its category and the toast is returned. `translate` gives a key's text with placeholders.
[[nodiscard]] std::optional<Announcement> announce_created_spaces(
    WindowState& state, const ListKeyContext& ctx,
    const std::function<std::string(std::string_view key, const std::string& space,
                                    const std::string& count)>& translate);

}  // namespace kestrava::command
