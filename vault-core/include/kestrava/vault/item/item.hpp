// The vault item record and its seven content kinds. Items are plain values; every text and
// byte string lives in a zeroing buffer, so releasing an item wipes its secrets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/vault/generator/password_recipe.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/support/shared_label.hpp"
#include "kestrava/vault/totp/totp_record.hpp"

namespace kestrava::vault {

// A list whose whole block, spare capacity included, is wiped when it is released or grown.
template <typename T>
using SecretVector = std::vector<T, ZeroingAllocator<T>>;

// An owning pointer with value semantics: copies copy the pointee, equality compares it.
template <typename T>
class Boxed {
  public:
    Boxed() : p_(std::make_unique<T>()) {}
    Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    // A moved-from box is empty; it may only be assigned to or destroyed.
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    friend bool operator==(const Boxed& a, const Boxed& b) {
        if (!a.p_ || !b.p_) return a.p_ == b.p_;
        return *a.p_ == *b.p_;
    }

  private:
    std::unique_ptr<T> p_;
};

// An optional value held on the heap: a holder without one, the usual case, pays a pointer
// rather than the value's size. Copies copy the value; equality compares it, as std::optional's.
template <typename T>
class HeapOptional {
  public:
    HeapOptional() = default;
    HeapOptional(std::nullopt_t) noexcept {}
    HeapOptional(T value) : p_(std::make_unique<T>(std::move(value))) {}
    HeapOptional(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}
    HeapOptional(const HeapOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    HeapOptional(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(const HeapOptional& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    HeapOptional& operator=(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    template <typename... Args>
    T& emplace(Args&&... args) {
        p_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *p_;
    }
    void reset() noexcept { p_.reset(); }
    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T& value() {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    const T& value() const {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

    friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
        if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
        return *a.p_ == *b.p_;
    }
    friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a.p_; }
    friend bool operator==(const HeapOptional& a, const T& b) { return a.p_ && *a.p_ == b; }

  private:
    std::unique_ptr<T> p_;
};

struct Passkey {
    SecretBytes credential_id;
    SecretString rp_id;
    SecretBytes user_handle;
    SecretString user_name;
    SecretString user_display_name;
    SecretBytes private_key;  // the P-256 private key
    std::uint32_t sign_count = 0;
    std::int64_t created_at = 0;
    friend bool operator==(const Passkey&, const Passkey&) = default;
};

// Signing in to a site through another provider's account.
struct SignIn {
    SecretString provider;  // a known provider's key ("google") or the name as typed
    SecretString account;
    friend bool operator==(const SignIn&, const SignIn&) = default;
};

struct PreviousPassword {
    SecretString password;
    std::int64_t replaced_at = 0;  // when it stopped being the password
    friend bool operator==(const PreviousPassword&, const PreviousPassword&) = default;
};

struct Login {
    SecretString username;
    SecretString password;
    SecretVector<SecretString> urls;
    HeapOptional<TotpRecord> totp;
    SecretVector<Passkey> passkeys;
    SecretVector<SignIn> sign_ins;
    SecretVector<PreviousPassword> previous_passwords;  // newest first, at most 10
    HeapOptional<PasswordRecipe> password_recipe;
    friend bool operator==(const Login&, const Login&) = default;
};

// A secure note keeps its text in the item's notes.
struct SecureNote {
    friend bool operator==(const SecureNote&, const SecureNote&) = default;
};

struct CardExpiry {
    std::uint8_t month = 0;
    std::uint16_t year = 0;  // in full, not its last two digits
    friend bool operator==(const CardExpiry&, const CardExpiry&) = default;
};

struct CreditCard {
    SecretString issuer;
    SecretString cardholder_name;
    SecretString number;
    std::optional<CardExpiry> expiry;
    SecretString security_code;
    SecretString pin;
    friend bool operator==(const CreditCard&, const CreditCard&) = default;
};

enum class IdentityEntity : std::uint8_t { Person = 0, Company = 1 };

struct Address {
    SecretString line1;
    SecretString line2;
    SecretString city;
    SecretString region;
    SecretString postal_code;
    SecretString country;
    friend bool operator==(const Address&, const Address&) = default;
};

struct Avatar {
    SecretString media_type;
    SecretBytes data;
    friend bool operator==(const Avatar&, const Avatar&) = default;
};

struct Identity {
    IdentityEntity entity = IdentityEntity::Person;
    SecretString first_name;
    SecretString middle_name;
    SecretString last_name;
    SecretString email;
    SecretString phone;
    SecretString company;
    SecretString tax_id;
    Address address;
    SecretString legal_name;
    SecretString trade_name;
    SecretString state_registration;
    std::optional<Avatar> avatar;
    friend bool operator==(const Identity&, const Identity&) = default;
};

struct ApiKey {
    SecretString key_id;
    SecretString secret;
    SecretString host;
    std::optional<std::int64_t> expires_at;
    friend bool operator==(const ApiKey&, const ApiKey&) = default;
};

struct AccountCode {
    SecretString email;
    SecretString code;
    friend bool operator==(const AccountCode&, const AccountCode&) = default;
};

enum class WifiSecurity : std::uint8_t { Wpa2 = 0, Wpa3 = 1, Wep = 2, Open = 3 };

struct Wifi {
    SecretString ssid;
    SecretString password;
    std::optional<WifiSecurity> security;
    friend bool operator==(const Wifi&, const Wifi&) = default;
};

// The older "sign_in" content kind; only ever read, and turned into a login at once.
struct StoredSignIn {
    SecretString provider;
    SecretString account;
    SecretVector<SecretString> urls;
    friend bool operator==(const StoredSignIn&, const StoredSignIn&) = default;
};

// The content of an item; the alternatives stand in the order of ItemContentKind.
using ItemContent = std::variant<Login, SecureNote, CreditCard, Boxed<Identity>, ApiKey, AccountCode, Wifi>;

enum class ItemContentKind : std::uint8_t {
    Login = 0,
    SecureNote = 1,
    CreditCard = 2,
    Identity = 3,
    ApiKey = 4,
    Account = 5,
    Wifi = 6,
};

// The content as stored: the seven kinds plus the older "sign_in", in the stored order
// login, secure_note, credit_card, identity, api_key, sign_in, account, wifi.
using StoredContent =
    std::variant<Login, SecureNote, CreditCard, Boxed<Identity>, ApiKey, StoredSignIn, AccountCode, Wifi>;

enum class CustomFieldKind : std::uint8_t { Text = 0, Concealed = 1, Url = 2, Email = 3 };

struct CustomField {
    // Shared by every field of that text: an import keeps one copy per column, not per cell.
    SharedLabel label;
    SecretString value;
    CustomFieldKind kind = CustomFieldKind::Text;
    friend bool operator==(const CustomField&, const CustomField&) = default;
};

// A copy of the site-icon cache's entry for the item's site. Not secret.
struct SiteIcon {
    std::string site;
    std::string media_type;
    std::vector<std::uint8_t> data;
    std::optional<std::string> name;
    std::optional<std::int64_t> fetched_at;
    std::optional<std::uint8_t> tile;
    friend bool operator==(const SiteIcon&, const SiteIcon&) = default;
};

struct Item {
    ItemId id;
    SecretString title;
    ItemContent content;
    SecretString notes;
    SecretVector<SecretString> tags;
    bool favorite = false;
    SecretVector<CustomField> fields;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> archived_at;
    HeapOptional<SiteIcon> site_icon;  // most items have none
    friend bool operator==(const Item&, const Item&) = default;
};

// JSON names ("login", "secure_note", ...; "text", "concealed", ...; "wpa2", ...; "person", ...).
std::string_view content_kind_name(ItemContentKind kind) noexcept;
ItemContentKind content_kind(const ItemContent& content) noexcept;
std::string_view custom_field_kind_name(CustomFieldKind kind) noexcept;
std::string_view wifi_security_name(WifiSecurity security) noexcept;
std::string_view identity_entity_name(IdentityEntity entity) noexcept;
std::string_view password_style_name(PasswordStyle style) noexcept;

// Milliseconds since 1970 from a real-time clock reading: 0 before 1970, INT64_MAX on overflow.
std::int64_t millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds) noexcept;
// The real-time clock in milliseconds, by the rule above.
std::int64_t current_time_millis() noexcept;

// A new item: fresh version-4 identifier, created_at = updated_at = now, not a favourite,
// not archived, no icon. The variant with `now` is for callers that inject a clock.
Item new_item(ItemContent content);
Item new_item(ItemContent content, std::int64_t now);

// Stamps a saved change: updated_at = max(now, previous + 1), saturating at INT64_MAX.
void touch_updated_at(Item& item);
void touch_updated_at(Item& item, std::int64_t now) noexcept;

}  // namespace kestrava::vault
