// The compact store of a snapshot entry's texts: its short lists (EntryList) and held texts
// keep every text whole through each way in, growth, copy and move, and an entry's texts are
// gone once wiped.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "command/entry_list.hpp"
#include "command/search_fold.hpp"
#include "command/search_query.hpp"
#include "command/vault_snapshot.hpp"
#include "command_test_support.hpp"

namespace kestrava::command {
namespace {

// texts is both what is put into a list and what is expected back from it.
struct TextsCase {
    const char* name;
    std::vector<std::string> texts;
};

std::vector<TextsCase> texts_cases() {
    // Text i has i trailing letters, so lengths run from 5 for "tag 0" to 45 for "tag 39". The
    // list therefore grows while holding both texts short enough to sit inside a string and texts
    // on the heap.
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i)
        many.push_back("tag " + std::to_string(i) + std::string(std::size_t(i), 'z'));
    // The last non-ASCII text is 300 lead bytes and one continuation byte, which is not valid
    // UTF-8: texts must come back byte for byte, without being checked or repaired. "work" stands
    // twice because a list keeps duplicates.
    return {
        {"none", {}},
        {"one empty text", {""}},
        {"empty texts around a short one", {"", "a", ""}},
        {"longer than a string holds in place", {std::string(4'000, 'x'), "b"}},
        {"non-ASCII", {"Família", "日本語のタグ", "ção", std::string(300, '\xc3') + "\xa7"}},
        {"shared prefixes", {"work", "workshop", "work/home", "w", "work"}},
        {"grown past several doublings", many},
    };
}

// The element type is a parameter because an entry's lists are checked here as well as lists of
// std::string. A failed ASSERT leaves this helper alone and the calling test goes on.
template <typename Text>
void expect_texts(const EntryList<Text>& got, const std::vector<std::string>& want) {
    // The size is settled first, since the loop below indexes the list by the expected length.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.empty(), want.empty());
    EXPECT_GE(got.capacity(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "text " << i;
    EXPECT_TRUE(got == want);
    // An empty list has no front or back to read.
    if (!want.empty()) {
        EXPECT_EQ(got.front(), want.front());
        EXPECT_EQ(got.back(), want.back());
    }
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want);
}

// The lists feed one another: pushed is copied, checked again to show that the copy left it whole,
// and then moved from. The checks that need its texts must stay before that move.
TEST(EntryListStore, TextsComeBackWholeThroughEveryWayIn) {
    for (const auto& c : texts_cases()) {
        SCOPED_TRACE(c.name);
        EntryList<std::string> pushed;
        for (const auto& t : c.texts) pushed.push_back(t);
        expect_texts(pushed, c.texts);

        EntryList<std::string> emplaced;
        // With the room reserved, the capacity checked below must equal the number of texts
        // exactly, which also means 0 for the empty row.
        emplaced.reserve(c.texts.size());
        for (const auto& t : c.texts) emplaced.emplace_back(t.data(), t.size());
        expect_texts(emplaced, c.texts);
        EXPECT_EQ(emplaced.capacity(), c.texts.size()) << "reserve gives the room asked, no more";

        EntryList<std::string> from_copy;
        from_copy = c.texts;
        expect_texts(from_copy, c.texts);
        // The row is const and moving from it would copy, so a vector of the test's own is made to
        // move from.
        std::vector<std::string> source = c.texts;
        EntryList<std::string> from_moved;
        // The target already holds a text, so the assignment must replace what is there and not
        // append to it.
        from_moved.push_back("replaced");
        from_moved = std::move(source);
        expect_texts(from_moved, c.texts);

        const EntryList<std::string> copied(pushed);
        expect_texts(copied, c.texts);
        expect_texts(pushed, c.texts);
        EntryList<std::string> assigned{"old", std::string(100, 'o')};
        assigned = copied;
        expect_texts(assigned, c.texts);
        EXPECT_TRUE(assigned == copied);

        EntryList<std::string> moved(std::move(pushed));
        expect_texts(moved, c.texts);
        EXPECT_TRUE(pushed.empty());  // NOLINT(bugprone-use-after-move): a moved list is empty
        EntryList<std::string> move_assigned{"old"};
        move_assigned = std::move(moved);
        expect_texts(move_assigned, c.texts);
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
        // Clearing also gives the storage back, unlike std::vector, whose clear keeps its
        // capacity. The push that follows shows that the list can grow again from nothing.
        move_assigned.clear();
        EXPECT_TRUE(move_assigned.empty());
        EXPECT_EQ(move_assigned.capacity(), 0u);
        move_assigned.push_back("again");
        expect_texts(move_assigned, {"again"});
    }
}

TEST(EntryListStore, SitesKeepTheirHostsThroughGrowthAndCopies) {
    EntryList<EntrySite> sites;
    std::vector<std::string> hosts;
    for (int i = 0; i < 9; ++i) {
        // Sites 0, 3 and 6 have no host; the others read like "host1.example.com.br".
        hosts.push_back(i % 3 == 0 ? "" : "host" + std::to_string(i) + ".example.com.br");
        // The reference points into the list's storage, so it is filled in before the next
        // emplace_back can move that storage.
        EntrySite& site = sites.emplace_back();
        site.host = hosts.back();
        site.reads = i % 2 == 0;
        // The domain is kept as a length counted from the end of the host: the last 14 characters
        // of "host1.example.com.br" are "example.com.br". A length of 0 gives an empty view.
        site.domain = hosts.back().empty() ? 0 : 14;
    }
    const EntryList<EntrySite> copy = sites;
    const EntryList<EntrySite>* const lists[] = {&sites, &copy};
    for (const auto* list : lists) {
        ASSERT_EQ(list->size(), hosts.size());
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            EXPECT_EQ((*list)[i].host, hosts[i]);
            EXPECT_EQ((*list)[i].reads, i % 2 == 0);
            EXPECT_EQ((*list)[i].domain_view(), hosts[i].empty() ? "" : "example.com.br");
        }
    }
    // Site 1 is the first with a host. The two texts are equal, so only their addresses can show
    // that they are held apart.
    EXPECT_NE(copy[1].host.view().data(), sites[1].host.view().data()) << "a copy holds its own hosts";
}

// Items whose texts are empty, long, non-ASCII or share their beginnings, each built into an
// entry: every text comes back as the item holds it, and wiping the entry leaves none.
TEST(EntryTexts, EveryTextOfAnEntryRoundTripsAndIsWiped) {
    using namespace testing_support;
    struct Case {
        const char* name;
        vault::Item item;
        std::vector<std::string> websites, passkey_sites, tags;
        std::string masked_card_number;
        std::optional<std::string> provider;
    };
    const std::string long_site = "https://example.com/" + std::string(2'000, 'p');
    vault::Item with_passkeys =
        with_tags(login_item(3, "Café", "josé", {"https://café.example/x", "https://café.example/xy"}),
                  {"Família", "famílias"});
    // The second id begins with the whole of the first and the third is empty, so a text cut short
    // or skipped would show in the list read back.
    for (const char* rp : {"café.example", "café.example.org", ""}) {
        vault::Passkey key;
        key.rp_id = vault::SecretString(rp);
        std::get<vault::Login>(with_passkeys.content).passkeys.push_back(std::move(key));
    }
    vault::Item with_provider = login_item(4, "provider", "", {}, "");
    std::get<vault::Login>(with_provider.content).sign_ins.push_back({vault::SecretString("google"), {}});
    const Case cases[] = {
        {"nothing but a title", login_item(1, "plain"), {}, {}, {}, "", std::nullopt},
        {"empty and long texts",
         with_tags(login_item(2, "", "", {"", long_site}), {"", std::string(500, 't')}),
         {"", long_site},
         {},
         {"", std::string(500, 't')},
         "",
         std::nullopt},
        {"non-ASCII, shared beginnings",
         with_passkeys,
         {"https://café.example/x", "https://café.example/xy"},
         {"café.example", "café.example.org", ""},
         {"Família", "famílias"},
         "",
         std::nullopt},
        {"provider", with_provider, {}, {}, {}, "", "Google"},
        {"card", card_item(5, "card", "ana", "4111 1111 1111 1111"), {}, {}, {}, "•••• 1111", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaultEntry e = entry_from_item(c.item);
        // The copy is taken before the wipe, so the checks at the end can show that wiping one
        // entry leaves the other's texts alone.
        const VaultEntry copy = e;
        const VaultEntry* const entries[] = {&e, &copy};
        for (const VaultEntry* entry : entries) {
            // The title is compared with the item's display title and not its raw one, because one
            // row has an item with an empty title.
            EXPECT_EQ(entry->title, std::string(vault::display_title(c.item).view()));
            expect_texts(entry->websites, c.websites);
            expect_texts(entry->passkey_sites, c.passkey_sites);
            expect_texts(entry->tags, c.tags);
            std::vector<std::string> folded;
            for (const auto& t : c.tags) folded.push_back(fold_for_search(t));
            expect_texts(entry->folded_tags, folded);
            // An empty website still has a site of its own, so sites and websites stay the same
            // length: the row with "" and the long address gives 2.
            EXPECT_EQ(entry->sites.size(), c.websites.size());
            EXPECT_EQ(entry->masked_card_number, c.masked_card_number);
            EXPECT_EQ(entry->provider_name.has_value(), c.provider.has_value());
            if (c.provider) {
                EXPECT_EQ(*entry->provider_name, *c.provider);
            }
        }

        wipe_entry_texts(e);
        EXPECT_TRUE(e.title.empty());
        EXPECT_TRUE(e.subtitle.empty());
        EXPECT_TRUE(e.masked_card_number.empty());
        EXPECT_TRUE(e.search_text.empty());
        EXPECT_TRUE(e.folded_title.empty());
        // The wipe may leave the optional set; what counts is that no text remains in it.
        if (e.provider_name) {
            EXPECT_TRUE(e.provider_name->empty());
        }
        // The lists may keep their elements after the wipe, but each element must be empty.
        for (const auto* list : {&e.websites, &e.passkey_sites, &e.tags, &e.folded_tags})
            for (const auto& t : *list) EXPECT_TRUE(t.empty());
        for (const auto& site : e.sites) {
            EXPECT_TRUE(site.host.empty());
            EXPECT_TRUE(site.domain_view().empty());
        }
        // The copy held texts of its own.
        EXPECT_EQ(copy.masked_card_number, c.masked_card_number);
        expect_texts(copy.tags, c.tags);
    }
}

}  // namespace
}  // namespace kestrava::command
