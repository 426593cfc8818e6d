// People's identities, trust on first use, and the e-mail rules.
#include "kestrava/sync/sharing/people.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "kestrava/sync/client/fan_out.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/trust_rows.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;

namespace {

using detail::vault_failure;

// Marks the one "contacts" record as pending, whichever person in it changed. check_contact_keys
// calls it after the contact is stored, so no change is queued for a write that failed.
vault::db::VaultResult<void> queue_contacts(OpenVault& vault) {
    return vault::db::queue_pending_change(vault.connection, vault::db::PendingTarget::record("contacts"));
}

}  // namespace

// Accepts an answer only when the signature in it verifies over the id, epoch and both public
// keys. The signing key comes from the same answer, so a pass shows that the bundle belongs
// together, not that it is the key seen before; check_contact_keys compares it with the stored
// one.
SyncResult<CheckedPerson> verify_key_bundle(const PersonJson& p) {
    CheckedPerson out;
    vault::Signature signature{};
    if (!copy_exact_bytes(p.encryption_public_key, out.encryption_public_key) ||
        !copy_exact_bytes(p.signing_public_key, out.signing_public_key) ||
        !copy_exact_bytes(p.identity_signature, signature))
        return std::unexpected(SyncError::invalid_response());
    const auto transcript =
        vault::identity_transcript(p.id, p.identity_epoch, out.encryption_public_key, out.signing_public_key);
    if (!vault::ed25519_verify(out.signing_public_key, transcript, signature))
        return std::unexpected(SyncError::invalid_response());
    // The transcript covers id, epoch and the two keys. The e-mail, name, avatar version and
    // deleted flag are carried over as the service reports them.
    out.id = p.id;
    out.email = p.email;
    out.name = p.name;
    out.avatar_version = p.avatar_version;
    out.identity_epoch = p.identity_epoch;
    out.deleted = p.deleted;
    // A deleted person or a blank address gives nothing to compare, so check_contact_keys then
    // keeps the stored e-mail instead of overwriting it.
    out.email_comparable = !p.deleted && !p.email.empty();
    return out;
}

// Trust on first use: the first keys seen for an id are stored as the contact's own and this
// function does not replace them later. Different keys go into the contact's `changed` field
// beside the old ones, and the caller learns of them through KeyTrust::Changed, which is a normal
// result and not an error.
SyncResult<KeyTrust> check_contact_keys(OpenVault& vault, const CheckedPerson& person) {
    if (person.id == vault.account.id) return KeyTrust::Known;
    auto row = vault::db::read_contact(vault, person.id);
    if (!row) return vault_failure(std::move(row.error()));
    if (!*row) {
        vault::db::Contact fresh;
        fresh.id = person.id;
        fresh.email = person.email;
        fresh.identity_epoch = person.identity_epoch;
        fresh.encryption_public_key = person.encryption_public_key;
        fresh.signing_public_key = person.signing_public_key;
        if (auto s = vault::db::store_contact(vault, fresh); !s) return vault_failure(s.error());
        if (auto q = queue_contacts(vault); !q) return vault_failure(q.error());
        return KeyTrust::New;
    }
    vault::db::Contact contact = std::move(**row);
    const bool email_differs = person.email_comparable && contact.email != person.email;
    // Only the two keys decide whether the identity is the same; the epoch takes no part.
    if (contact.encryption_public_key == person.encryption_public_key &&
        contact.signing_public_key == person.signing_public_key) {
        if (!contact.changed && !email_differs) return KeyTrust::Known;
        // The stored keys are back in use, so a change noted earlier is dropped. Dropping it is
        // stored but not queued; only a new e-mail address queues the contacts record.
        contact.changed.reset();
        if (email_differs) contact.email = person.email;
        if (auto s = vault::db::store_contact(vault, contact); !s) return vault_failure(s.error());
        if (email_differs)
            if (auto q = queue_contacts(vault); !q) return vault_failure(q.error());
        return KeyTrust::Known;
    }
    const vault::db::ChangedKeys seen{person.identity_epoch, person.encryption_public_key,
                                      person.signing_public_key};
    // These changed keys are already on record, so nothing is written again. A further, different
    // set replaces the one noted before.
    if (contact.changed == seen) return KeyTrust::Changed;
    contact.changed = seen;
    if (auto s = vault::db::store_contact(vault, contact); !s) return vault_failure(s.error());
    return KeyTrust::Changed;
}

SyncResult<PersonJson> read_person_response(const Request& request) {
    auto answer = read_json_response<PersonResponse>(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->person);
}

namespace {

// One person's request: the checked person, nothing when the person is skipped, or the failure.
SyncResult<std::optional<CheckedPerson>> ask_person_keys(const ServiceClient& client, std::string_view token,
                                                         const IdBytes& id) {
    auto request = authorized_request(client, Method::Get, "v1/users/" + uuid_text(id), token);
    if (!request) return std::unexpected(std::move(request.error()));
    auto person = read_person_response(*request);
    if (!person) {
        const auto& e = person.error();
        // A 404 or an unreadable answer concerns this one person and skips them. Other failures,
        // such as a status 500 or a failed connection, are handed back and end the whole fetch.
        if ((e.kind() == SyncError::Api && e.status() == 404) || e.kind() == SyncError::InvalidResponse)
            return std::nullopt;
        return std::unexpected(std::move(person.error()));
    }
    auto checked = verify_key_bundle(*person);
    // A bundle can verify and still belong to someone else, so the id must be the one asked for.
    // Without this check, keys fetched for one person could be recorded for another.
    if (!checked || checked->id != id) return std::nullopt;
    return std::move(*checked);
}

}  // namespace

// Learns the keys of those in `people` who have no stored signing key, and adds the ones recorded
// for the first time to `first_seen`, which may be null. People already known are not asked about
// again, so a change in their keys is not noticed here.
SyncResult<void> fetch_user_keys(vault::db::SharedVault& vault, const ServiceClient& client,
                                 std::string_view token, const std::set<IdBytes>& people,
                                 std::set<IdBytes>* first_seen) {
    // The lock is held for this read and again for each record below, but not while the requests
    // run.
    auto known = vault.with_unlocked([](OpenVault& v) { return load_contacts_by_id(v); });
    if (!known) return vault_failure(std::move(known.error()));
    std::vector<IdBytes> unknown;
    for (const auto& id : people)
        if (!known->signing.contains(id)) unknown.push_back(id);
    if (unknown.empty()) return {};

    // Each request writes to its own slot, so the tasks share no element and the answers keep the
    // order of `unknown`. The outer optional is empty until its task has run; the loop below
    // dereferences it and so relies on run_fanned_out finishing every index first.
    std::vector<std::optional<SyncResult<std::optional<CheckedPerson>>>> outcomes(unknown.size());
    run_fanned_out(unknown.size(), kFanOut,
                   [&](std::size_t i) { outcomes[i] = ask_person_keys(client, token, unknown[i]); });
    // Taken in the set's order whatever order the answers came in: the first failure ends the
    // call and the people after it stay unrecorded.
    for (auto& outcome : outcomes) {
        if (!*outcome) return std::unexpected(std::move(outcome->error()));
        if (!**outcome) continue;
        // Two results are nested: the outer one fails when the vault can't be used, the inner one
        // when check_contact_keys fails. People recorded in earlier rounds stay recorded if a
        // later one fails.
        auto trust = vault.with_unlocked([&](OpenVault& v) -> vault::db::VaultResult<SyncResult<KeyTrust>> {
            return check_contact_keys(v, ***outcome);
        });
        if (!trust) return vault_failure(std::move(trust.error()));
        if (!*trust) return std::unexpected(std::move(trust->error()));
        if (first_seen && **trust == KeyTrust::New) first_seen->insert((***outcome).id);
    }
    return {};
}

bool looks_like_email(std::string_view text) {
    const auto u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // Steps by code point rather than by UTF-16 unit, so a character made of a surrogate pair is
    // read whole.
    for (std::int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        if (vault::is_unicode_white_space(static_cast<char32_t>(u.char32At(i)))) return false;
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const auto domain = text.substr(at + 1);
    if (domain.find('@') != std::string_view::npos) return false;
    const auto dot = domain.find('.');
    return dot != std::string_view::npos && dot != 0 && dot + 1 != domain.size();
}

std::string normalize_email(std::string_view text) {
    const auto trimmed = vault::trim_white_space(text);
    auto u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
    // The root locale makes the result the same on every device. Under Turkish rules, for example,
    // "I" would become a dotless "ı" and equal addresses would no longer match.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

SyncResult<CheckedPerson> lookup_users(const ServiceClient& client, std::string_view token,
                                       std::string_view email) {
    // Encoding keeps characters such as '+' and '&' part of the address; unencoded, '+' would read
    // as a space and '&' would start another parameter.
    auto request =
        authorized_request(client, Method::Get, "v1/users/lookup?email=" + form_urlencode(email), token);
    if (!request) return std::unexpected(std::move(request.error()));
    auto person = read_person_response(*request);
    if (!person) return std::unexpected(std::move(person.error()));
    auto checked = verify_key_bundle(*person);
    if (!checked) return checked;
    // Someone else's record for the address typed would be trusted under that address.
    if (normalize_email(checked->email) != normalize_email(email))
        return std::unexpected(SyncError::invalid_response());
    return checked;
}

SyncResult<FoundPerson> find_people(vault::db::SharedVault& vault, const ServiceClient& client,
                                    std::string_view token, std::string_view typed) {
    // The request runs before the vault is locked, and spaces around the typed text are dropped
    // first.
    auto person = lookup_users(client, token, vault::trim_white_space(typed));
    if (!person) return std::unexpected(std::move(person.error()));
    auto found = vault.with_unlocked([&](OpenVault& v) -> vault::db::VaultResult<SyncResult<FoundPerson>> {
        // The account can't share with itself. This has to come before check_contact_keys, which
        // answers Known for the account's own id.
        if (person->id == v.account.id)
            return SyncResult<FoundPerson>(std::unexpected(SyncError::api(400, "invalid_grantee")));
        auto trust = check_contact_keys(v, *person);
        if (!trust) return SyncResult<FoundPerson>(std::unexpected(std::move(trust.error())));
        // Unlike fetch_user_keys, a change of keys stops the search here. check_contact_keys has
        // already noted the changed keys by then, so they stay on record although the call fails.
        if (*trust == KeyTrust::Changed)
            return SyncResult<FoundPerson>(std::unexpected(SyncError::keys_changed(person->id)));
        // The account typed this person's address itself.
        if (auto met = note_met(v, person->id); !met)
            return SyncResult<FoundPerson>(std::unexpected(met.error()));
        // Read again after note_met, so that the returned contact carries the new mark along with
        // what was stored before.
        auto row = vault::db::read_contact(v, person->id);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return SyncResult<FoundPerson>(std::unexpected(SyncError::invalid_response()));
        return SyncResult<FoundPerson>(FoundPerson{std::move(**row), *trust == KeyTrust::New});
    });
    if (!found) return vault_failure(std::move(found.error()));
    return std::move(*found);
}

}  // namespace kestrava::sync
