// The form's address suggestions against the local stand-in as a real process: the pause
// before a request, answers for an older text, the token's rotation, the fill rules, failed
// answers and what leaves the device.
#include <QTest>
#include <nlohmann/json.hpp>

#include "account_server_fixture.hpp"
#include "command/form/suggestions.hpp"
#include "command_view/form/lookup_services.hpp"
#include "form_lookup_view_support.hpp"
#include "form_test_support.hpp"
#include "profile/places.hpp"

namespace kestrava::account {
namespace {

using namespace command::form;
using testing::scripted;
using testing::wait_until;
using testing_support::field_tag;
using testing_support::type_into;

// Forwards to the real places and counts the answers the form has been handed.
class CountingPlaces : public PlacesService {
  public:
    // Counts the request, then passes it on with a callback wrapped around the form's own. The
    // wrapper captures this object, so the object has to live until the last answer has come.
    void suggest_places(
        const std::string& query, const std::string& token,
        std::function<void(std::optional<std::vector<command::form::PlaceSuggestion>>)> done) override {
        ++asked;
        inner->suggest_places(query, token, [this, done = std::move(done)](auto answer) {
            // The form handles the answer before it is counted. Once both counters agree, the
            // effects of the last answer are already in the form and can be checked.
            done(std::move(answer));
            ++answered;
        });
    }
    bool resolve_place(const std::string& place_id, const std::string& token,
                       std::function<void(std::optional<ResolvedAddress>)> done) override {
        ++asked;
        return inner->resolve_place(place_id, token, [this, done = std::move(done)](auto answer) {
            done(std::move(answer));
            ++answered;
        });
    }
    // Not owned. It has to be set before the form makes its first request.
    PlacesService* inner = nullptr;
    int asked = 0;
    int answered = 0;
};

class FormPlacesTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A failed ASSERT in the base SetUp merely returns from that function. Without this check
        // the lines below would go on with a service that was never set up.
        if (HasFatalFailure()) return;
        i18n::set_current_locale("en");
        places = std::make_unique<command_view::form::AccountPlaces>(
            std::make_shared<profile::ServicePlaceSource>(state));
        FormServices s;
        s.timers = &timers;
        // Connected before the form opens, so that no request can meet a null inner.
        counting.inner = places.get();
        s.places = &counting;
        form = open_new_item_form(vault::kKindIdentity, false, std::move(s));
        ASSERT_NE(form, nullptr);
        // Texts of the item that must never reach the service.
        form->title_input.text = vault::SecretString("Zuleika's home");
        set_input_text(form->field_inputs.at(10), "Zuleika");
        set_input_text(form->field_inputs.at(14), "5551234");
        form->notes_input.text = vault::SecretString("gate code 4471");
        focus_on(*form, {FocusKind::Field, 17});
    }

    // The JSON bodies sent to `path`, in order.
    std::vector<nlohmann::json> sent(std::string_view path) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : standin->requests()) {
            std::string_view t = r.target;
            if (!t.empty() && t.front() == '/') t.remove_prefix(1);
            if (r.method == "POST" && t == path) out.push_back(nlohmann::json::parse(r.body));
        }
        return out;
    }
    // Types line 1 and lets the pause run out; waits for the request's answer.
    void ask(std::string_view text, std::size_t requests_before) {
        type_into(*form, field_tag(17), text);
        timers.advance(300);
        ASSERT_TRUE(wait_until([&] { return sent("v1/places/suggest").size() > requests_before; }));
    }
    // True from the moment the form asks until its callback for that answer has returned.
    bool places_in_flight() const { return counting.asked != counting.answered; }

    testing_support::FakeTimers timers;
    CountingPlaces counting;  // outlives the adapter, whose late answers it still counts
    std::unique_ptr<command_view::form::AccountPlaces> places;
    // Declared last and so destroyed first, while the timers and services it points to still
    // exist.
    std::unique_ptr<ItemForm> form;
};

TEST_F(FormPlacesTest, QuickKeystrokesSendOneRequestAndTheChoiceRotatesTheToken) {
    // Each keystroke restarts the pause. They fall at 0, 100, 200 and 300 on the fake clock, so a
    // pause that was not restarted would have fired at 300 with a shorter text.
    for (const char* text : {"1 Ru", "1 Rua", "1 Rua d", "1 Rua da"}) {
        type_into(*form, field_tag(17), text);
        timers.advance(100);
    }
    // The loop already advanced 100 after the last keystroke, and these 200 complete the 300.
    timers.advance(200);
    ASSERT_TRUE(wait_until([&] { return !form->address_lookup.suggestions.empty(); }));
    const auto suggests = sent("v1/places/suggest");
    ASSERT_EQ(suggests.size(), 1u);
    EXPECT_EQ(suggests[0]["input"], "1 Rua da");
    // Kept to show that the resolve request belongs to the same session and the next search does
    // not.
    const std::string first_token = suggests[0]["session"];
    EXPECT_EQ(first_token.size(), 36u);
    ASSERT_EQ(form->address_lookup.suggestions.size(), 1u);
    EXPECT_EQ(form->address_lookup.suggestions[0].primary, "1 Rua da Praia");

    set_input_text(form->field_inputs.at(18), "Apt 4");  // typed by hand
    set_input_text(form->field_inputs.at(19), "Wrong city");
    pick_address_suggestion(*form, 0);
    // A resolved address is written in one call, so once the city is there the other fields can be
    // read without waiting.
    ASSERT_TRUE(wait_until([&] { return field_input_text(*form, 19) == "Porto Alegre"; }));
    const auto resolves = sent("v1/places/address");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0]["id"], "place-porto-alegre");
    EXPECT_EQ(resolves[0]["session"], first_token);
    EXPECT_EQ(field_input_text(*form, 17), "1 Rua da Praia");
    EXPECT_EQ(field_input_text(*form, 18), "Apt 4") << "a hand-typed line 2 survives";
    EXPECT_EQ(field_input_text(*form, 20), "RS");
    EXPECT_EQ(field_input_text(*form, 21), "90010-000");
    EXPECT_EQ(field_input_text(*form, 22), "Brazil");

    // The next suggestion carries a new token; line 2 left by a fill is replaced.
    set_input_text(form->field_inputs.at(18), "");
    ask("221 Baker", 1);
    ASSERT_TRUE(wait_until([&] { return !form->address_lookup.suggestions.empty(); }));
    const auto second = sent("v1/places/suggest");
    EXPECT_NE(second[1]["session"], first_token);
    pick_address_suggestion(*form, 0);
    ASSERT_TRUE(wait_until([&] { return field_input_text(*form, 19) == "London"; }));
    EXPECT_EQ(field_input_text(*form, 18), "Marylebone");
    ask("350 Fifth", 2);
    // Choosing a row emptied the list, so rows found here come from the new answer.
    ASSERT_TRUE(wait_until([&] { return !form->address_lookup.suggestions.empty(); }));
    pick_address_suggestion(*form, 0);
    ASSERT_TRUE(wait_until([&] { return field_input_text(*form, 19) == "New York"; }));
    // "Marylebone" was recorded as the form's own fill and not typed, so the next address may
    // replace it.
    EXPECT_EQ(field_input_text(*form, 18), "Midtown") << "line 2 still held the last fill's text";

    // Nothing else of the item left the device.
    for (const auto& r : standin->requests()) {
        for (const char* secret : {"Zuleika", "5551234", "gate code", "Apt 4"}) {
            EXPECT_EQ(r.body.find(secret), std::string::npos) << r.target;
            EXPECT_EQ(r.target.find(secret), std::string::npos);
        }
    }
}

TEST_F(FormPlacesTest, AnAnswerForAnOlderTextIsDropped) {
    ask("221 Baker", 0);
    // Line 1 changes before the answer is handled on the main thread.
    type_into(*form, field_tag(17), "221");
    QCoreApplication::processEvents();
    // An empty list proves nothing while the answer is still on its way, so the check waits until
    // it has been handed to the form.
    ASSERT_TRUE(wait_until([&] { return !places_in_flight(); }));
    EXPECT_TRUE(form->address_lookup.suggestions.empty());
}

TEST_F(FormPlacesTest, FailedOrMalformedAnswersChangeNothingAndShowNothing) {
    struct Case {
        const char* name;
        const char* path;
        int status;
        const char* body;
    };
    // The malformed answers come with status 200, so the status alone cannot reject them: one
    // suggestion lacks its texts, and one address has null for its city. Each must end like the
    // 500 beside it.
    const Case cases[] = {
        {"suggest 500", "v1/places/suggest", 500, R"({"error":"internal"})"},
        {"suggest malformed", "v1/places/suggest", 200, R"({"suggestions":[{"id":"x"}]})"},
        {"address 500", "v1/places/address", 500, R"({"error":"internal"})"},
        {"address malformed", "v1/places/address", 200, R"({"address":{"city":null}})"},
    };
    // Each row sends exactly one suggest request, so the running number is also the count sent
    // before it.
    std::size_t suggests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_input_text(form->field_inputs.at(19), "Typed city");
        form->address_lookup.suggestions.clear();
        // The scripted answer is for one path. In the address rows the suggestions still arrive
        // normally and it is the resolve that fails.
        standin->script(scripted("POST", c.path, c.status, c.body));
        const bool on_suggest = std::string_view(c.path) == "v1/places/suggest";
        ask(on_suggest ? "1 Rua da Praia" : "1 Rua da", suggests++);
        if (on_suggest) {
            ASSERT_TRUE(wait_until([&] { return !places_in_flight(); }));
            EXPECT_TRUE(form->address_lookup.suggestions.empty());
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return !form->address_lookup.suggestions.empty(); }));
        const std::size_t before = sent("v1/places/address").size();
        pick_address_suggestion(*form, 0);
        ASSERT_TRUE(
            wait_until([&] { return sent("v1/places/address").size() > before && !places_in_flight(); }));
        EXPECT_EQ(field_input_text(*form, 17), "1 Rua da");
        EXPECT_EQ(field_input_text(*form, 19), "Typed city");
        // Choosing the row closed the list, and the failure does not bring it back.
        EXPECT_TRUE(form->address_lookup.suggestions.empty());
    }
}

TEST_F(FormPlacesTest, SuggestionRowsShowTheServiceTextsAsPlainText) {
    testing_support::ThemePalette palette;
    // The view takes the form over and the fixture's own pointer is null from here on, so the test
    // goes on through view.form().
    command_view::form::ItemFormView view(std::move(form));
    testing_support::show_view(view);
    ItemForm& f = view.form();
    auto* line1 = view.input_widget({FocusKind::Field, 17});
    ASSERT_NE(line1, nullptr);
    // Focuses the real input, as a user would, instead of setting the form's focus directly.
    line1->setFocus();
    testing_support::settle();
    type_into(f, field_tag(17), "United");
    timers.advance(300);
    ASSERT_TRUE(wait_until([&] { return f.address_lookup.suggestions.size() == 2; }));
    // The form has its suggestions now, but the view needs another turn of the event loop before
    // its row widgets are looked up.
    testing_support::settle();
    const auto rows = testing_support::rows_named(view, "address-suggestion-");
    ASSERT_EQ(rows.size(), 2u);
    // These texts come from outside, so markup in them must appear as characters and not be
    // rendered.
    for (auto* r : rows) EXPECT_TRUE(testing_support::plain_text_only(r));
    testing_support::save_shot(view, "form-address-suggestions.png");

    // The second row is the New York one, so the city below also shows that a click chooses the
    // row under it.
    QTest::mouseClick(rows[1], Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return field_input_text(f, 19) == "New York"; }));
    EXPECT_TRUE(f.address_lookup.suggestions.empty());
}

}  // namespace
}  // namespace kestrava::account
