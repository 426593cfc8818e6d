// The suggestion rows: each code opens its tool; the code-link login carries the waiting link.
#include <gtest/gtest.h>

#include "actions_test_doubles.hpp"
#include "command/actions/suggestions.hpp"

namespace kestrava::command::actions {
namespace {

// Runs suggestion codes against a queue of waiting code links and checks which hook each one
// reaches. Every test link carries the same fixed secret bytes, and the secret text in the
// expected addresses follows from them, so the two have to change together. A link becomes a login
// draft with the issuer as title, the account as username and the whole code setup as an otpauth
// address.
CodeLink link(std::string issuer, std::string account) {
    CodeLink l;
    l.totp.secret = vault::SecretBytes{'H', 'e', 'l', 'l', 'o', '!', 0xde, 0xad, 0xbe, 0xef};
    l.issuer = vault::SecretString(issuer);
    l.account_name = vault::SecretString(account);
    return l;
}

TEST(Suggestions, EachCodeOpensItsTool) {
    testing_support::FakeCodeLinks queue;
    queue.links = {link("Mail", "ana@a.example")};
    std::vector<std::string> opened;
    std::optional<vault::Draft> form;
    SuggestionHooks hooks{[&] { opened.push_back("picker"); }, [&] { opened.push_back("generator"); },
                          [&] { opened.push_back("security"); },
                          [&](vault::Draft d) { form = std::move(d); }};
    for (std::uint8_t code : {0, 1, 2}) run_suggestion(code, &queue, {}, hooks);
    EXPECT_EQ(opened, (std::vector<std::string>{"picker", "generator", "security"}));
    // 7 is none of the three tool codes, and with a link waiting it opens the link's form.
    run_suggestion(7, &queue, {}, hooks);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->kind, vault::kKindLogin);
    EXPECT_EQ(form->title, "Mail");
    EXPECT_EQ(vault::draft_field_text(*form, vault::DraftField::Username), "ana@a.example");
    EXPECT_EQ(vault::draft_field_text(*form, vault::DraftField::Totp),
              "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30");
    EXPECT_EQ(queue.size(), 1u) << "the link stays waiting until the form saves";

    // Clears the earlier draft, which would otherwise look like the result of the next call.
    form.reset();
    queue.links = {};
    run_suggestion(3, &queue, {}, hooks);
    EXPECT_FALSE(form) << "a link used elsewhere meanwhile does nothing";
}

TEST(Suggestions, AnEmptyFirstTextLabelsWithTheSecond) {
    const vault::Draft draft = code_link_draft(link("", "ana@a.example"), {});
    EXPECT_EQ(draft.title, "");
    const std::string_view uri = vault::draft_field_text(draft, vault::DraftField::Totp);
    // The two checks leave out the character between "ana" and "a.example", so they hold whether
    // the @ is written out or percent-encoded.
    EXPECT_TRUE(uri.starts_with("otpauth://totp/ana")) << uri;
    EXPECT_NE(uri.find("a.example?secret=JBFHX9CSUMMI2IFV&"), std::string_view::npos) << uri;
}

}  // namespace
}  // namespace kestrava::command::actions
