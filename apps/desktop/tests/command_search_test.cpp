// Folding, query parsing, the category test, closeness, selection and completions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include "command/search_fold.hpp"
#include "command/search_query.hpp"
#include "command/vault_snapshot.hpp"
#include "command_test_support.hpp"
#include "kestrava/vault/item/site_match.hpp"

namespace kestrava::command {
namespace {

using testing_support::english_texts;
using testing_support::own_entry;

// Follows a search from the typed text to the entries found, comparing each stage with a table or
// with a slower way to the same result. Text is folded, parse_search_filters splits it into words,
// kinds and tags, and search_entries returns entry positions, with title matches apart from the
// others. Later tests swap plain entries for a SearchIndex, built whole, in parts or by replacing
// a window, and demand the same fields whichever way it came about. Entries may read their texts
// out of that index, so a change to it has to be followed by read_texts_from_index. The memo tests
// repeat searches over a kept and a changed index and expect what a search without a memo finds.
TEST(SearchFold, FoldsByCharacter) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Folding works on characters, not on words or languages. A sigma ending a word folds to the
    // same letter as any other, so a word matches wherever it stands, and the sharp s is not
    // spelled out as two letters. Precomposed and decomposed accents meet at "cafe", whereas a
    // Hangul syllable comes apart into three jamo, which are letters and stay. The ill-formed byte
    // turns into U+FFFD, three bytes in UTF-8, so the output can be longer than the input.
    const Case cases[] = {
        {"accent", "Café", "cafe"},
        {"capitals", "CAFE", "cafe"},
        {"tilde and acute", "Ñandú", "nandu"},
        {"dotted capital I", "İ", "i"},
        {"sharp s stays", "ß", "ß"},
        {"capital sigma", "Σ", "σ"},
        {"sigma at a word's end", "ΟΔΟΣ ΣΑ", "οδοσ σα"},
        {"decomposed input", "Cafe\xCC\x81", "cafe"},
        {"Hangul syllable split into jamo", "한", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},
        {"punctuation and digits stay", "A-1 b.2", "a-1 b.2"},
        {"empty", "", ""},
        {"ill-formed byte", "a\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fold_for_search(c.in), c.out);
    }
}

TEST(SearchFold, AlnumLowerKeepsLettersAndNumbers) {
    // Blanks go as well as punctuation, which joins the words. Unlike fold_for_search, this keeps
    // accents and lowers the letter alone.
    EXPECT_EQ(alnum_lower("Git-Hub.com 2"), "githubcom2");
    EXPECT_EQ(alnum_lower("ÉCOLE"), "école");
    EXPECT_EQ(alnum_lower("--"), "");
}

TEST(SearchFold, OriginsPointIntoTheUnfoldedText) {
    // Origins are byte offsets with an exclusive end. The accented capital takes two bytes, so
    // folded byte 1 comes from bytes 1 to 3 of the input and folded byte 2 starts at 3.
    const auto f = fold_with_origins("aÉb");
    EXPECT_EQ(f.folded, "aeb");
    EXPECT_EQ(f.origin_begin[1], 1u);
    EXPECT_EQ(f.origin_end[1], 3u);
    EXPECT_EQ(f.origin_begin[2], 3u);
}

TEST(SearchQuery, ParsesWordsKindsAndTags) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words;
        std::vector<std::uint8_t> kinds;
        std::vector<std::string> typed_tags;
    };
    // A "$" word is compared with the start of kind labels and code names and may fit several:
    // "$a" gives 4 and 5. When it fits none, it stays in the query as an ordinary word with its
    // mark, so "$note" narrows the search instead of being ignored. A mark with nothing after it
    // adds nothing to the query.
    const Case cases[] = {
        {"card by label", "$card", {}, {2}, {}},
        {"api by label", "$api", {}, {4}, {}},
        {"a fits two kinds in table order", "$a", {}, {4, 5}, {}},
        {"code name", "$credit_card", {}, {2}, {}},
        {"note fits nothing", "$note", {"$note"}, {}, {}},
        {"wi-fi label", "$Wi", {}, {6}, {}},
        {"lone marks are dropped", "# $", {}, {}, {}},
        {"typed tag folded", "#Wörk", {}, {}, {"work"}},
        {"words folded, blanks collapsed", " Bank\u00A0 ONE ", {"bank", "one"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto q = parse_search_filters(c.text, {}, kNoKind, english_texts().kinds);
        EXPECT_EQ(q.words, c.words);
        EXPECT_EQ(q.kinds, c.kinds);
        EXPECT_EQ(q.typed_tags, c.typed_tags);
    }
    EXPECT_TRUE(parse_search_filters("#", {}, kNoKind, english_texts().kinds).empty());
    // Chips keep their spelling, while typed tags are folded. Kind 0 is a real filter, which is
    // why "no kind" needs a value of its own, kNoKind.
    const std::vector<std::string> chips = {"Work"};
    const auto q = parse_search_filters("", chips, 0, english_texts().kinds);
    EXPECT_EQ(q.tag_filters, chips);
    EXPECT_EQ(q.kind_filter, 0);
    EXPECT_FALSE(q.empty());
}

TEST(SearchQuery, CategoryTable) {
    const SpaceId space = testing_support::test_id16(0x40);
    const SpaceId other_space = testing_support::test_id16(0x50);
    struct Case {
        const char* name;
        VaultEntry e;
        // Indexed by category number, so the order of the flags matters. The rows show that
        // archiving takes an entry out of 0 to 4 and leaves it in 5, and that trashing wins over
        // archiving and leaves it in 6 alone. Category 4 also needs the entry's space to equal the
        // one asked for.
        std::array<bool, 7> in;  // categories 0..6, space 4 = `space`
    };
    auto entry = [](auto set) {
        VaultEntry e;
        set(e);
        return e;
    };
    const Case cases[] = {
        {"mine",
         entry([](VaultEntry& e) { e.mine = true; }),
         {true, true, false, false, false, false, false}},
        {"mine and shared",
         entry([](VaultEntry& e) { e.mine = e.shared = true; }),
         {true, true, false, true, false, false, false}},
        {"received",
         entry([](VaultEntry& e) { e.received = true; }),
         {true, false, true, false, false, false, false}},
        {"in the space",
         entry([&](VaultEntry& e) { e.in_space = true, e.space_id = space; }),
         {true, false, false, false, true, false, false}},
        {"in another space",
         entry([&](VaultEntry& e) { e.in_space = true, e.space_id = other_space; }),
         {true, false, false, false, false, false, false}},
        {"archived",
         entry([](VaultEntry& e) { e.mine = e.archived = true; }),
         {false, false, false, false, false, true, false}},
        {"trashed",
         entry([](VaultEntry& e) { e.mine = e.trashed = true; }),
         {false, false, false, false, false, false, true}},
        {"archived and trashed",
         entry([](VaultEntry& e) { e.archived = e.trashed = true; }),
         {false, false, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint8_t cat = 0; cat < 7; ++cat)
            EXPECT_EQ(in_category(c.e, cat, space), c.in[cat]) << int(cat);
    }
}

TEST(SearchQuery, Closeness) {
    const std::vector<std::string> words = {"bank", "one"};
    struct Case {
        const char* title;
        std::uint8_t rank;
    };
    // A lower rank is closer: 0 for a title equal to the words joined by a blank, 1 for one that
    // begins with them, 2 where a query word starts a word of the title, 3 for the rest. "my-bank"
    // gets 2 although "one" is absent, so the rank orders matches and does not decide whether a
    // title matches.
    const Case cases[] = {{"bank one", 0}, {"bank ones", 1}, {"my bankone", 2}, {"bankone", 2},
                          {"my-bank", 2},  {"b bank", 2},    {"ba nk", 3},      {"xbank", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(match_rank(words, c.title), c.rank);
    }
    // No words join to an empty text, which equals an empty title and begins any other.
    EXPECT_EQ(match_rank({}, ""), 0);
    EXPECT_EQ(match_rank({}, "x"), 1);
}

// Searches the entries directly, without an index or a memo. Results are positions in `entries`,
// so they must be turned into titles before entries are added or cleared.
class SearchEntries : public ::testing::Test {
  protected:
    void add(vault::Item item) { entries.push_back(own_entry(item)); }
    SearchMatches search(std::string text, std::vector<std::string> chips = {}, std::uint8_t category = 0) {
        const auto q = parse_search_filters(text, chips, kNoKind, english_texts().kinds);
        return search_entries(entries, q, category, {});
    }
    std::vector<std::string> titles(const std::vector<std::uint32_t>& positions) {
        std::vector<std::string> out;
        for (auto i : positions) out.push_back(entries[i].title);
        return out;
    }
    std::vector<VaultEntry> entries;
};

TEST_F(SearchEntries, SplitsAndRanksTitleMatches) {
    using testing_support::login_item;
    add(login_item(1, "bankone"));
    add(login_item(2, "my bankone"));
    add(login_item(3, "bank ones"));
    add(login_item(4, "bank one"));
    add(login_item(5, "Mail", "bank.one@example.com"));
    add(login_item(6, "bank"));
    // Both words must occur, anywhere in the text: "bankone" holds them, the plain "bank" lacks
    // "one" and is dropped, and "Mail" has them in its user name and lands in the other list.
    // "bankone" and "my bankone" share rank 2 and come out in the order they were added.
    const auto m = search("bank one");
    EXPECT_EQ(titles(m.title), (std::vector<std::string>{"bank one", "bank ones", "bankone", "my bankone"}));
    EXPECT_EQ(titles(m.other), (std::vector<std::string>{"Mail"}));
}

TEST_F(SearchEntries, AccentsTagsAndKinds) {
    using namespace testing_support;
    add(with_tags(login_item(1, "Café"), {"Workplace"}));
    add(with_tags(note_item(2, "Notes"), {"Work"}));
    add(card_item(3, "Visa", "ana", "4111111111111111"));
    EXPECT_EQ(titles(search("cafe").title), std::vector<std::string>{"Café"});
    // A typed tag matches the folded beginning of a tag, so "#work" also finds "Workplace". The
    // chip on the next line must equal the whole tag and finds "Notes" alone.
    EXPECT_EQ(titles(search("#work").title), (std::vector<std::string>{"Café", "Notes"}));
    EXPECT_EQ(titles(search("", {"Work"}).title), std::vector<std::string>{"Notes"});
    EXPECT_EQ(titles(search("$card").title), std::vector<std::string>{"Visa"});
    EXPECT_EQ(titles(search("1111").other), std::vector<std::string>{"Visa"});
    // The unmatched "$note" is searched as literal text, mark included, so the entry titled
    // "Notes" is not found.
    EXPECT_TRUE(search("$note").title.empty());
}

TEST_F(SearchEntries, Completions) {
    using namespace testing_support;
    TagCountCache cache;
    auto complete = [&](std::string text, std::vector<std::string> chips = {}, std::uint8_t kind = kNoKind,
                        bool closed = false) {
        const CompletionInputs in{.search_text = text,
                                  .completions_closed = closed,
                                  .tag_filters = chips,
                                  .kind_filter = kind,
                                  .category = 0,
                                  .space = {}};
        return compute_completions(entries, in, english_texts().kinds, cache);
    };
    add(login_item(1, "a"));
    EXPECT_FALSE(complete("#").has_value()) << "no tags: no completions, not an empty list";

    const auto kinds = complete("$", {}, kKindLogin);
    ASSERT_TRUE(kinds.has_value());
    EXPECT_TRUE(kinds->kinds);
    std::vector<std::uint8_t> offered;
    for (const auto& r : kinds->rows) offered.push_back(r.kind);
    // Kind 5 is not among the offers here, though typing "$a" still reaches it, as the parsing
    // test shows.
    EXPECT_EQ(offered, (std::vector<std::uint8_t>{1, 2, 3, 4, 6}));

    entries.clear();
    // The cache holds counts for the old entries, so it is emptied together with them.
    cache = {};
    add(with_tags(login_item(1, "a"), {"work", "home"}));
    add(with_tags(login_item(2, "b"), {"Work", "home"}));
    add(with_tags(login_item(3, "c"), {"zeta", "alpha"}));
    const auto tags = complete("x #");
    ASSERT_TRUE(tags.has_value());
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& r : tags->rows) got.emplace_back(r.tag, r.count);
    // The larger count comes first and equal counts go alphabetically without regard to case. Tags
    // that differ in case are counted apart: "work" and "Work" have one entry each, not two
    // together.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"home", 2}, {"alpha", 1}, {"work", 1}, {"Work", 1}, {"zeta", 1}}));
    // "#WO" folds to "wo" and would fit both spellings; the chip removes the exact tag "Work" and
    // leaves "work".
    const auto wo = complete("#WO", {"Work"});
    ASSERT_TRUE(wo.has_value());
    ASSERT_EQ(wo->rows.size(), 1u);
    EXPECT_EQ(wo->rows[0].tag, "work");
    // The blank ends the tag, so there is no longer a word to complete.
    EXPECT_FALSE(complete("#wo ").has_value());
    EXPECT_FALSE(complete("#wo", {}, kNoKind, true).has_value());
    EXPECT_FALSE(complete("plain").has_value());
}

// Every field of an index, to compare two field by field.
auto index_fields(const SearchIndex& ix) {
    // The tuple holds references, so both indexes must live until the comparison is done; a
    // temporary passed within the same expression does. A field added to the index is compared
    // only once it is listed here.
    return std::tie(ix.marks, ix.spaces, ix.ids, ix.updated, ix.texts, ix.titles, ix.text_at, ix.title_at,
                    ix.tags, ix.tag_at, ix.entry_tags, ix.hosts, ix.domains, ix.host_at, ix.domain_at,
                    ix.site_of, ix.entry_sites);
}

TEST(SearchIndexBuild, PartsBuiltByARunnerJoinToTheWholeIndex) {
    using namespace testing_support;
    // Parts end inside runs of tags and sites, and entries without either, over several parts
    // and a short last one.
    const std::vector<VaultEntry> kinds = {
        own_entry(with_tags(login_item(1, "Café", "ana", {"https://a.example.co.uk/x", "not an address"}),
                            {"Work"})),
        own_entry(note_item(2, "Notes")),
        own_entry(with_tags(note_item(3, "tagged"), {"home", "Família"})),
        own_entry(login_item(4, "two sites", "", {"b.example", "https://c.example.org"})),
        own_entry(login_item(5, "plain")),
    };
    std::vector<VaultEntry> entries;
    // The five kinds take turns, and the number appended makes every entry's texts differ, so a
    // part joined in the wrong place shows up. The last entry, 9000, is again of the first kind,
    // with sites and tags.
    for (std::size_t i = 0; i < 9'001; ++i) {
        entries.push_back(kinds[i % kinds.size()]);
        entries.back().title += std::to_string(i);
        entries.back().search_text += std::to_string(i);
        entries.back().folded_title += std::to_string(i);
        entries.back().updated_at = static_cast<std::int64_t>(i);
    }
    const SearchIndex want = build_search_index(entries);
    const auto threads = [](std::size_t count, const std::function<void(std::size_t)>& task) {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> helpers;
        for (int t = 0; t < 3; ++t)
            helpers.emplace_back([&] {
                // The shared counter hands each task number out once, whichever thread asks. A
                // helper stops at the first number past the end.
                for (std::size_t i; (i = next.fetch_add(1)) < count;) task(i);
            });
        // The runner may return only when every task is done, since the builder then joins the
        // parts, and `task` is borrowed by reference.
        for (auto& h : helpers) h.join();
    };
    struct Case {
        const char* name;
        vault::ParallelRunner runner;
    };
    // The order in which parts finish must not show in the result. An empty runner is allowed and
    // builds without help.
    const Case cases[] = {
        {"no runner", {}},
        {"in order",
         [](std::size_t n, const std::function<void(std::size_t)>& task) {
             for (std::size_t i = 0; i < n; ++i) task(i);
         }},
        {"last part first",
         [](std::size_t n, const std::function<void(std::size_t)>& task) {
             // Testing before decrementing visits n - 1 down to 0 and ends there, where an
             // unsigned `i >= 0` would never be false.
             for (std::size_t i = n; i-- > 0;) task(i);
         }},
        {"three threads", threads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchIndex got = build_search_index(entries, c.runner);
        EXPECT_TRUE(index_fields(got) == index_fields(want));
        EXPECT_EQ(got.size(), entries.size());
        EXPECT_EQ(got.title(9'000), want.title(9'000));
    }
}

// An entry keeps only its sites' hosts and domains; a page is matched by reading the site's
// text again, which must give what the vault's own matching of that text gives.
TEST(EntrySites, APageMatchesAnEntrysSiteAsTheVaultMatchesItsText) {
    using namespace testing_support;
    struct Case {
        const char* stored;
        const char* page;
    };
    // No expected result is listed, because the vault's own matching supplies it for every pair.
    // The address with the umlaut is split into two literals, since the "c" after the escape is a
    // hexadecimal digit and would be read as part of it.
    const Case cases[] = {
        {"example.com", "https://example.com/login"},
        {"https://example.com", "http://example.com"},
        {"https://example.com:8443", "https://example.com"},
        {"https://accounts.example.com", "https://www.example.com"},
        {"https://Accounts.EXAMPLE.com/x?q=1", "https://accounts.example.com"},
        {"https://example.co.uk", "https://other.co.uk"},
        {"https://alice.github.io", "https://bob.github.io"},
        {"http://localhost:3000", "http://localhost:3000/app"},
        {"localhost", "https://localhost:443"},
        {"http://192.168.1.10", "http://192.168.1.10:80"},
        {"192.168.1.10", "https://192.168.1.10"},
        {"http://[::1]", "http://[0:0::1]"},
        {"http://127.0.0.1", "http://localhost"},
        {"ftp://example.com", "https://example.com"},
        {"foo://host.example/x", "https://host.example"},
        {"mailto:bob@example.com", "https://example.com"},
        {"example.com:8080", "https://example.com"},
        {"\xC2\xA0 example.com \xE2\x80\xA8", "https://www.example.com"},
        {"https://b\xC3\xBC"
         "cher.de",
         "https://xn--bcher-kva.de/"},
        {"https://exa mple.com", "https://example.com"},
        {"https://com", "https://com"},
        {"https://com", "https://www.com"},
        {"not an address", "https://example.org"},
        {"https://shop.example.org", "https://www.example.org"},
    };
    const std::string other = "https://unrelated.example.org";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " vs " + c.page);
        const auto page = vault::parse_url(c.page);
        ASSERT_TRUE(page.has_value());
        const auto page_domain = vault::registrable_domain(*page);
        // The site second, behind another, so that its place is the one read.
        const VaultEntry e = own_entry(login_item(1, "x", "", {other, c.stored}));
        ASSERT_EQ(e.sites.size(), 2u);
        // The entry's short form and the stored text must agree for both sites, which also shows
        // that the site number selects the right one.
        EXPECT_EQ(match_entry_site(e, 1, *page, page_domain), vault::match_site(c.stored, *page));
        EXPECT_EQ(match_entry_site(e, 0, *page, page_domain), vault::match_site(other, *page));
        // The index gets the host and registrable domain the site reads as.
        const auto site = vault::read_stored_site(c.stored);
        ASSERT_EQ(e.sites[1].reads, site.has_value());
        const SearchIndex ix = build_search_index(std::span(&e, 1));
        // Sites that cannot be read take no place in the index: with an unreadable second site
        // just the first is listed. A place in the index is therefore not the entry's site number,
        // and site_of leads back to it.
        ASSERT_EQ(ix.site_of.size(), site ? 2u : 1u);
        if (!site) continue;
        EXPECT_EQ(ix.site_of[1], 1u);
        // The host is kept in its sort_key form, so it is compared with the key and not with the
        // address as written. A site without a host or a registrable domain has an empty text in
        // that place.
        EXPECT_EQ(ix.host(1),
                  site->url.host_kind == vault::UrlHostKind::None ? "" : sort_key(site->url.host));
        EXPECT_EQ(ix.domain(1), site->registrable_domain ? site->registrable_domain->view() : "");
    }
    // A wiped entry's sites have neither host nor domain left.
    VaultEntry wiped = own_entry(login_item(2, "x", "", {"https://a.example.com"}));
    // Checked before the wipe, so that the empty texts afterwards are known to come from it.
    ASSERT_EQ(wiped.sites[0].domain_view(), "example.com");
    wipe_entry_texts(wiped);
    EXPECT_EQ(wiped.sites[0].host, "");
    EXPECT_EQ(wiped.sites[0].domain_view(), "");
}

TEST(SearchIndexBuild, EntriesReadTheirTextsFromTheIndexAfterAWindowIsReplaced) {
    using namespace testing_support;
    const auto item = [](std::uint8_t n, std::string title, std::vector<std::string> sites) {
        return login_item(n, std::move(title), "", std::move(sites));
    };
    std::vector<vault::Item> base;
    for (std::uint8_t n = 0; n < 40; ++n) {
        // The padding gives all forty titles and hosts the same length, so a case can replace one
        // with a text of exactly equal length.
        const std::string two = (n < 10 ? "0" : "") + std::to_string(n);
        // The second site cannot be read, so every entry has more sites than the index lists for
        // it.
        base.push_back(item(n, "t" + two, {"https://s" + two + ".example", "not an address"}));
    }
    struct Case {
        const char* name;
        std::size_t at;
        std::string title;
        std::vector<std::string> sites;
    };
    const Case cases[] = {
        {"texts of the same length", 5, "x05", {"https://q05.example", "not an address"}},
        {"longer texts", 5, "a much longer title", {"https://a.much.longer.host.example"}},
        {"shorter texts and no site", 20, "s", {}},
        {"the first entry", 0, "first one", {"https://f.example"}},
        {"the last entry", 39, "zz", {"https://z.example", "https://y.example"}},
        {"the buffers grow", 7, std::string(3000, 'q'), {"https://" + std::string(2000, 'h') + ".example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VaultEntry> entries;
        for (const auto& i : base) entries.push_back(own_entry(i));
        SearchIndex ix = build_search_index(entries);
        // From here the entries view texts inside the index's buffers instead of holding their
        // own. They depend on `ix` staying alive and must be pointed anew whenever its buffers
        // move or shift.
        read_texts_from_index(entries, ix);
        std::vector<vault::Item> want = base;
        const auto replace = [&](std::size_t at, vault::Item with) {
            want[at] = std::move(with);
            // The new entry starts out with its own texts. It has to be in place before the
            // splice, because the run marked fresh takes its texts from the entries while `ix`
            // still holds the old ones.
            entries[at] = own_entry(want[at]);
            const IndexRun runs[] = {{.fresh = true, .first = static_cast<std::uint32_t>(at), .count = 1}};
            const SearchIndex window = splice_search_index(ix, entries, runs);
            // The window is put into `ix` while the arguments are evaluated, hence before any
            // entry is pointed at it. What the replacement returns goes along, so that entries
            // other than the new one are corrected where needed.
            read_texts_from_index(entries, ix, replace_index_window(ix, at, 1, window));
        };
        // A first, longer title moves the buffers to larger ones with room to spare, so that the
        // case's own change may stay within them.
        replace(12, item(112, "t12 and a few more words", {"https://s12.example", "not an address"}));
        // Adding 100 keeps the new id apart from the base ids 0 to 39 and within a byte: the last
        // entry gets 139.
        replace(c.at, item(static_cast<std::uint8_t>(100 + c.at), c.title, c.sites));
        // All entries are checked, not just the replaced one, because a longer or shorter text
        // shifts what lies behind it and a stale view would show in a neighbour.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            const VaultEntry fresh = own_entry(want[i]);
            EXPECT_EQ(entries[i].search_text, fresh.search_text.view());
            EXPECT_EQ(entries[i].folded_title, fresh.folded_title.view());
            EXPECT_FALSE(entries[i].search_text.owns());
            ASSERT_EQ(entries[i].sites.size(), fresh.sites.size());
            for (std::size_t s = 0; s < fresh.sites.size(); ++s)
                EXPECT_EQ(entries[i].sites[s].host, fresh.sites[s].host.view());
        }
        // Replacing in place must leave the same offsets and texts as building from scratch, with
        // no remains of the old entry.
        EXPECT_TRUE(index_fields(ix) == index_fields(build_search_index(entries)));
    }
}

// A vault of varied entries, some trashed or archived, for searches key after key.
std::vector<VaultEntry> memo_entries() {
    using namespace testing_support;
    const std::vector<vault::Item> items = {
        with_tags(login_item(1, "Café Bank", "ana", {"https://bank.example"}), {"Work"}),
        login_item(2, "cafe", "bea@mail.example"),
        login_item(3, "BANK one"),
        login_item(4, "bankone", "", {"https://one.example.com"}),
        with_tags(note_item(5, "Mail notes"), {"Workplace", "home"}),
        card_item(6, "Visa", "Ana Cafe", "4111111111111111"),
        login_item(7, "xbank mail", "bank@example.com"),
        with_tags(login_item(8, "Ñandú"), {"work", "travel"}),
        login_item(9, "mail bank"),
        card_item(10, "Bank card", "Bea", "5500000000000004"),
    };
    std::vector<VaultEntry> out;
    for (int round = 0; round < 3; ++round)
        for (const auto& item : items) {
            out.push_back(own_entry(item));
            // The ten items appear three times: first untouched, then with those trashed whose
            // first id byte divides by 3, then with those archived whose byte divides by 4. The
            // same words thus find entries in several categories.
            out.back().trashed = round == 1 && item.id.bytes[0] % 3 == 0;
            out.back().archived = round == 2 && item.id.bytes[0] % 4 == 0;
        }
    return out;
}

// Each key typed, deleted or changed, searched through one memo, finds what a fresh search of
// the same query finds.
TEST(SearchMemoNarrowing, EachKeyFindsWhatAFreshSearchFinds) {
    struct Step {
        std::string text;
        std::vector<std::string> chips = {};
        std::uint8_t category = kCategoryAll;
        std::uint8_t kind = kNoKind;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A longer word can only lose matches: whatever contains "ba" contains "b", and "bank"
    // contains "ank" too. Deleting a key, or going from "banl" to "bank", needs entries the
    // previous search left out, so its result cannot simply be filtered. "mailbank" is narrower
    // than "mail bank", since it contains both words. Changes of chip, category or kind test the
    // same question with the words unchanged.
    const Case cases[] = {
        {"a word typed", {{"b"}, {"ba"}, {"ban"}, {"bank"}}},
        {"deleted key by key", {{"bank"}, {"ban"}, {"ba"}, {"b"}, {""}, {"c"}}},
        {"a second word", {{"bank"}, {"bank "}, {"bank o"}, {"bank on"}, {"bank one"}, {"bank o"}}},
        {"capitals and accents fold alike",
         {{"C"}, {"CA"}, {"Caf"}, {"Café"}, {"cafe"}, {"CAFÉ b"}, {"cafÉ"}}},
        {"a word that grows at its front", {{"ank"}, {"bank"}, {"xbank"}, {"bank"}}},
        {"words swapped and joined", {{"mail bank"}, {"mail ban"}, {"mailbank"}, {"bank mail"}, {"mail"}}},
        {"a letter changed", {{"banl"}, {"bank"}, {"bano"}, {"bank"}}},
        {"typed tags", {{"#w"}, {"#wo"}, {"#work"}, {"#workp"}, {"#work"}, {"#work m"}, {"#h"}}},
        {"kinds", {{"$c"}, {"$card"}, {"$card 4"}, {"$ca 4"}, {"$card 41"}, {"4"}}},
        {"chips, kinds and categories change under the same words",
         {{"bank"},
          {"bank", {"Work"}},
          {"bank"},
          {"bank", {}, kCategoryTrash},
          {"bank", {}, kCategoryArchived},
          {"bank o", {}, kCategoryArchived},
          {"bank o"},
          {"bank", {}, kCategoryAll, kKindLogin},
          {"bank o", {}, kCategoryAll, kKindLogin},
          {"bank o"}}},
        {"more searches than the memo keeps",
         {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"m"}, {"n"}, {"o"}, {"v"}, {"an"}, {"ba"}, {"ban"}}},
    };
    const std::vector<VaultEntry> entries = memo_entries();
    const SearchIndex ix = build_search_index(entries);
    const auto& kinds = english_texts().kinds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SearchMemo memo;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.text);
            const auto q = parse_search_filters(step.text, step.chips, step.kind, kinds);
            const SearchMatches fresh = search_entries(entries, ix, q, step.category, {});
            const SearchMatches kept = search_entries(entries, ix, q, step.category, {}, memo);
            // Vector equality covers the order as well. Typing on can change the rank of a title
            // that still matches, so kept positions have to be ranked for the new words.
            EXPECT_EQ(kept.title, fresh.title);
            EXPECT_EQ(kept.other, fresh.other);
        }
    }
}

// What an index held before it changed is never found again: a replaced window, a rebuild and
// a wipe each start the memo afresh.
TEST(SearchMemoNarrowing, AChangedIndexIsSearchedAfresh) {
    using namespace testing_support;
    const auto& kinds = english_texts().kinds;
    const auto bank = parse_search_filters("bank", {}, kNoKind, kinds);
    // "bank m" narrows "bank", so the first search's result would be the natural one to reuse.
    // Entry 1, "cafe", is not in that result but matches once it is renamed "bank mobile"; a memo
    // that survived the change would miss it.
    const auto bank_m = parse_search_filters("bank m", {}, kNoKind, kinds);
    struct Case {
        const char* name;
        std::function<void(std::vector<VaultEntry>&, SearchIndex&)> change;
    };
    const Case cases[] = {
        {"a window replaced in place",
         [](std::vector<VaultEntry>& entries, SearchIndex& ix) {
             entries[1] = own_entry(login_item(2, "bank mobile"));
             const IndexRun runs[] = {{.fresh = true, .first = 1, .count = 1}};
             const SearchIndex window = splice_search_index(ix, entries, runs);
             read_texts_from_index(entries, ix, replace_index_window(ix, 1, 1, window));
         }},
        {"rebuilt whole",
         [](std::vector<VaultEntry>& entries, SearchIndex& ix) {
             entries[1] = own_entry(login_item(2, "bank mobile"));
             ix = build_search_index(entries);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VaultEntry> entries = memo_entries();
        SearchIndex ix = build_search_index(entries);
        SearchMemo memo;
        (void)search_entries(entries, ix, bank, kCategoryAll, {}, memo);
        c.change(entries, ix);
        const SearchMatches fresh = search_entries(entries, ix, bank_m, kCategoryAll, {});
        // Makes sure the changed entry is really found, as otherwise two equally incomplete
        // results would pass.
        ASSERT_NE(std::find(fresh.title.begin(), fresh.title.end(), 1u), fresh.title.end());
        const SearchMatches kept = search_entries(entries, ix, bank_m, kCategoryAll, {}, memo);
        EXPECT_EQ(kept.title, fresh.title);
        EXPECT_EQ(kept.other, fresh.other);
    }
    // Wiped and emptied, as a lock leaves it, then built again over other entries of the same
    // number.
    std::vector<VaultEntry> entries = memo_entries();
    SearchIndex ix = build_search_index(entries);
    SearchMemo memo;
    (void)search_entries(entries, ix, bank, kCategoryAll, {}, memo);
    wipe_index_texts(ix);
    ix = {};
    // Every title now contains "bank", while the number of entries is as before, so the size
    // cannot reveal that the old result is out of date. The new index is also a separate object,
    // searched through the same memo.
    for (auto& e : entries) e = own_entry(login_item(e.item_id.bytes[0], "bank " + e.title));
    SearchIndex again = build_search_index(entries);
    EXPECT_EQ(search_entries(entries, again, bank_m, kCategoryAll, {}, memo).title,
              search_entries(entries, again, bank_m, kCategoryAll, {}).title);
}

TEST(FoldedTextCopy, ACopyHoldsWhatTheOriginalHolds) {
    const std::string buffer = "read in place";
    struct Case {
        const char* name;
        bool viewed;  // of `buffer`, else held
    };
    const Case cases[] = {{"held", false}, {"viewed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A FoldedText either holds its characters or views a buffer that must outlive it.
        // Assigning a string_view makes it hold them; read_from makes it a view.
        FoldedText original;
        if (c.viewed)
            original.read_from(buffer);
        else
            original = std::string_view(buffer);
        FoldedText copy = original;
        // A copy may outlive the buffer its original reads.
        EXPECT_TRUE(copy.owns());
        copy += " more";
        // Growing a viewed text gives it its own: the buffer it read is left alone.
        EXPECT_TRUE(copy.owns());
        EXPECT_EQ(copy, "read in place more");
        EXPECT_EQ(original, "read in place");
        EXPECT_EQ(buffer, "read in place");
        // Wiping the original must not reach the copy, in either form, because the copy has
        // characters of its own.
        original.wipe();
        EXPECT_TRUE(original.empty());
        EXPECT_EQ(copy, "read in place more");
    }
}

}  // namespace
}  // namespace kestrava::command
