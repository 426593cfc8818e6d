// People of the stand-in for the item and sharing tests: a real account, a client for the
// running stand-in and a real vault.sqlite of that account; items uploaded signed and sealed
// with vault-core keys, as the application would upload them.
#pragma once

#include <memory>
#include <string>

#include "kestrava/standin/harness.hpp"
#include "kestrava/sync/client/item_body.hpp"
#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "vault_holder.hpp"

namespace kestrava::sync::testing {

// Holds a move-only aggregate, since the vault sits behind a unique_ptr. make_person fills the
// members by position, so their order here must match the order there.
struct Person {
    standin::TestAccount account;
    ServiceClient client;
    std::unique_ptr<VaultHolder> vault;

    const std::string& token() const { return account.device.token; }
    const IdBytes& id() const { return account.id; }
    // Derived from the private key in the keyset on each call, so the public key used for wrapping
    // cannot drift from the key that later opens the wrap.
    vault::PublicKey encryption_public_key() const {
        return vault::x25519_public_key(account.keyset.encryption_key);
    }
};

inline Person make_person(standin::StandIn& s, std::string_view email) {
    auto acc = s.create_account(email);
    // EXPECT_ is used in the helpers that return a value, because the ASSERT_ macros return
    // nothing and compile only in void functions.
    EXPECT_TRUE(acc.has_value()) << (acc ? "" : acc.error());
    auto client = ServiceClient::create(s.url(), "1.2.3");
    EXPECT_TRUE(client.has_value());
    // The vault holder must be built before the return statement, which moves the account out of
    // acc. Built later, it would read a moved-from keyset.
    auto holder = std::make_unique<VaultHolder>(acc->keyset, acc->id, acc->keyset_version);
    return Person{std::move(*acc), std::move(*client), std::move(holder)};
}

// A running stand-in and its first account, the owner.
class StandInPeople : public ::testing::Test {
  protected:
    // A failed ASSERT_ leaves just this SetUp. A derived fixture has to check HasFatalFailure()
    // itself before it touches service_, which is still null in that case.
    void SetUp() override {
        auto s = standin::StandIn::start();
        ASSERT_TRUE(s.has_value()) << (s ? "" : s.error());
        service_ = std::move(*s);
        owner_ = std::make_unique<Person>(make_person(*service_, "owner@example.com"));
    }
    standin::StandIn& s() { return *service_; }
    Person& owner() { return *owner_; }

    std::unique_ptr<standin::StandIn> service_;
    std::unique_ptr<Person> owner_;
};

inline vault::ItemKey new_item_key() {
    auto key = vault::random_key();
    EXPECT_TRUE(key.has_value());
    return vault::ItemKey{*key, 1};
}

// The owner's wrap of the item key to their own key, signed at "manage".
inline KeyWrapBody owner_wrap(const Person& p, const IdBytes& item, const vault::ItemKey& key) {
    // The same person is grantee and granter, so their id appears both in the grantee and as the
    // last field of the grant.
    const vault::Grantee self{vault::GranteeKind::User, p.id()};
    auto wrapped = vault::wrap_item_key(key, item, self, p.account.identity_epoch, p.encryption_public_key());
    EXPECT_TRUE(wrapped.has_value());
    const vault::ItemAccessGrant grant{
        item, self, vault::ShareLevel::Manage, key.epoch, p.account.identity_epoch, *wrapped, p.id()};
    // The body repeats the identity epoch and wrapped bytes that the grant was signed over. If
    // either differed from the grant, the signature would not cover what is sent.
    return KeyWrapBody{p.account.identity_epoch, *wrapped,
                       vault::sign_item_access(p.account.keyset.signing_key, grant)};
}

// Writes version base+1 of an item the person owns (a new item for base 0).
inline ItemWriteOutcome write_item(const Person& p, const IdBytes& item, const vault::ItemKey& key,
                                   std::uint64_t base, std::string_view text, const Person* owner = nullptr) {
    // A null owner means the writer owns the item. The owner enters just the signed Owner field;
    // the signing key, the author id and the request token stay those of p.
    const Person& o = owner ? *owner : p;
    ItemWrite w;
    w.base_version = base;
    // Set before sealing, because the version goes into both the seal and the signature. Base 0
    // gives version 1, base 1 gives version 2.
    w.version = base + 1;
    w.key_epoch = key.epoch;
    auto sealed = vault::seal_item(
        key, item, w.version, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(sealed.has_value());
    w.ciphertext = *sealed;
    w.signature = vault::sign_item_version(
        p.account.keyset.signing_key, vault::ItemVersion{item, vault::Owner{vault::MemberKind::User, o.id()},
                                                         w.version, key.epoch, p.id(), *sealed});
    // The first upload alone carries the owner's wrap of the key. For a base above 0 the field
    // stays unset.
    if (base == 0) w.owner_access = owner_wrap(p, item, key);
    // Copies the ciphertext and signature of the version being written, so it has to come after
    // both are filled in.
    w.previous = SealedVersionBody{w.ciphertext, w.signature, std::nullopt};
    auto request = authorized_request(p.client, Method::Put, item_path(item), p.token());
    EXPECT_TRUE(request.has_value());
    attach_json(*request, build_item_upload_json(w));
    // The outcome goes back unchecked, so a caller can expect a refusal as well as ItemAccepted.
    return check_item_upload(*request);
}

// The service's entry of an item, checked and stored as the pull would store it (applied).
inline vault::db::ServerItemRow pull_row(Person& p, const IdBytes& item) {
    auto entry = request_json<ItemResponse>(p.client, Method::Get, item_path(item), p.token());
    EXPECT_TRUE(entry.has_value());
    vault::db::ServerItemRow out;
    auto stored =
        p.vault->shared().with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            // The entry is checked against the people in this vault's contacts. Someone pulling an
            // item signed by another person must therefore learn that person's keys first, for
            // example with fetch_user_keys.
            auto signers = load_contacts_by_id(v);
            EXPECT_TRUE(signers.has_value());
            auto row = verify_item_entry(entry->item, *signers);
            EXPECT_TRUE(row.has_value());
            out = *row;
            return vault::db::store_server_item(v, *row, true);
        });
    EXPECT_TRUE(stored.has_value());
    return out;
}

inline std::optional<vault::db::ServerItemRow> stored_row(Person& p, const IdBytes& item) {
    // A missing row leaves this empty without failing the test, which the purge tests rely on. A
    // read error also gives an empty result, but records a failure.
    std::optional<vault::db::ServerItemRow> out;
    EXPECT_TRUE(p.vault->shared()
                    .with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
                        auto row = vault::db::read_server_item(v, vault::ItemId{item});
                        if (!row) return std::unexpected(row.error());
                        out = *row;
                        return {};
                    })
                    .has_value());
    return out;
}

inline bool stored_applied(Person& p, const IdBytes& item) {
    auto a = p.vault->shared().with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::read_server_item_applied(v, vault::ItemId{item}); });
    EXPECT_TRUE(a.has_value());
    return a.value_or(false);
}

// Queues a change and gives the row as the push step reads it.
inline vault::db::PendingChange queue(Person& p, const vault::db::PendingTarget& target) {
    vault::db::PendingChange out;
    auto r = p.vault->shared().with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        if (auto q = vault::db::queue_pending_change(v.connection, target); !q) return q;
        auto list = vault::db::list_pending(v);
        if (!list) return std::unexpected(list.error());
        // The queued row is found again by its target, so the caller gets it as the database lists
        // it. With no match, out stays default-constructed.
        for (const auto& c : *list)
            if (c.target == target) out = c;
        return {};
    });
    EXPECT_TRUE(r.has_value());
    return out;
}

inline bool pending(Person& p, const vault::db::PendingTarget& target) {
    auto r = p.vault->shared().with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::has_pending(v, target); });
    EXPECT_TRUE(r.has_value());
    // A read error has already been recorded as a failure above; false merely lets the test go on.
    return r.value_or(false);
}

}  // namespace kestrava::sync::testing
