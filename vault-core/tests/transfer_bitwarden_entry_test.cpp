// Reading one Bitwarden export item: JSON types per field kind, repeated keys, the record
// forms, the extras map and its byte-ordered listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrava/vault/transfer/bitwarden_entry.hpp"

namespace kestrava::vault::transfer::bitwarden {
namespace {

// Reads `json` as one entry that must fill the whole text.
std::expected<Entry, JsonError> read(std::string_view json, JsonTree& values) {
    JsonReader reader(json);
    auto entry = read_bitwarden_entry(reader, values);
    if (entry) {
        if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    }
    return entry;
}

TEST(BitwardenEntry, TypesAndFormsThatFail) {
    struct Case {
        const char* name;
        const char* json;
    };
    const Case kCases[] = {
        {"type above 255", R"({"type":256})"},
        {"negative type", R"({"type":-1})"},
        {"type with a fraction", R"({"type":1.0})"},
        {"type as a string of digits", R"({"type":"3"})"},
        {"null type", R"({"type":null})"},
        {"custom field type above 255", R"({"fields":[{"type":256}]})"},
        {"custom field type as a string", R"({"fields":[["n","v","1"]]})"},
        {"custom field null type", R"({"fields":[{"type":null}]})"},
        {"favorite as a string", R"({"favorite":"true"})"},
        {"name twice", R"({"name":"a","name":"b"})"},
        {"name twice, the first null", R"({"name":null,"name":"b"})"},
        {"a nested key twice", R"({"login":{"username":"a","username":null}})"},
        {"name as a number", R"({"name":1})"},
        {"login as a string", R"({"login":"x"})"},
        {"login array of six elements", R"({"login":[[],"u","p","t",[],"more"]})"},
        {"null element of uris", R"({"login":{"uris":[null]}})"},
        {"string element of fields", R"({"fields":["x"]})"},
        {"uris as an object", R"({"login":{"uris":{}}})"},
        {"expMonth as a number", R"({"card":{"expMonth":3}})"},
        {"extra member with malformed JSON", R"({"x":[1,]})"},
        {"skipped nested member with malformed JSON", R"({"login":{"zz":{"a" 1}}})"},
        {"not an object", R"(["name"])"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        JsonTree values;
        auto entry = read(c.json, values);
        ASSERT_FALSE(entry.has_value());
        EXPECT_GT(entry.error().line, 0u);
    }
}

TEST(BitwardenEntry, EmptyObjectTakesEveryDefault) {
    JsonTree values;
    auto entry = read("{}", values);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->type, 0);
    EXPECT_TRUE(entry->name.empty() && entry->notes.empty());
    EXPECT_FALSE(entry->favorite);
    EXPECT_FALSE(entry->folder_id || entry->login || entry->card || entry->identity || entry->ssh_key);
    EXPECT_FALSE(entry->creation_date || entry->revision_date);
    EXPECT_TRUE(entry->fields.empty() && entry->extras.members.empty());
}

TEST(BitwardenEntry, ValuesByKind) {
    JsonTree values;
    auto entry = read(R"({"type":3,"name":" Bank ","favorite":null,"folderId":"","notes":null,
        "fields":[{"name":"PIN","value":"1","type":1},["n",null],[]],
        "card":{"expMonth":"03","expYear":null},"revisionDate":"2024-01-01"})",
                      values);
    ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
    EXPECT_EQ(entry->type, 3);
    EXPECT_EQ(entry->name.view(), " Bank ");
    EXPECT_FALSE(entry->favorite);
    ASSERT_TRUE(entry->folder_id.has_value());  // present and empty, not absent
    EXPECT_TRUE(entry->folder_id->empty());
    ASSERT_EQ(entry->fields.size(), 3u);
    EXPECT_EQ(entry->fields[0].type, 1);
    EXPECT_EQ(entry->fields[1].name.view(), "n");
    EXPECT_TRUE(entry->fields[1].value.empty());
    EXPECT_EQ(entry->fields[2].type, 0);
    ASSERT_TRUE(entry->card.has_value());
    EXPECT_EQ(entry->card->exp_month.view(), "03");
    EXPECT_TRUE(entry->card->exp_year.empty());
    EXPECT_EQ(entry->revision_date->view(), "2024-01-01");
}

TEST(BitwardenEntry, LoginForms) {
    struct Case {
        const char* name;
        const char* json;
        bool has_login;
        std::vector<std::string> uris;
        std::string username;
    };
    const Case kCases[] = {
        {"absent", R"({})", false, {}, ""},
        {"null", R"({"login":null})", false, {}, ""},
        {"empty object", R"({"login":{}})", true, {}, ""},
        {"empty array", R"({"login":[]})", true, {}, ""},
        {"two elements by position", R"({"login":[[{"uri":"a"}],"ana"]})", true, {"a"}, "ana"},
        {"null uris", R"({"login":{"uris":null}})", true, {}, ""},
        {"uri null, uri by position, other keys skipped",
         R"({"login":{"uris":[{"uri":null},["b"],{"match":[1,{"x":2}],"uri":"c"}]}})",
         true,
         {"", "b", "c"},
         ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        JsonTree values;
        auto entry = read(c.json, values);
        ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
        ASSERT_EQ(entry->login.has_value(), c.has_login);
        if (!c.has_login) continue;
        std::vector<std::string> uris;
        for (const auto& u : entry->login->uris) uris.emplace_back(u.uri.view());
        EXPECT_EQ(uris, c.uris);
        EXPECT_EQ(entry->login->username.view(), c.username);
        EXPECT_TRUE(entry->login->password.empty() && entry->login->totp.empty());
        EXPECT_TRUE(entry->login->fido2_credentials.empty());
    }
}

TEST(BitwardenEntry, PasskeyCounterAndOptionalTexts) {
    JsonTree values;
    auto entry = read(R"({"login":{"fido2Credentials":[
        {"counter":"7","userHandle":null},
        {"counter":7,"userHandle":""},
        {"userName":"ana"}]}})",
                      values);
    ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
    const auto& creds = entry->login->fido2_credentials;
    ASSERT_EQ(creds.size(), 3u);
    ASSERT_TRUE(creds[0].counter.has_value());
    EXPECT_EQ(values.kind(*creds[0].counter), JsonTree::Kind::String);
    EXPECT_EQ(values.text(*creds[0].counter), "7");
    EXPECT_FALSE(creds[0].user_handle.has_value());
    ASSERT_TRUE(creds[1].counter.has_value());
    EXPECT_EQ(values.kind(*creds[1].counter), JsonTree::Kind::Uint);
    ASSERT_TRUE(creds[1].user_handle.has_value());
    EXPECT_TRUE(creds[1].user_handle->empty());
    EXPECT_FALSE(creds[2].counter.has_value());
    EXPECT_EQ(creds[2].user_name->view(), "ana");
}

TEST(BitwardenEntry, ExtrasKeepFirstPlaceAndLastValue) {
    JsonTree values;
    auto entry = read(R"({"x":1,"Name":"kept aside","y":[true],"x":{"a":"b"},"secureNote":null})", values);
    ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
    EXPECT_TRUE(entry->name.empty());  // "Name" is not "name"
    const auto& members = entry->extras.members;
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].first.view(), "x");
    EXPECT_EQ(values.kind(members[0].second), JsonTree::Kind::Object);
    EXPECT_EQ(members[1].first.view(), "Name");
    EXPECT_EQ(values.text(members[1].second), "kept aside");
    EXPECT_EQ(members[2].first.view(), "y");
    EXPECT_EQ(members[3].first.view(), "secureNote");
    EXPECT_EQ(values.kind(members[3].second), JsonTree::Kind::Null);
}

TEST(BitwardenEntry, SortedMapEntriesInByteOrder) {
    JsonTree values;
    JsonReader reader(R"({"b":1,"ab":2,"a":3,"\u00e9":4,"B":5,"b":6})");
    auto object = reader.read_value(values);
    ASSERT_TRUE(object.has_value());
    const JsonMap map = json_object_map(values, *object);
    std::vector<std::string> keys;
    std::vector<std::uint64_t> numbers;
    for (const auto& [key, value] : sorted_map_entries(map)) {
        keys.emplace_back(key);
        numbers.push_back(values.uint(value));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{5, 3, 2, 6, 4}));
}

}  // namespace
}  // namespace kestrava::vault::transfer::bitwarden
