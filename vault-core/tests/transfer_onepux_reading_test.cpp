// Reading the "export.data" document: strict JSON types, lenient presence, lists with and
// without holes, selection of entries, vault names passed on, and the entry index.
#include <gtest/gtest.h>

#include "kestrava/vault/transfer/onepux.hpp"
#include "transfer_import_fixtures.hpp"

namespace kestrava::vault::transfer::onepux {
namespace {

using test::kNow;

// An export of one account with the given vaults' JSON.
std::string export_of(const std::string& vaults) {
    // The argument is raw text placed between the brackets of the vaults list, so a caller can
    // pass several vaults joined by commas, or text that is wrong on purpose. Nothing is checked
    // or escaped here.
    return R"({"accounts":[{"vaults":[)" + vaults + "]}]}";
}
// Gives a single named vault whose items list is the given text. With just this one vault in an
// export, its name "V" does not reach the items as a tag.
std::string vault_of(const std::string& items) {
    return R"({"attrs":{"name":"V"},"items":[)" + items + "]}";
}

// Runs each text through the whole import. A null is a hole that may stand in items, sections,
// fields, loginFields and urls, but in accounts, vaults or tags it makes the document Invalid. A
// member that is missing or null takes its default, while one that holds the wrong JSON type
// refuses the whole document and not just its entry.
TEST(OnePuxReading, DocumentRulesDecideBetweenItemsAndInvalid) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> items;  // none: Invalid
        // Compared only for texts that are read; a case that expects Invalid never gets that far.
        std::uint64_t archived = 0;
    };
    const std::string login = R"({"uuid":"a","categoryUuid":"001","overview":{"title":"A"}})";
    // The cases that are read come first, the Invalid ones after the gap. Several work as pairs
    // around one boundary: 9223372036854775807 (2^63 - 1) is read and the next integer is refused,
    // and "archived" is left out while "Archived" is imported because the state is compared with
    // its case. Integers are judged by how they are written, so 1e3 is refused although it equals
    // 1000.
    const Case kCases[] = {
        {"empty object", "{}", 0},
        {"accounts null", R"({"accounts":null})", 0},
        {"white space after the value", "{}\n\t \r", 0},
        {"unlisted members skipped whatever they hold", R"({"x":[1,{"y":null}],"accounts":[{"attrs":7}]})",
         0},
        {"null item slot skipped and counted nowhere", export_of(vault_of("null," + login)), 1},
        {"archived left out and counted", export_of(vault_of(R"({"state":"archived"},)" + login)), 1, 1},
        {"Archived with a capital imported", export_of(vault_of(R"({"state":"Archived"})")), 1},
        {"null records read as defaults",
         export_of(R"({"attrs":null,"items":[{"details":null,"overview":null}]})"), 1},
        {"createdAt null reads as 0", export_of(vault_of(R"({"createdAt":null})")), 1},
        {"field value null is an empty map",
         export_of(vault_of(R"({"details":{"sections":[{"fields":[{"value":null},null]},null]}})")), 1},
        {"negative integers fit", export_of(vault_of(R"({"createdAt":-5,"favIndex":-9223372036854775808})")),
         1},
        {"largest signed integer fits", export_of(vault_of(R"({"updatedAt":9223372036854775807})")), 1},

        {"only null", "null", std::nullopt},
        {"only a string", R"("x")", std::nullopt},
        {"only a number", "1", std::nullopt},
        {"an array for the document", "[]", std::nullopt},
        {"trailing text", "{} x", std::nullopt},
        {"byte-order mark before", "\xEF\xBB\xBF{}", std::nullopt},
        {"not JSON", "{accounts:[]}", std::nullopt},
        {"null in accounts", R"({"accounts":[null]})", std::nullopt},
        {"null in vaults", R"({"accounts":[{"vaults":[null]}]})", std::nullopt},
        {"null in tags", export_of(vault_of(R"({"overview":{"tags":["a",null]}})")), std::nullopt},
        {"number in tags", export_of(vault_of(R"({"overview":{"tags":[1]}})")), std::nullopt},
        {"favIndex with a fraction", export_of(vault_of(R"({"favIndex":1.5})")), std::nullopt},
        {"createdAt with an exponent", export_of(vault_of(R"({"createdAt":1e3})")), std::nullopt},
        {"createdAt above the signed range", export_of(vault_of(R"({"createdAt":9223372036854775808})")),
         std::nullopt},
        {"createdAt as a string", export_of(vault_of(R"({"createdAt":"1700000000"})")), std::nullopt},
        {"uuid twice", export_of(vault_of(R"({"uuid":"a","uuid":"b"})")), std::nullopt},
        {"uuid as a number", export_of(vault_of(R"({"uuid":7})")), std::nullopt},
        {"guarded as a string",
         export_of(vault_of(R"({"details":{"sections":[{"fields":[{"guarded":"yes"}]}]}})")), std::nullopt},
        {"field value a string",
         export_of(vault_of(R"({"details":{"sections":[{"fields":[{"value":"x"}]}]}})")), std::nullopt},
        {"record as a string", export_of(vault_of(R"({"overview":"x"})")), std::nullopt},
        {"record as an array", export_of(vault_of(R"({"details":[]})")), std::nullopt},
        {"list as an object", export_of(R"({"items":{}})"), std::nullopt},
        {"password as a boolean", export_of(vault_of(R"({"details":{"password":true}})")), std::nullopt},
        {"items twice", export_of(R"({"items":[],"items":[]})"), std::nullopt},
        {"truncated", R"({"accounts":[)", std::nullopt},
    };
    for (const auto& c : kCases) {
        // Puts the case's name into every failure message below. It matters because all cases
        // share the same lines, and a failed ASSERT leaves the test, so the cases after it do not
        // run.
        SCOPED_TRACE(c.name);
        auto r = import_export_data(c.text, 0, kNow);
        if (!c.items) {
            // ASSERT and not EXPECT: error() may be read only when the result holds no value.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(import_error_of(r.error()), ImportError::Invalid);
            continue;
        }
        ASSERT_TRUE(r.has_value());
        // An archived entry is missing from this count and shows up in the next one. The text with
        // one archived entry and one login gives items 1 and archived 1.
        EXPECT_EQ(r->items.size(), *c.items);
        EXPECT_EQ(r->archived, c.archived);
    }
}

TEST(OnePuxReading, NestingIsLimitedTo128Levels) {
    // The field value sits at depth 13 (document, accounts, account, vaults, vault, items,
    // entry, details, sections, section, fields, field, value).
    auto nested = [](std::size_t levels) {
        // One array per level below the field value: nested(128) writes 115 brackets, and 13 + 115
        // = 128. The argument must be at least 14, since 13 would leave the member "a" without a
        // value and a smaller number would wrap round in the unsigned subtraction.
        std::string value(levels - 13, '[');
        value += std::string(levels - 13, ']');
        return export_of(
            vault_of(R"({"details":{"sections":[{"fields":[{"value":{"a":)" + value + "}}]}]}}"));
    };
    // The two calls stand on either side of the limit, so a change by one in either direction
    // fails the test. Going too deep counts as Invalid, not as TooLarge.
    EXPECT_TRUE(import_export_data(nested(128), 0, kNow).has_value());
    auto deep = import_export_data(nested(129), 0, kNow);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(import_error_of(deep.error()), ImportError::Invalid);
}

// Vaults are counted over all accounts together, and one without entries counts too. The single
// entry has no tags of its own, so whatever tags the item ends up with come from the vault name.
TEST(OnePuxReading, VaultNamesArePassedOnlyWhenThereIsMoreThanOneVault) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> tags;
    };
    const std::string entry = R"({"uuid":"a"})";
    // In the last case there are two vaults, so names would be passed on, but the vault that holds
    // the entry has no attrs and its name reads as empty.
    const Case kCases[] = {
        {"one account, one vault", export_of(R"({"attrs":{"name":"Home"},"items":[)" + entry + "]}"), {}},
        {"second vault without entries",
         export_of(R"({"attrs":{"name":"Home"},"items":[)" + entry + R"(]},{"attrs":{"name":"Empty"}})"),
         {"Home"}},
        {"two accounts with one vault each",
         R"({"accounts":[{"vaults":[{"attrs":{"name":"Home"},"items":[)" + entry +
             R"(]}]},{"vaults":[{"attrs":{"name":"Work"}}]}]})",
         {"Home"}},
        {"an empty vault name adds no tag", export_of(R"({"items":[)" + entry + R"(]},{})"), {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto r = import_export_data(c.text, 0, kNow);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->items.size(), 1u);
        std::vector<std::string> tags;
        // Copied into plain strings so that the whole list can be compared at once, which also
        // checks the order and that no extra tag is there.
        for (const auto& t : r->items[0].tags) tags.emplace_back(t.view());
        EXPECT_EQ(tags, c.tags);
    }
}

TEST(OnePuxReading, RecordsHoldWhatTheDocumentSays) {
    auto doc = read_export_data(export_of(vault_of(
        R"({"uuid":"u\u00e9","favIndex":3,"createdAt":1,"updatedAt":2,"state":"active","categoryUuid":"001",
            "details":{"loginFields":[null,{"value":" v ","name":"n","fieldType":"P","designation":null}],
                       "notesPlain":"  n  ","password":null,
                       "sections":[{"title":"S","fields":[{"title":"t","id":"i","guarded":true,"value":{"b":1,"a":2,"b":3}}]}]},
            "overview":{"title":" T ","url":"u","urls":[null,{"url":"x"}],"tags":["a","a"]}})")));
    ASSERT_TRUE(doc.has_value());
    // A reference into doc, which must therefore outlive it. The at() calls throw on a missing
    // element, which fails the test instead of reading out of bounds.
    const Entry& e = *doc->accounts.at(0).vaults.at(0).items.at(0);
    EXPECT_EQ(e.uuid, "u\xC3\xA9");
    EXPECT_EQ(e.fav_index, 3);
    EXPECT_EQ(e.created_at, 1);
    EXPECT_EQ(e.updated_at, 2);
    EXPECT_EQ(e.state, "active");
    EXPECT_EQ(e.category_uuid, "001");
    ASSERT_EQ(e.details.login_fields.size(), 1u);        // a hole is passed over, not kept
    EXPECT_EQ(e.details.login_fields[0]->value, " v ");  // nothing trimmed while reading
    // A null designation, like the null password below, stays distinct from an empty string: the
    // optional holds no value.
    EXPECT_FALSE(e.details.login_fields[0]->designation.has_value());
    EXPECT_EQ(e.details.notes_plain, "  n  ");
    EXPECT_FALSE(e.details.password.has_value());
    const Field& f = *e.details.sections.at(0)->fields.at(0);
    EXPECT_TRUE(f.guarded);
    ASSERT_TRUE(f.value.has_value());
    // Only the first member counts: it is kept with every value given under its name (the
    // later "b" counts); "a" is checked and dropped.
    ASSERT_EQ(doc->values.size(*f.value), 2u);
    // The field holds a handle, and its keys and values are looked up through doc->values. From
    // {"b":1,"a":2,"b":3} the pairs kept are b=1 at index 0 and b=3 at index 1. A repeated name is
    // thus allowed inside a field value, whereas a repeated uuid makes the document Invalid.
    EXPECT_EQ(doc->values.key(*f.value, 0), "b");
    EXPECT_EQ(doc->values.uint(doc->values.value(*f.value, 1)), 3u);
    EXPECT_EQ(e.overview.title, " T ");
    ASSERT_EQ(e.overview.urls.size(), 1u);
    // Equal tags are both kept at this stage; reading does not remove duplicates.
    EXPECT_EQ(e.overview.tags.size(), 2u);
}

// A document of small values that the reader would have to keep in great number: holes cost
// nothing, values of no use (a field value's later members) are checked and dropped, and
// records past what the text's size allows refuse the file as too large.
TEST(OnePuxReading, WhatIsKeptFollowsWhatIsUsed) {
    // Joins n copies with commas and leaves none at the end, since a trailing comma would make the
    // text invalid JSON: repeated("0", 3) gives "0,0,0".
    auto repeated = [](std::string_view piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            if (i) out += ',';
            out += piece;
        }
        return out;
    };
    // Large enough that the records outgrow what the text pays for: 200,000 copies of "{}" with
    // their commas are just 599,999 characters, yet each one asks for a full record.
    constexpr std::size_t kMany = 200'000;
    const std::string login = R"({"uuid":"a","categoryUuid":"001","overview":{"title":"A"}})";
    struct Case {
        const char* name;
        std::string text;
        std::optional<ImportLimit> limit;  // none: read, one item
    };
    // The first two texts hold as many small values as the others but are read, because holes are
    // not stored and "n" comes after the first member "concealed". The other three would need a
    // record for every "{}", at three different depths of the document.
    const Case kCases[] = {
        {"many holes", export_of(vault_of(repeated("null", kMany) + "," + login)), std::nullopt},
        {"a field value's later members",
         export_of(vault_of(
             R"({"categoryUuid":"001","details":{"sections":[{"fields":[{"value":{"concealed":"x","n":[)" +
             repeated("0", kMany) + "]}}]}]}}")),
         std::nullopt},
        {"many empty sections",
         export_of(vault_of(R"({"details":{"sections":[)" + repeated("{}", kMany) + "]}}")),
         ImportLimit::Values},
        {"many empty entries", export_of(vault_of(repeated("{}", kMany))), ImportLimit::Values},
        {"many vaults", R"({"accounts":[{"vaults":[)" + repeated("{}", kMany) + "]}]}", ImportLimit::Values},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto r = import_export_data(c.text, 0, kNow);
        if (!c.limit) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->items.size(), 1u);
        } else {
            ASSERT_FALSE(r.has_value());
            // Compares the complete error, so the limit that was hit has to match as well as the
            // TooLarge kind.
            EXPECT_EQ(r.error(), ImportFailure(ImportRefusal(ImportError::TooLarge, *c.limit)));
        }
    }
}

TEST(OnePuxReading, EntryIndexKeysByUuidWithTrimmedUsernameAndSites) {
    // Entry "a" has a login field without a designation before the designated one, a name followed
    // by U+3000 (a space outside ASCII), and a hole and a blank among its urls. The uuid "c"
    // occurs in both vaults.
    auto doc = read_export_data(export_of(
        vault_of(
            R"({"uuid":"a","details":{"loginFields":[{"value":"x"},{"designation":"username","value":"  Ana \u3000"},
                       {"designation":"username","value":"later"}]},
                     "overview":{"url":" fallback.example ","urls":[null,{"url":"  "},{"url":" one.example "},{"url":"two.example"}]}},
                    {"uuid":"","overview":{"url":"nowhere.example"}},
                    {"uuid":"b","details":{"loginFields":[{"designation":"username","value":""},{"designation":"username","value":"Bo"}]},
                     "overview":{"url":" fallback.example ","urls":[{"url":" "}]}},
                    {"uuid":"c","state":"archived","overview":{"title":"first c"}})") +
        "," +
        R"({"items":[{"uuid":"c","details":{"loginFields":[{"designation":"username","value":"second c"}]}}]})"));
    ASSERT_TRUE(doc.has_value());
    std::vector<Vault> vaults;
    // Moves the vaults out in document order, which decides which "c" wins. The ones left in doc
    // are moved from and must not be read afterwards.
    for (auto& v : doc->accounts[0].vaults) vaults.push_back(std::move(v));
    const EntryIndex index = build_1pux_entry_index(vaults);
    EXPECT_EQ(index.size(), 3u);  // the empty uuid is left out; the later "c" replaced the archived one
    EXPECT_EQ(index.at("a").username, "Ana");
    // The blank url is dropped after trimming. Two sites remain, so the entry's single "url" is
    // not used.
    ASSERT_EQ(index.at("a").sites.size(), 2u);
    EXPECT_EQ(index.at("a").sites[0], "one.example");
    EXPECT_EQ(index.at("a").sites[1], "two.example");
    EXPECT_EQ(index.at("b").username, "");  // the first designated field decides, even empty
    // Here the list has nothing but a blank, so the single "url" takes its place, trimmed as well.
    ASSERT_EQ(index.at("b").sites.size(), 1u);
    EXPECT_EQ(index.at("b").sites[0], "fallback.example");
    EXPECT_EQ(index.at("c").username, "second c");
}

TEST(OnePuxReading, AnArchivedEntryStillLinksASignIn) {
    // The archived entry is left out of the items but its Google site names the provider.
    const std::string text = export_of(vault_of(
        R"({"uuid":"g","state":"archived","details":{"loginFields":[{"designation":"username","value":"ana@gmail.com"}]},
            "overview":{"url":"https://accounts.google.com"}},
           {"uuid":"s","categoryUuid":"001","details":{"sections":[{"fields":[{"title":"Sign in with","value":{"linkedItem":"g"}}]}]}})"));
    // Entry "s" has no username or site, just a field value that names uuid "g". The link is
    // resolved through that uuid, so archived entries have to stay findable even though they give
    // no item.
    auto r = import_export_data(text, 0, kNow);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->archived, 1u);
    ASSERT_EQ(r->items.size(), 1u);
    // std::get throws if the item was given another kind of content, so this line also checks that
    // "s" became a Login.
    const auto& login = std::get<Login>(r->items[0].content);
    ASSERT_EQ(login.sign_ins.size(), 1u);
    EXPECT_EQ(login.sign_ins[0].provider, "google");
    // The account is the username of the linked entry "g", since "s" has none to offer.
    EXPECT_EQ(login.sign_ins[0].account, "ana@gmail.com");
}

}  // namespace
}  // namespace kestrava::vault::transfer::onepux
