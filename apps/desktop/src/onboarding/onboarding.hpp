// The onboarding window's record: the step list built when the window opens, the current step,
// moving on (and finishing), the progress and the primary button's label, the paired browsers
// and the window's bounds. Qt-free; the widgets draw this record and carry out what a move asks
// for (focus, the AutoFill query, the 2-second pairing watch). Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/extension_store.hpp"
#include "onboarding/browser_detection.hpp"
#include "onboarding/invite.hpp"

namespace kestrava::onboarding {

// The welcome page is 0, not a step.
enum class OnboardingStep : std::uint8_t {
    Welcome = 0,
    Import = 1,
    BrowserExtension = 2,
    MacAutoFill = 3,
    TouchId = 4,
    Shortcut = 5,
    AccountKey = 6,
    RecoveryCode = 7,
};

struct Onboarding {
    std::vector<OnboardingStep> steps;
    OnboardingStep current = OnboardingStep::Welcome;
    bool touch_id_failed = false;
    // Index 0 the account key's page, 1 the recovery code's.
    std::array<InviteMachine, 2> invites{};
    std::vector<BrowserEntry> browsers = initial_browsers();
    std::vector<bridge::BrowserChoice> paired;
};

// What decides the optional steps, read once when the window opens.
struct StepConditions {
    bool autofill_bundled = false;
    // The account state exists and the quick-unlock backend reports a fingerprint state.
    bool biometry_available = false;
    bool quick_unlock_enrolled = false;
};
[[nodiscard]] std::vector<OnboardingStep> onboarding_steps(const StepConditions& conditions);
[[nodiscard]] Onboarding new_onboarding(const StepConditions& conditions);

enum class StepMove : std::uint8_t {
    Stay,    // an invitation is being sent: nothing changed
    Moved,   // `current` is the next step; the recorder stops
    Finish,  // after the last step: the recorder stops and the window finishes
};
// Skip, the welcome page's start and every completed primary action. Clears the fingerprint
// failure on a move.
[[nodiscard]] StepMove next_onboarding_step(Onboarding& view);

enum class PrimaryResult : std::uint8_t { ChooseFile, Stay, Moved, Finish };
// The footer's primary button. `turn_on_quick_unlock` runs only on the fingerprint step and
// says whether quick unlock is now on; a failure keeps the step and sets the failure flag.
template <typename TurnOn>
[[nodiscard]] PrimaryResult onboarding_primary_action(Onboarding& view, TurnOn&& turn_on_quick_unlock);

struct Progress {
    std::size_t position = 0;  // 1-based place of the current step; 0 on the welcome page
    std::size_t total = 0;
};
[[nodiscard]] Progress onboarding_progress(const Onboarding& view);
// The translation key of the primary button.
[[nodiscard]] std::string_view primary_label_key(const Onboarding& view);

// Per step: the illustration, its height at 568 wide, the title and description keys.
struct StepArt {
    std::string_view picture;
    int height = 0;
    std::string_view title_key;
    std::string_view description_key;
};
[[nodiscard]] StepArt step_art(OnboardingStep step);

// The kinds of the paired extensions' client names, consecutive repeats made one.
[[nodiscard]] std::vector<bridge::BrowserChoice> paired_browser_kinds(
    const std::vector<std::string>& clients);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
// 600 × 644 centred on the display and never larger than it; at the origin without one.
[[nodiscard]] Rect onboarding_bounds(const std::optional<Rect>& display);

// Reads settings.json, sets onboardingPending and writes it back; a failed write is one line on
// standard error and nothing else.
void set_onboarding_pending(const std::filesystem::path& settings_path, bool pending);
// Quick unlock counts as enrolled when the setting is on and quick-unlock.json reads.
[[nodiscard]] bool quick_unlock_enrolled(const std::filesystem::path& settings_path,
                                         const std::filesystem::path& quick_unlock_path);

// The envelope's SVG document for an already upper-cased text; "&", "<" and ">" escaped.
[[nodiscard]] std::string envelope_svg(std::string_view text);

template <typename TurnOn>
PrimaryResult onboarding_primary_action(Onboarding& view, TurnOn&& turn_on_quick_unlock) {
    switch (view.current) {
        case OnboardingStep::Import:
            return PrimaryResult::ChooseFile;
        case OnboardingStep::TouchId:
            if (!turn_on_quick_unlock()) {
                view.touch_id_failed = true;
                return PrimaryResult::Stay;
            }
            break;
        default:
            break;
    }
    switch (next_onboarding_step(view)) {
        case StepMove::Stay:
            return PrimaryResult::Stay;
        case StepMove::Moved:
            return PrimaryResult::Moved;
        case StepMove::Finish:
            break;
    }
    return PrimaryResult::Finish;
}

}  // namespace kestrava::onboarding
