// What the settings window's Devices section shows, decided without widgets: one row per device
// of the account in the service's order, with its icon, its system line, where and when it was
// last seen, and the more-button of every device but this one. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/account_stores.hpp"
#include "settings/format_day.hpp"
#include "settings/settings_window.hpp"

namespace kestrava::settings::dialogs {

// The device menu's number in the window's one-open-menu rule.
inline constexpr std::uint8_t kDeviceMenu = 10;
// Seen within this long ago reads "Active now".
inline constexpr std::chrono::seconds kActiveNow{300};

// "iOS", "Android", "macOS", "Windows", "Linux"; any other platform as it came.
[[nodiscard]] std::string platform_display_name(std::string_view platform);
// The icon path: a phone or tablet for ios and android, a monitor for a desktop Mac's name,
// else a laptop; the name compared ignoring case.
[[nodiscard]] std::string_view device_icon(const profile::model::Device& device);
// The platform's name and, when known, the system version: "Linux 12".
[[nodiscard]] std::string system_line(const profile::model::Device& device);
// "Active now" for this device and within five minutes; "Seen <day>" later; empty without a
// readable time.
[[nodiscard]] std::string last_seen_text(const profile::model::Device& device, std::chrono::sys_seconds now,
                                         const LocalZone& zone, std::string_view locale);
// "device-more" and the last eight bytes of the id read as one big-endian number.
[[nodiscard]] std::string device_more_id(const vault::IdBytes& id);

struct DeviceRowView {
    vault::IdBytes id{};
    std::string_view icon;
    std::string name{};
    bool this_device = false;
    std::string ip_line{};
    std::string location_line{};
    std::string system{};
    std::string last_seen{};
    std::optional<std::string> more_id{};  // none for this device
    bool menu_open = false;
    friend bool operator==(const DeviceRowView&, const DeviceRowView&) = default;
};

// `signed_out`: the service signed this computer out, so it can remove no device: no row has a
// more-button.
[[nodiscard]] std::vector<DeviceRowView> device_rows(const std::vector<profile::model::Device>& devices,
                                                     const std::optional<OpenMenu>& open_menu,
                                                     std::chrono::sys_seconds now, const LocalZone& zone,
                                                     std::string_view locale, bool signed_out = false);

}  // namespace kestrava::settings::dialogs
