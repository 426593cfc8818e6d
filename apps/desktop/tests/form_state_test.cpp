// Opening the item form: every kind read back unchanged, inputs and focus order, the page
// origin of a new login, the vault-wide lists and the refusals.
#include "form_test_support.hpp"
#include "kestrava/vault/draft/draft_kinds.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;

// Opens item forms over a real vault and checks the state they start in, before anything is saved.
// A form comes either from a stored item, which can be refused with a null pointer, or from a kind
// alone; the tests then compare its draft, inputs, focus and suggestion lists with what is
// expected. Many tests are tables whose rows share one vault, so each stored item needs its own
// seed for its id. The items built here also carry notes, a concealed custom field and a tag, so
// reading back covers those parts along with the kind's own content.
vault::Item with_content(std::uint8_t seed, vault::ItemContent content, std::string title) {
    vault::Item item = vault::new_item(std::move(content), 1'700'000'000'000 + seed);
    item.id = test_id(seed);
    item.title = vault::SecretString(title);
    item.notes = vault::SecretString("some notes");
    item.fields.push_back(
        {vault::SecretString("PIN"), vault::SecretString("1234"), vault::CustomFieldKind::Concealed});
    item.tags.push_back(vault::SecretString("work"));
    return item;
}

// Serves both identity cases: the company is a copy of this with the entity switched and a legal
// name added.
vault::Identity person() {
    vault::Identity id;
    id.first_name = "Ana";
    id.middle_name = "Maria";
    id.last_name = "Souza";
    id.email = "ana@example.com";
    id.phone = "+5511987654321";
    id.tax_id = "123.456.789-09";
    id.address.line1 = "Rua A, 10";
    id.address.city = "São Paulo";
    id.address.country = "BR";
    return id;
}

TEST_F(FormFixture, EveryKindReadsBackAsOpened) {
    vault::Login login;
    login.username = "ana";
    login.password = "secret";
    login.urls.push_back(vault::SecretString("https://example.com"));
    vault::CreditCard card;
    card.issuer = "Banco";
    card.cardholder_name = "ANA SOUZA";
    card.number = "4111 1111 1111 1111";
    card.expiry = vault::CardExpiry{8, 2030};
    card.security_code = "123";
    // The copy keeps the person's name and address, so the company form has both sets of values to
    // give back.
    vault::Identity company = person();
    company.entity = vault::IdentityEntity::Company;
    company.legal_name = "Souza Ltda";
    vault::ApiKey api;
    api.host = "api.example.com";
    api.key_id = "key-1";
    api.secret = "s3cr3t";
    vault::Wifi wifi;
    wifi.ssid = "Home";
    wifi.password = "wifi-pass";
    wifi.security = vault::WifiSecurity::Wpa2;
    vault::AccountCode account{"ana@example.com", "ABCD"};

    struct Case {
        const char* name;
        vault::ItemContent content;
        // The codes of the form's field inputs in the order the form stores them, which can differ
        // from the focus order.
        std::vector<std::uint8_t> inputs;
        FocusTarget first;
    };
    // Codes are shared across kinds: login has 0 to 2, card 4 to 9, identity 10 to 25, API key 26
    // to 29. Wifi has 30 and reuses the login's password, code 1. Person and company have the same
    // 16 inputs and differ only in where focus starts, 10 or 23. Note and account have no field
    // inputs, so focus starts at the notes or at the custom field's row.
    const Case cases[] = {
        {"login", login, {0, 1, 2}, {FocusKind::Field, 0}},
        {"note", vault::SecureNote{}, {}, {FocusKind::Notes, 0}},
        {"card", card, {4, 5, 6, 7, 8, 9}, {FocusKind::Field, 4}},
        {"person",
         vault::Boxed<vault::Identity>(person()),
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
         {FocusKind::Field, 10}},
        {"company",
         vault::Boxed<vault::Identity>(company),
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
         {FocusKind::Field, 23}},
        {"api key", api, {26, 27, 28, 29}, {FocusKind::Field, 26}},
        {"account: its extra field comes before the notes", account, {}, {FocusKind::CustomName, 1}},
        {"wifi", wifi, {1, 30}, {FocusKind::Field, 30}},
    };
    std::uint8_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Raising the seed gives each case its own id, so a later `store` does not replace an
        // earlier item.
        const vault::Item item = with_content(seed++, c.content, c.name);
        store(item);
        auto form = load_item_for_form(item.id, false, services());
        ASSERT_NE(form, nullptr);
        const vault::Draft read_back = current_draft(*form);
        // An untouched form must equal its own saved draft, or it would look edited as soon as it
        // opened.
        EXPECT_TRUE(drafts_equal(read_back, form->saved_draft));
        // Compares with a draft made straight from the item as well, because a value lost while
        // loading would be missing from both sides of the check above.
        EXPECT_TRUE(drafts_equal(read_back, vault::draft_from_item(item, services().draft_context)));
        std::vector<std::uint8_t> codes;
        for (const auto& [code, input] : form->field_inputs) {
            codes.push_back(code);
            // The cast prints the code as a number; a `uint8_t` would be streamed as a character.
            EXPECT_EQ(input.masked, concealed_field(code)) << int(code);
        }
        EXPECT_EQ(codes, c.inputs);
        EXPECT_EQ(form->focus, c.first);
        EXPECT_EQ(form->loaded_updated_at, item.updated_at);
    }
}

TEST_F(FormFixture, FocusOrderOfNewForms) {
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::vector<FocusTarget> order;
    };
    const FocusTarget title{FocusKind::Title, 0}, notes{FocusKind::Notes, 0};
    // Shortens the tables: f(4) stands for the field input with code 4.
    auto f = [](std::uint32_t c) { return FocusTarget{FocusKind::Field, c}; };
    // Focus order is not code order: wifi goes to 30 before 1. The website stop carries the id of
    // its row, and the first row has id 1.
    const Case cases[] = {
        {"note", vault::kKindSecureNote, {title, notes}},
        {"login", vault::kKindLogin, {title, f(0), f(1), f(2), {FocusKind::Site, 1}, notes}},
        {"card", vault::kKindCreditCard, {title, f(4), f(5), f(6), f(7), f(8), f(9), notes}},
        {"api key", vault::kKindApiKey, {title, f(26), f(27), f(28), f(29), notes}},
        {"wifi", vault::kKindWifi, {title, f(30), f(1), notes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = open_new_item_form(c.kind, false, services());
        EXPECT_EQ(form_focus_order(*form), c.order);
        // A new form starts at the stop after the title, whatever the kind; for a note that is the
        // notes. Each list has at least two entries, so index 1 exists.
        EXPECT_EQ(form->focus, c.order[1]);
    }
}

TEST_F(FormFixture, OpenWifiSkipsPasswordAndTagInputComesLast) {
    auto form = open_new_item_form(vault::kKindWifi, false, services());
    // Set directly on the form after opening: the order is worked out from the current state, so
    // the password, code 1, has to drop out of the next list.
    form->wifi_security = 3;
    auto order = form_focus_order(*form);
    EXPECT_EQ(std::count(order.begin(), order.end(), FocusTarget{FocusKind::Field, 1}), 0);

    auto note = open_new_item_form(vault::kKindSecureNote, false, services());
    note->custom_rows.push_back(make_custom_row(*note, {}));
    // The tag input is optional and absent from new forms; creating it adds the last stop.
    note->tag_input.emplace();
    order = form_focus_order(*note);
    // The row's id is read back rather than assumed, since `make_custom_row` gives it out. Name
    // and value are two stops with the same id.
    const std::uint32_t row = note->custom_rows[0].id;
    EXPECT_EQ(order, (std::vector<FocusTarget>{{FocusKind::Title, 0},
                                               {FocusKind::Notes, 0},
                                               {FocusKind::CustomName, row},
                                               {FocusKind::CustomValue, row},
                                               {FocusKind::TagInput, 0}}));
}

// A new API key form starts at 26, so one step back reaches the title and a second stays there
// instead of wrapping round to the notes.
TEST_F(FormFixture, MovingFocusStopsAtEitherEnd) {
    auto form = open_new_item_form(vault::kKindApiKey, false, services());
    move_form_focus(*form, -1);
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Title, 0}));
    move_form_focus(*form, -1);
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Title, 0}));
    focus_on(*form, {FocusKind::Notes, 0});
    move_form_focus(*form, +1);
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Notes, 0}));
    // `Elsewhere` is not a stop in the order, so there is no position to step from. Moving forward
    // then goes to 26, the first stop after the title, and not to the title itself.
    focus_on(*form, {FocusKind::Elsewhere, 0});
    move_form_focus(*form, +1);
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Field, 26}));
}

TEST_F(FormFixture, NewLoginTakesTheOriginOfTheFillPage) {
    struct Case {
        const char* name;
        std::optional<std::string> page;
        std::string website;
    };
    // In the first case the host is lowercased, and port 443 is dropped as the default for https
    // along with the path, query and fragment. Port 8080 is not the default for http, so it stays.
    // An address that is not http or https counts the same as having no page.
    const Case cases[] = {
        {"https, default port and path", "https://Shop.Example.com:443/cart?id=1#top",
         "https://shop.example.com"},
        {"http with its own port", "http://example.com:8080/login", "http://example.com:8080"},
        {"ftp gives nothing", "ftp://files.example.com/", ""},
        {"no page", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set before the form opens, because the `fill_page` hook returns whatever this
        // holds when it is called.
        page = c.page;
        auto form = open_new_item_form(vault::kKindLogin, false, services());
        // There is one website row even when no origin was found; it is then empty.
        ASSERT_EQ(form->site_inputs.size(), 1u);
        EXPECT_EQ(form->site_inputs[0].input.text.view(), c.website);
        // The filled-in origin belongs to the saved draft too, so a form opened over a page does
        // not count as edited.
        EXPECT_TRUE(drafts_equal(current_draft(*form), form->saved_draft));
    }
}

TEST_F(FormFixture, VaultWideListsFromLiveItems) {
    // The time is overwritten after the item is built, so the order by recency does not depend on
    // the seed.
    auto with_user = [](std::uint8_t seed, std::string user, std::int64_t updated,
                        std::vector<std::string> tags) {
        vault::Item item = with_tags(login_item(seed, "t", user), std::move(tags));
        item.updated_at = updated;
        return item;
    };
    // Seeds 1 to 3 become one address once spaces are trimmed and case is ignored, which gives the
    // count of 3.
    store(with_user(1, "Ana@Example.com", 10, {"work"}));
    store(with_user(2, " ana@example.COM ", 30, {"home"}));
    store(with_user(3, "ana@example.com", 20, {"work"}));
    store(with_user(4, "bo@example.org", 40, {}));
    store(with_user(5, "cy@example.org", 40, {}));
    // Seeds 6 to 9 are usernames that do not pass as e-mail addresses: no dot in the domain,
    // nothing before the @, a final dot, a space inside. Their time of 50 is later than that of
    // any address that is listed.
    store(with_user(6, "no-dot@example", 50, {}));
    store(with_user(7, "@example.com", 50, {}));
    store(with_user(8, "ends@example.com.", 50, {}));
    store(with_user(9, "has space@example.com", 50, {}));
    vault::Item trashed = with_user(10, "gone@example.com", 60, {"trashed"});
    store(trashed);
    // The item is saved live and then moved to the trash. Neither its tag nor its address may show
    // up, although it is the newest of all.
    ASSERT_TRUE(vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::set_trashed_at(v, trashed.id, 1); }));

    auto form = open_new_item_form(vault::kKindLogin, false, services());
    // "work" is on two live items but is listed once, and the tags come in alphabetical order.
    EXPECT_EQ(form->known_tags, (std::vector<std::string>{"home", "work"}));
    // Use counts before recency: ana's latest item is from 30, yet it leads with a count of 3 over
    // two addresses from 40. Those two tie on both count and time and come out in alphabetical
    // order.
    EXPECT_EQ(
        form->email_suggestions,
        (std::vector<EmailSuggestion>{{"ana@example.com", 3}, {"bo@example.org", 1}, {"cy@example.org", 1}}));
}

TEST_F(FormFixture, TrashedOrLockedItemOpensNothing) {
    const vault::Item item = login_item(1, "Mail", "ana");
    store(item);
    ASSERT_TRUE(vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::set_trashed_at(v, item.id, 5); }));
    // A refusal gives a null pointer, so callers have to check before they use the form.
    EXPECT_EQ(load_item_for_form(item.id, false, services()), nullptr);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "kestrava: could not read the item: " + vault::VaultError::item_not_found(item.id).message());

    // Cleared so that the last check sees only what the locked vault causes. A missing item is
    // logged, while a locked vault opens nothing and logs nothing.
    logs.clear();
    (void)vault->take();
    EXPECT_EQ(load_item_for_form(item.id, false, services()), nullptr);
    EXPECT_TRUE(logs.empty());
}

TEST_F(FormFixture, IdentityKeepsPersonAndCompanyInputsAcrossTheSwitch) {
    auto form = open_new_item_form(vault::kKindIdentity, false, services());
    // The legal name, code 23, can be filled while the form is a person's, because both sets of
    // inputs exist whichever way the switch stands.
    type_into(*form, field_tag(23), "Souza Ltda");
    type_into(*form, field_tag(10), "Ana");
    // Switching there and back must not empty either set. The draft is read in the person state
    // and still has the company's legal name.
    form->is_company = true;
    form->is_company = false;
    const vault::Draft d = current_draft(*form);
    EXPECT_EQ(vault::draft_field_text(d, vault::DraftField::LegalName), "Souza Ltda");
    EXPECT_EQ(vault::draft_field_text(d, vault::DraftField::FirstName), "Ana");
}

}  // namespace
}  // namespace kestrava::testing_support
