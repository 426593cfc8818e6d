// Small handlers other windows attach to the shared controls: the recovery view's Back, the
// dialogs' confirm, the import window's space menu and progress, and the item form's choice
// lists. Each changes a few fields of its view and may call one operation of the owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::controls {

using Redraw = std::function<void()>;

// The account-recovery view's fields the Back handler touches.
struct RecoverBackState {
    std::uint8_t step = 0;  // 0 e-mail, 1 codes, 2 waiting period, 3 new master password, ...
    bool working = false;
};
struct RecoverBackOps {
    std::function<void(std::uint8_t step)> set_recover_step;
    std::function<void(std::uint8_t event)> emit_event;  // 1: leave the recovery
};
void recovery_back(RecoverBackState& view, const RecoverBackOps& ops);

// The confirm buttons of the settings and space dialogs.
void dialog_confirm(const std::function<void()>& confirm_settings_dialog);

using SpaceId = std::array<std::uint8_t, 16>;
struct ImportSpace {
    SpaceId id{};
    std::string name;
};
struct ImportingStep {
    std::size_t done = 0;
    std::size_t total = 0;
};
// The import window's fields its space menu and progress touch.
struct ImportSpaceMenuState {
    std::optional<std::size_t> highlighted_space_row;
    bool space_menu_open = false;
    std::vector<ImportSpace> spaces;
    std::optional<SpaceId> target_space;     // none: the personal vault
    std::optional<ImportingStep> importing;  // set while the current step is the importing step
};
void import_progress(ImportSpaceMenuState& view, std::size_t done, const Redraw& redraw);
void space_menu_button(ImportSpaceMenuState& view, const Redraw& redraw);
void space_menu_outside_press(ImportSpaceMenuState& view, const Redraw& redraw);
void space_menu_row(ImportSpaceMenuState& view, std::size_t row, const Redraw& redraw);
void space_menu_hover(ImportSpaceMenuState& view, std::size_t row, bool hovered, const Redraw& redraw);

// The item form's two choice lists.
inline constexpr std::uint8_t kNoWifiSecurity = 255;
struct ItemFormChoices {
    std::uint8_t wifi_security = kNoWifiSecurity;  // 0 WPA2, 1 WPA3, 2 WEP, 3 no password
    std::uint8_t identity_variant = 0;             // 0 person, 1 company
};
void wifi_security_row(ItemFormChoices& form, std::uint8_t value, const Redraw& redraw);
void identity_variant_row(ItemFormChoices& form, std::uint8_t value, const Redraw& redraw);

}  // namespace kestrava::controls
