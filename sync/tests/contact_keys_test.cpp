// Trust on first use of people's keys, on a real vault.sqlite.
#include <gtest/gtest.h>

#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "vault_holder.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;
using vault::db::PendingTarget;

// Every byte gets the same value, so two keys are equal exactly when their numbers are. That is
// enough for the trust tests, which compare keys and sign nothing with them.
vault::PublicKey key_of(std::uint8_t b) {
    vault::PublicKey k{};
    k.fill(b);
    return k;
}

// The id is fixed, so successive calls describe one contact seen again with other keys, another
// epoch or another address. The email_comparable flag is left alone here because check() sets it.
CheckedPerson person(std::uint8_t enc, std::uint8_t sign, std::uint64_t epoch = 1,
                     std::string email = "bo@example.com") {
    CheckedPerson p;
    p.id = id_of(0x50);
    p.email = std::move(email);
    p.identity_epoch = epoch;
    p.encryption_public_key = key_of(enc);
    p.signing_public_key = key_of(sign);
    return p;
}

struct ContactKeysFixture {
    VaultHolder holder;

    SyncResult<KeyTrust> check(const CheckedPerson& p, bool comparable = true) {
        // Starting from an error means that a vault that never runs the lambda cannot pass for a
        // trust answer in the comparisons of the tests.
        SyncResult<KeyTrust> out = std::unexpected(SyncError::closed());
        auto r = holder.shared().with_unlocked([&](OpenVault& v) -> vault::db::VaultResult<void> {
            CheckedPerson q = p;
            q.email_comparable = comparable;
            out = check_contact_keys(v, q);
            // The lambda reports success whatever the check answered. The check's own result
            // leaves through out, so r tells only whether the vault could be used.
            return {};
        });
        EXPECT_TRUE(r.has_value());
        return out;
    }
    std::optional<vault::db::Contact> row(const IdBytes& id) {
        auto r = holder.shared().with_unlocked([&](OpenVault& v) { return vault::db::read_contact(v, id); });
        EXPECT_TRUE(r.has_value());
        return r.value_or(std::nullopt);
    }
    bool queued() {
        auto r = holder.shared().with_unlocked(
            [](OpenVault& v) { return vault::db::has_pending(v, PendingTarget::record("contacts")); });
        return r.value_or(false);
    }
    // Takes the pending mark away between steps, so that the next queued() speaks of the next
    // check alone.
    void unqueue() {
        ASSERT_TRUE(holder.shared().with_unlocked(
            [](OpenVault& v) { return vault::db::remove_pending(v, PendingTarget::record("contacts")); }));
    }
};

// The steps share one vault and build on each other: each check meets the row left by the one
// before, so they cannot be reordered or run singly.
TEST(ContactKeys, TrustOnFirstUse) {
    ContactKeysFixture f;
    // The account itself: known, nothing stored.
    CheckedPerson self = person(1, 2);
    // Only the id makes this person the account itself; the keys 1 and 2 are the same ones that
    // count as new under id 0x50 below.
    self.id = f.holder.row().id;
    EXPECT_EQ(f.check(self), KeyTrust::Known);
    EXPECT_FALSE(f.row(self.id).has_value());

    EXPECT_EQ(f.check(person(1, 2)), KeyTrust::New);
    EXPECT_TRUE(f.queued());
    EXPECT_FALSE(f.row(id_of(0x50))->verified);
    f.unqueue();

    // Same keys, another e-mail not comparable: nothing written.
    EXPECT_EQ(f.check(person(1, 2, 1, "new@example.com"), false), KeyTrust::Known);
    EXPECT_EQ(f.row(id_of(0x50))->email, "bo@example.com");
    EXPECT_FALSE(f.queued());
    // Same keys, another e-mail: updated and queued.
    EXPECT_EQ(f.check(person(1, 2, 1, "new@example.com")), KeyTrust::Known);
    EXPECT_EQ(f.row(id_of(0x50))->email, "new@example.com");
    EXPECT_TRUE(f.queued());
    f.unqueue();

    // A new signing key alone counts as changed; the trusted keys and e-mail stay.
    EXPECT_EQ(f.check(person(1, 3, 2, "other@example.com")), KeyTrust::Changed);
    // Kept whole, not just looked at, because a later step compares the complete row with it to
    // show that nothing was written.
    auto c = f.row(id_of(0x50));
    ASSERT_TRUE(c && c->changed);
    EXPECT_EQ(c->signing_public_key, key_of(2));
    EXPECT_EQ(c->email, "new@example.com");
    EXPECT_EQ(c->changed->epoch, 2u);
    EXPECT_FALSE(f.queued());
    // The same changed keys again: nothing written; another epoch replaces them.
    EXPECT_EQ(f.check(person(1, 3, 2)), KeyTrust::Changed);
    EXPECT_EQ(f.row(id_of(0x50)), c);
    EXPECT_EQ(f.check(person(1, 3, 3)), KeyTrust::Changed);
    // The key bytes are the same as before and only the epoch went from 2 to 3, so the epoch is
    // part of what makes changed keys different.
    EXPECT_EQ(f.row(id_of(0x50))->changed->epoch, 3u);

    // The trusted keys again: changed keys cleared, nothing queued.
    EXPECT_EQ(f.check(person(1, 2, 1, "new@example.com")), KeyTrust::Known);
    // The check passes the address already stored. Another one would be an e-mail update, which
    // queues the contacts and would spoil the expectation that follows.
    EXPECT_FALSE(f.row(id_of(0x50))->changed.has_value());
    EXPECT_FALSE(f.queued());
}

TEST(KeyBundle, SizesAndSelfSignature) {
    const auto keys = fresh_keyset();
    const IdBytes id = id_of(0x50);
    const auto enc = vault::x25519_public_key(keys.encryption_key);
    const auto sign = keys.signing_key.public_key();
    // The signature covers the id, epoch 3 and both public keys. Changing any of these afterwards
    // without signing again must make the bundle fail.
    const auto sig = vault::ed25519_sign(keys.signing_key, vault::identity_transcript(id, 3, enc, sign));
    PersonJson good;
    good.id = id;
    good.email = "bo@example.com";
    good.identity_epoch = 3;
    good.encryption_public_key.assign(enc.begin(), enc.end());
    good.signing_public_key.assign(sign.begin(), sign.end());
    good.identity_signature.assign(sig.begin(), sig.end());
    auto checked = verify_key_bundle(good);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->signing_public_key, sign);
    EXPECT_TRUE(checked->email_comparable);
    // An address that says nothing of the person's own is not compared by the trust check.
    for (auto change : {+[](PersonJson& p) { p.deleted = true; }, +[](PersonJson& p) { p.email.clear(); }}) {
        // Neither the deleted mark nor the address is among the signed values, so the bundle still
        // verifies without a new signature and only email_comparable turns false.
        PersonJson p = good;
        change(p);
        auto out = verify_key_bundle(p);
        ASSERT_TRUE(out.has_value());
        EXPECT_FALSE(out->email_comparable);
    }
    struct Case {
        const char* name;
        void (*change)(PersonJson&);
    };
    // The first three cases break a length by one byte. The last two keep every length and break
    // only the signature, for example epoch 4 against the signed 3.
    const Case cases[] = {
        {"31-byte encryption key", [](PersonJson& p) { p.encryption_public_key.pop_back(); }},
        {"33-byte signing key", [](PersonJson& p) { p.signing_public_key.push_back(0); }},
        {"63-byte signature", [](PersonJson& p) { p.identity_signature.pop_back(); }},
        {"another epoch", [](PersonJson& p) { p.identity_epoch = 4; }},
        {"another person", [](PersonJson& p) { p.id[0] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the good bundle again, so a refusal comes from its one change and
        // not from an earlier one.
        PersonJson p = good;
        c.change(p);
        auto out = verify_key_bundle(p);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind(), SyncError::InvalidResponse);
    }
}

}  // namespace
}  // namespace kestrava::sync::testing
