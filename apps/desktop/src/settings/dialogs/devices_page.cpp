// The Devices section's rows. Main thread.
#include "settings/dialogs/devices_page.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "i18n/translations.hpp"

namespace kestrava::settings::dialogs {

namespace {

// Changes A to Z only, by adding 32 ('P' 80 becomes 'p' 112). Taking `unsigned char` keeps bytes
// above 127 positive, so UTF-8 letters pass through untouched.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string platform_display_name(std::string_view platform) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames{{
        {"ios", "iOS"},
        {"android", "Android"},
        {"macos", "macOS"},
        {"windows", "Windows"},
        {"linux", "Linux"},
    }};
    // The match is exact, so "linux" becomes "Linux" while "LINUX" comes back as it is.
    for (const auto& [key, shown] : kNames)
        if (platform == key) return std::string(shown);
    return std::string(platform);
}

std::string_view device_icon(const profile::model::Device& device) {
    // Lowered once here, so the name fragments below must be written in lower case to match.
    const std::string name = lower_ascii(device.name);
    if (device.platform == "android") return "icons/smartphone.svg";
    if (device.platform == "ios") return holds(name, "ipad") ? "icons/tablet.svg" : "icons/smartphone.svg";
    // Reached for every platform but android and ios, so the name alone decides: a Linux computer
    // called "Old iMac" also gets the monitor.
    for (const std::string_view desktop : {"imac", "mac mini", "mac studio", "mac pro"})
        if (holds(name, desktop)) return "icons/monitor.svg";
    return "icons/laptop.svg";
}

std::string system_line(const profile::model::Device& device) {
    std::string line = platform_display_name(device.platform);
    if (device.os_version && !device.os_version->empty()) line += " " + *device.os_version;
    return line;
}

std::string last_seen_text(const profile::model::Device& device, std::chrono::sys_seconds now,
                           const LocalZone& zone, std::string_view locale) {
    // This device is active whatever its stored time says, even with none stored, so this check
    // stays ahead of the missing-time one.
    if (device.current) return i18n::tr("settingsWindow.activeNow");
    if (!device.last_seen) return {};
    // The limit is exclusive: 299 seconds ago is still active, 300 gets a day. A time ahead of
    // `now` gives a negative difference and also reads as active.
    if (now - *device.last_seen < kActiveNow) return i18n::tr("settingsWindow.activeNow");
    return i18n::tr("settingsWindow.seenOn", {{"date", format_day(*device.last_seen, now, zone, locale)}});
}

std::string device_more_id(const vault::IdBytes& id) {
    std::uint64_t number = 0;
    // Each step moves the earlier bytes up by 8 bits and adds the next one. With bytes 8 to 13
    // zero, byte 14 as 1 and byte 15 as 2, the number is 258 and the id "device-more258". Bytes 0
    // to 7 play no part.
    for (std::size_t i = 8; i < 16; ++i) number = (number << 8) | id[i];
    return "device-more" + std::to_string(number);
}

std::vector<DeviceRowView> device_rows(const std::vector<profile::model::Device>& devices,
                                       const std::optional<OpenMenu>& open_menu, std::chrono::sys_seconds now,
                                       const LocalZone& zone, std::string_view locale, bool signed_out) {
    std::vector<DeviceRowView> rows;
    rows.reserve(devices.size());
    for (const auto& d : devices) {
        DeviceRowView row;
        row.id = d.id;
        row.icon = device_icon(d);
        row.name = d.name;
        row.this_device = d.current;
        row.ip_line = d.last_ip.value_or(std::string());
        row.location_line = d.last_location.value_or(std::string());
        row.system = system_line(d);
        row.last_seen = last_seen_text(d, now, zone, locale);
        // Rows skipped here keep `more_id` empty and `menu_open` false, even if `open_menu` still
        // targets them, as it can when the sign-out arrives with a menu open.
        if (!d.current && !signed_out) {
            row.more_id = device_more_id(d.id);
            // Both the menu number and the device id must match, so another menu opens nothing
            // here.
            row.menu_open =
                open_menu && open_menu->menu == kDeviceMenu && open_menu->target == MenuTarget{d.id};
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kestrava::settings::dialogs
