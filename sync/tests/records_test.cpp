// The reading rules of the service's records: one table of edge cases, each read to the record
// with its values or to InvalidResponse.
#include "kestrava/sync/client/records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"

namespace kestrava::sync {
namespace {

using namespace testing;

// The quotes are part of the value, so it can be spliced into JSON as it stands. The strings below
// are built from it while the program starts, and within one source file that happens in order of
// definition, so it has to stay above them.
const std::string kQuotedId = "\"00112233-4455-6677-8899-aabbccddeeff\"";
// The same identifier in binary: byte i is i * 0x11, which gives 0x00, 0x11, 0x22 and so on up to
// 15 * 0x11 = 0xff.
const IdBytes kIdBytes = [] {
    IdBytes id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 0x11);
    return id;
}();

// Objects made of a fixed head and the case's own members.
std::string obj(const std::string& head, const std::string& more = "") {
    // An empty head must not leave a leading comma, which would be invalid JSON and fail for the
    // wrong reason. `obj("")` gives `{}`, as the case of the empty owner needs.
    if (head.empty()) return "{" + more + "}";
    return "{" + head + (more.empty() ? "" : "," + more) + "}";
}
// Like the other heads, this holds members without the outer braces, so that `obj` can append
// more. Heads carry what the record requires and leave out optional members, so a case that adds
// nothing tests the defaults. "AAEC" stands for the bytes 0, 1, 2.
const std::string kWrap =
    R"("keyEpoch":1,"wrappedKey":"AAEC","wrappedBy":)" + kQuotedId + R"(,"signature":"AA")";
const std::string kSpace = R"("id":)" + kQuotedId +
                           R"(,"name":"Home","role":"member","keyEpoch":2,"publicKey":"AA",)" +
                           R"("publicKeySignature":"AA","signedBy":)" + kQuotedId;
const std::string kOwner = R"("type":"user","id":)" + kQuotedId;
// The grantee's type and identifier are left out here, since an item may omit them; the group case
// adds them.
const std::string kAccess = R"("permission":"edit","itemKeyEpoch":1,"granteeKeyEpoch":2,"wrappedKey":"AAEC",)"
                            R"("grantedBy":)" +
                            kQuotedId + R"(,"signature":"AA")";
// Builds an item object whose parts can be spoiled one at a time. `with_access` set to false
// leaves the key out entirely, which an empty `access` would not do: that would give
// `"access":{}`.
std::string item(const std::string& more = "", const std::string& access = kAccess, bool with_access = true,
                 const std::string& owner = kOwner) {
    std::string head = R"("id":)" + kQuotedId + R"(,"owner":)" + obj(owner) +
                       R"(,"version":3,"keyEpoch":1,"ciphertext":"AAEC","authorId":)" + kQuotedId +
                       R"(,"signature":"AA","updatedAt":"2026-12-16T10:00:00.000Z")";
    if (with_access) head += R"(,"access":)" + obj(access);
    return obj(head, more);
}
const std::string kPerson = R"("id":)" + kQuotedId + R"(,"email":"ana@example.com","identityEpoch":1,)" +
                            R"("encryptionPublicKey":"AA","signingPublicKey":"AA","identitySignature":"AA")";
// These five keys are the ones a sync answer must have, even when their lists are empty.
const std::string kSyncHead = R"("cursor":7,"more":false,"items":[],"removed":[],"records":[])";
const std::string kVersion =
    R"("id":)" + kQuotedId + R"(,"kind":"version","version":2,"keyEpoch":1,"ciphertext":"AAEC",)" +
    R"("authorId":)" + kQuotedId + R"(,"signature":"AA","createdAt":"2026-01-01T00:00:00Z")";
// Unlike the heads, this is a complete object with its braces, because it is placed as a value
// inside the account.
const std::string kKdf =
    R"({"salt":"AAAAAAAAAAAAAAAAAAAAAA","memoryKib":19456,"iterations":2,"parallelism":1})";
const std::string kAccount =
    R"("id":)" + kQuotedId + R"(,"email":"ana@example.com","locale":"en","kdf":)" + kKdf +
    R"(,"keysetVersion":1,"keyset":"AAEC","identityEpoch":1,"encryptionPublicKey":"AA",)" +
    R"("signingPublicKey":"AA","identitySignature":"AA")";
const std::string kInvitation =
    R"("id":)" + kQuotedId + R"(,"itemId":)" + kQuotedId +
    R"(,"email":"bo@example.com","signature":"AA","sentAt":"2026-01-01T00:00:00Z")";

// Only the first match is changed. In a version the quoted identifier occurs as `id` and again as
// `authorId`, so replacing it spoils `id` alone. Text that is not found fails the test; otherwise
// a changed head would leave the JSON as it was, and the case would no longer test what its name
// says.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Holding each case as a function lets one table mix record types: the type is fixed inside the
// function, and the table sees only a message.
struct Case {
    const char* name;
    std::function<std::string()> run;  // empty when the case holds
};

// The record type is named at the call, because it cannot be deduced from a lambda passed as the
// check. The JSON and the check are captured by value, since the case runs after this call has
// returned.
template <typename T>
Case reads(const char* name, std::string json, std::function<bool(const T&)> check) {
    return {name, [json, check]() -> std::string {
                auto r = decode_record<T>(json);
                // A text that was refused and one that was read with wrong values give different
                // messages, each with the JSON, so a failure shows which half of the rule broke.
                if (!r) return "did not read: " + json;
                if (!check(*r)) return "read with other values: " + json;
                return {};
            }};
}

// Being refused is not enough: the error must be exactly the one for an invalid response. A case
// that fails in some other way is reported with that error's message.
template <typename T>
Case fails(const char* name, std::string json) {
    return {name, [json]() -> std::string {
                auto r = decode_record<T>(json);
                if (r) return "read although it should fail: " + json;
                if (r.error() != SyncError::invalid_response()) return "failed with " + r.error().message();
                return {};
            }};
}

TEST(Records, EdgeCases) {
    // An unknown member has to be skipped however deep it nests. A reader that called itself once
    // for each level could run out of stack on these 100000 brackets.
    const std::string deep_unknown = std::string(100'000, '[') + std::string(100'000, ']');
    // Bytes are base64url without padding and have one accepted spelling. "AA" carries 12 bits:
    // eight make the zero byte and the remaining four are zero. In "AB" those four are 0001, so it
    // is refused, and a single character has only six bits, too few for a byte. Numbers must be
    // written as plain whole digits, so 1.0 and 1e3 fail although their values are whole, and the
    // limits are those of the field: 4294967295 fits a count, 4294967296 does not.
    const Case cases[] = {
        // Reading rules.
        reads<SpaceJson>("unknown key holding an object and an array",
                         obj(kSpace, R"("extra":{"a":[1,{"b":null}]},"more":[[],{}])"),
                         [](const SpaceJson& s) { return s.id == kIdBytes && s.name == "Home"; }),
        reads<SpaceJson>("unknown member 100000 deep", obj(kSpace, R"("deep":)" + deep_unknown),
                         [](const SpaceJson& s) { return s.key_epoch == 2; }),
        fails<SpaceJson>("required key twice with equal values", obj(kSpace, R"("name":"Home")")),
        reads<KeyWrapJson>("optional null", obj(kWrap, R"("granteeKeyEpoch":null)"),
                           [](const KeyWrapJson& w) { return !w.grantee_key_epoch; }),
        reads<KeyWrapJson>("optional absent", obj(kWrap),
                           [](const KeyWrapJson& w) {
                               // An optional member reads the same whether it is null or absent. A
                               // flag with a default is stricter: it may be absent, but the case
                               // after this one shows that null is refused.
                               return !w.grantee_key_epoch && w.wrapped_key == Bytes{0, 1, 2};
                           }),
        fails<SpaceJson>("defaulted flag null", obj(kSpace, R"("rotationPending":null)")),
        reads<RecordJson>("bytes AA is one zero byte", R"({"name":"n","version":1,"ciphertext":"AA"})",
                          [](const RecordJson& r) { return r.ciphertext == Bytes{0}; }),
        reads<RecordJson>("empty bytes", R"({"name":"n","version":1,"ciphertext":""})",
                          [](const RecordJson& r) { return r.ciphertext.empty(); }),
        fails<RecordJson>("bytes with padding", R"({"name":"n","version":1,"ciphertext":"AA=="})"),
        fails<RecordJson>("bytes of one character", R"({"name":"n","version":1,"ciphertext":"A"})"),
        fails<RecordJson>("bytes with unused bits set", R"({"name":"n","version":1,"ciphertext":"AB"})"),
        fails<RecordJson>("bytes in the standard alphabet", R"({"name":"n","version":1,"ciphertext":"+/8"})"),
        fails<RecordJson>("number 1.0", R"({"name":"n","version":1.0,"ciphertext":""})"),
        fails<RecordJson>("number -1", R"({"name":"n","version":-1,"ciphertext":""})"),
        fails<RecordJson>("number 1e3", R"({"name":"n","version":1e3,"ciphertext":""})"),
        fails<RecordJson>("number as text", R"({"name":"n","version":"1","ciphertext":""})"),
        reads<RecordJson>("number at the top of u64",
                          R"({"name":"n","version":18446744073709551615,"ciphertext":""})",
                          [](const RecordJson& r) { return r.version == UINT64_MAX; }),
        fails<RecordJson>("number past u64",
                          R"({"name":"n","version":18446744073709551616,"ciphertext":""})"),
        fails<ItemJson>("count 4294967296", item(R"("accessCount":4294967296)")),
        reads<ItemJson>("count 4294967295", item(R"("accessCount":4294967295)"),
                        [](const ItemJson& i) { return i.access_count == UINT32_MAX; }),
        fails<RecordJson>("a second value after the record",
                          R"({"name":"n","version":1,"ciphertext":""} {})"),
        fails<RecordJson>("an array in place of the object", R"(["n",1,""])"),
        fails<RecordJson>("null in place of the object", "null"),
        reads<ErrorJson>("error body with more keys", R"({"message":"m","error":"stale_key"})",
                         [](const ErrorJson& e) { return e.error == "stale_key"; }),
        // Spaces and key wraps.
        reads<SpaceJson>("space without key", obj(kSpace), [](const SpaceJson& s) { return !s.key; }),
        reads<SpaceJson>("space with key null", obj(kSpace, R"("key":null)"),
                         [](const SpaceJson& s) { return !s.key; }),
        reads<SpaceJson>("space with a key", obj(kSpace, R"("key":)" + obj(kWrap, R"("granteeKeyEpoch":4)")),
                         [](const SpaceJson& s) { return s.key && s.key->grantee_key_epoch == 4u; }),
        reads<SpaceJson>("space without policies", obj(kSpace),
                         [](const SpaceJson& s) { return s.policies == PoliciesJson{}; }),
        reads<SpaceJson>("policies as an empty object", obj(kSpace, R"("policies":{})"),
                         [](const SpaceJson& s) { return s.policies == PoliciesJson{}; }),
        reads<SpaceJson>(
            "policies given", obj(kSpace, R"("policies":{"memberExport":true})"),
            [](const SpaceJson& s) { return s.policies.member_export && !s.policies.confirm_members; }),
        reads<SpaceJson>("space without the pending flags", obj(kSpace),
                         [](const SpaceJson& s) { return !s.rotation_pending && !s.everyone_pending; }),
        reads<SpaceJson>("role manager is read as text",
                         replaced(obj(kSpace), R"("role":"member")", R"("role":"manager")"),
                         [](const SpaceJson& s) { return s.role == "manager"; }),
        fails<KeyWrapJson>("key wrap without wrappedBy",
                           R"({"keyEpoch":1,"wrappedKey":"AAEC","signature":"AA"})"),
        // Items, owners, grants.
        reads<ItemJson>("item defaults", item(),
                        [](const ItemJson& i) {
                            // A missing access count means 1, not 0, and a missing grantee type
                            // means a user. The next case sends a count of 0 and expects it kept,
                            // so the default may stand in only for an absent key, never for a
                            // zero.
                            return !i.rekey_pending && i.access_count == 1 && !i.deleted_at && !i.level &&
                                   i.access.grantee_type == "user" && !i.access.grantee_id &&
                                   !i.owner.deleted;
                        }),
        reads<ItemJson>("access count 0 kept", item(R"("accessCount":0)"),
                        [](const ItemJson& i) { return i.access_count == 0; }),
        reads<ItemJson>("deletedAt null", item(R"("deletedAt":null)"),
                        [](const ItemJson& i) { return !i.deleted_at; }),
        reads<ItemJson>(
            "in the trash", item(R"("deletedAt":"2026-12-16T10:00:00.000Z","level":"x")"),
            [](const ItemJson& i) { return i.deleted_at && i.level == std::optional<std::string>("x"); }),
        reads<ItemJson>("grant to a group",
                        item("", kAccess + R"(,"granteeType":"group","granteeId":)" + kQuotedId),
                        [](const ItemJson& i) {
                            // An empty optional never equals a value, so this comparison also
                            // proves that the identifier was read.
                            return i.access.grantee_type == "group" && i.access.grantee_id == kIdBytes;
                        }),
        fails<ItemJson>("item without access", item("", kAccess, false)),
        fails<ItemJson>("owner without type", item("", kAccess, true, R"("id":)" + kQuotedId)),
        fails<ItemJson>("owner as an empty object", item("", kAccess, true, "")),
        fails<ItemJson>("owner null", replaced(item(), R"("owner":{)" + kOwner + "}", R"("owner":null)")),
        fails<ItemResponse>("envelope without item", "{}"),
        // The sync pull.
        reads<SyncJson>("sync answer with only its required keys", obj(kSyncHead),
                        [](const SyncJson& s) {
                            // Everything beyond the five required keys may be absent: lists then
                            // come out empty, and `recovery` and `backup` hold nothing. A missing
                            // `removed`, by contrast, fails the whole answer, so it cannot be
                            // mistaken for "nothing was removed".
                            return s.cursor == 7 && !s.more && s.people.empty() && !s.recovery && !s.backup &&
                                   s.spaces.empty() && s.groups.empty() && s.everyone.empty() &&
                                   s.changed.empty();
                        }),
        fails<SyncJson>("sync answer without removed",
                        R"({"cursor":7,"more":false,"items":[],"records":[]})"),
        reads<SyncJson>("recovery null", obj(kSyncHead, R"("recovery":null)"),
                        [](const SyncJson& s) { return !s.recovery; }),
        reads<SyncJson>("changed with an unknown text", obj(kSyncHead, R"("changed":["device","later"])"),
                        [](const SyncJson& s) {
                            // Texts the reader does not know are kept in their order instead of
                            // refused, as with the role "manager" above. The strictness is about
                            // the shape of a record; what a text means is left to the code that
                            // uses it.
                            return s.changed == std::vector<std::string>{"device", "later"};
                        }),
        fails<SyncJson>("one bad item fails the answer",
                        obj(R"("cursor":7,"more":false,"removed":[],"records":[],"items":[)" + item() + "," +
                            item("", kAccess, false) + "]")),
        fails<SyncJson>("one bad person deep inside",
                        obj(kSyncHead, R"("backup":{"keeping":[{"id":)" + kQuotedId + R"(,"from":{"id":)" +
                                           kQuotedId + "}}]}")),
        reads<SyncJson>("removed in the four UUID spellings",
                        obj(R"("cursor":1,"more":true,"items":[],"records":[],"removed":[)" + kQuotedId +
                            R"(,"00112233445566778899AABBCCDDEEFF","{00112233-4455-6677-8899-AABBCCDDEEFF}",)"
                            R"("urn:uuid:00112233-4455-6677-8899-aabbccddeeff"])"),
                        [](const SyncJson& s) { return s.removed == std::vector<IdBytes>(4, kIdBytes); }),
        reads<ManifestJson>("manifest line without deletedAt, no recovery",
                            R"({"cursor":1,"items":[{"id":)" + kQuotedId + R"(,"version":2}],"records":[]})",
                            [](const ManifestJson& m) {
                                // A manifest line may lack `deletedAt`, and the manifest may lack
                                // `recovery`, but a line without its version is refused in the
                                // case below.
                                return m.items.size() == 1 && !m.items[0].deleted_at && !m.recovery;
                            }),
        fails<ManifestJson>("manifest line without version",
                            R"({"cursor":1,"items":[{"id":)" + kQuotedId + R"(}],"records":[]})"),
        fails<RecordResponse>("record without ciphertext", R"({"record":{"name":"n","version":1}})"),
        reads<RecordsJson>(
            "records in order",
            R"({"records":[{"name":"b","version":1,"ciphertext":""},{"name":"a","version":2,"ciphertext":""}]})",
            [](const RecordsJson& r) { return r.records.size() == 2 && r.records[0].name == "b"; }),
        // Spare keys and recovery.
        reads<SyncJson>("backup as an empty object", obj(kSyncHead, R"("backup":{})"),
                        [](const SyncJson& s) {
                            // An empty object still counts as present: `backup` holds a value
                            // whose lists are empty. Without the key it holds no value at all, as
                            // the check of the bare sync answer requires.
                            return s.backup && s.backup->invitations.empty() && s.backup->keeping.empty();
                        }),
        reads<BackupInvitationJson>(
            "invitation sent, not accepted", obj(kInvitation),
            [](const BackupInvitationJson& i) { return !i.purpose && !i.person && !i.agreed_at; }),
        fails<BackupInvitationJson>(
            "invitation without sentAt",
            R"({"id":)" + kQuotedId + R"(,"itemId":)" + kQuotedId + R"(,"email":"b","signature":"AA"})"),
        reads<KeepingJson>(
            "keeping not yet agreed", R"({"id":)" + kQuotedId + R"(,"from":)" + obj(kPerson) + "}",
            [](const KeepingJson& k) { return !k.agreed_at && k.from.email == "ana@example.com"; }),
        fails<KeepingJson>("keeping without from", R"({"id":)" + kQuotedId + "}"),
        fails<PendingRecovery>("recovery without availableAt",
                               R"({"id":)" + kQuotedId + R"(,"createdAt":"x"})"),
        reads<BackupInvitationResponse>(
            "invitation envelope",
            R"({"invitation":)" + obj(kInvitation, R"("purpose":"share","person":)" + obj(kPerson)) + "}",
            [](const BackupInvitationResponse& r) {
                // `purpose` and `person` are the members the bare invitation lacks. The person is
                // a nested record and follows its own rules, so a bad one would fail the envelope
                // around it.
                return r.invitation.purpose == std::optional<std::string>("share") && r.invitation.person;
            }),
        // People, owners and versions.
        reads<VersionsJson>("no versions", R"({"versions":[]})",
                            [](const VersionsJson& v) { return v.versions.empty(); }),
        fails<VersionsJson>("versions missing", "{}"),
        reads<VersionJson>("version without signedBy and owner", obj(kVersion),
                           [](const VersionJson& v) { return !v.signed_by && !v.owner; }),
        reads<VersionJson>("version with both null", obj(kVersion, R"("signedBy":null,"owner":null)"),
                           [](const VersionJson& v) { return !v.signed_by && !v.owner; }),
        fails<VersionsJson>("owner without id fails the list",
                            R"({"versions":[)" + obj(kVersion, R"("owner":{"type":"user"})") + "]}"),
        fails<VersionJson>("keyEpoch -1", replaced(obj(kVersion), R"("keyEpoch":1)", R"("keyEpoch":-1)")),
        fails<VersionJson>("keyEpoch 1.5", replaced(obj(kVersion), R"("keyEpoch":1)", R"("keyEpoch":1.5)")),
        fails<VersionJson>("ciphertext ending in =", replaced(obj(kVersion), "AAEC", "AAE=")),
        reads<VersionJson>("id in upper case",
                           replaced(obj(kVersion), kQuotedId, "\"00112233-4455-6677-8899-AABBCCDDEEFF\""),
                           [](const VersionJson& v) { return v.id == kIdBytes; }),
        fails<VersionJson>("id not a UUID",
                           replaced(obj(kVersion), kQuotedId, "\"00112233-4455-6677-8899-aabbccddeefg\"")),
        reads<PersonJson>(
            "person defaults", obj(kPerson),
            [](const PersonJson& p) { return !p.deleted && !p.member && !p.name && !p.avatar_version; }),
        reads<PersonJson>("person with member null, a profile and an unknown key",
                          obj(kPerson, R"("member":null,"name":"Ana","avatarVersion":3,"x":[1])"),
                          [](const PersonJson& p) {
                              // Null for `member` reads as absent, and the unknown `x` is skipped.
                              // Repeating a known key is refused even when it is optional, as the
                              // case with two names shows; otherwise the result would depend on
                              // which of the two the reader happened to keep.
                              return !p.member && p.name == std::optional<std::string>("Ana") &&
                                     p.avatar_version == 3u;
                          }),
        fails<PersonJson>("person with email twice", obj(kPerson, R"("email":"b")")),
        fails<PersonJson>("person with name twice", obj(kPerson, R"("name":"a","name":"b")")),
        fails<PersonResponse>("person response without person", R"({"people":[]})"),
        // The account record.
        reads<AccountJson>(
            "account without a profile", obj(kAccount),
            [](const AccountJson& a) { return a.profile == Profile{} && a.kdf.memory_kib == 19456; }),
        reads<AccountJson>("name null as absent", obj(kAccount, R"("name":null,"avatarVersion":null)"),
                           [](const AccountJson& a) { return a.profile == Profile{}; }),
        reads<AccountJson>(
            "profile and an unknown key", obj(kAccount, R"("name":"Ana","avatarVersion":3,"plan":{"a":1})"),
            [](const AccountJson& a) {
                // In the JSON the name and the avatar version sit beside the other account
                // members, and the reader gathers them into `profile`. When both are null or
                // absent, the profile equals a default one.
                return a.profile.name == std::optional<std::string>("Ana") && a.profile.avatar_version == 3;
            }),
        fails<AccountJson>("account without identityEpoch",
                           replaced(obj(kAccount), R"(,"identityEpoch":1)", "")),
        fails<AccountJson>("keysetVersion 1.5",
                           replaced(obj(kAccount), R"("keysetVersion":1)", R"("keysetVersion":1.5)")),
        fails<AccountJson>("keysetVersion -1",
                           replaced(obj(kAccount), R"("keysetVersion":1)", R"("keysetVersion":-1)")),
        fails<AccountJson>("email twice", obj(kAccount, R"("email":"x")")),
        fails<PreloginJson>(
            "memoryKib 4294967296",
            R"({"accountId":)" + kQuotedId +
                R"(,"kdf":{"salt":"AA","memoryKib":4294967296,"iterations":2,"parallelism":1}})"),
        fails<PreloginJson>("memoryKib -1",
                            R"({"accountId":)" + kQuotedId +
                                R"(,"kdf":{"salt":"AA","memoryKib":-1,"iterations":2,"parallelism":1}})"),
        // Items of a space or group.
        reads<ListedItemsJson>("no items", R"({"items":[]})",
                               [](const ListedItemsJson& l) { return l.items.empty(); }),
        fails<ListedItemsJson>("items missing", "{}"),
        reads<ListedItemsJson>("permission absent or null, extra keys",
                               R"({"x":1,"items":[{"itemId":)" + kQuotedId +
                                   R"(,"keyEpoch":1,"y":[]},{"itemId":)" + kQuotedId +
                                   R"(,"keyEpoch":2,"permission":null}]})",
                               [](const ListedItemsJson& l) {
                                   // The first entry leaves `permission` out and the second sends
                                   // null; both read as no value. The extra keys stand once beside
                                   // the list and once inside an entry, so unknown members have to
                                   // be skipped at both levels.
                                   return l.items.size() == 2 && !l.items[0].permission &&
                                          !l.items[1].permission && l.items[1].key_epoch == 2;
                               }),
        fails<ListedItemsJson>("keyEpoch negative",
                               R"({"items":[{"itemId":)" + kQuotedId + R"(,"keyEpoch":-1}]})"),
        fails<ListedItemsJson>("keyEpoch fraction",
                               R"({"items":[{"itemId":)" + kQuotedId + R"(,"keyEpoch":0.5}]})"),
        fails<ListedItemsJson>("keyEpoch as text",
                               R"({"items":[{"itemId":)" + kQuotedId + R"(,"keyEpoch":"1"}]})"),
    };
    // `EXPECT_EQ` lets the remaining cases run after one fails, and comparing with the empty text
    // prints the case's own message as the difference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), "");
    }
}

// The five records that also read as arrays of their members' values, in declaration order.
TEST(Records, ArrayForms) {
    // Two values are enough because `deleted` comes last and has a default. The cases below add it
    // as a third value and refuse a fourth.
    const std::string owner = R"(["user",)" + kQuotedId + "]";
    // An array has no keys, so position alone says which member a value belongs to. The type and
    // identifier of the grantee, optional in the object form, must therefore fill their places
    // here, if need be with null.
    const std::string access =
        R"(["group",)" + kQuotedId + R"(,"edit",1,2,"AAEC",)" + kQuotedId + R"(,"AA"])";
    // The bracket is left open on purpose, so that the cases can end the array in different ways.
    const std::string head =
        "[" + kQuotedId + "," + owner + R"(,3,1,"AAEC",)" + kQuotedId + R"(,"AA","2026-12-16T10:00:00.000Z")";
    // After the head come `deletedAt`, `rekeyPending`, `accessCount`, `level` and `access`. The
    // required access stands last, so the optional members before it cannot be left out; an absent
    // deletion time is written as null.
    const std::string entry = head + R"(,null,true,2,"view",)" + access + "]";
    // The array form is stricter about extras than the object form. An error object may carry an
    // unknown `message`, which is skipped by its key, but a second value in an error array has no
    // key to go by and fails. The forms may also be mixed: an item array can hold an object as its
    // owner, and an answer object can hold an item array.
    const Case cases[] = {
        reads<ErrorJson>("error as an array", R"(["unauthorized"])",
                         [](const ErrorJson& e) { return e.error == "unauthorized"; }),
        fails<ErrorJson>("error array empty", "[]"),
        fails<ErrorJson>("error array with a second value", R"(["a","b"])"),
        reads<OwnerJson>(
            "owner of two values", owner,
            [](const OwnerJson& o) { return o.type == "user" && o.id == kIdBytes && !o.deleted; }),
        reads<OwnerJson>("owner with deleted last", R"(["space",)" + kQuotedId + ",true]",
                         [](const OwnerJson& o) { return o.type == "space" && o.deleted; }),
        fails<OwnerJson>("owner of one value", R"(["user"])"),
        fails<OwnerJson>("owner of four values", R"(["user",)" + kQuotedId + ",false,1]"),
        reads<AccessJson>("access as an array", access,
                          [](const AccessJson& a) {
                              // Each value is checked against its place. The two epochs differ, 1
                              // for the item key and 2 for the grantee, so reading them in the
                              // wrong order would show.
                              return a.grantee_type == "group" && a.grantee_id == kIdBytes &&
                                     a.permission == "edit" && a.item_key_epoch == 1 &&
                                     a.grantee_key_epoch == 2 && a.wrapped_key == Bytes{0, 1, 2};
                          }),
        fails<AccessJson>("access array one short", R"(["user",null,"edit",1,2,"AAEC",)" + kQuotedId + "]"),
        reads<ItemJson>("item as an array with nested arrays", entry,
                        [](const ItemJson& i) {
                            // The flag is true and the count 2, both unlike their defaults, so the
                            // check proves that they were read from the array and not filled in.
                            return i.id == kIdBytes && i.owner.type == "user" && i.version == 3 &&
                                   !i.deleted_at && i.rekey_pending && i.access_count == 2 &&
                                   i.level == "view" && i.access.grantee_type == "group";
                        }),
        reads<ItemJson>("item array holding an object owner", replaced(entry, owner, obj(kOwner)),
                        [](const ItemJson& i) { return i.owner.id == kIdBytes; }),
        fails<ItemJson>("item array without access", head + R"(,null,true,2,"view"])"),
        fails<ItemJson>("item array with a value more", head + R"(,null,true,2,"view",)" + access + ",1]"),
        reads<ItemResponse>("answer as an array", "[" + entry + "]",
                            [](const ItemResponse& r) { return r.item.version == 3; }),
        reads<ItemResponse>("answer object holding an array item", R"({"item":)" + entry + "}",
                            [](const ItemResponse& r) { return r.item.access.item_key_epoch == 1; }),
        fails<ItemResponse>("answer as an empty array", "[]"),
        fails<PersonJson>("person stays object-only",
                          "[" + kQuotedId + R"(,"a@b.c",false,1,"AA","AA","AA"])"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), "");
    }
    // The reader of error codes accepts the array form as well, not only the record reader used by
    // the cases.
    EXPECT_EQ(read_error_code(R"(["unauthorized"])"), std::optional<std::string>("unauthorized"));
}

TEST(Records, ErrorCode) {
    // Blanks around the object and further keys do not get in the way of the code.
    EXPECT_EQ(read_error_code(R"( {"error":"unauthorized","message":"expired"} )"),
              std::optional<std::string>("unauthorized"));
    // A body that cannot be read gives no code instead of an error. That holds for an empty body,
    // a repeated key, a null code and a second value after the object, the same rules as for the
    // records above.
    EXPECT_EQ(read_error_code(""), std::nullopt);
    EXPECT_EQ(read_error_code(R"({"error":"a","error":"a"})"), std::nullopt);
    EXPECT_EQ(read_error_code(R"({"error":null})"), std::nullopt);
    EXPECT_EQ(read_error_code(R"({"error":"a"}{})"), std::nullopt);
}

}  // namespace
}  // namespace kestrava::sync

namespace kestrava::sync {
namespace {

// The record reader's bytes decoder agrees with the vault core's strict decoder on every text.
TEST(Records, BytesAgreeWithTheVaultDecoder) {
    // A fixed start makes each run produce the same texts, so a failure can be repeated. It must
    // not be zero: the shifts and exclusive ors below would then give zero for ever.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // The list joins alphabet characters, among them the URL forms `-` and `_`, with four that
    // base64url without padding refuses: `+`, `/`, `=` and the dot. None of them needs escaping in
    // a JSON string, so the text can be spliced in unchanged and both decoders see the same
    // characters.
    static constexpr std::string_view kChars = "AQgw_-09azZ+/=.";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Lengths run from 0 to 13, so the empty text and every remainder by four occur, including
        // the remainder 1, which can never be valid.
        const std::size_t len = next() % 14;
        for (std::size_t i = 0; i < len; ++i) {
            // Mostly alphabet characters, now and then one that is not.
            const std::uint64_t r = next();
            // One draw in eight picks from the list, where 4 of 15 characters are invalid, so
            // about one character in thirty is bad and many texts stay readable. The other draws
            // encode one random byte and keep the first character, which comes from its top six
            // bits and so reaches all 64 characters of the alphabet.
            text.push_back(r % 8 == 0 ? kChars[r % kChars.size()]
                                      : vault::base64url_encode(
                                            std::vector<std::uint8_t>{static_cast<std::uint8_t>(r >> 8)})[0]);
        }
        SCOPED_TRACE(text);
        // The vault decoder sets the expected result. The test holds no rules of its own, so it
        // checks agreement on refusals as well as on values.
        const auto want = vault::base64url_decode(text);
        const auto got = decode_record<ChallengeJson>(R"({"challenge":")" + text + "\"}");
        // This has to stop the test on a mismatch, because the line below reads the record's value
        // and needs it to be there.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want) {
            ASSERT_EQ(got->challenge, vault::Bytes(want->begin(), want->end()));
        }
    }
    // The random texts are short and often refused, so this part goes the other way: it encodes 0
    // to 69 random bytes and must get them back. The lengths take in every remainder by three, and
    // with it each way an encoded text can end.
    for (std::size_t n = 0; n < 70; ++n) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(next());
        const auto got =
            decode_record<ChallengeJson>(R"({"challenge":")" + vault::base64url_encode(bytes) + "\"}");
        // The encoder's own output must be readable at every length; only then may the bytes be
        // compared.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->challenge, bytes);
    }
}

}  // namespace
}  // namespace kestrava::sync
