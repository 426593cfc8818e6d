// The onboarding record's step list, moves, progress, labels, paired kinds and bounds.
#include "onboarding/onboarding.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "account/device_secrets.hpp"
#include "settings/prefs.hpp"

namespace kestrava::onboarding {

using bridge::BrowserChoice;

std::vector<OnboardingStep> onboarding_steps(const StepConditions& conditions) {
    std::vector<OnboardingStep> steps{OnboardingStep::Import, OnboardingStep::BrowserExtension};
    if (conditions.autofill_bundled) steps.push_back(OnboardingStep::MacAutoFill);
    if (conditions.biometry_available && !conditions.quick_unlock_enrolled)
        steps.push_back(OnboardingStep::TouchId);
    steps.insert(steps.end(),
                 {OnboardingStep::Shortcut, OnboardingStep::AccountKey, OnboardingStep::RecoveryCode});
    return steps;
}

Onboarding new_onboarding(const StepConditions& conditions) {
    Onboarding view;
    view.steps = onboarding_steps(conditions);
    return view;
}

StepMove next_onboarding_step(Onboarding& view) {
    for (const auto& machine : view.invites) {
        if (machine.state == InviteState::Sending) return StepMove::Stay;
    }
    std::optional<OnboardingStep> next;
    if (view.current == OnboardingStep::Welcome) {
        if (!view.steps.empty()) next = view.steps.front();
    } else {
        const auto at = std::find(view.steps.begin(), view.steps.end(), view.current);
        if (at != view.steps.end() && at + 1 != view.steps.end()) next = *(at + 1);
    }
    if (!next) return StepMove::Finish;
    view.current = *next;
    view.touch_id_failed = false;
    return StepMove::Moved;
}

Progress onboarding_progress(const Onboarding& view) {
    Progress p{.position = 0, .total = view.steps.size()};
    const auto at = std::find(view.steps.begin(), view.steps.end(), view.current);
    if (at != view.steps.end()) p.position = std::size_t(at - view.steps.begin()) + 1;
    return p;
}

std::string_view primary_label_key(const Onboarding& view) {
    if (view.current == OnboardingStep::Import) return "onboarding.chooseFile";
    if (view.current == OnboardingStep::TouchId) return "onboarding.enableTouchId";
    const auto p = onboarding_progress(view);
    if (p.position != 0 && p.position == p.total) return "onboarding.finish";
    return "onboarding.continue";
}

StepArt step_art(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::Welcome:
            return {"illustrations/onboarding-welcome.svg", 0, "onboarding.welcomeTitle",
                    "onboarding.welcomeDescription"};
        case OnboardingStep::Import:
            return {"illustrations/onboarding-import.svg", 258, "onboarding.importTitle",
                    "onboarding.importDescription"};
        case OnboardingStep::BrowserExtension:
            return {"illustrations/onboarding-extension.svg", 160, "onboarding.extensionTitle",
                    "onboarding.extensionDescription"};
        case OnboardingStep::MacAutoFill:
            return {"illustrations/onboarding-extension.svg", 160, "onboarding.macAutoFillTitle",
                    "onboarding.macAutoFillDescription"};
        case OnboardingStep::TouchId:
            return {"illustrations/onboarding-touch-id.svg", 384, "onboarding.touchIdTitle",
                    "onboarding.touchIdDescription"};
        case OnboardingStep::Shortcut:
            return {"illustrations/onboarding-shortcut.svg", 338, "onboarding.shortcutTitle",
                    "onboarding.shortcutDescription"};
        case OnboardingStep::AccountKey:
            return {"illustrations/onboarding-secret-key-copy.svg", 298, "onboarding.secretKeyTitle",
                    "onboarding.secretKeyDescription"};
        case OnboardingStep::RecoveryCode:
            return {"illustrations/onboarding-recovery-code.svg", 298, "onboarding.recoveryTitle",
                    "onboarding.recoveryDescription"};
    }
    return {};
}

std::vector<BrowserChoice> paired_browser_kinds(const std::vector<std::string>& clients) {
    std::vector<BrowserChoice> kinds;
    for (const auto& client : clients) {
        std::string name(client);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        BrowserChoice kind = BrowserChoice::Chrome;
        if (name.find("brave") != std::string::npos) {
            kind = BrowserChoice::Brave;
        } else if (name.find("edge") != std::string::npos) {
            kind = BrowserChoice::Edge;
        } else if (name.find("arc") != std::string::npos) {
            kind = BrowserChoice::Arc;
        }
        if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    return kinds;
}

Rect onboarding_bounds(const std::optional<Rect>& display) {
    constexpr int kWidth = 600, kHeight = 644;
    if (!display) return {0, 0, kWidth, kHeight};
    const int width = std::min(kWidth, display->width);
    const int height = std::min(kHeight, display->height);
    return {display->x + display->width / 2 - width / 2, display->y + display->height / 2 - height / 2, width,
            height};
}

void set_onboarding_pending(const std::filesystem::path& settings_path, bool pending) {
    auto prefs = settings::load_settings(settings_path);
    prefs.onboardingPending = pending;
    if (auto saved = settings::save_settings(prefs, settings_path); !saved) {
        std::fprintf(stderr, "kestrava: could not save the settings: %s\n", saved.error().message().c_str());
    }
}

bool quick_unlock_enrolled(const std::filesystem::path& settings_path,
                           const std::filesystem::path& quick_unlock_path) {
    if (!settings::load_settings(settings_path).quickUnlock) return false;
    return account::read_quick_unlock(account::QuickUnlockStore{quick_unlock_path, nullptr, 0}).has_value();
}

std::string envelope_svg(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"568\" height=\"298\">"
           "<g transform=\"translate(273.7 185.3) rotate(-11)\">"
           "<text x=\"100\" y=\"17.3\" text-anchor=\"middle\" font-family=\"Rubik\" font-weight=\"700\" "
           "font-size=\"18\" letter-spacing=\"1.44\" fill=\"#191919\">" +
           escaped + "</text></g></svg>";
}

}  // namespace kestrava::onboarding
