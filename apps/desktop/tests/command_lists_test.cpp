// Shapes of the result lists, the cursor rules, the code-link and AutoFill lists and the
// chosen-entry bookkeeping.
#include <gtest/gtest.h>

#include "command/selection.hpp"
#include "command_test_support.hpp"
#include "test_now.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;

// Drives the list code without a window: a test fills state and outside, calls refresh() and
// compares shape(). Result rows point into entries by position, so after adding, removing or
// changing an entry refresh() has to run before the shape is read again.
class Lists : public ::testing::Test {
  protected:
    VaultEntry& add(const vault::Item& item) {
        // The reference points into a vector, so it holds until the next add(), which may move the
        // entries. Tests finish changing an entry before adding another.
        state.entries.push_back(own_entry(item));
        return state.entries.back();
    }
    void refresh() {
        // The rows and the search index are derived from the entries and have to be rebuilt before
        // refresh_results, which reads them from the state. The fixed time keeps the order by
        // usage the same on each run.
        state.entry_rows = resolve_entry_rows(state.entries);
        state.search_index = build_search_index(state.entries);
        refresh_results(state, outside, english_texts(), kFixedNowMs);
    }
    // "Header: row, row" per section; entries by title, suggestions by label.
    std::vector<std::string> shape() const {
        std::vector<std::string> out;
        for (const auto& s : state.results.sections) {
            std::string line = s.header + ":";
            for (const auto& r : s.rows) {
                line += ' ';
                line += r.kind == ResultRow::Kind::Item ? state.entries[r.index].title
                                                        : suggestion_label(r.code, english_texts());
                line += ',';
            }
            // Drops the comma after the last row: "Actions: New item," becomes "Actions: New
            // item". A section without rows would lose its colon instead and so stand out in a
            // comparison.
            line.pop_back();
            out.push_back(line);
        }
        return out;
    }
    using Shape = std::vector<std::string>;

    CommandState state;
    FakeOutside outside;
};

TEST_F(Lists, EmptyVaultShowsTheActionsOnly) {
    refresh();
    select_first_item(state);
    EXPECT_EQ(shape(), (Shape{"Actions: New item, Generate password"}));
    EXPECT_EQ(state.cursor, 0u);
    // An action can depend on the state: with issues counted, Security joins the other two at the
    // next refresh.
    state.security_issue_count = 2;
    refresh();
    EXPECT_EQ(shape(), (Shape{"Actions: New item, Generate password, Security"}));
}

TEST_F(Lists, ActionsOfferedByWordsButNotWithFilters) {
    add(with_tags(login_item(1, "Gentoo"), {"work"}));
    // "gen" begins both the title Gentoo and the action "Generate password", while "New item" does
    // not match. Adding "#work" keeps the entry, which has the tag, but drops the actions
    // altogether.
    state.search_text = "gen";
    refresh();
    EXPECT_EQ(shape(), (Shape{"Results: Gentoo", "Actions: Generate password"}));
    state.search_text = "gen #work";
    refresh();
    EXPECT_EQ(shape(), (Shape{"Results: Gentoo"}));
    state.search_text = "zzz";
    refresh();
    // Sections without a match are left out entirely, so no bare header remains.
    EXPECT_TRUE(shape().empty());
}

TEST_F(Lists, CategoriesArchiveAndMine) {
    add(login_item(1, "Alpha"));
    add(login_item(2, "Old")).archived = true;
    VaultEntry& theirs = add(login_item(3, "Theirs"));
    theirs.mine = false;
    theirs.received = true;
    state.category = kCategoryArchived;
    refresh();
    EXPECT_EQ(shape(), (Shape{"Archived: Old"}));
    state.category = kCategoryMine;
    refresh();
    // Old is missing because it is archived and Theirs because it belongs to someone else. Unlike
    // the archive, this category also offers the actions.
    EXPECT_EQ(shape(), (Shape{"My items: Alpha", "Actions: New item, Generate password"}));
}

TEST_F(Lists, HomeListOfAllItems) {
    for (std::uint8_t i = 0; i < 8; ++i) add(login_item(i, std::string(1, char('a' + i))));
    state.entries[6].favorite = true;  // g
    state.entries[7].favorite = true;  // h
    // Usage: f most used, then e, d, c, b; a and the rest unused.
    for (std::uint8_t i = 1; i <= 5; ++i)
        outside.usage[test_id(i)] = std::vector<std::int64_t>(i, kFixedNowMs - 1000);
    add(login_item(9, "acct"));
    state.entries.back().kind = kKindAccount;
    refresh();
    // Items 1 to 5 are b to f, used one to five times, so f leads. The favorites g and h have a
    // section of their own, and a and acct, neither of them used, are left for All items.
    EXPECT_EQ(shape(), (Shape{"Suggested: f, e, d, c, b", "Favorites: g, h",
                              "Actions: New item, Generate password", "All items: a, acct"}));
    select_first_item(state);
    EXPECT_EQ(state.cursor, 0u);
}

TEST_F(Lists, SuggestedTiesBreakByUpdateAndPageMatchesComeFirst) {
    add(login_item(1, "one")).updated_at = 10;
    add(login_item(2, "two")).updated_at = 30;
    add(login_item(3, "three")).updated_at = 20;
    VaultEntry& shop = add(login_item(4, "Shop", "", {"https://shop.example.com"}));
    shop.favorite = true;
    add(login_item(5, "my example.com login")).updated_at = 5;
    refresh();
    // Nothing has been used, so the time of the last update decides: 30, 20, 10, 5. Shop is a
    // favorite and stays out of this section for now.
    EXPECT_EQ(shape()[0], "Suggested: two, three, one, my example.com login");
    outside.page = vault::parse_url("https://www.example.com/login");
    refresh();
    // Shop fits the page by its website, since shop.example.com shares the domain example.com, and
    // the other entry by its title. Both move ahead of the rest, whose order stays as it was.
    EXPECT_EQ(shape()[0], "Suggested: Shop, my example.com login, two, three, one");
    EXPECT_EQ(shape()[1], "Actions: New item, Generate password") << "the favourite is not shown twice";
}

TEST_F(Lists, TrashIsOrderedByDeletionTime) {
    auto trashed = [&](std::uint8_t seed, std::string title, std::optional<std::int64_t> at) {
        VaultEntry& e = add(login_item(seed, title));
        e.trashed = true;
        e.trashed_at = at;
    };
    trashed(1, "bank a", 100);
    trashed(2, "bank b", std::nullopt);
    trashed(3, "bank c", 300);
    add(login_item(4, "bank live"));
    state.category = kCategoryTrash;
    state.search_text = "bank";
    refresh();
    // The latest deletion comes first: 300, then 100, then the entry with no time at all. "bank
    // live" matches the words but is not in the trash.
    EXPECT_EQ(shape(), (Shape{"Deleted for good after 30 days: bank c, bank a, bank b"}));
}

TEST_F(Lists, OtherResultsCountAndMatchedField) {
    add(login_item(1, "Mail", "Bank.One@example.com"));
    add(login_item(2, "Other", "", {"https://one.example"}));
    add(login_item(3, "one"));
    state.search_text = "one";
    refresh();
    // A match in the title goes under Results; matches in the user name or website go under the
    // second header, which also counts them.
    EXPECT_EQ(shape(), (Shape{"Results: one", "Other results · 2: Mail, Other"}));
    fill_matched(state.results, state.entries, 0, 10);
    // The map is keyed by position in entries and not by row: 0 is Mail, although Mail is the
    // second row shown.
    ASSERT_TRUE(state.results.matched.contains(0));
    const MatchedField& m = state.results.matched.at(0);
    EXPECT_EQ(m.text, "Bank.One@example.com");
    // The range counts characters from zero and leaves out its end: in "Bank.One" the O is at 5
    // and the e at 7, giving 5 to 8. Case is ignored when matching, but the text keeps its own.
    EXPECT_EQ(m.ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{5, 8}}));
    EXPECT_EQ(state.results.matched.at(1).text, "one.example") << "the subtitle comes before the website";
    EXPECT_FALSE(state.results.matched.contains(2));
}

TEST_F(Lists, CursorAfterReload) {
    add(login_item(1, "a"));
    add(login_item(2, "b"));
    state.search_text = "gen";
    refresh();
    state.search_text = "";
    refresh();
    // Suggested: a, b; Actions: New item, Generate password.
    state.cursor = 3;
    // The cursor counts rows across the sections and skips headers: 0 and 1 are the items, 2 is
    // New item, 3 is Generate password. An action has to be remembered just as an item is.
    const auto remembered = remember_selection(state);
    refresh();
    select_after_reload(state, remembered);
    EXPECT_EQ(state.cursor, 3u);
    state.cursor = 1;  // Suggested: b, a (b was updated last)
    const auto item_a = remember_selection(state);
    // Takes a away while it is the remembered row. After the refresh, row 1 is New item, and the
    // cursor stays on that number because there is no item left to follow.
    state.entries.erase(state.entries.begin());
    refresh();
    state.cursor = 1;
    select_after_reload(state, item_a);
    EXPECT_EQ(state.cursor, 1u) << "a deleted item leaves the cursor where it was";
    select_after_reload(state, {});
    EXPECT_EQ(state.cursor, 0u);
}

TEST_F(Lists, CodeLinkScores) {
    // Written with a hyphen, capitals and spaces around the account, all of which the comparison
    // has to ignore: this issuer equals "github".
    const WaitingCodeLink link{vault::SecretString("Git-Hub"), vault::SecretString(" Ana@mail.com ")};
    struct Case {
        const char* name;
        vault::Item item;
        std::uint8_t score;
    };
    // The scores are ranks and not a sum: the account gives 3 and the site alone 2, yet both
    // together give 4. The account may match as the full address or as the part before the sign,
    // but sharing just "mail.com" gives nothing.
    const Case cases[] = {
        {"account and site", login_item(1, "x", "ANA", {"https://www.github.com"}), 4},
        {"account alone", login_item(2, "x", "ana"), 3},
        {"account by full address", login_item(3, "x", "ana@mail.com"), 3},
        {"site taken whole", login_item(4, "x", "bob", {"github.com/login"}), 2},
        {"title alone", login_item(5, "My GitHub", "bob"), 1},
        {"nothing", login_item(6, "x", "bob@mail.com"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_link_score(own_entry(c.item), link), c.score);
    }
    const WaitingCodeLink short_issuer{vault::SecretString("X!"), vault::SecretString("ana")};
    // "X!" comes down to a single letter, too little to go by, so neither the equal title nor
    // x.com counts. The account is still compared, as the next check shows.
    EXPECT_EQ(code_link_score(own_entry(login_item(7, "X", "bob", {"https://x.com"})), short_issuer), 0);
    EXPECT_EQ(code_link_score(own_entry(login_item(8, "X", "ana")), short_issuer), 3);
    // Without a user name the subtitle is the site, which names no account.
    EXPECT_EQ(code_link_score(own_entry(login_item(9, "X", "", {"https://ana"})), short_issuer), 0);
}

TEST_F(Lists, CodeLinkList) {
    outside.link = {"GitHub", "ana"};
    refresh();
    EXPECT_EQ(shape(), (Shape{"Actions: New login with this code"}));
    add(login_item(1, "Alpha"));
    add(login_item(2, "GitHub", "ana"));
    add(login_item(3, "GitHub view", "ana")).can_edit = false;
    add(note_item(4, "GitHub note"));
    add(login_item(5, "Hub", "", {"https://github.com"}));
    refresh();
    // An entry that can't be edited and a note are both left out, even though their titles match.
    // Hub gets in by its website alone, and Alpha, which has nothing in common with the link,
    // stays reachable below.
    EXPECT_EQ(shape(),
              (Shape{"Suggested: GitHub, Hub", "Actions: New login with this code", "All items: Alpha"}));
    state.search_text = "git";
    refresh();
    EXPECT_EQ(shape(), (Shape{"Results: GitHub, Hub"}));
    state.search_text = "new";
    refresh();
    EXPECT_EQ(shape(), (Shape{"Actions: New login with this code"}));
}

TEST_F(Lists, AutofillRequestList) {
    add(login_item(1, "Site", "", {"https://example.com"})).updated_at = 1;
    VaultEntry& passkey = add(login_item(2, "Passkey"));
    passkey.passkey_sites = {"example.com"};
    add(login_item(3, "Sub", "", {"https://login.example.com"})).updated_at = 3;
    outside.request = PendingAutofillRequest{
        .page = std::nullopt, .relying_party = "example.com", .wants_code = false, .item = std::nullopt};
    refresh();
    // For a relying party the entry's passkey sites decide. Site has the very same website, but no
    // passkey for it.
    EXPECT_EQ(shape(), (Shape{"For example.com: Passkey"}));
    outside.request = PendingAutofillRequest{};
    refresh();
    // A request with neither a page nor a relying party gives an empty list and does not fall back
    // to the home list.
    EXPECT_TRUE(shape().empty());
    outside.request = PendingAutofillRequest{.page = vault::parse_url("https://www.example.com/a"),
                                             .relying_party = std::nullopt,
                                             .wants_code = false,
                                             .item = std::nullopt};
    refresh();
    // Both websites share the page's domain, so the later update comes first: 3 before 1. Passkey
    // has no website and is missing.
    EXPECT_EQ(shape(), (Shape{"For www.example.com: Sub, Site"}));
    state.search_text = "nothing";
    refresh();
    EXPECT_TRUE(shape().empty());
    state.search_text = "";
    outside.request->wants_code = true;
    // Site is now the one entry with a code, so it alone remains when the request wants one.
    state.entries[0].has_totp = true;
    refresh();
    EXPECT_EQ(shape(), (Shape{"For www.example.com: Site"}));
    // A request naming an item lists it first, even one that fits neither site nor code.
    outside.request->item = state.entries[1].item_id;
    refresh();
    EXPECT_EQ(shape(), (Shape{"For www.example.com: Passkey, Site"}));
}

TEST_F(Lists, ChosenEntryAndMultiSelection) {
    add(login_item(1, "a"));
    add(login_item(2, "b"));
    add(login_item(3, "c"));
    state.search_text = "$login";
    refresh();  // Results: a, b, c
    state.cursor = 0;
    state.multi_selection = {test_id(2)};
    // With a single item in the selection the cursor still decides: it is on a, although b is the
    // one selected. With two selected, as below, there is no single chosen entry at all.
    EXPECT_EQ(chosen_entry(state), 0u);
    EXPECT_EQ(indices_of_items(state), std::vector<std::size_t>{1});
    state.multi_selection = {test_id(3), test_id(1)};
    // The selection names the third item first, but the positions come back in ascending order.
    EXPECT_EQ(indices_of_items(state), (std::vector<std::size_t>{0, 2}));
    EXPECT_FALSE(chosen_entry(state).has_value());
    state.multi_selection.clear();
    state.cursor = 99;
    EXPECT_EQ(chosen_entry(state), 2u) << "the cursor is clamped to the last row";
    // Changing the category is enough: the results are not refreshed and still hold three rows,
    // yet no entry is chosen in the trash.
    state.category = kCategoryTrash;
    EXPECT_FALSE(chosen_entry(state).has_value());
}

TEST_F(Lists, SaveSiteOffer) {
    // A website made of spaces counts as none, so the entry can still be offered the page's site.
    add(login_item(1, "blank", "", {"   "}));
    state.search_text = "blank";
    refresh();
    state.cursor = 0;
    outside.page = vault::parse_url("https://shop.example/checkout");
    auto info = describe_chosen_entry(state, outside);
    ASSERT_TRUE(info.has_value());
    ASSERT_TRUE(info->save_site_offer.has_value());
    EXPECT_EQ(info->save_site_offer->host, "shop.example");
    EXPECT_EQ(info->action_flags, ActionFlags{7});

    // From here on each check has one thing in the way of the offer: a waiting request, a code
    // link, a page that is not on the web, an entry that can't be edited. What blocked the one
    // before is put back first.
    outside.request = PendingAutofillRequest{};
    EXPECT_FALSE(describe_chosen_entry(state, outside)->save_site_offer.has_value());
    outside.request.reset();
    outside.link = {"a", "b"};
    EXPECT_FALSE(describe_chosen_entry(state, outside)->save_site_offer.has_value());
    outside.link.reset();
    outside.page = vault::parse_url("file:///tmp/page.html");
    EXPECT_FALSE(describe_chosen_entry(state, outside)->save_site_offer.has_value());
    outside.page = vault::parse_url("http://shop.example/");
    state.entries[0].can_edit = false;
    EXPECT_FALSE(describe_chosen_entry(state, outside)->save_site_offer.has_value());
    // Without the flags there is no description at all, so the whole result is empty and not just
    // the offer.
    outside.flags.reset();
    EXPECT_FALSE(describe_chosen_entry(state, outside).has_value());
}

TEST(ListTexts, EveryTextComesFromTheTables) {
    const ListTexts t = current_list_texts();
    // A text missing from the tables would show up as its own key, so one beginning with
    // "command." or "trash." counts as missing, as does an empty one.
    for (const std::string* text : {&t.results, &t.other_results, &t.actions, &t.suggested, &t.favorites,
                                    &t.trash_section, &t.for_site, &t.suggestions[0], &t.suggestions[3]})
        EXPECT_FALSE(text->empty() || text->find("command.") == 0 || text->find("trash.") == 0) << *text;
}

TEST_F(Lists, NoticesRefreshOnlyWhenChanged) {
    refresh();
    // Nothing has changed since the last refresh, so the call reports false. Opening the e-mail
    // input is not a change of the notices either, and the call must leave it open.
    EXPECT_FALSE(refresh_notices(state, outside));
    state.spare_keys_input_open = true;
    EXPECT_FALSE(refresh_notices(state, outside));
    EXPECT_TRUE(state.spare_keys_input_open);
}

}  // namespace
}  // namespace kestrava::command
