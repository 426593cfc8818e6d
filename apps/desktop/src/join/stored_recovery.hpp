// A started account recovery as recovery.json keeps it across launches: the e-mail sent to the
// service, when this computer read the service's answer and when the recovery may finish.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::join {

using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

struct StoredRecovery {
    std::string email;
    Instant started_at{};
    Instant available_at{};
    friend bool operator==(const StoredRecovery&, const StoredRecovery&) = default;
};

// recovery.json beside vault.sqlite in the data folder.
std::filesystem::path recovery_file(const std::filesystem::path& data_dir);

// "2026-12-17T02:35:00Z", with ".123" only when the instant has a fraction.
std::string format_instant(Instant instant);
// An RFC 3339 date-time with "Z" or a numeric offset; none otherwise.
std::optional<Instant> parse_instant(std::string_view text);

// One line of compact JSON: "email", "startedAt", "availableAt" in that order.
std::string serialize_recovery(const StoredRecovery& recovery);
// Keys in any order, others skipped; a repeated or missing key, a time without an offset or
// anything after the object gives none.
std::optional<StoredRecovery> parse_recovery(std::string_view text);

// The stored recovery of the data folder; none when the file is missing or unreadable. Never
// logs, never repairs. Any thread.
std::optional<StoredRecovery> load_recovery(const std::filesystem::path& data_dir);

// Removes recovery.json beside `vault_path`; a missing file is no error, another failure is
// written as "kestrava: could not forget the recovery: " and the error.
void forget_recovery(const std::filesystem::path& vault_path);

// Whether a typed e-mail has the shape of an address (the service client's rule).
bool is_plausible_email(std::string_view text);

}  // namespace kestrava::join
