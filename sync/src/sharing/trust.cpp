// Writers of the account's own items traced from its grants, pinned circle keys and their
// keepers, and the people the account met.
#include "kestrava/sync/sharing/trust.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "kestrava/sync/client/fan_out.hpp"
#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;

namespace {

using detail::vault_failure;

// Checks one access entry against its granter's known signing key. The signed grant binds item,
// grantee, level, both key epochs, the wrapped key and the granter, so an entry altered in one of
// these fails. An unknown granter or a signature of the wrong length also gives false.
bool access_entry_verifies(const IdBytes& item, const EntryJson& e, vault::ShareLevel level,
                           const SignerKeys& signers) {
    const auto granter = signers.signing.find(e.granted_by);
    vault::Signature signature{};
    if (granter == signers.signing.end() || !copy_exact_bytes(e.signature, signature)) return false;
    const vault::ItemAccessGrant grant{item,
                                       {vault::GranteeKind::User, e.grantee_id},
                                       level,
                                       e.item_key_epoch,
                                       e.grantee_key_epoch,
                                       e.wrapped_key,
                                       e.granted_by};
    return vault::verify_item_access(granter->second, grant, signature).has_value();
}

// A user entry of the item's current key, with its level.
std::optional<vault::ShareLevel> current_user_level(const AccessListJson& list, const EntryJson& e) {
    // Entries for an older item key no longer count: with the item at epoch 3, an entry at epoch 2
    // yields nothing. Entries for grantees other than users yield nothing either.
    if (e.grantee_type != "user" || e.item_key_epoch != list.item.key_epoch) return std::nullopt;
    return parse_permission(e.permission);
}

bool owns(const OpenVault& vault, const ItemJson& item) {
    return item.owner.type == "user" && item.owner.id == vault.account.id;
}

// Runs `f(OpenVault&)` under the lock whether or not the vault is unlocked: these notes need no
// keys. Closed when no vault is held.
template <typename F>
auto with_any_vault(vault::db::SharedVault& vault, F&& f) -> std::invoke_result_t<F, OpenVault&> {
    return vault.with_slot([&](std::optional<OpenVault>& slot) -> std::invoke_result_t<F, OpenVault&> {
        if (!slot) return std::unexpected(SyncError::closed());
        return f(*slot);
    });
}

// The caller builds the transcript from the values it expects, so a grant signed for another
// circle, epoch or grantee fails to verify. A signer without a known signing key gives false.
bool grant_signed_by(const KeyWrapJson& grant, const vault::Transcript& transcript,
                     const SignerKeys& signers) {
    vault::Signature sig{};
    if (!copy_exact_bytes(grant.signature, sig)) return false;
    const auto signer = signers.signing.find(grant.wrapped_by);
    return signer != signers.signing.end() &&
           vault::ed25519_verify(signer->second, transcript, sig).has_value();
}

bool noted_keeper(const SignerKeys& signers, const CircleRef& circle, const IdBytes& person) {
    const auto it = signers.notes.keepers.find(circle);
    return it != signers.notes.keepers.end() && it->second.contains(person);
}

// Pins the circle's key at its epoch when none is pinned there, and notes its keepers.
SyncResult<void> remember_circle(OpenVault& vault, const SignerKeys& signers, const CircleRef& circle,
                                 std::uint64_t epoch, const vault::PublicKey& key,
                                 const std::vector<IdBytes>& keepers) {
    // An existing pin for this epoch stays as it is, even when `key` differs from it. A new epoch
    // of the same circle gets a pin of its own.
    const auto pinned = signers.notes.pins.find(circle);
    if (pinned == signers.notes.pins.end() || !pinned->second.contains(epoch))
        if (auto p = vault::db::pin_circle_key(vault, {circle.first, circle.second, epoch, key}); !p)
            return vault_failure(std::move(p.error()));
    for (const auto& person : keepers)
        if (!noted_keeper(signers, circle, person))
            if (auto k = vault::db::add_circle_keeper(vault, {circle.first, circle.second, person}); !k)
                return vault_failure(std::move(k.error()));
    return {};
}

}  // namespace

// Works out from signatures alone who may write to the item, starting from the account and
// following chains of Manage grants. It reads and writes no vault; note_item_access stores what it
// finds.
TracedAccess trace_item_access(const AccessListJson& list, const SignerKeys& signers,
                               const std::set<IdBytes>& first_seen) {
    TracedAccess out;
    const IdBytes& me = signers.account_id;
    const IdBytes& item = list.item.id;
    // Others count only when their signing key is known and was not first seen in this run, so a
    // person met a moment ago can't extend the chain at once.
    const auto counts = [&](const IdBytes& person) {
        return person == me || (!first_seen.contains(person) && signers.signing.contains(person));
    };
    // The account's own signature names its grantee: the account chose them, on whichever
    // device, so being new to this one takes nothing away.
    const auto grantee_counts = [&](const EntryJson& e) {
        return e.granted_by == me ? signers.signing.contains(e.grantee_id) : counts(e.grantee_id);
    };
    std::set<IdBytes> managers{me};
    // Remembers entries already accepted, so later rounds don't verify their signatures again.
    std::vector<bool> taken(list.entries.size(), false);
    // A manager's grants count once the manager's own grant counted: round after round until
    // no grant is added.
    for (bool grew = true; grew;) {
        // Suppose the list holds B→C edit, A→B manage, me→A manage, in that order. Round one
        // accepts only A, round two B, round three C. Round three adds no manager, so the loop
        // ends, and the order of the list doesn't matter.
        grew = false;
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            const EntryJson& e = list.entries[i];
            const auto level = current_user_level(list, e);
            if (taken[i] || !level || *level == vault::ShareLevel::View) continue;
            // These set lookups come before the signature check, which costs more. An entry turned
            // down here is tried again in the next round, when its granter may have become a
            // manager.
            if (!managers.contains(e.granted_by) || !counts(e.granted_by) || !grantee_counts(e)) continue;
            if (!access_entry_verifies(item, e, *level, signers)) continue;
            taken[i] = true;
            // A grant to the account itself adds neither a writer nor a manager, since `managers`
            // holds the account from the start.
            if (e.grantee_id == me) continue;
            out.writers.insert(e.grantee_id);
            // Only a person new to `managers` calls for another round. A second Manage grant to
            // the same person changes nothing, so the number of rounds is bounded by the number of
            // managers.
            if (*level == vault::ShareLevel::Manage && managers.insert(e.grantee_id).second) grew = true;
        }
    }
    // A separate pass, because the loop above leaves out View grants, while a share made by the
    // account counts here at any level.
    for (const EntryJson& e : list.entries) {
        const auto level = current_user_level(list, e);
        if (!level || e.granted_by != me || e.grantee_id == me || !grantee_counts(e)) continue;
        if (access_entry_verifies(item, e, *level, signers)) out.granted_by_us.insert(e.grantee_id);
    }
    return out;
}

// Brings the stored writers of one of the account's own items in line with its access list: those
// traced now, plus earlier ones still listed at edit or manage, minus those revoked. Items of
// other owners are left alone and count as success.
SyncResult<void> note_item_access(OpenVault& vault, const AccessListJson& list,
                                  const std::set<IdBytes>& first_seen) {
    if (!owns(vault, list.item)) return {};
    auto signers = load_contacts_by_id(vault);
    if (!signers) return vault_failure(std::move(signers.error()));
    const auto traced = trace_item_access(list, *signers, first_seen);
    std::set<IdBytes> writers = traced.writers;
    // A right once traced lasts while the list still holds the person at edit or manage: a
    // re-key by an editor signs every grant anew with the editor's own key.
    if (const auto known = signers->notes.writers.find(list.item.id); known != signers->notes.writers.end())
        for (const auto& e : list.entries) {
            // Say A was traced earlier, and editor B then re-keys the item and signs A's grant.
            // The trace loses A, as B is no manager, but A's entry is still current at edit level,
            // so A stays. Someone gone from the list or lowered to View is not carried over.
            const auto level = current_user_level(list, e);
            if (level && *level != vault::ShareLevel::View && known->second.contains(e.grantee_id))
                writers.insert(e.grantee_id);
        }
    // Taken out last, after both sources have been joined, so a revoked person doesn't remain a
    // writer because the list still shows their grant.
    auto revoked = vault::db::list_revocations(vault, vault::ItemId{list.item.id});
    if (!revoked) return vault_failure(std::move(revoked.error()));
    for (const auto& r : *revoked)
        if (r.kind == vault::GranteeKind::User) writers.erase(r.grantee);
    // No stored set and an empty new one count as equal, so an item nobody else writes to causes
    // no write. Otherwise the whole set is replaced, which also removes people who lost the right.
    const auto before = signers->notes.writers.find(list.item.id);
    const bool same = before == signers->notes.writers.end() ? writers.empty() : before->second == writers;
    if (!same) {
        if (auto stored = vault::db::replace_item_writers(
                vault, vault::ItemId{list.item.id}, std::vector<IdBytes>(writers.begin(), writers.end()));
            !stored)
            return vault_failure(std::move(stored.error()));
    }
    // A grant the account signed is a share it made.
    for (const auto& person : traced.granted_by_us)
        if (!signers->notes.met.contains(person))
            if (auto met = note_met(vault, person); !met) return met;
    return {};
}

// Picks the account's own items whose author or key granter is not yet accepted as a writer; these
// need their access list fetched. The set names an item once even if it appears in several
// entries.
std::vector<IdBytes> items_with_unknown_writers(const SignerKeys& signers,
                                                std::span<const ItemJson> entries) {
    std::set<IdBytes> ids;
    for (const auto& e : entries) {
        if (e.owner.type != "user" || e.owner.id != signers.account_id) continue;
        if (!may_write_own_item(signers.notes, signers.account_id, e.id, e.author_id) ||
            !may_write_own_item(signers.notes, signers.account_id, e.id, e.access.granted_by))
            ids.insert(e.id);
    }
    return std::vector<IdBytes>(ids.begin(), ids.end());
}

// Works in three steps: choose the items under the lock, fetch their lists without it, then note
// the lists under the lock again. The vault may change in between, which is why note_item_access
// loads the contacts afresh for each list.
SyncResult<void> learn_item_writers(vault::db::SharedVault& vault, const ServiceClient& client,
                                    std::string_view token, std::span<const ItemJson> entries,
                                    const std::set<IdBytes>& first_seen) {
    auto wanted = with_any_vault(vault, [&](OpenVault& v) -> SyncResult<std::vector<IdBytes>> {
        auto signers = load_contacts_by_id(v);
        if (!signers) return vault_failure(std::move(signers.error()));
        return items_with_unknown_writers(*signers, entries);
    });
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    if (wanted->empty()) return {};
    // Slot i belongs to item i of `wanted`, and the check of the item id further down depends on
    // that pairing.
    std::vector<std::optional<SyncResult<AccessListJson>>> lists(wanted->size());
    run_fanned_out(lists.size(), kFanOut,
                   [&](std::size_t i) { lists[i] = fetch_item_access(client, token, (*wanted)[i]); });
    // Every answer is looked at before the first is noted, so a failure that ends the call here
    // leaves no writers changed. A 403 or 404 only means that this one list can't be had.
    for (auto& list : lists) {
        const auto& r = *list;
        if (!r &&
            !(r.error().kind() == SyncError::Api && (r.error().status() == 403 || r.error().status() == 404)))
            return std::unexpected(r.error());
    }
    return with_any_vault(vault, [&](OpenVault& v) -> SyncResult<void> {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const auto& r = *lists[i];
            // Skips the lists that were refused above, and an answer that describes another item
            // than the one asked for.
            if (!r || r->item.id != (*wanted)[i]) continue;
            if (auto noted = note_item_access(v, *r, first_seen); !noted) return noted;
        }
        return {};
    });
}

// Pins the public keys of the circles that open with the known signers and notes who holds their
// keys. A circle that doesn't open is passed over without an error, so one bad entry doesn't keep
// the rest from being noted.
SyncResult<void> remember_circle_keys(OpenVault& vault, const std::vector<SpaceJson>& spaces,
                                      const std::vector<GroupJson>& groups) {
    auto signers = load_contacts_by_id(vault);
    if (!signers) return vault_failure(std::move(signers.error()));
    const IdBytes& me = vault.account.id;
    for (const auto& s : spaces) {
        auto opened = open_space(s, *signers);
        if (!opened) continue;
        // The signer of the space counts as a keeper because open_space accepted it. Whoever
        // wrapped the account's copy of the key is added only if that grant is for the current
        // epoch and its signature verifies for this account.
        std::vector<IdBytes> keepers{s.signed_by};
        if (s.key && s.key->key_epoch == s.key_epoch && s.key->grantee_key_epoch &&
            grant_signed_by(*s.key,
                            vault::space_key_grant_transcript(
                                s.id, s.key_epoch, me, *s.key->grantee_key_epoch,
                                vault::wrapped_key_digest(s.key->wrapped_key), s.key->wrapped_by),
                            *signers))
            keepers.push_back(s.key->wrapped_by);
        if (auto r =
                remember_circle(vault, *signers, {"space", s.id}, s.key_epoch, opened->public_key, keepers);
            !r)
            return r;
    }
    for (const auto& g : groups) {
        auto opened = open_group(g, *signers);
        if (!opened) continue;
        std::vector<IdBytes> keepers{g.signed_by};
        // No separate epoch comparison as for spaces: the group's current epoch goes into the
        // transcript, so a grant signed for another epoch fails to verify.
        if (g.key && g.key->grantee_key_epoch &&
            grant_signed_by(
                *g.key,
                vault::group_key_grant_transcript(
                    g.id, g.key_epoch, vault::Member{vault::MemberKind::User, me}, *g.key->grantee_key_epoch,
                    vault::wrapped_key_digest(g.key->wrapped_key), g.key->wrapped_by),
                *signers))
            keepers.push_back(g.key->wrapped_by);
        // Reading `space_key` without a test relies on open_group setting `space_granted` only
        // when that key is present.
        if (opened->space_granted) keepers.push_back(g.space_key->wrapped_by);
        if (auto r =
                remember_circle(vault, *signers, {"group", g.id}, g.key_epoch, opened->public_key, keepers);
            !r)
            return r;
    }
    return {};
}

// Writes the keeper without looking at the notes first and without a signature check, so the
// caller must already know that the person holds the key. `kind` has to be "space" or "group", as
// in remember_circle_keys, for noted_keeper to find the entry.
SyncResult<void> note_circle_keeper(OpenVault& vault, std::string_view kind, const IdBytes& circle,
                                    const IdBytes& person) {
    if (auto k = vault::db::add_circle_keeper(vault, {std::string(kind), circle, person}); !k)
        return vault_failure(std::move(k.error()));
    return {};
}

// Marks a stored contact as met, once. The contact has to exist already, which is why find_people
// runs check_contact_keys first.
SyncResult<void> note_met(OpenVault& vault, const IdBytes& person) {
    if (person == vault.account.id) return {};
    auto row = vault::db::read_contact(vault, person);
    if (!row) return vault_failure(std::move(row.error()));
    // A person who is no contact is passed over without an error. One already met causes no second
    // write and queues nothing.
    if (!*row || (*row)->met) return {};
    if (auto met = vault::db::mark_contact_met(vault, person); !met)
        return vault_failure(std::move(met.error()));
    // The mark travels in the contacts record: the account's other devices meet them too.
    if (auto q =
            vault::db::queue_pending_change(vault.connection, vault::db::PendingTarget::record("contacts"));
        !q)
        return vault_failure(std::move(q.error()));
    return {};
}

namespace {

// Puts the circle into the person's list, or takes it out; a change travels in the contacts
// record. False, with nothing written, for the account itself or a person who is no contact.
SyncResult<bool> mark_circle(OpenVault& vault, const IdBytes& person, const IdBytes& circle,
                             std::vector<IdBytes> vault::db::Contact::*list, bool there_now) {
    if (person == vault.account.id) return false;
    auto row = vault::db::read_contact(vault, person);
    if (!row) return vault_failure(std::move(row.error()));
    if (!*row) return false;
    // The member pointer chooses the list, `removed_from` or `admin_of`, so both follow the same
    // steps.
    auto& circles = (**row).*list;
    // The lists are kept sorted: inserting 3 into {2, 5} finds the place of 5 and gives {2, 3, 5}.
    // The binary searches in space_key_given and removed_from_any give wrong answers if this order
    // is lost.
    const auto at = std::lower_bound(circles.begin(), circles.end(), circle);
    const bool there = at != circles.end() && *at == circle;
    // Already as wanted, so nothing is stored or queued. The result is still true: it says that
    // the person is a contact, not that something changed.
    if (there == there_now) return true;
    if (there_now) {
        circles.insert(at, circle);
    } else {
        circles.erase(at);
    }
    if (auto stored = vault::db::store_contact(vault, **row); !stored)
        return vault_failure(std::move(stored.error()));
    if (auto q =
            vault::db::queue_pending_change(vault.connection, vault::db::PendingTarget::record("contacts"));
        !q)
        return vault_failure(std::move(q.error()));
    return true;
}

}  // namespace

// Passing false for `removed` takes the circle off the list again, for someone who is back in it.
// A false result means there was no contact to mark.
SyncResult<bool> note_removed(OpenVault& vault, const IdBytes& person, const IdBytes& circle, bool removed) {
    return mark_circle(vault, person, circle, &vault::db::Contact::removed_from, removed);
}

SyncResult<bool> note_space_key_given(OpenVault& vault, const IdBytes& person, const IdBytes& space,
                                      bool given) {
    return mark_circle(vault, person, space, &vault::db::Contact::admin_of, given);
}

// The account itself always counts as having the key, while a person who is no contact never does.
SyncResult<bool> space_key_given(OpenVault& vault, const IdBytes& person, const IdBytes& space) {
    if (person == vault.account.id) return true;
    auto row = vault::db::read_contact(vault, person);
    if (!row) return vault_failure(std::move(row.error()));
    return *row && std::ranges::binary_search((*row)->admin_of, space);
}

// True as soon as one of the circles is on the person's list, so a caller can ask about several
// circles, such as a group and its space, with one read. The account itself and people who are no
// contacts give false.
SyncResult<bool> removed_from_any(OpenVault& vault, const IdBytes& person,
                                  std::initializer_list<IdBytes> circles) {
    if (person == vault.account.id) return false;
    auto row = vault::db::read_contact(vault, person);
    if (!row) return vault_failure(std::move(row.error()));
    if (!*row) return false;
    for (const auto& circle : circles)
        if (std::ranges::binary_search((*row)->removed_from, circle)) return true;
    return false;
}

}  // namespace kestrava::sync
