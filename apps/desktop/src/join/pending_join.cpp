// joining-account.json: keeping a join before the service acts, and finishing it afterwards.
#include "join/pending_join.hpp"

#include <cstdio>

#include "files/json_members.hpp"
#include "files/private_files.hpp"
#include "join/create_account.hpp"
#include "join/join_support.hpp"
#include "join/local_account.hpp"
#include "join/sign_in.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/client/signin.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::join {
namespace {

// The sealed part: the four keys side by side, then the request.
constexpr std::size_t kKeysSize = 16 + 32 + 32 + 16;

// The file as text. Everything except `sealed` reads without the key store, which lets the kind
// and the e-mail be asked for without opening any key. `key` and `sealed` are base64.
struct KeptFile {
    std::string kind;
    std::string email;
    std::string account_id;
    std::string device_id;
    std::string locale;
    std::string key;  // the sealing key's tag
    std::string sealed;
};

std::optional<KeptFile> parse_kept_file(std::string_view text) {
    KeptFile out;
    const auto count = files::read_text_members(text, {{"kind", &out.kind},
                                                       {"email", &out.email},
                                                       {"accountId", &out.account_id},
                                                       {"deviceId", &out.device_id},
                                                       {"locale", &out.locale},
                                                       {"key", &out.key},
                                                       {"sealed", &out.sealed}});
    // Fewer than the seven members, an unknown kind or locale, or an empty e-mail, key or seal
    // refuses the whole file. The two ids are not looked at here; kept_pending_join parses them.
    if (!count || *count < 7 || (out.kind != "signUp" && out.kind != "recovery") || out.email.empty() ||
        (out.locale != "en" && out.locale != "pt-BR") || out.key.empty() || out.sealed.empty())
        return std::nullopt;
    return out;
}

// A missing file, an unreadable one and a malformed one all give the same nullopt. Callers that
// must tell "nothing kept" from "kept but unreadable" also ask pending_join_kept.
std::optional<KeptFile> read_kept_file(const std::filesystem::path& path) {
    auto text = files::read_whole_file(path);
    if (!text) return std::nullopt;
    return parse_kept_file(*text);
}

// POST "v1/auth/sessions" with the kept device: the service's own proof that it took the device.
sync::SyncResult<sync::SignedInJson> device_session(const sync::ServiceClient& client,
                                                    const PendingJoin& join) {
    // Two steps: ask for a challenge naming the device, then answer it with a signature by the
    // device's key. No password is needed, so a join can be finished after a restart.
    sync::JsonObject ask;
    ask.insert("purpose", sync::JsonValue::text("session"));
    ask.insert("deviceId", sync::JsonValue::text(sync::uuid_text(join.device.id)));
    auto challenge = sync::post_unauthenticated<sync::ChallengeJson>(client, "v1/auth/challenges", ask);
    if (!challenge) return std::unexpected(std::move(challenge.error()));
    // The signature covers the challenge together with the account and device ids, so it proves
    // this device of this account for this challenge only. The proof below must name the same ids.
    const auto signature = vault::ed25519_sign(
        join.device.key,
        vault::device_session_transcript(bytes_text(challenge->challenge), join.account_id, join.device.id));
    sync::JsonObject proof;
    proof.insert("accountId", sync::JsonValue::text(sync::uuid_text(join.account_id)));
    proof.insert("deviceId", sync::JsonValue::text(sync::uuid_text(join.device.id)));
    proof.insert("challenge", sync::base64url_encode(challenge->challenge));
    proof.insert("signature", sync::base64url_encode(signature));
    return sync::post_unauthenticated<sync::SignedInJson>(client, "v1/auth/sessions", proof);
}

// The kept sign-up sent again, byte for byte.
sync::SyncResult<sync::SignedInJson> send_sign_up_again(const sync::ServiceClient& client,
                                                        const PendingJoin& join) {
    // The body is the kept text itself and not a JsonObject built anew, which could come out with
    // other bytes. That is why the content type is added by hand here.
    auto request = sync::start_request(client, sync::Method::Post, "v1/account");
    if (!request) return std::unexpected(std::move(request.error()));
    request->body = join.request;
    request->headers.emplace_back("content-type", "application/json");
    return sync::read_json_response<sync::SignedInJson>(*request);
}

}  // namespace

// The file lies beside the device secrets. The functions below that take `data_dir` look for the
// same file name, so they agree with this one only when given that same folder.
std::filesystem::path pending_join_path(const account::DeviceSecretsStore& device_secrets) {
    return device_secrets.path.parent_path() / "joining-account.json";
}

bool pending_join_kept(const std::filesystem::path& data_dir) {
    return path_taken(data_dir / "joining-account.json");
}

// Works from the readable part alone, so a kind can be given for a file whose sealed keys no
// longer open.
std::optional<PendingJoin::Kind> kept_join_kind(const std::filesystem::path& data_dir) {
    const auto kept = read_kept_file(data_dir / "joining-account.json");
    if (!kept) return std::nullopt;
    return kept->kind == "signUp" ? PendingJoin::Kind::SignUp : PendingJoin::Kind::Recovery;
}

std::optional<std::string> kept_join_email(const std::filesystem::path& data_dir) {
    auto kept = read_kept_file(data_dir / "joining-account.json");
    if (!kept) return std::nullopt;
    return std::move(kept->email);
}

// With no account installed, any kept join goes first. With one installed, a recovery still does,
// because it replaces that copy, but a sign-up does not: install_local_account refuses an existing
// vault. This also covers a stop between installing a new account and forgetting its kept join.
bool kept_join_goes_first(const std::filesystem::path& data_dir, bool account_installed) {
    if (!pending_join_kept(data_dir)) return false;
    if (!account_installed) return true;
    // A file that does not read is not taken for a sign-up: it may be a recovery.
    return kept_join_kind(data_dir) != PendingJoin::Kind::SignUp;
}

std::expected<void, account::SecretsError> keep_pending_join(
    const account::DeviceSecretsStore& device_secrets, const PendingJoin& join) {
    auto* keys = device_secrets.keys;
    if (keys == nullptr) return std::unexpected(account::SecretsError::Failed);
    const auto path = pending_join_path(device_secrets);
    // Read before the file is overwritten, because the old sealing key's tag is found only there
    // and is needed at the end to delete that key.
    const auto old = read_kept_file(path);
    auto tag = keys->create_device_key();
    if (!tag) return std::unexpected(account::SecretsError::Failed);
    vault::SecretBytes plain;
    // Reserving the full size keeps the inserts below from moving the buffer, so the keys are not
    // copied from one allocation to the next.
    plain.reserve(kKeysSize + join.request.view().size());
    const vault::Key seed = join.device.key.seed();
    // This order is the format: kept_pending_join cuts the parts out by position, so the two must
    // change together, along with kKeysSize. No lengths are stored; the request is simply all that
    // follows the 96 key bytes.
    for (auto part : {std::span<const std::uint8_t>(join.account_key.span()),
                      std::span<const std::uint8_t>(join.account_unlock_key.span()),
                      std::span<const std::uint8_t>(seed.span()),
                      std::span<const std::uint8_t>(join.recovery_code.span())})
        plain.insert(plain.end(), part.begin(), part.end());
    const auto request = join.request.view();
    plain.insert(plain.end(), request.begin(), request.end());
    auto sealed = keys->seal_device_secret(*tag, plain);
    if (!sealed) {
        // Each failure after create_device_key deletes the new key, since no file will name it.
        keys->delete_enclave_key(*tag);
        return std::unexpected(account::SecretsError::Failed);
    }
    std::string bytes =
        "{\"kind\":" + files::json_string(join.kind == PendingJoin::Kind::SignUp ? "signUp" : "recovery");
    bytes += ",\"email\":" + files::json_string(join.email);
    bytes += ",\"accountId\":" + files::json_string(vault::item_id_text(vault::ItemId{join.account_id}));
    bytes += ",\"deviceId\":" + files::json_string(vault::item_id_text(vault::ItemId{join.device.id}));
    bytes += ",\"locale\":" + files::json_string(join.english ? "en" : "pt-BR");
    bytes += ",\"key\":" + files::json_string(vault::base64_encode(*tag));
    bytes += ",\"sealed\":" + files::json_string(vault::base64_encode(*sealed)) + "}";
    // The data folder of a computer that never held an account may not exist yet.
    std::expected<void, std::error_code> written;
    // `written` starts out as success, so a path without a parent folder skips this step and still
    // reaches the write.
    if (!path.parent_path().empty()) written = files::make_private_dir(path.parent_path());
    if (written) written = files::write_private_file(path, bytes);
    if (!written) {
        std::fprintf(stderr, "kestrava: could not keep the account being joined: %s\n",
                     files::error_text(written.error()).c_str());
        keys->delete_enclave_key(*tag);
        return std::unexpected(account::SecretsError::Failed);
    }
    // The old key goes only after the new file is in place; deleting it earlier would make the
    // older join impossible to open if the write failed. Comparing the tags keeps the key just
    // used from being deleted should both be the same.
    if (old && old->key != vault::base64_encode(*tag))
        if (auto old_tag = vault::base64_decode(old->key)) keys->delete_enclave_key(*old_tag);
    return {};
}

// Gives nullopt for every failure, from a missing file to a seal that does not open, and changes
// nothing on disk, so a later attempt may still succeed.
std::optional<PendingJoin> kept_pending_join(const account::DeviceSecretsStore& device_secrets) {
    if (device_secrets.keys == nullptr) return std::nullopt;
    const auto kept = read_kept_file(pending_join_path(device_secrets));
    if (!kept) return std::nullopt;
    auto account_id = vault::parse_item_id(kept->account_id);
    auto device_id = vault::parse_item_id(kept->device_id);
    auto tag = vault::base64_decode(kept->key);
    auto sealed = vault::base64_decode(kept->sealed);
    if (!account_id || !device_id || !tag || !sealed) return std::nullopt;
    auto plain = device_secrets.keys->open_device_secret(*tag, *sealed);
    // The reads below use fixed offsets without further checks, so anything under 96 bytes is
    // refused first. Exactly 96 is accepted and gives an empty request.
    if (!plain || plain->size() < kKeysSize) return std::nullopt;
    PendingJoin out;
    out.kind = kept->kind == "signUp" ? PendingJoin::Kind::SignUp : PendingJoin::Kind::Recovery;
    out.email = kept->email;
    out.account_id = account_id->bytes;
    out.english = kept->locale == "en";
    // Offsets follow the order of sealing: account key 0 to 15, account-unlock key 16 to 47,
    // device seed 48 to 79, recovery code 80 to 95, request from 96 on.
    const std::uint8_t* at = plain->data();
    out.account_key = vault::AccountKey(std::span<const std::uint8_t, 16>(at, 16));
    out.account_unlock_key = vault::Key(std::span<const std::uint8_t, 32>(at + 16, 32));
    out.device.id = device_id->bytes;
    out.device.key = vault::SigningKey::from_seed(vault::Key(std::span<const std::uint8_t, 32>(at + 48, 32)));
    // The name is not kept in the file; it is the computer's name at the time of reading.
    out.device.name = account::computer_name();
    out.recovery_code = vault::RecoveryCode(std::span<const std::uint8_t, 16>(at + 80, 16));
    out.request = vault::SecretString(
        std::string_view(reinterpret_cast<const char*>(at + kKeysSize), plain->size() - kKeysSize));
    return out;
}

void forget_pending_join(const account::DeviceSecretsStore& device_secrets) {
    const auto path = pending_join_path(device_secrets);
    // The tag is read from the file, so this comes before the removal. With the key deleted first,
    // a file that then cannot be removed no longer opens.
    if (device_secrets.keys != nullptr)
        if (const auto kept = read_kept_file(path))
            if (auto tag = vault::base64_decode(kept->key)) device_secrets.keys->delete_enclave_key(*tag);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        std::fprintf(stderr, "kestrava: could not remove the account being joined: %s\n",
                     files::error_text(ec).c_str());
}

namespace {

// What finish_kept does when the service answers that it does not know the kept device. In every
// other case the three behave alike.
enum class Unknown : std::uint8_t {
    SendAgain,  // a sign-up the service does not know goes out again; a recovery is dropped
    Drop,       // the request just failed: the kept join goes only when the service refused it
    // The failed request may yet have an effect or be worth repeating, so the kept join waits for
    // a later attempt.
    Keep,
};

// Asks for a device session first, because that answer tells whether the service ever took the
// join. nullopt means there is nothing to hand over: no join that opens, or a device the service
// does not know. An error leaves the file in place, unless the repeated sign-up was refused for
// good or the error came after the install.
account::CallResult<std::optional<FinishedJoin>> finish_kept(account::AccountState& state, Unknown unknown,
                                                             const FirstSyncPass& first_sync) {
    auto join = kept_pending_join(state.device_secrets);
    if (!join) {
        // Not forgotten: a key store that fails today may open it tomorrow, and it is the only copy.
        if (pending_join_kept(state.device_secrets.path.parent_path()))
            std::fprintf(stderr, "kestrava: the account being joined does not open\n");
        return std::nullopt;
    }
    if (!state.service.client)
        return std::unexpected(account::map_sync_error(sync::SyncError::network("no service is configured")));
    const sync::ServiceClient client = *state.service.client;
    const bool sign_up = join->kind == PendingJoin::Kind::SignUp;

    auto signed_in = device_session(client, *join);
    // An unknown device: the service never took the request.
    if (!signed_in && signed_in.error().is_api(401, "invalid_credentials")) {
        if (unknown == Unknown::Keep) return std::nullopt;
        // A recovery is dropped even under SendAgain: only a sign-up is ever sent a second time.
        if (unknown == Unknown::Drop || !sign_up) {
            forget_pending_join(state.device_secrets);
            return std::nullopt;
        }
        // The answer has the same type as a device session's, so it replaces the failed one and
        // runs through the same checks below. If this answer is lost too, the file stays and the
        // next attempt starts again from the device session.
        signed_in = send_sign_up_again(client, *join);
        // Refused for good: the account was never made, and this request never makes it.
        if (!signed_in && refused_for_good(signed_in.error())) forget_pending_join(state.device_secrets);
    }
    // Anything else may come out otherwise on another attempt: the kept join is the only copy
    // of the account's keys.
    if (!signed_in) return std::unexpected(account::map_sync_error(signed_in.error()));
    // The kept file holds no key-derivation record, so the one in the verified answer is handed
    // on. The id and the account-unlock key come from the file, which ties the answer to the join
    // that was kept.
    auto checked = sync::verify_account_json(signed_in->account);
    if (!checked) return std::unexpected(account::map_sync_error(sync::SyncError::invalid_response()));
    auto record =
        check_joined_record(signed_in->account, join->account_id, checked->kdf, join->account_unlock_key);
    if (!record) return std::unexpected(account::map_sync_error(record.error()));

    // The recovery is complete: the previous copy opens with nothing the service still accepts.
    if (!sign_up)
        if (auto erased = erase_local_account(state); !erased) return std::unexpected(erased.error());
    const JoinedAccount joined =
        joined_from_record(*record, signed_in->session, join->device.id, join->account_unlock_key,
                           join->account_key, join->recovery_code);
    // On failure the kept join is still there. For a recovery the old copy is already erased by
    // now, and the next attempt erases what is left and installs again.
    auto opened = install_local_account(state, joined, join->device.key);
    if (!opened) return std::unexpected(opened.error());
    // Only after the install, which has by then saved the keys in the device secrets and the
    // vault. Earlier, a failure would lose the only copy.
    forget_pending_join(state.device_secrets);

    if (sign_up) {
        save_starter_items(*opened, join->email, join->account_key, join->recovery_code, join->english);
        return FinishedJoin{std::move(*opened), join->kind};
    }
    // Only a recovery uses `first_sync`. The restored account is installed at this point, and
    // `joined` supplies the keys and session it was installed with.
    auto settled = settle_restored_account(state, std::move(*opened), joined, join->english, first_sync);
    if (!settled) return std::unexpected(settled.error());
    return FinishedJoin{std::move(*settled), join->kind};
}

}  // namespace

// True only for answers by which the service itself turned the request down. Network failures,
// unreadable answers and other statuses such as 500 give false, because the request may have been
// taken or may succeed later.
bool refused_for_good(const sync::SyncError& error) {
    if (error.kind() != sync::SyncError::Api) return false;
    // A 400 counts whatever its code, while the others need both status and code: 409
    // "account_exists" is final, a 409 with another code is not.
    return error.status() == 400 || error.is_api(409, "account_exists") ||
           error.is_api(401, "invalid_credentials") || error.is_api(404, "no_recovery") ||
           error.is_api(409, "recovery_waiting");
}

account::CallResult<std::optional<FinishedJoin>> finish_pending_join(account::AccountState& state,
                                                                     const FirstSyncPass& first_sync) {
    // Nothing has been sent in this attempt yet, so a sign-up the service does not know can go out
    // again.
    return finish_kept(state, Unknown::SendAgain, first_sync);
}

account::CallResult<std::optional<FinishedJoin>> finish_after_failed_request(
    account::AccountState& state, const sync::SyncError& failure, const FirstSyncPass& first_sync) {
    // An answer that failed its checks is not followed at once; the kept join waits for the next
    // attempt, whose device session is checked on its own.
    if (failure.kind() == sync::SyncError::InvalidResponse) return std::nullopt;
    // Even a refusal is followed by a device session before anything is dropped: "account_exists"
    // may mean that an earlier sending went through and only its answer was lost, and then the
    // join is finished. After a timeout the unknown device leads to Keep, after a 400 to Drop.
    return finish_kept(state, refused_for_good(failure) ? Unknown::Drop : Unknown::Keep, first_sync);
}

}  // namespace kestrava::join
