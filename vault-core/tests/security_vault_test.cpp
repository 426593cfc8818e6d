// The security record and report on a real vault file: sealed storage under "security", the
// report over live items, and the dismissal sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "db_real_vault.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/security/vault_security.hpp"

namespace kestrava::vault {
namespace {

using db::testing::item_of;
using VaultErrorKind = VaultError::Kind;

// The two instants lie 29 days apart (2505600000 ms at 86400000 ms a day), near enough for a card
// ending on the later one to be reported on the earlier one as expiring soon.
constexpr std::int64_t kDec02_2026 = 1796169600000;  // 2026-12-02T00:00Z
constexpr std::int64_t kDec31_2026 = 1798675200000;  // 2026-12-31T00:00Z
// Several logins share this password to raise Reused alone, so the expected rows rely on it not
// being rated weak.
constexpr std::string_view kStrongPassword = "vK7#qP2!xR9@mL4$wZ";
constexpr std::string_view kWeakPassword = "123456";

// The seed fixes the id, title and username, so saving seed 5 twice stores two versions of one
// item, which is how a test changes a password. Different seeds leave the password as the thing
// two logins can share.
Item login_item(std::uint8_t seed, std::string_view password) {
    Login login;
    login.username = SecretString("user" + std::to_string(seed));
    login.password = SecretString(password);
    Item item = new_item(std::move(login), 1700000000000);
    item.id = item_of(seed);
    item.title = SecretString("login " + std::to_string(seed));
    return item;
}

// The expiry is a month and a year without a day; the report turns 12/2026 into the midnight UTC
// that begins 31 December.
Item card_item(std::uint8_t seed, std::uint8_t month, std::uint16_t year) {
    CreditCard card;
    card.number = SecretString("4111111111111111");
    card.expiry = CardExpiry{month, year};
    Item item = new_item(std::move(card), 1700000000000);
    item.id = item_of(seed);
    return item;
}

SecurityObject parsed_object(std::string_view text) {
    return SecurityObject::parse(text);
}

// (item id, kind) pairs with their counts, ordered, so that the row order of the listing plays
// no part.
using AlertRow = std::tuple<ItemId, AlertKind, std::uint64_t, std::uint32_t, bool>;
// Tuples compare field by field, so rows sort by item id and then by kind. expires_at is left out,
// and a test that cares about it must look at the alert itself.
std::vector<AlertRow> rows_of(const std::vector<SecurityAlert>& alerts) {
    std::vector<AlertRow> out;
    for (const auto& a : alerts)
        out.emplace_back(a.item_id, a.kind, a.reuse_count, a.breach_count, a.dismissed);
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own directory, account and unlocked vault file. The helpers go through
// vault_, which a test may empty and fill again to reopen the file.
class SecurityVault : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.path() / "vault.sqlite";
        account_ = db::testing::make_real_account("correct horse");
        auto v = db::testing::set_up_vault(path_, account_);
        // A fatal failure ends SetUp before the missing value is moved from, and GoogleTest then
        // skips the test body.
        ASSERT_TRUE(v.has_value()) << v.error().message();
        vault_.emplace(std::move(*v));
    }
    db::OpenVault& vault() { return *vault_; }
    // An ASSERT in a helper returns from the helper alone: a failed save fails the test, but the
    // test's next lines still run.
    void save(const Item& item) { ASSERT_TRUE(db::save_item(vault(), item).has_value()); }

    // The stored record's nonce, empty without a row; a new nonce means a new write.
    std::vector<std::uint8_t> record_nonce() {
        auto stmt = vault().connection.prepare("SELECT nonce FROM records WHERE name = 'security'");
        EXPECT_TRUE(stmt.has_value());
        auto row = stmt->step();
        if (!row || !*row) return {};
        auto blob = stmt->column_blob(0);
        // The bytes are copied out because the statement they are read from ends with this method.
        return {blob.begin(), blob.end()};
    }
    // Tests compare this count before and after a call, so they need not know what the setup has
    // queued.
    std::int64_t pending_rows() {
        return db::testing::query_int(vault().connection, "SELECT count(*) FROM pending");
    }
    // A failed load is recorded as a failure and replaced by an empty object, so the value of an
    // error result is not touched.
    SecurityObject stored_object() {
        auto o = load_security_object(vault());
        EXPECT_TRUE(o.has_value());
        return o.value_or(SecurityObject::object());
    }

    // Uses the password given in SetUp. It also serves a vault just reopened from its file, which
    // is still locked.
    void relock_and_unlock() {
        db::drop_unlocked_state(vault());
        ASSERT_TRUE(
            db::unlock_vault(vault(), db::testing::unlock_key_for(account_, "correct horse")).has_value());
    }

    // Members are destroyed in reverse order, so the vault goes before the directory object its
    // file lies under; keep vault_ declared after dir_.
    db::testing::TempDir dir_;
    db::testing::RealAccount account_;
    std::filesystem::path path_;
    std::optional<db::OpenVault> vault_;
};

TEST_F(SecurityVault, TheRecordIsSealedUnderItsNameAndQueuesNothing) {
    // Without a row the readers report defaults instead of failing, and reading alone creates no
    // record: the nonce is still empty afterwards.
    EXPECT_EQ(load_security_state(vault()), SecurityState{});
    EXPECT_FALSE(breach_check_enabled(vault()));
    EXPECT_EQ(stored_object(), SecurityObject::object());
    EXPECT_TRUE(record_nonce().empty());

    const auto queued = pending_rows();
    ASSERT_TRUE(set_breach_check(vault(), true).has_value());
    EXPECT_EQ(pending_rows(), queued);
    EXPECT_TRUE(breach_check_enabled(vault()));
    const std::string file = db::testing::read_file(path_);
    // The field name would show up in the file's bytes if the record were stored as plain JSON.
    EXPECT_EQ(file.find("breach_check"), std::string::npos);

    // Reopened from the file and unlocked with the password, the record reads the same.
    const SecurityState before = load_security_state(vault());
    // Switching the check on is enough to make the 24-character salt; it does not take a
    // dismissal.
    EXPECT_EQ(before.salt.size(), 24u);
    // The open vault is dropped before the file is opened again, so the later comparison is with
    // what reached the file.
    vault_.reset();
    auto reopened = db::open_vault_database(path_);
    ASSERT_TRUE(reopened.has_value());
    vault_.emplace(std::move(*reopened));
    EXPECT_EQ(load_security_state(vault()), SecurityState{});  // locked: the default
    EXPECT_FALSE(breach_check_enabled(vault()));
    // The state reader and the report fall back to defaults when locked, but the object reader and
    // the writers return the error, so a writer does not start from defaults and replace a record
    // it could not read.
    EXPECT_EQ(load_security_object(vault()).error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(set_breach_check(vault(), false).error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(restore_security_alert(vault(), item_of(1), AlertKind::Weak).error().kind(),
              VaultErrorKind::Locked);
    EXPECT_EQ(build_security_report(vault(), kDec02_2026).alerts.size(), 0u);

    relock_and_unlock();
    EXPECT_EQ(load_security_state(vault()), before);
}

// A sealed record is bound to the name it was stored under. Only the name column changes here and
// the JSON is well formed, so the refusal comes from that binding and not from the content.
TEST_F(SecurityVault, ARecordRowMovedFromAnotherNameReadsAsDefaultAndStopsWriters) {
    const std::string received = R"({"breach_check":true})";
    ASSERT_TRUE(db::store_record(vault(), "received",
                                 {reinterpret_cast<const std::uint8_t*>(received.data()), received.size()})
                    .has_value());
    db::testing::exec_or_fail(vault().connection,
                              "UPDATE records SET name = 'security' WHERE name = 'received'");
    const auto nonce = record_nonce();

    // The moved text has breach_check true, so a default state shows that nothing of it was taken
    // over.
    EXPECT_EQ(load_security_state(vault()), SecurityState{});
    EXPECT_EQ(set_breach_check(vault(), false).error().kind(), VaultErrorKind::Corrupted);
    // The weak login gives the dismissal a real alert to act on, so the error expected next must
    // come from the record and not from a missing item.
    save(login_item(1, kWeakPassword));
    EXPECT_EQ(dismiss_security_alert(vault(), item_of(1), AlertKind::Weak, kDec02_2026).error().kind(),
              VaultErrorKind::Corrupted);
    EXPECT_EQ(restore_security_alert(vault(), item_of(1), AlertKind::Weak).error().kind(),
              VaultErrorKind::Corrupted);
    EXPECT_EQ(record_nonce(), nonce);
}

TEST_F(SecurityVault, TheReportCoversLiveItemsOnly) {
    save(login_item(1, kStrongPassword));
    save(login_item(2, kStrongPassword));
    Item archived = login_item(3, kStrongPassword);
    archived.archived_at = 1700000001000;
    save(archived);
    save(login_item(4, kStrongPassword));
    ASSERT_TRUE(db::mark_item_trashed(vault(), item_of(4), 1700000002000).has_value());
    save(login_item(5, kWeakPassword));
    // An empty password raises neither Weak nor Reused, yet login 6 still appears in the
    // unarchived listing below.
    save(login_item(6, ""));
    save(card_item(7, 12, 2026));
    save(card_item(8, 1, 2030));

    // 45000000 ms is 12.5 hours, so the report is built inside a day, while expires_at still falls
    // on midnight.
    const SecurityReport report = build_security_report(vault(), kDec02_2026 + 45'000'000);
    EXPECT_FALSE(report.breach_check);
    // Reuse counts the other live holders of the password, so logins 1 and 2 have one each. With
    // the archived login 3 and the trashed login 4 counted, it would be three.
    const std::vector<AlertRow> expected{
        {item_of(1), AlertKind::Reused, 1, 0, false},
        {item_of(2), AlertKind::Reused, 1, 0, false},
        {item_of(5), AlertKind::Weak, 0, 0, false},
        {item_of(7), AlertKind::ExpiringSoon, 0, 0, false},
    };
    EXPECT_EQ(rows_of(report.alerts), expected);
    const auto card = std::find_if(report.alerts.begin(), report.alerts.end(),
                                   [](const auto& a) { return a.item_id == item_of(7); });
    ASSERT_NE(card, report.alerts.end());
    EXPECT_EQ(card->expires_at, kDec31_2026);
    EXPECT_EQ(count_distinct_items(report.alerts), 4u);

    // The archived login, checked alone, is compared with both live ones.
    const auto findings = item_security_findings(vault(), archived, kDec02_2026);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, AlertKind::Reused);
    EXPECT_EQ(findings[0].reuse_count, 2u);

    const auto names = list_unarchived_items(vault());
    std::vector<ItemId> ids;
    for (const auto& item : names) ids.push_back(item.id);
    std::sort(ids.begin(), ids.end());
    // The listing holds live items with or without alerts: 6 and 8 are in it, 3 and 4 are not.
    EXPECT_EQ(ids,
              (std::vector<ItemId>{item_of(1), item_of(2), item_of(5), item_of(6), item_of(7), item_of(8)}));
}

TEST_F(SecurityVault, AnUnreadableItemRowEmptiesTheReport) {
    save(login_item(5, kWeakPassword));
    db::testing::exec_or_fail(vault().connection, "UPDATE items SET ciphertext = zeroblob(40)");
    relock_and_unlock();  // no cached copy to fall back on
    // Both calls return plain lists, so a row that cannot be read shows as an empty result and not
    // as an error.
    EXPECT_TRUE(list_unarchived_items(vault()).empty());
    EXPECT_TRUE(build_security_report(vault(), kDec02_2026).alerts.empty());
}

TEST_F(SecurityVault, IgnoringAnAlertHoldsUntilItsBasisChanges) {
    save(login_item(5, kWeakPassword));
    // The breach check was not switched on in this test, so this dismissal is what creates the
    // record and its salt.
    ASSERT_TRUE(dismiss_security_alert(vault(), item_of(5), AlertKind::Weak, kDec02_2026).has_value());

    const SecurityObject stored = stored_object();
    ASSERT_TRUE(stored.contains("salt"));
    const std::string salt = stored["salt"].get<std::string>();
    EXPECT_EQ(salt.size(), 24u);
    // The basis of a weak alert is the password's fingerprint under the stored salt, so the entry
    // stops matching once the password changes.
    const SecurityObject expected_dismissed = SecurityObject::array(
        {parsed_object(R"({"item_id":")" + item_id_text(item_of(5)) + R"(","kind":"weak","basis":")" +
                       std::string(password_fingerprint(salt, kWeakPassword).view()) + R"("})")});
    EXPECT_EQ(stored["dismissed"], expected_dismissed);
    EXPECT_EQ(stored["dismissed"][0].begin().key(), "item_id");

    SecurityReport report = build_security_report(vault(), kDec02_2026);
    ASSERT_EQ(report.alerts.size(), 1u);
    // A dismissed alert stays in the report with its flag set, while the item count and the
    // findings of a single item leave it out.
    EXPECT_TRUE(report.alerts[0].dismissed);
    EXPECT_EQ(count_distinct_items(report.alerts), 0u);
    EXPECT_TRUE(
        item_security_findings(vault(), db::read_item(vault(), item_of(5)).value(), kDec02_2026).empty());

    // A kind the item does not show writes nothing.
    const auto nonce = record_nonce();
    ASSERT_TRUE(dismiss_security_alert(vault(), item_of(5), AlertKind::Reused, kDec02_2026).has_value());
    EXPECT_EQ(record_nonce(), nonce);

    // Another weak password shows the alert again; ignoring it keeps one dismissal of the pair.
    save(login_item(5, "654321"));
    report = build_security_report(vault(), kDec02_2026);
    ASSERT_EQ(report.alerts.size(), 1u);
    EXPECT_FALSE(report.alerts[0].dismissed);
    EXPECT_EQ(item_security_findings(vault(), db::read_item(vault(), item_of(5)).value(), kDec02_2026).size(),
              1u);
    ASSERT_TRUE(dismiss_security_alert(vault(), item_of(5), AlertKind::Weak, kDec02_2026).has_value());
    const SecurityState state = load_security_state(vault());
    // The salt must survive later dismissals: a new one would change the fingerprints and detach
    // the bases already stored.
    EXPECT_EQ(state.salt, salt);
    ASSERT_EQ(state.dismissed.size(), 1u);
    EXPECT_EQ(state.dismissed[0].basis, password_fingerprint(salt, "654321"));

    // Showing it again removes the pair's dismissal, whatever its basis.
    ASSERT_TRUE(restore_security_alert(vault(), item_of(5), AlertKind::Weak).has_value());
    EXPECT_EQ(stored_object()["dismissed"], SecurityObject::array());
    EXPECT_FALSE(build_security_report(vault(), kDec02_2026).alerts.at(0).dismissed);
}

TEST_F(SecurityVault, OnlyLiveItemsCanBeIgnored) {
    save(login_item(5, kWeakPassword));
    ASSERT_TRUE(db::mark_item_trashed(vault(), item_of(5), 1700000002000).has_value());
    struct Case {
        const char* name;
        ItemId id;
    };
    const Case cases[] = {{"in the trash", item_of(5)}, {"never stored", item_of(9)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = dismiss_security_alert(vault(), c.id, AlertKind::Weak, kDec02_2026);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VaultErrorKind::ItemNotFound);
        EXPECT_EQ(r.error().item_id(), c.id);
        // The refusal leaves no record behind, not even a fresh salt.
        EXPECT_TRUE(record_nonce().empty());
    }
}

TEST_F(SecurityVault, ExpiryAlertsAreIgnoredByTheirInstant) {
    save(card_item(7, 12, 2026));
    ASSERT_TRUE(
        dismiss_security_alert(vault(), item_of(7), AlertKind::ExpiringSoon, kDec02_2026).has_value());
    const SecurityState state = load_security_state(vault());
    ASSERT_EQ(state.dismissed.size(), 1u);
    // The basis here is the expiry instant as decimal text, "1798675200000", and not a
    // fingerprint.
    EXPECT_EQ(state.dismissed[0].basis, std::to_string(kDec31_2026));
    EXPECT_TRUE(build_security_report(vault(), kDec02_2026).alerts.at(0).dismissed);
    // Once expired it is another kind, shown again.
    const auto later = build_security_report(vault(), kDec31_2026 + kMillisPerDay);
    ASSERT_EQ(later.alerts.size(), 1u);
    EXPECT_EQ(later.alerts[0].kind, AlertKind::Expired);
    EXPECT_FALSE(later.alerts[0].dismissed);
}

// Breach results written while the record had no fingerprint key stay attached to their
// passwords when the first dismissal makes the key.
TEST_F(SecurityVault, BreachResultsStoredBeforeTheFirstDismissalStillMatchAfterIt) {
    save(login_item(1, kStrongPassword));
    Item archived = login_item(3, "another-Strong#pass-2024");
    archived.archived_at = 1700000001000;
    save(archived);
    save(login_item(4, "trashed-Strong#pass-99"));
    ASSERT_TRUE(db::mark_item_trashed(vault(), item_of(4), 1700000002000).has_value());
    save(login_item(5, kWeakPassword));
    // The record is written directly and without a salt, holding results for a live, an archived
    // and a trashed login: 7, 2 and 3.
    SecurityObject before = parsed_object(R"({"breach_check":true,"breaches":{}})");
    before["breaches"][password_fingerprint("", kStrongPassword)] = parsed_object(R"({"count":7})");
    before["breaches"][password_fingerprint("", "another-Strong#pass-2024")] =
        parsed_object(R"({"count":2})");
    before["breaches"][password_fingerprint("", "trashed-Strong#pass-99")] = parsed_object(R"({"count":3})");
    ASSERT_TRUE(store_security_object(vault(), before).has_value());

    const std::vector<AlertRow> unsalted{
        {item_of(1), AlertKind::Breached, 0, 7, false},
        {item_of(5), AlertKind::Weak, 0, 0, false},
    };
    EXPECT_EQ(rows_of(build_security_report(vault(), kDec02_2026).alerts), unsalted);

    // The new salt changes the fingerprints, so the stored results must be keyed again from the
    // passwords themselves. Archived and trashed logins need this too, although the report skips
    // them.
    ASSERT_TRUE(dismiss_security_alert(vault(), item_of(5), AlertKind::Weak, kDec02_2026).has_value());
    const std::string salt(load_security_state(vault()).salt.view());
    ASSERT_EQ(salt.size(), 24u);
    const std::vector<AlertRow> salted{
        {item_of(1), AlertKind::Breached, 0, 7, false},
        {item_of(5), AlertKind::Weak, 0, 0, true},
    };
    EXPECT_EQ(rows_of(build_security_report(vault(), kDec02_2026).alerts), salted);
    const auto archived_findings = item_security_findings(vault(), archived, kDec02_2026);
    ASSERT_EQ(archived_findings.size(), 1u);
    EXPECT_EQ(archived_findings[0].breach_count, 2u);
    EXPECT_EQ(load_security_state(vault()).breaches.count(password_fingerprint(salt, kStrongPassword)), 1u);
    // An item restored from the trash finds its result too.
    ASSERT_TRUE(db::mark_item_restored(vault(), item_of(4)).has_value());
    const std::vector<AlertRow> restored{
        {item_of(1), AlertKind::Breached, 0, 7, false},
        {item_of(4), AlertKind::Breached, 0, 3, false},
        {item_of(5), AlertKind::Weak, 0, 0, true},
    };
    EXPECT_EQ(rows_of(build_security_report(vault(), kDec02_2026).alerts), restored);

    // Switching the check off discards the results but keeps the key.
    ASSERT_TRUE(set_breach_check(vault(), false).has_value());
    const SecurityObject after = stored_object();
    EXPECT_EQ(after["breaches"], SecurityObject::object());
    EXPECT_EQ(after["salt"], salt);
    // Rewriting keeps the field order: breach_check came first in the seeded text and stays ahead
    // of the salt added later.
    EXPECT_EQ(after.begin().key(), "breach_check");
}

}  // namespace
}  // namespace kestrava::vault
