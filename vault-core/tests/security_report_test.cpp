/*
 * Checks how password and expiry alerts are worked out from item views, stored state and a reuse
 * index. A password becomes a keyed fingerprint, the index counts live items by fingerprint, and
 * an item is then checked against the index, the breach results and the clock. One key has to feed
 * the index, the breach results and the dismissals, or their fingerprints do not meet. The
 * dismissal tests edit a JSON record and read it back through its stored text, as a later load
 * would.
 */
#include "kestrava/vault/security/security_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "kestrava/vault/phone/dates.hpp"

namespace kestrava::vault {
namespace {

// Milliseconds since 1970 of a UTC day's start plus an offset into it; at(2026, 12, 31) is 20,818
// days times 86,400,000, or 1,798,675,200,000.
std::int64_t at(std::int64_t year, unsigned month, unsigned day, std::int64_t extra_ms = 0) {
    return days_from_civil(year, month, day) * kMillisPerDay + extra_ms;
}

// Different values of n give different ids. The 0x40 sets the version digit of the UUID to 4, so
// the id has the form of a random UUID.
ItemId item_id_of(std::uint8_t n) {
    ItemId id;
    id.bytes[0] = n;
    id.bytes[6] = 0x40;
    return id;
}

SecurityItemView login(std::uint8_t n, std::string_view password) {
    SecurityItemView v;
    v.id = item_id_of(n);
    v.kind = SecurityItemView::Kind::Login;
    v.password = password;
    return v;
}

SecurityItemView card(std::uint8_t n, std::uint8_t month, std::uint16_t year) {
    SecurityItemView v;
    v.id = item_id_of(n);
    v.kind = SecurityItemView::Kind::CreditCard;
    v.card_expiry = CardExpiry{month, year};
    return v;
}

SecurityItemView api_key(std::uint8_t n, std::optional<std::int64_t> expires_at) {
    SecurityItemView v;
    v.id = item_id_of(n);
    v.kind = SecurityItemView::Kind::ApiKey;
    v.expires_at = expires_at;
    return v;
}

// The index is counted under state.salt because breach results and dismissals in the state are
// keyed by fingerprints under that same salt. The sequence hands out one alert at a time and ends
// with an empty value.
std::vector<SecurityAlert> all_alerts(std::span<const SecurityItemView> items, const SecurityState& state,
                                      std::int64_t now) {
    const ReuseIndex index = count_password_reuse(state.salt, items);
    auto seq = security_alerts(items, state, index, now);
    std::vector<SecurityAlert> out;
    while (auto a = seq.next()) out.push_back(*a);
    return out;
}

constexpr std::string_view kStrong = "Vq7#mZ2!xR9$kT4&";  // 16 characters, far above 45 bits
constexpr std::string_view kWeak = "aaaaaaaa";
// Noon, so that an expiry at the start of this same day is already 43,200,000 ms past and still
// has to count as today.
const std::int64_t kNow = at(2026, 6, 15, 12 * 3'600'000);

// Expected values from Python's hmac module.
TEST(PasswordFingerprint, KeyedHmacPrefixInHex) {
    struct Case {
        std::string key;
        const char* password;
        const char* want;
    };
    // Each wanted text is 32 hex digits, the first 16 of the 32 MAC bytes. HMAC-SHA-256 hashes a
    // key longer than its 64-byte block before use, so 65 characters is the shortest key that
    // takes that path; the empty key is what a record without a salt uses.
    const Case kCases[] = {
        {"", "hunter2", "f1f59d146c769254d7f9ab1cb738645a"},
        {"c2FsdHNhbHRzYWx0c2FsdA==", "hunter2", "8596f6aa1ec63c628dbecca541a6123e"},
        {std::string(65, 'k'), "p", "714b2ed6b1bc4b10127d0f4c1464dc15"},  // key longer than the block
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(password_fingerprint(c.key, c.password), c.want);
        // One keyed state serves every password: another password in between changes nothing.
        const PasswordFingerprinter fingerprint(c.key);
        EXPECT_EQ(fingerprint(c.password), c.want);
        EXPECT_NE(fingerprint("another password"), c.want);
        EXPECT_EQ(fingerprint(c.password), c.want);
    }
}

TEST(SecurityReport, FingerprintsMadeBeforehandGiveTheSameResults) {
    const std::string salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    const std::vector<SecurityItemView> items = {login(1, kStrong), login(2, kWeak),  login(3, kStrong),
                                                 login(4, ""),      card(5, 1, 2020), login(6, kWeak)};
    const PasswordFingerprinter fingerprint(salt);
    // Slots match items by position, so the vector has a slot for items without a password too.
    std::vector<SecretString> fingerprints(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == SecurityItemView::Kind::Login && !items[i].password.empty())
            fingerprints[i] = fingerprint(items[i].password);
    // The slots of the items without a password are not read.
    fingerprints[3] = SecretString("not read");
    // Slot 3 belongs to a login with an empty password and slot 4 to a card. Both hold the same
    // text, so reading them would show up as one more reused fingerprint.
    fingerprints[4] = SecretString("not read");

    const ReuseIndex want = count_password_reuse(salt, items);
    const ReuseIndex got = count_password_reuse(items, fingerprints);
    EXPECT_EQ(got.by_fingerprint, want.by_fingerprint);
    EXPECT_EQ(got.by_item, want.by_item);
    // One entry for kStrong (items 1 and 3) and one for kWeak (items 2 and 6). This also rules out
    // that the two comparisons above passed on empty indexes.
    ASSERT_EQ(want.by_fingerprint.size(), 2u);

    SecurityState state;
    state.salt = SecretString(salt);
    state.breach_check = true;
    // Keyed under the same salt as the index, so items 2 and 6 are breached as well as weak and
    // reused, and the comparison below covers breach counts too.
    state.breaches[fingerprint(kWeak)] = {3};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const auto a = check_item_security(state, items[i], want, kNow);
        const auto b = check_item_security(state, items[i], fingerprints[i], want, kNow);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the
        // length of the first.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t f = 0; f < a.size(); ++f) {
            EXPECT_EQ(a[f].kind, b[f].kind);
            EXPECT_EQ(a[f].basis, b[f].basis);
            EXPECT_EQ(a[f].reuse_count, b[f].reuse_count);
            EXPECT_EQ(a[f].breach_count, b[f].breach_count);
            EXPECT_EQ(a[f].expires_at, b[f].expires_at);
        }
    }
}

TEST(SecurityReport, ReusedPasswords) {
    const std::vector<SecurityItemView> live = {login(1, kStrong), login(2, kStrong),
                                                login(3, "other-Strong#Pass9")};
    const auto alerts = all_alerts(live, {}, kNow);
    ASSERT_EQ(alerts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(alerts[i].kind, AlertKind::Reused);
        // The count is of the other items with the password, so two items sharing one each report
        // 1, not 2.
        EXPECT_EQ(alerts[i].reuse_count, 1u);
        EXPECT_EQ(alerts[i].item_id, item_id_of(static_cast<std::uint8_t>(i + 1)));
    }
    const ReuseIndex index = count_password_reuse("", live);
    // Both items have the same password under the same key, so their alerts rest on the same
    // basis, the fingerprint.
    EXPECT_EQ(check_item_security({}, live[0], index, kNow)[0].basis,
              check_item_security({}, live[1], index, kNow)[0].basis);

    // A third copy that is archived: checked on its own against the live list, it sees both.
    const auto archived = check_item_security({}, login(9, kStrong), index, kNow);
    ASSERT_EQ(archived.size(), 1u);
    // Item 9 is not in the index, so it is not one of the two counted and nothing is taken off for
    // itself.
    EXPECT_EQ(archived[0].reuse_count, 2u);
}

// Two empty passwords are equal, but must count neither as reused nor as weak: an empty field
// means there is no password to judge.
TEST(SecurityReport, EmptyPasswordTakesNoPart) {
    const std::vector<SecurityItemView> live = {login(1, ""), login(2, "")};
    const ReuseIndex index = count_password_reuse("", live);
    EXPECT_TRUE(index.by_fingerprint.empty());
    EXPECT_TRUE(index.by_item.empty());
    EXPECT_TRUE(all_alerts(live, {}, kNow).empty());
}

TEST(SecurityReport, WeakAndBreachedInOrder) {
    const std::vector<SecurityItemView> live = {login(1, kWeak)};
    SecurityState state;
    // Fingerprinted under the empty key because this state has no salt; under another key the
    // result would not be found.
    state.breaches[password_fingerprint("", kWeak)] = {12};
    struct Case {
        const char* name;
        bool check;
        std::uint32_t count;
        std::vector<AlertKind> kinds;
    };
    // A breach alert needs both the switch on and a count above zero. The stored count of 12 is
    // there in the first case too, and only the switch keeps it quiet. Breached comes before Weak.
    const Case kCases[] = {
        {"check off", false, 12, {AlertKind::Weak}},
        {"check on", true, 12, {AlertKind::Breached, AlertKind::Weak}},
        {"check on, count zero", true, 0, {AlertKind::Weak}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        state.breach_check = c.check;
        // The map holds the single entry made above, so begin() is that password's result.
        state.breaches.begin()->second.count = c.count;
        const auto alerts = all_alerts(live, state, kNow);
        ASSERT_EQ(alerts.size(), c.kinds.size());
        for (std::size_t i = 0; i < alerts.size(); ++i) EXPECT_EQ(alerts[i].kind, c.kinds[i]);
        if (alerts[0].kind == AlertKind::Breached) {
            EXPECT_EQ(alerts[0].breach_count, 12u);
        }
    }
}

// Expiry is judged by whole days, not by the exact instant. A card runs to the last day of its
// month, and the warning starts 29 days ahead: from 1 December to 31 December is 30 days, even in
// the last millisecond of the 1st, and gives nothing, while 2 December gives ExpiringSoon.
TEST(SecurityReport, CardAndKeyExpiry) {
    const std::int64_t dec31 = at(2026, 12, 31);
    struct Case {
        const char* name;
        SecurityItemView item;
        std::int64_t now;
        std::optional<AlertKind> kind;
        std::int64_t expires_at;
    };
    const std::int64_t today = at(2026, 6, 15);
    // A key that expired at midnight today still reads as expiring soon; one millisecond earlier
    // is yesterday and reads as expired. In the last case now is -1 and the expiry -86,400,000,
    // both within day -1 when rounding down. Division that rounds toward zero would put now in day
    // 0 and wrongly report the key as expired.
    const Case kCases[] = {
        {"card, 30 days before: nothing", card(1, 12, 2026), at(2026, 12, 1, 86'399'999), std::nullopt, 0},
        {"card, 29 days before", card(1, 12, 2026), at(2026, 12, 2, 5), AlertKind::ExpiringSoon, dec31},
        {"card, on the last day", card(1, 12, 2026), at(2026, 12, 31, 86'399'999), AlertKind::ExpiringSoon,
         dec31},
        {"card, month after", card(1, 12, 2026), at(2027, 1, 1), AlertKind::Expired, dec31},
        {"card, leap february", card(1, 2, 2024), at(2024, 2, 10), AlertKind::ExpiringSoon, at(2024, 2, 29)},
        {"card, far future", card(1, 1, 2030), kNow, std::nullopt, 0},
        {"key, start of today", api_key(2, today), kNow, AlertKind::ExpiringSoon, today},
        {"key, a millisecond earlier", api_key(2, today - 1), kNow, AlertKind::Expired, today - 1},
        {"key, negative", api_key(2, -1234), kNow, AlertKind::Expired, -1234},
        {"key without expiry", api_key(2, std::nullopt), kNow, std::nullopt, 0},
        {"key, before 1970 now", api_key(2, -86'400'000), -1, AlertKind::ExpiringSoon, -86'400'000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto findings = check_item_security({}, c.item, {}, c.now);
        if (!c.kind) {
            EXPECT_TRUE(findings.empty());
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].kind, *c.kind);
        EXPECT_EQ(findings[0].expires_at, c.expires_at);
        // The basis is the expiry instant in decimal, so a new expiry date gives a new basis and
        // an old dismissal no longer fits.
        EXPECT_EQ(findings[0].basis, std::to_string(c.expires_at));
    }
    // Pins the date arithmetic to a literal: the cases above take both their input and their
    // wanted value from at(), so a shift common to both would go unseen.
    EXPECT_EQ(dec31, 1'798'675'200'000);
    EXPECT_EQ(check_item_security({}, api_key(2, -1234), {}, kNow)[0].basis, "-1234");
}

// Item 1 has two alerts and counts once; item 2 has only a dismissed alert and does not count,
// which leaves 1.
TEST(SecurityReport, CountDistinctItems) {
    std::vector<SecurityAlert> alerts(3);
    alerts[0].item_id = item_id_of(1);
    alerts[0].kind = AlertKind::Reused;
    alerts[1].item_id = item_id_of(1);
    alerts[1].kind = AlertKind::Weak;
    alerts[2].item_id = item_id_of(2);
    alerts[2].dismissed = true;
    EXPECT_EQ(count_distinct_items(alerts), 1u);
    EXPECT_EQ(count_distinct_items({}), 0u);
}

// Holds the raw record between steps, as a vault would between two changes. Tests change it
// through the dismissal functions and judge the outcome by the alerts it leads to.
class DismissalTest : public ::testing::Test {
  protected:
    std::string first_password = "bbbbbbbb";
    std::string second_password = "cccccccc";
    SecurityObject record = SecurityObject::object();

    // Writes the record out as text and parses it into the typed state before asking for alerts,
    // so a change that does not survive storing is noticed. The checks inside are EXPECT because
    // ASSERT returns no value and cannot be used in a function that returns one.
    std::vector<SecurityAlert> report(std::span<const SecurityItemView> live) {
        auto text = security_object_to_plaintext(record);
        EXPECT_TRUE(text.has_value());
        // Not const, because the reader wipes the plaintext it is given.
        std::optional<SecretBytes> plaintext = SecretBytes(text->view().begin(), text->view().end());
        return all_alerts(live, security_state_from_plaintext(plaintext), kNow);
    }
};

TEST_F(DismissalTest, IgnoredWeakAlertReturnsAfterAPasswordChange) {
    std::vector<SecurityItemView> live = {login(1, first_password)};
    // The dismissal makes the salt if the record has none, then stores the alert's basis under it.
    ASSERT_TRUE(record_dismissal(record, live[0], live, AlertKind::Weak, kNow));
    const std::string salt = record["salt"].get<std::string>();
    // 16 bytes in base64 with padding take 24 characters.
    EXPECT_EQ(salt.size(), 24u);
    EXPECT_EQ(record["dismissed"][0]["basis"], password_fingerprint(salt, first_password));
    // The JSON object keeps its keys in insertion order, so the written layout can be checked.
    EXPECT_EQ(record["dismissed"][0].begin().key(), "item_id");
    auto alerts = report(live);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].dismissed);
    EXPECT_EQ(count_distinct_items(alerts), 0u);

    // The kind and the item stay the same, but the new password has another fingerprint, so the
    // stored basis no longer matches and the alert is open again.
    live[0].password = second_password;  // still weak
    alerts = report(live);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(alerts[0].dismissed);

    // Ignoring it again replaces the old entry; withdrawing removes it whatever the basis.
    ASSERT_TRUE(record_dismissal(record, live[0], live, AlertKind::Weak, kNow));
    // The salt has to stay as it is: a new one would change the fingerprints that older entries
    // rest on.
    EXPECT_EQ(record["salt"], salt);
    EXPECT_EQ(record["dismissed"].size(), 1u);
    withdraw_dismissal(record, item_id_text(live[0].id), AlertKind::Weak);
    EXPECT_TRUE(record["dismissed"].empty());
    EXPECT_FALSE(report(live)[0].dismissed);
}

TEST_F(DismissalTest, IgnoringAnAlertTheItemDoesNotShowWritesNothing) {
    record = SecurityObject::parse(R"({"keep":1})");
    const std::vector<SecurityItemView> live = {login(1, kStrong)};
    // With a single live item nothing is reused, so there is no alert to take a basis from. The
    // record must not even gain a salt.
    EXPECT_FALSE(record_dismissal(record, live[0], live, AlertKind::Reused, kNow));
    EXPECT_EQ(record.dump(), R"({"keep":1})");
}

TEST_F(DismissalTest, ExpiryDismissalUsesTheInstantAsBasis) {
    const std::vector<SecurityItemView> live = {api_key(4, -5)};
    ASSERT_TRUE(record_dismissal(record, live[0], live, AlertKind::Expired, kNow));
    // Five milliseconds before 1970: the sign has to survive in the text, or the dismissal would
    // not match when read back.
    EXPECT_EQ(record["dismissed"][0]["basis"], "-5");
    EXPECT_TRUE(report(live)[0].dismissed);
}

// Breach results written while the record had no key yet (under the empty key) must still match
// after the first dismissal makes the key.
TEST_F(DismissalTest, BreachResultSurvivesTheFirstDismissal) {
    const std::string leaked = "Leaked-But-Long-Password#2024";
    const std::vector<SecurityItemView> live = {login(1, leaked), login(2, first_password)};
    // This record has breach results and no salt. The first is for the leaked password under the
    // empty key, the second for a fingerprint that no item here has.
    record = SecurityObject::parse(R"({"breach_check":true,"breaches":{")" +
                                   std::string(password_fingerprint("", leaked).view()) +
                                   R"(":{"count":42},"0123456789abcdef0123456789abcdef":{"count":1}}})");
    auto before = report(live);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].kind, AlertKind::Breached);

    // Dismissing the alert of item 2 makes the salt, which changes the fingerprint of item 1 as
    // well. The live list is passed so that its result can be moved from the old fingerprint to
    // the new one.
    ASSERT_TRUE(record_dismissal(record, live[1], live, AlertKind::Weak, kNow));
    const auto after = report(live);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].kind, AlertKind::Breached);
    EXPECT_EQ(after[0].breach_count, 42u);
    EXPECT_FALSE(after[0].dismissed);
    EXPECT_EQ(after[1].kind, AlertKind::Weak);
    EXPECT_TRUE(after[1].dismissed);
    // A result for no known password is kept as it was.
    EXPECT_TRUE(record["breaches"].contains("0123456789abcdef0123456789abcdef"));
    // The keys already there keep their place; the new salt and dismissals go behind them.
    EXPECT_EQ(record.begin().key(), "breach_check");
}

// Switching the check on is the usual first write: the key exists before any result is stored,
// so later results and dismissals all refer to it.
TEST_F(DismissalTest, KeyMadeWhenTheCheckIsSwitchedOn) {
    const std::string leaked = "Leaked-But-Long-Password#2024";
    const std::vector<SecurityItemView> live = {login(1, leaked), login(2, first_password)};
    set_breach_check(record, true, live);
    const std::string salt = record["salt"].get<std::string>();
    // Plays the part of a later breach lookup, which stores its count under the salt made above.
    record["breaches"][password_fingerprint(salt, leaked)]["count"] = 3;
    ASSERT_TRUE(record_dismissal(record, live[1], live, AlertKind::Weak, kNow));
    // The dismissal finds a salt and keeps it, so the count of 3 is still found under the same
    // fingerprint.
    EXPECT_EQ(record["salt"], salt);
    const auto alerts = report(live);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].kind, AlertKind::Breached);
    EXPECT_EQ(alerts[0].breach_count, 3u);
}

}  // namespace
}  // namespace kestrava::vault

namespace kestrava::vault {
namespace {

// The views come out one per item and in the same order. A secure note gives a view of kind Other
// instead of being left out, so positions in both lists still match.
TEST(SecurityItemViews, ReadTheFieldsTheReviewNeeds) {
    std::vector<Item> items(4);
    items[0].id.bytes[0] = 1;
    Login l;
    l.password = SecretString("pw-1");
    items[0].content = std::move(l);
    items[1].id.bytes[0] = 2;
    CreditCard c;
    c.expiry = CardExpiry{12, 2026};
    items[1].content = std::move(c);
    items[2].id.bytes[0] = 3;
    ApiKey k;
    k.expires_at = -5;
    items[2].content = std::move(k);
    items[3].content = SecureNote{};
    const auto views = security_item_views(items);
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[0].kind, SecurityItemView::Kind::Login);
    EXPECT_EQ(views[0].password, "pw-1");
    EXPECT_EQ(views[0].id, items[0].id);
    EXPECT_EQ(views[1].kind, SecurityItemView::Kind::CreditCard);
    EXPECT_EQ(views[1].card_expiry, (CardExpiry{12, 2026}));
    EXPECT_EQ(views[2].kind, SecurityItemView::Kind::ApiKey);
    EXPECT_EQ(views[2].expires_at, -5);
    EXPECT_EQ(views[3].kind, SecurityItemView::Kind::Other);
    // An item of a kind with neither password nor expiry yields no findings.
    EXPECT_TRUE(check_item_security({}, views[3], {}, 0).empty());
}

// The index keeps a fingerprint as its 16 bytes and buckets it by its first 8: fingerprints that
// share those, and texts that are not a fingerprint's, must still be told apart.
TEST(SecurityReport, ReuseCountsTellApartFingerprintsThatShareTheirFirstBytes) {
    const std::string a = "0123456789abcdef0123456789abcdef";
    const std::string a_tail = "0123456789abcdeffedcba9876543210";   // the same first 8 bytes
    const std::string a_upper = "0123456789ABCDEF0123456789ABCDEF";  // not the same text as `a`
    struct Case {
        const char* name;
        std::vector<std::string> fingerprints;  // one login each
        std::vector<std::uint64_t> reused;      // each login's reuse count
    };
    std::vector<std::string> colliding;
    std::vector<std::uint64_t> colliding_reused;
    // Pairs 0 and 1 get tail 00000000, and 998 and 999 get 000001f3, which makes 500 fingerprints
    // used twice. All begin with the same 24 digits, so they share their first 8 bytes and land in
    // one bucket.
    for (int i = 0; i < 1000; ++i) {
        char tail[9];
        std::snprintf(tail, sizeof tail, "%08x", i / 2);  // each tail twice
        colliding.push_back(a.substr(0, 24) + tail);
        colliding_reused.push_back(1);
    }
    // Its own tail, 89abcdef, is not among the generated ones, so it stands alone in the crowded
    // bucket with a reuse count of 0.
    colliding.push_back(a);
    colliding_reused.push_back(0);
    // In the last case the capitals spell the same 16 bytes as the first text and still count as
    // another one, so texts must not be merged by their decoded value. The empty text takes part
    // like the others.
    const Case cases[] = {
        {"the same password twice", {a, a}, {1, 1}},
        {"the same first bytes, two passwords", {a, a_tail, a_tail}, {0, 1, 1}},
        {"many sharing their first bytes, in pairs", colliding, colliding_reused},
        {"texts that are not fingerprints", {a, a_upper, "short", "short", ""}, {0, 0, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SecurityItemView> items;
        std::vector<SecretString> fingerprints;
        for (std::size_t i = 0; i < c.fingerprints.size(); ++i) {
            // The password is the same everywhere and only makes the view a login whose slot is
            // read. Reuse has to come from the fingerprints passed in; if it came from the
            // password, all logins would count as reused.
            SecurityItemView v = login(0, kStrong);
            // One byte cannot number 1001 items, so the index is spread over two: 300 becomes 0x2C
            // and 0x01. Repeated ids would overwrite each other in by_item.
            v.id.bytes[1] = static_cast<std::uint8_t>(i);
            v.id.bytes[2] = static_cast<std::uint8_t>(i >> 8);
            items.push_back(v);
            fingerprints.emplace_back(c.fingerprints[i]);
        }
        const ReuseIndex index = count_password_reuse(items, fingerprints);
        ASSERT_EQ(index.by_item.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            const auto findings = check_item_security({}, items[i], fingerprints[i], index, kNow);
            const auto reused = std::ranges::find(findings, AlertKind::Reused, &SecurityFinding::kind);
            // A login used once has no Reused finding at all, which stands for a count of 0.
            EXPECT_EQ(reused == findings.end() ? 0 : reused->reuse_count, c.reused[i]);
            // by_item leads from an item to its entry in by_fingerprint. The number there includes
            // the item itself, hence one more than its reuse count.
            EXPECT_EQ(index.by_fingerprint.at(index.by_item.at(items[i].id)), c.reused[i] + 1);
        }
    }
}

}  // namespace
}  // namespace kestrava::vault
