// What the General, Security and AutoFill pages show beyond the window's record: the language
// drop-down's label and entries, the labels of the two Security choices, the browsers of the
// paired extensions, and removing one pairing from the window. No Qt; main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_window.hpp"

namespace kestrava::settings {

// The window's menu numbers of these pages.
inline constexpr std::uint8_t kExtensionMenu = 11;
inline constexpr std::uint8_t kLanguageMenu = 12;
inline constexpr std::uint8_t kLockAfterMenu = 13;
inline constexpr std::uint8_t kPasswordEveryMenu = 14;

// The language drop-down's entries in their order.
enum class LanguageEntry : std::uint8_t { System, Portuguese, English };
inline constexpr std::array<LanguageEntry, 3> kLanguageEntries{
    LanguageEntry::System, LanguageEntry::Portuguese, LanguageEntry::English};
[[nodiscard]] std::string language_entry_label(LanguageEntry entry);
// The drop-down's label for the stored `language`: none is the system default, a value of at
// least two bytes starting with "pt" is Portuguese, anything else English.
[[nodiscard]] std::string language_label(const std::optional<std::string>& language);

inline constexpr std::size_t kLockAfterChoiceCount = 7;
inline constexpr std::size_t kPasswordEveryChoiceCount = 3;
// Translated entry labels; an index past the table gives the last entry's.
[[nodiscard]] std::string lock_after_label(std::size_t index);
[[nodiscard]] std::string password_every_label(std::size_t index);

// The browser name shown for a paired extension and its icon's asset path.
[[nodiscard]] std::string_view browser_name(BrowserKind kind);
[[nodiscard]] std::string_view browser_icon(BrowserKind kind);

// "Remove extension" on the entry at `position`: `remove_pairing` (the bridge's removal, which
// ends that pairing's connections) runs with the entry's id; then, whatever it gave, the entry
// leaves the window's list, the open menu closes and the window redraws. Nothing for a position
// past the list.
void remove_paired_extension(SettingsWindow& window, std::size_t position,
                             const std::function<void(const std::string& pairing_id)>& remove_pairing,
                             const SettingsWindowServices& services);

}  // namespace kestrava::settings
