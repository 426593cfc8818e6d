// Names of the item enumerations, the clock rule and the stamping of new and changed items.
#include "kestrava/vault/item/item.hpp"

#include <ctime>
#include <limits>

namespace kestrava::vault {

// Gives the item enumerations their text names, turns clock readings into milliseconds and stamps
// items with them. The name functions return a fixed fallback for a value they do not list. The
// overloads without a time read the clock and hand it to those that take one, so the stamping
// rules live in one place.
std::string_view content_kind_name(ItemContentKind kind) noexcept {
    switch (kind) {
        case ItemContentKind::Login:
            return "login";
        case ItemContentKind::SecureNote:
            return "secure_note";
        case ItemContentKind::CreditCard:
            return "credit_card";
        case ItemContentKind::Identity:
            return "identity";
        case ItemContentKind::ApiKey:
            return "api_key";
        case ItemContentKind::Account:
            return "account";
        case ItemContentKind::Wifi:
            return "wifi";
    }
    return "login";
}

ItemContentKind content_kind(const ItemContent& content) noexcept {
    // Right only while the variant's alternatives stand in the order of the enumerators; moving or
    // inserting one in just one of the two would mislabel items.
    return static_cast<ItemContentKind>(content.index());
}

std::string_view custom_field_kind_name(CustomFieldKind kind) noexcept {
    switch (kind) {
        case CustomFieldKind::Text:
            return "text";
        case CustomFieldKind::Concealed:
            return "concealed";
        case CustomFieldKind::Url:
            return "url";
        case CustomFieldKind::Email:
            return "email";
    }
    return "text";
}

std::string_view wifi_security_name(WifiSecurity security) noexcept {
    switch (security) {
        case WifiSecurity::Wpa2:
            return "wpa2";
        case WifiSecurity::Wpa3:
            return "wpa3";
        case WifiSecurity::Wep:
            return "wep";
        case WifiSecurity::Open:
            return "open";
    }
    return "wpa2";
}

std::string_view identity_entity_name(IdentityEntity entity) noexcept {
    return entity == IdentityEntity::Company ? "company" : "person";
}

std::string_view password_style_name(PasswordStyle style) noexcept {
    return style == PasswordStyle::EasyToType ? "easy_to_type" : "random";
}

// Holds the result between 0 and the 64-bit maximum. One second and 999,999,999 nanoseconds give
// 1999, as the fraction is cut and not rounded.
std::int64_t millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (seconds < 0) return 0;
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) return kMax;
    if (__builtin_add_overflow(ms, nanoseconds / 1'000'000, &ms)) return kMax;
    // The sum is negative only when negative nanoseconds outweigh the seconds: 0 and -5,000,000
    // give -5, returned as 0.
    return ms < 0 ? 0 : ms;
}

std::int64_t current_time_millis() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return millis_from_clock(ts.tv_sec, ts.tv_nsec);
}

Item new_item(ItemContent content) {
    return new_item(std::move(content), current_time_millis());
}

Item new_item(ItemContent content, std::int64_t now) {
    Item item;
    item.id = new_item_id();
    item.content = std::move(content);
    item.created_at = now;
    item.updated_at = now;
    return item;
}

void touch_updated_at(Item& item) {
    touch_updated_at(item, current_time_millis());
}

// The stamp moves forward even when the clock stands still or goes back: from 1000, a now of 900
// gives 1001 and a now of 1500 gives 1500. At the maximum it stays put.
void touch_updated_at(Item& item, std::int64_t now) noexcept {
    // Adding one to the maximum would be signed overflow, so that value is kept as it is.
    std::int64_t next =
        item.updated_at == std::numeric_limits<std::int64_t>::max() ? item.updated_at : item.updated_at + 1;
    item.updated_at = now > next ? now : next;
}

}  // namespace kestrava::vault
