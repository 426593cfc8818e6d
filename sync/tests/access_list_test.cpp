// The access-list records through both readers: the strict answer reader and the value reader.
#include "kestrava/sync/client/access_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::sync {
namespace {

using J = nlohmann::ordered_json;

// Checks which access-list bodies the two readers accept and where they differ. The builders
// return a complete body, and each test spoils a copy in one respect, so a refusal points at that
// change. decode_record reads the text directly, while by_value first parses it into a tree and
// then decodes the value. The same id serves for item, people, grantees and signers.
const std::string kId = "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf";

J entry() {
    return J{{"granteeType", "user"}, {"granteeId", kId},     {"permission", "edit"},
             {"itemKeyEpoch", 1},     {"granteeKeyEpoch", 1}, {"wrappedKey", "AAAA"},
             {"grantedBy", kId},      {"signature", "AAAA"},  {"owner", false}};
}

// A complete body with one entry and one person. It leaves out groups and spaces, which a list may
// lack.
J list() {
    J item{{"id", kId},
           {"owner", {{"type", "user"}, {"id", kId}}},
           {"version", 1},
           {"keyEpoch", 1},
           {"ciphertext", "AAAA"},
           {"authorId", kId},
           {"signature", "AAAA"},
           {"updatedAt", "2026-01-01T00:00:00Z"},
           {"access",
            {{"permission", "manage"},
             {"itemKeyEpoch", 1},
             {"granteeKeyEpoch", 1},
             {"wrappedKey", "AAAA"},
             {"grantedBy", kId},
             {"signature", "AAAA"}}}};
    J person{{"id", kId},
             {"email", "a@example.com"},
             {"identityEpoch", 1},
             {"encryptionPublicKey", "AAAA"},
             {"signingPublicKey", "AAAA"},
             {"identitySignature", "AAAA"}};
    return J{{"item", item}, {"entries", J::array({entry()})}, {"people", J::array({person})}};
}

// Leaves out "system" and "members"; the first test expects them to read as false and 0.
J circle() {
    return J{{"id", kId},
             {"name", "Ops"},
             {"keyEpoch", 2},
             {"publicKey", "AAAA"},
             {"publicKeySignature", "AAAA"},
             {"signedBy", kId}};
}

// Text that doesn't parse, or nests deeper than wire::kRecordDepth, becomes an invalid response.
// The tree and its root stay together in `v` until decoding is done.
SyncResult<AccessListJson> by_value(std::string_view text) {
    AnyJson v;
    auto root = vault::parse_json(text, v.tree, wire::kRecordDepth);
    if (!root) return std::unexpected(SyncError::invalid_response());
    v.root = *root;
    return decode_value<AccessListJson>(v);
}

// Each body goes through both readers against one expected result, so a rule changed in just one
// of them fails here.
TEST(AccessList, BothReadersAgreeOnTheRecordRules) {
    struct Case {
        const char* name;
        std::string body;
        bool reads;
    };
    J no_groups = list();
    J no_people = list();
    no_people.erase("people");
    // With no entries left, no grant could need a person, so the refusal rests on the missing
    // "people" alone.
    no_people["entries"] = J::array();
    J no_owner = list();
    no_owner["entries"][0].erase("owner");
    J with_circles = list();
    with_circles["groups"] = J::array({circle()});
    with_circles["spaces"] = J::array({circle()});
    J big_members = list();
    big_members["groups"] = J::array({circle()});
    // 4294967296 is one more than a 32-bit unsigned number holds; it must be refused, not wrapped
    // round to 0.
    big_members["groups"][0]["members"] = 4294967296ull;
    // Words the reader doesn't know are still read, so one unfamiliar permission doesn't cost the
    // whole list.
    J unknown_words = list();
    unknown_words["entries"][0]["permission"] = "own";
    unknown_words["entries"][0]["granteeType"] = "team";
    J empty_wrap = list();
    empty_wrap["entries"][0]["wrappedKey"] = "";
    // The first entry is still complete; the second has only its grantee type, and that is enough
    // to refuse the list.
    J bad_element = list();
    bad_element["entries"].push_back(J{{"granteeType", "user"}});
    const Case cases[] = {
        {"without groups and spaces", no_groups.dump(), true},
        {"without people", no_people.dump(), false},
        {"an entry without owner", no_owner.dump(), false},
        {"groups and spaces", with_circles.dump(), true},
        {"members above u32", big_members.dump(), false},
        {"unknown permission and grantee words", unknown_words.dump(), true},
        {"empty wrapped key", empty_wrap.dump(), true},
        {"one bad element", bad_element.dump(), false},
        {"only entries", R"({"entries":[]})", false},
        {"null", "null", false},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since both checks run on the same lines for each
        // body.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<AccessListJson>(c.body).has_value(), c.reads);
        EXPECT_EQ(by_value(c.body).has_value(), c.reads);
    }
    auto circles = decode_record<AccessListJson>(with_circles.dump());
    // Stops the test here if reading failed, because the lines below use the value.
    ASSERT_TRUE(circles.has_value());
    EXPECT_FALSE(circles->groups[0].system);
    EXPECT_EQ(circles->groups[0].members, 0u);
    EXPECT_TRUE(circles->spaces.size() == 1 && circles->groups.size() == 1);
    EXPECT_TRUE(decode_record<AccessListJson>(empty_wrap.dump())->entries[0].wrapped_key.empty());
}

TEST(AccessList, TrailingTextAndRepeatedKeys) {
    const std::string body = list().dump();
    // After the record only white space may follow: a newline passes, an "x" doesn't, and neither
    // does an empty text.
    EXPECT_FALSE(decode_record<AccessListJson>(body + "x").has_value());
    EXPECT_TRUE(decode_record<AccessListJson>(body + "\n").has_value());
    EXPECT_FALSE(decode_record<AccessListJson>("").has_value());

    // The same key twice in one grant: the strict reader refuses, the value reader takes the last.
    std::string twice = body;
    const std::string from = R"("permission":"edit")";
    // The pattern relies on dump() writing no spaces. It occurs once, in the entry, since the
    // item's own access says "manage"; if it were not found, replace would throw.
    twice.replace(twice.find(from), from.size(), R"("permission":"view","permission":"manage")");
    EXPECT_FALSE(decode_record<AccessListJson>(twice).has_value());
    auto folded = by_value(twice);
    ASSERT_TRUE(folded.has_value());
    EXPECT_EQ(folded->entries[0].permission, "manage");
}

// holds_entries asks only whether there is an object with "entries", not whether the record is
// complete: {"entries":[]} counts here, though both readers refuse it above.
TEST(AccessList, OnlyAnObjectWithEntriesCarriesAList) {
    struct Case {
        const char* body;
        bool entries;
    };
    const Case cases[] = {{"{}", false},
                          {R"({"ok":true})", false},
                          {R"({"entries":[]})", true},
                          {"null", false},
                          {"[1]", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        AnyJson v;
        // The result is used without a check, so each body in this table has to be valid JSON.
        v.root = *vault::parse_json(c.body, v.tree, wire::kRecordDepth);
        EXPECT_EQ(holds_entries(v), c.entries);
    }
}

}  // namespace
}  // namespace kestrava::sync
