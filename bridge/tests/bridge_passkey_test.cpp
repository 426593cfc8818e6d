// Passkeys for the extension over a real vault file: the relying party, creation and sign-in
// behind the owner's confirmation, the byte layouts, the counter rule and the confirmations
// that do not happen.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <future>
#include <thread>

#include "bridge_page_test_support.hpp"
#include "dispatch_support.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/support/sha256.hpp"

namespace kestrava::bridge {
namespace {

using namespace pagetest;
using vault::Item;
using vault::SecretString;

// Answers at once with a fixed outcome. The recorded reasons also tell whether a prompt was shown
// at all: an empty list means that nobody was asked.
class AnsweringOwner : public OwnerConfirmer {
  public:
    explicit AnsweringOwner(OwnerOutcome outcome) : outcome_(outcome) {}
    OwnerOutcome confirm(const std::string& reason, std::chrono::milliseconds) override {
        reasons.push_back(reason);
        return outcome_;
    }
    std::vector<std::string> reasons;

  private:
    OwnerOutcome outcome_;
};

// Reports text that is not valid base64url as a test failure and returns no bytes, so the length
// checks that follow fail as well instead of crashing.
std::vector<std::uint8_t> bytes_of(std::string_view base64url) {
    auto decoded = vault::base64url_decode(base64url);
    EXPECT_TRUE(decoded.has_value()) << base64url;
    return decoded ? std::vector<std::uint8_t>(decoded->begin(), decoded->end())
                   : std::vector<std::uint8_t>{};
}
std::string b64(std::vector<std::uint8_t> bytes) {
    return vault::base64url_encode(bytes);
}

// The relying party's own check of an assertion, with OpenSSL: ECDSA P-256 over
// authenticatorData ‖ SHA-256(clientDataJSON) under the registered public key.
bool verifies(const std::vector<std::uint8_t>& spki, const std::vector<std::uint8_t>& auth_data,
              const std::vector<std::uint8_t>& client_data, const std::vector<std::uint8_t>& signature) {
    // d2i_PUBKEY moves the pointer it is given past what it has read, so it gets a copy.
    const unsigned char* p = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (!key) return false;
    // The signature covers the authenticator data followed by the hash of the client data, not the
    // client data itself. The order is part of what was signed.
    std::vector<std::uint8_t> message = auth_data;
    const auto hash = vault::sha256(client_data);
    message.insert(message.end(), hash.begin(), hash.end());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Both calls must return exactly 1: OpenSSL may report errors with negative values, which
    // would count as true in a plain test.
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Runs passkey requests through answer_bridge_request, where the owner is asked between the checks
// and the work. confirmed() is the path with a prompt, while the inherited run() suits the
// requests that need none.
class BridgePasskey : public PageVaultTest {
  protected:
    DispatchOutcome confirmed(const BridgeRequest& r, OwnerOutcome outcome = OwnerOutcome::Confirmed) {
        AnsweringOwner confirmer(outcome);
        // The context is passed as a function and not as a value, because it is asked for again
        // after the prompt, when the vault may have changed. prompt_lock_ is shared by all
        // requests of a test, which is what makes a second prompt collide with the first.
        auto out = answer_bridge_request([this] { return context(); }, r, prompt_lock_, &confirmer, false);
        reasons_ = confirmer.reasons;
        return out;
    }

    // The relying party's id is in capitals and the user name has spaces around it, so each
    // creation also exercises the normalising. An empty user_id makes a request that is refused.
    BridgeRequest create(std::vector<std::uint8_t> user_id,
                         std::string url = "https://login.example.com/signup") {
        BridgeRequest r = ask(RequestKind::passkey_create, std::move(url));
        r.rp_id = "EXAMPLE.com";
        r.user_id = b64(std::move(user_id));
        r.user_name = "  ana@example.com ";
        r.user_display_name = "Ana";
        r.challenge = b64({1, 2, 3});
        return r;
    }
    BridgeRequest sign_in(std::string credential) {
        BridgeRequest r = ask(RequestKind::passkey_sign_in, "https://login.example.com/");
        r.rp_id = "example.com";
        r.credential = std::move(credential);
        r.challenge = b64({9, 8, 7, 6});
        return r;
    }
    // Reloads all_ and returns a reference into it, so the reference is valid only until the next
    // call. Fails the test unless there is exactly one item; an empty list makes at(0) throw.
    const vault::Login& only_login() {
        all_ = items();
        EXPECT_EQ(all_.size(), 1u);
        return std::get<vault::Login>(all_.at(0).content);
    }

    std::mutex prompt_lock_;
    std::vector<std::string> reasons_;
    std::vector<Item> all_;
};

TEST(BridgeRelyingParty, TheIdMustBeTheHostOrARegistrableParent) {
    struct Case {
        const char* url;
        std::optional<std::string> rp_id;
        const char* result;  // the id, or the refused field
        bool ok;
    };
    // The id is lower-cased, and without one the host is used. A parent must match at a dot, so
    // loginexample.com does not belong to example.com, and public suffixes such as com and co.uk
    // are refused. Plain http is accepted for localhost but not for the ordinary host, and an IP
    // address is refused. Text that is no URL is blamed on url, the other refusals on rpId.
    const Case cases[] = {
        {"https://login.example.com/x", "EXAMPLE.com", "example.com", true},
        {"https://login.example.com", std::nullopt, "login.example.com", true},
        {"https://a.b.example.co.uk", "b.example.co.uk", "b.example.co.uk", true},
        {"http://localhost:3000", std::nullopt, "localhost", true},
        {"https://login.example.com", "com", "rpId", false},
        {"https://www.example.co.uk", "co.uk", "rpId", false},
        {"https://loginexample.com", "example.com", "rpId", false},
        {"https://login.example.com", "other.com", "rpId", false},
        {"http://login.example.com", std::nullopt, "rpId", false},
        {"https://192.168.1.1", std::nullopt, "rpId", false},
        {"not a url", std::nullopt, "url", false},
    };
    for (const auto& c : cases) {
        auto rp = detail::resolve_relying_party(c.url, c.rp_id);
        ASSERT_EQ(rp.has_value(), c.ok) << c.url;
        if (c.ok)
            EXPECT_EQ(rp->rp_id, c.result) << c.url;
        else
            EXPECT_EQ(rp.error().detail, c.result) << c.url;
    }
}

TEST_F(BridgePasskey, CreatedPasskeySignsInAndTheRelyingPartyVerifiesIt) {
    // No item is named in the request, so a new login is created for the passkey.
    auto created = confirmed(create({7, 7, 7}));
    ASSERT_FALSE(failure_of(created));
    ASSERT_EQ(reasons_.size(), 1u);
    EXPECT_NE(reasons_[0].find("example.com"), std::string::npos);
    const auto& reg = payload_of<payload::PasskeyCreated>(created);
    EXPECT_EQ(bytes_of(reg.credential).size(), 32u);
    const auto auth = bytes_of(reg.authenticator_data);
    // The sum of the WebAuthn layout: 32 bytes of relying party hash, 1 of flags, 4 of counter, 16
    // of AAGUID, 2 of id length, 32 of credential id and 77 of COSE key make 164.
    ASSERT_EQ(auth.size(), 164u);
    // Byte 32 holds the flags. 0x5D is 0x40 for attested credential data plus 0x1D: user present
    // 0x01, user verified 0x04, backup eligible 0x08 and backed up 0x10.
    EXPECT_EQ(auth[32], 0x5D);
    const auto spki = bytes_of(reg.public_key);
    // A P-256 public key in SubjectPublicKeyInfo form: 26 bytes of header and the 65-byte
    // uncompressed point.
    EXPECT_EQ(spki.size(), 91u);
    const auto client = bytes_of(reg.client_data_json);
    // Compared as exact text because the signature is made over the hash of these bytes. The
    // challenge is the one sent, bytes 1, 2, 3 in base64url, and the origin leaves out the page's
    // path.
    EXPECT_EQ(
        std::string(client.begin(), client.end()),
        R"({"type":"webauthn.create","challenge":"AQID","origin":"https://login.example.com","crossOrigin":false})");
    EXPECT_TRUE(std::holds_alternative<follow_up::Saved>(created.follow_up));

    const auto& login = only_login();
    // The new login takes the lower-cased relying party id as its title and the trimmed user name.
    EXPECT_EQ(all_[0].title.view(), "example.com");
    EXPECT_EQ(login.username.view(), "ana@example.com");
    ASSERT_EQ(login.passkeys.size(), 1u);
    EXPECT_EQ(login.passkeys[0].private_key.size(), 138u);
    EXPECT_EQ(login.passkeys[0].sign_count, 0u);

    auto signed_in = confirmed(sign_in(reg.credential));
    ASSERT_FALSE(failure_of(signed_in));
    const auto& assertion = payload_of<payload::PasskeyAssertion>(signed_in);
    const auto assertion_auth = bytes_of(assertion.authenticator_data);
    // An assertion carries no credential data, so only hash, flags and counter remain: 32 + 1 + 4
    // = 37.
    ASSERT_EQ(assertion_auth.size(), 37u);
    // The creation flags without 0x40, since no key is attached here.
    EXPECT_EQ(assertion_auth[32], 0x1D);
    EXPECT_EQ(assertion.user_handle, b64({7, 7, 7}));
    // Uses the public key returned at creation, which ties the stored private key to what the site
    // received.
    EXPECT_TRUE(
        verifies(spki, assertion_auth, bytes_of(assertion.client_data_json), bytes_of(assertion.signature)));
    // A count of 0 stays 0 and nothing is saved again.
    EXPECT_EQ(only_login().passkeys[0].sign_count, 0u);
    EXPECT_EQ(assertion_auth[36], 0);
}

TEST_F(BridgePasskey, CountersFollowTheRuleAndAreSavedOnlyWhenTheyMove) {
    auto created = confirmed(create({1}));
    const std::string credential = payload_of<payload::PasskeyCreated>(created).credential;
    // A counter above zero goes up by one, 7 to 8. At the 32-bit maximum it stays put instead of
    // wrapping to 0, which a site would take for a counter that went backwards.
    for (auto [stored, expected] :
         {std::pair<std::uint32_t, std::uint32_t>{7, 8}, {4294967295u, 4294967295u}}) {
        // Read again in each round, because the sign-in of the round before has saved the item.
        Item item = items().at(0);
        std::get<vault::Login>(item.content).passkeys[0].sign_count = stored;
        save(item);
        auto out = confirmed(sign_in(credential));
        ASSERT_FALSE(failure_of(out)) << stored;
        const auto auth = bytes_of(payload_of<payload::PasskeyAssertion>(out).authenticator_data);
        // The counter is bytes 33 to 36, highest first. Widening to 32 bits before the shift keeps
        // a high top byte out of the sign bit of an int.
        const std::uint32_t signed_count = (std::uint32_t{auth[33]} << 24) | (std::uint32_t{auth[34]} << 16) |
                                           (std::uint32_t{auth[35]} << 8) | auth[36];
        EXPECT_EQ(signed_count, expected);
        EXPECT_EQ(only_login().passkeys[0].sign_count, expected);
    }
}

TEST_F(BridgePasskey, TheSameUserHandleReplacesAndAnotherAdds) {
    ASSERT_FALSE(failure_of(confirmed(create({1, 2}))));
    const std::string login_id = vault::item_id_text(items().at(0).id);
    // Same relying party, same login and same user id, so the new passkey takes the place of the
    // old one and the count stays 1.
    BridgeRequest again = create({1, 2});
    again.item = login_id;
    ASSERT_FALSE(failure_of(confirmed(again)));
    EXPECT_EQ(only_login().passkeys.size(), 1u);
    // Another user id on the same login is a second account, so both passkeys are kept.
    BridgeRequest other = create({3, 4});
    other.item = login_id;
    ASSERT_FALSE(failure_of(confirmed(other)));
    EXPECT_EQ(only_login().passkeys.size(), 2u);

    BridgeRequest find = ask(RequestKind::passkey_find, "https://login.example.com");
    find.rp_id = "example.com";
    auto found = run(find);
    EXPECT_EQ(payload_of<payload::Passkeys>(found).passkeys.size(), 2u);
    // The first search had no allow list and found both. Naming one credential must narrow the
    // result to that one.
    find.allow = {only_login().passkeys[1].credential_id.empty()
                      ? ""
                      : vault::base64url_encode(only_login().passkeys[1].credential_id)};
    auto allowed = run(find);
    EXPECT_EQ(payload_of<payload::Passkeys>(allowed).passkeys.size(), 1u);
}

TEST_F(BridgePasskey, AnOwnerWhoDoesNotConfirmLeavesTheVaultUnchanged) {
    // The reason is the number that the failure carries to the writer: 0 cancelled, 1 locked out,
    // 2 failed.
    struct Case {
        OwnerOutcome outcome;
        std::uint8_t reason;
    };
    for (const Case c : {Case{OwnerOutcome::Cancelled, 0}, Case{OwnerOutcome::LockedOut, 1},
                         Case{OwnerOutcome::Failed, 2}}) {
        auto out = confirmed(create({5}), c.outcome);
        auto f = failure_of(out);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->code, FailureCode::touch_id_failed);
        EXPECT_EQ(f->owner_reason, c.reason);
        // Neither an item nor a pending change may remain, so a refusal leaves nothing to be sent
        // later.
        EXPECT_TRUE(items().empty());
        EXPECT_EQ(pending(), 0u);
    }
    // The text is copied inside the same expression, while the written message that the view
    // points into still exists. It follows a cancelled outcome, number 0, all the way to
    // "cancelled".
    const std::string text(
        write_bridge_message(
            message::Failure{4, *failure_of(confirmed(create({5}), OwnerOutcome::Cancelled))})
            .view());
    EXPECT_EQ(text, R"({"type":"failure","id":4,"error":{"code":"touch_id_failed","reason":"cancelled"}})");
}

TEST_F(BridgePasskey, ASecondPromptWhileOneIsUpIsCancelled) {
    auto created = confirmed(create({1}));
    const std::string credential = payload_of<payload::PasskeyCreated>(created).credential;

    std::promise<void> shown;
    std::promise<void> release;
    // Signals that its prompt is up and then waits for the release. set_value() throws on a second
    // call, so this object can serve one prompt only.
    class Held : public OwnerConfirmer {
      public:
        Held(std::promise<void>& shown, std::shared_future<void> release)
            : shown_(shown), release_(std::move(release)) {}
        OwnerOutcome confirm(const std::string&, std::chrono::milliseconds) override {
            shown_.set_value();
            release_.wait();
            return OwnerOutcome::Confirmed;
        }

      private:
        std::promise<void>& shown_;
        std::shared_future<void> release_;
    } held(shown, release.get_future().share());
    DispatchOutcome first;
    std::thread up([&] {
        first = answer_bridge_request([this] { return context(); }, sign_in(credential), prompt_lock_, &held,
                                      false);
    });
    // From here on the first request surely holds the prompt lock, so the second cannot win the
    // race for it.
    shown.get_future().wait();
    AnsweringOwner never(OwnerOutcome::Confirmed);
    // Has to answer without waiting for the lock, since the first prompt is released only after
    // this call.
    auto second =
        answer_bridge_request([this] { return context(); }, sign_in(credential), prompt_lock_, &never, false);
    release.set_value();
    // The first outcome is written by the thread, so it may be read only after this join.
    up.join();
    auto f = failure_of(second);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, FailureCode::touch_id_failed);
    EXPECT_EQ(f->owner_reason, 0);
    // The cancelled answer came from the busy lock: the second confirmer was never called.
    EXPECT_TRUE(never.reasons.empty());
    EXPECT_FALSE(failure_of(first));
}

TEST_F(BridgePasskey, ChecksBeforeThePromptAndLookupsAfterIt) {
    AnsweringOwner confirmer(OwnerOutcome::Confirmed);
    // All requests refused below share this one confirmer, so its empty list of reasons proves
    // that none of them reached the owner.
    auto ask_owner = [&](const BridgeRequest& r) {
        return answer_bridge_request([this] { return context(); }, r, prompt_lock_, &confirmer, false);
    };
    struct Case {
        BridgeRequest request;
        const char* field;
    };
    // Each request has a single fault: a user name of 1025 characters, an empty user id, a
    // challenge with base64 padding, 257 allowed credentials, and a credential that is not
    // base64url. The failure's detail must name that field.
    BridgeRequest long_name = create({1});
    long_name.user_name = std::string(1025, 'n');
    BridgeRequest no_user = create({});
    BridgeRequest padded = create({1});
    padded.challenge = "AQID=";
    BridgeRequest too_many = ask(RequestKind::passkey_find, "https://login.example.com");
    too_many.allow.assign(257, "AQID");
    for (const Case& c : {Case{long_name, "userName"}, Case{no_user, "userId"}, Case{padded, "challenge"},
                          Case{too_many, "credential"}, Case{sign_in("***"), "credential"}}) {
        auto f = failure_of(ask_owner(c.request));
        ASSERT_TRUE(f) << c.field;
        EXPECT_EQ(f->detail, c.field);
    }
    // An unknown credential is not found before anyone is asked.
    EXPECT_EQ(code_of(ask_owner(sign_in(b64({1, 2, 3})))), FailureCode::not_found);
    EXPECT_TRUE(confirmer.reasons.empty());

    // The vault locking while the prompt is up: the continuation finds no vault.
    auto created = confirmed(create({1}));
    const std::string credential = payload_of<payload::PasskeyCreated>(created).credential;
    bool first_call = true;
    // Gives the vault on the first call and none on later ones. The request therefore passes its
    // checks and the prompt, asks for the context again, and ends as locked. Had it kept the first
    // context, it would have signed.
    auto locking = [&] {
        DispatchContext c = context();
        if (!first_call) c.vault = nullptr;
        first_call = false;
        return c;
    };
    EXPECT_EQ(code_of(answer_bridge_request(locking, sign_in(credential), prompt_lock_, &confirmer, false)),
              FailureCode::locked);

    BridgeRequest offer = ask(RequestKind::passkey_offer, "https://login.example.com");
    offer.rp_id = "example.com";
    // Differs from the stored name by a leading space and by case, yet must still lead to the
    // existing login as the suggestion.
    offer.user_name = " ANA@example.com";
    auto offered = run(offer);
    const auto& o = payload_of<payload::PasskeyOffer>(offered);
    EXPECT_FALSE(o.excluded);
    EXPECT_EQ(o.suggested, vault::item_id_text(items().at(0).id));
    // Naming a credential that the vault already holds marks the offer as excluded, so the same
    // authenticator is not registered twice for one account.
    offer.exclude = {credential};
    auto excluded = run(offer);
    EXPECT_TRUE(payload_of<payload::PasskeyOffer>(excluded).excluded);
}

}  // namespace
}  // namespace kestrava::bridge
