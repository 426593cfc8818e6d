// Rotating space and group keys, and completing what the service marked after a sync pass.
#include "kestrava/sync/spaces/rotations.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <span>

#include "circle_wraps.hpp"
#include "kestrava/sync/client/account_calls.hpp"
#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/engine/apply_record.hpp"
#include "kestrava/sync/engine/item_entries.hpp"
#include "kestrava/sync/engine/marks.hpp"
#include "kestrava/sync/engine/push_queue.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/sync/spaces/grants.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trust_rows.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "space_lock.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;

namespace {

using detail::object_value;

// {first key: id, then the wrap's own keys}.
JsonObject keyed_wrap(std::string_view id_key, const IdBytes& id, const JsonObject& wrap) {
    JsonObject o;
    o.insert(std::string(id_key), uuid_value(id));
    for (const auto& [k, v] : wrap.members()) o.insert(k, v);
    return o;
}

JsonValue array_of(std::vector<JsonObject> objects) {
    JsonValue::Array a;
    a.reserve(objects.size());
    for (auto& o : objects) a.push_back(object_value(std::move(o)));
    return JsonValue::array(std::move(a));
}

bool belongs_to_space(const std::vector<VerifiedGroup>& groups, const IdBytes& group, const IdBytes& space) {
    return std::any_of(groups.begin(), groups.end(), [&](const VerifiedGroup& g) {
        return g.id == group && g.space_granted && g.space_id == space;
    });
}

// The group rotations this program gave up on, by group and key epoch: the service answered
// that the group is not there. A later epoch of the group is tried again.
std::mutex dead_ends_mutex;
std::set<std::pair<IdBytes, std::uint64_t>> dead_ends;

bool left_for_good(const IdBytes& group, std::uint64_t epoch) {
    std::lock_guard hold(dead_ends_mutex);
    return dead_ends.contains({group, epoch});
}

void leave_for_good(const IdBytes& group, std::uint64_t epoch) {
    {
        std::lock_guard hold(dead_ends_mutex);
        if (!dead_ends.insert({group, epoch}).second) return;
    }
    std::fprintf(stderr,
                 "kestrava: rotating keys: group %s is listed as waiting for a new key, but the service "
                 "says it is not there; its rotation is left\n",
                 uuid_text(group).c_str());
}

// The admins a rotation left out because nothing but the service's listing names them, by space:
// each is named once in the log.
std::mutex unproven_mutex;
std::set<std::pair<IdBytes, IdBytes>> unproven_named;

void name_unproven_admin(const IdBytes& space, const IdBytes& person) {
    {
        std::lock_guard hold(unproven_mutex);
        if (!unproven_named.insert({space, person}).second) return;
    }
    std::fprintf(stderr,
                 "kestrava: rotating keys: %s is listed as an admin of space %s, but nothing this account "
                 "signed or checked says so; the new key is not wrapped for them\n",
                 uuid_text(person).c_str(), uuid_text(space).c_str());
}

// Whether this account can prove that the person holds the space's key as an admin: the account
// itself, one it gave the key to (the mark travels with its contacts), or one whose own checked
// signature shows they hold the key now.
SyncResult<bool> proven_admin(OpenVault& v, const VerifiedSpace& space, const IdBytes& person) {
    if (std::ranges::find(space.key_holders, person) != space.key_holders.end()) return true;
    return space_key_given(v, person, space.id);
}

void log_rotation_failure(const SyncError& e) {
    // A lock during the run is no failure: the marks stay and the run after the unlock rotates.
    if (e.kind() == SyncError::Closed) return;
    std::fprintf(stderr, "kestrava: rotating keys: %s\n", e.message().c_str());
}

SyncResult<void> rotate_space(const SpaceCall& call, const IdBytes& space) {
    auto details = fetch_space(call.client, call.token, call.vault, space);
    if (!details) return std::unexpected(std::move(details.error()));
    auto rotation = build_space_rotation(call, *details, space_admin_ids(details->members, std::nullopt), {});
    if (!rotation) return std::unexpected(std::move(rotation.error()));
    // This account learns the new key through its own grant; the copy here is not needed.
    rotation->new_key.key.wipe();
    return send_space_request(call, Method::Post, "v1/spaces/" + uuid_text(space) + "/rotate",
                              &rotation->body);
}

// Grants the everyone group to eligible members who lack a current grant, or makes the group
// when the space has none. Every failure is dropped: the mark stays and the next run tries again.
void complete_everyone(const SpaceCall& call, const IdBytes& space) {
    auto details = fetch_space(call.client, call.token, call.vault, space);
    if (!details) return;
    if (!details->everyone) {
        // The details may leave out a group the checked circles hold (they named another one):
        // a second built-in group is not made then.
        auto held = detail::under_vault_lock<bool>(call.vault, [&](OpenVault& v) -> SyncResult<bool> {
            auto group = find_system_group(v, space);
            if (!group) return std::unexpected(std::move(group.error()));
            return group->has_value();
        });
        if (held && !*held) (void)create_everyone_group(call, *details);
        return;
    }
    if (details->everyone->rotation_pending) return;
    const IdBytes everyone = details->everyone->id;
    std::set<IdBytes> present;
    for (const auto& m : details->everyone->members)
        if (m.current) present.insert(m.user_id);
    // Whom the account took out of the space is left out, though the service lists them again.
    auto account = detail::under_vault_lock<IdBytes>(call.vault, [&](OpenVault& v) -> SyncResult<IdBytes> {
        for (const auto& m : details->members) {
            auto removed = removed_from_any(v, m.id, {space, everyone});
            if (!removed) return std::unexpected(std::move(removed.error()));
            if (*removed) present.insert(m.id);
        }
        return v.account.id;
    });
    if (!account) return;
    for (const auto& m : details->members) {
        if (present.contains(m.id) || !eligible_for_everyone(*details, m, *account)) continue;
        (void)add_group_member(call, details->everyone->id, m.id, GroupRole::Member);
    }
}

}  // namespace

SyncResult<void> store_fetched_item(const SpaceCall& call, const ItemJson& entry) {
    const auto signers = collect_signer_ids(std::span<const ItemJson>(&entry, 1));
    if (auto fetched = fetch_user_keys(call.vault, call.client, call.token, signers); !fetched)
        return fetched;
    return detail::under_vault_lock<void>(call.vault, [&](OpenVault& v) -> SyncResult<void> {
        auto keys = load_contacts_by_id(v);
        if (!keys) return std::unexpected(detail::vault_error(std::move(keys.error())));
        auto row = verify_item_entry(entry, *keys);
        if (!row) return std::unexpected(std::move(row.error()));
        // A local edit waiting to be pushed must not be overtaken by the service's copy.
        auto pending = vault::db::has_pending(v, vault::db::PendingTarget::content(row->id));
        if (!pending) return std::unexpected(detail::vault_error(std::move(pending.error())));
        if (*pending) return {};
        auto stored = vault::db::store_server_item(v, *row, false);
        if (!stored && stored.error().kind() != vault::VaultError::Kind::StaleVersion &&
            stored.error().kind() != vault::VaultError::Kind::ForeignOwner)
            return std::unexpected(detail::vault_error(std::move(stored.error())));
        return {};
    });
}

SyncResult<void> refresh_listed_items(const SpaceCall& call, const std::vector<ListedItemJson>& items) {
    auto to_fetch = detail::under_vault_lock<std::vector<IdBytes>>(
        call.vault, [&](OpenVault& v) -> SyncResult<std::vector<IdBytes>> {
            std::vector<IdBytes> out;
            auto ring = load_space_keys(v);
            if (!ring) return std::unexpected(std::move(ring.error()));
            for (const auto& item : items) {
                auto row = vault::db::read_server_item(v, vault::ItemId{item.item_id});
                if (!row) return std::unexpected(detail::vault_error(std::move(row.error())));
                // A row cached before another device rotated the circle holds its grant to a key
                // the ring no longer has; the service's entry carries the grant to the new one.
                if (!*row || (*row)->item_key_epoch != item.key_epoch || !unwrap_with_owner_key(*ring, **row))
                    out.push_back(item.item_id);
            }
            return out;
        });
    if (!to_fetch) return std::unexpected(std::move(to_fetch.error()));
    for (const auto& id : *to_fetch) {
        auto answer = request_json<ItemResponse>(call.client, Method::Get, item_path(id), call.token);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (auto stored = store_fetched_item(call, answer->item); !stored) return stored;
    }
    return {};
}

std::vector<IdBytes> space_admin_ids(const std::vector<SpaceMember>& members,
                                     const std::optional<IdBytes>& leave_out) {
    std::vector<IdBytes> out;
    for (const auto& m : members)
        if (m.role != SpaceRole::Member && m.id != leave_out) out.push_back(m.id);
    return out;
}

SyncResult<SpaceRotation> build_space_rotation(const SpaceCall& call, const SpaceDetails& details,
                                               const std::vector<IdBytes>& admin_ids,
                                               const std::set<IdBytes>& leave_out) {
    auto listed = list_space_items(call.client, call.token, details.space.id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (auto refreshed = refresh_listed_items(call, listed->items); !refreshed)
        return std::unexpected(std::move(refreshed.error()));
    // A listed group whose key the account lacks may be one that is gone (deleted, listed
    // again): asked for once, it holds up nothing when the service says it is not there.
    auto keyless = detail::under_vault_lock<std::vector<const SpaceGroup*>>(
        call.vault, [&](OpenVault& v) -> SyncResult<std::vector<const SpaceGroup*>> {
            auto ring = load_space_keys(v);
            if (!ring) return std::unexpected(std::move(ring.error()));
            std::vector<const SpaceGroup*> out;
            for (const auto& g : details.groups)
                if (!leave_out.contains(g.id) && !find_group_key(*ring, g.id)) out.push_back(&g);
            return out;
        });
    if (!keyless) return std::unexpected(std::move(keyless.error()));
    std::set<IdBytes> left_out = leave_out;
    for (const SpaceGroup* g : *keyless) {
        if (!left_for_good(g->id, g->key_epoch)) {
            auto there = list_group_items(call.client, call.token, g->id);
            if (there) continue;
            if (!there.error().is_api(404, "not_found")) return std::unexpected(std::move(there.error()));
            leave_for_good(g->id, g->key_epoch);
        }
        left_out.insert(g->id);
    }
    return detail::under_vault_lock<SpaceRotation>(call.vault, [&](OpenVault& v) {
        return seal_space_rotation(v, call.own_key_epoch, details, admin_ids, left_out, listed->items);
    });
}

SyncResult<SpaceRotation> seal_space_rotation(OpenVault& v, std::uint64_t own_key_epoch,
                                              const SpaceDetails& details,
                                              const std::vector<IdBytes>& admin_ids,
                                              const std::set<IdBytes>& leave_out,
                                              const std::vector<ListedItemJson>& listed) {
    const auto& space = details.space;
    auto ring = load_space_keys(v);
    if (!ring) return std::unexpected(std::move(ring.error()));
    const std::uint64_t epoch = space.key_epoch + 1;
    auto key = detail::new_circle_key(epoch);
    if (!key) return std::unexpected(std::move(key.error()));
    const auto by = detail::granter_of(v);
    const auto public_key = vault::x25519_public_key(key->key);

    std::vector<JsonObject> admins;
    for (const auto& id : admin_ids) {
        // One the account took out of the space stays out, however the service lists them.
        auto removed = removed_from_any(v, id, {space.id});
        if (!removed) return std::unexpected(std::move(removed.error()));
        if (*removed) continue;
        // A role only the service's listing states gets no key: the person waits for a user
        // to hand it over.
        auto proven = proven_admin(v, space, id);
        if (!proven) return std::unexpected(std::move(proven.error()));
        if (!*proven) {
            name_unproven_admin(space.id, id);
            continue;
        }
        // An admin the account never met gets the new key from someone who did, or when a user
        // gives it.
        auto to = automatic_keys_of(v, own_key_epoch, id);
        if (!to) return std::unexpected(std::move(to.error()));
        if (!*to) continue;
        auto wrap = detail::wrap_space_for(by, *key, space.id, **to);
        if (!wrap) return std::unexpected(std::move(wrap.error()));
        // The account's own grant: its other devices' rotations wrap the next key for them too.
        if (auto given = note_space_key_given(v, id, space.id, true); !given)
            return std::unexpected(std::move(given.error()));
        admins.push_back(keyed_wrap("userId", id, *wrap));
    }

    std::vector<JsonObject> groups;
    const vault::Member to_space{vault::MemberKind::Space, space.id};
    std::vector<std::pair<const SpaceGroup*, bool>> all;
    for (const auto& g : details.groups) all.emplace_back(&g, false);
    if (details.everyone) all.emplace_back(&*details.everyone, true);
    auto circles = load_circles(v);
    if (!circles) return std::unexpected(std::move(circles.error()));
    for (const auto& [g, everyone] : all) {
        if (leave_out.contains(g->id)) continue;
        const vault::EpochKey* group_key = find_group_key(*ring, g->id);
        if (!group_key) {
            if (everyone) continue;
            return std::unexpected(SyncError::invalid_response());
        }
        // The details are the service's word: a group this account holds goes to the new key
        // only when its own signed grant to the space's key says it belongs here.
        if (!belongs_to_space(circles->groups, g->id, space.id)) {
            std::fprintf(stderr,
                         "kestrava: rotating keys: group %s is listed in space %s without its grant to the "
                         "space's key; left out\n",
                         uuid_text(g->id).c_str(), uuid_text(space.id).c_str());
            continue;
        }
        auto wrap = detail::wrap_group_for(by, *group_key, g->id, to_space, epoch, public_key);
        if (!wrap) return std::unexpected(std::move(wrap.error()));
        JsonObject o;
        o.insert("groupId", uuid_value(g->id));
        o.insert("keyEpoch", JsonValue::uint(group_key->epoch));
        for (const auto& [k, val] : wrap->members()) o.insert(k, val);
        groups.push_back(std::move(o));
    }

    auto items = regrant_item_keys(v, *ring, listed, vault::Grantee{vault::GranteeKind::Space, space.id},
                                   epoch, public_key, vault::ShareLevel::Manage);
    if (!items) return std::unexpected(std::move(items.error()));

    SpaceRotation out{{}, std::move(*key)};
    out.body.insert("keyEpoch", JsonValue::uint(epoch));
    out.body.insert("publicKey", base64url_encode(public_key));
    out.body.insert("publicKeySignature", detail::signed_space_public_key(by, space.id, epoch, public_key));
    out.body.insert("admins", array_of(std::move(admins)));
    out.body.insert("groups", array_of(std::move(groups)));
    out.body.insert("items", array_of(std::move(*items)));
    return out;
}

SyncResult<JsonObject> build_group_rotation(const SpaceCall& call, const GroupRotationInput& in) {
    auto listed = list_group_items(call.client, call.token, in.group);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (auto refreshed = refresh_listed_items(call, listed->items); !refreshed)
        return std::unexpected(std::move(refreshed.error()));
    return detail::under_vault_lock<JsonObject>(call.vault, [&](OpenVault& v) -> SyncResult<JsonObject> {
        auto ring = load_space_keys(v);
        if (!ring) return std::unexpected(std::move(ring.error()));
        const std::uint64_t epoch = in.group_epoch + 1;
        auto key = detail::new_circle_key(epoch);
        if (!key) return std::unexpected(std::move(key.error()));
        const auto by = detail::granter_of(v);
        const auto public_key = vault::x25519_public_key(key->key);
        auto space_key = public_key_for_wrap(*ring, vault::GranteeKind::Space, in.space, in.space_epoch,
                                             in.space_public_key);
        if (!space_key) return std::unexpected(std::move(space_key.error()));
        auto to_space =
            detail::wrap_group_for(by, *key, in.group, vault::Member{vault::MemberKind::Space, in.space},
                                   in.space_epoch, *space_key);
        if (!to_space) return std::unexpected(std::move(to_space.error()));
        std::vector<JsonObject> members;
        for (const auto& id : in.members) {
            // The service's member list is its word: whom the account took out of the group or
            // its space gets no new key of it.
            auto removed = removed_from_any(v, id, {in.group, in.space});
            if (!removed) return std::unexpected(std::move(removed.error()));
            if (*removed) continue;
            auto to = automatic_keys_of(v, call.own_key_epoch, id);
            if (!to) return std::unexpected(std::move(to.error()));
            if (!*to) continue;
            auto wrap = detail::wrap_group_for(by, *key, in.group, vault::Member{vault::MemberKind::User, id},
                                               (*to)->key_epoch, (*to)->encryption_public_key);
            if (!wrap) return std::unexpected(std::move(wrap.error()));
            members.push_back(keyed_wrap("userId", id, *wrap));
        }
        auto items =
            regrant_item_keys(v, *ring, listed->items, vault::Grantee{vault::GranteeKind::Group, in.group},
                              epoch, public_key, std::nullopt);
        if (!items) return std::unexpected(std::move(items.error()));
        JsonObject body;
        body.insert("groupId", uuid_value(in.group));
        body.insert("keyEpoch", JsonValue::uint(epoch));
        body.insert("publicKey", base64url_encode(public_key));
        body.insert("publicKeySignature", detail::signed_group_public_key(by, in.group, epoch, public_key));
        body.insert("spaceKey", object_value(std::move(*to_space)));
        body.insert("members", array_of(std::move(members)));
        body.insert("items", array_of(std::move(*items)));
        return body;
    });
}

SyncResult<std::pair<SpaceDetails, SpaceGroup>> load_group_for_rotation(const SpaceCall& call,
                                                                        const IdBytes& group) {
    auto space = detail::under_vault_lock<IdBytes>(call.vault, [&](OpenVault& v) -> SyncResult<IdBytes> {
        auto circles = load_circles(v);
        if (!circles) return std::unexpected(std::move(circles.error()));
        for (const auto& g : circles->groups)
            if (g.id == group) return g.space_id;
        return std::unexpected(forbidden_error());
    });
    if (!space) return std::unexpected(std::move(space.error()));
    auto details = fetch_space(call.client, call.token, call.vault, *space);
    if (!details) return std::unexpected(std::move(details.error()));
    for (const auto& g : details->groups)
        if (g.id == group) return std::pair{std::move(*details), g};
    if (details->everyone && details->everyone->id == group) {
        SpaceGroup g = *details->everyone;
        return std::pair{std::move(*details), std::move(g)};
    }
    return std::unexpected(SyncError::invalid_response());
}

namespace {

// The group's rotation granted to its members but `leave_out`.
SyncResult<JsonObject> group_rotation_without(const SpaceCall& call, const IdBytes& group,
                                              const std::optional<IdBytes>& leave_out) {
    auto loaded = load_group_for_rotation(call, group);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const auto& [details, g] = *loaded;
    GroupRotationInput in{group,       details.space.id,        {},
                          g.key_epoch, details.space.key_epoch, details.space.public_key};
    for (const auto& m : g.members)
        if (m.user_id != leave_out) in.members.push_back(m.user_id);
    return build_group_rotation(call, in);
}

}  // namespace

namespace {

// Whether the service's answer says it did not act on the request.
bool refused_outright(const SyncError& e) {
    if (e.kind() != SyncError::Api) return false;
    const auto status = e.status();
    return status == 400 || status == 403 || status == 404 || status == 409;
}

// Whether the contacts record the service last accepted or sent carries the person's removal
// from the circle, with the space's key no longer noted as given to them.
SyncResult<bool> removal_accepted(OpenVault& v, const IdBytes& person, const IdBytes& circle) {
    auto row = vault::db::read_server_record(v, std::string(kContactsRecord));
    if (!row) return std::unexpected(detail::vault_error(std::move(row.error())));
    if (!*row) return false;
    auto items = decode_record(v.state->keyset, v.account.id, **row);
    if (!items) return false;
    const auto entry = items->find(person);
    if (entry == items->end()) return false;
    const auto pin = read_pin(person, entry->second);
    return pin && std::ranges::binary_search(pin->removed_from, circle) &&
           !std::ranges::binary_search(pin->admin_of, circle);
}

// What the service shows of a removal whose outcome this device did not learn, its cache of
// circles up to date.
enum class RemovalSeen : std::uint8_t { Landed, NotLanded, CircleGone };

// Each rotation of a removal takes its circle to the next epoch, which only one request can
// take: the circle's key at a carried epoch (as cached now, or as pinned when the circle moved on
// since) tells whether the request landed, whatever the listing says. A circle that moved past
// that epoch unseen cannot tell, and the mark is kept, so that nobody wraps a key for a person
// the account may have removed. Only a request that carried no key, or one that the circles
// never reached, is settled by the listing.
SyncResult<RemovalSeen> removal_seen(const SpaceCall& call, const IdBytes& person, const IdBytes& circle,
                                     const std::vector<vault::db::RemovalKey>& keys) {
    struct Seen {
        std::optional<RemovalSeen> by_key;
        bool moved_past = false;
        std::optional<IdBytes> space;
    };
    auto seen = detail::under_vault_lock<Seen>(call.vault, [&](OpenVault& v) -> SyncResult<Seen> {
        auto circles = load_circles(v);
        if (!circles) return std::unexpected(std::move(circles.error()));
        auto pins = vault::db::list_circle_pins(v);
        if (!pins) return std::unexpected(detail::vault_error(std::move(pins.error())));
        Seen out;
        const auto weigh = [&](const IdBytes& id, std::uint64_t epoch_now, const vault::PublicKey& key_now) {
            for (const auto& k : keys) {
                if (k.circle != id) continue;
                std::optional<vault::PublicKey> at_epoch;
                if (epoch_now == k.epoch) at_epoch = key_now;
                for (const auto& p : *pins)
                    if (p.id == id && p.epoch == k.epoch) at_epoch = p.public_key;
                if (at_epoch) {
                    const auto verdict =
                        *at_epoch == k.public_key ? RemovalSeen::Landed : RemovalSeen::NotLanded;
                    if (!out.by_key || verdict == RemovalSeen::Landed) out.by_key = verdict;
                } else if (epoch_now > k.epoch) {
                    out.moved_past = true;
                }
            }
        };
        for (const auto& sp : circles->spaces) {
            weigh(sp.id, sp.key_epoch, sp.public_key);
            if (sp.id == circle) out.space = sp.id;
        }
        for (const auto& g : circles->groups) {
            weigh(g.id, g.key_epoch, g.public_key);
            if (g.id == circle) out.space = g.space_id;
        }
        return out;
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    if (seen->by_key) return *seen->by_key;
    if (seen->moved_past) {
        std::fprintf(stderr,
                     "kestrava: a removal of %s whose answer was lost cannot be told from the keys any more; "
                     "it is kept\n",
                     uuid_text(person).c_str());
        return RemovalSeen::Landed;
    }
    if (!seen->space) return RemovalSeen::CircleGone;
    auto details = fetch_space(call.client, call.token, call.vault, *seen->space);
    if (!details) return std::unexpected(std::move(details.error()));
    const auto lists = [&](const std::vector<SpaceGroupMember>& members) {
        return std::any_of(members.begin(), members.end(),
                           [&](const auto& m) { return m.user_id == person; });
    };
    bool listed = false;
    if (circle == *seen->space) {
        listed = std::any_of(details->members.begin(), details->members.end(),
                             [&](const SpaceMember& m) { return m.id == person; });
    } else {
        bool found = false;
        for (const auto& g : details->groups)
            if (g.id == circle) {
                found = true;
                listed = lists(g.members);
            }
        if (details->everyone && details->everyone->id == circle) {
            found = true;
            listed = lists(details->everyone->members);
        }
        if (!found) return RemovalSeen::CircleGone;
    }
    return listed ? RemovalSeen::NotLanded : RemovalSeen::Landed;
}

std::vector<vault::db::RemovalKey> removal_keys(const RemovalRequest& request) {
    std::vector<vault::db::RemovalKey> out;
    for (const auto& k : request.keys) out.push_back({k.circle, k.epoch, k.public_key});
    return out;
}

// A removal that did not happen, taken back at once: the mark (unless it was there before) and
// the note of the space's key as given, as they were; the contacts record sent. What fails is
// written to standard error: the record stays queued for the next pass.
void take_back_removal(const SpaceCall& call, const IdBytes& person, const IdBytes& circle,
                       bool mark_was_there, bool key_was_given) {
    auto back = detail::under_vault_lock<void>(call.vault, [&](OpenVault& v) -> SyncResult<void> {
        if (!mark_was_there)
            if (auto r = note_removed(v, person, circle, false); !r)
                return std::unexpected(std::move(r.error()));
        if (key_was_given)
            if (auto g = note_space_key_given(v, person, circle, true); !g)
                return std::unexpected(std::move(g.error()));
        if (auto f = vault::db::forget_removal_in_doubt(v, person, circle); !f)
            return std::unexpected(detail::vault_error(std::move(f.error())));
        return {};
    });
    if (!back) {
        std::fprintf(stderr, "kestrava: a removal that did not happen could not be taken back: %s\n",
                     back.error().message().c_str());
        return;
    }
    const PushContext push{call.client, call.token, call.own_key_epoch};
    if (auto pushed = push_record_now(call.vault, push, kContactsRecord); !pushed)
        std::fprintf(stderr,
                     "kestrava: a removal that did not happen is taken back, but the contacts record was "
                     "not sent: %s\n",
                     pushed.error().message().c_str());
}

// The removals this program is making now: a run meanwhile leaves them to their own call.
std::mutex in_flight_mutex;
std::set<std::pair<IdBytes, IdBytes>> in_flight;

struct RemovalInFlight {
    std::pair<IdBytes, IdBytes> key;
    RemovalInFlight(const IdBytes& person, const IdBytes& circle) : key(person, circle) {
        std::lock_guard hold(in_flight_mutex);
        in_flight.insert(key);
    }
    ~RemovalInFlight() {
        std::lock_guard hold(in_flight_mutex);
        in_flight.erase(key);
    }
    RemovalInFlight(const RemovalInFlight&) = delete;
    RemovalInFlight& operator=(const RemovalInFlight&) = delete;
};

bool removal_in_flight(const IdBytes& person, const IdBytes& circle) {
    std::lock_guard hold(in_flight_mutex);
    return in_flight.contains({person, circle});
}

// A removal whose outcome is known to have taken effect: its mark binds, nothing is in doubt.
void removal_settled(const SpaceCall& call, const IdBytes& person, const IdBytes& circle) {
    auto done = detail::under_vault_lock<void>(call.vault, [&](OpenVault& v) -> SyncResult<void> {
        if (auto f = vault::db::forget_removal_in_doubt(v, person, circle); !f)
            return std::unexpected(detail::vault_error(std::move(f.error())));
        return {};
    });
    // Left in doubt, the next run finds the same outcome.
    if (!done && done.error().kind() != SyncError::Closed)
        std::fprintf(stderr, "kestrava: a removal that took effect is still noted as in doubt: %s\n",
                     done.error().message().c_str());
}

// The removals this device sent, or was about to send, whose outcome it never learned (a lost
// answer, a stop before or after the request): one the service shows took effect, or whose
// circle this account no longer sees, keeps its mark; one whose circle still lists the person
// did not happen, and its mark is taken back (and sent) so that the person gets the next keys.
// Until then the mark keeps every new key from them. A failure leaves the rest for the next run.
void settle_removals_in_doubt(const SpaceCall& call) {
    auto doubts = detail::under_vault_lock<std::vector<vault::db::RemovalInDoubt>>(
        call.vault, [](OpenVault& v) -> SyncResult<std::vector<vault::db::RemovalInDoubt>> {
            auto rows = vault::db::list_removals_in_doubt(v);
            if (!rows) return std::unexpected(detail::vault_error(std::move(rows.error())));
            return std::move(*rows);
        });
    if (!doubts) {
        log_rotation_failure(doubts.error());
        return;
    }
    for (const auto& d : *doubts) {
        if (removal_in_flight(d.person, d.circle)) continue;
        auto seen = removal_seen(call, d.person, d.circle, d.keys);
        if (!seen) {
            if (seen.error().kind() != SyncError::Closed)
                std::fprintf(stderr,
                             "kestrava: a removal whose answer was lost could not be checked yet: %s\n",
                             seen.error().message().c_str());
            return;
        }
        if (*seen == RemovalSeen::NotLanded)
            take_back_removal(call, d.person, d.circle, d.mark_was_there, d.key_was_given);
        else
            removal_settled(call, d.person, d.circle);
    }
}

}  // namespace

void RemovalRequest::carries(const IdBytes& circle, const JsonObject& rotation) {
    const JsonValue* epoch = rotation.find("keyEpoch");
    const JsonValue* key = rotation.find("publicKey");
    if (!epoch || !key || !std::holds_alternative<std::uint64_t>(epoch->data()) || !key->as_text()) return;
    const auto bytes = vault::base64url_decode(*key->as_text());
    NewKey k{circle, std::get<std::uint64_t>(epoch->data()), {}};
    if (!bytes || bytes->size() != k.public_key.size()) return;
    std::copy(bytes->begin(), bytes->end(), k.public_key.begin());
    keys.push_back(k);
}

SyncResult<void> RemovalRequest::goes() {
    if (before_it_goes)
        if (auto kept = before_it_goes(*this); !kept) return kept;
    sent = true;
    return {};
}

SyncResult<void> shared_removal(const SpaceCall& call, const SyncPass& pass, const IdBytes& person,
                                const IdBytes& circle,
                                const std::function<SyncResult<void>(RemovalRequest&)>& remove) {
    const RemovalInFlight making(person, circle);
    if (auto report = pass(call.client, call.token); !report)
        return std::unexpected(std::move(report.error()));
    const PushContext push{call.client, call.token, call.own_key_epoch};
    // The mark needs the person's contacts entry, which a person another admin added may lack.
    if (auto fetched = fetch_user_keys(call.vault, call.client, call.token, {person}); !fetched)
        return fetched;
    struct Before {
        bool noted = false;
        bool removed = false;
        bool given = false;
    };
    auto before = detail::under_vault_lock<Before>(call.vault, [&](OpenVault& v) -> SyncResult<Before> {
        auto removed = removed_from_any(v, person, {circle});
        if (!removed) return std::unexpected(std::move(removed.error()));
        auto given = space_key_given(v, person, circle);
        if (!given) return std::unexpected(std::move(given.error()));
        auto noted = note_removed(v, person, circle, true);
        if (!noted) return std::unexpected(std::move(noted.error()));
        if (*noted && *given)
            if (auto back = note_space_key_given(v, person, circle, false); !back)
                return std::unexpected(std::move(back.error()));
        // Kept with the mark: a stop from here on leaves the next run to settle the removal.
        if (*noted)
            if (auto kept = vault::db::keep_removal_in_doubt(v, {person, circle, *removed, *given, {}});
                !kept)
                return std::unexpected(detail::vault_error(std::move(kept.error())));
        return Before{*noted, *removed, *given && *noted};
    });
    if (!before) return std::unexpected(std::move(before.error()));
    // A removal that did not happen is taken back at once, so that no device leaves a member
    // out of the next keys for it.
    const auto take_back = [&] {
        if (before->noted) take_back_removal(call, person, circle, before->removed, before->given);
    };
    // The account's other devices learn of the removal before it takes effect: a stop right after
    // the request leaves none of them wrapping a new key for the person.
    if (before->noted) {
        if (auto pushed = push_record_now(call.vault, push, kContactsRecord); !pushed) {
            take_back();
            return std::unexpected(std::move(pushed.error()));
        }
        auto accepted = detail::under_vault_lock<bool>(
            call.vault, [&](OpenVault& v) { return removal_accepted(v, person, circle); });
        if (!accepted || !*accepted) {
            take_back();
            if (!accepted) return std::unexpected(std::move(accepted.error()));
            return std::unexpected(
                SyncError::network("the removal could not be shared with the account's other devices"));
        }
    }
    RemovalRequest request;
    if (before->noted)
        request.before_it_goes = [&](const RemovalRequest& r) {
            return detail::under_vault_lock<void>(call.vault, [&](OpenVault& v) -> SyncResult<void> {
                const vault::db::RemovalInDoubt doubt{person, circle, before->removed, before->given,
                                                      removal_keys(r)};
                if (auto kept = vault::db::keep_removal_in_doubt(v, doubt); !kept)
                    return std::unexpected(detail::vault_error(std::move(kept.error())));
                return {};
            });
        };
    auto done = remove(request);
    if (done) {
        if (before->noted) removal_settled(call, person, circle);
        return done;
    }
    if (!request.sent) {
        take_back();
    } else if (refused_outright(done.error())) {
        // A copy sent again after a lost answer is refused too: the service shows whether the
        // first one landed.
        auto landed = [&]() -> SyncResult<RemovalSeen> {
            if (auto report = pass(call.client, call.token); !report)
                return std::unexpected(std::move(report.error()));
            return removal_seen(call, person, circle, removal_keys(request));
        }();
        if (!landed)
            std::fprintf(stderr, "kestrava: a refused removal could not be checked; the next run does: %s\n",
                         landed.error().message().c_str());
        else if (*landed != RemovalSeen::Landed)
            take_back();
        else if (before->noted)
            removal_settled(call, person, circle);
    }
    // Any other failure (a lost answer) keeps the mark, and the removal in doubt for the next run.
    return done;
}

SyncResult<void> rotate_group(const SpaceCall& call, const IdBytes& group) {
    auto body = group_rotation_without(call, group, std::nullopt);
    if (!body) return std::unexpected(std::move(body.error()));
    return send_space_request(call, Method::Post, "v1/groups/" + uuid_text(group) + "/rotate", &*body);
}

SyncResult<void> remove_group_member(const SpaceCall& call, const SyncPass& pass, const IdBytes& group,
                                     const IdBytes& person) {
    return shared_removal(call, pass, person, group, [&](RemovalRequest& request) -> SyncResult<void> {
        auto body = group_rotation_without(call, group, person);
        if (!body) return std::unexpected(std::move(body.error()));
        request.carries(group, *body);
        if (auto going = request.goes(); !going) return going;
        auto answer = send_request(call.client, Method::Delete,
                                   "v1/groups/" + uuid_text(group) + "/members/" + uuid_text(person),
                                   call.token, &*body);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return {};
    });
}

namespace {

// The marked rotations, then (unless one of them failed) the everyone completion. Whether any
// rotation landed: the cached circles then still hold the keys it replaced.
bool rotate_marked(const SpaceCall& call, const Circles& circles) {
    bool landed = false;
    for (const auto& s : circles.spaces) {
        if (!s.rotation_pending || !s.holds_current_key) continue;
        if (auto done = rotate_space(call, s.id); !done) {
            log_rotation_failure(done.error());
            return landed;
        }
        landed = true;
    }
    for (const auto& g : circles.groups) {
        if (!g.rotation_pending) continue;
        bool admin_held = false;
        for (const auto& s : circles.spaces)
            if (s.id == g.space_id && s.role != SpaceRole::Member && s.holds_current_key) admin_held = true;
        if (!admin_held && (g.system || g.role != GroupRole::Manager)) continue;
        if (left_for_good(g.id, g.key_epoch)) continue;
        auto done = rotate_group(call, g.id);
        if (done) {
            landed = true;
        } else if (done.error().is_api(404, "not_found")) {
            // The service lists a group it says is not there (one deleted, listed again): no
            // rotation of it can land, so it is named once and holds up nothing after it.
            leave_for_good(g.id, g.key_epoch);
            continue;
        } else if (!(admin_held && g.system)) {
            log_rotation_failure(done.error());
            return landed;
        }
    }
    for (const auto& s : circles.spaces)
        if (s.everyone_pending) complete_everyone(call, s.id);
    return landed;
}

// The follow-up pass's report with what the first one did and saw added.
SyncReport joined_reports(const SyncReport& first, SyncReport second) {
    second.pushed += first.pushed;
    second.applied += first.applied;
    second.conflicts += first.conflicts;
    second.failed += first.failed;
    second.devices_changed = second.devices_changed || first.devices_changed;
    second.account_changed = second.account_changed || first.account_changed;
    second.people_changed = second.people_changed || first.people_changed;
    second.invitations_changed = second.invitations_changed || first.invitations_changed;
    second.members_changed = second.members_changed || first.members_changed;
    second.circles_changed = true;
    return second;
}

}  // namespace

SyncResult<SyncReport> finish_pending_rotations(const SpaceCall& call, const SyncPass& pass) {
    auto report = pass(call.client, call.token);
    if (!report) return report;
    auto circles =
        detail::under_vault_lock<Circles>(call.vault, [](OpenVault& v) { return load_circles(v); });
    if (!circles) {
        log_rotation_failure(circles.error());
        return report;
    }
    settle_removals_in_doubt(call);
    if (!rotate_marked(call, *circles)) return report;
    // What this device just rotated is cached at the old epoch: a grant or invitation made from
    // that cache would be refused as stale until some later pass, so the cache follows now.
    report->circles_changed = true;
    auto again = pass(call.client, call.token);
    if (!again) {
        log_rotation_failure(again.error());
        return report;
    }
    return joined_reports(*report, std::move(*again));
}

}  // namespace kestrava::sync
