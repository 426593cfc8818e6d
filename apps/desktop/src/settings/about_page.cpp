// The About page's update row and the update switches.
#include "settings/about_page.hpp"

#include <cstdio>

#include "i18n/translations.hpp"
#include "settings/prefs.hpp"

namespace kestrava::settings {

UpdateRow update_row(const std::optional<startup::UpdatePhase>& phase) {
    using K = startup::UpdatePhaseKind;
    const K kind = phase ? phase->kind : K::Unsupported;
    const std::string version = phase ? phase->version : std::string();
    switch (kind) {
        case K::Idle:
            return {std::nullopt, UpdateControl::CheckNow};
        case K::Checking:
            return {i18n::tr("settings.updateChecking"), UpdateControl::CheckNowDisabled};
        case K::Installing:
            return {i18n::tr("settings.updateInstalling", {{"version", version}}),
                    UpdateControl::CheckNowDisabled};
        case K::UpToDate:
            return {i18n::tr("settings.updateUpToDate"), UpdateControl::CheckNow};
        case K::Ready:
            return {i18n::tr("settingsWindow.updateReady", {{"version", version}}),
                    UpdateControl::RestartNow};
        case K::Failed:
            return {i18n::tr("settings.updateFailed"), UpdateControl::CheckNow};
        case K::Unsupported:
            break;
    }
    return {i18n::tr("settings.updateUnsupported"), UpdateControl::CheckNowDisabled};
}

void set_settings_switch(SettingsWindow& window, std::uint8_t number, bool value,
                         const std::filesystem::path& settings_path, const SettingsWindowServices& services) {
    window.failed_switch.reset();
    if (number == kAutomaticUpdatesSwitch || number == kBetaUpdatesSwitch) {
        Prefs prefs = load_settings(settings_path);
        (number == kAutomaticUpdatesSwitch ? prefs.automaticUpdates : prefs.betaUpdates) = value;
        if (auto saved = save_settings(prefs, settings_path); !saved) {
            std::fprintf(stderr, "kestrava: could not save the settings: %s\n",
                         saved.error().message().c_str());
            window.failed_switch = number;
        } else {
            window.switches[number] = value;
        }
    }
    if (services.redraw) services.redraw();
}

}  // namespace kestrava::settings
