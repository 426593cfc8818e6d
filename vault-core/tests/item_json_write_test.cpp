// Exact stored and content texts of items of every kind.
#include <gtest/gtest.h>

#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::vault {
namespace {

// The same id is also written out in the raw strings of two tests below, so a change here has to
// be made there too.
constexpr std::string_view kWrittenId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The title and both times must agree with the text built by envelope(). All other members keep
// their defaults.
Item base_item(ItemContent content) {
    Item item;
    item.id = *parse_item_id(kWrittenId);
    item.title = "T";
    item.content = std::move(content);
    item.created_at = 1;
    item.updated_at = 2;
    return item;
}

// Uses EXPECT because ASSERT can only be used in functions returning void. On failure the empty
// string makes the caller's comparison fail as well.
std::string stored(const Item& item) {
    auto bytes = write_item_json(item);
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

// Returns a copy, since the view would dangle once text goes out of scope.
std::string content_text(const Item& item) {
    auto text = item_to_json(item);
    EXPECT_TRUE(text.has_value());
    if (!text) return {};
    return std::string(text->view());
}

// Spells out what base_item() should be written as. Default notes, tags, favorite and fields still
// appear, whereas an unset archived_at or site_icon leaves no key.
std::string envelope(std::string_view content) {
    return "{\"id\":\"" + std::string(kWrittenId) + "\",\"title\":\"T\",\"content\":" + std::string(content) +
           ",\"notes\":\"\",\"tags\":[],\"favorite\":false,\"fields\":[],\"created_at\":1,\"updated_at\":2}";
}

// The list holds the contents, so bytes({1}) is one byte of value 1 and not a buffer of size 1.
SecretBytes bytes(std::initializer_list<std::uint8_t> b) {
    return SecretBytes(b);
}

TEST(ItemStoredText, OneItemOfEachKind) {
    Login login;
    login.username = "ana";
    login.password = "p\"w";
    login.urls.push_back("https://mail.example");
    // The values differ from the usual SHA1, 6 digits and 30 seconds, so a writer that put out
    // defaults would be noticed. The expected text also fixes the key order, which is not the
    // order of the struct's members.
    login.totp =
        TotpRecord{.secret = bytes({1, 2, 3}), .period = 60, .algorithm = TotpAlgorithm::Sha256, .digits = 8};
    // The short byte strings reach the URL alphabet without padding. 0xfb gives the sextets 62 and
    // 48, written "-w"; 0xff 0xff gives 63, 63 and 60, written "__8".
    login.passkeys.push_back(Passkey{.credential_id = bytes({0xfb}),
                                     .rp_id = "example.com",
                                     .user_handle = bytes({0xff, 0xff}),
                                     .user_name = "ana",
                                     .user_display_name = "Ana",
                                     .private_key = bytes({1}),
                                     .sign_count = 3,
                                     .created_at = 5});
    login.previous_passwords.push_back(PreviousPassword{"old", 7});

    // Shows the two optional keys of a login. Without sign-ins or a recipe their keys are left
    // out, as in the first login, while a missing totp is written as null and empty passkeys as
    // [].
    Login bare_login;
    bare_login.sign_ins.push_back(SignIn{"google", "ana"});
    bare_login.password_recipe = PasswordRecipe{.excluded = "O0",
                                                .length = 12,
                                                .style = PasswordStyle::EasyToType,
                                                .uppercase = false,
                                                .symbols = false,
                                                .avoid_ambiguous = true};
    Login random_recipe;
    // A default recipe writes neither style nor excluded. Both keys appear only in the case above,
    // where they differ from the default.
    random_recipe.password_recipe = PasswordRecipe{};

    CreditCard card{.issuer = "Visa",
                    .cardholder_name = "Ana",
                    .number = "4111",
                    .expiry = CardExpiry{12, 2030},
                    .security_code = "123",
                    .pin = ""};
    Identity company;
    company.entity = IdentityEntity::Company;
    company.company = "Acme";
    company.address.line1 = "1 Road";
    company.address.country = "PT";
    company.avatar = Avatar{"image/png", bytes({1, 2, 3})};

    struct Case {
        const char* name;
        ItemContent content;
        const char* json;
    };
    // Absent values take two forms here. expiry, avatar and expires_at become null, but an unset
    // wifi security drops its key, so the writer cannot treat all optionals alike.
    Case cases[] = {
        {"login", login,
         R"({"kind":"login","username":"ana","password":"p\"w","urls":["https://mail.example"],)"
         R"("totp":{"secret":"AQID","algorithm":"SHA256","digits":8,"period":60},)"
         R"("passkeys":[{"credential_id":"-w","rp_id":"example.com","user_handle":"__8","user_name":"ana",)"
         R"("user_display_name":"Ana","private_key":"AQ","sign_count":3,"created_at":5}],)"
         R"("previous_passwords":[{"password":"old","replaced_at":7}]})"},
        {"login with sign-in and recipe", bare_login,
         R"({"kind":"login","username":"","password":"","urls":[],"totp":null,"passkeys":[],)"
         R"("sign_ins":[{"provider":"google","account":"ana"}],"previous_passwords":[],)"
         R"("password_recipe":{"style":"easy_to_type","length":12,"lowercase":true,"uppercase":false,)"
         R"("digits":true,"symbols":false,"avoid_ambiguous":true,"excluded":"O0"}})"},
        {"random recipe", random_recipe,
         R"({"kind":"login","username":"","password":"","urls":[],"totp":null,"passkeys":[],"previous_passwords":[],)"
         R"("password_recipe":{"length":20,"lowercase":true,"uppercase":true,"digits":true,"symbols":true,)"
         R"("avoid_ambiguous":false}})"},
        {"secure note", SecureNote{}, R"({"kind":"secure_note"})"},
        {"card", card,
         R"({"kind":"credit_card","issuer":"Visa","cardholder_name":"Ana","number":"4111",)"
         R"("expiry":{"month":12,"year":2030},"security_code":"123","pin":""})"},
        {"card without expiry", CreditCard{},
         R"({"kind":"credit_card","issuer":"","cardholder_name":"","number":"","expiry":null,)"
         R"("security_code":"","pin":""})"},
        {"identity", Boxed<Identity>(company),
         R"({"kind":"identity","entity":"company","first_name":"","middle_name":"","last_name":"","email":"",)"
         R"("phone":"","company":"Acme","tax_id":"","address":{"line1":"1 Road","line2":"","city":"",)"
         R"("region":"","postal_code":"","country":"PT"},"legal_name":"","trade_name":"",)"
         R"("state_registration":"","avatar":{"media_type":"image/png","data":"AQID"}})"},
        {"identity without avatar", Boxed<Identity>(),
         R"({"kind":"identity","entity":"person","first_name":"","middle_name":"","last_name":"","email":"",)"
         R"("phone":"","company":"","tax_id":"","address":{"line1":"","line2":"","city":"","region":"",)"
         R"("postal_code":"","country":""},"legal_name":"","trade_name":"","state_registration":"","avatar":null})"},
        {"api key", ApiKey{"k", "s", "h", -5},
         R"({"kind":"api_key","key_id":"k","secret":"s","host":"h","expires_at":-5})"},
        {"api key without expiry", ApiKey{},
         R"({"kind":"api_key","key_id":"","secret":"","host":"","expires_at":null})"},
        {"account", AccountCode{"a@b", "C1"}, R"({"kind":"account","email":"a@b","code":"C1"})"},
        {"wifi", Wifi{"home", "pw", WifiSecurity::Wpa3},
         R"({"kind":"wifi","ssid":"home","password":"pw","security":"wpa3"})"},
        {"wifi without security", Wifi{"home", "pw", std::nullopt},
         R"({"kind":"wifi","ssid":"home","password":"pw"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves the content out of the table, which is why the array is not const. Each case can
        // be used only once.
        Item item = base_item(std::move(c.content));
        std::string expected = envelope(c.json);
        EXPECT_EQ(stored(item), expected);
        // Read back, it writes the same bytes.
        auto back = read_item_json(expected);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        // Checks the reader on its own: a member it dropped or misread shows up here as a
        // difference between items, before the text is written again.
        EXPECT_EQ(*back, item);
        EXPECT_EQ(stored(*back), expected);
    }
}

TEST(ItemStoredText, FullEnvelopeWithArchiveAndIcon) {
    Item item = base_item(SecureNote{});
    item.notes = "n";
    item.tags.push_back("a");
    item.tags.push_back("b");
    item.favorite = true;
    item.fields.push_back(CustomField{"L", "V", CustomFieldKind::Concealed});
    item.archived_at = 3;
    // The positions are site, media_type, data, name, fetched_at and tile. In the text,
    // archived_at and site_icon follow updated_at.
    item.site_icon = SiteIcon{"example.com", "image/png", {1, 2, 3}, "ex", 4, 7};
    EXPECT_EQ(
        stored(item),
        R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"T","content":{"kind":"secure_note"},)"
        R"("notes":"n","tags":["a","b"],"favorite":true,"fields":[{"label":"L","value":"V","kind":"concealed"}],)"
        R"("created_at":1,"updated_at":2,"archived_at":3,"site_icon":{"site":"example.com",)"
        R"("media_type":"image/png","data":"AQID","name":"ex","fetched_at":4,"tile":7}})");
    // With nothing optional set, data is still written as an empty string, while name, fetched_at
    // and tile leave no key.
    item.site_icon = SiteIcon{"s", "m", {}, std::nullopt, std::nullopt, std::nullopt};
    item.archived_at.reset();
    std::string text = stored(item);
    EXPECT_TRUE(text.ends_with(R"("updated_at":2,"site_icon":{"site":"s","media_type":"m","data":""}})"))
        << text;
}

TEST(ItemStoredText, EscapingAndBase64Lengths) {
    Item item = base_item(SecureNote{});
    // The literal is split after \x01 because the d that follows is a hex digit and would become
    // part of the escape. The count of 19 covers every byte, with the two-byte é counted as 2.
    item.title =
        SecretString(std::string_view("a\nb\"c\x01"
                                      "d\\e/f\xC3\xA9\t\b\f\r\x1f\x7f",
                                      19));
    std::string text = stored(item);
    EXPECT_NE(text.find(R"("title":"a\nb\"c\u0001d\\e/fé\t\b\f\r\u001f)"
                        "\x7f"
                        R"(")"),
              std::string::npos)
        << text;

    struct Case {
        std::vector<std::uint8_t> data;
        const char* b64;
    };
    // Covers lengths 0 to 3, all without padding. 0xff 0xfe gives the sextets 63, 63 and 56, hence
    // "__4", and 0xfb 0xff 0xbf gives 62, 63, 62, 63, hence "-_-_".
    const Case cases[] = {{{}, ""}, {{0xff}, "_w"}, {{0xff, 0xfe}, "__4"}, {{0xfb, 0xff, 0xbf}, "-_-_"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.b64);
        item.site_icon = SiteIcon{"s", "m", c.data, std::nullopt, std::nullopt, std::nullopt};
        // The closing quote and brace are part of the search, so padding or extra characters after
        // the data would make it fail.
        EXPECT_NE(stored(item).find(std::string("\"data\":\"") + c.b64 + "\"}"), std::string::npos);
    }
}

TEST(ItemContentText, FourKeyOrdersFromSwapRemoval) {
    struct Case {
        const char* name;
        bool archived;
        bool icon;
        const char* tail;  // everything after "tags":[]
    };
    // The tails follow from removing favorite and archived_at by swapping in the last member. With
    // both an archive time and an icon, site_icon takes the place of favorite, and archived_at is
    // then last and simply goes. With an archive time alone, archived_at first moves into the gap
    // and updated_at then replaces it, which gives the plain order.
    const Case cases[] = {
        {"plain", false, false, R"(,"updated_at":2,"fields":[],"created_at":1})"},
        {"archived", true, false, R"(,"updated_at":2,"fields":[],"created_at":1})"},
        {"icon", false, true,
         R"(,"site_icon":{"site":"s","media_type":"m","data":"AQ"},"fields":[],"created_at":1,"updated_at":2})"},
        {"archived with icon", true, true,
         R"(,"site_icon":{"site":"s","media_type":"m","data":"AQ"},"fields":[],"created_at":1,"updated_at":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Item item = base_item(SecureNote{});
        if (c.archived) item.archived_at = 9;
        if (c.icon) item.site_icon = SiteIcon{"s", "m", {1}, std::nullopt, std::nullopt, std::nullopt};
        std::string expected = R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"T",)"
                               R"("content":{"kind":"secure_note"},"notes":"","tags":[])" +
                               std::string(c.tail);
        EXPECT_EQ(content_text(item), expected);
        // Favourite and archive time alone change the stored text but not the content text.
        Item toggled = item;
        toggled.favorite = true;
        // Flips the archive time in both directions: cases that have one lose it, the others gain
        // one.
        toggled.archived_at = c.archived ? std::nullopt : std::optional<std::int64_t>(5);
        EXPECT_EQ(content_text(toggled), expected);
        // Guards the check above: the toggle has to reach the stored text, or equal content texts
        // would prove nothing.
        EXPECT_NE(stored(toggled), stored(item));
    }
}

}  // namespace
}  // namespace kestrava::vault
