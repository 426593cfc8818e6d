// The Devices section: every device of the account as the service lists it, this computer
// marked, each with where and when it was last seen, and the menu of another device with
// "Remove device". Drawn from the devices store and the window's open menu on every render.
// Main thread.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "settings/dialogs/devices_page.hpp"

namespace kestrava::settings_view {

// SignedOut: the list could not load, or never will, because the service signed this computer out.
enum class DevicesState : std::uint8_t { Loading, Loaded, Failed, SignedOut };

struct DevicesPageActions {
    std::function<void(const vault::IdBytes&)> toggle_menu;
    std::function<void()> close_menu;
    std::function<void(const settings::dialogs::DeviceRowView&)> remove;
    std::function<void()> try_again;
};

[[nodiscard]] QWidget* render_devices_page(DevicesState state,
                                           const std::vector<settings::dialogs::DeviceRowView>& rows,
                                           std::optional<std::size_t> highlight,
                                           const DevicesPageActions& actions, QWidget* parent = nullptr);

}  // namespace kestrava::settings_view
