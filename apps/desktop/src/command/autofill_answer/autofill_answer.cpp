/*
 * Builds the answer to a waiting request from one stored login and sends it through that request's
 * own reply channel. answer_pending_autofill takes the request out of its slot and passes it to
 * answer_autofill_with_item, which settles the kind and runs build_answer inside the vault's
 * with_unlocked. A passkey goes on to passkey_answer, which signs and, if the counter moved, saves
 * the item before an answer exists. A failure at any step leaves the answer empty, so nothing is
 * sent and the request goes back into its slot.
 */
#include "command/autofill_answer/autofill_answer.hpp"

#include <algorithm>
#include <span>

#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/passkey/passkey.hpp"
#include "kestrava/vault/totp/totp.hpp"

namespace kestrava::command::autofill_answer {

namespace {

using vault::SecretBytes;
using vault::SecretString;

SecretString encoded(std::span<const std::uint8_t> bytes) {
    std::string text = vault::base64_encode(bytes);
    SecretString out(text);
    std::fill(text.begin(), text.end(), '\0');
    return out;
}

SecretString wall_clock_code(const vault::TotpRecord& record) {
    auto code = vault::totp_code(record);
    SecretString out(code.code);
    std::fill(code.code.begin(), code.code.end(), '\0');
    return out;
}

// Ranges of different lengths compare unequal, so an id that is only the beginning of another does
// not match.
bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a, b);
}

// The first passkey of the login for the relying party, limited to the accepted ids when any
// of them decoded.
vault::Passkey* matching_passkey(vault::Login& login, const PasskeyAsk& ask,
                                 const std::vector<SecretBytes>& allowed) {
    // The login's order decides, not the order of the accepted ids: with passkeys A and B for the
    // same party and accepted ids B, A, the result is A. The pointer leads into the login itself,
    // so a counter raised through it is part of the item that gets saved.
    for (auto& passkey : login.passkeys) {
        if (std::string_view(passkey.rp_id) != ask.rp_id) continue;
        if (allowed.empty()) return &passkey;
        for (const auto& id : allowed)
            if (same_bytes(id, passkey.credential_id)) return &passkey;
    }
    return nullptr;
}

// Signs for the passkey part; the raised counter is written before the answer may leave.
std::optional<AutofillAnswer> passkey_answer(vault::db::OpenVault& open, vault::Item& item,
                                             vault::Login& login, const PasskeyAsk& ask,
                                             const AnswerServices& services) {
    const auto hash = vault::base64_decode(ask.client_data_hash);
    // The fixed-size span made below needs exactly 32 bytes; any other length would be undefined
    // behaviour there.
    if (!hash || hash->size() != 32) return std::nullopt;
    std::vector<SecretBytes> allowed;
    for (const auto& text : ask.allowed)
        if (auto id = vault::base64_decode(text)) allowed.push_back(std::move(*id));
    vault::Passkey* passkey = matching_passkey(login, ask, allowed);
    if (passkey == nullptr) return std::nullopt;
    // Read before signing, since passkey_sign may change the counter in place. A count going from
    // 7 to 8 leads to a save; one that stays at 0 skips it.
    const std::uint32_t before = passkey->sign_count;
    const std::span<const std::uint8_t, 32> digest(hash->data(), 32);
    auto assertion = vault::passkey_sign(*passkey, digest);
    if (!assertion) return std::nullopt;
    if (passkey->sign_count != before) {
        // A counter that did not reach the disk would be signed again next time, and a relying
        // party may take the repeat for a cloned credential: then nothing is sent.
        const auto saved =
            services.save_item ? services.save_item(open, item) : vault::db::save_item(open, item);
        if (!saved) return std::nullopt;
    }
    PasskeyAnswer answer;
    answer.rp_id = SecretString(std::string_view(passkey->rp_id));
    answer.user_name = SecretString(std::string_view(passkey->user_name));
    answer.user_handle = encoded(passkey->user_handle);
    answer.credential_id = encoded(passkey->credential_id);
    answer.authenticator_data = encoded(assertion->authenticator_data);
    answer.signature = encoded(assertion->signature);
    answer.client_data_hash = encoded(*hash);
    std::ranges::fill(assertion->signature, std::uint8_t{0});
    return AutofillAnswer{std::move(answer)};
}

std::optional<AutofillAnswer> build_answer(vault::db::OpenVault& open, const vault::ItemId& id,
                                           AnswerKind kind, const std::optional<PasskeyAsk>& ask,
                                           const AnswerServices& services) {
    const auto trashed = vault::db::read_trashed_at(open, id);
    // Two layers: the outer one is empty when the read failed, the inner one holds a time when the
    // item is in the trash. Only a successful read with no time goes on.
    if (!trashed || trashed->has_value()) return std::nullopt;
    auto item = vault::db::read_item(open, id);
    if (!item) return std::nullopt;
    // Points into the item just read, so passkey_answer can change the login and save the same
    // item with the change in it.
    auto* login = std::get_if<vault::Login>(&item->content);
    if (login == nullptr) return std::nullopt;
    switch (kind) {
        case AnswerKind::Password:
            return AutofillAnswer{PasswordAnswer{login->username, login->password}};
        case AnswerKind::Passkey:
            // Reading ask without a check relies on answer_kind, which gives Passkey only when the
            // request carries a passkey part.
            return passkey_answer(open, *item, *login, *ask, services);
        case AnswerKind::Code:
            if (!login->totp) return std::nullopt;
            return AutofillAnswer{CodeAnswer{services.code_now ? services.code_now(*login->totp)
                                                               : wall_clock_code(*login->totp)}};
    }
    return std::nullopt;
}

}  // namespace

// A request with both the code flag and a passkey part counts as a code request; with neither it
// asks for the password.
AnswerKind answer_kind(const AutofillRequest& request) {
    if (request.code) return AnswerKind::Code;
    if (request.passkey) return AnswerKind::Passkey;
    return AnswerKind::Password;
}

bool answer_autofill_with_item(const AutofillRequest& request, const vault::ItemId& item,
                               const AnswerServices& services) {
    const AnswerKind kind = answer_kind(request);
    const std::optional<PasskeyAsk> ask = kind == AnswerKind::Passkey ? request.passkey : std::nullopt;
    if (services.vault == nullptr || !services.vault->holds_unlocked()) return false;
    std::optional<AutofillAnswer> answer;
    (void)services.vault->with_unlocked([&](vault::db::OpenVault& open) -> vault::db::VaultResult<void> {
        answer = build_answer(open, item, kind, ask, services);
        return {};
    });
    // Called once with_unlocked has returned, for every kind and also when no answer was built.
    if (services.notify_vault_changed) services.notify_vault_changed();
    if (!answer || !request.reply) return false;
    return request.reply->send(std::move(*answer));
}

PendingOutcome answer_pending_autofill(PendingAutofill& pending, const vault::ItemId& item,
                                       const AnswerServices& services) {
    if (!pending.request) return PendingOutcome::NoneWaited;
    AutofillRequest request = std::move(*pending.request);
    // Moving the value out leaves the optional engaged, so it is cleared by hand. With the slot
    // empty during the answer, a hook that comes back here gets NoneWaited instead of answering
    // the same request twice.
    pending.request.reset();
    if (answer_autofill_with_item(request, item, services)) return PendingOutcome::Answered;
    // A send that failed also ends here. A passkey counter saved before it stays raised, and the
    // next try signs from that value.
    pending.request = std::move(request);
    return PendingOutcome::PutBack;
}

}  // namespace kestrava::command::autofill_answer
