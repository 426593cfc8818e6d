// Object members as the strict reader reads them: every spelling of a key and of the tokens
// around it gives the same members, and every fault near a key its exact message and place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::vault {
namespace {

// The keys of the text's top object, or its error as text.
std::string read_keys(std::string_view text) {
    // The tree is declared first because parse_json writes the members into it, and the returned
    // root is the argument by which size() and key() find the top object.
    JsonTree tree;
    auto root = parse_json(text, tree);
    if (!root) return "error: " + root.error().to_string();
    std::string keys;
    // The brackets keep empty keys and boundaries visible: two empty keys give `[][]`, while an
    // empty object gives an empty string. Keys come out by member index, so duplicates and order
    // show too, but keys of nested objects do not.
    for (std::size_t m = 0; m < tree.size(*root); ++m) keys += "[" + std::string(tree.key(*root, m)) + "]";
    return keys;
}

TEST(JsonReaderKeys, EverySpellingOfAMemberReadsTheSame) {
    struct Case {
        const char* name;
        std::string text;
        // Null in the long-key row, where the comparison below builds the expected forty letters
        // instead.
        const char* keys;
    };
    const Case cases[] = {
        {"compact", R"({"a":1,"bc":[],"d":{"e":null}})", "[a][bc][d]"},
        {"white space everywhere", " {\n\t\"a\" :1 ,\r\n \"bc\": [ ] ,\"d\" : { \"e\" : null } } ",
         "[a][bc][d]"},
        {"space before the colon only", R"({"a" :1,"bc":[],"d":{}})", "[a][bc][d]"},
        {"space after the comma only", R"({"a":1, "bc":[], "d":{}})", "[a][bc][d]"},
        {"escaped letters", R"({"\u0061":1,"b\u0063":[],"\u0064":{}})", "[a][bc][d]"},
        {"escaped quotation mark and solidus", R"({"a\"b":1,"c\/d":2,"e\\":3})", "[a\"b][c/d][e\\]"},
        {"two-byte UTF-8", "{\"\xC3\xA9t\xC3\xA9\":1}", "[\xC3\xA9t\xC3\xA9]"},
        {"surrogate pair escape", R"({"\ud83d\udd11":1})", "[\xF0\x9F\x94\x91]"},
        {"duplicate keys kept", R"({"a":1,"a":2})", "[a][a]"},
        {"empty key", R"({"":1,"":2})", "[][]"},
        {"long key", "{\"" + std::string(40, 'k') + "\":1}", nullptr},
        {"empty object", "{}", ""},
        {"empty object with space", "{ }", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_keys(c.text), c.keys ? std::string(c.keys) : "[" + std::string(40, 'k') + "]");
    }
}

TEST(JsonReaderKeys, FaultsNearAKeyAreNamedWhereTheyAre) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // The column is the count of bytes before the fault on its line: in `{"a":1,}` the closing
    // brace has seven bytes before it, so column 7, and a newline starts the count again. Text
    // that ends early reports its own length, and a bad escape counts its letter as read, so
    // `{"\q` gives 4.
    const Case cases[] = {
        {"trailing comma", R"({"a":1,})", "trailing comma at line 1 column 7"},
        {"trailing comma after space", "{\"a\":1 ,\n }", "trailing comma at line 2 column 1"},
        {"double comma", R"({"a":1,,"b":2})", "key must be a string at line 1 column 7"},
        {"no comma", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 7"},
        {"no colon", R"({"a" 1})", "expected `:` at line 1 column 5"},
        {"colon missing at the end", R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {"end after the comma", R"({"a":1,)", "EOF while parsing an object at line 1 column 7"},
        {"end after the colon", R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {"key not ended", R"({"ab)", "EOF while parsing a string at line 1 column 4"},
        {"number as key", R"({1:2})", "key must be a string at line 1 column 1"},
        {"bare word as key", R"({"a":1,b:2})", "key must be a string at line 1 column 7"},
        {"control character in a key", "{\"a\x01\":1}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"invalid UTF-8 in a key", "{\"a\xFF\":1}", "invalid unicode code point at line 1 column 3"},
        {"overlong UTF-8 in a key", "{\"\xC0\xAF\":1}", "invalid unicode code point at line 1 column 2"},
        {"lone low surrogate in a key", R"({"\udd11":1})",
         "lone leading surrogate in hex escape at line 1 column 8"},
        {"high surrogate alone in a key", R"({"\ud83d":1})",
         "unexpected end of hex escape at line 1 column 8"},
        {"bad escape in a key", R"({"\q":1})", "invalid escape at line 1 column 4"},
        {"colon then the end of the object", R"({"a":})", "expected value at line 1 column 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful read yields bracketed keys or nothing, so the prefix keeps it from matching
        // an expected fault.
        EXPECT_EQ(read_keys(c.text), std::string("error: ") + c.error);
    }
}

}  // namespace
}  // namespace kestrava::vault
