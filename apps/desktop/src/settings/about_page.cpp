// The About page's update row.
#include "settings/about_page.hpp"

#include "i18n/translations.hpp"

namespace kestrava::settings {

// Maps the updater's phase to a status line and one control, leaving the check button enabled only
// where a new check can start: when idle, up to date or after a failure.
UpdateRow update_row(const std::optional<startup::UpdatePhase>& phase) {
    using K = startup::UpdatePhaseKind;
    const K kind = phase ? phase->kind : K::Unsupported;
    // Only the installing and ready texts use the version; it stays empty without a phase.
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
        // Leaves the switch for the shared return below, which also gives a value outside the
        // listed kinds a row.
        case K::Unsupported:
            break;
    }
    return {i18n::tr("settings.updateUnsupported"), UpdateControl::CheckNowDisabled};
}

}  // namespace kestrava::settings
