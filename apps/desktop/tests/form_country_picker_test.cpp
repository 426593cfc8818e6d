// The phone-country picker: the generated table, the search in both interface languages, the
// highlight and what a choice does to the typed number.
#include "command/form/country_picker.hpp"
#include "command/form/country_table.hpp"
#include "command/form/form_keys.hpp"
#include "form_test_support.hpp"
#include "kestrava/vault/phone/phone.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;

// at_most lets a caller compare only the leading codes. When the list is shorter than at_most, the
// loop stops at its end, so a missing row shows up as a length mismatch.
std::vector<std::string> codes_of(const std::vector<CountryChoice>& choices, std::size_t at_most = 1000) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < choices.size() && i < at_most; ++i) out.push_back(choices[i].code);
    return out;
}

TEST(CountryTable, SortedCompleteAndAgreeingWithThePhoneData) {
    EXPECT_TRUE(std::ranges::is_sorted(kCountryTable, {}, &CountryRow::code));
    for (const auto& row : kCountryTable) {
        SCOPED_TRACE(std::string(row.code));
        EXPECT_FALSE(row.english.empty());
        EXPECT_FALSE(row.portuguese.empty());
        // ASSERT rather than EXPECT, because the next check dereferences the pointer.
        const auto* data = vault::find_country(row.code);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(row.calling_code, data->calling_code);
    }
    struct Case {
        std::string_view code, english, portuguese;
        std::uint16_t calling;
    };
    for (const Case c :
         {Case{"AG", "Antigua & Barbuda", "Antígua e Barbuda", 1},
          Case{"CG", "Congo - Brazzaville", "República do Congo", 242},
          Case{"HK", "Hong Kong SAR China", "Hong Kong, RAE da China", 852},
          Case{"KN", "St. Kitts & Nevis", "São Cristóvão e Névis", 1}, Case{"TR", "Türkiye", "Turquia", 90},
          Case{"TA", "Tristan da Cunha", "Tristão da Cunha", 290}, Case{"XK", "Kosovo", "Kosovo", 383},
          Case{"BR", "Brazil", "Brasil", 55}}) {
        SCOPED_TRACE(std::string(c.code));
        const auto it = std::ranges::find(kCountryTable, c.code, &CountryRow::code);
        ASSERT_NE(it, kCountryTable.end());
        EXPECT_EQ(it->english, c.english);
        EXPECT_EQ(it->portuguese, c.portuguese);
        EXPECT_EQ(it->calling_code, c.calling);
        EXPECT_EQ(calling_code_of(c.code), c.calling);
    }
    EXPECT_EQ(calling_code_of("ZZ"), 0);
}

TEST(CountryChoices, SearchInBothLanguages) {
    // Collected in table order, which is by code, while country_choices orders by folded name.
    // That is why the found codes are sorted before they are compared with this list.
    std::vector<std::string> ones;
    for (const auto& row : kCountryTable) {
        if (row.calling_code == 1) ones.emplace_back(row.code);
    }
    struct Case {
        const char* name;
        std::string search;
        bool portuguese;
        std::vector<std::string> first;  // the leading codes expected
        // Empty means the count is not checked. For "+" and "qqq" the size does all the work:
        // first is empty there, so codes_of(got, 0) would match whatever came back.
        std::optional<std::size_t> size;
    };
    const Case cases[] = {
        {"empty, Portuguese, alphabetical by folded name",
         "",
         true,
         {"AF", "ZA", "AL", "DE", "AD"},
         kCountryTable.size()},
        {"blank is empty", "   ", false, {"AF", "AX", "AL", "DZ", "AS"}, kCountryTable.size()},
        {"sao, English", "sao", false, {"ST"}, 1},
        // Names starting with the text first, then Ilha de Ascensão, which holds it inside.
        {"sao, Portuguese", "sao", true, {"BL", "KN", "MF", "PM", "ST", "VC", "AC"}, 7},
        {"accents in the query fold too", "SÃO", true, {"BL", "KN", "MF", "PM", "ST", "VC", "AC"}, 7},
        {"code in small letters", "br", false, {"BR"}, std::nullopt},
        {"code in capitals", "BR", false, {"BR"}, std::nullopt},
        {"code in mixed case", "bR", true, {"BR"}, std::nullopt},
        {"plus and calling code", "+55", false, {"BR"}, 1},
        {"calling code alone", "55", false, {"BR"}, 1},
        {"plus alone", "+", false, {}, 0},
        {"no match", "qqq", false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = country_choices(c.search, c.portuguese);
        EXPECT_EQ(codes_of(got, c.first.size()), c.first);
        if (c.size) {
            EXPECT_EQ(got.size(), *c.size);
        }
    }
    // "br": Brazil (code), then names starting with "br" (class 1), then names containing it.
    const auto br = country_choices("br", false);
    // Guards the indexing below. Brazil matches "br" both by code and by name, yet br[1] is
    // already the next country, so a row is listed once, under its best class.
    ASSERT_GE(br.size(), 3u);
    EXPECT_EQ(br[1].name, "British Indian Ocean Territory");
    EXPECT_EQ(br[2].name, "British Virgin Islands");
    EXPECT_EQ(country_choices("", true)[0].name, "Afeganistão");

    for (const char* search : {"+1", "1"}) {
        SCOPED_TRACE(search);
        auto got = codes_of(country_choices(search, false));
        // Every calling code starting with 1 is 1 itself here, so the list is the code-1 regions.
        std::ranges::sort(got);
        EXPECT_EQ(got, ones);
    }
    // By code AG would lead. By name American Samoa comes before Anguilla and Antigua & Barbuda,
    // so AS does.
    EXPECT_EQ(country_choices("+1", false)[0].code, "AS") << "class 0, then by folded name";
}

TEST(CountryChoices, FlagAssetPath) {
    EXPECT_EQ(flag_asset_path("BR"), "flags/br.png");
    EXPECT_EQ(flag_asset_path("Ta"), "flags/ta.png");
}

// Gives each test a fresh identity form, the kind whose field 14 is the phone number. The form
// belongs to the derived class, so it is destroyed before anything the base fixture owns. A failed
// ASSERT in SetUp keeps the test body from running on a null form.
class PickerFixture : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        form = open_new_item_form(vault::kKindIdentity, false, services());
        ASSERT_NE(form, nullptr);
    }
    std::unique_ptr<ItemForm> form;
};

TEST_F(PickerFixture, OpeningHighlightsTheCurrentCountryAndKeysWrap) {
    // Set before the picker opens, because opening is what turns the region into a highlighted
    // row. country_choice is an index into the filtered list, not a country, so it only has
    // meaning together with the current search and locale.
    form->phone_region = "BR";
    toggle_country_picker(*form);
    ASSERT_TRUE(form->country_search);
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::CountrySearch, 0}));
    const auto all = country_choices(*form);
    EXPECT_EQ(all[form->country_choice].code, "BR");

    // Writing the text directly tells the form nothing. The Changed event that follows is what
    // moves the highlight from Brazil's row in the full list to row 0 of the new one.
    form->country_search->text = vault::SecretString("+55");
    on_form_input_event(*form, {InputRole::CountrySearch, 0}, InputEventKind::Changed);
    EXPECT_EQ(form->country_choice, 0u);
    move_country_highlight(*form, 1);
    EXPECT_EQ(form->country_choice, 0u) << "a list of one wraps onto itself";
    form->country_search->text = vault::SecretString("sao");
    // The list is worked out again at each move from the current text and locale. In Portuguese
    // "sao" has seven rows, so one step up from 0 wraps to 6; in English it has one row and the
    // highlight would stay at 0.
    i18n::set_current_locale("pt-BR");
    move_country_highlight(*form, -1);
    EXPECT_EQ(form->country_choice, 6u) << "up from the first gives the last";
    move_country_highlight(*form, 1);
    EXPECT_EQ(form->country_choice, 0u);
    form->country_search->text = vault::SecretString("+");
    move_country_highlight(*form, 1);
    EXPECT_EQ(form->country_choice, 0u) << "an empty list changes nothing";
    // The locale is not part of the form, so it is put back for the tests that follow: the search
    // "brazil" relies on English names. Only EXPECT checks stand in between, so a failed one
    // cannot skip this line.
    i18n::set_current_locale("en");

    toggle_country_picker(*form);
    EXPECT_FALSE(form->country_search);
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Field, 14}));

    form->phone_region = "QQ";
    toggle_country_picker(*form);
    EXPECT_EQ(form->country_choice, 0u) << "a country not in the table highlights the first row";
}

TEST_F(PickerFixture, ChoosingReformatsOnlyANumberWithoutPlus) {
    struct Case {
        const char* name;
        std::string typed;
        std::string after;
    };
    const Case cases[] = {
        {"national number formatted for Brazil", "11987654321", "(11) 98765-4321"},
        {"international number left as typed", "+44 20 7946 0958", "+44 20 7946 0958"},
        {"leading blanks before the plus", "  +1 555", "  +1 555"},
        {"empty stays empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one form, and the previous one left it at BR, so the region is reset to
        // make the change visible. set_input_text bypasses the typing event, so the number is
        // still raw when the country is picked.
        form->phone_region = "US";
        set_input_text(form->field_inputs.at(14), c.typed);
        toggle_country_picker(*form);
        form->country_search->text = vault::SecretString("brazil");
        pick_country(*form, 0);
        EXPECT_EQ(form->phone_region, "BR");
        EXPECT_EQ(field_input_text(*form, 14), c.after);
        EXPECT_FALSE(form->country_search);
        EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Field, 14}));
    }
}

TEST_F(PickerFixture, EnterTakesTheHighlightedRowAndAnIndexPastTheListDoesNothing) {
    toggle_country_picker(*form);
    form->country_search->text = vault::SecretString("+55");
    on_form_input_event(*form, {InputRole::CountrySearch, 0}, InputEventKind::Changed);
    // "+55" leaves a single row, so index 3 is out of range and must change neither the region nor
    // the open picker.
    pick_country(*form, 3);
    EXPECT_TRUE(form->country_search) << "the picker stays open";
    EXPECT_NE(form->phone_region, "BR");
    // With the picker open, submit_form takes the highlighted row, here 0 after the Changed event,
    // and returns true although nothing is saved.
    EXPECT_TRUE(submit_form(*form));
    EXPECT_EQ(form->phone_region, "BR");
    EXPECT_FALSE(form->country_search);
    EXPECT_TRUE(events.empty()) << "Enter in the picker does not save";

    toggle_country_picker(*form);
    // Dismissing works in layers too: the open picker is closed first and no event is recorded.
    dismiss_form(*form);
    EXPECT_FALSE(form->country_search);
    EXPECT_TRUE(events.empty());
}

TEST_F(PickerFixture, AFormWithoutPhoneStillRecordsTheCountry) {
    // Uses its own login form instead of the fixture's identity form. pick_country has no phone
    // number to reformat here, but must still set the region and close the picker.
    auto login = open_new_item_form(vault::kKindLogin, false, services());
    toggle_country_picker(*login);
    login->country_search->text = vault::SecretString("PT");
    pick_country(*login, 0);
    EXPECT_EQ(login->phone_region, "PT");
    EXPECT_FALSE(login->country_search);
}

}  // namespace
}  // namespace kestrava::testing_support
