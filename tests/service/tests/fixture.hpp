// Shared pieces of the stand-in's tests: a running stand-in per test and request bodies.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <string>

#include "kestrava/standin/harness.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/account/recovery.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::standin::testing {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// `n` counts the raw bytes before encoding, so the text is longer than `n`. The bytes differ on
// each call, so a test that compares a value later has to keep the body it sent.
inline std::string random_b64(std::size_t n) {
    vault::Bytes b(n);
    randombytes_buf(b.data(), b.size());
    return b64url(b);
}

inline std::string new_id() {
    return uuid_text(vault::new_item_id().bytes);
}

// Text that does not decode gives empty bytes instead of an error, so a bad answer shows up later,
// when the value is opened or signed.
inline vault::Bytes unb64(const std::string& text) {
    auto d = vault::base64url_decode(text);
    return d ? vault::Bytes(d->begin(), d->end()) : vault::Bytes{};
}

// Random bytes in the shape of a wrapped key and its signature: nothing can be opened from them.
// They suit tests of what is stored, compared or refused; tests that open a key need a real wrap.
inline OJson key_wrap(std::uint64_t grantee_epoch = 1) {
    return OJson{
        {"granteeKeyEpoch", grantee_epoch}, {"wrappedKey", random_b64(80)}, {"signature", random_b64(64)}};
}

// An item write as the client sends it; a new item carries the owner's access.
inline OJson item_write(std::uint64_t base, std::uint64_t version, std::uint64_t epoch = 1) {
    OJson b = OJson::object();
    b["baseVersion"] = base;
    b["version"] = version;
    b["keyEpoch"] = epoch;
    b["ciphertext"] = random_b64(120);
    b["signature"] = random_b64(64);
    // Base version 0 marks a new item: item_write(0, 1) carries the owner's access, while
    // item_write(2, 3, 2) has none and the caller adds it if the request needs one.
    if (base == 0) b["ownerAccess"] = key_wrap();
    // Both lists start empty; a caller that re-keys a shared item replaces them with its grants
    // and re-sealed versions.
    b["access"] = OJson::array();
    b["history"] = OJson::array();
    b["previous"] = OJson{{"ciphertext", random_b64(120)}, {"signature", random_b64(64)}};
    return b;
}

// The grantee's key epoch is fixed at 1, so this fits a grantee still at that epoch; only the
// item's epoch can be chosen.
inline OJson access_write(std::string_view permission, std::uint64_t item_epoch = 1) {
    OJson b = OJson::object();
    b["permission"] = permission;
    b["itemKeyEpoch"] = item_epoch;
    b["granteeKeyEpoch"] = 1;
    b["wrappedKey"] = random_b64(80);
    b["signature"] = random_b64(64);
    return b;
}

// The view borrows the bytes of `b`, which must outlive it. The callers here pass a named
// challenge and use the view within the same expression.
inline std::string_view as_text(const vault::Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Undoes joined(): the nonce comes first and the rest is ciphertext, with no length field between
// them.
inline vault::SealedValue split_sealed(const vault::Bytes& joined) {
    vault::SealedValue v;
    // Too short to hold a nonce: the value comes back as constructed, and opening it is left to
    // fail. Input of exactly the nonce's size passes and gives an empty ciphertext.
    if (joined.size() < v.nonce.size()) return v;
    std::copy(joined.begin(), joined.begin() + v.nonce.size(), v.nonce.begin());
    v.ciphertext.assign(joined.begin() + v.nonce.size(), joined.end());
    return v;
}

inline vault::Bytes joined(const vault::SealedValue& v) {
    vault::Bytes out(v.nonce.begin(), v.nonce.end());
    out.insert(out.end(), v.ciphertext.begin(), v.ciphertext.end());
    return out;
}

inline OJson kdf_json(const TestAccount& acc) {
    return OJson{{"salt", b64url(acc.salt)},
                 {"memoryKib", acc.kdf.memory_kib},
                 {"iterations", acc.kdf.iterations},
                 {"parallelism", acc.kdf.parallelism}};
}

// "kdf", "keysetVersion", "keyset", "loginPublicKey", "loginKeySignature" of a new keyset.
inline void add_keyset_fields(OJson& body, const TestAccount& acc) {
    const auto lpk = acc.login_key.public_key();
    body["kdf"] = kdf_json(acc);
    body["keysetVersion"] = acc.keyset_version;
    body["keyset"] = b64url(acc.sealed_keyset);
    body["loginPublicKey"] = b64url(lpk);
    // The signature covers the account id, the keyset version and the login key together, so `acc`
    // must already hold the new version and key when this is called.
    body["loginKeySignature"] = b64url(
        vault::ed25519_sign(acc.login_key, vault::login_key_transcript(acc.id, acc.keyset_version, lpk)));
}

// Returns the decoded bytes, because the proofs sign those; the requests encode them again. Each
// call asks for a new challenge, and each recovery step here uses its own.
inline vault::Bytes recovery_challenge(StandIn& s, const TestAccount& acc) {
    const auto a = s.call("POST", "v1/auth/challenges", OJson{{"purpose", "recovery"}, {"email", acc.email}});
    return unb64(a.json()["challenge"].get<std::string>());
}

// E-mail code, challenge and the "start" proof with the account's recovery code.
inline RawAnswer start_recovery(StandIn& s, const TestAccount& acc) {
    // The code has to be asked for before mail_code() can find it.
    s.call("POST", "v1/auth/email-codes",
           OJson{{"email", acc.email}, {"locale", "en"}, {"purpose", "recovery"}});
    const auto code = s.mail_code(acc.email, "recovery");
    const auto ch = recovery_challenge(s, acc);
    const auto keys = vault::derive_recovery_keys(acc.recovery_code, acc.id);
    // The step is part of what is signed, so the proof made for Start is a different one from
    // those for Keyset and Complete.
    const auto sig = vault::ed25519_sign(
        keys.recovery_login_key,
        vault::recovery_proof_transcript(as_text(ch), acc.id, vault::RecoveryStep::Start));
    return s.call("POST", "v1/account/recovery",
                  OJson{{"email", acc.email},
                        {"code", code.value_or("")},
                        {"challenge", b64url(ch)},
                        {"signature", b64url(sig)}});
}

// Hands back the raw answer, so that a test can also check a refusal, such as "recovery_waiting"
// while the delay runs.
inline RawAnswer recovery_keyset(StandIn& s, const TestAccount& acc) {
    const auto ch = recovery_challenge(s, acc);
    const auto keys = vault::derive_recovery_keys(acc.recovery_code, acc.id);
    const auto sig = vault::ed25519_sign(
        keys.recovery_login_key,
        vault::recovery_proof_transcript(as_text(ch), acc.id, vault::RecoveryStep::Keyset));
    return s.call("POST", "v1/account/recovery/keyset",
                  OJson{{"email", acc.email}, {"challenge", b64url(ch)}, {"signature", b64url(sig)}});
}

// `sent` is the body as posted, for comparing stored values with it; it stays null if the recovery
// stops before the last request.
struct Completion {
    RawAnswer answer;
    OJson sent;
};

// Opens the recovery keyset, seals it under a new password and completes the recovery from a
// new device; on success `acc` holds the new keys, code and device.
inline Completion complete_recovery(StandIn& s, TestAccount& acc, std::string_view new_password) {
    Completion out;
    const auto fetched = recovery_keyset(s, acc);
    // A refused fetch becomes the result, so the caller sees its status and body; `acc` is
    // unchanged.
    if (fetched.status != 200) {
        out.answer = fetched;
        return out;
    }
    const auto record = fetched.json();
    // These come from the old recovery code: they open the keyset below and also sign the
    // completion, before the new code takes over.
    const auto keys = vault::derive_recovery_keys(acc.recovery_code, acc.id);
    auto keyset =
        vault::open_recovery_keyset(split_sealed(unb64(record["recoveryKeyset"])), keys.recovery_key, acc.id,
                                    record["account"]["identityEpoch"].get<std::uint64_t>());
    EXPECT_TRUE(keyset);
    if (!keyset) return out;
    // All changes go into a copy, so a refused completion leaves `acc` with the keys and device it
    // had.
    TestAccount next = acc;
    next.password = new_password;
    // The account key, salt and recovery code are all replaced here, while change_password()
    // renews just the salt.
    randombytes_buf(next.account_key.data(), next.account_key.size());
    randombytes_buf(next.salt.data(), next.salt.size());
    randombytes_buf(next.recovery_code.data(), next.recovery_code.size());
    auto master =
        vault::unlock_with_master_password(new_password, next.account_key, acc.id, next.salt, next.kdf);
    next.account_unlock_key = master->account_unlock_key;
    next.login_key = master->login_key;
    // The keyset's own keys are carried over; what changes is the key they are sealed under.
    next.keyset = std::move(*keyset);
    // Counted from the version in the fetched record, not from `acc`: 2 there makes this 3.
    next.keyset_version = record["account"]["keysetVersion"].get<std::uint64_t>() + 1;
    next.sealed_keyset =
        joined(*vault::seal_keyset(next.keyset, next.account_unlock_key, acc.id, next.keyset_version));
    const auto new_recovery = vault::derive_recovery_keys(next.recovery_code, acc.id);
    const auto rpk = new_recovery.recovery_login_key.public_key();
    // The device's id and key must exist before the proof, which signs both.
    next.device.id = vault::new_item_id().bytes;
    next.device.key = *vault::generate_signing_key();
    // A second challenge, as the first one went into fetching the keyset.
    const auto ch = recovery_challenge(s, acc);
    const auto sig = vault::ed25519_sign(
        keys.recovery_login_key,
        vault::recovery_proof_transcript(as_text(ch), acc.id, vault::RecoveryStep::Complete, next.device.id,
                                         next.device.key.public_key()));
    OJson b = OJson::object();
    b["email"] = acc.email;
    b["challenge"] = b64url(ch);
    b["signature"] = b64url(sig);
    b["device"] = OJson{{"id", uuid_text(next.device.id)},
                        {"name", "recovered"},
                        {"platform", "linux"},
                        {"publicKey", b64url(next.device.key.public_key())}};
    add_keyset_fields(b, next);
    // The new code's public key, the keyset sealed for it and a signature by its own login key go
    // together. The identity epoch stays as it was; a recovery moves only the keyset version.
    b["recovery"] = OJson{
        {"publicKey", b64url(rpk)},
        {"keyset", b64url(joined(*vault::seal_recovery_keyset(next.keyset, new_recovery.recovery_key, acc.id,
                                                              acc.identity_epoch)))},
        {"signature",
         b64url(vault::ed25519_sign(new_recovery.recovery_login_key,
                                    vault::recovery_login_key_transcript(acc.id, acc.identity_epoch, rpk)))}};
    out.sent = b;
    out.answer = s.call("POST", "v1/account/recovery/complete", b);
    // The token is read before `next` is moved into `acc`, so the caller's account can make
    // requests at once.
    if (out.answer.status == 200) {
        next.device.token = out.answer.json()["session"]["token"].get<std::string>();
        acc = std::move(next);
    }
    return out;
}

// A master-password change: new salt and keys, keyset version + 1, after a reauthentication.
inline Completion change_password(StandIn& s, TestAccount& acc, std::string_view new_password) {
    Completion out;
    // Must come before the PUT below. A failure is recorded but does not stop the helper, since
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(s.reauthenticate(acc, acc.device));
    TestAccount next = acc;
    // The account key and recovery code stay; the new salt and password are enough to give a new
    // unlock key and login key.
    randombytes_buf(next.salt.data(), next.salt.size());
    auto master =
        vault::unlock_with_master_password(new_password, next.account_key, acc.id, next.salt, next.kdf);
    next.password = new_password;
    next.account_unlock_key = master->account_unlock_key;
    next.login_key = master->login_key;
    // Has to be set before the keyset is sealed and its fields are signed, as both take the
    // version: 1 becomes 2 in all of them.
    next.keyset_version = acc.keyset_version + 1;
    next.sealed_keyset =
        joined(*vault::seal_keyset(next.keyset, next.account_unlock_key, acc.id, next.keyset_version));
    OJson b = OJson::object();
    add_keyset_fields(b, next);
    out.sent = b;
    out.answer = s.call("PUT", "v1/account/keyset", b, acc.device.token);
    // The copy kept the device and its token, so the session that made the change goes on being
    // used.
    if (out.answer.status == 200) acc = std::move(next);
    return out;
}

// GoogleTest builds a new fixture object for each test, so accounts and items do not carry over
// from one test to the next.
class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = StandIn::start();
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
    }
    StandIn& s() { return *service_; }

    // On failure it records the error and returns an empty account; the test goes on, and later
    // calls with that account can fail as well.
    TestAccount account(std::string_view email) {
        auto a = service_->create_account(email);
        EXPECT_TRUE(a) << a.error();
        return a ? std::move(*a) : TestAccount{};
    }

    // A new item of `owner` with id `id`; its answer.
    RawAnswer make_item(const TestAccount& owner, const std::string& id) {
        // Base 0 and version 1 make it a new item at key epoch 1; a later write has to name base
        // 1.
        return s().call("PUT", "v1/items/" + id, item_write(0, 1), owner.device.token);
    }

    std::unique_ptr<StandIn> service_;
};

}  // namespace kestrava::standin::testing
