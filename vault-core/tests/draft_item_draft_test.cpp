/*
 * Checks the path from a stored Item to an editable Draft and back. draft_from_item turns typed
 * values into text according to the DraftContext, and item_from_draft parses that text again and
 * either returns an item or names the field that failed. A draft refers to passkeys and sign-ins
 * by their position in the stored item, so a save needs that same item next to the draft.
 * check_draft_field gives the reason for a failure without saving.
 */
#include "kestrava/vault/draft/draft.hpp"

#include <gtest/gtest.h>

#include "kestrava/vault/item/login_edits.hpp"

using namespace kestrava::vault;

namespace {

// The first value is the phone region of new drafts. The second picks the date order, year first
// when true and day first when false.
const DraftContext kIso{"BR", true};
const DraftContext kDayFirst{"BR", false};
// Times are milliseconds since 1970, the same unit as the date cases below.
constexpr std::int64_t kNow = 1'800'000'000'000;

std::string text(const Draft& d, DraftField f) {
    return std::string(draft_field_text(d, f));
}

// The tag ends up in the credential id, so a test can tell which passkeys survived and in what
// order.
Passkey passkey(std::uint8_t tag) {
    Passkey p;
    p.credential_id = {tag};
    p.private_key = {tag, tag};
    p.rp_id = "example.com";
    return p;
}

Item stored_login() {
    Login l;
    l.username = "bob";
    l.password = "old";
    l.urls.emplace_back("https://example.com");
    l.passkeys = {passkey(1), passkey(2), passkey(3)};
    l.sign_ins.push_back({"google", "bob@gmail.com"});
    l.previous_passwords.push_back({"older", 5});
    Item item = new_item(std::move(l), 1000);
    item.title = "Example";
    return item;
}

}  // namespace

TEST(Draft, SetFieldKeepsNoEmptyText) {
    Draft d = new_draft(kKindLogin, kIso);
    ASSERT_EQ(d.urls.size(), 1u);
    EXPECT_EQ(d.phone_region, "BR");
    set_draft_field(d, DraftField::Username, "");
    // Setting an empty text leaves no entry, so an empty map means that no field holds text. Code
    // that looks a field up has to treat a missing entry as empty.
    EXPECT_TRUE(d.values.empty());
    set_draft_field(d, DraftField::Username, "a");
    // The second text is much longer than the first, which checks that a replacement is not
    // limited by the space the old value took.
    set_draft_field(d, DraftField::Username, "a much longer text than before");
    EXPECT_EQ(text(d, DraftField::Username), "a much longer text than before");
    set_draft_field(d, DraftField::Username, "");
    EXPECT_TRUE(d.values.empty());
    EXPECT_TRUE(new_draft(kKindWifi, kIso).urls.empty());
    EXPECT_EQ(new_draft(kKindWifi, kIso).wifi_security, kNoWifiSecurity);
}

TEST(Draft, TitleEmptyWhenAutomatic) {
    Login l;
    l.urls.emplace_back("https://www.example.com/x");
    Item item = new_item(l, 0);
    struct Case {
        const char* stored;
        const char* draft_title;
    };
    const Case cases[] = {
        {" example.com ", ""}, {"Example.com", "Example.com"}, {"", ""}, {"Mine ", "Mine "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        item.title = c.stored;
        const Draft d = draft_from_item(item, kIso);
        EXPECT_EQ(d.title.view(), c.draft_title);
        const auto saved = item_from_draft(d, item, kNow);
        ASSERT_TRUE(saved);
        // Saving trims the title, so the expected text is cut after its last non-space character.
        // For an empty title find_last_not_of returns npos, and adding 1 wraps to 0, which gives
        // an empty string.
        EXPECT_EQ(saved->title.view(),
                  std::string_view(c.draft_title)
                      .substr(0, std::string_view(c.draft_title).find_last_not_of(' ') + 1));
    }
}

TEST(Draft, LoginRoundTripKeepsPasskeysSignInsHistory) {
    const Item item = stored_login();
    Draft d = draft_from_item(item, kIso);
    // The kept lists hold positions in the stored item, not the passkeys or sign-ins themselves,
    // and start out naming each of them.
    EXPECT_EQ(d.kept_passkeys, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(d.kept_sign_ins, (std::vector<std::size_t>{0}));
    const auto same = item_from_draft(d, item, kNow);
    ASSERT_TRUE(same);
    const Login& l = std::get<Login>(same->content);
    EXPECT_EQ(l.passkeys.size(), 3u);
    EXPECT_EQ(l.sign_ins.size(), 1u);
    // The password did not change, so the history gets no new entry.
    EXPECT_EQ(l.previous_passwords.size(), 1u);
    EXPECT_EQ(same->id, item.id);
    EXPECT_EQ(same->created_at, item.created_at);
    EXPECT_EQ(same->updated_at, kNow);

    // The positions are a set of what to keep, not a new order: {2, 0} still saves passkey 1
    // before passkey 3.
    d.kept_passkeys = {2, 0};
    set_draft_field(d, DraftField::Password, "new");
    const auto edited = item_from_draft(d, item, kNow);
    ASSERT_TRUE(edited);
    const Login& e = std::get<Login>(edited->content);
    ASSERT_EQ(e.passkeys.size(), 2u);
    EXPECT_EQ(e.passkeys[0].credential_id, SecretBytes{1});
    EXPECT_EQ(e.passkeys[1].credential_id, SecretBytes{3});
    // A changed password moves the old one to the front of the history with the time of the save,
    // ahead of the entry that was already there.
    ASSERT_EQ(e.previous_passwords.size(), 2u);
    EXPECT_EQ(e.previous_passwords[0].password.view(), "old");
    EXPECT_EQ(e.previous_passwords[0].replaced_at, kNow);
}

TEST(Draft, TotpFieldRoundTripAndFailure) {
    Item item = stored_login();
    auto& l = std::get<Login>(item.content);
    l.totp = *parse_totp_field("JBFHX9CSUMMI2IFV");
    Draft d = draft_from_item(item, kIso);
    // The draft shows a bare secret as a full otpauth URI labelled with the item's title. Saving
    // that text must parse back to an equal value, or each edit of the item would alter its
    // one-time code settings.
    EXPECT_TRUE(text(d, DraftField::Totp).starts_with("otpauth://totp/Example?secret=JBFHX9CSUMMI2IFV"));
    auto saved = item_from_draft(d, item, kNow);
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::get<Login>(saved->content).totp, l.totp);

    set_draft_field(d, DraftField::Totp, "not a secret!");
    EXPECT_EQ(check_draft_field(d, DraftField::Totp), DraftProblem::InvalidTotp);
    EXPECT_EQ(item_from_draft(d, item, kNow).error(), DraftField::Totp);
    // Blank text means no one-time code, not a bad one: the check finds no problem and the save
    // clears the stored value.
    set_draft_field(d, DraftField::Totp, "   ");
    EXPECT_EQ(check_draft_field(d, DraftField::Totp), std::nullopt);
    saved = item_from_draft(d, item, kNow);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(std::get<Login>(saved->content).totp);
}

TEST(Draft, CardExpiry) {
    struct Case {
        const char* text;
        std::optional<CardExpiry> expected;
    };
    // A two-digit year means 20xx, and a four-digit year is accepted up to 2100, while 1999 is
    // refused. Three digits, as in "1/027", are refused rather than guessed at. The slash is
    // required here, although spaces around it are fine, and a year too long for an integer must
    // fail instead of wrapping into range.
    const Case cases[] = {
        {"5/27", CardExpiry{5, 2027}},
        {"12 / 30", CardExpiry{12, 2030}},
        {"12/2030", CardExpiry{12, 2030}},
        {"02/1999", std::nullopt},
        {"13/27", std::nullopt},
        {"1/027", std::nullopt},
        {"1/2101", std::nullopt},
        {"0127", std::nullopt},
        {"1/2100", CardExpiry{1, 2100}},
        {"/27", std::nullopt},
        {"1/", std::nullopt},
        {"a1/27", std::nullopt},
        {"0/27", std::nullopt},
        {"1/99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_card_expiry(c.text), c.expected);
    }
}

TEST(Draft, CardRoundTrip) {
    Draft d = new_draft(kKindCreditCard, kIso);
    set_draft_field(d, DraftField::CardExpiry, "5/27");
    set_draft_field(d, DraftField::CardNumber, "4111-1111 1111 1111");
    // The literal is split because a hex escape takes in as many hex digits as follow it. The "e"
    // is one, so joined up it would become part of the \x9F escape.
    set_draft_field(d, DraftField::CardholderName,
                    " stra\xC3\x9F"
                    "e ");
    EXPECT_EQ(draft_card_issuer(d), CardIssuer::Visa);
    // Passing nullopt saves the draft as a new item, with no stored item to take anything from.
    const auto item = item_from_draft(d, std::nullopt, kNow);
    ASSERT_TRUE(item);
    const auto& card = std::get<CreditCard>(item->content);
    EXPECT_EQ(card.number.view(), "4111111111111111");
    // The name is trimmed and put in capitals by Unicode rules: the one letter "ß" becomes "SS",
    // so the text gets longer in characters.
    EXPECT_EQ(card.cardholder_name.view(), "STRASSE");
    EXPECT_EQ(card.expiry, (CardExpiry{5, 2027}));
    const Draft again = draft_from_item(*item, kIso);
    // Text is normalised on the way back: "5/27" was typed and "05/2027" is shown, and the number
    // stored as bare digits is grouped again.
    EXPECT_EQ(text(again, DraftField::CardExpiry), "05/2027");
    EXPECT_EQ(text(again, DraftField::CardNumber), "4111 1111 1111 1111");
    EXPECT_EQ(draft_auto_title(again).view(), "Visa");

    set_draft_field(d, DraftField::CardExpiry, "13/27");
    EXPECT_EQ(check_draft_field(d, DraftField::CardExpiry), DraftProblem::InvalidExpiry);
    EXPECT_EQ(item_from_draft(d, std::nullopt, kNow).error(), DraftField::CardExpiry);
    EXPECT_EQ(draft_auto_title(d).view(), "Visa");  // the bad expiry is left out for the title
    EXPECT_EQ(draft_card_issuer(new_draft(kKindLogin, kIso)), CardIssuer::Unknown);
}

TEST(Draft, DateText) {
    struct Case {
        const char* text;
        bool iso;
        std::optional<std::int64_t> expected;
    };
    const std::int64_t feb29_2028 = 1835395200000;
    // Spaces and a plus sign around the numbers are accepted, but the separator must fit the
    // order: dashes for year first, slashes for day first. Leap years follow the Gregorian rule,
    // so 1900 has no 29 February and 2000 has one. Year -1 is valid and counts a year 0 after it.
    // Year 292278995 is a readable number, but its milliseconds do not fit in 64 bits, so it is
    // refused.
    const Case cases[] = {
        {"2027-02-29", true, std::nullopt},
        {"2028-02-29", true, feb29_2028},
        {" 2028 - 02 - +29 ", true, feb29_2028},
        {"29/02/2028", false, feb29_2028},
        {"01/01/1970", false, 0},
        {"01/01/-1", false, -62198755200000},
        {"1900-02-29", true, std::nullopt},
        {"2000-02-29", true, 951782400000},
        {"2028-13-01", true, std::nullopt},
        {"2028-02", true, std::nullopt},
        {"2028/02/01", true, std::nullopt},
        {"01/01/99999999999999999999", false, std::nullopt},
        {"01/01/292278995", false, std::nullopt},
        {"2028-02-0x1", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_date_text(c.text, c.iso), c.expected);
    }
}

TEST(Draft, ApiKeyDateFollowsContext) {
    ApiKey k;
    k.expires_at = 1835395200000;
    const Item item = new_item(k, 0);
    EXPECT_EQ(text(draft_from_item(item, kIso), DraftField::ExpiresOn), "2028-02-29");
    Draft d = draft_from_item(item, kDayFirst);
    EXPECT_EQ(text(d, DraftField::ExpiresOn), "29/02/2028");
    EXPECT_EQ(std::get<ApiKey>(item_from_draft(d, item, kNow)->content).expires_at, 1835395200000);
    // The draft keeps the context it was made with, so the year-first text that the other context
    // would accept is an invalid date here.
    set_draft_field(d, DraftField::ExpiresOn, "2028-02-29");
    EXPECT_EQ(check_draft_field(d, DraftField::ExpiresOn), DraftProblem::InvalidDate);
    EXPECT_EQ(item_from_draft(d, item, kNow).error(), DraftField::ExpiresOn);
}

TEST(Draft, WifiPassword) {
    Draft d = new_draft(kKindWifi, kIso);
    set_draft_field(d, DraftField::Password, " pass ");
    // An open network has no password, so the save drops the text even though the draft still
    // holds it.
    d.wifi_security = static_cast<std::uint8_t>(WifiSecurity::Open);
    EXPECT_EQ(std::get<Wifi>(*content_from_draft(d, nullptr, kNow)).password.view(), "");
    d.wifi_security = kNoWifiSecurity;
    const auto w = std::get<Wifi>(*content_from_draft(d, nullptr, kNow));
    // With no security chosen the password is kept exactly, spaces included, since they can be
    // part of it. The security itself is saved as absent, not as open.
    EXPECT_EQ(w.password.view(), " pass ");
    EXPECT_FALSE(w.security);
}

TEST(Draft, TagsAndCustomFields) {
    Draft d = new_draft(kKindSecureNote, kIso);
    // Tags are trimmed before they are compared, so " work " is a duplicate of "work", and the
    // blank ones vanish.
    d.tags = {"work", " work ", "", "  ", "home"};
    // Of these eight fields just the second, empty in both label and value, is dropped. Results
    // from index 1 on therefore belong to the draft field one place later.
    d.fields = {
        {"", "   ", false},
        {"", "", false},
        {" Mail ", "ann@example.com", false},
        {"Site", "https://example.com", false},
        {"Spaced", "http://a b", false},
        {"At", "@example.com", false},
        {"Secret", "ann@example.com", true},
        {"Link", "ftp://x@y.z", false},
    };
    const auto item = item_from_draft(d, std::nullopt, kNow);
    ASSERT_TRUE(item);
    std::vector<std::string> tags;
    for (const auto& t : item->tags) tags.emplace_back(t.view());
    EXPECT_EQ(tags, (std::vector<std::string>{"work", "home"}));
    ASSERT_EQ(item->fields.size(), 7u);
    // The kind is worked out from the value, and concealed wins over the look of it. A space in
    // the link, nothing before the "@" or an ftp scheme each leave the field as plain text.
    const CustomFieldKind kinds[] = {
        CustomFieldKind::Text, CustomFieldKind::Email,     CustomFieldKind::Url, CustomFieldKind::Text,
        CustomFieldKind::Text, CustomFieldKind::Concealed, CustomFieldKind::Text};
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(item->fields[i].kind, kinds[i]);
    }
    EXPECT_EQ(item->fields[1].label.view(), "Mail");
    // Labels are trimmed but values are not, so a value of three spaces survives and is enough to
    // keep the field.
    EXPECT_EQ(item->fields[0].value.view(), "   ");
}

TEST(Draft, Emptiness) {
    Draft d = new_draft(kKindLogin, kIso);
    d.title = "  ";
    d.urls[0] = " ";
    set_draft_field(d, DraftField::Username, "  ");
    d.fields.push_back({" ", "", false});
    EXPECT_TRUE(draft_is_empty(d));
    // Blank text in the title, sites and fields does not count as content, but a tag entry does,
    // even a blank one that a save would drop.
    d.tags.emplace_back(" ");
    EXPECT_FALSE(draft_is_empty(d));
}

TEST(Draft, Phones) {
    Identity id;
    id.phone = "+1 650-253-0000";
    Item item = new_item(Boxed<Identity>(id), 0);
    Draft d = draft_from_item(item, kIso);
    // The stored number has its own country code, which wins over the context's "BR". The draft
    // shows the national form, so it has to remember the region to rebuild the international one
    // on save.
    EXPECT_EQ(d.phone_region, "US");
    EXPECT_EQ(text(d, DraftField::Phone), "(650) 253-0000");
    EXPECT_EQ(std::get<Boxed<Identity>>(*content_from_draft(d, nullptr, kNow))->phone.view(), "+16502530000");

    Draft br = new_draft(kKindIdentity, kIso);
    // A new draft has no code to go by and reads the national form in the context's region, which
    // adds the +55.
    set_draft_field(br, DraftField::Phone, "(11) 91234-5678");
    const auto saved = item_from_draft(br, std::nullopt, kNow);
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::get<Boxed<Identity>>(saved->content)->phone.view(), "+5511912345678");
    const Draft again = draft_from_item(*saved, kIso);
    EXPECT_EQ(again.phone_region, "BR");
    EXPECT_EQ(text(again, DraftField::Phone), "(11) 91234-5678");

    // Text that is no phone number is kept as written apart from trimming, so a save does not lose
    // it.
    EXPECT_EQ(phone_for_storage("  call me  ", "BR").view(), "call me");
    // A country code alone is enough to find the region. A lone "+" or plain words give nothing at
    // all, not even the fallback that was passed in.
    EXPECT_EQ(region_of_phone("+44", "BR"), "GB");
    EXPECT_EQ(region_of_phone("+", "BR"), std::nullopt);
    EXPECT_EQ(region_of_phone("hello", "BR"), std::nullopt);
}

TEST(Draft, IdentityKeepsAvatarOnEdit) {
    Identity id;
    id.avatar = Avatar{"image/png", {1, 2}};
    const Item item = new_item(Boxed<Identity>(id), 0);
    const auto saved = item_from_draft(draft_from_item(item, kIso), item, kNow);
    // The avatar has to come through the trip from item to draft and back unchanged.
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::get<Boxed<Identity>>(saved->content)->avatar, id.avatar);
}

TEST(Draft, NewDraftForSite) {
    const auto site = parse_url("HTTPS://Example.com:8443/login?x=1");
    const Draft d = new_draft_for_site(kKindLogin, site, kIso);
    ASSERT_EQ(d.urls.size(), 1u);
    // Scheme and host are put in lower case, and the path and query are dropped. A port stays when
    // it is not the scheme's default, so 8443 is kept and 443 is not.
    EXPECT_EQ(d.urls[0].view(), "https://example.com:8443");
    EXPECT_EQ(new_draft_for_site(kKindLogin, parse_url("https://a.com:443/"), kIso).urls[0].view(),
              "https://a.com");
    // An ftp address is not taken as a site, and the login keeps its usual blank line.
    EXPECT_EQ(new_draft_for_site(kKindLogin, parse_url("ftp://a.com"), kIso).urls[0].view(), "");
    EXPECT_TRUE(new_draft_for_site(kKindWifi, site, kIso).urls.empty());
}
