// Pushing the pending queue: content rows through the prepared item write, trash and restore
// rows through their calls, record rows sealed and written with a merge when another device
// wrote first.
#include "kestrava/sync/engine/push_queue.hpp"

#include <algorithm>
#include <variant>

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/client/record_write.hpp"
#include "kestrava/sync/engine/apply_record.hpp"
#include "kestrava/sync/engine/item_push.hpp"
#include "kestrava/sync/engine/item_rekey.hpp"
#include "kestrava/sync/engine/marks.hpp"
#include "kestrava/sync/engine/pull.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/trust_rows.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

namespace {

using detail::vault_failure;

using vault::db::OpenVault;
using vault::db::PendingChange;
using vault::db::PendingTarget;
using vault::db::SharedVault;
using Prepared = SyncResult<std::optional<ItemUpload>>;

constexpr int kAttempts = 3;
// Content rows prepared together, so that their sealing spreads over threads, while the
// uploads waiting in memory stay few.
constexpr std::size_t kPrepareBatch = 256;

// How a row ended when it did not end the push: landed, nothing (more) to send, refused by the
// service (counted), set aside after a failure of its own, or still queued after every attempt.
enum class RowEnd { Landed, Settled, Refused, SetAside, Unsent, Waiting };

// Runs `f(OpenVault&)` (giving a SyncResult) under the lock; a locked or closed vault is the
// vault core's Locked.
template <typename F>
auto under_lock(SharedVault& vault, F&& f) -> std::invoke_result_t<F, OpenVault&> {
    using R = std::invoke_result_t<F, OpenVault&>;
    std::optional<R> out;
    auto done = vault.with_unlocked([&](OpenVault& v) -> vault::db::VaultResult<void> {
        out.emplace(f(v));
        return {};
    });
    if (!done) return vault_failure(std::move(done.error()));
    return std::move(*out);
}

template <typename T>
SyncResult<T> lifted(vault::db::VaultResult<T> r) {
    if (!r) return vault_failure(std::move(r.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

// The service refused this row, and only this row.
bool refusal_of_row(const SyncError& e) {
    if (e.kind() == SyncError::Api) return e.status() != 401 && e.status() >= 400 && e.status() <= 499;
    return e.kind() == SyncError::KeysChanged;
}

// A failure that belongs to the row (its checks, its key, its answer) rather than to the whole
// pass (the network, the session, the service, a locked vault or its database).
bool failure_of_row(const SyncError& e) {
    switch (e.kind()) {
        case SyncError::InvalidResponse:
        case SyncError::Unverified:
            return true;
        case SyncError::Vault: {
            if (!e.vault_error()) return false;
            const auto kind = e.vault_error()->kind();
            return kind != VaultError::Kind::Locked && kind != VaultError::Kind::Database &&
                   kind != VaultError::Kind::Io && kind != VaultError::Kind::Random;
        }
        default:
            return false;
    }
}

// An item whose identifier the service already holds for another item moves to a fresh one.
// The copy under the new identifier is saved (and queued) before the old one goes, so that a
// failure between the two steps leaves two copies rather than none.
SyncResult<void> move_to_new_id(OpenVault& v, const vault::ItemId& id) {
    auto item = vault::db::read_item(v, id);
    if (!item) {
        if (item.error().kind() == VaultError::Kind::ItemNotFound) return {};
        return vault_failure(std::move(item.error()));
    }
    auto trashed = vault::db::read_trashed_at(v, id);
    if (!trashed) return vault_failure(std::move(trashed.error()));
    item->id = vault::new_item_id();
    if (auto saved = vault::db::save_item(v, *item); !saved) return vault_failure(std::move(saved.error()));
    if (*trashed) {
        if (auto t = vault::db::mark_item_trashed(v, item->id, **trashed); !t)
            return vault_failure(std::move(t.error()));
    }
    return lifted(vault::db::purge_item(v, id));
}

SyncResult<void> forget_server_item(OpenVault& v, const vault::ItemId& id) {
    auto stmt = v.connection.cached("DELETE FROM server_items WHERE id = ?1");
    if (!stmt) return vault_failure(vault::db::db_error(stmt.error()));
    if (auto b = stmt->bind_blob(1, id.bytes); !b) return vault_failure(vault::db::db_error(b.error()));
    if (auto r = stmt->run(); !r) return vault_failure(vault::db::db_error(r.error()));
    return {};
}

SyncResult<void> mark_rekey_pending(OpenVault& v, const vault::ItemId& id) {
    auto row = vault::db::read_server_item(v, id);
    if (!row) return vault_failure(std::move(row.error()));
    if (!*row) return {};
    auto applied = vault::db::read_server_item_applied(v, id);
    if (!applied) return vault_failure(std::move(applied.error()));
    (*row)->rekey_pending = true;
    return lifted(vault::db::store_server_item(v, **row, *applied));
}

// What a failure of a row's own does: end the push (the step on its own), set the row aside
// for a try after the pull (a pass's push), or count it as refused (that later try).
enum class OwnFailures { End, SetAside, Count };

class Push {
  public:
    Push(SharedVault& vault, const PushContext& service, SyncReport& report, OwnFailures own,
         std::vector<SetAsideRow>* aside = nullptr)
        : vault_(vault), service_(service), report_(report), own_(own), aside_(aside) {}

    SyncResult<void> run() {
        if (!vault_.holds_unlocked()) return {};
        auto queue = under_lock(vault_, [](OpenVault& v) { return lifted(vault::db::list_pending(v)); });
        if (!queue) return std::unexpected(std::move(queue.error()));
        return send(*queue);
    }

    // The one record sent now, when it is queued.
    SyncResult<void> one_record(const std::string& name) {
        if (!vault_.holds_unlocked()) return std::unexpected(SyncError::closed());
        auto end = record_row(name);
        if (!end) return std::unexpected(std::move(end.error()));
        if (*end == RowEnd::Landed || *end == RowEnd::Settled) return {};
        return std::unexpected(last_error_ ? *last_error_ : SyncError::invalid_response());
    }

    // The rows set aside earlier, each tried once more with the queue's row as it stands now;
    // rows gone from the queue meanwhile are done.
    SyncResult<void> retry(const std::vector<SetAsideRow>& rows) {
        if (!vault_.holds_unlocked()) {
            for (const auto& row : rows) note_unsent(row.change.target, row.error, true);
            return {};
        }
        auto queue = under_lock(vault_, [](OpenVault& v) { return lifted(vault::db::list_pending(v)); });
        if (!queue) return std::unexpected(std::move(queue.error()));
        std::vector<PendingChange> again;
        for (const auto& row : rows)
            for (const auto& queued : *queue)
                if (queued.target == row.change.target) again.push_back(queued);
        return send(again);
    }

  private:
    SyncResult<void> send(const std::vector<PendingChange>& queue) {
        auto ring = under_lock(vault_, [](OpenVault& v) { return load_space_keys(v); });
        if (!ring) return std::unexpected(std::move(ring.error()));
        ring_.emplace(std::move(*ring));

        std::vector<vault::ItemId> contents;
        for (const auto& row : queue)
            if (row.target.kind == PendingTarget::Kind::Content) contents.push_back(row.target.item);
        for (std::size_t start = 0; start < contents.size(); start += kPrepareBatch) {
            const std::span batch(contents.data() + start, std::min(kPrepareBatch, contents.size() - start));
            auto prepared = under_lock(vault_, [&](OpenVault& v) -> SyncResult<std::vector<Prepared>> {
                return prepare_item_pushes(v, *ring_, batch, service_.account_key_epoch);
            });
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const PendingChange* row = queued_row(queue, PendingTarget::content(batch[i]));
                if (auto done = count(*row, content_row(batch[i], std::move((*prepared)[i]))); !done)
                    return done;
            }
        }
        for (const auto& row : queue) {
            switch (row.target.kind) {
                case PendingTarget::Kind::Content:
                    break;
                case PendingTarget::Kind::Trash:
                case PendingTarget::Kind::Restore:
                    if (auto done = count(row, trash_row(row)); !done) return done;
                    break;
                case PendingTarget::Kind::Record:
                    break;
            }
        }
        for (const auto& row : queue)
            if (row.target.kind == PendingTarget::Kind::Record)
                if (auto done = count(row, record_row(row.target.name)); !done) return done;
        return {};
    }

    static const PendingChange* queued_row(const std::vector<PendingChange>& queue,
                                           const PendingTarget& target) {
        for (const auto& row : queue)
            if (row.target == target) return &row;
        return nullptr;
    }

    // A failure met by one row: counted as the service's refusal of it, set aside, or the end of
    // the push.
    SyncResult<RowEnd> row_failure(SyncError e) {
        const bool own = failure_of_row(e);
        if (refusal_of_row(e) || (own && own_ == OwnFailures::Count)) {
            last_error_ = std::move(e);
            return RowEnd::Refused;
        }
        if (own && own_ == OwnFailures::SetAside) {
            last_error_ = std::move(e);
            return RowEnd::SetAside;
        }
        return std::unexpected(std::move(e));
    }

    // The row goes on to another attempt after `why`; kept as the reason should none land.
    void again_after(SyncError why) { last_error_ = std::move(why); }

    void note_unsent(const PendingTarget& target, const SyncError& why, bool counted) {
        if (counted) ++report_.failed;
        const std::string id =
            target.kind == PendingTarget::Kind::Record ? target.name : uuid_text(target.item.bytes);
        for (const auto& held : report_.unsent)
            if (held.id == id) return;
        report_.unsent.push_back(HeldBack{id, why.message()});
    }

    // The people of a trust question, with their e-mail where the contacts hold one.
    std::vector<TrustWait::Person> people_of(const std::vector<IdBytes>& ids) {
        std::vector<TrustWait::Person> out;
        for (const auto& id : ids) out.push_back({id, {}});
        (void)under_lock(vault_, [&](OpenVault& v) -> SyncResult<void> {
            for (auto& p : out) {
                auto row = vault::db::read_contact(v, p.id);
                if (row && *row) p.email = (*row)->email;
            }
            return {};
        });
        return out;
    }

    // A content row that did not land because of a question of trust is named with its reason.
    void note_trust_wait(const PendingChange& row, RowEnd end) {
        if (row.target.kind != PendingTarget::Kind::Content) return;
        for (const auto& w : report_.waiting_on_trust)
            if (w.item == row.target.item.bytes) return;
        if (end == RowEnd::Waiting) {
            report_.waiting_on_trust.push_back(TrustWait{
                row.target.item.bytes, TrustWait::Why::AccessRemovedElsewhere, people_of(waiting_for_)});
        } else if ((end == RowEnd::Unsent || end == RowEnd::Refused) && !still_listed_.empty() &&
                   last_error_ && last_error_->is_api(409, "access_changed")) {
            report_.waiting_on_trust.push_back(TrustWait{
                row.target.item.bytes, TrustWait::Why::RemovedStillListed, people_of(still_listed_)});
        }
    }

    SyncResult<void> count(const PendingChange& row, SyncResult<RowEnd> end) {
        if (!end) {
            waiting_for_.clear();
            still_listed_.clear();
            return std::unexpected(std::move(end.error()));
        }
        note_trust_wait(row, *end);
        waiting_for_.clear();
        still_listed_.clear();
        switch (*end) {
            case RowEnd::Landed:
                ++report_.pushed;
                break;
            case RowEnd::Settled:
                break;
            case RowEnd::Refused:
                note_unsent(row.target, *last_error_, true);
                break;
            case RowEnd::SetAside:
                if (aside_) aside_->push_back(SetAsideRow{row, *last_error_});
                break;
            case RowEnd::Unsent:
                note_unsent(row.target, last_error_.value_or(SyncError::invalid_response()), false);
                break;
            case RowEnd::Waiting:
                report_.unsent.push_back(
                    HeldBack{uuid_text(row.target.item.bytes), std::string(kWaitingForRekey)});
                break;
        }
        last_error_.reset();
        return {};
    }

    SyncResult<RowEnd> content_row(const vault::ItemId& id, Prepared first) {
        bool regranted = false;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            auto stored =
                under_lock(vault_, [&](OpenVault& v) { return lifted(vault::db::read_server_item(v, id)); });
            if (!stored) return row_failure(std::move(stored.error()));
            const bool rekey = *stored && (*stored)->rekey_pending;

            Prepared upload = attempt == 0 ? std::move(first) : under_lock(vault_, [&](OpenVault& v) {
                return prepare_item_push(v, *ring_, id, service_.account_key_epoch);
            });
            if (!upload) {
                // The item's circle took a new key while this change waited: its stored row still
                // names the old one. The service's entry now carries the grant to the new key.
                if (!regranted && *stored && failure_of_row(upload.error()) &&
                    !unwrap_with_owner_key(*ring_, **stored)) {
                    regranted = true;
                    auto current = fetch_item(service_.client, service_.token, id.bytes);
                    if (!current) return row_failure(std::move(current.error()));
                    auto taken = under_lock(
                        vault_, [&](OpenVault& v) { return take_current_grant(v, *ring_, *current); });
                    if (!taken) return row_failure(std::move(taken.error()));
                    if (*taken) {
                        again_after(std::move(upload.error()));
                        continue;
                    }
                }
                return row_failure(std::move(upload.error()));
            }
            if (!*upload) return RowEnd::Settled;
            const ItemUpload& u = **upload;

            auto write = rekey ? rekey_write(u) : SyncResult<RekeyStep>(RekeyStep{item_write_of(u), {}, {}});
            if (!write) return row_failure(std::move(write.error()));
            if (write->newer) {
                // Someone sealed the item under a newer key meanwhile: merged with that copy, the
                // change goes on from it.
                if (auto learned = learn_item_writers(vault_, service_.client, service_.token,
                                                      std::span(&*write->newer, 1));
                    !learned)
                    return row_failure(std::move(learned.error()));
                auto merged =
                    under_lock(vault_, [&](OpenVault& v) { return apply_server_item(v, u, *write->newer); });
                if (!merged) return row_failure(std::move(merged.error()));
                ++report_.conflicts;
                again_after(SyncError::api(409, "version_conflict"));
                continue;
            }
            if (!write->write) {
                waiting_for_ = std::move(write->undecided);
                return RowEnd::Waiting;
            }
            auto request =
                rekey ? authorized_request(service_.client, Method::Post, item_path(id.bytes) + "/rekey",
                                           service_.token)
                      : authorized_request(service_.client, Method::Put, item_path(id.bytes), service_.token);
            if (!request) return row_failure(std::move(request.error()));
            attach_json(*request, build_item_upload_json(*write->write));
            auto outcome = check_item_upload(*request);

            if (auto* accepted = std::get_if<ItemAccepted>(&outcome)) {
                auto stored_ok = under_lock(vault_, [&](OpenVault& v) -> SyncResult<void> {
                    if (auto kept = store_accepted_item(v, u, accepted->response); !kept) return kept;
                    // The people taken off the item hold no key of the new epoch: nothing to remember.
                    if (!rekey) return {};
                    return lifted(vault::db::forget_revocations_below(v, id, write->write->key_epoch));
                });
                if (!stored_ok) return row_failure(std::move(stored_ok.error()));
                return RowEnd::Landed;
            }
            if (auto* refused = std::get_if<ItemConflict>(&outcome)) {
                if (refused->conflict.item) {
                    if (auto learned = learn_item_writers(vault_, service_.client, service_.token,
                                                          std::span(&*refused->conflict.item, 1));
                        !learned)
                        return row_failure(std::move(learned.error()));
                    auto merged = under_lock(vault_, [&](OpenVault& v) {
                        return apply_server_item(v, u, *refused->conflict.item);
                    });
                    if (!merged) return row_failure(std::move(merged.error()));
                    ++report_.conflicts;
                    again_after(SyncError::api(409, refused->conflict.error));
                    continue;
                }
                // Only a taken identifier moves the item: a version conflict without the
                // service's copy would otherwise put a second copy of the item on the service.
                if (refused->conflict.error != "item_exists")
                    return row_failure(SyncError::invalid_response());
                auto moved = under_lock(vault_, [&](OpenVault& v) { return move_to_new_id(v, id); });
                if (!moved) return row_failure(std::move(moved.error()));
                return RowEnd::Settled;
            }
            SyncError& e = std::get<SyncError>(outcome);
            if (e.kind() == SyncError::Api && e.status() == 404) {
                auto forgot = under_lock(vault_, [&](OpenVault& v) { return forget_server_item(v, id); });
                if (!forgot) return row_failure(std::move(forgot.error()));
                again_after(std::move(e));
                continue;
            }
            if (e.is_api(409, "rekey_required")) {
                auto marked = under_lock(vault_, [&](OpenVault& v) { return mark_rekey_pending(v, id); });
                if (!marked) return row_failure(std::move(marked.error()));
                again_after(std::move(e));
                continue;
            }
            if (e.is_api(409, "stale_key") || e.is_api(409, "history_changed") ||
                e.is_api(409, "access_changed")) {
                again_after(std::move(e));
                continue;
            }
            return row_failure(std::move(e));
        }
        return RowEnd::Unsent;
    }

    // The re-keyed write of an item the service holds back until it is sealed under a new key:
    // its access list, its stored versions and the keys of the people who signed them fetched
    // first, the sealing done under the lock afterwards. None while this device cannot decide
    // who keeps the item: the change waits for the re-key of the device that took someone off.
    struct RekeyStep {
        std::optional<ItemWrite> write;
        std::optional<ItemJson> newer;   // the service's entry, when it moved past the upload's base
        std::vector<IdBytes> undecided;  // with no write: the people this device cannot decide on
    };
    SyncResult<RekeyStep> rekey_write(const ItemUpload& u) {
        auto access = fetch_item_access(service_.client, service_.token, u.id.bytes);
        if (!access) return std::unexpected(std::move(access.error()));
        if (u.base && access->item.id == u.id.bytes &&
            (access->item.version != u.base->version || access->item.key_epoch != u.base->item_key_epoch))
            return RekeyStep{std::nullopt, std::move(access->item), {}};
        auto versions = fetch_item_versions(service_.client, service_.token, u.id.bytes);
        if (!versions) return std::unexpected(std::move(versions.error()));
        std::set<IdBytes> signers;
        for (const auto& v : versions->versions) signers.insert(v.signed_by ? *v.signed_by : v.author_id);
        if (auto fetched = fetch_user_keys(vault_, service_.client, service_.token, signers); !fetched)
            return std::unexpected(std::move(fetched.error()));
        auto package = under_lock(vault_, [&](OpenVault& v) -> SyncResult<RekeyPackage> {
            if (u.base) {
                auto listed = removed_but_listed(v, *u.base, *access);
                if (!listed) return std::unexpected(std::move(listed.error()));
                still_listed_ = std::move(*listed);
            }
            return build_rekey_upload(v, u, *access, *versions, service_.account_key_epoch);
        });
        if (!package) return std::unexpected(std::move(package.error()));
        if (!package->undecided.empty()) return RekeyStep{std::nullopt, std::nullopt, package->undecided};
        return RekeyStep{rekey_write_of(*package), {}, {}};
    }

    SyncResult<RowEnd> trash_row(const PendingChange& row) {
        auto sent = push_trash_change(vault_, service_.client, service_.token, row, row.target.item.bytes,
                                      row.target.kind == PendingTarget::Kind::Trash);
        if (!sent) return row_failure(std::move(sent.error()));
        return *sent ? RowEnd::Landed : RowEnd::Settled;
    }

    static bool synced_record(std::string_view name) {
        return name == kFavoritesRecord || name == kContactsRecord || name == kArchivedRecord ||
               name == kBackupInvitationsRecord;
    }

    // The record as this device would send it: its generation in the queue (none when the row
    // is gone), the base version and the sealed local entries; none to send when the stored
    // record already holds them.
    struct RecordWrite {
        PendingChange change;
        std::uint64_t base = 0;
        Bytes ciphertext;
    };
    SyncResult<std::optional<RecordWrite>> prepare_record(OpenVault& v, const std::string& name) {
        auto queue = vault::db::list_pending(v);
        if (!queue) return vault_failure(std::move(queue.error()));
        const auto held = std::find_if(queue->begin(), queue->end(), [&](const PendingChange& c) {
            return c.target == PendingTarget::record(name);
        });
        if (held == queue->end()) return std::optional<RecordWrite>();
        RecordWrite out{*held, 0, {}};
        auto local = build_record_items(v, name);
        if (!local) return vault_failure(std::move(local.error()));
        auto stored = vault::db::read_server_record(v, name);
        if (!stored) return vault_failure(std::move(stored.error()));
        if (*stored) {
            if (decode_record_or_empty(v.state->keyset, v.account.id, **stored) == *local) {
                if (auto removed = vault::db::remove_pending_if_unchanged(v, out.change); !removed)
                    return vault_failure(std::move(removed.error()));
                return std::optional<RecordWrite>();
            }
            out.base = (*stored)->version;
        }
        const auto body = write_record_body(*local);
        const std::string_view text = body.view();
        auto sealed =
            vault::seal_record(v.state->keyset, v.account.id, name, out.base + 1,
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!sealed) return vault_failure(vault::db::crypto_to_vault_error(sealed.error()));
        out.ciphertext = std::move(*sealed);
        return std::optional<RecordWrite>(std::move(out));
    }

    // The service's record merged with the local entries over the stored record, written into
    // the local tables and kept as applied; the merge is queued when it differs from the service's.
    static SyncResult<void> merge_record(OpenVault& v, const std::string& name, const RecordJson& service) {
        const vault::db::ServerRecordRow row{name, service.version, service.ciphertext};
        auto theirs = decode_record(v.state->keyset, v.account.id, row);
        if (!theirs) return std::unexpected(std::move(theirs.error()));
        auto stored = vault::db::read_server_record(v, name);
        if (!stored) return vault_failure(std::move(stored.error()));
        const Marks base =
            *stored ? decode_record_or_empty(v.state->keyset, v.account.id, **stored) : Marks{};
        auto local = build_record_items(v, name);
        if (!local) return vault_failure(std::move(local.error()));
        const Marks merged = name == kContactsRecord ? merge_contact_items(base, *local, *theirs)
                                                     : merge_record_items(base, *local, *theirs);
        if (auto applied = apply_record(v, name, merged); !applied)
            return vault_failure(std::move(applied.error()));
        if (auto kept = vault::db::store_server_record(v, row, true); !kept)
            return vault_failure(std::move(kept.error()));
        if (merged == *theirs) return lifted(vault::db::remove_pending(v, PendingTarget::record(name)));
        return lifted(vault::db::queue_pending_change(v.connection, PendingTarget::record(name)));
    }

    SyncResult<RowEnd> record_row(const std::string& name) {
        if (!synced_record(name)) {
            auto removed = under_lock(vault_, [&](OpenVault& v) {
                return lifted(vault::db::remove_pending(v, PendingTarget::record(name)));
            });
            if (!removed) return std::unexpected(std::move(removed.error()));
            return RowEnd::Settled;
        }
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            auto write = under_lock(vault_, [&](OpenVault& v) { return prepare_record(v, name); });
            if (!write) return row_failure(std::move(write.error()));
            if (!*write) return RowEnd::Settled;

            auto request =
                authorized_request(service_.client, Method::Put, "v1/records/" + name, service_.token);
            if (!request) return row_failure(std::move(request.error()));
            JsonObject body;
            body.insert("baseVersion", JsonValue::uint((*write)->base));
            body.insert("version", JsonValue::uint((*write)->base + 1));
            body.insert("ciphertext", base64url_encode((*write)->ciphertext));
            attach_json(*request, body);
            auto outcome = check_record_upload(*request);

            if (auto* accepted = std::get_if<RecordAccepted>(&outcome)) {
                const RecordJson& r = accepted->response.record;
                if (r.name != name) return row_failure(SyncError::invalid_response());
                auto kept = under_lock(vault_, [&](OpenVault& v) -> SyncResult<void> {
                    if (auto s = vault::db::store_server_record(v, {name, r.version, r.ciphertext}, true); !s)
                        return vault_failure(std::move(s.error()));
                    if (auto r = vault::db::remove_pending_if_unchanged(v, (*write)->change); !r)
                        return vault_failure(std::move(r.error()));
                    return {};
                });
                if (!kept) return row_failure(std::move(kept.error()));
                return RowEnd::Landed;
            }
            if (auto* refused = std::get_if<ItemConflict>(&outcome)) {
                if (!refused->conflict.record || refused->conflict.record->name != name)
                    return row_failure(SyncError::invalid_response());
                ++report_.conflicts;
                auto merged = under_lock(
                    vault_, [&](OpenVault& v) { return merge_record(v, name, *refused->conflict.record); });
                if (!merged) return row_failure(std::move(merged.error()));
                again_after(SyncError::api(409, refused->conflict.error));
                continue;
            }
            return row_failure(std::move(std::get<SyncError>(outcome)));
        }
        return RowEnd::Unsent;
    }

    SharedVault& vault_;
    const PushContext& service_;
    SyncReport& report_;
    OwnFailures own_;
    std::vector<SetAsideRow>* aside_;
    std::optional<CircleKeys> ring_;
    std::optional<SyncError> last_error_;  // why the row in hand did not land
    // Of the row in hand: whom a re-key could not decide on, and whom the account took off while
    // the service still lists them.
    std::vector<IdBytes> waiting_for_;
    std::vector<IdBytes> still_listed_;
};

}  // namespace

SyncResult<void> push_pending_changes(SharedVault& vault, const PushContext& service, SyncReport& report) {
    return Push(vault, service, report, OwnFailures::End).run();
}

SyncResult<void> push_pending_changes(SharedVault& vault, const PushContext& service, SyncReport& report,
                                      std::vector<SetAsideRow>& aside) {
    return Push(vault, service, report, OwnFailures::SetAside, &aside).run();
}

SyncResult<void> push_record_now(SharedVault& vault, const PushContext& service, std::string_view name) {
    SyncReport report;
    return Push(vault, service, report, OwnFailures::End).one_record(std::string(name));
}

SyncResult<void> push_set_aside(SharedVault& vault, const PushContext& service, SyncReport& report,
                                const std::vector<SetAsideRow>& aside) {
    if (aside.empty()) return {};
    return Push(vault, service, report, OwnFailures::Count).retry(aside);
}

}  // namespace kestrava::sync
