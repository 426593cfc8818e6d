// The form's input events: formatting while typing, checks on leaving, masking, e-mail and
// hashtag inputs, and the delayed address lookup.
#include "form_test_support.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;

// Checks, masking and the hashtag commit happen on FocusLost, so a test that never calls this sees
// only what typing does.
void leave(ItemForm& form, InputTag tag) {
    on_form_input_event(form, tag, InputEventKind::FocusLost);
}
void enter(ItemForm& form, InputTag tag) {
    on_form_input_event(form, tag, InputEventKind::FocusGained);
}

TEST_F(FormFixture, TypingFormatsAndLeavingChecks) {
    // With blur set, the raw text is put in and the field is left, which tests the check on
    // leaving. Without it the text goes through type_into, which tests the formatter. An empty
    // error means no entry for the field; 0 is a real error value, as the bad setup key shows.
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::uint8_t code;
        std::string typed;
        std::optional<std::size_t> caret;
        bool blur;  // also: the text is pasted in whole, past the formatter
        std::string shown;
        std::size_t shown_caret;
        std::optional<std::uint8_t> error;
    };
    // The first caret counts bytes: ß takes two, so offset 6 in "straße" is just after it, and in
    // "STRASSE" 6 is just after the second S of the pair that replaced it. The card number's caret
    // ends at 19, which is 16 digits and 3 spaces. Blank text is never an error on leaving, but an
    // expiry that fails its check keeps the text as typed.
    const Case cases[] = {
        {"cardholder upper-cased, caret after the inserted letter",
         vault::kKindCreditCard,
         5,
         "straße",
         6,
         false,
         "STRASSE",
         6,
         {}},
        {"cardholder caret in the middle",
         vault::kKindCreditCard,
         5,
         "ana souza",
         3,
         false,
         "ANA SOUZA",
         3,
         {}},
        {"expiry completed on leaving", vault::kKindCreditCard, 7, "8/2030", {}, true, "08/2030", 7, {}},
        {"no month 13", vault::kKindCreditCard, 7, "13/2030", {}, true, "13/2030", 7, 1},
        {"year before 2000", vault::kKindCreditCard, 7, "08/1999", {}, true, "08/1999", 7, 1},
        {"blank expiry", vault::kKindCreditCard, 7, "  ", {}, true, "  ", 2, {}},
        {"blanks typed into the expiry go", vault::kKindCreditCard, 7, "  ", {}, false, "", 0, {}},
        {"blank setup key", vault::kKindLogin, 2, "", {}, true, "", 0, {}},
        {"bad setup key", vault::kKindLogin, 2, "abc!", {}, true, "abc!", 4, 0},
        {"bad date", vault::kKindApiKey, 29, "2030-02-30", {}, true, "2030-02-30", 10, 2},
        {"good date", vault::kKindApiKey, 29, "2030-12-31", {}, true, "2030-12-31", 10, {}},
        {"card number grouped",
         vault::kKindCreditCard,
         6,
         "4111111111111111",
         {},
         false,
         "4111 1111 1111 1111",
         19,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = open_new_item_form(c.kind, false, services());
        enter(*form, field_tag(c.code));
        if (c.blur) {
            set_input_text(form->field_inputs.at(c.code), c.typed);
            leave(*form, field_tag(c.code));
        } else {
            type_into(*form, field_tag(c.code), c.typed, c.caret);
        }
        const FormInput& in = form->field_inputs.at(c.code);
        EXPECT_EQ(in.text.view(), c.shown);
        EXPECT_EQ(in.caret, c.shown_caret);
        // Looked up with find, since a field without an error has no entry and at() would throw.
        auto err = form->field_errors.find(c.code);
        EXPECT_EQ(err == form->field_errors.end() ? std::nullopt : std::optional<std::uint8_t>(err->second),
                  c.error);
    }
}

TEST_F(FormFixture, TypingClearsTheErrorAndLeavingChecksAgain) {
    auto form = open_new_item_form(vault::kKindCreditCard, false, services());
    type_into(*form, field_tag(7), "13/2030");
    leave(*form, field_tag(7));
    ASSERT_TRUE(form->field_errors.contains(7));
    // type_into gives the whole new text, not an addition. "12/203" is still incomplete, yet shows
    // no error, because typing only clears the error and the check waits until the field is left.
    type_into(*form, field_tag(7), "12/203");
    EXPECT_FALSE(form->field_errors.contains(7));
    type_into(*form, field_tag(7), "12/2031");
    leave(*form, field_tag(7));
    EXPECT_FALSE(form->field_errors.contains(7));
}

TEST_F(FormFixture, InternationalNumberSwitchesThePhoneRegion) {
    auto form = open_new_item_form(vault::kKindIdentity, false, services());
    ASSERT_EQ(form->phone_region, "US");
    type_into(*form, field_tag(14), "+55 11 98765 4321");
    EXPECT_EQ(form->phone_region, "BR");
    // A national number says nothing about the country, so the region stays at BR from the
    // previous number and does not fall back to US.
    type_into(*form, field_tag(14), "11 98765 4321");
    EXPECT_EQ(form->phone_region, "BR");
}

TEST_F(FormFixture, SecretsShowOnlyWhileEdited) {
    auto form = open_new_item_form(vault::kKindLogin, false, services());
    EXPECT_TRUE(form->field_inputs.at(1).masked);
    enter(*form, field_tag(1));
    EXPECT_FALSE(form->field_inputs.at(1).masked);
    leave(*form, field_tag(1));
    EXPECT_TRUE(form->field_inputs.at(1).masked);

    // A password the form generated stays visible until edited.
    enter(*form, field_tag(1));
    ASSERT_TRUE(form->generator);
    // Generating after the field gained focus marks the text as the generator's own, which is why
    // the next FocusLost leaves it readable, unlike the first one above.
    form->generator->generate();
    EXPECT_EQ(form->field_inputs.at(1).text.size(), 20u) << "the generator writes into the password input";
    leave(*form, field_tag(1));
    EXPECT_FALSE(form->field_inputs.at(1).masked);
    enter(*form, field_tag(1));
    // Typing ends the generator's claim on the text: it offers no other password, and leaving the
    // field masks it again.
    type_into(*form, field_tag(1), "typed");
    EXPECT_FALSE(form->generator->offers_another());
    leave(*form, field_tag(1));
    EXPECT_TRUE(form->field_inputs.at(1).masked);
}

TEST_F(FormFixture, EmailSuggestionsWaitForTyping) {
    auto form = open_new_item_form(vault::kKindLogin, false, services());
    // Set by hand to show that gaining focus clears it. Focus alone starts no query, and neither
    // does a lone blank; that takes real text.
    form->email_suggestions_closed = true;
    enter(*form, field_tag(0));
    EXPECT_FALSE(form->email_query_active);
    EXPECT_FALSE(form->email_suggestions_closed);
    type_into(*form, field_tag(0), " ");
    EXPECT_FALSE(form->email_query_active);
    type_into(*form, field_tag(0), "an");
    EXPECT_TRUE(form->email_query_active);
}

TEST_F(FormFixture, LeavingTheHashtagInputCommitsTheTrimmedWord) {
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {"spaces trimmed", "  Travel  ", {"work", "Travel"}},
        {"already there", "work", {"work"}},
        {"blank", "   ", {"work"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = open_new_item_form(vault::kKindSecureNote, false, services());
        form->tags = {"work"};
        // tag_input exists only while a hashtag is being entered, so it must be created before
        // typing. Leaving removes it in each case, even when the word is blank or already in the
        // list and no tag is added.
        form->tag_input.emplace();
        type_into(*form, {InputRole::Tag, 0}, c.typed);
        leave(*form, {InputRole::Tag, 0});
        EXPECT_EQ(form->tags, c.tags);
        EXPECT_FALSE(form->tag_input.has_value());
    }
}

TEST_F(FormFixture, AddressLookupWaitsForAPauseAndDropsStaleAnswers) {
    auto form = open_new_item_form(vault::kKindIdentity, false, services());
    const InputTag line1 = field_tag(17);
    // A leftover suggestion, planted to show that a text too short for a lookup clears the list at
    // once, without waiting for the timer.
    form->address_lookup.suggestions = {{"old", "", "1"}};
    type_into(*form, line1, "Rua");
    EXPECT_TRUE(form->address_lookup.suggestions.empty());
    timers.advance(1000);
    EXPECT_TRUE(places.requests.empty());

    type_into(*form, line1, "Rua ");  // four characters, but trimmed to three
    timers.advance(1000);
    EXPECT_TRUE(places.requests.empty());

    type_into(*form, line1, "Rua A");
    // Each change restarts the 300 ms wait. "Rua A" is typed at 0 and "Rua Au" at 200, so nothing
    // is sent at 499 and one request goes out at 500, carrying the latest text. Without the
    // restart a request would already have left at 300.
    timers.advance(200);
    type_into(*form, line1, "Rua Au");
    timers.advance(299);
    EXPECT_TRUE(places.requests.empty());
    timers.advance(1);
    ASSERT_EQ(places.requests.size(), 1u);
    EXPECT_EQ(places.requests[0].query, "Rua Au");
    EXPECT_EQ(places.requests[0].token, form->address_lookup.session_token);

    places.requests[0].done(std::vector<PlaceSuggestion>{{"Rua Augusta", "São Paulo", "p1"}});
    ASSERT_EQ(form->address_lookup.suggestions.size(), 1u);
    EXPECT_EQ(form->address_lookup.suggestions[0].primary, "Rua Augusta");

    // An answer for a text that changed meanwhile is dropped.
    type_into(*form, line1, "Rua Aur");
    timers.advance(300);
    ASSERT_EQ(places.requests.size(), 2u);
    // Changes the text without an event, so no timer starts and no list is cleared. Only the
    // comparison made when the answer arrives can notice that "Rua Aur" is no longer the text, and
    // the earlier suggestions stay.
    set_input_text(form->field_inputs.at(17), "Rua Aure");
    places.requests[1].done(std::vector<PlaceSuggestion>{{"Rua Aurora", "", "p2"}});
    EXPECT_EQ(form->address_lookup.suggestions[0].primary, "Rua Augusta");

    // A failed request empties the list.
    type_into(*form, line1, "Rua Aurelia");
    timers.advance(300);
    ASSERT_EQ(places.requests.size(), 3u);
    places.requests[2].done(std::nullopt);
    EXPECT_TRUE(form->address_lookup.suggestions.empty());
}

TEST_F(FormFixture, AddressAnswerAfterTheFormWentIsDropped) {
    auto form = open_new_item_form(vault::kKindIdentity, false, services());
    type_into(*form, field_tag(17), "Rua Augusta");
    timers.advance(300);
    ASSERT_EQ(places.requests.size(), 1u);
    // The callback is copied out so that it can be called after the form is destroyed. It must
    // therefore find out for itself that the form is gone.
    auto done = places.requests[0].done;
    form.reset();
    done(std::vector<PlaceSuggestion>{{"Rua Augusta", "", "p"}});  // must not touch the dropped form
    // This form is a temporary and dies at the end of the statement with its lookup still waiting.
    // Advancing the full 300 ms must then send nothing, so the count stays at 1.
    type_into(*open_new_item_form(vault::kKindIdentity, false, services()), field_tag(17), "Rua Augusta");
    form.reset();
    timers.advance(300);
    EXPECT_EQ(places.requests.size(), 1u);
}

}  // namespace
}  // namespace kestrava::testing_support
