// Answering an AutoFill request with a chosen login, on a real vault.sqlite: the password, a
// passkey assertion checked with OpenSSL against the key's public half, and the one-time code.
#include "command/autofill_answer/autofill_answer.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "history_vault_fixture.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/support/sha256.hpp"

namespace kestrava::command::autofill_answer {
namespace {

using testing_support::test_id;
using vault::SecretBytes;

// A fixed P-256 key (the worked example key of RFC 6979, A.2.5): private scalar and point.
constexpr std::string_view kScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
constexpr std::string_view kPointX = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
constexpr std::string_view kPointY = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

// Text that is not hex fails the test here and gives empty bytes, so the caller goes on without
// reading a missing value.
SecretBytes hex(std::string_view text) {
    auto bytes = vault::hex_decode(text);
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(SecretBytes{});
}

// PKCS#8 of the key with its public point, as the vault stores passkey keys.
SecretBytes pkcs8_key() {
    return hex(std::string("308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420") +
               std::string(kScalar) + "a144034200" + "04" + std::string(kPointX) + std::string(kPointY));
}
// The same point as in pkcs8_key(), without the private scalar: a signature that verifies against
// it must have been made with the stored private key.
SecretBytes public_key_spki() {
    return hex(std::string("3059301306072a8648ce3d020106082a8648ce3d030107034200") + "04" +
               std::string(kPointX) + std::string(kPointY));
}

// Takes the raw message, since EVP_DigestVerify does the SHA-256 itself; passing a digest would
// hash twice. A key that cannot be parsed gives false.
bool verifies(std::span<const std::uint8_t> signed_bytes, std::span<const std::uint8_t> der) {
    const auto spki = public_key_spki();
    // d2i_PUBKEY moves the pointer it is given past the bytes it has read, so it gets a copy and
    // spki stays alive until the key is parsed.
    const unsigned char* p = spki.data();
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, long(spki.size()));
    if (pub == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only 1 means a good signature. OpenSSL gives 0 for a mismatch and may give a negative number
    // for other errors, which a plain truth test would take for success.
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
        EVP_DigestVerify(ctx, der.data(), der.size(), signed_bytes.data(), signed_bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pub);
    return ok;
}

// The credential id is the seed repeated 16 times, so a test can name a passkey by one byte. All
// passkeys share the one fixed key, so verifies() works for each of them; the id, user name and
// counter tell them apart.
vault::Passkey passkey(std::string rp, std::uint8_t id_seed, std::uint32_t counter,
                       std::string user = "ana") {
    vault::Passkey p;
    p.credential_id = SecretBytes(16, id_seed);
    p.rp_id = vault::SecretString(rp);
    p.user_handle = SecretBytes{7, 7, 7};
    p.user_name = vault::SecretString(user);
    p.private_key = pkcs8_key();
    p.sign_count = counter;
    p.created_at = 1'700'000'000'000;
    return p;
}

std::string b64(std::span<const std::uint8_t> bytes) {
    return vault::base64_encode(bytes);
}
// Stands for the client data hash: 32 bytes of 0x01. The signature checks append the same 32 bytes
// by hand, so the two must change together.
const std::string kHash = b64(std::vector<std::uint8_t>(32, 0x01));

// Keeps each answer in the order sent. With open set to false, send() refuses and records nothing,
// like a requester that has gone away.
struct RecordingChannel final : ReplyChannel {
    bool open = true;
    std::vector<AutofillAnswer> got;
    bool send(AutofillAnswer answer) override {
        if (!open) return false;
        got.push_back(std::move(answer));
        return true;
    }
};

class AutofillAnswerTest : public testing_support::OnRealVault {
  protected:
    void SetUp() override {
        OnRealVault::SetUp();
        vault::Item login = testing_support::login_item(0x30, "Example", "ana", {"example.com"}, "s3cret");
        auto& l = std::get<vault::Login>(login.content);
        // The order matters, because stored_counter() goes by position: 0 is other.org, 1 is
        // "first" with counter 7, 2 is "second" with counter 0. The passkey of another site comes
        // first, so code that took the first passkey without comparing the rp would be caught.
        l.passkeys.push_back(passkey("other.org", 0xB0, 3));
        l.passkeys.push_back(passkey("example.com", 0xA1, 7, "first"));
        l.passkeys.push_back(passkey("example.com", 0xA2, 0, "second"));
        save(login);
        save(testing_support::login_item(0x40, "Empty", "", {}, ""));
        save(testing_support::note_item(0x50, "Note"));
        services.vault = &shared;
        // Counts the notices, so that a test can tell one saved change from none or several.
        services.notify_vault_changed = [this] { ++notified; };
        // A fixed code keeps the test independent of the clock and of the record's secret.
        services.code_now = [](const vault::TotpRecord&) { return vault::SecretString("123456"); };
    }
    // The code flag and the passkey part are set independently, so a test can ask for both at
    // once. With neither, it is a password request. Every request replies into the fixture's one
    // channel.
    AutofillRequest request(std::optional<PasskeyAsk> ask, bool code = false) {
        AutofillRequest r;
        r.code = code;
        r.passkey = std::move(ask);
        r.reply = channel;
        return r;
    }
    static PasskeyAsk ask(std::vector<std::string> allowed = {}, std::string hash = kHash) {
        return PasskeyAsk{"example.com", std::move(hash), std::move(allowed)};
    }
    // Reads the item back from the vault, so it shows what was saved and not what the answer
    // claimed.
    std::uint32_t stored_counter(std::size_t index) {
        return std::get<vault::Login>(read(test_id(0x30)).content).passkeys[index].sign_count;
    }
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    AnswerServices services;
    int notified = 0;
};

TEST_F(AutofillAnswerTest, PasskeyAssertionVerifiesAndRaisesTheStoredCounter) {
    // No allowed ids are given, so the first passkey for example.com answers: "first", at position
    // 1.
    ASSERT_TRUE(answer_autofill_with_item(request(ask()), test_id(0x30), services));
    ASSERT_EQ(channel->got.size(), 1u);
    const auto& a = std::get<PasskeyAnswer>(channel->got[0]);
    EXPECT_EQ(std::string_view(a.rp_id), "example.com");
    EXPECT_EQ(std::string_view(a.user_name), "first");
    EXPECT_EQ(std::string_view(a.credential_id), b64(SecretBytes(16, 0xA1)));
    // This is the base64 form of the user handle's bytes 7, 7, 7.
    EXPECT_EQ(std::string_view(a.user_handle), "BwcH");
    EXPECT_EQ(std::string_view(a.client_data_hash), kHash);

    const auto auth = vault::base64_decode(std::string_view(a.authenticator_data));
    ASSERT_TRUE(auth);
    const std::string rp = "example.com";
    const auto rp_hash = vault::sha256({reinterpret_cast<const std::uint8_t*>(rp.data()), rp.size()});
    std::vector<std::uint8_t> want(rp_hash.begin(), rp_hash.end());
    // Authenticator data is the 32-byte SHA-256 of the rp id, one flags byte and a four-byte
    // big-endian counter, 37 bytes in all. The stored counter was 7, so the answer must carry 8.
    for (std::uint8_t b : {0x1D, 0x00, 0x00, 0x00, 0x08}) want.push_back(b);
    EXPECT_EQ(std::vector<std::uint8_t>(auth->begin(), auth->end()), want);

    // WebAuthn signs the authenticator data followed by the client data hash, so the message is
    // rebuilt in that order from the bytes actually sent.
    std::vector<std::uint8_t> signed_bytes(auth->begin(), auth->end());
    signed_bytes.insert(signed_bytes.end(), 32, 0x01);
    const auto der = vault::base64_decode(std::string_view(a.signature));
    ASSERT_TRUE(der);
    EXPECT_TRUE(verifies(signed_bytes, *der));
    // The vault holds the same 8 that was sent, the other passkey of this site keeps its 0, and
    // the change was announced once.
    EXPECT_EQ(stored_counter(1), 8u);
    EXPECT_EQ(stored_counter(2), 0u);
    EXPECT_EQ(notified, 1);
}

// A counter of 0 marks a passkey that does not count its uses, so it must not start to: the answer
// carries 0 and nothing is saved.
TEST_F(AutofillAnswerTest, CounterZeroStaysZeroAndTheRowIsNotWritten) {
    const auto before = read(test_id(0x30));
    ASSERT_TRUE(
        answer_autofill_with_item(request(ask({b64(SecretBytes(16, 0xA2))})), test_id(0x30), services));
    const auto& a = std::get<PasskeyAnswer>(channel->got.at(0));
    EXPECT_EQ(std::string_view(a.user_name), "second");
    const auto auth = vault::base64_decode(std::string_view(a.authenticator_data));
    ASSERT_TRUE(auth);
    // Skipping the 32 bytes of the rp hash leaves the flags byte and four zero counter bytes.
    EXPECT_EQ(vault::hex_encode(std::span(*auth).subspan(32)), "1d00000000");
    std::vector<std::uint8_t> signed_bytes(auth->begin(), auth->end());
    signed_bytes.insert(signed_bytes.end(), 32, 0x01);
    EXPECT_TRUE(verifies(signed_bytes, *vault::base64_decode(std::string_view(a.signature))));
    // The whole item is compared, so a write that touched any other field would show too, and no
    // change may be waiting for sync.
    EXPECT_EQ(read(test_id(0x30)), before);
    EXPECT_FALSE(content_pending(test_id(0x30)));
}

// Ids that do not decode are passed over. If none is left, the list counts as empty and the site's
// first passkey answers; if one decodes but matches no passkey of this rp, there is no answer at
// all.
TEST_F(AutofillAnswerTest, AllowedIdsPickThePasskey) {
    struct Case {
        const char* name;
        std::vector<std::string> allowed;
        std::optional<std::string> user;  // none: no answer
    };
    const std::vector<Case> cases = {
        {"empty list takes the first of the rp", {}, "first"},
        {"ids that do not decode count as none", {"%%%", "not base64!"}, "first"},
        {"an accepted id picks its passkey", {"%%%", b64(SecretBytes(16, 0xA2))}, "second"},
        {"an id of another rp matches nothing", {b64(SecretBytes(16, 0xB0))}, std::nullopt},
        {"an unknown id matches nothing", {b64(SecretBytes(16, 0xEE))}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The channel is shared by all cases, so the last case's answer must go before the size is
        // checked.
        channel->got.clear();
        const bool sent = answer_autofill_with_item(request(ask(c.allowed)), test_id(0x30), services);
        EXPECT_EQ(sent, c.user.has_value());
        if (!c.user) {
            EXPECT_TRUE(channel->got.empty());
            continue;
        }
        ASSERT_EQ(channel->got.size(), 1u);
        EXPECT_EQ(std::string_view(std::get<PasskeyAnswer>(channel->got[0]).user_name), *c.user);
    }
}

TEST_F(AutofillAnswerTest, NothingIsSentWhenNoAnswerCanBeBuilt) {
    trash(test_id(0x50));
    save(testing_support::login_item(0x60, "Trashed"));
    trash(test_id(0x60));
    struct Case {
        const char* name;
        AutofillRequest request;
        vault::ItemId item;
    };
    // Valid base64 of 31 bytes: it decodes, so only a check of the length can turn it away.
    const std::string short_hash = b64(std::vector<std::uint8_t>(31, 0x01));
    const std::vector<Case> cases = {
        {"31-byte hash", request(ask({}, short_hash)), test_id(0x30)},
        {"hash that is not base64", request(ask({}, "***")), test_id(0x30)},
        {"no passkey for the rp", request(PasskeyAsk{"nowhere.net", kHash, {}}), test_id(0x30)},
        {"rp compared byte for byte", request(PasskeyAsk{"Example.com", kHash, {}}), test_id(0x30)},
        {"code request without a code, even with a passkey part", request(ask(), true), test_id(0x30)},
        {"not a login", request(std::nullopt), test_id(0x50)},
        {"trashed login", request(std::nullopt), test_id(0x60)},
        {"missing item", request(std::nullopt), test_id(0x70)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both checks are needed: the call must report failure, and no partial answer may have
        // reached the channel.
        EXPECT_FALSE(answer_autofill_with_item(c.request, c.item, services));
        EXPECT_TRUE(channel->got.empty());
    }
    // The counter is still 7 after every case, so a request that is refused does not use up a
    // count.
    EXPECT_EQ(stored_counter(1), 7u);
}

TEST_F(AutofillAnswerTest, PasswordAndCodeAnswers) {
    ASSERT_TRUE(answer_autofill_with_item(request(std::nullopt), test_id(0x30), services));
    // This login has an empty user and password. It is still answered, with empty strings, and not
    // treated as a failure.
    ASSERT_TRUE(answer_autofill_with_item(request(std::nullopt), test_id(0x40), services));
    auto with_code = read(test_id(0x30));
    // The login had no one-time code until now, which is why a code request for it fails in the
    // test above. Changing the item as read keeps its passkeys, so stored_counter(1) still finds
    // the same one.
    std::get<vault::Login>(with_code.content).totp = vault::TotpRecord{SecretBytes(10, 0x31)};
    save(with_code);
    // The request also has a passkey part, but the code flag decides: the third answer is a code.
    ASSERT_TRUE(answer_autofill_with_item(request(ask(), true), test_id(0x30), services));
    ASSERT_EQ(channel->got.size(), 3u);
    const auto& full = std::get<PasswordAnswer>(channel->got[0]);
    EXPECT_EQ(std::string_view(full.user), "ana");
    EXPECT_EQ(std::string_view(full.password), "s3cret");
    const auto& empty = std::get<PasswordAnswer>(channel->got[1]);
    EXPECT_EQ(std::string_view(empty.user), "");
    EXPECT_EQ(std::string_view(empty.password), "");
    EXPECT_EQ(std::string_view(std::get<CodeAnswer>(channel->got[2]).code), "123456");
    EXPECT_EQ(stored_counter(1), 7u);  // the code request signed nothing
}

TEST_F(AutofillAnswerTest, AClosedChannelOrAFailedCounterSaveGivesFalse) {
    // The login and its password are fine here, so the false can only come from send() refusing.
    channel->open = false;
    EXPECT_FALSE(answer_autofill_with_item(request(std::nullopt), test_id(0x30), services));
    channel->open = true;

    int save_calls = 0;
    // Replaces the save with one that always fails. The raised counter must be stored before the
    // assertion goes out; otherwise the site could see 8 while the vault still holds 7, and the
    // next sign-in would send 8 again.
    services.save_item = [&](vault::db::OpenVault&, const vault::Item&) -> vault::db::VaultResult<void> {
        ++save_calls;
        return vault::db::fail(vault::db::VaultErrorKind::Database);
    };
    EXPECT_FALSE(answer_autofill_with_item(request(ask()), test_id(0x30), services));
    // The save was tried exactly once, so the failure is not retried, and the answer was held back
    // because of it.
    EXPECT_EQ(save_calls, 1);
    EXPECT_TRUE(channel->got.empty());
    EXPECT_EQ(stored_counter(1), 7u);
}

TEST_F(AutofillAnswerTest, ALockedVaultAnswersNothing) {
    lock();
    EXPECT_FALSE(answer_autofill_with_item(request(std::nullopt), test_id(0x30), services));
    EXPECT_TRUE(channel->got.empty());
    // Services with no vault set give the same quiet false as a locked vault.
    AnswerServices none;
    EXPECT_FALSE(answer_autofill_with_item(request(std::nullopt), test_id(0x30), none));
}

// Walks through the three outcomes in turn: nothing waiting, an answer that could not be built,
// and one that was sent.
TEST_F(AutofillAnswerTest, APendingRequestIsUsedUpOnlyWhenAnswered) {
    PendingAutofill pending;
    EXPECT_EQ(answer_pending_autofill(pending, test_id(0x30), services), PendingOutcome::NoneWaited);
    // The 31-byte hash makes the answer fail. The request must then be waiting again with the same
    // reply channel, so that another choice can still answer it.
    pending.request = request(ask({}, b64(std::vector<std::uint8_t>(31, 0x01))));
    EXPECT_EQ(answer_pending_autofill(pending, test_id(0x30), services), PendingOutcome::PutBack);
    ASSERT_TRUE(pending.request);
    EXPECT_EQ(pending.request->reply, channel);
    pending.request = request(std::nullopt);
    EXPECT_EQ(answer_pending_autofill(pending, test_id(0x30), services), PendingOutcome::Answered);
    // Once answered, the request is gone, so a second choice cannot send a second answer to the
    // same requester.
    EXPECT_FALSE(pending.request);
    EXPECT_EQ(channel->got.size(), 1u);
}

}  // namespace
}  // namespace kestrava::command::autofill_answer
