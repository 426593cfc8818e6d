// Strict reading and exact writing of settings.json.
#include "settings/prefs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include "files/json_members.hpp"
#include "files/private_files.hpp"
#include "settings/member_writers.hpp"

namespace kestrava::settings {
namespace {

// Carries Prefs to and from the JSON of the settings file and handles that file on disk. Saving
// builds the whole text through the member writers and only then replaces the file. Reading is
// strict per member: a text that is not one JSON object is refused whole, while a bad member only
// costs its own value. load_settings quietly falls back to defaults; read_settings_at_start also
// reports damage and moves an unreadable file aside. Each text's place in these tables is its enum
// value, so table and enum must keep the same order.
constexpr std::array<std::string_view, 7> kLockAfterTexts = {
    "oneMinute", "fiveMinutes", "tenMinutes", "thirtyMinutes", "oneHour", "fourHours", "never"};
constexpr std::array<std::string_view, 3> kPasswordEveryTexts = {"week", "twoWeeks", "month"};

// The index of the exact, case-sensitive match is cast to the enum; an unknown text gives none,
// which the reader counts as damage.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_from(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// Takes both cases, though uuid_text writes lower case. The -1 lets parse_uuid refuse any other
// character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Used when there is no readable settings text at all. A key missing from a readable text keeps
// the initial value of a plain Prefs instead, so the explicit false here does not apply to it.
Prefs default_prefs() {
    Prefs prefs;
    prefs.openAtLoginSet = false;
    return prefs;
}

// Never gives none, not zero: callers must read it as no time limit.
std::optional<std::uint64_t> lock_after_seconds(LockAfter value) {
    switch (value) {
        case LockAfter::OneMinute:
            return 60;
        case LockAfter::FiveMinutes:
            return 300;
        case LockAfter::TenMinutes:
            return 600;
        case LockAfter::ThirtyMinutes:
            return 1800;
        case LockAfter::OneHour:
            return 3600;
        case LockAfter::FourHours:
            return 14400;
        case LockAfter::Never:
            return std::nullopt;
    }
    return std::nullopt;
}

// A month counts as 30 days: 30 × 86400 = 2592000. A value outside the enum counts as two weeks.
std::uint64_t password_every_seconds(PasswordEvery value) {
    switch (value) {
        case PasswordEvery::Week:
            return 604800;
        case PasswordEvery::TwoWeeks:
            return 1209600;
        case PasswordEvery::Month:
            return 2592000;
    }
    return 1209600;
}

std::string uuid_text(const InstallId& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // A hyphen goes before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[id[i] >> 4];
        text += kDigits[id[i] & 0xf];
    }
    return text;
}

// Accepts the hyphenated form, bare or in braces, and 32 plain digits. A "urn:uuid:" prefix in any
// case is taken off first, so it may stand before each of these.
std::optional<InstallId> parse_uuid(std::string_view text) {
    if (text.size() > 9) {
        std::string prefix(text.substr(0, 9));
        for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (prefix == "urn:uuid:") text.remove_prefix(9);
    }
    // 38 is the hyphenated 36 plus two braces; 32 plain digits in braces fail the length checks
    // below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
            // Refuses both a missing hyphen and one in the wrong place, so exactly 32 characters
            // are collected.
            if (hyphen_place != (text[i] == '-')) return std::nullopt;
            if (!hyphen_place) digits += text[i];
        }
    } else if (text.size() == 32) {
        digits = text;
    } else {
        return std::nullopt;
    }
    InstallId id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Both branches above leave 32 characters, so the last index, 31, is in range. "a5"
        // becomes 10 << 4 | 5 = 165.
        int hi = hex_value(digits[2 * i]);
        int lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return id;
}

// The value indexes the table unchecked, so it must be one of the enum's named values.
std::string_view lock_after_text(LockAfter value) {
    return kLockAfterTexts[static_cast<std::size_t>(value)];
}
std::string_view password_every_text(PasswordEvery value) {
    return kPasswordEveryTexts[static_cast<std::size_t>(value)];
}

std::expected<std::string, JsonWriteError> build_settings_text(const Prefs& p) {
    ObjectWriter w;
    begin_object(w);
    // Each step stops at the first writer error; the partial text is then dropped.
    auto r = write_member(w, "language", p.language ? files::json_string(*p.language) : std::string("null"));
    // Written as dark whatever the record holds, in step with the reader, which accepts other
    // known values but does not store them.
    if (r) r = write_member(w, "appearance", "\"dark\"");
    if (r) r = write_bool_member(w, "quickUnlock", p.quickUnlock);
    if (r) r = write_bool_member(w, "automaticUpdates", p.automaticUpdates);
    if (r) r = write_bool_member(w, "betaUpdates", p.betaUpdates);
    if (r) r = write_member(w, "lockAfter", files::json_string(lock_after_text(p.lockAfter)));
    if (r) r = write_bool_member(w, "lockWithComputer", p.lockWithComputer);
    if (r) r = write_password_every(w, p.passwordEvery);
    if (r) r = write_bool_member(w, "clearClipboard", p.clearClipboard);
    if (r) r = write_bool_member(w, "submitAfterFill", p.submitAfterFill);
    if (r) r = write_bool_member(w, "usageAnalytics", p.usageAnalytics);
    if (r) r = write_bool_member(w, "crashReports", p.crashReports);
    if (r) r = write_install_id(w, p.installId);
    if (r) r = write_bool_member(w, "onboardingPending", p.onboardingPending);
    if (r) r = write_bool_member(w, "openAtLoginSet", p.openAtLoginSet);
    // Unset is shown by leaving the member out. The reader takes null for language and installId,
    // but would count a null here as damage.
    if (r && p.pinned) r = write_pinned(w, *p.pinned);
    if (r) r = end_object(w);
    if (!r) return std::unexpected(r.error());
    // A member of a local object is not moved implicitly on return; without the move the text
    // would be copied.
    return std::move(w.out);
}

std::string serialize_settings(const Prefs& p) {
    // Every member is written inside the object, so no writer can fail here.
    return build_settings_text(p).value_or(std::string());
}

namespace {

// The members of the two switches that send something off the computer (usageAnalytics,
// crashReports), by their place in the keys below.
constexpr bool opt_in(std::size_t key) {
    // These are positions in kKeys. Adding or moving a key before them shifts these numbers, the
    // kBoolFields entries and the case labels of both switches, which must all change together.
    return key == 10 || key == 11;
}

}  // namespace

// Works in two passes: the first stores each known member and marks the bad ones, the second puts
// the marked ones back to a default and counts them. A missing key is not damage.
std::optional<SettingsText> read_settings_text(std::string_view text) {
    auto members = files::read_json_members(text);
    if (!members) return std::nullopt;
    SettingsText read;
    Prefs& p = read.prefs;  // the missing-key defaults
    // An untouched copy for the second pass, since the first may already have overwritten a member
    // that later proves damaged.
    const Prefs defaults;
    // Set at a key's first appearance even if its value is bad, so a good second copy cannot
    // repair it.
    bool seen[16] = {};
    bool damaged[16] = {};
    static constexpr std::array<std::string_view, 16> kKeys = {
        "language",       "appearance",        "quickUnlock",      "automaticUpdates",
        "betaUpdates",    "lockAfter",         "lockWithComputer", "passwordEvery",
        "clearClipboard", "submitAfterFill",   "usageAnalytics",   "crashReports",
        "installId",      "onboardingPending", "openAtLoginSet",   "pinned"};
    // Runs parallel to kKeys. A null entry means the member is not a plain switch and is handled
    // by its own case below.
    static constexpr bool Prefs::*kBoolFields[16] = {nullptr,
                                                     nullptr,
                                                     &Prefs::quickUnlock,
                                                     &Prefs::automaticUpdates,
                                                     &Prefs::betaUpdates,
                                                     nullptr,
                                                     &Prefs::lockWithComputer,
                                                     nullptr,
                                                     &Prefs::clearClipboard,
                                                     &Prefs::submitAfterFill,
                                                     &Prefs::usageAnalytics,
                                                     &Prefs::crashReports,
                                                     nullptr,
                                                     &Prefs::onboardingPending,
                                                     &Prefs::openAtLoginSet,
                                                     nullptr};
    for (const auto& m : *members) {
        std::size_t k = 0;
        while (k < kKeys.size() && kKeys[k] != m.key) ++k;
        if (k == kKeys.size()) continue;  // unknown keys are skipped whatever they hold
        // A key given twice has no one value; the later one must not win over the earlier. An
        // opt-in switch given twice alike still says one thing.
        if (seen[k]) {
            const auto* again = std::get_if<bool>(&m.value);
            // The opt_in test must come first: it limits the last comparison to keys that have a
            // field. usageAnalytics given as true twice stays true; true then false is damage and
            // ends as false. quickUnlock given as true twice is damage as well and returns to its
            // default.
            const bool agrees = opt_in(k) && !damaged[k] && again != nullptr && *again == p.*kBoolFields[k];
            if (!agrees) damaged[k] = true;
            continue;
        }
        seen[k] = true;
        // At most one of these three matches; a number, array or object matches none and so ends
        // as damage for a known key.
        const auto* b = std::get_if<bool>(&m.value);
        const auto* s = std::get_if<std::string>(&m.value);
        const bool is_null = std::holds_alternative<files::JsonNull>(m.value);
        if (kBoolFields[k] != nullptr) {
            // Only a JSON true or false will do; the string "true" or a null is damage.
            if (b == nullptr) {
                damaged[k] = true;
            } else {
                p.*kBoolFields[k] = *b;
            }
            continue;
        }
        switch (k) {
            case 0:  // language
                if (is_null) {
                    p.language.reset();
                } else if (s != nullptr) {
                    p.language = *s;
                } else {
                    damaged[k] = true;
                }
                break;
            case 1:  // appearance: only dark exists; the other two read as dark
                // "light" and "system" are accepted without damage, but nothing is stored, so the
                // default stays in the record.
                if (s == nullptr || (*s != "dark" && *s != "light" && *s != "system")) damaged[k] = true;
                break;
            case 5: {
                auto v = s ? enum_from<LockAfter>(kLockAfterTexts, *s) : std::nullopt;
                if (v) {
                    p.lockAfter = *v;
                } else {
                    damaged[k] = true;
                }
                break;
            }
            case 7: {
                auto v = s ? enum_from<PasswordEvery>(kPasswordEveryTexts, *s) : std::nullopt;
                if (v) {
                    p.passwordEvery = *v;
                } else {
                    damaged[k] = true;
                }
                break;
            }
            case 12:  // installId
                // Null is a valid way of saying there is no id; a string that is not a UUID is
                // damage.
                if (is_null) {
                    p.installId.reset();
                } else if (auto id = s ? parse_uuid(*s) : std::nullopt) {
                    p.installId = *id;
                } else {
                    damaged[k] = true;
                }
                break;
            case 15:  // pinned
                if (b == nullptr) {
                    damaged[k] = true;
                } else {
                    p.pinned = *b;
                }
                break;
            // Every present key has either a switch field or a case, so this catches a key added
            // to kKeys without one.
            default:
                damaged[k] = true;
        }
    }
    // Each damaged member goes back to its missing-key default, whatever an earlier copy held.
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        if (!damaged[k]) continue;
        // Counts keys, not copies: one key given five times adds one.
        ++read.damaged;
        switch (k) {
            case 0:
                p.language = defaults.language;
                break;
            case 1:
                p.appearance = defaults.appearance;
                break;
            case 5:
                p.lockAfter = defaults.lockAfter;
                break;
            case 7:
                p.passwordEvery = defaults.passwordEvery;
                break;
            case 12:
                p.installId = defaults.installId;
                break;
            case 15:
                p.pinned = defaults.pinned;
                break;
            // The keys without a case above all have a kBoolFields entry, so the member pointer is
            // not null here.
            default:
                // An opt-in switch that does not read says no: it is never turned on by damage.
                p.*kBoolFields[k] = opt_in(k) ? false : defaults.*kBoolFields[k];
        }
    }
    return read;
}

// Drops the damage count; a caller that must know about damaged members needs read_settings_text.
std::optional<Prefs> parse_settings(std::string_view text) {
    auto read = read_settings_text(text);
    if (!read) return std::nullopt;
    return std::move(read->prefs);
}

// A file that cannot be read and a text that is not one JSON object both give the defaults. The
// caller is not told, and the file stays where it is.
Prefs load_settings(const std::filesystem::path& path) {
    auto text = files::read_whole_file(path, kMaxSettingsBytes);
    if (!text) return default_prefs();
    return parse_settings(*text).value_or(default_prefs());
}

namespace {

// The file's record when it is a plain file that reads as one JSON object; none otherwise
// (missing too: `exists` tells them apart).
std::optional<SettingsText> read_plain_settings(const std::filesystem::path& path, bool& exists) {
    struct stat st {};
    exists = ::lstat(path.c_str(), &st) == 0;  // an unreachable file counts as missing
    // lstat describes a link itself, so even a link to a good file stops here. Directories and
    // pipes do too, before anything opens them; opening a pipe could block.
    if (!exists || !S_ISREG(st.st_mode)) return std::nullopt;
    auto text = files::read_whole_file(path, kMaxSettingsBytes);
    // `exists` stays true here and when the text is refused below, which tells the callers to move
    // the file aside.
    if (!text) return std::nullopt;
    return read_settings_text(*text);
}

// Tries ".unreadable", then ".unreadable.1" up to ".unreadable.99", so earlier set-aside files are
// kept.
void move_aside(const std::filesystem::path& path) {
    for (int n = 0; n < 100; ++n) {
        std::filesystem::path aside = path;
        aside += ".unreadable";
        if (n > 0) aside += "." + std::to_string(n);
        // RENAME_NOREPLACE makes the kernel refuse a taken name in the same step as the rename; a
        // separate check could be overtaken by another process.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr, "kestrava: the settings file %s could not be read; it was moved to %s\n",
                         path.c_str(), aside.c_str());
            return;
        }
        // Only a taken name is worth another try; other errors, such as a read-only folder, would
        // come back for each name.
        if (errno != EEXIST) break;
    }
    std::fprintf(stderr, "kestrava: the settings file %s could not be read or moved aside: %s\n",
                 path.c_str(), std::strerror(errno));
}

}  // namespace

// True means an unreadable file was found, even if moving it failed, as move_aside reports that
// only on stderr. A file with merely damaged members is readable and stays.
bool set_aside_unreadable_settings(const std::filesystem::path& path) {
    bool exists = false;
    if (read_plain_settings(path, exists) || !exists) return false;
    move_aside(path);
    return true;
}

SettingsAtStart read_settings_at_start(const std::filesystem::path& path) {
    bool exists = false;
    auto read = read_plain_settings(path, exists);
    // Damaged members set the flag but leave the file in place, since the rest of it was usable.
    if (read) return {std::move(read->prefs), read->damaged != 0};
    if (!exists) return {};
    // The file is not read again: it may be a link or a pipe.
    move_aside(path);
    return {default_prefs(), true};
}

// The text is complete before the disk is touched, so a failure to build it leaves the existing
// file as it was.
std::expected<void, std::error_code> save_settings(const Prefs& prefs, const std::filesystem::path& path) {
    auto bytes = build_settings_text(prefs);
    if (!bytes) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // A bare file name has no folder to create.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        // The error code decides, not the return value, which is false also when the folder
        // already exists.
        if (ec) return std::unexpected(ec);
    }
    // Only this user reads the data folder's files; the rename keeps readers off a partial file.
    return files::replace_file(path, *bytes, 0600);
}

}  // namespace kestrava::settings
