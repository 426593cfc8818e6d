// The user's settings: the record `Prefs` and its file settings.json in the data folder.
// Nothing is cached: every user reads the file when it needs a setting, and every writer
// reads, changes one field and writes the whole record back.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrava::settings {

enum class Appearance : std::uint8_t { Dark };
enum class LockAfter : std::uint8_t {
    OneMinute,
    FiveMinutes,
    TenMinutes,
    ThirtyMinutes,
    OneHour,
    FourHours,
    Never
};
enum class PasswordEvery : std::uint8_t { Week, TwoWeeks, Month };

using InstallId = std::array<std::uint8_t, 16>;

// Field names are the file's keys.
struct Prefs {
    std::optional<std::string> language;
    Appearance appearance = Appearance::Dark;
    bool quickUnlock = true;
    bool automaticUpdates = true;
    bool betaUpdates = false;
    LockAfter lockAfter = LockAfter::OneHour;
    bool lockWithComputer = true;
    PasswordEvery passwordEvery = PasswordEvery::TwoWeeks;
    bool clearClipboard = true;
    bool submitAfterFill = true;
    bool usageAnalytics = true;
    bool crashReports = true;
    std::optional<InstallId> installId;
    bool onboardingPending = false;
    bool openAtLoginSet = true;
    // Unset until the user first flips it; read as true while unset.
    std::optional<bool> pinned;

    friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The record of a missing, unreadable or invalid file: the missing-key defaults with
// `openAtLoginSet` false.
Prefs default_prefs();

// Idle seconds before the vault locks; none for never.
std::optional<std::uint64_t> lock_after_seconds(LockAfter value);
std::uint64_t password_every_seconds(PasswordEvery value);

// The stored texts of the two enumerations ("oneHour", "twoWeeks" ...).
std::string_view lock_after_text(LockAfter value);
std::string_view password_every_text(PasswordEvery value);

// The file's exact bytes for a record.
std::string serialize_settings(const Prefs& prefs);

// A file's text read member by member: a known member of the wrong type, with a text outside
// its values or given twice is damaged and takes its missing-key default, so one bad value
// never changes the choices that still read (a switch turned off stays off). The two switches
// that send something away (`usageAnalytics`, `crashReports`) read as off when damaged; given
// twice with the same boolean, they read as that value.
struct SettingsText {
    Prefs prefs;
    std::uint32_t damaged = 0;  // how many known members did not read
};
// None when the text is not one JSON object (nothing of it can be trusted).
std::optional<SettingsText> read_settings_text(std::string_view text);
// The record of `read_settings_text`, or none when the text is not one JSON object.
std::optional<Prefs> parse_settings(std::string_view text);

// Files larger than this count as unreadable.
inline constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

// Reads the file; never fails (the default record for a file that cannot be read or is not one
// JSON object, silently; damaged members take their missing-key defaults). Any thread.
Prefs load_settings(const std::filesystem::path& path);

// At start, before the first write: a settings file that exists but cannot be read (not a
// plain file, larger than kMaxSettingsBytes, not one JSON object) is renamed to
// "<path>.unreadable" (keeping its mode; an earlier one of that name is kept and
// ".unreadable.1", ".2" ... used instead), with one line naming both paths on standard error,
// so that writing the defaults loses nothing. True when the file existed and could not be
// read, whether or not it could be moved. Main thread.
bool set_aside_unreadable_settings(const std::filesystem::path& path);

// The one reading of the file at start: the record, and whether some or all of the file could
// not be read, so that the window can say the settings were reset.
struct SettingsAtStart {
    Prefs prefs = default_prefs();
    bool reset = false;
};
// Sets an unreadable file aside, then reads what is left. Main thread, before the first write.
SettingsAtStart read_settings_at_start(const std::filesystem::path& path);

// Writes the whole record: parent folders first, then a temporary file beside the target,
// synced and renamed over it, so a reader sees the old or the new file, never a part.
// Returns the I/O error on failure (the old file then stays). Main thread.
[[nodiscard]] std::expected<void, std::error_code> save_settings(const Prefs& prefs,
                                                                 const std::filesystem::path& path);

// The hyphenated lower-case text of a UUID, and the reading of any standard text form.
std::string uuid_text(const InstallId& id);
std::optional<InstallId> parse_uuid(std::string_view text);

}  // namespace kestrava::settings
