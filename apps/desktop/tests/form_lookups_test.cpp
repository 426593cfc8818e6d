// The form's e-mail suggestions over a fixture vault and its address fill rules.
#include "command/form/form_keys.hpp"
#include "command/form/suggestions.hpp"
#include "form_test_support.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;

// Opens a new login form over ten stored items, with the focus on field 0, the one whose
// suggestions are tested. The items are written before the form opens, and each test then types
// into field 0 and reads the list back through shown().
class EmailFixture : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        // Counts: ana@example.com 3, ana.b@example.com 2, every other one 1; later seeds are
        // newer, so among single addresses the higher seed ranks first.
        store(login_item(1, "a", "ana@example.com"));
        store(login_item(2, "b", "ANA@example.com "));
        store(identity_item(3, "ana@example.com"));
        store(login_item(4, "c", "ana.b@example.com"));
        store(login_item(5, "d", "ana.b@example.com"));
        store(login_item(6, "e", "anabela@work.org"));
        store(login_item(7, "f", "andre@x.io"));
        store(login_item(8, "g", "antonia@z.io"));
        store(login_item(9, "h", "bob@example.com"));
        // This username is no address, so it must not turn up as a suggestion even when its first
        // letters are typed.
        store(login_item(10, "i", "not an address"));
        form = open_new_item_form(vault::kKindLogin, false, services());
        ASSERT_NE(form, nullptr);
        on_form_input_event(*form, field_tag(0), InputEventKind::FocusGained);
        // A pressed row is filled in while the form's focus is on its e-mail field, so the presses
        // tested below depend on this call.
        focus_on(*form, {FocusKind::Field, 0});
    }
    // Asks for the suggestions afresh on each call, so it reflects the form's state at that
    // moment. It keeps the rank order and drops the counts.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& s : email_suggestions(*form, 0)) out.push_back(s.address);
        return out;
    }
    std::unique_ptr<ItemForm> form;
};

TEST_F(EmailFixture, PrefixListsAtMostFiveInRankOrder) {
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"prefix, most used first, five at most",
         "an",
         {"ana@example.com", "ana.b@example.com", "antonia@z.io", "andre@x.io", "anabela@work.org"}},
        {"capitals and blanks around ignored", "  ANA.", {"ana.b@example.com"}},
        {"a narrower prefix", "ana@", {"ana@example.com"}},
        {"a complete known address lists nothing", "ana@example.com", {}},
        {"the complete address in capitals too", " Bob@Example.com ", {}},
        {"an inner space gives none", "ana b", {}},
        {"blank gives none", "   ", {}},
        {"no match", "zed", {}},
        {"not an address in the vault", "not", {}},
    };
    // One form serves all rows. type_into replaces the whole text, so no row sees what an earlier
    // one typed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        type_into(*form, field_tag(0), c.typed);
        EXPECT_EQ(shown(), c.expected);
    }
}

TEST_F(EmailFixture, CountsComeWithTheRows) {
    type_into(*form, field_tag(0), "ana");
    const auto rows = email_suggestions(*form, 0);
    // Stops the test here if rows are missing, because the next lines index rows 0 and 1.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].count, 3u);
    EXPECT_EQ(rows[1].count, 2u);
    EXPECT_TRUE(email_suggestions(*form, 1).empty()) << "only the username and e-mail fields";
}

TEST_F(EmailFixture, HighlightWrapsBothWaysAndKeysPassWithoutRows) {
    type_into(*form, field_tag(0), "ana");  // three rows, the first highlighted
    ASSERT_EQ(shown().size(), 3u);
    EXPECT_TRUE(form->email_query_active);
    EXPECT_EQ(form->email_choice, 0u);
    // The step wraps over the three rows: from 0 up lands on 2, and from 2 down lands on 0. A true
    // result means the list used the key.
    EXPECT_TRUE(move_email_highlight(*form, 0, -1));
    EXPECT_EQ(form->email_choice, 2u) << "up from the first gives the last";
    EXPECT_TRUE(move_email_highlight(*form, 0, 1));
    EXPECT_EQ(form->email_choice, 0u) << "down from the last gives the first";

    // With the flag off no row is current, so the keys enter the list from its ends: up starts at
    // the last row, down at the first.
    form->email_query_active = false;  // none highlighted
    EXPECT_TRUE(move_email_highlight(*form, 0, -1));
    EXPECT_EQ(form->email_choice, 2u);
    // Cleared again so that the second key also starts with no row highlighted.
    form->email_query_active = false;
    EXPECT_TRUE(move_email_highlight(*form, 0, 1));
    EXPECT_EQ(form->email_choice, 0u);

    type_into(*form, field_tag(0), "zed");
    EXPECT_FALSE(move_email_highlight(*form, 0, 1)) << "with no rows the key reaches the input";
    EXPECT_FALSE(move_email_highlight(*form, 0, -1));
}

// Enter has two meanings in this form: with a highlighted suggestion it fills the field, otherwise
// it saves. This test holds the first apart from the second by looking at the events and the
// pending changes.
TEST_F(EmailFixture, EnterOnAHighlightedRowFillsAndDoesNotSave) {
    type_into(*form, field_tag(0), "an");
    ASSERT_TRUE(move_email_highlight(*form, 0, 1));  // second row
    // An error planted on the field shows that filling it also clears its error.
    form->field_errors[0] = 1;
    // The fixture has already stored items, so the later check compares with this baseline and not
    // with zero.
    const auto pending_before = pending();
    // True although nothing is saved: the key was used up by the list.
    EXPECT_TRUE(submit_form(*form));
    EXPECT_EQ(field_input_text(*form, 0), "ana.b@example.com");
    EXPECT_FALSE(form->field_errors.contains(0));
    EXPECT_TRUE(events.empty()) << "nothing saved";
    EXPECT_EQ(pending(), pending_before);
    EXPECT_TRUE(shown().empty()) << "the list closes on a complete address";
}

TEST_F(EmailFixture, PressOnARowOnlyActsInTheFocusedField) {
    type_into(*form, field_tag(0), "an");
    // "an" lists five rows, so the valid indexes are 0 to 4.
    apply_email_suggestion(*form, 7);
    EXPECT_EQ(field_input_text(*form, 0), "an") << "an index past the list does nothing";
    // Row 0 still exists for the typed text. What stops the next press is that the focus is on the
    // title.
    focus_on(*form, {FocusKind::Title, 0});
    apply_email_suggestion(*form, 0);
    EXPECT_EQ(field_input_text(*form, 0), "an") << "no e-mail field holds the focus";
    focus_on(*form, {FocusKind::Field, 0});
    apply_email_suggestion(*form, 0);
    EXPECT_EQ(field_input_text(*form, 0), "ana@example.com");
}

// Escape works in steps: an open suggestion list takes it first, and the form itself stays open.
// The text is left as typed, so the closed state has to be remembered apart from the text until an
// edit ends it.
TEST_F(EmailFixture, EscapeClosesTheListUntilTheNextEdit) {
    type_into(*form, field_tag(0), "an");
    ASSERT_FALSE(shown().empty());
    dismiss_form(*form);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(events.empty()) << "the first Escape only closes the list";
    // A closed list counts as having no rows, so the arrow keys go back to the input.
    EXPECT_FALSE(move_email_highlight(*form, 0, 1));
    type_into(*form, field_tag(0), "ana");
    EXPECT_EQ(shown().size(), 3u);
}

// A places service whose resolve requests the test answers.
class ResolvingPlaces : public FakePlaces {
  public:
    // One resolve request as it was made, with its callback kept so that a test can answer it
    // late, with a failure, or after the form is gone.
    struct Resolve {
        std::string place_id;
        std::string token;
        std::function<void(std::optional<ResolvedAddress>)> done;
    };
    // Records the request and returns without calling done. Until the test calls it, the form is
    // in the state of a request in flight.
    bool resolve_place(const std::string& place_id, const std::string& token,
                       std::function<void(std::optional<ResolvedAddress>)> done) override {
        resolves.push_back({place_id, token, std::move(done)});
        return true;
    }
    std::vector<Resolve> resolves;
};

class AddressFixture : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        auto s = services();
        // The form gets a plain pointer to the fixture's member, which therefore has to exist as
        // long as the form does.
        s.places = &resolving;
        form = open_new_item_form(vault::kKindIdentity, false, std::move(s));
        ASSERT_NE(form, nullptr);
    }
    void offer(std::vector<PlaceSuggestion> rows) {
        type_into(*form, field_tag(17), "Rua A");
        timers.advance(300);
        // Calling back() on an empty vector is undefined, so a request that was never made ends
        // the helper here.
        ASSERT_FALSE(resolving.requests.empty());
        resolving.requests.back().done(std::move(rows));
    }
    // Declared before the form, so it is destroyed after it and the form's pointer never outlives
    // its target.
    ResolvingPlaces resolving;
    std::unique_ptr<ItemForm> form;
};

TEST_F(AddressFixture, FillKeepsAHandTypedSecondLineAndOverwritesTheRest) {
    struct Case {
        const char* name;
        std::string line2_before;  // typed by hand unless it equals the last fill
        bool line2_from_last_fill;
        std::string city_before;
        ResolvedAddress address;
        std::string line2_after;
        std::string city_after;
    };
    // The parts go to fields 17 to 22 in this order.
    const ResolvedAddress full{"1 Rua da Praia", "Centro", "Porto Alegre", "RS", "90010-000", "Brazil"};
    const Case cases[] = {
        {"hand-typed line 2 survives", "Apt 4", false, "Somewhere", full, "Apt 4", "Porto Alegre"},
        {"blank line 2 takes the new one", "  ", false, "", full, "Centro", "Porto Alegre"},
        {"line 2 left by the last fill is replaced", "Old district", true, "Old city", full, "Centro",
         "Porto Alegre"},
        {"an empty part writes nothing", "", false, "Kept", {"1 Rua", "", "", "", "", ""}, "", "Kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_input_text(form->field_inputs.at(18), c.line2_before);
        set_input_text(form->field_inputs.at(19), c.city_before);
        // Each row applies an address and so leaves a record behind. Without the clearing, the
        // next row would start from it.
        form->last_address_fill.clear();
        if (c.line2_from_last_fill) form->last_address_fill[18] = c.line2_before;
        apply_resolved_address(*form, c.address);
        EXPECT_EQ(field_input_text(*form, 18), c.line2_after);
        EXPECT_EQ(field_input_text(*form, 19), c.city_after);
        EXPECT_EQ(field_input_text(*form, 17), c.address.line1);
        // The flag that marks a running fill must be down again afterwards.
        EXPECT_FALSE(form->address_filling);
    }
    EXPECT_EQ(form->last_address_fill, (std::map<std::uint8_t, std::string>{{17, "1 Rua"}}))
        << "fields not written this time leave the record";
    EXPECT_TRUE(resolving.requests.empty()) << "the fill starts no suggestion request";
}

TEST_F(AddressFixture, ChoiceRotatesTheTokenAndALateAnswerIsDropped) {
    // Copied, because the form replaces its token as soon as a suggestion is chosen.
    const std::string first_token = form->address_lookup.session_token;
    offer({{"1 Rua da Praia", "Porto Alegre", "p1"}, {"2 Rua", "", "p2"}});
    EXPECT_EQ(resolving.requests.back().token, first_token);
    // The highlight starts on row 0, so one step up goes to row 1, which is "p2".
    ASSERT_TRUE(move_address_highlight(*form, -1));
    EXPECT_EQ(form->address_lookup.highlighted, 1u) << "up from the first row wraps";
    focus_on(*form, {FocusKind::Field, 17});
    // Enter chooses the highlighted row, hence the request for "p2" below. It carries the token
    // its suggestions were asked with, and the form takes a new one for the next search.
    ASSERT_TRUE(submit_form(*form));
    ASSERT_EQ(resolving.resolves.size(), 1u);
    EXPECT_EQ(resolving.resolves[0].place_id, "p2");
    EXPECT_EQ(resolving.resolves[0].token, first_token);
    EXPECT_NE(form->address_lookup.session_token, first_token);
    EXPECT_TRUE(form->address_lookup.suggestions.empty());
    EXPECT_TRUE(events.empty()) << "Enter on the list does not save";

    // A new fetch replaces the resolve in flight: its late answer fills nothing.
    type_into(*form, field_tag(17), "Rua B");
    timers.advance(300);
    EXPECT_EQ(resolving.requests.back().token, form->address_lookup.session_token);
    resolving.resolves[0].done(ResolvedAddress{"late", "", "late", "", "", ""});
    EXPECT_EQ(field_input_text(*form, 17), "Rua B");
    EXPECT_EQ(field_input_text(*form, 19), "");
}

TEST_F(AddressFixture, FailedResolveAndMissingServiceChangeNothing) {
    offer({{"1 Rua da Praia", "", "p1"}});
    // A typed city makes an unwanted write visible after the failed answer.
    set_input_text(form->field_inputs.at(19), "Typed city");
    pick_address_suggestion(*form, 5);
    EXPECT_TRUE(resolving.resolves.empty()) << "an index past the list does nothing";
    pick_address_suggestion(*form, 0);
    ASSERT_EQ(resolving.resolves.size(), 1u);
    resolving.resolves[0].done(std::nullopt);
    EXPECT_EQ(field_input_text(*form, 17), "Rua A");
    EXPECT_EQ(field_input_text(*form, 19), "Typed city");

    form->services.places = nullptr;
    // The row is planted directly, since without a service none can be fetched. Choosing it still
    // closes the list, and the count of resolves stays at 1.
    form->address_lookup.suggestions = {{"x", "", "p9"}};
    pick_address_suggestion(*form, 0);
    EXPECT_TRUE(form->address_lookup.suggestions.empty());
    EXPECT_EQ(resolving.resolves.size(), 1u);
}

TEST_F(AddressFixture, ADroppedFormIgnoresItsAnswer) {
    offer({{"1 Rua da Praia", "", "p1"}});
    pick_address_suggestion(*form, 0);
    ASSERT_EQ(resolving.resolves.size(), 1u);
    // The callback outlives the form, because the fixture's places service holds it. It must
    // therefore find out for itself that the form is gone.
    form.reset();
    // The answer finds its task flag cleared and never touches the freed form (ASan would say).
    resolving.resolves[0].done(ResolvedAddress{"1 Rua da Praia", "", "", "", "", ""});
}

TEST(PlacesToken, DefaultIsARandomVersionFourUuid) {
    const std::string a = new_places_token({});
    const std::string b = new_places_token({});
    EXPECT_NE(a, b);
    for (const auto& t : {a, b}) {
        // Checked with ASSERT because fixed positions are read below. 36 is 32 hex digits and 4
        // hyphens.
        ASSERT_EQ(t.size(), 36u);
        for (std::size_t i = 0; i < t.size(); ++i) {
            SCOPED_TRACE(i);
            // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and
            // 23.
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(t[i], '-');
            } else {
                // Digits must be lower case; capitals fail here.
                EXPECT_TRUE((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'a' && t[i] <= 'f'));
            }
        }
        // The first digit of the third group holds the version.
        EXPECT_EQ(t[14], '4');
        // The first digit of the fourth group holds the variant: its top two bits are 1 and 0,
        // which leaves 8, 9, a and b.
        EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrava::testing_support
