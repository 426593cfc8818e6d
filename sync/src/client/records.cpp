// Readers of the service's answer records: one key table per record, in the record's order.
#include "kestrava/sync/client/records.hpp"

namespace kestrava::sync {

using namespace wire;

// Maps the JSON of the service's answers onto plain records, one read_json overload per record. An
// overload lists its keys as required or optional and leaves the parsing to read_fields, or to
// read_fields_or_values where the record may also come as a bare array of values. Nested records
// are read through their own overloads, so a fault deep inside fails the whole answer. The readers
// check shape only; limits on the values are for the callers. read_error_code at the end decodes a
// body with the first of these tables.
Read read_json(JsonReader& r, ErrorJson& o) {
    return read_fields_or_values(r, o, 1, required("error", &ErrorJson::error));
}

Read read_json(JsonReader& r, KeyWrapJson& o) {
    using T = KeyWrapJson;
    // Only the grantee's epoch may be missing; a wrap without its signature or the id that made it
    // fails here, before a caller could try to use it.
    return read_fields(r, o, required("keyEpoch", &T::key_epoch),
                       optional("granteeKeyEpoch", &T::grantee_key_epoch),
                       required("wrappedKey", &T::wrapped_key), required("wrappedBy", &T::wrapped_by),
                       required("signature", &T::signature));
}

Read read_json(JsonReader& r, PoliciesJson& o) {
    using T = PoliciesJson;
    // With no required key, {} is a valid set of policies, and a policy the service does not send
    // is no error.
    return read_fields(r, o, optional("confirmMembers", &T::confirm_members),
                       optional("memberExport", &T::member_export),
                       optional("defaultToSpace", &T::default_to_space));
}

Read read_json(JsonReader& r, SpaceJson& o) {
    using T = SpaceJson;
    // The public key, its signature and its signer are required together, so a space that decodes
    // has what a check of its key needs. The wrapped key is optional, so a caller must handle a
    // space that comes without one.
    return read_fields(r, o, required("id", &T::id), required("name", &T::name), required("role", &T::role),
                       required("keyEpoch", &T::key_epoch), required("publicKey", &T::public_key),
                       required("publicKeySignature", &T::public_key_signature),
                       required("signedBy", &T::signed_by), optional("rotationPending", &T::rotation_pending),
                       optional("plan", &T::plan), optional("policies", &T::policies),
                       optional("key", &T::key), optional("everyonePending", &T::everyone_pending));
}

Read read_json(JsonReader& r, GroupJson& o) {
    using T = GroupJson;
    // Holds two optional wraps, "key" and "spaceKey". Either can be missing without the other, so
    // test them separately.
    return read_fields(
        r, o, required("id", &T::id), required("spaceId", &T::space_id), required("name", &T::name),
        required("keyEpoch", &T::key_epoch), required("publicKey", &T::public_key),
        required("publicKeySignature", &T::public_key_signature), required("signedBy", &T::signed_by),
        optional("rotationPending", &T::rotation_pending), optional("system", &T::system),
        optional("role", &T::role), optional("key", &T::key), optional("spaceKey", &T::space_key));
}

Read read_json(JsonReader& r, OwnerJson& o) {
    using T = OwnerJson;
    // The array form may leave `deleted` off its end.
    return read_fields_or_values(r, o, 2, required("type", &T::type), required("id", &T::id),
                                 optional("deleted", &T::deleted));
}

Read read_json(JsonReader& r, AccessJson& o) {
    using T = AccessJson;
    // The number is how many values the array form must hold. The two grantee keys may be missing
    // from an object, but in an array their places still count: with 8 of 8 needed, "permission"
    // is the third value. Reordering these fields would change what an array means.
    return read_fields_or_values(
        r, o, 8, optional("granteeType", &T::grantee_type), optional("granteeId", &T::grantee_id),
        required("permission", &T::permission), required("itemKeyEpoch", &T::item_key_epoch),
        required("granteeKeyEpoch", &T::grantee_key_epoch), required("wrappedKey", &T::wrapped_key),
        required("grantedBy", &T::granted_by), required("signature", &T::signature));
}

Read read_json(JsonReader& r, ItemJson& o) {
    using T = ItemJson;
    // The array form needs 13 values, as many as there are fields, so the keys that are optional
    // in an object cannot be left off an array. "access" is the last of them: a new field put
    // before it would shift the array's places.
    return read_fields_or_values(
        r, o, 13, required("id", &T::id), required("owner", &T::owner), required("version", &T::version),
        required("keyEpoch", &T::key_epoch), required("ciphertext", &T::ciphertext),
        required("authorId", &T::author_id), required("signature", &T::signature),
        required("updatedAt", &T::updated_at), optional("deletedAt", &T::deleted_at),
        optional("rekeyPending", &T::rekey_pending), optional("accessCount", &T::access_count),
        optional("level", &T::level), required("access", &T::access));
}

Read read_json(JsonReader& r, ItemResponse& o) {
    // The array form of this envelope is a single value, the item itself, which may in turn be an
    // object or an array.
    return read_fields_or_values(r, o, 1, required("item", &ItemResponse::item));
}

// "name" and "avatarVersion" are the profile kept beside the person's own keys; a duplicate of
// either fails like any other.
Read read_json(JsonReader& r, PersonJson& o) {
    using T = PersonJson;
    // "deleted" and "member" may be missing, while the identity epoch, both public keys and their
    // signature may not. A person who decodes can therefore be pinned or compared without testing
    // for missing keys.
    return read_fields(r, o, required("id", &T::id), required("email", &T::email),
                       optional("deleted", &T::deleted), required("identityEpoch", &T::identity_epoch),
                       required("encryptionPublicKey", &T::encryption_public_key),
                       required("signingPublicKey", &T::signing_public_key),
                       required("identitySignature", &T::identity_signature), optional("member", &T::member),
                       optional("name", &T::name), optional("avatarVersion", &T::avatar_version));
}

Read read_json(JsonReader& r, PersonResponse& o) {
    return read_fields(r, o, required("person", &PersonResponse::person));
}

Read read_json(JsonReader& r, OwnerRef& o) {
    // Unlike OwnerJson, this takes the object form only and knows no "deleted" key.
    return read_fields(r, o, required("type", &OwnerRef::type), required("id", &OwnerRef::id));
}

Read read_json(JsonReader& r, VersionJson& o) {
    using T = VersionJson;
    // "signedBy" and "owner" are optional, so code that checks a version's signature must allow
    // for either being absent; "authorId" is present in each version that decodes.
    return read_fields(r, o, required("id", &T::id), required("kind", &T::kind),
                       required("version", &T::version), required("keyEpoch", &T::key_epoch),
                       required("ciphertext", &T::ciphertext), required("authorId", &T::author_id),
                       optional("signedBy", &T::signed_by), optional("owner", &T::owner),
                       required("signature", &T::signature), required("createdAt", &T::created_at));
}

Read read_json(JsonReader& r, VersionsJson& o) {
    // The key is required even for an item without versions: {"versions": []} is a valid answer,
    // {} is a fault.
    return read_fields(r, o, required("versions", &VersionsJson::versions));
}

Read read_json(JsonReader& r, BackupInvitationJson& o) {
    using T = BackupInvitationJson;
    // "agreedAt" and "person" are optional, so an invitation still waiting for an answer decodes;
    // "sentAt" and the signature are required from the start.
    return read_fields(r, o, required("id", &T::id), required("itemId", &T::item_id),
                       required("email", &T::email), required("signature", &T::signature),
                       required("sentAt", &T::sent_at), optional("purpose", &T::purpose),
                       optional("person", &T::person), optional("agreedAt", &T::agreed_at));
}

Read read_json(JsonReader& r, KeepingJson& o) {
    using T = KeepingJson;
    // "from" is required and "agreedAt" is not, so an entry without an agreement time still
    // decodes.
    return read_fields(r, o, required("id", &T::id), optional("agreedAt", &T::agreed_at),
                       required("from", &T::from));
}

Read read_json(JsonReader& r, BackupJson& o) {
    // Both lists are optional, so {} is valid here, unlike in the list envelopes whose one key is
    // required.
    return read_fields(r, o, optional("invitations", &BackupJson::invitations),
                       optional("keeping", &BackupJson::keeping));
}

Read read_json(JsonReader& r, PendingRecovery& o) {
    using T = PendingRecovery;
    // Both times are required, so a caller can show when the recovery began and when it becomes
    // available without a fallback.
    return read_fields(r, o, required("id", &T::id), required("createdAt", &T::created_at),
                       required("availableAt", &T::available_at));
}

Read read_json(JsonReader& r, BackupInvitationResponse& o) {
    return read_fields(r, o, required("invitation", &BackupInvitationResponse::invitation));
}

Read read_json(JsonReader& r, RecordJson& o) {
    using T = RecordJson;
    // Carries the ciphertext with the version; ManifestRecordJson has the same name and version
    // without the content.
    return read_fields(r, o, required("name", &T::name), required("version", &T::version),
                       required("ciphertext", &T::ciphertext));
}

Read read_json(JsonReader& r, SyncJson& o) {
    using T = SyncJson;
    // The first five keys are required on each page, so a page with nothing new still sends empty
    // "items", "removed" and "records". The rest are optional, and a page without them decodes.
    // "more" tells the caller whether to go on from "cursor".
    return read_fields(
        r, o, required("cursor", &T::cursor), required("more", &T::more), required("items", &T::items),
        required("removed", &T::removed), required("records", &T::records), optional("changed", &T::changed),
        optional("people", &T::people), optional("recovery", &T::recovery), optional("backup", &T::backup),
        optional("spaces", &T::spaces), optional("groups", &T::groups), optional("everyone", &T::everyone));
}

Read read_json(JsonReader& r, ManifestItemJson& o) {
    using T = ManifestItemJson;
    // Holds no ciphertext, owner or signature: enough to compare versions with local items, not to
    // store one.
    return read_fields(r, o, required("id", &T::id), required("version", &T::version),
                       optional("deletedAt", &T::deleted_at));
}

Read read_json(JsonReader& r, ManifestRecordJson& o) {
    return read_fields(r, o, required("name", &ManifestRecordJson::name),
                       required("version", &ManifestRecordJson::version));
}

Read read_json(JsonReader& r, ManifestJson& o) {
    using T = ManifestJson;
    // Has neither "more" nor "removed", unlike SyncJson: there is no paging here.
    return read_fields(r, o, required("cursor", &T::cursor), required("items", &T::items),
                       required("records", &T::records), optional("recovery", &T::recovery),
                       optional("backup", &T::backup), optional("spaces", &T::spaces),
                       optional("groups", &T::groups), optional("everyone", &T::everyone));
}

Read read_json(JsonReader& r, RecordsJson& o) {
    return read_fields(r, o, required("records", &RecordsJson::records));
}

Read read_json(JsonReader& r, RecordResponse& o) {
    // check_record_upload decodes an accepted write into this envelope, so a success status whose
    // body lacks "record" still ends as an error there.
    return read_fields(r, o, required("record", &RecordResponse::record));
}

Read read_json(JsonReader& r, KdfJson& o) {
    using T = KdfJson;
    // Takes salt and costs as they come. kdf_record checks the salt's length and check_service_kdf
    // the costs, so a KdfJson must pass both before a key is derived from it.
    return read_fields(r, o, required("salt", &T::salt), required("memoryKib", &T::memory_kib),
                       required("iterations", &T::iterations), required("parallelism", &T::parallelism));
}

Read read_json(JsonReader& r, PreloginJson& o) {
    // fetch_prelogin receives this record and checks its "kdf" before handing anything on.
    return read_fields(r, o, required("accountId", &PreloginJson::account_id),
                       required("kdf", &PreloginJson::kdf));
}

Read read_json(JsonReader& r, ChallengeJson& o) {
    return read_fields(r, o, required("challenge", &ChallengeJson::challenge));
}

Read read_json(JsonReader& r, SessionJson& o) {
    return read_fields(r, o, required("token", &SessionJson::token),
                       required("expiresAt", &SessionJson::expires_at));
}

Read read_json(JsonReader& r, Profile& o) {
    // Both keys are optional, so a profile with neither a name nor an avatar decodes from {}.
    return read_fields(r, o, optional("name", &Profile::name),
                       optional("avatarVersion", &Profile::avatar_version));
}

// The profile's two keys sit at the top level of the account object.
Read read_json(JsonReader& r, AccountJson& o) {
    using T = AccountJson;
    return read_fields(r, o, required("id", &T::id), required("email", &T::email), required("locale", &T::locale),
                       required("kdf", &T::kdf), required("keysetVersion", &T::keyset_version),
                       required("keyset", &T::keyset), required("identityEpoch", &T::identity_epoch),
                       required("encryptionPublicKey", &T::encryption_public_key),
                       required("signingPublicKey", &T::signing_public_key),
                       required("identitySignature", &T::identity_signature),
                       Field{"name", false, [](T& a) -> auto& { return a.profile.name;
}
}  // namespace kestrava::sync
, Field{"avatarVersion", false, [](T& a) -> auto& {return a.profile.avatar_version;
}
});
}

Read read_json(JsonReader& r, SignedInJson& o) {
    // A sign-in answer must hold both halves; a session without its account fails as a whole.
    return read_fields(r, o, required("session", &SignedInJson::session),
                       required("account", &SignedInJson::account));
}

Read read_json(JsonReader& r, ListedItemJson& o) {
    using T = ListedItemJson;
    // "permission" is optional, so a caller must handle a listed item that names no level.
    return read_fields(r, o, required("itemId", &T::item_id), required("keyEpoch", &T::key_epoch),
                       optional("permission", &T::permission));
}

Read read_json(JsonReader& r, ListedItemsJson& o) {
    return read_fields(r, o, required("items", &ListedItemsJson::items));
}

std::optional<std::string> read_error_code(std::string_view body) {
    // A body that is not an error record, such as a proxy's HTML page, gives nullopt rather than
    // an error of its own. Both {"error":"x"} and ["x"] give x, since ErrorJson may come in array
    // form.
    auto e = decode_record<ErrorJson>(body);
    if (!e) return std::nullopt;
    return std::move(e->error);
}

}  // namespace kestrava::sync
