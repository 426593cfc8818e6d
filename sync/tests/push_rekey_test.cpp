// The re-key road of the push against the stand-in as a process: an item shared with two people,
// one of them removed, then edited; the push meets "rekey_required", re-keys and posts, and the
// service's grants and stored versions are then checked with the people's own keys.
#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "kestrava/sync/engine/item_rekey.hpp"
#include "kestrava/sync/engine/push_queue.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trust_rows.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;
using vault::db::PendingTarget;

class PushRekeyTest : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        if (HasFatalFailure()) return;
        bo_ = std::make_unique<Person>(make_person(s(), "bo@example.com"));
        cy_ = std::make_unique<Person>(make_person(s(), "cy@example.com"));
    }
    Person& a() { return owner(); }
    Person& bo() { return *bo_; }
    Person& cy() { return *cy_; }

    void save(const vault::Item& item) {
        ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) { return vault::db::save_item(v, item); }).has_value());
    }
    void push_ok(SyncReport& report) {
        const PushContext context{a().client, a().token(), a().account.identity_epoch};
        auto r = push_pending_changes(a().vault->shared(), context, report);
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    static std::vector<vault::db::Revocation> revocations(Person& p, const vault::ItemId& item) {
        std::vector<vault::db::Revocation> out;
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            auto listed = vault::db::list_revocations(v, item);
            ASSERT_TRUE(listed.has_value());
            out = std::move(*listed);
        });
        return out;
    }
    std::vector<std::string> seen() {
        std::vector<std::string> out;
        for (const auto& r : s().requests())
            if (r.target.find("control/") == std::string::npos) out.push_back(r.method + " " + r.target);
        s().reset_requests();
        return out;
    }

    std::unique_ptr<Person> bo_, cy_;
};

// The service keeps a removed person on the item's list when it asks for the re-key: the new
// key is wrapped for the people the account left there only.
TEST_F(PushRekeyTest, ARevokedPersonTheServiceKeepsListedGetsNoNewKey) {
    auto item = login_item("Shared mail");
    save(item);
    SyncReport first;
    push_ok(first);
    const IdBytes& id = item.id.bytes;
    for (Person* p : {&bo(), &cy()}) {
        ASSERT_TRUE(find_people(a().vault->shared(), a().client, a().token(), p->account.email).has_value());
        ASSERT_TRUE(grant_item_access(a().vault->shared(), a().client, a().token(), id, p->id(),
                                      vault::ShareLevel::View)
                        .has_value());
    }
    s().hostile("relisted_grantee", {{"userId", id_text(cy().id())}});
    ASSERT_TRUE(revoke_item_access(a().vault->shared(), a().client, a().token(), id, vault::GranteeKind::User,
                                   cy().id())
                    .has_value());
    s().clear_hostile();
    ASSERT_EQ(revocations(a(), item.id).size(), 1u);
    auto edited = item;
    edited.notes = "after Cy left";
    save(edited);
    s().reset_requests();
    SyncReport report;
    const PushContext context{a().client, a().token(), a().account.identity_epoch};
    (void)push_pending_changes(a().vault->shared(), context, report);
    // The service refuses a re-key without Cy: none landed, so the revocation stays.
    EXPECT_EQ(revocations(a(), item.id).size(), 1u);
    // The edit waits, and the report says on whom: the person A took off and the service keeps.
    EXPECT_EQ(report.waiting_on_trust,
              (std::vector<TrustWait>{
                  {id, TrustWait::Why::RemovedStillListed, {{cy().id(), cy().account.email}}}}));
    std::size_t rekeys = 0;
    for (const auto& r : s().requests()) {
        if (r.method != "POST" || !r.target.ends_with("/rekey")) continue;
        ++rekeys;
        std::set<std::string> grantees;
        const OJson body = OJson::parse(r.body);
        for (const auto& g : body["access"]) grantees.insert(g["granteeId"].get<std::string>());
        EXPECT_EQ(grantees, (std::set<std::string>{id_text(a().id()), id_text(bo().id())}));
    }
    EXPECT_GE(rekeys, 1u);
}

// Device A of the account takes Cy off the item; the service keeps Cy listed and asks device B,
// which knows Cy, for a re-key. B cannot tell whom A removed: it wraps no new key, its edit
// waits (named) and goes out once A has sealed the item under the next key.
TEST_F(PushRekeyTest, ARevocationOnOneDeviceHoldsOnTheOther) {
    auto item = login_item("Shared mail");
    save(item);
    SyncReport first;
    push_ok(first);
    const IdBytes& id = item.id.bytes;
    Person b = second_device(s(), a());
    for (Person* device : {&a(), &b})
        for (Person* p : {&bo(), &cy()})
            ASSERT_TRUE(
                find_people(device->vault->shared(), device->client, device->token(), p->account.email)
                    .has_value());
    for (Person* p : {&bo(), &cy()})
        ASSERT_TRUE(grant_item_access(a().vault->shared(), a().client, a().token(), id, p->id(),
                                      vault::ShareLevel::View)
                        .has_value());
    const auto pass = [](Person& p) {
        auto r = run_sync_pass(p.vault->shared(), PushContext{p.client, p.token(), p.account.identity_epoch});
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r.value_or(SyncReport{});
    };
    pass(b);
    ASSERT_TRUE(stored_row(b, id).has_value());

    s().hostile("relisted_grantee", {{"userId", id_text(cy().id())}});
    ASSERT_TRUE(revoke_item_access(a().vault->shared(), a().client, a().token(), id, vault::GranteeKind::User,
                                   cy().id())
                    .has_value());
    pass(a());  // its re-key without Cy is refused while the service keeps Cy listed
    auto edited = item;
    edited.notes = "written on B";
    ASSERT_TRUE(in_vault(b, [&](OpenVault& v) { return vault::db::save_item(v, edited); }).has_value());
    const auto rekeys = [&] {
        std::size_t n = 0;
        for (const auto& r : s().requests())
            if (r.method == "POST" && r.target.ends_with("/rekey")) ++n;
        return n;
    };
    const std::size_t rekeys_before = rekeys();
    const SyncReport waiting = pass(b);
    const std::string waiting_for = std::string(kWaitingForRekey);
    EXPECT_NE(std::find(waiting.unsent.begin(), waiting.unsent.end(), HeldBack{uuid_text(id), waiting_for}),
              waiting.unsent.end());
    EXPECT_TRUE(pending(b, PendingTarget::content(item.id)));
    EXPECT_EQ(rekeys(), rekeys_before);
    // Named with why: access went on another device, and B cannot tell whose.
    ASSERT_EQ(waiting.waiting_on_trust.size(), 1u);
    EXPECT_EQ(waiting.waiting_on_trust[0].item, id);
    EXPECT_EQ(waiting.waiting_on_trust[0].why, TrustWait::Why::AccessRemovedElsewhere);
    std::set<IdBytes> undecided;
    for (const auto& person : waiting.waiting_on_trust[0].people) undecided.insert(person.id);
    EXPECT_TRUE(undecided.contains(cy().id()));
    EXPECT_FALSE(undecided.contains(a().id()));
    // Another pass still waits: the change is kept, not dropped.
    EXPECT_EQ(pass(b).unsent, waiting.unsent);

    // The service stops lying: A's removal holds, A seals the item under the next key.
    s().clear_hostile();
    ASSERT_TRUE(revoke_item_access(a().vault->shared(), a().client, a().token(), id, vault::GranteeKind::User,
                                   cy().id())
                    .has_value());
    pass(a());
    const auto sealed = stored_row(a(), id);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->key_epoch, 2u);
    const SyncReport landed = pass(b);
    EXPECT_TRUE(landed.unsent.empty()) << (landed.unsent.empty() ? "" : landed.unsent[0].reason);
    EXPECT_TRUE(landed.waiting_on_trust.empty());
    EXPECT_FALSE(pending(b, PendingTarget::content(item.id)));

    // B's edit is on the service, and no re-key ever wrapped a key for Cy.
    pass(a());
    const auto on_a = stored_row(a(), id);
    ASSERT_TRUE(on_a.has_value());
    EXPECT_GT(on_a->version, sealed->version);
    auto seen_on_a = in_vault(a(), [&](OpenVault& v) { return vault::db::read_item(v, item.id); });
    ASSERT_TRUE(seen_on_a.has_value());
    EXPECT_EQ(seen_on_a->notes, "written on B");
    auto list = fetch_item_access(a().client, a().token(), id);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    for (const auto& e : list->entries) EXPECT_NE(e.grantee_id, cy().id());
    for (const auto& r : s().requests()) {
        if (r.method != "POST" || !r.target.ends_with("/rekey")) continue;
        const OJson body = OJson::parse(r.body);
        for (const auto& g : body["access"]) EXPECT_NE(g["granteeId"].get<std::string>(), id_text(cy().id()));
    }
}

TEST_F(PushRekeyTest, RemovedPersonHoldsNoNewKey) {
    auto item = login_item("Shared mail");
    save(item);
    SyncReport first;
    push_ok(first);
    ASSERT_EQ(first.pushed, 1u);
    const IdBytes& id = item.id.bytes;
    for (Person* p : {&bo(), &cy()}) {
        auto found = find_people(a().vault->shared(), a().client, a().token(), p->account.email);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        auto granted = grant_item_access(a().vault->shared(), a().client, a().token(), id, p->id(),
                                         p == &bo() ? vault::ShareLevel::Edit : vault::ShareLevel::View);
        ASSERT_TRUE(granted.has_value()) << granted.error().message();
    }

    // Bo writes version 2, so that a stored version later names Bo as its signer.
    ASSERT_TRUE(fetch_user_keys(bo().vault->shared(), bo().client, bo().token(), {a().id()}).has_value());
    const auto bo_row = pull_row(bo(), id);
    auto bo_key = unwrap_with_owner_key(bo_row, bo().account.keyset.encryption_key, bo().id());
    ASSERT_TRUE(bo_key.has_value());
    auto by_bo = item;
    by_bo.notes = "Bo was here";
    auto bo_text = vault::item_to_json(by_bo);
    ASSERT_TRUE(bo_text.has_value());
    ASSERT_TRUE(
        std::holds_alternative<ItemAccepted>(write_item(bo(), id, *bo_key, 1, bo_text->view(), &a())));
    pull_row(a(), id);
    auto by_a = by_bo;
    by_a.notes = "then A";
    save(by_a);
    SyncReport second;
    push_ok(second);
    ASSERT_FALSE(pending(a(), PendingTarget::content(item.id)));

    // Cy is removed: the service now refuses writes until the item is sealed under a new key.
    auto revoked = revoke_item_access(a().vault->shared(), a().client, a().token(), id,
                                      vault::GranteeKind::User, cy().id());
    ASSERT_TRUE(revoked.has_value()) << revoked.error().message();
    // This device has not heard of it yet, and has forgotten Bo's keys.
    ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) -> vault::db::VaultResult<void> {
                    auto row = vault::db::read_server_item(v, item.id);
                    if (!row) return std::unexpected(row.error());
                    (*row)->rekey_pending = false;
                    if (auto kept = vault::db::store_server_item(v, **row, true); !kept) return kept;
                    auto stmt = v.connection.cached("DELETE FROM contacts WHERE id = ?1");
                    if (!stmt || !stmt->bind_blob(1, bo().id()) || !stmt->run())
                        return vault::db::fail(VaultError::Database);
                    return {};
                }).has_value());
    auto edited = by_a;
    edited.notes = "after Cy left";
    save(edited);
    const auto before = stored_row(a(), id);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(revocations(a(), item.id).size(), 1u);
    seen();

    SyncReport report;
    push_ok(report);
    const std::string path = item_path(id);
    // Bo's keys, forgotten here, are fetched again; A's own are never asked for.
    EXPECT_EQ(seen(),
              (std::vector<std::string>{"PUT " + path, "GET " + path + "/access", "GET " + path + "/versions",
                                        "GET v1/users/" + uuid_text(bo().id()), "POST " + path + "/rekey"}));
    EXPECT_EQ(report.pushed, 1u);
    EXPECT_EQ(report.failed, 0u);
    EXPECT_FALSE(pending(a(), PendingTarget::content(item.id)));
    const auto after = stored_row(a(), id);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->key_epoch, before->key_epoch + 1);
    EXPECT_FALSE(after->rekey_pending);
    // Cy holds no key of the new epoch: the note of the revocation has done its work.
    EXPECT_TRUE(revocations(a(), item.id).empty());

    // The grants: A and Bo open the new key with their private keys; nothing is left for Cy.
    auto list = fetch_item_access(a().client, a().token(), id);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    ASSERT_EQ(list->entries.size(), 2u);
    std::optional<vault::ItemKey> key;
    for (const auto& e : list->entries) {
        EXPECT_EQ(e.item_key_epoch, after->key_epoch);
        EXPECT_NE(e.grantee_id, cy().id());
        const Person& holder = e.grantee_id == a().id() ? a() : bo();
        const vault::Grantee grantee{vault::GranteeKind::User, e.grantee_id};
        auto opened = vault::unwrap_item_key(holder.account.keyset.encryption_key, id, e.item_key_epoch,
                                             grantee, e.grantee_key_epoch, e.wrapped_key);
        ASSERT_TRUE(opened.has_value()) << uuid_text(e.grantee_id);
        EXPECT_FALSE(vault::unwrap_item_key(cy().account.keyset.encryption_key, id, e.item_key_epoch, grantee,
                                            e.grantee_key_epoch, e.wrapped_key)
                         .has_value());
        key = *opened;
    }
    ASSERT_TRUE(key.has_value());
    auto current = vault::open_item(*key, id, after->version, after->ciphertext);
    ASSERT_TRUE(current.has_value());
    EXPECT_NE(std::string(current->begin(), current->end()).find("after Cy left"), std::string::npos);

    // Every stored version is sealed under the new key and verifies under its signedBy (A),
    // while still naming its author.
    auto versions = fetch_item_versions(a().client, a().token(), id);
    ASSERT_TRUE(versions.has_value());
    ASSERT_EQ(versions->versions.size(), 3u);  // A's v1, Bo's v2 and the v3 the rekey replaced
    const SignerKeys signers{a().id(), {{a().id(), a().account.keyset.signing_key.public_key()}}, {}};
    bool names_bo = false;
    for (const auto& v : versions->versions) {
        EXPECT_EQ(v.signed_by, std::optional(a().id()));
        EXPECT_EQ(v.key_epoch, after->key_epoch);
        names_bo = names_bo || v.author_id == bo().id();
        auto opened = open_stored_version(v, id, after->owner, *key, signers);
        EXPECT_TRUE(opened.has_value()) << "version " << v.version;
    }
    EXPECT_TRUE(names_bo);
}

}  // namespace
}  // namespace kestrava::sync::testing
