// Putting foreign records together: tags, custom fields, site hosts, and finishing an item
// (identifier, title, notes, times), with a clock passed in and a failing random source.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "crypto_test_util.hpp"
#include "kestrava/vault/transfer/import_common.hpp"
#include "transfer_import_fixtures.hpp"

namespace kestrava::vault::transfer {
namespace {

using test::kNow;

using test::texts;

// Trimming comes before the comparison: "  work\t" becomes "work", so the second "work" adds
// nothing, while "Work" differs in one byte and stays. A tag that is blank after trimming is not
// added.
TEST(ImportCommon, TagsAreTrimmedAndKeptOnceByExactBytes) {
    ImportItem item;
    add_tag(item, "  work\t");
    add_tag(item, "work");
    add_tag(item, "Work");
    add_tag(item, " \u00a0 ");  // white space only, a no-break space included
    add_tag(item, "");
    // An ideographic space in front and an em space behind: trimming covers Unicode white space,
    // not just ASCII.
    add_tag(item, "\u3000home\u2003");
    EXPECT_EQ(texts(item.tags), (std::vector<std::string>{"work", "Work", "home"}));
}

// A blank value drops the whole field even when it has a label, but a blank label does not drop a
// field that has a value.
TEST(ImportCommon, CustomFieldsDropBlankValuesAndTrimOnlyTheLabel) {
    ImportItem item;
    add_custom_field(item, "Empty", "   \n", CustomFieldKind::Text);
    // Spaces can be part of a PIN or password, so "  12 34 " must come through unchanged.
    add_custom_field(item, "  PIN  ", "  12 34 ", CustomFieldKind::Concealed);
    add_custom_field(item, "", "https://example.com", CustomFieldKind::Url);
    ASSERT_EQ(item.fields.size(), 2u);
    EXPECT_EQ(item.fields[0], (CustomField{"PIN", "  12 34 ", CustomFieldKind::Concealed}));
    EXPECT_EQ(item.fields[1], (CustomField{"", "https://example.com", CustomFieldKind::Url}));
}

TEST(ImportCommon, SiteHostFollowsTheUrlStandard) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> host;
    };
    // In "example.com:8080" the text before the colon is a valid scheme name, so no host is left.
    // In "0x7f.1" the hex part is 127 and the last number fills the other three bytes, giving
    // 127.0.0.1. The punycode literal is split because the "c" of "cher" would otherwise be read
    // as a further digit of the \xBC escape.
    const Case kCases[] = {
        {"bare domain with a path", "example.com/login?next=1", "example.com"},
        {"upper-case host and a port", "https://Login.EXAMPLE.com:8443/x", "login.example.com"},
        {"host name, colon and port parses as a scheme", "example.com:8080", std::nullopt},
        {"empty text", "", std::nullopt},
        {"mail address link", "mailto:ana@example.com", std::nullopt},
        {"user name and password left out", "https://ana:pw@example.com/", "example.com"},
        {"international name in punycode",
         "https://b\xC3\xBC"
         "cher.de/",
         "xn--bcher-kva.de"},
        {"IPv6 address in brackets", "https://[2001:DB8::1]:443/", "[2001:db8::1]"},
        {"IPv4 shorthand", "http://0x7f.1/", "127.0.0.1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(site_host(c.text), c.host);
    }
}

ImportItem login_item(std::vector<std::string> urls, std::string username) {
    Login login;
    for (auto& u : urls) login.urls.emplace_back(u);
    login.username = SecretString(username);
    ImportItem item;
    item.content = std::move(login);
    return item;
}

// The title is looked for in order: the item's own, the host of the first site, the username, then
// empty. A second site is not tried: with "example.com:8080" before "other.org" the title is
// "ana".
TEST(ImportCommon, UntitledItemsTakeTheirTitleFromTheLogin) {
    struct Case {
        const char* name;
        ImportItem item;
        const char* title;
    };
    ImportItem titled = login_item({"example.com"}, "ana");
    titled.title = "Own title";
    ImportItem note;
    note.content = SecureNote{};
    // Not const like the other tables, because each item is moved out of its case into
    // finish_import_item.
    Case cases[] = {
        {"first site as a bare domain with a path", login_item({"Example.com/path", "other.org"}, "ana"),
         "example.com"},
        {"no sites: the username", login_item({}, "ana"), "ana"},
        {"first site gives no host: the username", login_item({"example.com:8080", "other.org"}, "ana"),
         "ana"},
        {"neither site nor username", login_item({}, ""), ""},
        {"own title wins", std::move(titled), "Own title"},
        {"secure note stays untitled", std::move(note), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = finish_import_item(std::move(c.item), kNow);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->title.view(), c.title);
    }
}

// Carriage returns directly before a line feed belong to that one line end, however many there
// are, while each carriage return elsewhere is a line end of its own. So "a\r\r\nb" has one line
// break and "a\r\rb" has two. White space is then cut from the end only.
TEST(ImportCommon, NotesEndEveryLineWithALineFeedAndLoseTrailingWhiteSpace) {
    struct Case {
        const char* name;
        const char* notes;
        const char* expected;
    };
    const Case kCases[] = {
        {"two CR LF lines and an empty one", "first\r\nsecond\r\n\r\n", "first\nsecond"},
        {"leading spaces stay", "   indented\n", "   indented"},
        {"a lone carriage return", "a\rb", "a\nb"},
        {"CR CR LF of a text-mode copy", "a\r\r\nb", "a\nb"},
        {"three CRs before a LF", "a\r\r\r\nb", "a\nb"},
        {"two lone CRs are two line ends", "a\r\rb", "a\n\nb"},
        {"LF then CR", "a\n\rb", "a\n\nb"},
        {"old Mac lines", "one\rtwo\rthree\r", "one\ntwo\nthree"},
        {"LF lines stay", "a\n\nb", "a\n\nb"},
        {"only white space", " \r\n\t ", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ImportItem raw;
        raw.notes = c.notes;
        auto item = finish_import_item(std::move(raw), kNow);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->notes.view(), c.expected);
    }
}

// A missing creation time becomes now. A missing update time becomes the creation time if the
// source gave one, otherwise now. With only an update time of 1'000 the item therefore ends up
// created at kNow, later than its update. The archive time passes through as it is, -1 and none
// included.
TEST(ImportCommon, TimesFallBackToTheSourceThenToNow) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> created, updated, archived;
        std::int64_t created_at, updated_at;
    };
    const Case kCases[] = {
        {"only updated", std::nullopt, 1'000, std::nullopt, kNow, 1'000},
        {"only created", 2'000, std::nullopt, std::nullopt, 2'000, 2'000},
        {"neither", std::nullopt, std::nullopt, std::nullopt, kNow, kNow},
        {"both, and archived", 3'000, 4'000, -1, 3'000, 4'000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ImportItem raw;
        raw.created = c.created;
        raw.updated = c.updated;
        raw.archived = c.archived;
        auto item = finish_import_item(std::move(raw), kNow);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->created_at, c.created_at);
        EXPECT_EQ(item->updated_at, c.updated_at);
        EXPECT_EQ(item->archived_at, c.archived);
    }
}

TEST(ImportCommon, FinishingMovesTheRestOverAndGivesFreshVersionFourIdentifiers) {
    std::set<ItemId> seen;
    for (int i = 0; i < 64; ++i) {
        ImportItem raw = login_item({"https://example.com"}, "ana");
        raw.title = "Mail";
        raw.favorite = true;
        add_tag(raw, "imported");
        add_custom_field(raw, "Note", "x", CustomFieldKind::Text);
        // Called without a clock, so the wall clock is used and the creation time can only be
        // checked against a lower bound.
        auto item = finish_import_item(std::move(raw));
        ASSERT_TRUE(item.has_value());
        // The high half of byte 6 holds the UUID version, 4 for random ones. The top two bits of
        // byte 8 hold the variant and must be 10, which leaves 0x80 after masking with 0xC0.
        EXPECT_EQ(item->id.bytes[6] >> 4, 4);
        EXPECT_EQ(item->id.bytes[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(item->id).second) << "an identifier came twice";
        EXPECT_TRUE(item->favorite);
        EXPECT_EQ(texts(item->tags), std::vector<std::string>{"imported"});
        EXPECT_EQ(item->fields.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<Login>(item->content));
        EXPECT_EQ(std::get<Login>(item->content).username, "ana");
        EXPECT_FALSE(item->site_icon.has_value());
        EXPECT_GT(item->created_at, 1'700'000'000'000);  // the wall clock, not 0
    }
}

TEST(ImportCommon, AFailingRandomSourceIsAnErrorNotACrash) {
    // The object is not passed to the call. It acts by being alive in this scope, so it has to be
    // declared before the item is finished.
    vault::test::FailingRandom failing;
    ImportItem raw;
    raw.title = "Anything";
    // Finishing needs random bytes for the identifier. When there are none, the caller gets an
    // error value and no item.
    auto item = finish_import_item(std::move(raw), kNow);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error(), VaultError::Random);
}

}  // namespace
}  // namespace kestrava::vault::transfer
