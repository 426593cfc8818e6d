// The history pane's record: rows and selection, the reveal of a previous password, the
// "Changed" marks and the row dates, on a real vault.sqlite.
#include "command/details/history/history_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "command/actions/field_texts.hpp"
#include "command/details/history/history_texts.hpp"
#include "history_vault_fixture.hpp"

namespace kestrava::command::details::history {
namespace {

using testing_support::test_id;
using K = HistoryRow::Kind;

// Checks the record behind the history pane without any widgets: items are stored in a vault,
// open_history_state builds the record, apply_fetched_versions feeds in a fetch result, and the
// functions for rows, selection, reveal and footer are tried on it. Rows are derived in a fixed
// order, the current copy, then versions, then previous passwords, and `selected` is an index into
// them, so fetched versions shift what an index means. The tests at the end need no vault: they
// compare items field by field and format times in a pinned time zone.
vault::Item login_with_previous(std::uint8_t seed, std::size_t count) {
    auto item = testing_support::login_item(seed, "Mail", "ana", {"mail.example"}, "now");
    auto& login = std::get<vault::Login>(item.content);
    for (std::size_t i = 0; i < count; ++i)
        login.previous_passwords.push_back(
            {vault::SecretString("old-" + std::to_string(i)), 1'690'000'000'000 + std::int64_t(i)});
    return item;
}

// The replacement time is the same for every version, as none of these tests reads it.
ItemVersion version_of(vault::Item item, std::uint64_t number, bool conflict = false) {
    return ItemVersion{std::move(item), number, 1'695'000'000'000, conflict};
}

class HistoryStateTest : public testing_support::OnRealVault {
  protected:
    HistoryState open(const vault::ItemId& id, bool fetch = true, bool can_restore = true) {
        auto state = open_history_state(&shared, id, std::nullopt, can_restore, fetch);
        EXPECT_TRUE(state);
        // Falls back to an empty state so that a history that did not open is reported as a
        // failure and the empty optional is not dereferenced.
        return state ? std::move(*state) : HistoryState{};
    }
    std::vector<std::string> log;
    std::function<void(std::string_view)> logger = [this](std::string_view line) { log.emplace_back(line); };
};

TEST_F(HistoryStateTest, RowsAndSelectionFollowTheFetch) {
    save(login_with_previous(0x30, 3));
    save(testing_support::note_item(0x40, ""));
    const std::vector<HistoryRow> current_and_passwords = {
        {K::Current, 0}, {K::PreviousPassword, 0}, {K::PreviousPassword, 1}, {K::PreviousPassword, 2}};

    auto loading = open(test_id(0x30));
    EXPECT_EQ(loading.versions_state, VersionsState::Loading);
    EXPECT_EQ(history_rows(loading), current_and_passwords);
    EXPECT_EQ(loading.selected, 0u);
    EXPECT_EQ(loading.previous_password_times,
              (std::vector<std::int64_t>{1'690'000'000'000, 1'690'000'000'001, 1'690'000'000'002}));

    // Each outcome starts from its own copy of the loading state, so none builds on another.
    auto none_kept = loading;
    apply_fetched_versions(none_kept, std::vector<ItemVersion>{}, "", logger);
    EXPECT_EQ(history_rows(none_kept), current_and_passwords);
    // The selection moves to row 1 once the fetch has ended, whatever is there; with no versions
    // kept, that is the first previous password.
    EXPECT_EQ(none_kept.selected, 1u);

    auto two = loading;
    std::vector<ItemVersion> kept;
    kept.push_back(version_of(login_with_previous(0x30, 0), 4));
    kept.push_back(version_of(login_with_previous(0x30, 1), 3, true));
    apply_fetched_versions(two, std::move(kept), "", logger);
    // A conflict copy gets an ordinary Version row. The previous password inside the second
    // version adds no row, because password rows come from the current item alone.
    EXPECT_EQ(history_rows(two), (std::vector<HistoryRow>{{K::Current, 0},
                                                          {K::Version, 0},
                                                          {K::Version, 1},
                                                          {K::PreviousPassword, 0},
                                                          {K::PreviousPassword, 1},
                                                          {K::PreviousPassword, 2}}));
    EXPECT_EQ(two.selected, 1u);
    EXPECT_TRUE(log.empty());

    auto failed = loading;
    // An absent list means that the fetch failed, unlike the empty list above: the pane goes
    // offline and the given reason is logged.
    apply_fetched_versions(failed, std::nullopt, "the service is unreachable", logger);
    EXPECT_EQ(failed.versions_state, VersionsState::Offline);
    EXPECT_EQ(history_rows(failed), current_and_passwords);
    EXPECT_EQ(failed.selected, 1u);
    EXPECT_EQ(log,
              (std::vector<std::string>{"kestrava: could not read the history: the service is unreachable"}));

    auto offline = open(test_id(0x30), false);
    EXPECT_EQ(offline.versions_state, VersionsState::Offline);
    // The move to row 1 belongs to the end of a fetch, so a history opened without one stays on
    // the current copy.
    EXPECT_EQ(offline.selected, 0u);

    auto note = open(test_id(0x40));
    EXPECT_EQ(note.title, "Secure note");
    apply_fetched_versions(note, std::vector<ItemVersion>{}, "", logger);
    // The current copy is the only row here, so there is no row 1 to move to.
    EXPECT_EQ(note.selected, 0u);
    EXPECT_FALSE(history_has_body(note));
    EXPECT_EQ(history_footer(note), HistoryFooter::None);
}

TEST_F(HistoryStateTest, TheHistoryDoesNotOpenOnALockedTrashedOrMissingItem) {
    save(login_with_previous(0x30, 1));
    save(login_with_previous(0x31, 1));
    trash(test_id(0x31));
    EXPECT_FALSE(open_history_state(&shared, test_id(0x31), std::nullopt, true, true));
    EXPECT_FALSE(open_history_state(&shared, test_id(0x77), std::nullopt, true, true));
    EXPECT_FALSE(open_history_state(nullptr, test_id(0x30), std::nullopt, true, true));
    // Locked last, so that the trashed, unknown and absent-vault cases above are each refused for
    // their own reason.
    lock();
    EXPECT_FALSE(open_history_state(&shared, test_id(0x30), std::nullopt, true, true));
}

TEST_F(HistoryStateTest, SelectionWrapsAndHidesAReveal) {
    save(login_with_previous(0x30, 2));
    auto state = open(test_id(0x30), false);
    ASSERT_EQ(history_rows(state).size(), 3u);

    // With three rows, one step back from row 0 lands on row 2, and one step forward from there
    // returns to row 0.
    EXPECT_TRUE(move_history_selection(state, -1));
    EXPECT_EQ(state.selected, 2u);
    EXPECT_TRUE(move_history_selection(state, +1));
    EXPECT_EQ(state.selected, 0u);

    // Space on Current does nothing; on a previous password it shows and hides it.
    EXPECT_FALSE(toggle_password_reveal(state, &shared));
    EXPECT_FALSE(state.revealed);
    EXPECT_TRUE(select_history_row(state, 2));
    EXPECT_EQ(history_footer(state), HistoryFooter::CopyAndReveal);
    EXPECT_TRUE(toggle_password_reveal(state, &shared));
    ASSERT_TRUE(state.revealed);
    // There are no version rows in this offline history, so row 2 stands for previous password 2 -
    // 1 = 1.
    EXPECT_EQ(state.revealed->index, 1u);
    EXPECT_EQ(std::string_view(state.revealed->text), "old-1");
    EXPECT_TRUE(toggle_password_reveal(state, &shared));
    EXPECT_FALSE(state.revealed);

    // A click on the selected row keeps the reveal; a move or a click elsewhere hides it.
    ASSERT_TRUE(toggle_password_reveal(state, &shared));
    EXPECT_FALSE(select_history_row(state, 2));
    EXPECT_TRUE(state.revealed);
    EXPECT_TRUE(move_history_selection(state, +1));
    EXPECT_FALSE(state.revealed);
    ASSERT_TRUE(select_history_row(state, 1));
    ASSERT_TRUE(toggle_password_reveal(state, &shared));
    EXPECT_TRUE(select_history_row(state, 2));
    EXPECT_FALSE(state.revealed);
    // A row beyond the end is refused and the selection stays on row 2, which the next step needs.
    EXPECT_FALSE(select_history_row(state, 9));

    // A password no longer stored, or a locked vault, reveals nothing.
    auto fewer = read(test_id(0x30));
    std::get<vault::Login>(fewer.content).previous_passwords.pop_back();
    save(fewer);
    // The state was not reopened and still lists two passwords, so the reveal has to read the
    // vault, where index 1 no longer exists.
    EXPECT_FALSE(toggle_password_reveal(state, &shared));
    // The password of row 1 is still stored, so only the lock can be what prevents the reveal
    // below.
    ASSERT_TRUE(select_history_row(state, 1));
    lock();
    EXPECT_FALSE(toggle_password_reveal(state, &shared));
}

TEST_F(HistoryStateTest, VersionsWithoutRestoreShowNoFooter) {
    save(login_with_previous(0x30, 0));
    for (const bool can_restore : {true, false}) {
        SCOPED_TRACE(can_restore);
        auto state = open(test_id(0x30), true, can_restore);
        std::vector<ItemVersion> kept;
        kept.push_back(version_of(login_with_previous(0x30, 0), 2));
        apply_fetched_versions(state, std::move(kept), "", logger);
        // The item has no previous passwords, so row 1 can only be the fetched version.
        EXPECT_EQ(selected_row(state), (HistoryRow{K::Version, 0}));
        // Restoring is the only action offered on a version, so without the right to it the footer
        // disappears altogether.
        EXPECT_EQ(history_footer(state), can_restore ? HistoryFooter::Restore : HistoryFooter::None);
    }
}

// Walks the rows of the version alone, so a field that only the current copy has gives no entry
// here.
std::vector<std::uint64_t> changed_fields(const vault::Item& version, const vault::Item& current) {
    std::vector<std::uint64_t> out;
    for (const auto& row : version_fields(version, current))
        if (row.changed) out.push_back(row.field);
    return out;
}

TEST(HistoryChanges, MarksOnlyWhatDiffers) {
    using namespace command::actions;
    const auto base = testing_support::login_item(0x30, "Mail", "ana", {"mail.example"}, "pw");
    // The base login has no one-time code; this adds one whose secret and period can be varied
    // separately.
    auto with_code = [&](std::uint32_t period, std::uint8_t fill) {
        auto item = base;
        std::get<vault::Login>(item.content).totp = vault::TotpRecord{vault::SecretBytes(10, fill), period};
        return item;
    };
    auto renamed = base;
    std::get<vault::Login>(renamed.content).username = vault::SecretString("bia");
    auto noted = base;
    noted.notes = vault::SecretString("a note");

    struct Case {
        const char* name;
        vault::Item version;
        vault::Item current;
        std::vector<std::uint64_t> changed;
    };
    // The version comes first and the current copy second, and the order matters: notes held only
    // by the version are marked, while notes held only by the current copy have no row to mark. A
    // code counts as changed when either its secret or its period differs.
    const std::vector<Case> cases = {
        {"all fields equal", base, base, {}},
        {"same code secret, another period", with_code(60, 0x31), with_code(30, 0x31), {kFieldTotp}},
        {"same code settings", with_code(30, 0x31), with_code(30, 0x31), {}},
        {"another code secret", with_code(30, 0x32), with_code(30, 0x31), {kFieldTotp}},
        {"the code only in the version", with_code(30, 0x31), base, {kFieldTotp}},
        {"another username", renamed, base, {kFieldUsername}},
        {"notes only in the current copy", base, noted, {}},
        {"notes only in the version", noted, base, {kFieldNotes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(changed_fields(c.version, c.current), c.changed);
    }
    // A field present only in the current copy counts as changed, though the version has no row.
    EXPECT_TRUE(field_changed(base, noted, kFieldNotes, 0));
    // A field missing on both sides is not a change.
    EXPECT_FALSE(field_changed(base, base, kFieldTotp, 0));
    auto card = testing_support::card_item(0x50, "Card", "Ana", "4111 1111 1111 1234");
    // Items of different kinds can be compared: a card has no code field and the base login has no
    // code set, so nothing differs.
    EXPECT_TRUE(field_changed(card, base, kFieldTotp, 0) == false);
    const auto rows = history_fields(card);
    const auto number =
        std::ranges::find_if(rows, [](const HistoryField& r) { return r.field == kFieldCardNumber; });
    ASSERT_NE(number, rows.end());
    // Only the last four digits are left readable in the row's text, and the row is flagged as
    // concealed as well.
    EXPECT_EQ(number->value, "•••• •••• •••• 1234");
    EXPECT_TRUE(number->concealed);
}

// Sets the time zone for one scope and puts the former one back on leaving it, so later tests in
// the same process see the zone they started with.
class FixedZone {
  public:
    explicit FixedZone(const char* zone) {
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // has changed the variable.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read the variable again; without it, conversions could go on using
        // the earlier zone.
        tzset();
    }
    ~FixedZone() {
        // An unset variable and an empty one are different settings, so a zone that was not set
        // before is removed again and not set to an empty text.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

TEST(HistoryDates, LocalDateAndTime) {
    // The expected texts contain English month names and the English date order.
    i18n::set_current_locale("en");
    FixedZone zone("UTC+3");  // POSIX sign: three hours behind UTC
    struct Case {
        const char* name;
        std::int64_t ms;
        const char* text;
    };
    // The last value is one millisecond past 22:00 UTC on 30 December 9999. It is too late for the
    // local conversion, so the text falls back to the date in UTC with no time of day.
    const std::vector<Case> cases = {
        {"morning", 1'709'640'300'000, "Mar 5, 2024, 09:05"},                   // 12:05 UTC
        {"evening, next day in UTC", 1'709'685'000'000, "Mar 5, 2024, 21:30"},  // 00:30 UTC
        {"past the calendar's range: the UTC date alone", 253'402'207'200'001, "Dec 30, 9999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_date_time(c.ms), c.text);
    }
    // The date alone is local too: in UTC this moment already falls on 6 March.
    EXPECT_EQ(format_date(1'709'685'000'000), "Mar 5, 2024");
}

}  // namespace
}  // namespace kestrava::command::details::history
