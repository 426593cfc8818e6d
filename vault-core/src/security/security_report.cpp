// Findings of the security report and the dismissal sequences over the security record.
#include "kestrava/vault/security/security_report.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/strength/strength.hpp"

namespace kestrava::vault {
namespace {

// Fed to the MAC ahead of the password. Changing it changes every fingerprint, and stored breach
// results and dismissals would stop matching.
constexpr std::string_view kFingerprintLabel = "kestrava/password-fingerprint/v1";
// The comparison is strict: a strength of 44 is Weak, 45 is not.
constexpr std::uint32_t kWeakBelowBits = 45;

// Rounds toward minus infinity, where plain division rounds toward zero: for a = -1 and b = 1000,
// a / b is 0 and this gives -1. The divisor must not be zero.
std::int64_t floor_quotient(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

// 00:00 UTC of the last day of the expiry month.
std::int64_t card_expiry_instant(const CardExpiry& e) {
    // The month counts from 1. The day before the first of the following month is the last of this
    // one, so 2/2028 becomes 1 March 2028 minus one day, 29 February, with no table of month
    // lengths.
    std::int64_t year = e.year;
    unsigned month = static_cast<unsigned>(e.month) + 1;
    // December has no month 13; it rolls over to January of the next year.
    if (e.month > 11) {
        month = 1;
        ++year;
    }
    return (days_from_civil(year, month, 1) - 1) * kMillisPerDay;
}

// Measures from the start of the current UTC day, not from now itself. An expiry at 09:00 today
// seen at 15:00 is therefore ExpiringSoon, and turns Expired once the next day begins.
std::optional<SecurityFinding> expiry_finding(std::int64_t expires_at, std::int64_t now) {
    const std::int64_t today = floor_quotient(now, kMillisPerDay) * kMillisPerDay;
    // Instants this far apart cannot both be real; saturate instead of overflowing.
    __int128 distance = static_cast<__int128>(expires_at) - today;
    AlertKind kind;
    // Tested first because a negative distance is also below the window.
    if (distance < 0)
        kind = AlertKind::Expired;
    else if (distance < kExpiringSoonWindow)
        kind = AlertKind::ExpiringSoon;
    else
        return std::nullopt;
    // The basis is the expiry instant in decimal, so a dismissal stops applying when the expiry is
    // changed.
    return SecurityFinding{
        .expires_at = expires_at, .kind = kind, .basis = SecretString(std::to_string(expires_at))};
}

}  // namespace

// The state is kept between calls as raw bytes through memcpy. A libsodium whose state has another
// size or a stricter alignment stops the build here.
static_assert(sizeof(crypto_auth_hmacsha256_state) == 208 && alignof(crypto_auth_hmacsha256_state) <= 8);

// Does the key setup and absorbs the label once, so each later fingerprint starts from a copy of
// this state. The key may have any length, including zero.
PasswordFingerprinter::PasswordFingerprinter(std::string_view key) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kFingerprintLabel.data()),
                                  kFingerprintLabel.size());
    std::memcpy(keyed_.data(), &state, sizeof state);
    sodium_memzero(&state, sizeof state);
}

// The kept state is enough to fingerprint further passwords without the key, so it is cleared too.
PasswordFingerprinter::~PasswordFingerprinter() {
    sodium_memzero(keyed_.data(), keyed_.size());
}

// Gives 32 lowercase hex characters, the first 16 of the MAC's 32 bytes. Equal passwords under one
// key give equal text, which is what breach lookup, reuse counting and dismissals compare.
SecretString PasswordFingerprinter::operator()(std::string_view password) const {
    crypto_auth_hmacsha256_state state;
    // Finalising uses up a state, so the work is done on a copy and keyed_ stays ready for the
    // next password.
    std::memcpy(&state, keyed_.data(), sizeof state);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                                  password.size());
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256_final(&state, mac.data());
    sodium_memzero(&state, sizeof state);
    static constexpr char kHex[] = "0123456789abcdef";
    SecretString out;
    out.reserve(32);
    for (std::size_t i = 0; i < 16; ++i) {
        out.push_back(kHex[mac[i] >> 4]);
        out.push_back(kHex[mac[i] & 0x0F]);
    }
    sodium_memzero(mac.data(), mac.size());
    return out;
}

// The key is drawn at random on the first call and kept for the life of the process. Hash values
// differ from run to run, so they must not be stored.
std::size_t ReuseItemHash::operator()(const ItemId& id) const noexcept {
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    std::array<unsigned char, crypto_shorthash_BYTES> h{};
    crypto_shorthash(h.data(), id.bytes.data(), id.bytes.size(), key.data());
    std::uint64_t v = 0;
    // Assembles the bytes lowest first, which gives the same value on any byte order.
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{h[i]} << (8 * i);
    return static_cast<std::size_t>(v);
}

// Packs a fingerprint of exactly two hex digits per byte into its binary form. Text of another
// length or with other characters is hashed to the same size, so any string yields a key.
FingerprintKey::FingerprintKey(const SecretString& fingerprint) {
    // Uppercase digits are refused and take the hashing path; otherwise two different texts,
    // "AB.." and "ab..", would decode to one key.
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    const std::string_view text = fingerprint.view();
    bool hex = text.size() == 2 * bytes.size();
    for (std::size_t i = 0; hex && i < bytes.size(); ++i) {
        const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
        hex = hi >= 0 && lo >= 0;
        if (hex) bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // The hash fills the whole array, replacing any digits decoded before the bad one was met.
    if (!hex)
        crypto_generichash(bytes.data(), bytes.size(), reinterpret_cast<const unsigned char*>(text.data()),
                           text.size(), nullptr, 0);
}

FingerprintKey::~FingerprintKey() {
    sodium_memzero(bytes.data(), bytes.size());
}

// Repeats the key setup on each call; for many passwords under one key, keep a
// PasswordFingerprinter as count_password_reuse does.
SecretString password_fingerprint(std::string_view key, std::string_view password) {
    return PasswordFingerprinter(key)(password);
}

namespace {

// Blank passwords are left out, or all logins without a password would count as reusing one
// another.
bool fingerprinted(const SecurityItemView& item) {
    return item.kind == SecurityItemView::Kind::Login && !item.password.empty();
}

}  // namespace

// The vector runs parallel to items; entries that are not fingerprinted stay blank and are skipped
// by the overload below.
ReuseIndex count_password_reuse(std::string_view salt, std::span<const SecurityItemView> items) {
    const PasswordFingerprinter fingerprint(salt);
    std::vector<SecretString> fingerprints(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (fingerprinted(items[i])) fingerprints[i] = fingerprint(items[i].password);
    return count_password_reuse(items, fingerprints);
}

// Needs fingerprints[i] to belong to items[i], all made under one key. Logins with passwords a, a,
// b give counts of 2 and 1.
ReuseIndex count_password_reuse(std::span<const SecurityItemView> items,
                                std::span<const SecretString> fingerprints) {
    ReuseIndex index;
    // Room made once: grown in steps, the two tables end with up to twice the buckets they need,
    // kept for as long as the vault is open.
    const auto counted = static_cast<std::size_t>(std::ranges::count_if(items, fingerprinted));
    index.by_fingerprint.reserve(counted);
    index.by_item.reserve(counted);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!fingerprinted(items[i])) continue;
        ++index.by_fingerprint[fingerprints[i]];
        index.by_item[items[i].id] = fingerprints[i];
    }
    return index;
}

// The index must have been built with the same state.salt, or the fingerprint computed here will
// not be found in it.
std::vector<SecurityFinding> check_item_security(const SecurityState& state, const SecurityItemView& item,
                                                 const ReuseIndex& index, std::int64_t now) {
    if (!fingerprinted(item)) return check_item_security(state, item, SecretString(), index, now);
    return check_item_security(state, item, password_fingerprint(state.salt, item.password), index, now);
}

// The fingerprint must be that of item.password under the key used for the index and the breach
// results. A login can yield several findings, in the order Breached, Reused, Weak; a card or API
// key yields at most one.
std::vector<SecurityFinding> check_item_security(const SecurityState& state, const SecurityItemView& item,
                                                 const SecretString& fingerprint, const ReuseIndex& index,
                                                 std::int64_t now) {
    std::vector<SecurityFinding> out;
    switch (item.kind) {
        case SecurityItemView::Kind::Login: {
            if (item.password.empty()) break;
            // Results still present in the state are ignored while the check is off.
            if (state.breach_check) {
                const auto it = state.breaches.find(fingerprint);
                // A stored count of zero is a result without a hit and raises nothing.
                if (it != state.breaches.end() && it->second.count != 0) {
                    out.push_back({.expires_at = std::nullopt,
                                   .breach_count = it->second.count,
                                   .kind = AlertKind::Breached,
                                   .basis = fingerprint});
                }
            }
            std::uint64_t reuse = 0;
            if (const auto it = index.by_fingerprint.find(fingerprint); it != index.by_fingerprint.end()) {
                reuse = it->second;
            }
            // The item itself is taken out of the count if the index holds it under this same
            // fingerprint: three logins sharing a password give 3 - 1 = 2 for each. If its
            // password has changed since the index was built, the count covers just the others and
            // stays as it is.
            if (const auto it = index.by_item.find(item.id);
                it != index.by_item.end() && it->second == fingerprint && reuse > 0) {
                --reuse;
            }
            if (reuse != 0)
                out.push_back({.expires_at = std::nullopt,
                               .reuse_count = reuse,
                               .kind = AlertKind::Reused,
                               .basis = fingerprint});
            // Uses the fingerprint as basis, so a new password brings the alert back after a
            // dismissal.
            if (password_strength(item.password) < kWeakBelowBits) {
                out.push_back({.expires_at = std::nullopt, .kind = AlertKind::Weak, .basis = fingerprint});
            }
            break;
        }
        case SecurityItemView::Kind::CreditCard:
            if (item.card_expiry) {
                if (auto f = expiry_finding(card_expiry_instant(*item.card_expiry), now))
                    out.push_back(std::move(*f));
            }
            break;
        case SecurityItemView::Kind::ApiKey:
            if (item.expires_at) {
                if (auto f = expiry_finding(*item.expires_at, now)) out.push_back(std::move(*f));
            }
            break;
        case SecurityItemView::Kind::Other:
            break;
    }
    return out;
}

SecurityAlerts::SecurityAlerts(std::span<const SecurityItemView> items, const SecurityState& state,
                               const ReuseIndex& index, std::int64_t now)
    : items_(items), state_(state), index_(index), now_(now) {}

// Computes findings one item at a time, on demand. The loop passes over items without findings,
// and after the last item each further call gives nullopt again.
std::optional<SecurityAlert> SecurityAlerts::next() {
    while (finding_ >= findings_.size()) {
        if (item_ >= items_.size()) return std::nullopt;
        findings_ = check_item_security(state_, items_[item_], index_, now_);
        finding_ = 0;
        ++item_;
    }
    // item_ was already advanced when these findings were loaded, so their owner is one back.
    const SecurityItemView& item = items_[item_ - 1];
    const SecurityFinding& f = findings_[finding_++];
    // Dismissed alerts are returned as well, marked by the flag; leaving them out is up to the
    // caller.
    return SecurityAlert{.expires_at = f.expires_at,
                         .reuse_count = f.reuse_count,
                         .breach_count = f.breach_count,
                         .kind = f.kind,
                         .item_id = item.id,
                         .dismissed = is_dismissed(state_.dismissed, item, f.kind, f.basis)};
}

SecurityAlerts security_alerts(std::span<const SecurityItemView> items, const SecurityState& state,
                               const ReuseIndex& index, std::int64_t now) {
    return SecurityAlerts(items, state, index, now);
}

// An item with both a Weak and a Reused alert counts once, and it still counts when just one of
// the two is dismissed. The sort is needed because std::unique merges neighbours only.
std::size_t count_distinct_items(std::span<const SecurityAlert> alerts) {
    std::vector<ItemId> ids;
    for (const auto& a : alerts) {
        if (!a.dismissed) ids.push_back(a.item_id);
    }
    std::sort(ids.begin(), ids.end());
    return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// Stores the basis of the finding as it stands now. If the item has no finding of this kind, the
// result is false and the object is unchanged, because the edits, a new salt included, are made on
// a copy.
bool record_dismissal(SecurityObject& object, const SecurityItemView& item,
                      std::span<const SecurityItemView> live_items, AlertKind kind, std::int64_t now) {
    SecurityObject work = object.is_object() ? object : SecurityObject::object();
    // Must come before the state is read, so that the index, the findings and the stored basis use
    // the key the record will keep.
    ensure_security_salt(work, live_items);
    const SecurityState state = security_state_from_object(work);
    const ReuseIndex index = count_password_reuse(state.salt, live_items);
    const auto findings = check_item_security(state, item, index, now);
    const auto found =
        std::find_if(findings.begin(), findings.end(), [kind](const auto& f) { return f.kind == kind; });
    if (found == findings.end()) return false;

    const std::string id = item_id_text(item.id);
    // Drops any earlier dismissal of this item and kind, so the new entry replaces it instead of
    // piling up.
    std::vector<SecurityObject> list = dismissals_without(work, id, kind);
    SecurityObject entry = SecurityObject::object();
    entry["item_id"] = id;
    entry["kind"] = alert_kind_value(kind);
    entry["basis"] = std::string(found->basis.view());
    list.push_back(std::move(entry));
    work["dismissed"] = SecurityObject(std::move(list));
    object = std::move(work);
    return true;
}

// Withdrawing a dismissal that is not there is no error; a missing or malformed list becomes an
// empty array.
void withdraw_dismissal(SecurityObject& object, std::string_view item_id, AlertKind kind) {
    if (!object.is_object()) object = SecurityObject::object();
    object["dismissed"] = SecurityObject(dismissals_without(object, item_id, kind));
}

}  // namespace kestrava::vault
