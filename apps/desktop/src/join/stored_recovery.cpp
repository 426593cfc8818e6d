// recovery.json: its exact bytes, its reader and its removal.
#include "join/stored_recovery.hpp"

#include <cstdio>
#include <system_error>

#include "files/json_members.hpp"
#include "files/private_files.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/phone/dates.hpp"

namespace kestrava::join {

// The writer, the loader and the removal all take the path from here, so they cannot come to
// disagree on the name.
std::filesystem::path recovery_file(const std::filesystem::path& data_dir) {
    return data_dir / "recovery.json";
}

// Splits the instant into a day and the time since its midnight. Rounding down, not towards zero,
// keeps that time from being negative before 1970: one millisecond before the epoch falls on day
// -1 with 86399999 ms left and prints as "1969-12-31T23:59:59.999Z".
std::string format_instant(Instant instant) {
    const auto day = std::chrono::floor<std::chrono::days>(instant);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{instant - day};
    char text[40];
    // Already in milliseconds, as Instant is, and padded to three digits below: 5 ms has to print
    // as ".005", since ".5" would read back as 500 ms.
    const int ms = static_cast<int>(time.subseconds().count());
    if (ms != 0) {
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                      int(time.minutes().count()), int(time.seconds().count()), ms);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                      int(time.minutes().count()), int(time.seconds().count()));
    }
    return text;
}

// Twenty characters is the length of "2026-12-17T02:35:00Z", the shortest full form; the same text
// without its "Z" has 19 and is refused. The length is tested first, which also keeps the look at
// text[10] in range. The remaining syntax is left to parse_timestamp.
std::optional<Instant> parse_instant(std::string_view text) {
    // A date alone or a time without a zone is no instant.
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
    const auto ms = vault::parse_timestamp(text);
    if (!ms) return std::nullopt;
    return Instant{std::chrono::milliseconds{*ms}};
}

std::string serialize_recovery(const StoredRecovery& r) {
    std::string out = "{\"email\":" + files::json_string(r.email);
    out += ",\"startedAt\":" + files::json_string(format_instant(r.started_at));
    out += ",\"availableAt\":" + files::json_string(format_instant(r.available_at));
    out += "}";
    return out;
}

std::optional<StoredRecovery> parse_recovery(std::string_view text) {
    auto members = files::read_json_members(text);
    if (!members) return std::nullopt;
    std::optional<std::string> email, started, available;
    for (const auto& m : *members) {
        // Points at the variable the key belongs to, or at nothing for an unknown key, so the
        // checks below are written once for all three.
        std::optional<std::string>* slot = m.key == "email"         ? &email
                                           : m.key == "startedAt"   ? &started
                                           : m.key == "availableAt" ? &available
                                                                    : nullptr;
        if (slot == nullptr) continue;
        const auto* str = std::get_if<std::string>(&m.value);
        // A known key with a value that is no string, such as "startedAt":5, refuses the whole
        // text, while an unknown key may hold any value. Neither the first nor the last of two
        // equal keys wins.
        if (slot->has_value() || str == nullptr) return std::nullopt;
        *slot = *str;
    }
    if (!email || !started || !available) return std::nullopt;
    const auto s = parse_instant(*started);
    const auto a = parse_instant(*available);
    if (!s || !a) return std::nullopt;
    return StoredRecovery{std::move(*email), *s, *a};
}

// The file holds three short members, so the limit of 65536 bytes is ample and bounds what is read
// from a damaged one. A missing file and a malformed one give the same answer, so callers cannot
// tell them apart.
std::optional<StoredRecovery> load_recovery(const std::filesystem::path& data_dir) {
    auto text = files::read_whole_file(recovery_file(data_dir), 64 * 1024);
    if (!text) return std::nullopt;
    return parse_recovery(*text);
}

// Takes the path of the vault file, not the folder load_recovery takes. The error_code form of
// remove does not throw, and it leaves the code clear when there was no file.
void forget_recovery(const std::filesystem::path& vault_path) {
    std::error_code ec;
    std::filesystem::remove(recovery_file(vault_path.parent_path()), ec);
    if (ec)
        std::fprintf(stderr, "kestrava: could not forget the recovery: %s\n", files::error_text(ec).c_str());
}

bool is_plausible_email(std::string_view text) {
    return sync::looks_like_email(text);
}

}  // namespace kestrava::join
