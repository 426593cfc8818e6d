// Checking and saving what a page showed, over a real vault file: what is written, what is
// queued for sync, and what is refused before anything is written.
#include "bridge_page_test_support.hpp"
#include "dispatch_support.hpp"
#include "kestrava/vault/encoding/base32.hpp"

namespace kestrava::bridge {
namespace {

using namespace pagetest;
using vault::Item;
using vault::SecretString;

// Fills in just the three values that the login kinds share. A test that needs an item, a provider
// or an account sets it on the returned request.
BridgeRequest login_form(RequestKind kind, std::string url, std::string username, std::string password) {
    BridgeRequest r = ask(kind, std::move(url));
    r.username = std::move(username);
    r.password = SecretString(password);
    return r;
}

// JBSWY3DPEHPK3PXP is the base32 of "Hello!\xDE\xAD\xBE\xEF".
constexpr std::string_view kSecret = "JBFHX9CSUMMI2IFV";
BridgeRequest code_link(RequestKind kind, std::string url, std::string link) {
    BridgeRequest r = ask(kind, std::move(url));
    r.link = SecretString(link);
    return r;
}
// The extra parameters are appended to a query that already has two, so they must begin with an
// ampersand, as in "&digits=8".
std::string link_with(std::string_view params) {
    return "otpauth://totp/Shop:ana?secret=" + std::string(kSecret) + "&issuer=Shop" + std::string(params);
}

class BridgeSave : public PageVaultTest {};

TEST_F(BridgeSave, FormChecksRefuseBeforeAnythingIsWritten) {
    struct Case {
        BridgeRequest request;
        const char* field;
    };
    // Both names are 1025 characters long. The first is refused; the second is 12 spaces, 1000
    // letters and 13 spaces, so 1000 characters are left after trimming and it is accepted further
    // down.
    const std::string long_name(1025, 'a');
    const std::string padded = std::string(12, ' ') + std::string(1000, 'a') + std::string(13, ' ');
    std::vector<Case> cases;
    cases.push_back({login_form(RequestKind::save_login, "ftp://a.example", "ana", "pw"), "url"});
    cases.push_back({login_form(RequestKind::save_login, "https://a.example", long_name, "pw"), "username"});
    cases.push_back({login_form(RequestKind::save_login, "https://a.example", "ana", ""), "password"});
    cases.push_back({login_form(RequestKind::check_login, "https://a.example", "ana", std::string(4097, 'p')),
                     "password"});
    BridgeRequest provider = ask(RequestKind::save_sign_in, "https://a.example");
    provider.provider = std::string(101, 'p');
    cases.push_back({provider, "provider"});
    // The scheme must match in full: this one merely begins with the same letters. The next case
    // has the right scheme but lacks the second slash.
    cases.push_back(
        {code_link(RequestKind::save_code, "https://a.example", "otpauth-migration://offline?data=AA"),
         "link"});
    cases.push_back({code_link(RequestKind::save_code, "https://a.example", "otpauth:/"), "link"});
    // The detail must name the field at fault, so each request is wrong in one place only; a
    // second fault could be reported first.
    for (const auto& c : cases) {
        auto f = failure_of(run(c.request));
        ASSERT_TRUE(f) << c.field;
        EXPECT_EQ(f->code, FailureCode::invalid_input);
        EXPECT_EQ(f->detail, c.field);
    }
    // Checked once after all the refusals, and before the two requests below, which do write to
    // the vault.
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(pending(), 0u);

    // Surrounding spaces are trimmed before the user name's limit is applied.
    EXPECT_FALSE(failure_of(run(login_form(RequestKind::save_login, "https://a.example", padded, "pw"))));
    // The link's scheme may be written in any case.
    EXPECT_FALSE(failure_of(run(code_link(RequestKind::save_code, "https://a.example",
                                          "OTPAUTH://totp/x?secret=" + std::string(kSecret)))));
}

TEST_F(BridgeSave, SaveLoginMakesOneNewLoginOrAnswersTheKnownOne) {
    auto first = run(
        login_form(RequestKind::save_login, "https://www.shop.example:8443/login?next=1", " ana ", "s3cret"));
    ASSERT_FALSE(failure_of(first));
    EXPECT_TRUE(std::holds_alternative<follow_up::Saved>(first.follow_up));
    auto all = items();
    ASSERT_EQ(all.size(), 1u);
    const auto& login = std::get<vault::Login>(all[0].content);
    EXPECT_EQ(all[0].title.view(), "shop.example");
    ASSERT_EQ(login.urls.size(), 1u);
    EXPECT_EQ(login.urls[0].view(), "https://www.shop.example:8443");
    EXPECT_EQ(login.username.view(), "ana");
    EXPECT_EQ(login.password.view(), "s3cret");
    EXPECT_EQ(payload_of<payload::Saved>(first).item.id, vault::item_id_text(all[0].id));
    // One new item queues one change for sync.
    EXPECT_EQ(pending(), 1u);

    // The same credentials, the user name in another case: known, nothing written.
    auto check = run(login_form(RequestKind::check_login, "https://www.shop.example:8443/", "ANA", "s3cret"));
    EXPECT_EQ(payload_of<payload::LoginCheck>(check).outcome, payload::LoginOutcome::known);
    // Saving what is already known answers with the id of the existing login, so sending the same
    // form twice does not make a second item.
    auto again = run(login_form(RequestKind::save_login, "https://www.shop.example:8443/", "ANA", "s3cret"));
    EXPECT_EQ(payload_of<payload::Saved>(again).item.id, vault::item_id_text(all[0].id));
    EXPECT_EQ(items().size(), 1u);

    // A new password for a known user name: changed with that login.
    auto changed =
        run(login_form(RequestKind::check_login, "https://www.shop.example:8443/", "ana", "other"));
    // The check only reports: it lists the one login whose password differs and leaves the
    // decision to a later request.
    const auto& c = payload_of<payload::LoginCheck>(changed);
    EXPECT_EQ(c.outcome, payload::LoginOutcome::changed);
    ASSERT_EQ(c.logins.size(), 1u);
}

// Once the item is saved the answer says so, even when the icons for its summary cannot be
// read: a failure would make the extension save it again. A read request still fails.
TEST_F(BridgeSave, ASavedItemIsAnsweredSavedWhenItsIconsCannotBeRead) {
    // Plants an icon row that cannot be read, with a single zero byte for its id, nonce and
    // ciphertext. It must be there before the login is saved, because the summary in the answer is
    // what looks for icons.
    auto planted = shared_->with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        EXPECT_TRUE(
            v.connection.exec("INSERT INTO icons (id, nonce, ciphertext) VALUES (x'00', x'00', x'00')"));
        return {};
    });
    ASSERT_TRUE(planted);
    auto saved = run(login_form(RequestKind::save_login, "https://shop.example/login", "ana", "s3cret"));
    ASSERT_FALSE(failure_of(saved));
    // The summary simply goes without an icon, and the login itself is in the vault.
    EXPECT_FALSE(payload_of<payload::Saved>(saved).item.icon);
    EXPECT_EQ(items().size(), 1u);
    // The failing read also writes a line to standard error. Capture begins just before it and
    // ends before the checks, so the text can be examined and shown if they fail.
    testing::internal::CaptureStderr();
    auto suggested = run(ask(RequestKind::suggest, "https://shop.example/login"));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failure_of(suggested));
    EXPECT_EQ(failure_of(suggested)->code, FailureCode::internal);
    EXPECT_NE(err.find("kestrava: vault error: "), std::string::npos) << err;
}

TEST_F(BridgeSave, UpdateLoginKeepsTenEarlierPasswordsAndFillsAnEmptyUserName) {
    // The login starts without a user name, so the first update can fill it in.
    save(login_at(1, "site", {"https://site.example"}, "", "pw-0"));
    BridgeRequest update = login_form(RequestKind::update_login, "https://site.example/in", "ana", "");
    update.item = vault::item_id_text(vault::db::testing::item_of(1));
    // Twelve updates displace twelve passwords, pw-0 to pw-11, which is two more than are kept.
    // The same request is reused with only its password changed.
    for (int i = 1; i <= 12; ++i) {
        update.password = SecretString("pw-" + std::to_string(i));
        ASSERT_FALSE(failure_of(run(update))) << i;
    }
    Item item = read(vault::db::testing::item_of(1));
    const auto& login = std::get<vault::Login>(item.content);
    EXPECT_EQ(login.password.view(), "pw-12");
    EXPECT_EQ(login.username.view(), "ana");
    // Ten remain of the twelve, with the newest first: pw-11 was displaced by the last update.
    ASSERT_EQ(login.previous_passwords.size(), 10u);
    EXPECT_EQ(login.previous_passwords.front().password.view(), "pw-11");
    EXPECT_GT(item.updated_at, 1'700'000'000'000);

    // The item id is still right, but the page's address does not belong to that login. The answer
    // is the same not_found as for something that is not there, so knowing an id is not enough to
    // change a login from another site.
    update.url = "https://elsewhere.example";
    EXPECT_EQ(code_of(run(update)), FailureCode::not_found);
}

TEST_F(BridgeSave, SignInsAreKnownSavedOnANewLoginOrAddedToOne) {
    // No item is named, so saving makes a new login. The provider is stored in lower case, and the
    // trimmed account also becomes the login's user name.
    BridgeRequest sign_in = ask(RequestKind::save_sign_in, "https://www.app.example/");
    sign_in.provider = "GOOGLE";
    sign_in.account = " ana@mail.example ";
    auto saved = run(sign_in);
    ASSERT_FALSE(failure_of(saved));
    auto all = items();
    ASSERT_EQ(all.size(), 1u);
    const auto& login = std::get<vault::Login>(all[0].content);
    ASSERT_EQ(login.sign_ins.size(), 1u);
    EXPECT_EQ(login.sign_ins[0].provider.view(), "google");
    EXPECT_EQ(login.username.view(), "ana@mail.example");

    // Only the case of the account and its spaces differ from what was saved, and that still
    // counts as known. There is then nothing to choose, so no logins are offered.
    BridgeRequest check = sign_in;
    check.kind = RequestKind::check_sign_in;
    check.account = "ANA@mail.example";
    auto known = run(check);
    EXPECT_TRUE(payload_of<payload::SignInCheck>(known).known);
    EXPECT_TRUE(payload_of<payload::SignInCheck>(known).logins.empty());

    save(login_at(2, "work", {"https://app.example"}, "bob", "pw"));
    BridgeRequest add = sign_in;
    add.provider = "github";
    add.account = "bob";
    add.item = vault::item_id_text(vault::db::testing::item_of(2));
    ASSERT_FALSE(failure_of(run(add)));
    EXPECT_EQ(std::get<vault::Login>(read(vault::db::testing::item_of(2)).content).sign_ins.size(), 1u);
    // The count stays at two: the sign-in was added to the named login and no third one was made.
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(BridgeSave, CodeLinksComparedByAllFourSettings) {
    // A login holding the link's secret and algorithm with 6 digits.
    Item item = login_at(1, "shop", {"https://shop.example"}, "ana", "pw");
    // Only the secret is set. The other settings keep their defaults, which must equal those of a
    // link that states none, or the first check below would not find it known.
    vault::TotpRecord stored;
    stored.secret = *vault::lenient_base32().decode(kSecret);
    std::get<vault::Login>(item.content).totp = stored;
    save(item);
    const std::string id = vault::item_id_text(item.id);

    // Returns a copy of the payload, since the outcome it is taken from ends with the lambda.
    auto check = [&](std::string link) {
        auto out = run(code_link(RequestKind::check_code, "https://shop.example", std::move(link)));
        return payload_of<payload::CodeOffer>(out);
    };
    // A link that agrees in every setting is known. The login is both the suggestion for this site
    // and listed as already having a code.
    auto same = check(link_with(""));
    EXPECT_TRUE(same.known);
    EXPECT_EQ(same.issuer, "Shop");
    EXPECT_EQ(same.suggested, id);
    EXPECT_EQ(same.with_code, std::vector<std::string>{id});
    // The secret is the same, but 8 digits would give other codes than the stored 6, so the link
    // is not known.
    EXPECT_FALSE(check(link_with("&digits=8")).known);

    // Only the digits differ: the update is not dropped. Without replace it asks for it.
    BridgeRequest eight = code_link(RequestKind::save_code, "https://shop.example", link_with("&digits=8"));
    // Naming an item that already holds a different code is refused until replace is set. The
    // stored digits are read again after the refusal to show that it changed nothing.
    eight.item = id;
    auto refused = failure_of(run(eight));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->detail, "replace");
    EXPECT_EQ(std::get<vault::Login>(read(item.id).content).totp->digits, 6);
    eight.replace = true;
    ASSERT_FALSE(failure_of(run(eight)));
    EXPECT_EQ(std::get<vault::Login>(read(item.id).content).totp->digits, 8);

    // Builds on the step before: the login now has 8 digits, so the link repeats them and the
    // period is the only difference. If the period were left out of the comparison, this update
    // would be taken as known and lost.
    BridgeRequest period =
        code_link(RequestKind::save_code, "https://shop.example", link_with("&digits=8&period=60"));
    period.item = id;
    period.replace = true;
    ASSERT_FALSE(failure_of(run(period)));
    EXPECT_EQ(std::get<vault::Login>(read(item.id).content).totp->period, 60u);

    // Without an item, a new login titled by the issuer, or by the host without "www.".
    ASSERT_FALSE(failure_of(run(code_link(RequestKind::save_code, "https://www.bank.example/2fa",
                                          "otpauth://totp/ana?secret=" + std::string(kSecret)))));
    // The loop checks nothing when no title matches, so the flag is what makes a missing item fail
    // the test.
    bool found = false;
    for (const auto& i : items()) {
        if (i.title.view() != "bank.example") continue;
        found = true;
        EXPECT_EQ(std::get<vault::Login>(i.content).urls[0].view(), "https://www.bank.example");
        EXPECT_EQ(std::get<vault::Login>(i.content).username.view(), "ana");
    }
    EXPECT_TRUE(found);
}

// The spaces cannot be read, so the new item's place is not known: the extension is told so,
// not `saved`, and the login it sent stays saved among the account's own items.
TEST_F(BridgeSave, AFailedPlacingIsAnsweredAndKeepsTheSavedItem) {
    // Without this table the spaces cannot be read, while items can still be written. The failure
    // therefore comes after the save, not before it.
    auto broken = shared_->with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        EXPECT_TRUE(v.connection.exec("DROP TABLE server_circles"));
        return {};
    });
    ASSERT_TRUE(broken);
    struct Case {
        const char* name;
        BridgeRequest request;
    };
    // A login and a code link both make a new item here, so both have to be placed, and both must
    // report the failure in the same way.
    const Case cases[] = {
        {"login", login_form(RequestKind::save_login, "https://shop.example/login", "ana", "s3cret")},
        {"code link", code_link(RequestKind::save_code, "https://bank.example/2fa", link_with(""))},
    };
    // Both cases share one vault, so the expected number of items grows from 1 to 2.
    std::size_t kept = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const auto out = run(c.request);
        const std::string err = testing::internal::GetCapturedStderr();
        // The outcome carries two things at once: a failure for the extension, and below it the
        // follow-up that is otherwise sent after a successful save.
        ASSERT_TRUE(failure_of(out)) << "not answered as saved";
        EXPECT_EQ(failure_of(out)->code, FailureCode::internal);
        EXPECT_NE(err.find("kestrava: vault error: "), std::string::npos) << err;
        // Saved all the same: the windows read the vault again and show it.
        EXPECT_TRUE(std::holds_alternative<follow_up::Saved>(out.follow_up));
        EXPECT_EQ(items().size(), ++kept) << "what was sent stays saved";
    }
}

TEST(BridgePlacingFailure, EachSyncFailureAsTheExtensionIsToldIt) {
    // Sixteen equal bytes make the expected id easy to see: it is the same "ab" pair throughout,
    // in groups of 8, 4, 4, 4 and 12 digits.
    vault::IdBytes person{};
    person.fill(0xab);
    struct Case {
        const char* name;
        sync::SyncError error;
        FailureCode code;
        std::string detail;
        const char* line;  // what standard error shows, or empty
    };
    // The code and detail go to the extension, the line to standard error. A refusal by the server
    // passes its own word on, while a network error keeps its text out of the detail. Only changed
    // keys name the person; an unverified one is reported without the id. Weak parameters are told
    // apart from an invalid answer in neither place.
    const Case cases[] = {
        {"refused", sync::SyncError::api(409, "move_required"), FailureCode::server, "move_required", ""},
        {"offline", sync::SyncError::network("timed out"), FailureCode::offline, "",
         "kestrava: could not reach the server: "},
        {"keys changed", sync::SyncError::keys_changed(person), FailureCode::keys_changed,
         "abababab-abab-abab-abab-abababababab", ""},
        {"unverified", sync::SyncError::unverified(person), FailureCode::server, "unverified", ""},
        {"closed", sync::SyncError::closed(), FailureCode::no_vault, "", ""},
        {"vault locked", sync::SyncError::vault(vault::VaultError::Locked), FailureCode::locked, "", ""},
        {"invalid answer", sync::SyncError::invalid_response(), FailureCode::server, "invalid_response",
         "kestrava: server error: "},
        {"weak parameters", sync::SyncError::weak_kdf(), FailureCode::server, "invalid_response",
         "kestrava: server error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const BridgeFailure f = detail::placing_failure(c.error);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.detail, c.detail);
        // An empty expectation needs its own branch, because every text begins with an empty one
        // and an unwanted line would pass. The other branch checks the beginning only, so the rest
        // of the line may vary.
        if (*c.line == '\0')
            EXPECT_EQ(err, "");
        else
            EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    }
}

TEST(BridgeNewItemSpace, TheFirstSpaceForNewItemsWhoseKeyThisAccountHolds) {
    // Sets just the id and the two properties that the choice depends on, in the order of the
    // arguments.
    auto space = [](std::uint8_t id, bool default_to_space, bool holds_key) {
        sync::VerifiedSpace s;
        s.id.fill(id);
        s.default_to_space = default_to_space;
        s.holds_current_key = holds_key;
        return s;
    };
    vault::IdBytes third{};
    third.fill(3);
    // Space 1 holds its key but is not for new items, and space 2 is for new items but its current
    // key is not held. Spaces 3 and 4 meet both conditions, and 3 comes first in the list.
    EXPECT_EQ(detail::new_item_space(
                  {space(1, false, true), space(2, true, false), space(3, true, true), space(4, true, true)}),
              third);
    // Each of these spaces meets one condition and fails the other, so neither is chosen. No
    // result is an ordinary answer here, as it is for an empty list.
    EXPECT_EQ(detail::new_item_space({space(1, false, true), space(2, true, false)}), std::nullopt);
    EXPECT_EQ(detail::new_item_space({}), std::nullopt);
}

}  // namespace
}  // namespace kestrava::bridge
