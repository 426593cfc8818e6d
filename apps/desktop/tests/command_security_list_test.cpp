// The security review over a real vault.sqlite with a fixed clock: its groups, order and row
// texts, the selection, and ignoring or showing again an alert in the stored record.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command/security_list/security_list.hpp"
#include "command/security_list/security_texts.hpp"
#include "command_test_support.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "temp_folder.hpp"

namespace kestrava::command::security_list {
namespace {

namespace db = vault::db;
using testing_support::card_item;
using testing_support::login_item;
using testing_support::own_entry;
using vault::AlertKind;
using Tag = SecurityRow::Tag;

// Each test writes logins and cards into an unlocked vault in a temporary folder, opens a
// SecurityList over it and the entries map, drives the list like a user, then checks rows, events
// and the stored record. save() keeps vault and map in step; tests that need them to differ edit
// one side directly. The list reaches the fixture through callbacks, so changing a fixture field
// after open() affects its next call. SetUp must install the vault before anything is saved.
constexpr db::Id16 kMe{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// 05:00 UTC on 21 December 2026: the day number times the milliseconds in a day, plus five hours.
// A card valid through 12/2026 ends on the 31st, ten days later.
const std::int64_t kNow = vault::days_from_civil(2026, 12, 21) * vault::kMillisPerDay + 5 * 3'600'000;
// Strong enough to raise no weak-password alert, so logins that share it show up as reused only.
constexpr const char* kShared = "Tr0ub4dor&3-horse-staple-battery";

class Review : public ::testing::Test {
  protected:
    void SetUp() override {
        // Expected texts are in English and one test switches to pt-BR, so every fixture test
        // starts by setting the locale again.
        i18n::set_current_locale("en");
        shared->install(testing_support::make_unlocked_vault(dir / "vault.sqlite", kMe));
    }

    // Runs f on the open vault and fails the test if the vault can't be reached. f returns
    // nothing, which lets callers use ASSERT macros inside it; such a failure leaves only f, and
    // the test body carries on.
    template <typename F>
    void in_vault(F&& f) {
        auto r = shared->with_unlocked([&](db::OpenVault& v) -> db::VaultResult<void> {
            f(v);
            return {};
        });
        ASSERT_TRUE(r.has_value());
    }
    void save(const vault::Item& item, bool listed = true) {
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_item(v, item).has_value()); });
        // The map is keyed by item id, so saving an item again replaces its entry instead of
        // adding a second one.
        if (listed) entries[item.id] = own_entry(item);
    }
    // Reads the record afresh from the vault, not from the list, so it shows what was really
    // stored. If loading fails, the failure is reported and a default object comes back.
    vault::SecurityObject record() {
        vault::SecurityObject out;
        in_vault([&](db::OpenVault& v) {
            auto o = vault::load_security_object(v);
            ASSERT_TRUE(o.has_value());
            out = *o;
        });
        return out;
    }
    void store(const vault::SecurityObject& o) {
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(vault::store_security_object(v, o).has_value()); });
    }
    std::unique_ptr<SecurityList> open() {
        SecurityListDeps deps;
        // Reads the flag at each call, so a test can lock the vault after the list is open. The
        // lambdas hold this, so the list must not outlive the fixture.
        deps.vault = [this] { return locked ? nullptr : shared; };
        deps.now = [] { return kNow; };
        deps.notify_vault_changed = [this] { ++notified; };
        deps.error_line = [this](std::string_view l) { lines.emplace_back(l); };
        auto list = std::make_unique<SecurityList>(entries, std::move(deps));
        // Set after construction, so anything sent while the list is being built is not recorded.
        list->on_event = [this](const SecurityListEvent& e) { events.push_back(e); };
        return list;
    }
    // Selects the row of the item's finding of `kind` (active or ignored).
    static void select_finding(SecurityList& list, const vault::ItemId& id, AlertKind kind) {
        const auto rows = list.rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The header stands for no finding, so its index must not be used to look one up.
            if (rows[i].tag == Tag::IgnoredHeader) continue;
            // A row's index points into findings(), while hover_row takes the position in rows();
            // the two must not be swapped. Ignored findings have rows only while their section is
            // open.
            const auto& f = list.findings()[rows[i].index];
            if (f.item_id == id && f.kind == kind) {
                list.hover_row(i);
                return;
            }
        }
        FAIL() << "no such row";
    }
    // Renders the visible rows as plain strings, so one comparison covers order, names and texts.
    // The name comes from the entries map, the rest from the finding.
    std::vector<std::string> row_lines(const SecurityList& list) {
        std::vector<std::string> out;
        for (const auto& r : list.rows()) {
            if (r.tag == Tag::IgnoredHeader) {
                out.push_back(ignored_header_text(list.ignored_count()));
                continue;
            }
            const auto& f = list.findings()[r.index];
            out.push_back(item_name(list.entries(), f.item_id) + ": " + finding_line(f, true));
        }
        return out;
    }

    // Declared before the vault: members are destroyed in reverse order, so the fixture lets go of
    // the vault before the folder that holds its file.
    testing_support::TempFolder dir;
    std::shared_ptr<db::SharedVault> shared = std::make_shared<db::SharedVault>();
    EntryMap entries;
    // Affects only what the list is handed; in_vault and record use the shared vault directly and
    // still work when this is true.
    bool locked = false;
    int notified = 0;
    std::vector<std::string> lines;
    std::vector<SecurityListEvent> events;
};

// Three logins share a strong password, one has a common password, a card runs out in ten days;
// archived and trashed items with weak passwords stay out.
class Sample : public Review {
  protected:
    void SetUp() override {
        Review::SetUp();
        // Saved as Gamma, Alpha, Beta, with ids in that order too, so rows in alphabetical order
        // can't come from insertion or id order.
        save(login_item(10, "Gamma", "", {}, kShared));
        save(login_item(20, "Alpha", "", {}, kShared));
        save(login_item(30, "Beta", "", {}, kShared));
        save(login_item(40, "Mail", "", {}, "password1"));
        auto card = card_item(50, "Visa", "Ana", "4111111111111111");
        std::get<vault::CreditCard>(card.content).expiry = vault::CardExpiry{12, 2026};
        save(card);
        // Has the shared password on purpose: if archived items counted, the three logins would
        // read "Same as 3 items".
        auto archived = login_item(60, "Old", "", {}, kShared);
        archived.archived_at = kNow - 1000;
        save(archived);
        save(login_item(70, "Binned", "", {}, "123"));
        in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(db::mark_item_trashed(v, login_item(70, "").id, kNow - 5).has_value());
        });
        // save() listed the item, so its entry is removed by hand to match the trashed state in
        // the vault.
        entries.erase(login_item(70, "").id);
    }
    vault::ItemId id(std::uint8_t seed) { return testing_support::test_id(seed); }
};

TEST_F(Sample, groups_counts_and_rows_over_a_real_vault) {
    auto list = open();
    // The count in a reused row leaves out the item itself: three logins share the password, so
    // each is the same as 2 others.
    EXPECT_EQ(row_lines(*list), (std::vector<std::string>{
                                    "Alpha: Reused password \u00b7 Same as 2 items",
                                    "Beta: Reused password \u00b7 Same as 2 items",
                                    "Gamma: Reused password \u00b7 Same as 2 items",
                                    "Mail: Weak password \u00b7 Easy to guess",
                                    "Visa: Expiring soon \u00b7 Expires on 2026-12-31",
                                }));
    const auto groups = list->groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].kind, AlertKind::Reused);
    EXPECT_EQ(groups[0].indices.size(), 3u);
    EXPECT_EQ(group_title(groups[2].kind), "Expiring soon");
    EXPECT_EQ(review_count_line(list->items_to_review()), "5 items to review");
    EXPECT_FALSE(list->breach_check());

    // The finding is formatted again without a reload, so the date form is chosen when the text is
    // made, not when the vault is reviewed.
    i18n::set_current_locale("pt-BR");
    const auto& visa = list->findings()[list->rows()[4].index];
    EXPECT_NE(finding_line(visa, false).find("31/12/2026"), std::string::npos);
    i18n::set_current_locale("en");
}

TEST_F(Review, names_sort_by_bytes_and_an_item_counts_once) {
    save(login_item(1, "beta", "", {}, "abc"));
    save(login_item(2, "Alpha", "", {}, "abc"));
    save(login_item(3, "alpha", "", {}, "qwe"));
    auto list = open();
    // Uppercase A (0x41) sorts before lowercase a (0x61), then b. "abc" is both shared and weak,
    // so two of the items get a row in each group.
    EXPECT_EQ(row_lines(*list), (std::vector<std::string>{
                                    "Alpha: Reused password \u00b7 Same as 1 item",
                                    "beta: Reused password \u00b7 Same as 1 item",
                                    "Alpha: Weak password \u00b7 Easy to guess",
                                    "alpha: Weak password \u00b7 Easy to guess",
                                    "beta: Weak password \u00b7 Easy to guess",
                                }));
    // Five rows, but only three different items.
    EXPECT_EQ(list->items_to_review(), 3u);
}

TEST(SecurityTexts, numbers_group_by_threes_in_each_language) {
    struct Case {
        std::uint64_t n;
        const char* en;
        const char* pt;
    };
    // 999 and 1000 sit on either side of the first separator, and 0 must still give a digit. The
    // first element names its type so that the type of the braced list can be deduced.
    for (const Case c : {Case{1234567, "1,234,567", "1.234.567"},
                         {999, "999", "999"},
                         {1000, "1,000", "1.000"},
                         {0, "0", "0"}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(grouped_number(c.n, true), c.en);
        EXPECT_EQ(grouped_number(c.n, false), c.pt);
    }
    // This test has no fixture to set the locale, and the texts below depend on it.
    i18n::set_current_locale("en");
    SecurityFinding leaked;
    leaked.kind = AlertKind::Breached;
    leaked.breach_count = 1234567;
    EXPECT_EQ(finding_line(leaked, true), "Leaked password \u00b7 Leaked 1,234,567 times");
    EXPECT_EQ(review_count_line(0), "");
    EXPECT_EQ(review_count_line(1), "1 item to review");
    EXPECT_EQ(primary_label(AlertKind::Expired), "Update");
    EXPECT_EQ(primary_label(AlertKind::Weak), "Change password");
}

TEST_F(Sample, unlisted_or_read_only_items_are_left_out) {
    // Mail loses its entry and Visa its edit right; each alone is enough to drop an item, which
    // leaves the three reused logins.
    entries.erase(id(40));
    entries[id(50)].can_edit = false;
    auto list = open();
    EXPECT_EQ(list->rows().size(), 3u);
    EXPECT_EQ(list->items_to_review(), 3u);
    locked = true;
    // With no vault to read, a reload clears the earlier findings instead of leaving them on
    // screen.
    list->load();
    EXPECT_TRUE(list->rows().empty());
}

TEST_F(Sample, selection_wraps_and_confirm_opens_the_item) {
    auto list = open();
    // The selection starts at row 0 of five, so one step back lands on 4 and one step forward
    // returns to 0, Alpha's row.
    list->select_previous();
    EXPECT_EQ(list->selected(), 4u);
    list->select_next();
    EXPECT_EQ(list->selected(), 0u);
    list->confirm();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SecurityListEvent::Kind::EditItem);
    EXPECT_EQ(events[0].item, id(20));
    list->go_back();
    EXPECT_EQ(events.back().kind, SecurityListEvent::Kind::Close);
}

TEST_F(Sample, ignoring_one_reused_row_stores_its_basis_and_leaves_the_others) {
    ASSERT_FALSE(record().contains("salt"));
    auto list = open();
    select_finding(*list, id(20), AlertKind::Reused);
    list->set_alert_dismissed();
    // The message is evaluated only when the assertion fails, and then lines has a first element.
    ASSERT_TRUE(lines.empty()) << lines[0];
    EXPECT_EQ(notified, 1);

    const auto r = record();
    ASSERT_TRUE(r["salt"].is_string());
    const std::string salt = r["salt"];
    // A salt that can't be decoded becomes an empty value and fails the size check.
    EXPECT_EQ(vault::base64_decode(salt).value_or(vault::SecretBytes{}).size(), 16u);
    // The basis is a fingerprint of the salt and the password, which ties the dismissal to the
    // password in use when the alert was ignored.
    const vault::SecurityObject expected = {
        {"item_id", vault::item_id_text(id(20))},
        {"kind", "reused"},
        {"basis", std::string(vault::password_fingerprint(salt, kShared).view())}};
    EXPECT_EQ(r["dismissed"], vault::SecurityObject::array({expected}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, SecurityListEvent::Kind::Toast);
    EXPECT_EQ(events.back().text, "Alert ignored");

    const auto lines_now = row_lines(*list);
    // Ignoring hides Alpha's row but Alpha still shares the password, so the others keep "Same as
    // 2 items".
    EXPECT_EQ(lines_now[0], "Beta: Reused password \u00b7 Same as 2 items");
    EXPECT_EQ(lines_now[1], "Gamma: Reused password \u00b7 Same as 2 items");
    EXPECT_EQ(lines_now.back(), "Ignored (1)");
    EXPECT_EQ(list->items_to_review(), 4u);

    // A new password brings the alert back.
    auto changed = login_item(20, "Alpha", "", {}, "another-long-pass-phrase-42");
    changed.updated_at += 10;
    save(changed);
    list->load();
    EXPECT_EQ(list->ignored_count(), 0u);
}

TEST_F(Sample, the_window_counts_the_items_left_to_review_when_a_toast_arrives) {
    auto list = open();
    // A start value that five items can't produce, so the 4 below must come from the callback.
    std::size_t count = 99;
    std::vector<std::string> toasts;
    int closed = 0;
    std::optional<vault::ItemId> opened;
    SecurityListHost host{.close_panes = [&] { ++closed; },
                          .open_item_form = [&](const vault::ItemId& i) { opened = i; },
                          .set_review_count = [&](std::size_t n) { count = n; },
                          .show_toast = [&](const std::string& t) { toasts.push_back(t); }};
    // Replaces the fixture's handler, so events stays empty in this test.
    list->on_event = [&](const SecurityListEvent& e) { handle_security_list_event(host, *list, e); };
    select_finding(*list, id(40), AlertKind::Weak);
    list->set_alert_dismissed();
    // One of five items was ignored, and the list had already recounted when it sent the toast.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(toasts, std::vector<std::string>{"Alert ignored"});
    list->confirm();  // the selection stayed at its place: now the card's row
    EXPECT_EQ(opened, id(50));
    list->go_back();
    EXPECT_EQ(closed, 1);
}

TEST_F(Sample, showing_again_drops_every_dismissal_of_that_item_and_kind_and_adds_no_salt) {
    const std::string a = vault::item_id_text(id(40)), b = vault::item_id_text(id(20));
    vault::SecurityObject o = vault::SecurityObject::object();
    o["keep"] = "me";
    // Two dismissals belong to Mail's weak alert, but only the last has a basis that matches its
    // password; that one makes the alert count as ignored. The middle one belongs to another item
    // and must survive.
    o["dismissed"] = vault::SecurityObject::array({
        {{"item_id", a}, {"kind", "weak"}, {"basis", "outdated"}},
        {{"item_id", b}, {"kind", "weak"}, {"basis", "x"}},
        {{"item_id", a},
         {"kind", "weak"},
         {"basis", std::string(vault::password_fingerprint("", "password1").view())}},
    });
    store(o);
    auto list = open();
    ASSERT_EQ(list->ignored_count(), 1u);
    // The ignored section starts closed, so its rows must be opened before select_finding can find
    // one.
    list->click_ignored_header();
    select_finding(*list, id(40), AlertKind::Weak);
    ASSERT_TRUE(list->selected_finding_row());
    EXPECT_EQ(list->selected_finding_row()->tag, Tag::Ignored);
    // The same call works both ways: on an ignored row it restores the alert. Both of Mail's
    // entries go, leaving one of three.
    list->set_alert_dismissed();
    EXPECT_EQ(events.back().text, "The alert is back on the list.");
    const auto r = record();
    EXPECT_FALSE(r.contains("salt"));
    EXPECT_EQ(r["keep"], "me");
    ASSERT_EQ(r["dismissed"].size(), 1u);
    EXPECT_EQ(r["dismissed"][0]["item_id"], b);
    EXPECT_EQ(list->ignored_count(), 0u);
}

TEST_F(Sample, unknown_members_and_key_order_survive_an_ignore) {
    vault::SecurityObject o = vault::SecurityObject::object();
    o["zeta"] = 1;
    o["breach_check"] = false;
    o["alpha"] = vault::SecurityObject::array({1, 2});
    store(o);
    auto list = open();
    select_finding(*list, id(40), AlertKind::Weak);
    list->set_alert_dismissed();
    const auto r = record();
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // Existing members keep their places, and the new ones are appended after them, salt before
    // dismissed.
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "breach_check", "alpha", "salt", "dismissed"}));
    EXPECT_EQ(r["zeta"], 1);
    EXPECT_EQ(r["alpha"], vault::SecurityObject::array({1, 2}));
}

TEST_F(Sample, an_item_trashed_since_the_review_gives_the_error_line_and_changes_nothing) {
    auto list = open();
    select_finding(*list, id(40), AlertKind::Weak);
    // Trashed behind the list's back: its row is still there and selected, so the failure can only
    // show up when the change is written.
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, id(40), kNow).has_value()); });
    const auto before = record();
    list->set_alert_dismissed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "kestrava: could not change the alert: item " + vault::item_id_text(id(40)) + " not found");
    EXPECT_EQ(record(), before);
    EXPECT_TRUE(events.empty());
    // The notification is sent even though the change failed.
    EXPECT_EQ(notified, 1);
}

TEST_F(Sample, an_ignore_on_an_unreadable_record_still_hides_its_finding) {
    vault::SecurityObject o = vault::SecurityObject::object();
    o["salt"] = "AAAAAAAAAAAAAAAAAAAAAA==";
    o["breaches"] = 5;  // not a map of results
    store(o);
    auto list = open();
    select_finding(*list, id(40), AlertKind::Weak);
    list->set_alert_dismissed();
    ASSERT_TRUE(lines.empty());
    EXPECT_EQ(events.back().text, "Alert ignored");
    EXPECT_EQ(list->ignored_count(), 1u);
    // The malformed member neither blocks the ignore nor gets replaced when the record is written
    // back.
    EXPECT_EQ(record()["breaches"], 5);
}

TEST_F(Sample, the_header_opens_the_ignored_section_and_the_selection_stays_in_the_rows) {
    auto list = open();
    list->select_previous();  // the last row
    select_finding(*list, id(50), AlertKind::ExpiringSoon);
    list->set_alert_dismissed();
    // Four findings and the header: the selection was clamped onto the header.
    ASSERT_EQ(list->rows().size(), 5u);
    EXPECT_EQ(list->selected(), 4u);
    EXPECT_FALSE(list->selected_finding_row());
    list->confirm();
    EXPECT_TRUE(list->show_ignored());
    EXPECT_EQ(list->rows().size(), 6u);
    // The selection is still on the header at row 4, so a second confirm closes the section again.
    list->confirm();
    EXPECT_FALSE(list->show_ignored());
}

TEST_F(Sample, turning_the_leak_check_on_reloads_with_the_notice_on) {
    auto list = open();
    list->turn_on_breach_check();
    EXPECT_TRUE(list->breach_check());
    EXPECT_EQ(record()["breach_check"], true);
    locked = true;
    list->turn_on_breach_check();  // nothing while locked
    // The count is from the first call; the locked one adds no notification.
    EXPECT_EQ(notified, 1);
}

}  // namespace
}  // namespace kestrava::command::security_list
