// The tag scanner over the cases that matter: capitals, names that only start like the element,
// unquoted values, quotes and greater-than signs, repeats, references, and tags in comments.
#include <gtest/gtest.h>

#include "site_fetch/find_tags.hpp"
#include "site_fetch/scan_site_icons.hpp"

namespace kestrava::site_fetch {
namespace {

using Maps = std::vector<TagAttributes>;

// The whole result is compared, so a case fixes how many start tags are found, their order in the
// text and what each one holds. The calls pass the element name in lower case, and capitals in the
// text still match it.
TEST(FindTags, ReadsTheStartTagsOfOneElement) {
    struct Case {
        const char* name;
        std::string text;
        // One map per start tag found. {{}, {}} means two tags without attributes, while {} means
        // that no tag was found at all.
        Maps expected;
    };
    // Some values sit on a limit. &#x41; is hexadecimal and &#65; decimal for the same letter A,
    // and the plus sign in &#+66; is accepted and gives B. &#xD800; is the first surrogate and
    // &#x110000; lies one past the last code point, 10FFFF, so both stay as written. An unquoted
    // value runs on to white space or the end of the tag, which is why a.png/ keeps its slash.
    const Case cases[] = {
        {"capitals found, names lower-cased",
         R"(<LINK REL="Icon" HREF="A.png">)",
         {{{"rel", "Icon"}, {"href", "A.png"}}}},
        {"linkx is another element", "<linkx rel=icon href=x.png><link-x rel=icon>", {}},
        {"directly followed by / or >", "<link/><link>", {{}, {}}},
        {"unquoted value keeps the slash of />", "<link href=a.png/>", {{{"href", "a.png/"}}}},
        {"> inside quotes ends the tag", R"(<link href="a>b" rel=icon>)", {{{"href", "a"}}}},
        {"first of a repeated name wins", "<link rel=first REL=second>", {{{"rel", "first"}}}},
        {"no = gives the empty value", "<link async rel=icon>", {{{"async", ""}, {"rel", "icon"}}}},
        {"unterminated quote runs to the end of the tag",
         R"(<link href="abc rel=icon>)",
         {{{"href", "abc rel=icon"}}}},
        {"single quotes and spaces around =", "<link href = 'a b.png' >", {{{"href", "a b.png"}}}},
        {"references decoded",
         "<link href=\"&amp;&lt;&#x41;&#65;&nbsp;&gt;&quot;&apos;&#+66;\">",
         {{{"href", "&<AA >\"'B"}}}},
        {"unknown, far and surrogate references stay",
         "<link a=\"&copy;\" b=\"&amp-no-semicolon-here;\" c=\"&#xD800;\" d=\"&#x110000;\" e=\"&#;\">",
         {{{"a", "&copy;"},
           {"b", "&amp-no-semicolon-here;"},
           {"c", "&#xD800;"},
           {"d", "&#x110000;"},
           {"e", "&#;"}}}},
        {"a text ending right after the name gives no map", "<link rel=a><link", {{{"rel", "a"}}}},
        {"no closing > takes the rest", "<link rel=a", {{{"rel", "a"}}}},
        {"tags in comments and scripts found",
         "<!-- <link rel=icon href=c.png> --><script>x = '<link rel=icon href=s.png>'</script>",
         {{{"rel", "icon"}, {"href", "c.png"}}, {{"rel", "icon"}, {"href", "s.png"}}}},
        {"Unicode white space after the name and between attributes",
         "<link\xC2\xA0rel=icon\xE2\x80\x83href=u.png>",
         {{{"rel", "icon"}, {"href", "u.png"}}}},
        {"slashes and line breaks before attributes", "<link\n//rel=icon\r\n/>", {{{"rel", "icon"}}}},
        {"invalid UTF-8 inside a value is kept as given", "<link href=\"a\xFF\">", {{{"href", "a\xFF"}}}},
    };
    for (const auto& c : cases) {
        // All cases share one expectation line, so the trace is what tells which case failed. The
        // loop goes on after a failure.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_tags(c.text, "link"), c.expected);
    }
    // Shows that the element name is a parameter, and that a colon is kept inside a value.
    EXPECT_EQ(find_tags(R"(<META property="og:site_name" content="X">)", "meta"),
              (Maps{{{"property", "og:site_name"}, {"content", "X"}}}));
}

// A token needs two whole numbers with one x between them, in either case. The result is the
// larger side, so 192X180 gives 192.
TEST(ParseIconSize, TakesTheLargerSideOfAWxHToken) {
    struct Case {
        const char* token;
        // An empty optional means the token was refused, which differs from any number, zero
        // included.
        std::optional<std::uint32_t> size;
    };
    // Each side has to fit 32 bits: 4294967295 is the largest value that does, and one more
    // refuses the whole token. A leading plus is read, so +32x+48 gives 48, while a minus, a space
    // or a second x refuses the token.
    const Case cases[] = {
        {"16x16", 16},
        {"192X180", 192},
        {"+32x+48", 48},
        {"any", std::nullopt},
        {"32", std::nullopt},
        {"32x", std::nullopt},
        {"x32", std::nullopt},
        {"4294967295x1", 4294967295u},
        {"4294967296x1", std::nullopt},
        {"-1x2", std::nullopt},
        {"1x2x3", std::nullopt},
        {"1 x2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parse_icon_size(c.token), c.size);
    }
}

}  // namespace
}  // namespace kestrava::site_fetch
