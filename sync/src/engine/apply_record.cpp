// Applying synced records to the local tables.
#include "kestrava/sync/engine/apply_record.hpp"

#include <algorithm>

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/client/wire.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "write_scope.hpp"

namespace kestrava::sync {

namespace {

using vault::db::VaultResult;
using wire::Read;

// Brings the local tables in line with the synced records for favorites, archive times, contacts
// and backup invitations. apply_record picks a handler by record name; the handlers walk the marks
// by id and write only where something differs. Contact and invitation values are JSON that
// read_whole parses into the small structs here, as an object or as an array of values in key
// order, before they become database rows. A value that does not parse is passed over, while a
// database error ends the call.
struct Pin {
    std::string email;
    std::uint64_t identity_epoch = 0;
    Bytes encryption_public_key;
    Bytes signing_public_key;
    bool verified = false;
    std::optional<bool> met;
    std::optional<std::vector<IdBytes>> removed_from;
    std::optional<std::vector<IdBytes>> admin_of;
};

struct Open {
    IdBytes item{};
    std::string email;
    std::optional<std::string> permission;
};

Read fault() {
    return std::unexpected(wire::Fault{});
}

// An array of the record's values in key order: exactly `required` of them, then up to `total`.
template <typename T, typename... Fields>
Read read_positional(vault::JsonReader& r, T& o, std::size_t required, const Fields&... fields) {
    // The field order at the call sites is the array format itself: moving a field there changes
    // how arrays are read.
    if (!r.begin_array()) return fault();
    std::size_t n = 0;
    bool ended = false;
    Read out;
    // The fold below calls this for each field from left to right and cannot stop early, so a
    // failure or the end of the array turns the remaining calls into no-ops.
    const auto one = [&](const auto& field) {
        if (!out || ended) return;
        auto more = r.next_element();
        if (!more) {
            out = fault();
            return;
        }
        if (!*more) {
            ended = true;
            return;
        }
        ++n;
        out = wire::read_value(r, field.get(o));
    };
    (one(fields), ...);
    if (!out) return out;
    // A short array is fine once the required values are in. For a contact with 5 required of 8,
    // six values fill "met" and leave the two lists unset; four values fail.
    if (n < required) return fault();
    // The array filled the last field without showing its end, so the next step must be the
    // closing bracket; a surplus value is a fault.
    if (!ended) {
        auto more = r.next_element();
        if (!more || *more) return fault();
    }
    return {};
}

template <typename T, typename... Fields>
Read read_either(vault::JsonReader& r, T& o, std::size_t required, const Fields&... fields) {
    // The first character decides the form. In an object the required and optional marks on the
    // fields apply; in an array the count does.
    if (r.peek() == '[') return read_positional(r, o, required, fields...);
    return wire::read_fields(r, o, fields...);
}

template <typename T, typename... Fields>
std::optional<T> read_whole(const MarkValue& value, std::size_t required, const Fields&... fields) {
    vault::JsonReader r(value.text(), wire::kRecordDepth);
    T out{};
    // finish runs only after a good read, so a value counts only if its text ends properly as
    // well.
    const bool ok = read_either(r, out, required, fields...) && r.finish();
    // Runs on both outcomes, before the result is looked at, so that no decrypted text stays in
    // the thread's buffer.
    wire::clear_scratch();
    if (!ok) return std::nullopt;
    return out;
}

VaultResult<void> apply_item_marks(vault::db::OpenVault& vault, bool favorites, const Marks& items) {
    // Walks the local items rather than the marks: a mark for an item that is not here changes
    // nothing, and an item without a mark loses the one it had.
    auto listed = vault::db::list_items(vault, vault::db::ItemFilter::All);
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (auto& item : *listed) {
        const auto entry = items.find(item.id.bytes);
        if (favorites) {
            // A missing entry and one that is not true both mean no favorite.
            const bool mark = entry != items.end() && entry->second.is_true();
            if (mark == item.favorite) continue;
            item.favorite = mark;
        } else {
            // A missing entry gives no time, which takes the item out of the archive. If the
            // stored time is 5 and the mark says 7, the item is stored again with 7.
            const auto at = entry != items.end() ? entry->second.as_int64() : std::nullopt;
            if (at == item.archived_at) continue;
            item.archived_at = at;
        }
        if (auto stored = vault::db::store_item_cache(vault, item); !stored) return stored;
    }
    return {};
}

VaultResult<void> apply_contacts(vault::db::OpenVault& vault, const Marks& items) {
    for (const auto& [id, value] : items) {
        auto row = read_pin(id, value);
        // An entry that cannot be read leaves the stored contact as it was. Contacts absent from
        // the marks are also kept, since this loop never deletes.
        if (!row) continue;
        auto stored = vault::db::read_contact(vault, id);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (*stored && (*stored)->changed) {
            const auto& changed = *(*stored)->changed;
            // A key change noted locally is carried over while the incoming keys differ from it in
            // either key. Once both match, the synced pin has caught up with the change and the
            // note is dropped.
            if (changed.encryption_public_key != row->encryption_public_key ||
                changed.signing_public_key != row->signing_public_key)
                row->changed = changed;
        }
        // Met on any device of the account counts on every one; a safety code compared counts too.
        row->met = (*stored && (*stored)->met) || row->met || row->verified;
        // Compared after the merge above, so a record that brings nothing new causes no write.
        if (*stored && **stored == *row) continue;
        if (auto written = vault::db::store_contact(vault, *row); !written) return written;
    }
    return {};
}

VaultResult<void> apply_backup_invitations(vault::db::OpenVault& vault, const Marks& items) {
    std::vector<vault::db::BackupInvitationRow> wanted;
    for (const auto& [id, value] : items)
        if (auto row = decode_backup_invitation(id, value)) wanted.push_back(std::move(*row));
    auto stored = vault::db::list_backup_invitations(vault);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The comparison also depends on order: the same rows in another order are written again.
    if (*stored == wanted) return {};

    auto& c = vault.connection;
    // The deletes and inserts replace the table's content as one unit. The early returns all leave
    // before the commit, so they never commit half of it.
    auto scope = detail::WriteScope::begin(c);
    if (!scope) return vault::db::fail(scope.error());
    for (const auto& row : *stored) {
        auto del = c.cached("DELETE FROM backup_invitations WHERE id = ?1");
        if (!del) return vault::db::fail(del.error());
        if (auto b = del->bind_blob(1, row.id); !b) return vault::db::fail(b.error());
        if (auto done = del->run(); !done) return vault::db::fail(done.error());
    }
    for (const auto& row : wanted) {
        auto ins = c.cached(
            "INSERT OR REPLACE INTO backup_invitations (id, item, email, permission)\n"
            "                 VALUES (?1, ?2, ?3, ?4)");
        if (!ins) return vault::db::fail(ins.error());
        if (auto b = ins->bind_blob(1, row.id); !b) return vault::db::fail(b.error());
        if (auto b = ins->bind_blob(2, row.item.bytes); !b) return vault::db::fail(b.error());
        if (auto b = ins->bind_text(3, row.email); !b) return vault::db::fail(b.error());
        if (auto b = ins->bind_text(4, vault::share_level_word(row.permission)); !b)
            return vault::db::fail(b.error());
        if (auto done = ins->run(); !done) return vault::db::fail(done.error());
    }
    if (auto done = scope->commit(); !done) return vault::db::fail(done.error());
    return {};
}

}  // namespace

std::optional<vault::db::Contact> read_pin(const IdBytes& person, const MarkValue& value) {
    using wire::optional;
    using wire::required;
    // Five values are required; "met" and the two lists may be missing, in both forms. The fields
    // must stay in this order for the array form.
    auto pin = read_whole<Pin>(
        value, 5, required("email", &Pin::email), required("identityEpoch", &Pin::identity_epoch),
        required("encryptionPublicKey", &Pin::encryption_public_key),
        required("signingPublicKey", &Pin::signing_public_key), required("verified", &Pin::verified),
        optional("met", &Pin::met), optional("removedFrom", &Pin::removed_from),
        optional("adminOf", &Pin::admin_of));
    // The contacts table holds epochs below 2^63; a larger one could never be stored.
    if (!pin || pin->identity_epoch > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    vault::db::Contact c;
    c.id = person;
    // Both keys must fit the contact's fixed fields; if either copy is refused, the whole pin is.
    if (!copy_exact_bytes(pin->encryption_public_key, c.encryption_public_key) ||
        !copy_exact_bytes(pin->signing_public_key, c.signing_public_key))
        return std::nullopt;
    c.email = std::move(pin->email);
    c.identity_epoch = pin->identity_epoch;
    c.verified = pin->verified;
    c.met = pin->met.value_or(false);
    // Sorted and without duplicates, so the same set always compares equal in apply_contacts: B,
    // A, B becomes A, B. An absent list leaves the contact's default in place.
    for (auto [from, to] :
         {std::pair{&pin->removed_from, &c.removed_from}, std::pair{&pin->admin_of, &c.admin_of}}) {
        if (!*from) continue;
        *to = std::move(**from);
        std::sort(to->begin(), to->end());
        to->erase(std::unique(to->begin(), to->end()), to->end());
    }
    return c;
}

std::optional<vault::db::BackupInvitationRow> decode_backup_invitation(const IdBytes& id,
                                                                       const MarkValue& value) {
    using wire::optional;
    using wire::required;
    auto open = read_whole<Open>(value, 2, required("item", &Open::item), required("email", &Open::email),
                                 optional("permission", &Open::permission));
    if (!open) return std::nullopt;
    // A missing permission means View. One that is present but unknown rejects the invitation
    // instead of falling back to that level.
    vault::ShareLevel level = vault::ShareLevel::View;
    if (open->permission) {
        auto parsed = parse_permission(*open->permission);
        if (!parsed) return std::nullopt;
        level = *parsed;
    }
    return vault::db::BackupInvitationRow{id, vault::ItemId{open->item}, std::move(open->email), level};
}

VaultResult<void> apply_record(vault::db::OpenVault& vault, std::string_view name, const Marks& items) {
    // Both records share one handler; the flag tells it which of the two item fields to set.
    if (name == kFavoritesRecord || name == kArchivedRecord)
        return apply_item_marks(vault, name == kFavoritesRecord, items);
    if (name == kContactsRecord) return apply_contacts(vault, items);
    if (name == kBackupInvitationsRecord) return apply_backup_invitations(vault, items);
    // A record name without a handler here succeeds and changes nothing, so a caller may pass on
    // each record it receives.
    return {};
}

}  // namespace kestrava::sync
