// The fourteen usage events and the document each one makes: names, the per-kind details, the
// tags of item kinds and import sources, the item-count buckets and the common properties.
// Qt-free and pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrava/sync/client/usage_events.hpp"

namespace kestrava::usage {

// The index is the event's number on the wire's table; never renumber.
enum class EventKind : std::uint8_t {
    AppOpened = 0,
    SignedUp = 1,
    SignedIn = 2,
    AccountRecovered = 3,
    OnboardingFinished = 4,
    Unlocked = 5,
    ItemCreated = 6,
    PasswordGenerated = 7,
    Imported = 8,
    Exported = 9,
    ExtensionPaired = 10,
    ExtensionFilled = 11,
    BackupInvited = 12,
    UpdateInstalled = 13,
};

// Import sources by their byte.
enum class ImportFrom : std::uint8_t { OnePassword = 0, Bitwarden = 1, Csv = 2, Kestrava = 3 };

// One event with the detail its kind carries; the makers below fill only what the kind reads.
struct UsageEvent {
    EventKind kind = EventKind::AppOpened;
    bool flag = false;        // Unlocked: with the fingerprint; Exported: CSV
    std::uint8_t detail = 0;  // ItemCreated, ExtensionFilled: the item kind; Imported: the source
    std::uint64_t count = 0;  // Imported: the number of items written

    static UsageEvent plain(EventKind kind) { return UsageEvent{kind}; }
    static UsageEvent unlocked(bool biometric) { return UsageEvent{EventKind::Unlocked, biometric}; }
    static UsageEvent item_created(std::uint8_t item_kind) {
        return UsageEvent{EventKind::ItemCreated, false, item_kind};
    }
    static UsageEvent extension_filled(std::uint8_t item_kind) {
        return UsageEvent{EventKind::ExtensionFilled, false, item_kind};
    }
    static UsageEvent imported(ImportFrom from, std::uint64_t items) {
        return UsageEvent{EventKind::Imported, false, std::uint8_t(from), items};
    }
    static UsageEvent exported(bool csv) { return UsageEvent{EventKind::Exported, csv}; }
};

// What every document carries besides the event: fixed for the run except the locale, which is
// read when the event is recorded.
struct CommonFacts {
    sync::IdBytes install_id{};
    std::string app_version;
    std::string arch;
    std::string locale;
};

[[nodiscard]] std::string_view event_name(EventKind kind);
// "0", "1-10", "11-100", "101-1000", "1000+".
[[nodiscard]] std::string_view items_bucket(std::uint64_t count);
// The stored items' "kind" tags by index; "login" for a byte past the list.
[[nodiscard]] std::string_view item_kind_tag(std::uint8_t kind);
// "1password", "bitwarden", "csv", "kestrava"; "csv" for a byte past the list.
[[nodiscard]] std::string_view import_source_tag(std::uint8_t source);

// The document: the common properties app_version, channel ("stable"), os ("linux"), arch and
// locale, then the kind's own in their order.
[[nodiscard]] sync::UsageEventDocument usage_document(const CommonFacts& facts, const UsageEvent& event);

}  // namespace kestrava::usage
