// Re-keying an item over fixtures: a real vault of an account that wrote the item to the stand-in,
// stored versions and access lists made and signed here, and every grant of the package opened
// with its holder's private key.
#include "kestrava/sync/engine/item_rekey.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "engine_support.hpp"
#include "kestrava/sync/engine/push_queue.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

// SetUp leaves a half-done state for the tests to start from: the service holds version 1 of
// item_, row_ and key_ describe that version, and upload_ is a prepared but unsent version 2.
// rekey() hands these to rekey_item() together with an access list from access() and versions from
// stored(), and opened_by() looks at the result from a holder's side.
class ItemRekeyTest : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before anything uses the owner.
        if (HasFatalFailure()) return;
        bo_ = std::make_unique<Person>(make_person(s(), "bo@example.com"));
        cy_ = std::make_unique<Person>(make_person(s(), "cy@example.com"));
        // Both people become contacts in the owner's vault, which is where the re-key finds the
        // keys it grants to and checks signers with. A holder without a contact is refused, as one
        // of the cases below shows.
        for (Person* p : {bo_.get(), cy_.get()})
            ASSERT_TRUE(in_vault(owner(), [&](OpenVault& v) {
                            return trust_contact(v, p->id(), p->encryption_public_key(),
                                                 p->account.keyset.signing_key.public_key(),
                                                 p->account.identity_epoch);
                        }).has_value());
        // The first version goes through the whole push queue, so the row read below is one that a
        // real push stored.
        item_ = login_item("Mail");
        save(item_);
        SyncReport made;
        ASSERT_TRUE(push(made).has_value());
        ASSERT_EQ(made.pushed, 1u);
        row_ = *stored_row(owner(), item_.id.bytes);
        // This is the key before the re-key. stored() seals old versions with it, and the tests
        // use it to show that the new ciphertext no longer opens under it.
        auto key = unwrap_with_owner_key(row_, owner().account.keyset.encryption_key, owner().id());
        ASSERT_TRUE(key.has_value());
        key_ = *key;
        // The edit is made on a copy, so item_ keeps the content of version 1 while the vault
        // holds the edited item with its change queued.
        auto edited = item_;
        edited.notes = "edited";
        save(edited);
        // The upload is prepared as for an ordinary push, under the current key, but not sent. It
        // must come after the edit has been saved, as prepare has nothing to send otherwise.
        auto prepared = in_vault(owner(), [&](OpenVault& v) -> SyncResult<std::optional<ItemUpload>> {
            auto ring = load_space_keys(v);
            if (!ring) return std::unexpected(ring.error());
            return prepare_item_push(v, *ring, item_.id, owner().account.identity_epoch);
        });
        ASSERT_TRUE(prepared.has_value() && prepared->has_value());
        upload_ = std::move(**prepared);
    }

    void save(const vault::Item& item) {
        ASSERT_TRUE(
            in_vault(owner(), [&](OpenVault& v) { return vault::db::save_item(v, item); }).has_value());
    }
    // Builds the context anew for each call, with the token and identity epoch the owner has at
    // that time. The report counts what was pushed.
    SyncResult<void> push(SyncReport& report) {
        const PushContext context{owner().client, owner().token(), owner().account.identity_epoch};
        return push_pending_changes(owner().vault->shared(), context, report);
    }

    // A stored version of the item at `version`, sealed under the current key and signed by
    // `signer`; `author` is the person it names.
    VersionJson stored(std::uint64_t version, const Person& author, const Person& signer,
                       bool conflict = false) {
        // The notes name the version number, so two stored versions with different numbers have
        // different plaintext.
        auto copy = item_;
        const std::string notes = "version " + std::to_string(version);
        copy.notes = notes.c_str();
        auto text = vault::item_to_json(copy);
        EXPECT_TRUE(text.has_value());
        const auto plain =
            std::span(reinterpret_cast<const std::uint8_t*>(text->view().data()), text->view().size());
        // The conflict flag chooses both the sealing function and the signing function further
        // down. The two must match the kind word, since each kind has its own pair.
        auto sealed = conflict ? vault::seal_conflict(key_, item_.id.bytes, version, plain)
                               : vault::seal_item(key_, item_.id.bytes, version, plain);
        EXPECT_TRUE(sealed.has_value());
        VersionJson v;
        v.id = vault::new_item_id().bytes;
        v.kind = conflict ? "conflict" : "version";
        v.version = version;
        v.key_epoch = key_.epoch;
        v.ciphertext = *sealed;
        v.author_id = author.id();
        // signed_by is left out when the author signed the version. A reader then has to take the
        // author as the signer.
        if (&signer != &author) v.signed_by = signer.id();
        // The facts are signed over the row's owner and the sealed bytes. Callers that change a
        // field afterwards get a version whose signature no longer fits, or whose form is wrong,
        // which is what the error cases need.
        const vault::ItemVersion facts{item_.id.bytes, row_.owner, version, key_.epoch, author.id(), *sealed};
        const auto sig = conflict ? vault::sign_conflict_version(signer.account.keyset.signing_key, facts)
                                  : vault::sign_item_version(signer.account.keyset.signing_key, facts);
        v.signature.assign(sig.begin(), sig.end());
        v.created_at = "2026-01-02T03:04:05Z";
        return v;
    }

    // Fills in who holds the item and how. The epoch, granter and signature are added by access().
    static EntryJson entry(std::string type, const IdBytes& id, std::string permission) {
        EntryJson e;
        e.grantee_type = std::move(type);
        e.grantee_id = id;
        e.permission = std::move(permission);
        return e;
    }
    AccessListJson access(std::vector<EntryJson> entries) {
        AccessListJson a;
        a.item.id = item_.id.bytes;
        a.entries = std::move(entries);
        // Grants of the current key, as the owner signed them.
        for (auto& e : a.entries) {
            e.item_key_epoch = row_.item_key_epoch;
            const auto kind = parse_grantee_kind(e.grantee_type);
            const auto level = parse_permission(e.permission);
            // An entry with a word that does not parse stays unsigned but remains in the list, so
            // the bad word reaches rekey_item(), which has to refuse it.
            if (!kind || !level) continue;
            e.granted_by = owner().id();
            // The signature covers grantee_key_epoch and wrapped_key as entry() left them. They
            // have to be signed as they stand in the entry, or the signature would not match the
            // list.
            const auto sig = vault::sign_item_access(owner().account.keyset.signing_key,
                                                     vault::ItemAccessGrant{item_.id.bytes,
                                                                            {*kind, e.grantee_id},
                                                                            *level,
                                                                            e.item_key_epoch,
                                                                            e.grantee_key_epoch,
                                                                            e.wrapped_key,
                                                                            owner().id()});
            e.signature.assign(sig.begin(), sig.end());
        }
        return a;
    }

    // Without a move the item keeps its owner. The identity epoch is the account's own, as in the
    // push context.
    SyncResult<RekeyPackage> rekey(const AccessListJson& list, const VersionsJson& versions,
                                   const std::optional<MoveTarget>& move = std::nullopt) {
        return in_vault(owner(), [&](OpenVault& v) {
            return rekey_item(v, row_, upload_, list, versions, owner().account.identity_epoch, move);
        });
    }

    // The new item key as the grant to `p` opens it with p's private key.
    std::optional<vault::ItemKey> opened_by(const RekeyPackage& pkg, const Person& p) {
        // Unwraps with the epoch of the new upload, not the old key's. An empty result means
        // either that there is no grant to this person or that the grant does not open with this
        // person's private key.
        for (const auto& g : pkg.grants)
            if (g.grantee == vault::Grantee{vault::GranteeKind::User, p.id()}) {
                auto key = vault::unwrap_item_key(p.account.keyset.encryption_key, item_.id.bytes,
                                                  pkg.upload.key_epoch, g.grantee, g.grantee_key_epoch,
                                                  g.wrapped_key);
                if (key) return *key;
            }
        return std::nullopt;
    }

    Person& bo() { return *bo_; }
    Person& cy() { return *cy_; }
    // Contacts of the owner; the tests choose which of them hold the item.
    std::unique_ptr<Person> bo_, cy_;
    // The item as first pushed, without the edit.
    vault::Item item_;
    // The row stored by the first push. It supplies the owner, author and key epoch used to build
    // signatures.
    vault::db::ServerItemRow row_;
    // The item key of version 1, which the re-key replaces.
    vault::ItemKey key_;
    // Version 2, prepared under the old key. The re-key seals its content again under the new one.
    ItemUpload upload_;
};

TEST_F(ItemRekeyTest, OwnerOnlyWithoutVersions) {
    auto pkg = rekey(access({entry("user", owner().id(), "manage")}), {});
    ASSERT_TRUE(pkg.has_value()) << pkg.error().message();
    // The re-key raises the key epoch by one but adds no version of its own: the package still
    // carries the version 2 that was prepared. The history is empty because no stored versions
    // were passed in.
    EXPECT_EQ(pkg->upload.key_epoch, key_.epoch + 1);
    EXPECT_EQ(pkg->upload.version, 2u);
    EXPECT_TRUE(pkg->history.empty());
    ASSERT_EQ(pkg->grants.size(), 1u);
    EXPECT_EQ(pkg->grants[0].permission, vault::ShareLevel::Manage);
    auto key = opened_by(*pkg, owner());
    ASSERT_TRUE(key.has_value());
    // The upload and the service's current version open under the new key, not the old one.
    EXPECT_TRUE(vault::open_item(*key, item_.id.bytes, 2, pkg->upload.ciphertext).has_value());
    // The service's current version travels apart from the history, in previous. It keeps its
    // number 1 and is sealed again under the new key, so holders of the new key can still open it.
    EXPECT_TRUE(vault::open_item(*key, item_.id.bytes, 1, pkg->previous.ciphertext).has_value());
    EXPECT_FALSE(vault::open_item(key_, item_.id.bytes, 2, pkg->upload.ciphertext).has_value());
    // The rebuilt facts keep the version's owner, author and number, while the key epoch and
    // ciphertext are the new ones.
    const vault::ItemVersion facts{item_.id.bytes, row_.owner,  1,
                                   key->epoch,     row_.author, pkg->previous.ciphertext};
    EXPECT_TRUE(vault::verify_item_version(owner().account.keyset.signing_key.public_key(), facts,
                                           pkg->previous.signature));
}

TEST_F(ItemRekeyTest, StoredVersionsAndHolders) {
    struct Case {
        const char* name;
        std::function<std::vector<VersionJson>()> versions;
        std::vector<EntryJson> entries;
        // None means that the re-key must succeed, and then grants lists the expected holders in
        // package order.
        std::optional<SyncError::Kind> error;
        std::vector<std::pair<const Person*, vault::ShareLevel>> grants;  // on success
    };
    const auto me = entry("user", owner().id(), "manage");
    auto older = [&] {
        auto v = stored(1, owner(), owner());
        // The epoch is lowered after signing, so the signature does not fit either. The expected
        // InvalidResponse, and not the Vault error of a failed signature, shows that the epoch is
        // refused first.
        v.key_epoch = key_.epoch - 1;
        return std::vector{v};
    };
    auto odd_kind = [&] {
        auto v = stored(1, owner(), owner());
        v.kind = "draft";
        return std::vector{v};
    };
    auto short_signature = [&] {
        auto v = stored(1, owner(), owner());
        // An Ed25519 signature has 64 bytes, so this leaves 63. The wrong length is reported as a
        // malformed answer and not as a signature that fails to verify.
        v.signature.pop_back();
        return std::vector{v};
    };
    auto signed_by_bo = [&] {
        // Two kinds in one list: a version by the owner that bo() signed, and a conflict copy that
        // the owner signed. Both must come through the re-key.
        return std::vector{stored(1, owner(), bo()), stored(1, owner(), owner(), true)};
    };
    auto claims_bo_signed_by_author = [&] {
        auto v = stored(1, owner(), owner());
        // The signature would verify for the author. It has to fail because the named signer
        // decides which public key is used.
        v.signed_by = bo().id();  // the signature is the author's, not Bo's
        return std::vector{v};
    };
    auto unknown_signer = [&] {
        Person dee = make_person(s(), "dee@example.com");
        return std::vector{stored(1, dee, dee)};
    };
    auto none = [] { return std::vector<VersionJson>{}; };
    // Errors of form or of unknown people expect InvalidResponse, while a signature that fails
    // against a known key expects Vault. An unreadable word in the access list stops the whole
    // re-key rather than dropping that one holder.
    const Case kCases[] = {
        {"an older key epoch", older, {me}, SyncError::InvalidResponse, {}},
        {"an unknown kind", odd_kind, {me}, SyncError::InvalidResponse, {}},
        {"a 63-byte signature", short_signature, {me}, SyncError::InvalidResponse, {}},
        {"a signer who is not a contact", unknown_signer, {me}, SyncError::InvalidResponse, {}},
        {"checked against signedBy",
         signed_by_bo,
         {me, entry("user", bo().id(), "edit")},
         std::nullopt,
         {{&owner(), vault::ShareLevel::Manage}, {&bo(), vault::ShareLevel::Edit}}},
        {"signedBy whose key did not sign", claims_bo_signed_by_author, {me}, SyncError::Vault, {}},
        {"fill is granted again as view",
         none,
         {me, entry("user", bo().id(), "fill")},
         std::nullopt,
         {{&owner(), vault::ShareLevel::Manage}, {&bo(), vault::ShareLevel::View}}},
        {"an unknown permission word",
         none,
         {me, entry("user", bo().id(), "own")},
         SyncError::InvalidResponse,
         {}},
        {"an unknown grantee word",
         none,
         {me, entry("team", bo().id(), "view")},
         SyncError::InvalidResponse,
         {}},
        {"a holder who is not a contact",
         none,
         {me, entry("user", id_of(0x77), "view")},
         SyncError::InvalidResponse,
         {}},
        {"a group not in the list",
         none,
         {me, entry("group", id_of(0x78), "view")},
         SyncError::InvalidResponse,
         {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built once per case and kept, because the checks below compare the package with these
        // same ids and authors. A second call would make new ids.
        const VersionsJson versions{c.versions()};
        auto pkg = rekey(access(c.entries), versions);
        if (c.error) {
            ASSERT_FALSE(pkg.has_value());
            EXPECT_EQ(pkg.error().kind(), *c.error);
            continue;
        }
        ASSERT_TRUE(pkg.has_value()) << pkg.error().message();
        // The order counts as well as the number: the loop compares grant i with expected holder
        // i, and then opens it with that holder's private key.
        ASSERT_EQ(pkg->grants.size(), c.grants.size());
        for (std::size_t i = 0; i < c.grants.size(); ++i) {
            EXPECT_EQ(pkg->grants[i].grantee.id, c.grants[i].first->id());
            EXPECT_EQ(pkg->grants[i].permission, c.grants[i].second);
            EXPECT_TRUE(opened_by(*pkg, *c.grants[i].first).has_value());
        }
        // cy() is a contact but holds the item in none of these cases, so being known to the vault
        // must not be enough to get a grant.
        EXPECT_FALSE(opened_by(*pkg, cy()).has_value());
        // Every version sealed again keeps its id and author, signed now by the account.
        auto key = opened_by(*pkg, owner());
        ASSERT_TRUE(key.has_value());
        ASSERT_EQ(pkg->history.size(), versions.versions.size());
        for (std::size_t i = 0; i < versions.versions.size(); ++i) {
            const auto& was = versions.versions[i];
            // Puts together the version as the service would hold it after the re-key: the id,
            // kind, number and author from before, with the new epoch, ciphertext, signature and
            // signer.
            VersionJson now = was;
            now.key_epoch = key->epoch;
            now.ciphertext = pkg->history[i].ciphertext;
            now.signature.assign(pkg->history[i].signature.begin(), pkg->history[i].signature.end());
            now.signed_by = owner().id();
            EXPECT_EQ(pkg->history[i].id, std::optional(was.id));
            // Only the owner's public key is offered. The version that bo() had signed can
            // therefore open just if the account has signed it anew.
            SignerKeys signers{
                owner().id(), {{owner().id(), owner().account.keyset.signing_key.public_key()}}, {}};
            EXPECT_TRUE(open_stored_version(now, item_.id.bytes, row_.owner, *key, signers).has_value());
        }
    }
}

TEST_F(ItemRekeyTest, ChangedKeysStopTheRekey) {
    ASSERT_TRUE(in_vault(owner(), [&](OpenVault& v) -> vault::db::VaultResult<void> {
                    auto c = vault::db::read_contact(v, bo().id());
                    if (!c) return std::unexpected(c.error());
                    auto changed = **c;
                    // Marks the contact as having a different pair of keys at epoch 2; the keys of
                    // cy() serve as the different ones. The old keys stay in the record, yet they
                    // must not be used for a new grant.
                    changed.changed = vault::db::ChangedKeys{2, cy().encryption_public_key(),
                                                             cy().account.keyset.signing_key.public_key()};
                    return vault::db::store_contact(v, changed);
                }).has_value());
    // The owner's own grant would be possible, but one holder with changed keys stops the whole
    // package. The error names the person, so that the caller can tell whose keys to ask about.
    auto pkg = rekey(access({entry("user", owner().id(), "manage"), entry("user", bo().id(), "edit")}), {});
    ASSERT_FALSE(pkg.has_value());
    EXPECT_EQ(pkg.error().kind(), SyncError::KeysChanged);
    EXPECT_EQ(pkg.error().person(), bo().id());
}

TEST_F(ItemRekeyTest, MovesPlanTheirHolders) {
    // A space of the account with its built-in group, both signed by the account and cached.
    const Person& a = owner();
    // The space has its own id in both id arguments, while the group below has its own id first
    // and the space's id second, which ties it to that space.
    const auto space = local_circle(id_of(0x51), id_of(0x51), 3);
    const auto everyone = local_circle(id_of(0x52), id_of(0x51), 4);
    auto group = group_record(everyone, a.account.keyset.signing_key, a.id());
    // The system flag and the grant to the space make this the group that the plan adds by itself
    // when an item moves into the space.
    group["system"] = true;
    group["spaceKey"] = group_grant(everyone, vault::Member{vault::MemberKind::Space, space.id}, space.epoch,
                                    space.public_key, a.account.keyset.signing_key, a.id());
    // Both rows are cached before planning, because the plan looks for the space's group in the
    // vault and not in its arguments.
    ASSERT_TRUE(
        in_vault(owner(), [&](OpenVault& v) {
            return cache_circles(
                v, {space_row(space_record(space, a.account.keyset.signing_key, a.id())), group_row(group)});
        }).has_value());
    // The last two holders, a group and a space, appear in none of the expected plans: a move
    // carries people over but not the circles that held the item before.
    const std::vector<EntryJson> held{entry("user", a.id(), "manage"), entry("user", bo().id(), "manage"),
                                      entry("user", cy().id(), "fill"), entry("group", id_of(0x60), "edit"),
                                      entry("space", id_of(0x61), "manage")};
    using L = vault::ShareLevel;
    using K = vault::GranteeKind;
    struct Case {
        const char* name;
        MoveTarget move;
        // The entries are compared in order: people in the order they held the item, then whoever
        // is added by the move.
        std::optional<std::vector<GrantPlanEntry>> plan;  // none: InvalidResponse
    };
    // In the space case the managers are just the account, so bo() goes from manage to edit while
    // the account keeps manage. "fill" turns into view in each successful plan, and the new owner
    // is added with manage if it did not hold the item yet.
    const Case kCases[] = {
        {"to the account", MoveTarget{{vault::MemberKind::User, a.id()}, std::nullopt, std::nullopt},
         std::vector<GrantPlanEntry>{{{K::User, a.id()}, L::Manage},
                                     {{K::User, bo().id()}, L::Manage},
                                     {{K::User, cy().id()}, L::View}}},
        {"to someone not yet holding it",
         MoveTarget{{vault::MemberKind::User, id_of(0x70)}, std::nullopt, std::nullopt},
         std::vector<GrantPlanEntry>{{{K::User, a.id()}, L::Manage},
                                     {{K::User, bo().id()}, L::Manage},
                                     {{K::User, cy().id()}, L::View},
                                     {{K::User, id_of(0x70)}, L::Manage}}},
        {"into a space with its everyone group; a manager outside its managers edits",
         MoveTarget{{vault::MemberKind::Space, space.id},
                    CheckedCircleKey{space.public_key, space.epoch},
                    std::set<IdBytes>{a.id()}},
         std::vector<GrantPlanEntry>{{{K::User, a.id()}, L::Manage},
                                     {{K::User, bo().id()}, L::Edit},
                                     {{K::User, cy().id()}, L::View},
                                     {{K::Space, space.id}, L::Manage},
                                     {{K::Group, everyone.id}, L::View}}},
        {"into a space whose key is not at hand",
         MoveTarget{{vault::MemberKind::Space, space.id}, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto plan = in_vault(owner(), [&](OpenVault& v) { return plan_rekey_grants(v, held, c.move); });
        // Without the space's public key no grant to it could be made, so the plan fails instead
        // of leaving the space out.
        if (!c.plan) {
            ASSERT_FALSE(plan.has_value());
            EXPECT_EQ(plan.error().kind(), SyncError::InvalidResponse);
            continue;
        }
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        EXPECT_EQ(plan->entries, *c.plan);
    }

    // The move into the space, carried through: the space's and the group's grants open with
    // their private keys; the item is signed under its new owner.
    const MoveTarget into{
        {vault::MemberKind::Space, space.id}, CheckedCircleKey{space.public_key, space.epoch}, std::nullopt};
    auto pkg = rekey(access({entry("user", a.id(), "manage")}), {}, into);
    ASSERT_TRUE(pkg.has_value()) << pkg.error().message();
    // One grant each for the account, the space and its group, in that order. The account is the
    // sole holder in the list; the other two come from the move.
    ASSERT_EQ(pkg->grants.size(), 3u);
    for (const auto* circle : {&space, &everyone}) {
        const auto& g = circle == &space ? pkg->grants[1] : pkg->grants[2];
        EXPECT_EQ(g.grantee.id, circle->id);
        // Opens the grant with the circle's private key and the epoch named in the grant, so a key
        // wrapped for the wrong circle would show up here.
        EXPECT_TRUE(vault::unwrap_item_key(circle->private_key, item_.id.bytes, pkg->upload.key_epoch,
                                           g.grantee, g.grantee_key_epoch, g.wrapped_key)
                        .has_value());
    }
    // The owner here is the space although row_ still names the account. The re-keyed upload must
    // be signed for where the item is going, with the account as its author.
    const vault::ItemVersion facts{item_.id.bytes,
                                   vault::Owner{vault::MemberKind::Space, space.id},
                                   2,
                                   pkg->upload.key_epoch,
                                   a.id(),
                                   pkg->upload.ciphertext};
    EXPECT_TRUE(
        vault::verify_item_version(a.account.keyset.signing_key.public_key(), facts, pkg->upload.signature));
}

TEST_F(ItemRekeyTest, AccessListOfAnotherItemIsRefused) {
    auto list = access({entry("user", owner().id(), "manage")});
    // The entries are still signed for the right item; just the id on the list differs. Using such
    // a list would give the new key to the holders of some other item.
    list.item.id = id_of(0x99);
    auto pkg = rekey(list, {});
    ASSERT_FALSE(pkg.has_value());
    EXPECT_EQ(pkg.error().kind(), SyncError::InvalidResponse);
}

TEST_F(ItemRekeyTest, AGroupGrantNeedsItsCheckedKey) {
    const auto team = local_circle(id_of(0x53), id_of(0x51), 5);
    CircleKeyJson record;
    record.id = team.id;
    record.key_epoch = team.epoch;
    record.public_key.assign(team.public_key.begin(), team.public_key.end());
    // The signed transcript covers the group's id, key epoch and public key together, so a key
    // cannot be passed off as that of another group or epoch.
    const auto sig =
        vault::ed25519_sign(owner().account.keyset.signing_key,
                            vault::group_public_key_transcript(team.id, team.epoch, team.public_key));
    record.public_key_signature.assign(sig.begin(), sig.end());
    record.signed_by = owner().id();
    // The group needs both parts: an entry that says it holds the item, and a record in groups
    // with its signed public key. An entry without the record is refused in the cases above.
    auto list = access({entry("user", owner().id(), "manage"), entry("group", team.id, "edit")});
    list.groups.push_back(record);
    auto pkg = rekey(list, {});
    ASSERT_TRUE(pkg.has_value()) << pkg.error().message();
    ASSERT_EQ(pkg->grants.size(), 2u);
    EXPECT_EQ(pkg->grants[1].permission, vault::ShareLevel::Edit);
    // The grant is opened with the group's private key at the group's own epoch, which proves that
    // it was wrapped for the public key in the record.
    EXPECT_TRUE(vault::unwrap_item_key(team.private_key, item_.id.bytes, pkg->upload.key_epoch,
                                       pkg->grants[1].grantee, team.epoch, pkg->grants[1].wrapped_key)
                    .has_value());
    // The same record signed by someone else's claim does not check.
    list.groups[0].signed_by = bo().id();
    // bo() is a known contact with a signing key, so the refusal comes from the signature not
    // matching that key and not from an unknown signer.
    auto forged = rekey(list, {});
    ASSERT_FALSE(forged.has_value());
    EXPECT_EQ(forged.error().kind(), SyncError::InvalidResponse);
}

}  // namespace
}  // namespace kestrava::sync::testing
