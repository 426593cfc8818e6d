// Queries over the spare-key records.
#include "kestrava/sync/backup/spare_key_state.hpp"

#include <algorithm>
#include <variant>

#include "kestrava/vault/db/contacts.hpp"

namespace kestrava::sync {

// Finds the next invitation whose person is known, which is agreed or a direct share, and which
// was not delivered before. The cursor keeps its place between calls, so each position is looked
// at once.
std::optional<CheckedInvitation> next_invitation_to_deliver(InvitationCursor& cursor,
                                                            const std::set<IdBytes>& delivered) {
    while (cursor.next < cursor.invitations.size()) {
        // The position advances before the test, so skipped invitations are not visited again
        // either.
        const CheckedInvitation& inv = cursor.invitations[cursor.next++];
        if (inv.person && (inv.agreed || inv.share) && !delivered.contains(inv.invitation)) return inv;
    }
    return std::nullopt;
}

SpareKeyEntry build_spare_key_entry(const std::optional<Backup>& backup,
                                    const std::map<vault::ItemId, KeeperRecord>& records,
                                    const SpareKey& key) {
    SpareKeyEntry entry;
    // A record counts only while its access_count equals that of the key. On a mismatch the
    // keepers in it are out of date, and the entry keeps its default.
    if (const auto record = records.find(key.item);
        record != records.end() && record->second.access_count == key.access_count)
        entry.keepers = record->second.keepers;
    if (backup) {
        for (const auto& inv : backup->invitations)
            if (inv.item == key.item.bytes) entry.invitations.push_back(inv);
    }
    entry.item = key.item;
    // One holder is left out, so a count of 3 gives 2 others; a count of 0 stays 0.
    entry.other_holders = key.access_count > 0 ? key.access_count - 1 : 0;
    entry.kind = key.kind;
    return entry;
}

// Keeps only what can be verified. A bad invitation or sender bundle is skipped silently and the
// rest goes on, while a failure to read the local rows fails the whole call.
vault::db::VaultResult<Backup> checked_backup(vault::db::OpenVault& vault, const BackupJson& pulled) {
    auto rows = vault::db::list_backup_invitations(vault);
    if (!rows) return std::unexpected(rows.error());
    Backup out;
    for (const auto& invitation : pulled.invitations)
        if (auto checked =
                verify_invited_person(*rows, vault.account.id, vault.account.signing_public_key, invitation))
            out.invitations.push_back(std::move(*checked));
    for (const auto& keeping : pulled.keeping) {
        auto from = verify_key_bundle(keeping.from);
        if (!from) continue;
        out.keeping.push_back(KeepingRequest{keeping.id, std::move(*from), keeping.agreed_at.has_value()});
    }
    return out;
}

// Applies answers given locally to a pulled backup, keyed by request id: true drops the request,
// false marks it as agreed. Requests without an answer stay as they are.
Backup apply_keeping_answers(Backup backup, const std::map<IdBytes, bool>& answers) {
    if (backup.keeping.empty() || answers.empty()) return backup;
    // Erasing comes first, so the loop below meets only answers that are false.
    std::erase_if(backup.keeping, [&](const KeepingRequest& r) {
        const auto answer = answers.find(r.id);
        return answer != answers.end() && answer->second;
    });
    for (auto& r : backup.keeping)
        if (answers.contains(r.id)) r.agreed = true;
    return backup;
}

// A missing member and one that is not text both give an empty result, so callers cannot tell them
// apart.
std::optional<std::string> json_text_member(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr) return std::nullopt;
    if (const std::string* text = value->as_text()) return *text;
    return std::nullopt;
}

// A value that is not an object also gives an empty result.
std::optional<std::string> json_text_member(const JsonValue& object, std::string_view key) {
    const auto* members = std::get_if<JsonValue::Members>(&object.data());
    if (members == nullptr) return std::nullopt;
    // The first member of that name, as the object reader keeps only one.
    const auto found =
        std::find_if(members->begin(), members->end(), [&](const auto& m) { return m.first == key; });
    if (found == members->end()) return std::nullopt;
    if (const std::string* text = found->second.as_text()) return *text;
    return std::nullopt;
}

}  // namespace kestrava::sync
