// Address suggestions, address lookups and the feedback report against the stand-in: the exact
// bodies sent, how each answer reads, and the one retry after a lapsed session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_server_fixture.hpp"
#include "i18n/translations.hpp"
#include "profile/feedback.hpp"
#include "profile/places.hpp"

namespace kestrava::account {
namespace {

using testing::scripted;
using testing::ServiceFixture;

// One fixed value for the whole suite, so an expected body can be put together from the same text
// that was passed in.
constexpr std::string_view kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";

class PlacesTest : public ServiceFixture {
  protected:
    // Bodies of the logged requests to `path`, in order.
    std::vector<std::string> bodies(std::string_view method, std::string_view path) const {
        std::vector<std::string> out;
        for (const auto& r : standin->requests()) {
            std::string_view t = r.target;
            // The log may hold the target with a leading slash, while the tests write paths
            // without one: "/v1/feedback" is compared as "v1/feedback". The empty check comes
            // first because front() on an empty view is undefined.
            if (!t.empty() && t.front() == '/') t.remove_prefix(1);
            // The match is on the whole target, so a request with a query string after the path
            // would not be counted.
            if (r.method == method && t == path) out.push_back(r.body);
        }
        return out;
    }
};

TEST_F(PlacesTest, BodiesKeepMemberOrderLanguageAndTheTypedTextAsGiven) {
    auto list = profile::fetch_place_suggestions(*state, "  Av. Paulista", std::string(kSession), "pt-BR");
    ASSERT_TRUE(list) << list.error().diagnostic();
    auto address = profile::fetch_place_address(*state, "place-1", std::string(kSession), "en");
    (void)address;
    // Comparing the whole list also fixes the number of requests: a second, repeated call would
    // fail here even with the right body. The two leading spaces must survive, so trimming the
    // input anywhere on the way breaks this.
    EXPECT_EQ(bodies("POST", "v1/places/suggest"),
              std::vector<std::string>{R"({"input":"  Av. Paulista","session":")" + std::string(kSession) +
                                       R"(","language":"pt-BR"})"});
    EXPECT_EQ(bodies("POST", "v1/places/address"),
              std::vector<std::string>{R"({"id":"place-1","session":")" + std::string(kSession) +
                                       R"(","language":"en"})"});
}

TEST_F(PlacesTest, LanguageFollowsTheInterface) {
    // The locale is set without naming any object, so it would outlast this test. It is put back
    // at the end, and the loop uses EXPECT rather than ASSERT so that a mismatch cannot return
    // before that.
    const std::string before = i18n::current_locale();
    struct Case {
        const char* locale;
        const char* language;
    };
    // "pt_PT" covers two things at once, the underscore spelling and a region other than Brazil,
    // and still gives "pt-BR". "de-CH" shows a language that is neither Portuguese nor English
    // falling back to "en".
    for (const Case c :
         {Case{"pt-BR", "pt-BR"}, Case{"pt_PT", "pt-BR"}, Case{"en", "en"}, Case{"de-CH", "en"}}) {
        SCOPED_TRACE(c.locale);
        i18n::set_current_locale(c.locale);
        EXPECT_EQ(profile::place_language(), c.language);
    }
    i18n::set_current_locale(before);
}

TEST_F(PlacesTest, SuggestionAnswers) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        std::optional<std::vector<profile::PlaceSuggestion>> expected;  // none: the layer's failure
        // Read when `expected` is none; the rows that succeed leave it empty.
        const char* code;
    };
    // An expected suggestion is written id, main, secondary, whatever order the JSON has. An
    // absent `secondary` reads as empty text, but a null one makes the whole answer invalid, as
    // does a missing `main` or a repeated `id`. An empty list is a success and differs from the
    // failure marked by nullopt.
    const Case cases[] = {
        {"empty list", 200, R"({"suggestions":[]})", std::vector<profile::PlaceSuggestion>{}, ""},
        {"secondary absent", 200, R"({"suggestions":[{"main":"Rua A","id":"p1"}]})",
         std::vector<profile::PlaceSuggestion>{{"p1", "Rua A", ""}}, ""},
        {"order kept, unknown skipped", 200,
         R"({"x":1,"suggestions":[{"id":"b","main":"B","secondary":"s"},{"id":"a","main":"A","more":[1]}]})",
         std::vector<profile::PlaceSuggestion>{{"b", "B", "s"}, {"a", "A", ""}}, ""},
        {"main absent", 200, R"({"suggestions":[{"id":"p1","secondary":"x"}]})", std::nullopt,
         "invalid_response"},
        {"secondary null", 200, R"({"suggestions":[{"id":"p1","main":"m","secondary":null}]})", std::nullopt,
         "invalid_response"},
        {"id twice", 200, R"({"suggestions":[{"id":"p1","id":"p2","main":"m"}]})", std::nullopt,
         "invalid_response"},
        {"no content", 204, "", std::nullopt, "invalid_response"},
        {"refused", 429, R"({"error":"rate_limited"})", std::nullopt, "rate_limited"},
        {"refused without error object", 500, "oops", std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A scripted answer serves one request, so each case scripts one and makes one call; an
        // answer left over would be taken by the next case.
        standin->script(scripted("POST", "v1/places/suggest", c.status, c.body));
        auto got = profile::fetch_place_suggestions(*state, "Rua", std::string(kSession), "en");
        if (c.expected) {
            ASSERT_TRUE(got) << got.error().diagnostic();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got);
            // A refusal carries the code from the error object. "oops" with status 500 has no such
            // object, so the code becomes "unknown".
            EXPECT_EQ(got.error(), CallError::of_code(c.code));
        }
    }
}

TEST_F(PlacesTest, AddressAnswers) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        // None means failure of whatever kind; unlike the suggestions table, this one does not pin
        // the code.
        std::optional<profile::PlaceAddress> expected;
    };
    // The expected members stand in the order line1, district, city, region, postalCode, country,
    // countryCode. Those absent from the JSON become empty text, so the second case has five empty
    // members, or rather every one but line1 and city. A null city is not taken as absent: it
    // refuses the answer.
    const Case cases[] = {
        {"all members", 200,
         R"({"address":{"line1":"Av. Paulista, 1000","district":"Bela Vista","city":"São Paulo","region":"SP",)"
         R"("postalCode":"01310-100","country":"Brasil","countryCode":"BR"}})",
         profile::PlaceAddress{"Av. Paulista, 1000", "Bela Vista", "São Paulo", "SP", "01310-100", "Brasil",
                               "BR"}},
        {"district and country code absent", 200, R"({"address":{"line1":"1 Main St","city":"Springfield"}})",
         profile::PlaceAddress{"1 Main St", "", "Springfield", "", "", "", ""}},
        {"address absent", 200, R"({"place":{}})", std::nullopt},
        {"city null", 200, R"({"address":{"line1":"x","city":null}})", std::nullopt},
        {"no content", 204, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin->script(scripted("POST", "v1/places/address", c.status, c.body));
        auto got = profile::fetch_place_address(*state, "p1", std::string(kSession), "en");
        if (c.expected) {
            ASSERT_TRUE(got) << got.error().diagnostic();
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

// The source returns a future of an optional, so the caller learns that there is no answer but not
// why: a 503 and an unreadable 204 look the same.
TEST_F(PlacesTest, PlaceSourceGivesNothingForEveryFailureAndTheAnswerOtherwise) {
    profile::ServicePlaceSource source(state);
    standin->script(
        scripted("POST", "v1/places/suggest", 200, R"({"suggestions":[{"id":"p1","main":"Av. Paulista"}]})"));
    auto found = source.suggest_addresses("Paulista", std::string(kSession));
    // Waiting before the next script call keeps the answers in step with the requests, which run
    // behind a future.
    found.waitForFinished();
    ASSERT_TRUE(found.result().has_value());
    EXPECT_EQ(*found.result(), (std::vector<profile::PlaceSuggestion>{{"p1", "Av. Paulista", ""}}));

    standin->script(scripted("POST", "v1/places/suggest", 503, R"({"error":"unavailable"})"));
    auto refused = source.suggest_addresses("Paulista", std::string(kSession));
    refused.waitForFinished();
    EXPECT_FALSE(refused.result().has_value());

    standin->script(scripted("POST", "v1/places/address", 204, ""));
    auto empty = source.look_up_address("p1", std::string(kSession));
    empty.waitForFinished();
    EXPECT_FALSE(empty.result().has_value());
}

TEST_F(PlacesTest, FeedbackBodyIsExactAndItsTextArrivesUnchanged) {
    // Holds each kind of character that could be changed on the way: quotes, a backslash, a
    // newline and one character of four UTF-8 bytes.
    const std::string text = "He said \"hi\" \\ then\nleft \xF0\x9F\x98\x80";
    auto report = std::make_shared<const profile::FeedbackReport>(
        profile::FeedbackReport{text, "0.9.0", "linux 12 (x86_64)"});
    auto sent = profile::submit_feedback(*state, report);
    ASSERT_TRUE(sent) << sent.error().diagnostic();
    const auto logged = bodies("POST", "v1/feedback");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "{\"description\":\"He said \\\"hi\\\" \\\\ then\\nleft \xF0\x9F\x98\x80\","
              "\"appVersion\":\"0.9.0\",\"os\":\"linux 12 (x86_64)\"}");
    // Parsing the body again shows that the escapes stand for the very text that was given,
    // independently of the literal above.
    const auto decoded = nlohmann::json::parse(logged[0]);
    EXPECT_EQ(decoded["description"].get<std::string>(), text);
}

TEST_F(PlacesTest, FeedbackAnswers) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        std::optional<CallError> error;
    };
    // A report needs no data back, so 204, an empty object and null all count as sent. The status
    // matters for an empty body: with 204 it is a success, with 200 it is "invalid_response".
    const Case cases[] = {
        {"no content", 204, "", std::nullopt},
        {"empty object", 200, "{}", std::nullopt},
        {"null", 200, "null", std::nullopt},
        {"empty body", 200, "", CallError::of_code("invalid_response")},
        {"not json", 200, "ok", CallError::of_code("invalid_response")},
        {"refused", 429, R"({"error":"rate_limited"})", CallError::of_code("rate_limited")},
    };
    auto report = std::make_shared<const profile::FeedbackReport>(
        profile::FeedbackReport{"hi", "0.9.0", "linux (x86_64)"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin->script(scripted("POST", "v1/feedback", c.status, c.body));
        auto got = profile::submit_feedback(*state, report);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
        } else {
            EXPECT_TRUE(got) << got.error().diagnostic();
        }
    }
}

TEST_F(PlacesTest, FeedbackAfterALapsedSessionSendsTheSameBodyTwice) {
    // A session is obtained first, so the 401 below meets a session already in use and reads as a
    // lapsed one.
    ASSERT_TRUE(obtain_service_session(*state));
    standin->script(scripted("POST", "v1/feedback", 401, R"({"error":"unauthorized"})"));
    auto sender = profile::make_feedback_sender(state);
    auto future = sender.send("It works", "0.9.0", "linux (aarch64)");
    future.waitForFinished();
    EXPECT_TRUE(future.result()) << future.result().error().diagnostic();
    const auto logged = bodies("POST", "v1/feedback");
    // One refused request and one retry. A count of one would mean no retry, three a repeated one.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], logged[1]);
    // The raw string needs its own delimiter, j, because the body contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(logged[0], R"j({"description":"It works","appVersion":"0.9.0","os":"linux (aarch64)"})j");
}

TEST(FeedbackOs, SystemWordVersionAndMachine) {
    struct Case {
        const char* name;
        std::optional<std::string> version;
        const char* machine;
        const char* expected;
    };
    // An empty version is treated like a missing one, which avoids a double space before the
    // parenthesis.
    const Case cases[] = {
        {"version known", "12", "x86_64", "linux 12 (x86_64)"},
        {"no version", std::nullopt, "x86_64", "linux (x86_64)"},
        {"empty version", "", "aarch64", "linux (aarch64)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(profile::feedback_os_text(c.version, c.machine), c.expected);
    }
    // The real version and machine differ from host to host, so just the fixed start is checked.
    EXPECT_TRUE(profile::describe_operating_system().starts_with("linux"));
}

}  // namespace
}  // namespace kestrava::account
