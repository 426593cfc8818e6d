// Sign-up, sign-in, device sessions, e-mail codes, reauthentication and account recovery:
// every proof is checked with the stored key over the transcript the client signs.
#include <sodium.h>

#include <cstdio>

#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "state.hpp"

namespace kestrava::standin {

namespace {

using vault::PublicKey;
using vault::Signature;

// The key derivation settings the client used, kept beside the account so that prelogin can hand
// them back before sign-in. The service stores them and returns them; nothing here derives a key
// from them.
struct Kdf {
    Bytes salt;
    std::uint32_t memory_kib = 0, iterations = 0, parallelism = 0;
};

// A device as the client describes it in a sign-in, sign-up or completed recovery. The client
// picks the id, so insert_device has to settle what happens when that id is already stored. The
// public key is the one sessions() later verifies against.
struct Device {
    IdBytes id{};
    std::string name;
    std::string platform;
    PublicKey public_key{};
    std::optional<std::string> os_version;
};

// The recovery public key, the keyset stored beside it, and a signature by that same key.
// read_recovery checks the shape; verify_recovery_key checks the signature once the account id and
// identity epoch are known.
struct RecoveryMaterial {
    PublicKey public_key{};
    Bytes keyset;
    Signature signature{};
};

Checked<Kdf> read_kdf(const Json& body) {
    KS_TRY(obj, get_object(body, "kdf"));
    Kdf k;
    KS_TRY(salt, get_bytes(*obj, "salt", 16));
    KS_TRY(m, get_u32(*obj, "memoryKib"));
    KS_TRY(i, get_u32(*obj, "iterations"));
    KS_TRY(p, get_u32(*obj, "parallelism"));
    k.salt = std::move(salt);
    k.memory_kib = m;
    k.iterations = i;
    k.parallelism = p;
    // Checked while parsing, so sign-up, keyset upload and recovery completion refuse weak
    // settings with "weak_kdf" before they write anything or take a challenge.
    if (!vault::meets_service_minimum(vault::KdfParams{m, i, p}))
        return std::unexpected(refuse(400, "weak_kdf"));
    return k;
}

Checked<Device> read_device(const Json& body) {
    KS_TRY(obj, get_object(body, "device"));
    Device d;
    KS_TRY(id, get_id(*obj, "id"));
    KS_TRY(name, get_text(*obj, "name"));
    KS_TRY(platform, get_text(*obj, "platform"));
    KS_TRY(pk, get_key32(*obj, "publicKey"));
    KS_TRY(os, get_optional_text(*obj, "osVersion"));
    d.id = id;
    d.name = std::move(name);
    d.platform = std::move(platform);
    d.public_key = pk;
    d.os_version = std::move(os);
    return d;
}

Checked<RecoveryMaterial> read_recovery(const Json& obj) {
    RecoveryMaterial r;
    KS_TRY(pk, get_key32(obj, "publicKey"));
    KS_TRY(keyset, get_bytes(obj, "keyset"));
    KS_TRY(sig, get_signature(obj, "signature"));
    // 24 bytes is still refused and 25 is the shortest keyset that passes. The handlers apply the
    // same bound to the account's own keyset.
    if (keyset.size() <= 24) return std::unexpected(bad_request());
    r.public_key = pk;
    r.keyset = std::move(keyset);
    r.signature = sig;
    return r;
}

// A span of any other length is not copied and leaves the array zeroed without reporting it, so
// the caller has to check the length first, as verify does.
PublicKey key32(std::span<const std::uint8_t> bytes) {
    PublicKey k{};
    if (bytes.size() == k.size()) std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

// Takes a span because stored keys come back from the database as byte columns. A length other
// than 32 counts as a failed proof, so callers handle one false result instead of a separate
// error.
bool verify(std::span<const std::uint8_t> public_key, const vault::Transcript& t, const Signature& sig) {
    if (public_key.size() != 32) return false;
    return vault::ed25519_verify(key32(public_key), t, sig).has_value();
}

// The new login key signs a transcript of the account id, the keyset version and itself. That
// shows the sender holds the private half, and a signature made for version 3 does not pass for
// version 4. The failure is a 400, since this is about the material sent and not about who is
// signing in.
Checked<void> verify_login_key(const IdBytes& account, std::uint64_t keyset_version,
                               const PublicKey& login_pk, const Signature& sig) {
    if (!verify(login_pk, vault::login_key_transcript(account, keyset_version, login_pk), sig)) {
        return std::unexpected(bad_request());
    }
    return {};
}

// The same self-signature for the recovery key, tied to the identity epoch instead of the keyset
// version. A keyset upload therefore leaves the stored recovery signature valid, because it does
// not touch the epoch.
Checked<void> verify_recovery_key(const IdBytes& account, std::uint64_t identity_epoch,
                                  const RecoveryMaterial& r) {
    if (!verify(r.public_key, vault::recovery_login_key_transcript(account, identity_epoch, r.public_key),
                r.signature)) {
        return std::unexpected(bad_request());
    }
    return {};
}

// One refusal shared by the proof handlers for a stale challenge, an unknown account and a bad
// signature, so the answer does not say which of them it was.
Refusal invalid_credentials() {
    return refuse(401, "invalid_credentials");
}

// A stable made-up answer for an e-mail without an account, so prelogin tells nothing.
OJson made_up_prelogin(Ctx& c, std::string_view email) {
    // Lowercased first, so that "Ann@x" and "ann@x" hash to the same id and salt.
    std::string lowered(email);
    for (auto& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::array<std::uint8_t, 32> mac{};
    // A hash keyed with the service secret: the same e-mail gives the same 32 bytes as long as the
    // secret stays the same, and nobody without the secret can recompute them. The first half
    // becomes the account id and the second half the salt.
    crypto_generichash(mac.data(), mac.size(), reinterpret_cast<const unsigned char*>(lowered.data()),
                       lowered.size(), c.st.secret.data(), c.st.secret.size());
    IdBytes id{};
    std::copy(mac.begin(), mac.begin() + 16, id.begin());
    // Sets the version and variant bits of a random (version 4) UUID, so the id has the usual
    // form. For example 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
    OJson out = OJson::object();
    out["accountId"] = id_text(id);
    // Bytes 16 to 31 of the hash, which do not overlap the id. The length matches the 16 bytes
    // that read_kdf asks for in a real salt.
    out["kdf"] = {{"salt", b64(std::span(mac).subspan(16, 16))},
                  {"memoryKib", vault::kDefaultKdfParams.memory_kib},
                  {"iterations", vault::kDefaultKdfParams.iterations},
                  {"parallelism", vault::kDefaultKdfParams.parallelism}};
    return out;
}

// Both branches fill the same fields, accountId and kdf, and the test modes below then work on
// either. A new field has to be added to both branches, or its presence would tell the two cases
// apart.
Answer prelogin(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(account, load_account_by_email(c, email));
    OJson out;
    if (account) {
        out = OJson::object();
        out["accountId"] = id_text(account->id);
        out["kdf"] = {{"salt", b64(account->salt)},
                      {"memoryKib", account->memory_kib},
                      {"iterations", account->iterations},
                      {"parallelism", account->parallelism}};
    } else {
        out = made_up_prelogin(c, email);
    }
    // The mode applies here when its "in" is "prelogin" or absent; "recovery-keyset" directs it to
    // recovery_keyset instead. Only the answer changes, not the stored account.
    if (const Json* m = c.st.mode("weak_kdf"); m && m->value("in", std::string("prelogin")) == "prelogin") {
        out["kdf"]["memoryKib"] = m->value("memoryKib", 19455u);
        out["kdf"]["iterations"] = m->value("iterations", 2u);
        out["kdf"]["parallelism"] = m->value("parallelism", 1u);
    }
    // Runs after weak_kdf, so its values win if both modes are set. The default memory of
    // 4,194,304 KiB is 4 GiB.
    if (const Json* m = c.st.mode("oversized_kdf")) {
        out["kdf"]["memoryKib"] = m->value("memoryKib", 4'194'304u);
        out["kdf"]["iterations"] = m->value("iterations", 64u);
        out["kdf"]["parallelism"] = m->value("parallelism", 4u);
    }
    return json_answer(out);
}

// Each challenge is tied to what the later proof names: the e-mail for login and recovery, the
// device id for session. The handlers pass the same purpose and values to take_challenge. "reauth"
// is refused here because it needs a session and has its own endpoint. No account is looked up in
// this handler, so an unknown e-mail is not refused by it.
Answer challenges(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(purpose, get_text(body, "purpose"));
    Bytes challenge;
    if (purpose == "login" || purpose == "recovery") {
        KS_TRY(email, get_text(body, "email"));
        KS_TRY(ch, new_challenge(c, purpose, email, std::nullopt, std::nullopt));
        challenge = std::move(ch);
    } else if (purpose == "session") {
        KS_TRY(device, get_id(body, "deviceId"));
        KS_TRY(ch, new_challenge(c, purpose, std::nullopt, device, std::nullopt));
        challenge = std::move(ch);
    } else {
        return std::unexpected(bad_request());
    }
    return json_answer(OJson{{"challenge", b64(challenge)}});
}

// Stores the device a proof has just vouched for. Call it after the signature check, since it
// replaces the public key of a device that already exists.
Checked<void> insert_device(Ctx& c, const IdBytes& account, const Device& d) {
    KS_TRY(existing, c.db.row("SELECT account_id, revoked_at FROM devices WHERE id = ?1", {B(d.id)}));
    if (existing) {
        // A device id belongs to the first account that used it; the same id sent for another
        // account gets a 409 and the stored row stays as it was.
        if (existing->id(0) != account) return std::unexpected(refuse(409, "already_exists"));
        // Revocation is not undone by signing in again with the same id. The client has to come
        // back with a new device id.
        if (!existing->null(1)) return std::unexpected(refuse(401, "device_revoked"));
        // The same device signing in again: its key and description are replaced, while created_at
        // keeps the time it was first seen.
        return c.db.run(
            "UPDATE devices SET name = ?2, platform = ?3, public_key = ?4, os_version = ?5 WHERE id = ?1",
            {B(d.id), T(d.name), T(d.platform), B(d.public_key), opt(d.os_version)});
    }
    return c.db.run(
        "INSERT INTO devices(id, account_id, name, platform, public_key, os_version, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {B(d.id), B(account), T(d.name), T(d.platform), B(d.public_key), opt(d.os_version), I(c.now)});
}

// "device" to every other device of the account.
Checked<void> devices_changed(Ctx& c, const IdBytes& account) {
    return feed(c, account, "changed", "device");
}

Answer login(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(challenge, get_bytes(body, "challenge"));
    KS_TRY(device, read_device(body));
    KS_TRY(sig, get_signature(body, "signature"));
    // The challenge is taken before the account is looked up, and both results are judged
    // together, so a stale challenge and an unknown e-mail end in the same 401.
    KS_TRY(fresh, take_challenge(c, challenge, "login", email, std::nullopt, std::nullopt));
    KS_TRY(account, load_account_by_email(c, email));
    if (!fresh || !account) return std::unexpected(invalid_credentials());
    // The device id and public key are part of what the login key signs, so a device other than
    // the one the client meant makes the signature fail. Only after that is the device stored.
    const auto t =
        vault::login_proof_transcript(bytes_text(challenge), account->id, device.id, device.public_key);
    if (!verify(account->login_pk, t, sig)) return std::unexpected(invalid_credentials());
    KS_CHECK(insert_device(c, account->id, device));
    KS_CHECK(devices_changed(c, account->id));
    KS_TRY(out, signed_in(c, account->id, device.id));
    return json_answer(out);
}

// Renews a session with the device key alone, without the login key. The join leaves out deleted
// accounts, so their devices look unknown.
Answer sessions(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(account_id, get_id(body, "accountId"));
    KS_TRY(device_id, get_id(body, "deviceId"));
    KS_TRY(challenge, get_bytes(body, "challenge"));
    KS_TRY(sig, get_signature(body, "signature"));
    KS_TRY(fresh, take_challenge(c, challenge, "session", std::nullopt, device_id, std::nullopt));
    KS_TRY(device, c.db.row("SELECT d.account_id, d.public_key, d.revoked_at FROM devices d JOIN accounts a "
                            "ON a.id = d.account_id WHERE d.id = ?1 AND a.deleted = 0",
                            {B(device_id)}));
    if (!device || device->id(0) != account_id) return std::unexpected(invalid_credentials());
    // Tested before the challenge and the signature, so that a device cut off by a recovery learns
    // "device_revoked" and not the general refusal, even when its challenge is stale.
    if (!device->null(2)) return std::unexpected(refuse(401, "device_revoked"));
    if (!fresh) return std::unexpected(invalid_credentials());
    const auto t = vault::device_session_transcript(bytes_text(challenge), account_id, device_id);
    if (!verify(device->b(1), t, sig)) return std::unexpected(invalid_credentials());
    KS_TRY(out, signed_in(c, account_id, device_id));
    return json_answer(out);
}

Answer email_codes(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(locale, get_text(body, "locale"));
    KS_TRY(purpose, get_optional_text(body, "purpose"));
    (void)locale;
    // A request without a purpose is a sign-up. The purpose is part of the row's key, so sign-up
    // and recovery codes for one e-mail live side by side and count their attempts separately.
    const std::string kind = purpose.value_or("signup");
    if (!is_email(email) || (kind != "signup" && kind != "recovery")) return std::unexpected(bad_request());
    char code[8];
    // The bound is exclusive, giving 0 to 999999, and the padding keeps six digits: 42 becomes
    // "000042". The buffer holds those six and the terminator.
    std::snprintf(code, sizeof code, "%06u", randombytes_uniform(1'000'000));
    // One row per e-mail and purpose: a new code replaces the previous one, which stops working at
    // once, and the attempt count starts again at zero.
    KS_CHECK(c.db.run(
        "INSERT INTO email_codes(email, purpose, code, expires_at, attempts) VALUES (?1, ?2, ?3, ?4, 0) "
        "ON CONFLICT(email, purpose) DO UPDATE SET code = ?3, expires_at = ?4, attempts = 0",
        {T(email), T(kind), T(code), I(c.now + kMailCodeLifeMs)}));
    c.st.print("stand-in: code for " + email + ": " + code);
    return no_content();
}

// Checks a mailed code; wrong codes count towards a limit.
Checked<void> check_code(Ctx& c, std::string_view email, std::string_view purpose, std::string_view code) {
    KS_TRY(row,
           c.db.row("SELECT code, expires_at, attempts FROM email_codes WHERE email = ?1 AND purpose = ?2",
                    {T(email), T(purpose)}));
    // A code still works in the very millisecond it expires, since the comparison is strict. A
    // missing code and an expired one get the same answer.
    if (!row || row->i(1) < c.now) return std::unexpected(refuse(400, "invalid_code"));
    // Comes before the comparison, so once the limit is reached even the right code is refused
    // until a new one is requested.
    if (row->i(2) >= kMailCodeAttempts) return std::unexpected(refuse(429, "rate_limited"));
    const std::string stored = row->s(0);
    // sodium_memcmp reads code.size() bytes from both sides, so the lengths must be equal before
    // it runs. It takes the same time wherever the first difference lies.
    if (stored.size() != code.size() || sodium_memcmp(stored.data(), code.data(), code.size()) != 0) {
        KS_CHECK(c.db.run("UPDATE email_codes SET attempts = attempts + 1 WHERE email = ?1 AND purpose = ?2",
                          {T(email), T(purpose)}));
        return std::unexpected(refuse(400, "invalid_code"));
    }
    // A match does not use the code up. That lets email_code_check confirm it first and
    // create_account accept it again; the handlers that act on the code delete the row themselves.
    return {};
}

Answer email_code_check(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(code, get_text(body, "code"));
    KS_CHECK(check_code(c, email, "signup", code));
    return no_content();
}

// Echo drift: what a hostile service changes in an account record it answers with.
void drift(Ctx& c, std::string_view where, OJson& account) {
    const Json* m = c.st.mode("echo_drift");
    // Callers name the place they answer from: "creation", "recovery" or "keyset". A mode without
    // "in" means creation. The change is made to the JSON alone, after the database write, so the
    // stored record stays correct.
    if (!m || m->value("in", std::string("creation")) != where) return;
    const std::string what = m->value("what", std::string("keyset-byte"));
    if (what == "id") {
        account["id"] = id_text(random_id());
    } else if (what == "version+1" || what == "version-1") {
        const std::uint64_t v = account["keysetVersion"].get<std::uint64_t>();
        account["keysetVersion"] = what == "version+1" ? v + 1 : v - 1;
    } else if (what == "keyset-byte" || what == "keyset-extra") {
        // Works on the decoded bytes so that the result is still valid base64. For a keyset of 100
        // bytes, "keyset-byte" flips the lowest bit of byte 50 and keeps the length, while
        // "keyset-extra" makes it 101 bytes.
        Bytes keyset = *from_b64(account["keyset"].get<std::string>());
        if (what == "keyset-byte")
            keyset[keyset.size() / 2] ^= 0x01;
        else
            keyset.push_back(0);
        account["keyset"] = b64(keyset);
    } else if (what == "salt") {
        account["kdf"]["salt"] = b64(random_bytes(16));
    } else if (what == "keys") {
        account["signingPublicKey"] = b64(random_bytes(32));
    }
}

Answer create_account(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(code, get_text(body, "code"));
    KS_TRY(locale, get_text(body, "locale"));
    KS_TRY(id, get_id(body, "accountId"));
    KS_TRY(kdf, read_kdf(body));
    KS_TRY(login_pk, get_key32(body, "loginPublicKey"));
    KS_TRY(login_sig, get_signature(body, "loginKeySignature"));
    KS_TRY(keyset, get_bytes(body, "keyset"));
    KS_TRY(enc_pk, get_key32(body, "encryptionPublicKey"));
    KS_TRY(sign_pk, get_key32(body, "signingPublicKey"));
    KS_TRY(identity_sig, get_signature(body, "identitySignature"));
    KS_TRY(device, read_device(body));
    KS_TRY(recovery_obj, get_object(body, "recovery"));
    KS_TRY(recovery, read_recovery(*recovery_obj));
    if (!is_email(email) || keyset.size() <= 24) return std::unexpected(bad_request());
    // A new account starts at keyset version 1, the same 1 the INSERT below writes as a literal.
    // Changing one without the other would store a version the signature does not cover.
    KS_CHECK(verify_login_key(id, 1, login_pk, login_sig));
    if (!vault::verify_identity(id, vault::kFirstIdentityEpoch, enc_pk, sign_pk, identity_sig)) {
        return std::unexpected(bad_request());
    }
    KS_CHECK(verify_recovery_key(id, vault::kFirstIdentityEpoch, recovery));
    // Comes after the signature checks, so a request with bad key material does not cost an
    // attempt. It also comes before the lookup by e-mail, so "account_exists" is told only to
    // someone who has the mailed code.
    KS_CHECK(check_code(c, email, "signup", code));
    KS_TRY(by_email, load_account_by_email(c, email));
    if (by_email) return std::unexpected(refuse(409, "account_exists"));
    KS_TRY(by_id, c.db.row("SELECT 1 FROM accounts WHERE id = ?1", {B(id)}));
    if (by_id) return std::unexpected(refuse(409, "already_exists"));
    // The code is used up only when both uniqueness checks have passed; after a 409 it can be sent
    // again with another account id.
    KS_CHECK(c.db.run("DELETE FROM email_codes WHERE email = ?1 AND purpose = 'signup'", {T(email)}));
    // The identity epoch is written as a literal 1, while the signatures above are checked against
    // kFirstIdentityEpoch, so the two must stay equal.
    KS_CHECK(c.db.run(
        "INSERT INTO accounts(id, email, locale, kdf_salt, memory_kib, iterations, parallelism, "
        "keyset_version, keyset, "
        "identity_epoch, enc_pk, sign_pk, identity_sig, login_pk, recovery_pk, recovery_keyset, "
        "recovery_sig, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, 1, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        {B(id), T(email), T(locale), B(kdf.salt), I(kdf.memory_kib), I(kdf.iterations), I(kdf.parallelism),
         B(keyset), B(enc_pk), B(sign_pk), B(identity_sig), B(login_pk), B(recovery.public_key),
         B(recovery.keyset), B(recovery.signature), I(c.now)}));
    KS_CHECK(insert_device(c, id, device));
    KS_TRY(out, signed_in(c, id, device.id));
    drift(c, "creation", out["account"]);
    return json_answer(out);
}

// The account of a recovery request whose proof checks out; 401 otherwise.
Checked<Account> recovery_account(Ctx& c, const Json& body, vault::RecoveryStep step, const Device* device) {
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(challenge, get_bytes(body, "challenge"));
    KS_TRY(sig, get_signature(body, "signature"));
    // The challenge is tied to the e-mail and the "recovery" purpose, so one issued for login is
    // not asked for here. As in login, it is judged together with the account lookup.
    KS_TRY(fresh, take_challenge(c, challenge, "recovery", email, std::nullopt, std::nullopt));
    KS_TRY(account, load_account_by_email(c, email));
    if (!fresh || !account) return std::unexpected(invalid_credentials());
    // The step goes into the transcript, so each of the three recovery requests needs its own
    // signature. Completion also passes the new device, which ties the proof to that device id and
    // key; the other steps pass none.
    const auto t = device ? vault::recovery_proof_transcript(bytes_text(challenge), account->id, step,
                                                             device->id, device->public_key)
                          : vault::recovery_proof_transcript(bytes_text(challenge), account->id, step);
    if (!verify(account->recovery_pk, t, sig)) return std::unexpected(invalid_credentials());
    return std::move(*account);
}

Answer recovery_start(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(email, get_text(body, "email"));
    KS_TRY(code, get_text(body, "code"));
    // Starting needs both the mailed code and the recovery key's signature. The later steps ask
    // for the signature alone.
    KS_CHECK(check_code(c, email, "recovery", code));
    KS_TRY(account, recovery_account(c, body, vault::RecoveryStep::Start, nullptr));
    // Deleted only after the signature has passed too, so a failed proof leaves the code usable.
    KS_CHECK(c.db.run("DELETE FROM email_codes WHERE email = ?1 AND purpose = 'recovery'", {T(email)}));
    // Keeps at most one recovery pending per account through this handler, which ready_recovery
    // counts on when it reads a single row. Starting again also starts the wait again.
    KS_CHECK(c.db.run("UPDATE recoveries SET state = 'replaced' WHERE account_id = ?1 AND state = 'pending'",
                      {B(account.id)}));
    const std::int64_t available = c.now + c.st.recovery_delay_ms;
    KS_CHECK(
        c.db.run("INSERT INTO recoveries(id, account_id, created_at, available_at, state) "
                 "VALUES (?1, ?2, ?3, ?4, 'pending')",
                 {B(random_id()), B(account.id), I(c.now), I(available)}));
    KS_CHECK(feed(c, account.id, "changed", "recovery"));
    return json_answer(OJson{{"availableAt", time_text(available)}});
}

// The pending recovery that may complete now: 404 "no_recovery" or 409 "recovery_waiting".
Checked<Bytes> ready_recovery(Ctx& c, const Account& account) {
    KS_TRY(r, c.db.row("SELECT id, available_at FROM recoveries WHERE account_id = ?1 AND state = 'pending'",
                       {B(account.id)}));
    if (!r) return std::unexpected(refuse(404, "no_recovery"));
    // With a start at 5000 and a delay of 1000, a request at 5999 is told to wait and one at 6000
    // goes through.
    if (r->i(1) > c.now) return std::unexpected(refuse(409, "recovery_waiting"));
    return r->b(0);
}

Answer recovery_keyset(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    // The same proof and waiting time as completion, but nothing is written to the account or the
    // recovery, so the client can fetch the keyset and then complete with a fresh challenge.
    KS_TRY(account, recovery_account(c, body, vault::RecoveryStep::Keyset, nullptr));
    KS_TRY(recovery, ready_recovery(c, account));
    OJson out = OJson::object();
    OJson acc = account_json(c, account);
    if (const Json* m = c.st.mode("weak_kdf");
        m && m->value("in", std::string("prelogin")) == "recovery-keyset") {
        acc["kdf"]["memoryKib"] = m->value("memoryKib", 19455u);
    }
    out["account"] = std::move(acc);
    out["recoveryKeyset"] = b64(account.recovery_keyset);
    return json_answer(out);
}

// Replaces the login key, keyset and recovery material in one go and leaves this device as the one
// still signed in. The whole body is parsed before the challenge is taken, so a malformed request
// does not reach it.
Answer recovery_complete(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(device, read_device(body));
    KS_TRY(kdf, read_kdf(body));
    KS_TRY(version, get_u64(body, "keysetVersion"));
    KS_TRY(keyset, get_bytes(body, "keyset"));
    KS_TRY(login_pk, get_key32(body, "loginPublicKey"));
    KS_TRY(login_sig, get_signature(body, "loginKeySignature"));
    KS_TRY(recovery_obj, get_object(body, "recovery"));
    KS_TRY(material, read_recovery(*recovery_obj));
    if (keyset.size() <= 24) return std::unexpected(bad_request());
    KS_TRY(account, recovery_account(c, body, vault::RecoveryStep::Complete, &device));
    KS_TRY(recovery, ready_recovery(c, account));
    // Only the direct successor is accepted: with version 3 stored, 4 passes, while 3 and 5 get a
    // 409. The client therefore has to have built on the keyset the service holds now.
    if (version != account.keyset_version + 1) return std::unexpected(refuse(409, "version_conflict"));
    KS_CHECK(verify_login_key(account.id, version, login_pk, login_sig));
    // Uses the stored identity epoch, because a recovery keeps the account's identity keys and the
    // UPDATE below leaves them and the epoch alone.
    KS_CHECK(verify_recovery_key(account.id, account.identity_epoch, material));
    KS_CHECK(c.db.run(
        "UPDATE accounts SET kdf_salt = ?2, memory_kib = ?3, iterations = ?4, parallelism = ?5, "
        "keyset_version = ?6, keyset = ?7, login_pk = ?8, recovery_pk = ?9, recovery_keyset = ?10, "
        "recovery_sig = ?11 WHERE id = ?1",
        {B(account.id), B(kdf.salt), I(kdf.memory_kib), I(kdf.iterations), I(kdf.parallelism), I(version),
         B(keyset), B(login_pk), B(material.public_key), B(material.keyset), B(material.signature)}));
    KS_CHECK(c.db.run("UPDATE recoveries SET state = 'completed' WHERE id = ?1", {recovery}));
    KS_CHECK(insert_device(c, account.id, device));
    // The old keys are gone: every other device of the account signs in again, and until then
    // its session renewal answers "device_revoked".
    KS_CHECK(c.db.run(
        "UPDATE devices SET revoked_at = ?3 WHERE account_id = ?1 AND id != ?2 AND revoked_at IS NULL",
        {B(account.id), B(device.id), I(c.now)}));
    // sessions() looks at revoked_at when a session is renewed, but sessions already open are rows
    // of their own and have to be deleted separately. This device is left out of both statements.
    KS_CHECK(c.db.run("DELETE FROM sessions WHERE account_id = ?1 AND device_id != ?2",
                      {B(account.id), B(device.id)}));
    KS_CHECK(devices_changed(c, account.id));
    KS_TRY(out, signed_in(c, account.id, device.id));
    drift(c, "recovery", out["account"]);
    return json_answer(out);
}

Answer recovery_cancel(Ctx& c) {
    KS_TRY(s, require_session(c));
    // Cancelling needs no fields, so an empty body is read as an empty object; any other body
    // still has to parse.
    KS_TRY(body, parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body)));
    (void)body;
    KS_CHECK(c.db.run("UPDATE recoveries SET state = 'cancelled' WHERE account_id = ?1 AND state = 'pending'",
                      {B(s.account_id)}));
    // Reads the row count of the UPDATE just above, so no other statement may come between them.
    // Zero means nothing was pending, and then no feed row is written.
    if (c.db.changes() == 0) return std::unexpected(not_found());
    KS_CHECK(feed(c, s.account_id, "changed", "recovery"));
    return no_content();
}

Answer reauth_challenge(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    (void)body;
    // Tied to the device and to the digest of the session token; reauth passes the same two
    // values, so the challenge belongs to this session and not to another one of the same device.
    KS_TRY(ch, new_challenge(c, "reauth", std::nullopt, s.device_id, s.token_digest));
    return json_answer(OJson{{"challenge", b64(ch)}});
}

// Proves the login key again inside an open session. The account and device in the transcript come
// from the session, not from the body.
Answer reauth(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(challenge, get_bytes(body, "challenge"));
    KS_TRY(sig, get_signature(body, "signature"));
    KS_TRY(fresh, take_challenge(c, challenge, "reauth", std::nullopt, s.device_id, s.token_digest));
    KS_TRY(account, load_account(c, s.account_id));
    if (!fresh || !account) return std::unexpected(invalid_credentials());
    const auto t = vault::reauth_transcript(bytes_text(challenge), s.account_id, s.device_id);
    if (!verify(account->login_pk, t, sig)) return std::unexpected(invalid_credentials());
    // Marks this one session, found by its token digest, and clears the used flag so that the new
    // proof counts afresh.
    KS_CHECK(c.db.run("UPDATE sessions SET reauth_at = ?2, reauth_used = 0 WHERE token = ?1",
                      {s.token_digest, I(c.now)}));
    return no_content();
}

}  // namespace

// Declared here because the router below calls it before its definition, which lies outside the
// unnamed namespace.
Answer keyset_upload(Ctx& c);

// matched tells the caller whether a route was found, which the answer alone cannot:
// recovery_cancel also returns not_found, but with matched left true. Paths are compared whole and
// without a leading slash.
Answer route_auth(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& p = c.path;
    if (m == "POST" && p == "v1/auth/prelogin") return prelogin(c);
    if (m == "POST" && p == "v1/auth/challenges") return challenges(c);
    if (m == "POST" && p == "v1/auth/login") return login(c);
    if (m == "POST" && p == "v1/auth/sessions") return sessions(c);
    if (m == "POST" && p == "v1/auth/email-codes") return email_codes(c);
    if (m == "POST" && p == "v1/auth/email-codes/check") return email_code_check(c);
    if (m == "POST" && p == "v1/auth/challenges/reauth") return reauth_challenge(c);
    if (m == "POST" && p == "v1/auth/reauth") return reauth(c);
    if (m == "POST" && p == "v1/account") return create_account(c);
    if (m == "POST" && p == "v1/account/recovery") return recovery_start(c);
    if (m == "POST" && p == "v1/account/recovery/keyset") return recovery_keyset(c);
    if (m == "POST" && p == "v1/account/recovery/complete") return recovery_complete(c);
    if (m == "POST" && p == "v1/account/recovery/cancel") return recovery_cancel(c);
    if (m == "PUT" && p == "v1/account/keyset") return keyset_upload(c);
    matched = false;
    return std::unexpected(not_found());
}

// Shared with the keyset change of the account endpoints.
Answer keyset_upload(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(kdf, read_kdf(body));
    KS_TRY(version, get_u64(body, "keysetVersion"));
    KS_TRY(keyset, get_bytes(body, "keyset"));
    KS_TRY(login_pk, get_key32(body, "loginPublicKey"));
    KS_TRY(login_sig, get_signature(body, "loginKeySignature"));
    if (keyset.size() <= 24) return std::unexpected(bad_request());
    // Checked against the version the client claims; the comparison with the stored version
    // follows further down. Both are needed, since a valid signature may be for an old version.
    KS_CHECK(verify_login_key(s.account_id, version, login_pk, login_sig));
    KS_TRY(account, load_account(c, s.account_id));
    if (!account) return std::unexpected(refuse(401, "unauthorized"));
    // Asked for only once the body and the signature have passed, so an upload that fails there
    // never gets this far.
    KS_CHECK(require_reauth(c));
    if (version != account->keyset_version + 1) return std::unexpected(refuse(409, "version_conflict"));
    // The recovery key, recovery keyset and identity columns are left out, so a recovery key made
    // earlier keeps working after the keyset changes.
    KS_CHECK(
        c.db.run("UPDATE accounts SET kdf_salt = ?2, memory_kib = ?3, iterations = ?4, parallelism = ?5, "
                 "keyset_version = ?6, keyset = ?7, login_pk = ?8 WHERE id = ?1",
                 {B(s.account_id), B(kdf.salt), I(kdf.memory_kib), I(kdf.iterations), I(kdf.parallelism),
                  I(version), B(keyset), B(login_pk)}));
    // Every device of the account reads the record again; the others hear a signal.
    KS_CHECK(feed(c, s.account_id, "changed", "account"));
    // Loaded again so that the answer shows the row as stored, with the new version and keyset,
    // and not the copy read before the UPDATE.
    KS_TRY(updated, load_account(c, s.account_id));
    OJson out = account_json(c, *updated);
    drift(c, "keyset", out);
    return json_answer(out);
}

// Shared with the account endpoints.
Checked<void> verify_recovery_material(Ctx& c, const IdBytes& account, std::uint64_t identity_epoch,
                                       const Json& body, Bytes& public_key, Bytes& keyset, Bytes& signature) {
    (void)c;
    KS_TRY(r, read_recovery(body));
    KS_CHECK(verify_recovery_key(account, identity_epoch, r));
    // The outputs are written only after the signature has passed; on a refusal the caller's three
    // buffers keep what they held.
    public_key.assign(r.public_key.begin(), r.public_key.end());
    keyset = r.keyset;
    signature.assign(r.signature.begin(), r.signature.end());
    return {};
}

}  // namespace kestrava::standin
