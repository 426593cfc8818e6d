// Readers of the service's answer records: one key table per record, in the record's order.
#include "kestrava/sync/client/records.hpp"

namespace kestrava::sync {

using namespace wire;

namespace {

template <typename T>
Read rec(JsonReader& r, T& out) {
    return read_json(r, out);
}

template <typename T>
Read list_of(JsonReader& r, std::vector<T>& out) {
    return read_list(r, out, rec<T>);
}

Read uuid_list(JsonReader& r, std::vector<IdBytes>& out) {
    return read_list(r, out, read_uuid);
}
Read text_list(JsonReader& r, std::vector<std::string>& out) {
    return read_list(r, out, read_text);
}

}  // namespace

Read read_json(JsonReader& r, ErrorJson& o) {
    static constexpr std::string_view k[] = {"error"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return read_text(r, o.error); });
}

Read read_json(JsonReader& r, KeyWrapJson& o) {
    static constexpr std::string_view k[] = {"keyEpoch", "granteeKeyEpoch", "wrappedKey", "wrappedBy",
                                             "signature"};
    return read_object(r, k, keys_bits({0, 2, 3, 4}), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_u64(r, o.key_epoch);
            case 1:
                return read_nullable(r, o.grantee_key_epoch, read_u64);
            case 2:
                return read_bytes(r, o.wrapped_key);
            case 3:
                return read_uuid(r, o.wrapped_by);
            default:
                return read_bytes(r, o.signature);
        }
    });
}

Read read_json(JsonReader& r, PoliciesJson& o) {
    static constexpr std::string_view k[] = {"confirmMembers", "memberExport", "defaultToSpace"};
    return read_object(r, k, 0, [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_flag(r, o.confirm_members);
            case 1:
                return read_flag(r, o.member_export);
            default:
                return read_flag(r, o.default_to_space);
        }
    });
}

Read read_json(JsonReader& r, SpaceJson& o) {
    static constexpr std::string_view k[] = {"id",
                                             "name",
                                             "role",
                                             "keyEpoch",
                                             "publicKey",
                                             "publicKeySignature",
                                             "signedBy",
                                             "rotationPending",
                                             "policies",
                                             "key",
                                             "everyonePending"};
    return read_object(r, k, first_keys(7), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_text(r, o.name);
            case 2:
                return read_text(r, o.role);
            case 3:
                return read_u64(r, o.key_epoch);
            case 4:
                return read_bytes(r, o.public_key);
            case 5:
                return read_bytes(r, o.public_key_signature);
            case 6:
                return read_uuid(r, o.signed_by);
            case 7:
                return read_flag(r, o.rotation_pending);
            case 8:
                return read_json(r, o.policies);
            case 9:
                return read_nullable(r, o.key, rec<KeyWrapJson>);
            default:
                return read_flag(r, o.everyone_pending);
        }
    });
}

Read read_json(JsonReader& r, GroupJson& o) {
    static constexpr std::string_view k[] = {
        "id",       "spaceId",         "name",   "keyEpoch", "publicKey", "publicKeySignature",
        "signedBy", "rotationPending", "system", "role",     "key",       "spaceKey"};
    return read_object(r, k, first_keys(7), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_uuid(r, o.space_id);
            case 2:
                return read_text(r, o.name);
            case 3:
                return read_u64(r, o.key_epoch);
            case 4:
                return read_bytes(r, o.public_key);
            case 5:
                return read_bytes(r, o.public_key_signature);
            case 6:
                return read_uuid(r, o.signed_by);
            case 7:
                return read_flag(r, o.rotation_pending);
            case 8:
                return read_flag(r, o.system);
            case 9:
                return read_nullable(r, o.role, read_text);
            case 10:
                return read_nullable(r, o.key, rec<KeyWrapJson>);
            default:
                return read_nullable(r, o.space_key, rec<KeyWrapJson>);
        }
    });
}

Read read_json(JsonReader& r, OwnerJson& o) {
    static constexpr std::string_view k[] = {"type", "id", "deleted"};
    return read_object(r, k, first_keys(2), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_text(r, o.type);
            case 1:
                return read_uuid(r, o.id);
            default:
                return read_flag(r, o.deleted);
        }
    });
}

Read read_json(JsonReader& r, AccessJson& o) {
    static constexpr std::string_view k[] = {"granteeType",     "granteeId",  "permission", "itemKeyEpoch",
                                             "granteeKeyEpoch", "wrappedKey", "grantedBy",  "signature"};
    return read_object(r, k, keys_bits({2, 3, 4, 5, 6, 7}), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_text(r, o.grantee_type);
            case 1:
                return read_nullable(r, o.grantee_id, read_uuid);
            case 2:
                return read_text(r, o.permission);
            case 3:
                return read_u64(r, o.item_key_epoch);
            case 4:
                return read_u64(r, o.grantee_key_epoch);
            case 5:
                return read_bytes(r, o.wrapped_key);
            case 6:
                return read_uuid(r, o.granted_by);
            default:
                return read_bytes(r, o.signature);
        }
    });
}

Read read_json(JsonReader& r, ItemJson& o) {
    static constexpr std::string_view k[] = {
        "id",        "owner",     "version",      "keyEpoch",    "ciphertext", "authorId", "signature",
        "updatedAt", "deletedAt", "rekeyPending", "accessCount", "level",      "access"};
    return read_object(r, k, first_keys(8) | keys_bits({12}), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_json(r, o.owner);
            case 2:
                return read_u64(r, o.version);
            case 3:
                return read_u64(r, o.key_epoch);
            case 4:
                return read_bytes(r, o.ciphertext);
            case 5:
                return read_uuid(r, o.author_id);
            case 6:
                return read_bytes(r, o.signature);
            case 7:
                return read_text(r, o.updated_at);
            case 8:
                return read_nullable(r, o.deleted_at, read_text);
            case 9:
                return read_flag(r, o.rekey_pending);
            case 10:
                return read_u32(r, o.access_count);
            case 11:
                return read_nullable(r, o.level, read_text);
            default:
                return read_json(r, o.access);
        }
    });
}

Read read_json(JsonReader& r, ItemResponse& o) {
    static constexpr std::string_view k[] = {"item"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return read_json(r, o.item); });
}

// "name" and "avatarVersion" are the profile kept beside the person's own keys; a duplicate of
// either fails like any other.
Read read_json(JsonReader& r, PersonJson& o) {
    static constexpr std::string_view k[] = {"id",
                                             "email",
                                             "deleted",
                                             "identityEpoch",
                                             "encryptionPublicKey",
                                             "signingPublicKey",
                                             "identitySignature",
                                             "member",
                                             "name",
                                             "avatarVersion"};
    return read_object(r, k, keys_bits({0, 1, 3, 4, 5, 6}), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_text(r, o.email);
            case 2:
                return read_flag(r, o.deleted);
            case 3:
                return read_u64(r, o.identity_epoch);
            case 4:
                return read_bytes(r, o.encryption_public_key);
            case 5:
                return read_bytes(r, o.signing_public_key);
            case 6:
                return read_bytes(r, o.identity_signature);
            case 7:
                return read_nullable(r, o.member, read_flag);
            case 8:
                return read_nullable(r, o.name, read_text);
            default:
                return read_nullable(r, o.avatar_version, read_u64);
        }
    });
}

Read read_json(JsonReader& r, PersonResponse& o) {
    static constexpr std::string_view k[] = {"person"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return read_json(r, o.person); });
}

Read read_json(JsonReader& r, OwnerRef& o) {
    static constexpr std::string_view k[] = {"type", "id"};
    return read_object(r, k, first_keys(2), [&](std::size_t i) -> Read {
        return i == 0 ? read_text(r, o.type) : read_uuid(r, o.id);
    });
}

Read read_json(JsonReader& r, VersionJson& o) {
    static constexpr std::string_view k[] = {"id",       "kind",     "version", "keyEpoch",  "ciphertext",
                                             "authorId", "signedBy", "owner",   "signature", "createdAt"};
    return read_object(r, k, first_keys(6) | keys_bits({8, 9}), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_text(r, o.kind);
            case 2:
                return read_u64(r, o.version);
            case 3:
                return read_u64(r, o.key_epoch);
            case 4:
                return read_bytes(r, o.ciphertext);
            case 5:
                return read_uuid(r, o.author_id);
            case 6:
                return read_nullable(r, o.signed_by, read_uuid);
            case 7:
                return read_nullable(r, o.owner, rec<OwnerRef>);
            case 8:
                return read_bytes(r, o.signature);
            default:
                return read_text(r, o.created_at);
        }
    });
}

Read read_json(JsonReader& r, VersionsJson& o) {
    static constexpr std::string_view k[] = {"versions"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return list_of(r, o.versions); });
}

Read read_json(JsonReader& r, BackupInvitationJson& o) {
    static constexpr std::string_view k[] = {"id",     "itemId",  "email",  "signature",
                                             "sentAt", "purpose", "person", "agreedAt"};
    return read_object(r, k, first_keys(5), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_uuid(r, o.item_id);
            case 2:
                return read_text(r, o.email);
            case 3:
                return read_bytes(r, o.signature);
            case 4:
                return read_text(r, o.sent_at);
            case 5:
                return read_nullable(r, o.purpose, read_text);
            case 6:
                return read_nullable(r, o.person, rec<PersonJson>);
            default:
                return read_nullable(r, o.agreed_at, read_text);
        }
    });
}

Read read_json(JsonReader& r, KeepingJson& o) {
    static constexpr std::string_view k[] = {"id", "agreedAt", "from"};
    return read_object(r, k, keys_bits({0, 2}), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_nullable(r, o.agreed_at, read_text);
            default:
                return read_json(r, o.from);
        }
    });
}

Read read_json(JsonReader& r, BackupJson& o) {
    static constexpr std::string_view k[] = {"invitations", "keeping"};
    return read_object(r, k, 0, [&](std::size_t i) -> Read {
        return i == 0 ? list_of(r, o.invitations) : list_of(r, o.keeping);
    });
}

Read read_json(JsonReader& r, PendingRecovery& o) {
    static constexpr std::string_view k[] = {"id", "createdAt", "availableAt"};
    return read_object(r, k, first_keys(3), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_text(r, o.created_at);
            default:
                return read_text(r, o.available_at);
        }
    });
}

Read read_json(JsonReader& r, BackupInvitationResponse& o) {
    static constexpr std::string_view k[] = {"invitation"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return read_json(r, o.invitation); });
}

Read read_json(JsonReader& r, RecordJson& o) {
    static constexpr std::string_view k[] = {"name", "version", "ciphertext"};
    return read_object(r, k, first_keys(3), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_text(r, o.name);
            case 1:
                return read_u64(r, o.version);
            default:
                return read_bytes(r, o.ciphertext);
        }
    });
}

Read read_json(JsonReader& r, SyncJson& o) {
    static constexpr std::string_view k[] = {"cursor",  "more",    "items",  "removed",
                                             "records", "changed", "people", "recovery",
                                             "backup",  "spaces",  "groups", "everyone"};
    return read_object(r, k, first_keys(5), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_u64(r, o.cursor);
            case 1:
                return read_flag(r, o.more);
            case 2:
                return list_of(r, o.items);
            case 3:
                return uuid_list(r, o.removed);
            case 4:
                return list_of(r, o.records);
            case 5:
                return text_list(r, o.changed);
            case 6:
                return list_of(r, o.people);
            case 7:
                return read_nullable(r, o.recovery, rec<PendingRecovery>);
            case 8:
                return read_json(r, o.backup);
            case 9:
                return list_of(r, o.spaces);
            case 10:
                return list_of(r, o.groups);
            default:
                return list_of(r, o.everyone);
        }
    });
}

Read read_json(JsonReader& r, ManifestItemJson& o) {
    static constexpr std::string_view k[] = {"id", "version", "deletedAt"};
    return read_object(r, k, first_keys(2), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_u64(r, o.version);
            default:
                return read_nullable(r, o.deleted_at, read_text);
        }
    });
}

Read read_json(JsonReader& r, ManifestRecordJson& o) {
    static constexpr std::string_view k[] = {"name", "version"};
    return read_object(r, k, first_keys(2), [&](std::size_t i) -> Read {
        return i == 0 ? read_text(r, o.name) : read_u64(r, o.version);
    });
}

Read read_json(JsonReader& r, ManifestJson& o) {
    static constexpr std::string_view k[] = {"cursor", "items",  "records", "recovery",
                                             "backup", "spaces", "groups",  "everyone"};
    return read_object(r, k, first_keys(3), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_u64(r, o.cursor);
            case 1:
                return list_of(r, o.items);
            case 2:
                return list_of(r, o.records);
            case 3:
                return read_nullable(r, o.recovery, rec<PendingRecovery>);
            case 4:
                return read_json(r, o.backup);
            case 5:
                return list_of(r, o.spaces);
            case 6:
                return list_of(r, o.groups);
            default:
                return list_of(r, o.everyone);
        }
    });
}

Read read_json(JsonReader& r, RecordsJson& o) {
    static constexpr std::string_view k[] = {"records"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return list_of(r, o.records); });
}

Read read_json(JsonReader& r, RecordResponse& o) {
    static constexpr std::string_view k[] = {"record"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return read_json(r, o.record); });
}

Read read_json(JsonReader& r, KdfJson& o) {
    static constexpr std::string_view k[] = {"salt", "memoryKib", "iterations", "parallelism"};
    return read_object(r, k, first_keys(4), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_bytes(r, o.salt);
            case 1:
                return read_u32(r, o.memory_kib);
            case 2:
                return read_u32(r, o.iterations);
            default:
                return read_u32(r, o.parallelism);
        }
    });
}

Read read_json(JsonReader& r, PreloginJson& o) {
    static constexpr std::string_view k[] = {"accountId", "kdf"};
    return read_object(r, k, first_keys(2), [&](std::size_t i) -> Read {
        return i == 0 ? read_uuid(r, o.account_id) : read_json(r, o.kdf);
    });
}

Read read_json(JsonReader& r, ChallengeJson& o) {
    static constexpr std::string_view k[] = {"challenge"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return read_bytes(r, o.challenge); });
}

Read read_json(JsonReader& r, SessionJson& o) {
    static constexpr std::string_view k[] = {"token", "expiresAt"};
    return read_object(r, k, first_keys(2), [&](std::size_t i) -> Read {
        return i == 0 ? read_secret_text(r, o.token) : read_text(r, o.expires_at);
    });
}

namespace {
Read read_profile_key(JsonReader& r, Profile& o, std::size_t i) {
    return i == 0 ? read_nullable(r, o.name, read_text) : read_nullable(r, o.avatar_version, read_i64);
}
}  // namespace

Read read_json(JsonReader& r, Profile& o) {
    static constexpr std::string_view k[] = {"name", "avatarVersion"};
    return read_object(r, k, 0, [&](std::size_t i) { return read_profile_key(r, o, i); });
}

Read read_json(JsonReader& r, AccountJson& o) {
    static constexpr std::string_view k[] = {"id",
                                             "email",
                                             "locale",
                                             "kdf",
                                             "keysetVersion",
                                             "keyset",
                                             "identityEpoch",
                                             "encryptionPublicKey",
                                             "signingPublicKey",
                                             "identitySignature",
                                             "name",
                                             "avatarVersion"};
    return read_object(r, k, first_keys(10), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.id);
            case 1:
                return read_text(r, o.email);
            case 2:
                return read_text(r, o.locale);
            case 3:
                return read_json(r, o.kdf);
            case 4:
                return read_u64(r, o.keyset_version);
            case 5:
                return read_bytes(r, o.keyset);
            case 6:
                return read_u64(r, o.identity_epoch);
            case 7:
                return read_bytes(r, o.encryption_public_key);
            case 8:
                return read_bytes(r, o.signing_public_key);
            case 9:
                return read_bytes(r, o.identity_signature);
            default:
                return read_profile_key(r, o.profile, i - 10);
        }
    });
}

Read read_json(JsonReader& r, SignedInJson& o) {
    static constexpr std::string_view k[] = {"session", "account"};
    return read_object(r, k, first_keys(2), [&](std::size_t i) -> Read {
        return i == 0 ? read_json(r, o.session) : read_json(r, o.account);
    });
}

Read read_json(JsonReader& r, ListedItemJson& o) {
    static constexpr std::string_view k[] = {"itemId", "keyEpoch", "permission"};
    return read_object(r, k, first_keys(2), [&](std::size_t i) -> Read {
        switch (i) {
            case 0:
                return read_uuid(r, o.item_id);
            case 1:
                return read_u64(r, o.key_epoch);
            default:
                return read_nullable(r, o.permission, read_text);
        }
    });
}

Read read_json(JsonReader& r, ListedItemsJson& o) {
    static constexpr std::string_view k[] = {"items"};
    return read_object(r, k, first_keys(1), [&](std::size_t) { return list_of(r, o.items); });
}

std::optional<std::string> read_error_code(std::string_view body) {
    auto e = decode_record<ErrorJson>(body);
    if (!e) return std::nullopt;
    return std::move(e->error);
}

}  // namespace kestrava::sync
