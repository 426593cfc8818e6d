// Names, tags, buckets and the document of a usage event.
#include "usage/usage_event.hpp"

#include <array>

namespace kestrava::usage {

namespace {

// Indexed by `EventKind`, so the order must follow the enum: `Unlocked` is 5 and finds "unlocked".
// A new kind needs its name at the same position and a larger array size.
constexpr std::array<std::string_view, 14> kEventNames = {
    "app_opened",       "signed_up",        "signed_in",          "account_recovered", "onboarding_finished",
    "unlocked",         "item_created",     "password_generated", "imported",          "exported",
    "extension_paired", "extension_filled", "backup_invited",     "update_installed",
};
constexpr std::array<std::string_view, 7> kKindTags = {"login",   "secure_note", "credit_card", "identity",
                                                       "api_key", "account",     "wifi"};
constexpr std::array<std::string_view, 4> kSourceTags = {"1password", "bitwarden", "csv", "kestrava"};

}  // namespace

std::string_view event_name(EventKind kind) {
    const auto i = std::size_t(kind);
    // A value past the table gives "app_opened" instead of reading out of bounds.
    return i < kEventNames.size() ? kEventNames[i] : kEventNames[0];
}

// Upper bounds are inclusive: 10 gives "1-10", 11 gives "11-100", 1000 gives "101-1000" and 1001
// gives "1000+". The document carries this range, not the exact count.
std::string_view items_bucket(std::uint64_t count) {
    if (count == 0) return "0";
    if (count <= 10) return "1-10";
    if (count <= 100) return "11-100";
    if (count <= 1000) return "101-1000";
    return "1000+";
}

std::string_view item_kind_tag(std::uint8_t kind) {
    // 6 gives "wifi", the last entry; 7 falls back to the first.
    return kind < kKindTags.size() ? kKindTags[kind] : kKindTags[0];
}

std::string_view import_source_tag(std::uint8_t source) {
    return source < kSourceTags.size() ? kSourceTags[source] : kSourceTags[2];
}

sync::UsageEventDocument usage_document(const CommonFacts& facts, const UsageEvent& event) {
    sync::UsageEventDocument doc;
    doc.install_id = facts.install_id;
    doc.event = std::string(event_name(event.kind));
    auto& p = doc.properties;
    // This assignment replaces the whole list, so it must come before the appends below.
    p = {{"app_version", facts.app_version},
         {"channel", "stable"},
         {"os", "linux"},
         {"arch", facts.arch},
         {"locale", facts.locale}};
    // Each case reads only the fields its maker filled. For example,
    // `imported(ImportFrom::Bitwarden, 42)` adds from "bitwarden", then items "11-100".
    switch (event.kind) {
        case EventKind::Unlocked:
            p.emplace_back("method", event.flag ? "biometric" : "password");
            break;
        case EventKind::ItemCreated:
        case EventKind::ExtensionFilled:
            p.emplace_back("kind", std::string(item_kind_tag(event.detail)));
            break;
        case EventKind::Imported:
            p.emplace_back("from", std::string(import_source_tag(event.detail)));
            p.emplace_back("items", std::string(items_bucket(event.count)));
            break;
        case EventKind::Exported:
            p.emplace_back("format", event.flag ? "csv" : "encrypted");
            break;
        // The remaining kinds carry the common properties alone.
        default:
            break;
    }
    return doc;
}

}  // namespace kestrava::usage
