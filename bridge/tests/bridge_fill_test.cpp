// Suggestions, fill values, one-time codes and generated passwords over a real vault file.
#include "bridge_page_test_support.hpp"
#include "kestrava/bridge/item_values.hpp"

namespace kestrava::bridge {
namespace {

using namespace pagetest;
using vault::Item;
using vault::SecretString;

// The default holder has outer spaces and lower-case letters on purpose: the fill test expects
// "ANA SOUZA" back, so the trimming and upper-casing done while filling become visible.
Item card(std::uint8_t seed, std::string title, std::string holder = " ana souza ") {
    vault::CreditCard c;
    c.cardholder_name = SecretString(holder);
    c.number = SecretString("4111111111111111");
    c.security_code = SecretString("737");
    c.expiry = vault::CardExpiry{7, 2031};
    Item item = vault::new_item(std::move(c), 1'700'000'000'000);
    // The id given by new_item is replaced with one derived from the seed, so a test can find the
    // saved item again, as the fill test does with item_of(3). Seeds used within one vault must
    // differ, or two items would share an id.
    item.id = vault::db::testing::item_of(seed);
    item.title = SecretString(title);
    return item;
}

Item identity(std::uint8_t seed, std::string title) {
    vault::Identity id;
    id.first_name = SecretString("Ana");
    Item item = vault::new_item(vault::Boxed<vault::Identity>(std::move(id)), 1'700'000'000'000);
    item.id = vault::db::testing::item_of(seed);
    item.title = SecretString(title);
    return item;
}

vault::TotpRecord some_code() {
    vault::TotpRecord r;
    r.secret = vault::SecretBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return r;
}

class BridgeFill : public PageVaultTest {};

TEST_F(BridgeFill, SuggestListsWhatThePageCanUse) {
    // 25 logins of the page by registrable domain, three of them with codes; one exact login.
    for (std::uint8_t i = 0; i < 25; ++i) {
        Item item = login_at(i, "Shop " + std::to_string(10 + i), {"https://other.shop.example"},
                             "u" + std::to_string(i));
        if (i < 3) std::get<vault::Login>(item.content).totp = some_code();
        save(item);
    }
    // Sorted by title alone this login would come last of 26 and fall outside the 20 returned, so
    // finding it in front proves that the host match outranks the title. The matching address is
    // the second one, so a look at the first address would not be enough.
    save(login_at(30, "zz exact", {"https://elsewhere.example", "https://www.shop.example/login"}));
    // 21 cards, seeds 40 to 60, are one more than the 20 expected back.
    for (std::uint8_t i = 0; i < 21; ++i) save(card(40 + i, "Card " + std::to_string(10 + i)));
    save(identity(70, "Me"));

    auto on = [&](std::string url) { return run(ask(RequestKind::suggest, std::move(url))); };
    const auto https_out = on("https://www.shop.example/cart");
    const auto& https = payload_of<payload::Suggestions>(https_out);
    // 26 logins match and 20 come back. This has to be an ASSERT because front() and [1] below
    // need a filled list.
    ASSERT_EQ(https.logins.size(), 20u);
    EXPECT_EQ(https.logins.front().title, "zz exact");  // exact host before domain matches
    EXPECT_EQ(https.logins[1].title, "Shop 10");
    EXPECT_EQ(https.codes.size(), 3u);
    EXPECT_EQ(https.cards.size(), 20u);
    EXPECT_EQ(https.cards.front().title, "Card 10");
    EXPECT_EQ(https.identities.size(), 1u);

    const auto plain_out = on("http://www.shop.example/cart");
    const auto& plain = payload_of<payload::Suggestions>(plain_out);
    // The same host over plain http gets neither cards nor identities, although both are in the
    // vault.
    EXPECT_TRUE(plain.cards.empty());
    EXPECT_TRUE(plain.identities.empty());
    const auto local_out = on("http://localhost:8080/");
    const auto& local = payload_of<payload::Suggestions>(local_out);
    // http on localhost is the exception: cards are offered there without TLS, while no stored
    // login matches the host.
    EXPECT_EQ(local.cards.size(), 20u);
    EXPECT_TRUE(local.logins.empty());

    // A URL that is no page gives a successful reply with empty lists, unlike a fill request,
    // which answers not_found for one.
    auto broken = on("not a page");
    ASSERT_FALSE(failure_of(broken));
    const auto& none = payload_of<payload::Suggestions>(broken);
    EXPECT_TRUE(none.logins.empty() && none.cards.empty() && none.identities.empty() &&
                none.sign_ins.empty() && none.sign_in_with.empty() && none.codes.empty());
}

TEST_F(BridgeFill, SignInMethodsAreOneEntryPerProviderAndAccount) {
    Item first = login_at(1, "a first", {"https://app.example"});
    auto& l1 = std::get<vault::Login>(first.content);
    l1.sign_ins.push_back({SecretString("Google"), SecretString(" Ana@Mail.example ")});
    l1.sign_ins.push_back({SecretString("Some Portal"), SecretString("ana")});
    Item second = login_at(2, "b second", {"https://app.example"});
    std::get<vault::Login>(second.content)
        .sign_ins.push_back({SecretString("google"), SecretString("ana@mail.EXAMPLE")});
    save(first);
    save(second);

    const auto out = run(ask(RequestKind::suggest, "https://app.example"));
    const auto& s = payload_of<payload::Suggestions>(out);
    // Three methods are stored, yet one entry results: the two Google ones merge, and "Some
    // Portal" gives no entry in this list.
    ASSERT_EQ(s.sign_in_with.size(), 1u);
    // The merged entry points to the first item and keeps that item's spelling of the account,
    // trimmed but not lower-cased, while the provider is given in lower case.
    EXPECT_EQ(s.sign_in_with[0].item, vault::item_id_text(first.id));
    EXPECT_EQ(s.sign_in_with[0].provider, "google");
    EXPECT_EQ(s.sign_in_with[0].account, "Ana@Mail.example");
    EXPECT_EQ(s.sign_ins.size(), 2u);
}

TEST_F(BridgeFill, FillGivesTheValuesOfAnItemThePageMayUse) {
    Item site = login_at(1, "site", {"https://site.example"}, "ana", "s3cret");
    // User name and password are empty, so the sign-in method is what this login has to offer a
    // page.
    Item passwordless = login_at(2, "passwordless", {"https://site.example"}, "", "");
    std::get<vault::Login>(passwordless.content)
        .sign_ins.push_back({SecretString("GitHub"), SecretString("  ana-gh  ")});
    Item note = vault::new_item(vault::SecureNote{}, 1);
    save(site);
    save(passwordless);
    save(card(3, "visa"));
    save(note);

    std::vector<vault::ItemContentKind> filled_kinds;
    auto fill = [&](const Item& item, std::string url) {
        BridgeRequest r = ask(RequestKind::fill, std::move(url));
        r.item = vault::item_id_text(item.id);
        DispatchContext c = context();
        // The hook records the kind of an item when its values are given out. The list outlives
        // the single calls, so the check further down covers the whole sequence of fills.
        c.filled = [&](vault::ItemContentKind kind) { filled_kinds.push_back(kind); };
        return dispatch_bridge_request(c, r);
    };
    const auto site_out = fill(site, "https://site.example/in");
    const auto& login = std::get<payload::FillLogin>(payload_of<payload::Fill>(site_out).data);
    EXPECT_EQ(login.username, "ana");
    EXPECT_EQ(login.password.view(), "s3cret");
    EXPECT_FALSE(login.sign_in);

    const auto methods_out = fill(passwordless, "https://site.example");
    const auto& methods = std::get<payload::FillLogin>(payload_of<payload::Fill>(methods_out).data);
    ASSERT_TRUE(methods.sign_in);
    EXPECT_EQ(methods.sign_in->provider, "github");
    EXPECT_EQ(methods.sign_in->account, "ana-gh");

    Item visa = read(vault::db::testing::item_of(3));
    // A card belongs to no site: this page matches no stored address and still gets the values,
    // because it is served over https.
    const auto card_out = fill(visa, "https://shop.example");
    const auto& filled = std::get<payload::FillCard>(payload_of<payload::Fill>(card_out).data);
    EXPECT_EQ(filled.cardholder_name, "ANA SOUZA");
    EXPECT_EQ(filled.expiry_month, 7);
    EXPECT_EQ(filled.expiry_year, 2031);

    // Four different reasons share one code: a login of another site, a card over http, a note,
    // which has nothing to fill, and a URL that is no page. The reply code therefore does not tell
    // the page that the item exists.
    EXPECT_EQ(code_of(fill(site, "https://other.example")), FailureCode::not_found);
    EXPECT_EQ(code_of(fill(visa, "http://shop.example")), FailureCode::not_found);
    EXPECT_EQ(code_of(fill(note, "https://site.example")), FailureCode::not_found);
    EXPECT_EQ(code_of(fill(site, "no page")), FailureCode::not_found);
    // The usage event names the kind of each item filled, and only those.
    EXPECT_EQ(filled_kinds, (std::vector<vault::ItemContentKind>{vault::ItemContentKind::Login,
                                                                 vault::ItemContentKind::Login,
                                                                 vault::ItemContentKind::CreditCard}));

    // The same request runs twice. It fails while the login has no code record, and succeeds after
    // the item is saved again under its old id, so the answer follows the current vault content.
    BridgeRequest code = ask(RequestKind::fill_code, "https://site.example");
    code.item = vault::item_id_text(site.id);
    EXPECT_EQ(code_of(run(code)), FailureCode::not_found);
    std::get<vault::Login>(site.content).totp = some_code();
    save(site);
    const auto code_out = run(code);
    EXPECT_EQ(payload_of<payload::Code>(code_out).code.size(), 6u);
}

TEST_F(BridgeFill, GeneratedPasswordsKeepToTheLengthsAndClassesEvenWhileLocked) {
    // No vault is set here, just the flag that one exists, which is what makes the dispatcher
    // answer as locked.
    DispatchContext locked;
    locked.has_local_vault = true;
    auto generate = [&](std::uint32_t length, bool classes) {
        BridgeRequest r = ask(RequestKind::generate_password);
        r.options = GeneratorOptions{length, classes, classes, classes, false, false};
        return dispatch_bridge_request(locked, r);
    };
    // 3 and 129 lie one step outside the accepted range, 4 and 128 in the loop below are its two
    // ends.
    for (std::uint32_t length : {3u, 129u}) {
        auto f = failure_of(generate(length, true));
        ASSERT_TRUE(f) << length;
        EXPECT_EQ(f->code, FailureCode::invalid_input);
        EXPECT_EQ(f->detail, "length");
    }
    for (std::uint32_t length : {4u, 128u}) {
        const auto made_out = generate(length, true);
        const auto& made = payload_of<payload::Password>(made_out);
        EXPECT_EQ(made.password.size(), length);
        EXPECT_GT(made.entropy_bits, 0u);
    }
    // 20 is a valid length, so the refusal can come from nothing but the missing character
    // classes.
    auto none = failure_of(generate(20, false));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->detail, "characterTypes");
    // The counter-check: the same context refuses a request that needs the vault, so the passwords
    // above were really made while locked.
    EXPECT_EQ(code_of(dispatch_bridge_request(locked, ask(RequestKind::suggest, "https://a.example"))),
              FailureCode::locked);
}

}  // namespace
}  // namespace kestrava::bridge
