/*
 * Pins down the JSON lines of the autofill exchange in both directions and the site worked out
 * from a request. Requests go through parse_autofill_request, which yields a typed value or
 * nothing. Replies are written by reply_line as one line ending in a newline, and read_reply turns
 * such a line, without its newline, back into an answer. request_site then takes the raw site
 * texts and an optional passkey request and picks one origin. Most checks are tables, so a new
 * rule is usually one more row.
 */
#include "kestrava/autofill/messages.hpp"

#include <gtest/gtest.h>

#include "kestrava/autofill/site.hpp"

namespace kestrava::autofill {
namespace {

struct RequestCase {
    const char* line;
    bool valid;
};

TEST(AutofillRequest, GrammarTable) {
    // Known members are strict and unknown ones are not: a second "item" refuses the line, a
    // second "extra" does not. Null counts as absent where a member is optional, so a pick accepts
    // "item":null while a fill, which needs its item, refuses it. For "show" the other members are
    // not checked at all, and the type is matched with its letter case.
    const RequestCase cases[] = {
        {R"({"type":"pick"})", true},
        {R"(  {"code":true,"item":"x","type":"fill"} )"
         "\r\n",
         true},
        {R"({"type":"fill"})", false},
        {R"({"type":"pick","item":null})", true},
        {R"({"type":"fill","item":null})", false},
        {R"({"type":"pick","code":1})", false},
        {R"({"type":"pick","code":"true"})", false},
        {R"({"type":"pick","code":null})", false},
        {R"({"type":"pick","sites":null})", false},
        {R"({"type":"pick","sites":["a",1]})", false},
        {R"({"type":"show","sites":["x"]})", true},
        {R"({"type":"show","code":7})", true},
        {R"({"type":"Fill","item":"x"})", false},
        {R"({"type":"pick","passkey":{"rp_id":"a.com","client_data_hash":"AA=="}})", true},
        {R"({"type":"pick","passkey":{"rp_id":"a.com"}})", false},
        {R"({"type":"pick","passkey":{"rp_id":"a.com","client_data_hash":"x","rp_id":"b"}})", false},
        {R"({"type":"fill","item":"a","item":"b"})", false},
        {R"({"type":"fill","item":"a","extra":1,"extra":2})", true},
        {R"({"type":"pick","type":"pick"})", false},
        {R"({"sites":[]})", false},
        {R"({"type":null})", false},
        {R"("pick")", false},
        {R"({"type":"pick"} x)", false},
        {R"({"type":"pick"}{})", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_autofill_request(c.line).has_value(), c.valid) << c.line;
}

TEST(AutofillRequest, ReadsMembersOfEachKind) {
    auto pick = parse_autofill_request(
        R"({"type":"pick","sites":[" example.com "],"code":true,"item":"id","passkey":{"rp_id":"r.com","client_data_hash":"h","allowed":["a","b"],"more":0}})");
    // The hash "h" is not valid Base64, yet the request parses: the parser takes the text as it is
    // and does not decode it.
    ASSERT_TRUE(pick);
    const auto& p = std::get<PickRequest>(*pick);
    EXPECT_EQ(p.sites, std::vector<std::string>{" example.com "});  // not trimmed here
    EXPECT_TRUE(p.code);
    EXPECT_EQ(p.item, "id");
    ASSERT_TRUE(p.passkey);
    EXPECT_EQ(p.passkey->allowed, (std::vector<std::string>{"a", "b"}));

    auto bare = parse_autofill_request(R"({"type":"pick"})");
    // A pick with nothing but its type must equal a default-built request, so absent members keep
    // their default values.
    EXPECT_EQ(std::get<PickRequest>(*bare), PickRequest{});
    auto fill = parse_autofill_request(R"({"item":"x","type":"fill"})");
    EXPECT_EQ(std::get<FillRequest>(*fill), (FillRequest{"x", std::nullopt, false}));
}

TEST(AutofillReply, LinesAndEscaping) {
    EXPECT_EQ(reply_line(LockedAnswer{}).view(), "{\"type\":\"locked\"}\n");
    EXPECT_EQ(reply_line(CancelledAnswer{}).view(), "{\"type\":\"cancelled\"}\n");
    EXPECT_EQ(reply_line(CodeAnswer{"123456"}).view(), "{\"type\":\"code\",\"code\":\"123456\"}\n");
    EXPECT_EQ(reply_line(PasswordAnswer{"a\"b\tc", "p\xc3\xa9/\\\x01"}).view(),
              "{\"type\":\"password\",\"user\":\"a\\\"b\\tc\",\"password\":\"p\xc3\xa9/\\\\\\u0001\"}\n");
    // Empty members are still written, in this fixed order, rather than left out.
    EXPECT_EQ(
        reply_line(PasskeyAnswer{}).view(),
        "{\"type\":\"passkey\",\"rp_id\":\"\",\"user_name\":\"\",\"user_handle\":\"\",\"credential_id\":\"\","
        "\"authenticator_data\":\"\",\"signature\":\"\",\"client_data_hash\":\"\"}\n");
}

TEST(AutofillReply, RoundTripsThroughTheProgramsReader) {
    const auto line = reply_line(PasswordAnswer{"me\n\"x\"", "p\\w\r\b\f"});
    // The final newline ends the line and is not part of the JSON, so it is cut off before
    // reading.
    auto reading = read_reply(line.view().substr(0, line.size() - 1));
    ASSERT_FALSE(reading.failed);
    const auto& p = std::get<PasswordAnswer>(reading.answer);
    EXPECT_EQ(p.user, "me\n\"x\"");
    EXPECT_EQ(p.password, "p\\w\r\b\f");
}

TEST(AutofillReply, ProgramReadingTable) {
    struct Case {
        const char* line;
        bool failed;
        std::size_t kind;  // index in Answer
    };
    // Two outcomes are kept apart. A line of the wrong shape, such as a number for "user" or no
    // "type" at all, sets `failed`. A well-formed line that gives no usable answer, such as an
    // unknown type or a missing member, reads as cancelled, index 4. In these raw strings "A\nA=="
    // holds a JSON escape, so the signature decodes to text with a real line break in it, and that
    // too ends as cancelled.
    const Case cases[] = {
        {R"({"type":"locked"})", false, 3},
        {R"({"type":"cancelled"})", false, 4},
        {R"({"type":"other"})", false, 4},
        {R"({"type":"password","password":"p"})", false, 4},
        {R"({"type":"password","user":"u","password":"p","extra":1})", false, 0},
        {R"({"type":"password","user":3,"password":"p"})", true, 4},
        {R"({"type":"password","user":null,"password":"p"})", false, 4},
        {R"({"type":"code"})", false, 4},
        {R"({"type":"code","code":"1"})", false, 2},
        {R"({"type":"passkey","rp_id":"r","user_handle":"AA==","credential_id":"AA==","authenticator_data":"AA==","signature":"AA==","client_data_hash":"AA=="})",
         false, 1},
        {R"({"type":"passkey","rp_id":"r","user_handle":"AA==","credential_id":"AA==","authenticator_data":"AA==","signature":"A\nA==","client_data_hash":"AA=="})",
         false, 4},
        {R"([])", true, 4},
        {R"({"user":"u"})", true, 4},
        {R"({"type":1})", true, 4},
    };
    for (const auto& c : cases) {
        const auto r = read_reply(c.line);
        EXPECT_EQ(r.failed, c.failed) << c.line;
        // The index ties this table to the order of the alternatives in Answer: password, passkey,
        // code, locked, cancelled. Reordering them breaks the rows. A failed reading must still
        // hold the cancelled answer.
        EXPECT_EQ(r.answer.index(), c.kind) << c.line;
    }
}

TEST(AutofillSite, DerivationTable) {
    struct Case {
        std::vector<std::string> sites;
        bool passkey;
        const char* origin;  // "" for none
    };
    // The first site that can be read wins: "a b" and "" are passed over for "second.org". A
    // missing scheme becomes https, while a given scheme and port are kept. The passkey's rp_id is
    // the fallback when no site is usable, and without either there is no origin.
    const Case cases[] = {
        {{"  example.com  "}, false, "https://example.com"},
        {{"http://a.example:8080/login?x=1"}, false, "http://a.example:8080"},
        {{"a b", "", "second.org"}, false, "https://second.org"},
        {{"localhost:3000"}, false, "https://localhost:3000"},
        {{}, true, "https://rp.example"},
        {{"a b"}, true, "https://rp.example"},
        {{}, false, ""},
    };
    for (const auto& c : cases) {
        std::optional<PasskeyAsk> ask;
        if (c.passkey) ask = PasskeyAsk{"rp.example", "AA==", {}};
        const auto site = request_site(c.sites, ask);
        EXPECT_EQ(site ? std::string(site->origin().view()) : std::string(), c.origin);
    }
}

}  // namespace
}  // namespace kestrava::autofill
