// The sentences of failed and successful sharing and spare-key requests, in both languages.
#include <gtest/gtest.h>

#include "account/call_error.hpp"
#include "locale_guard.hpp"

namespace kestrava::account::spare_key_messages_test {
namespace {

using testing_support::LocaleGuard;

// Checks the wording of sharing errors and of a keeper invitation's result, in English and
// Brazilian Portuguese. Both tests keep their rows in a table and run the whole table once per
// locale. Neither text function takes a language, so the LocaleGuard has to stand before the first
// call of each pass. A row holds its input beside both expected sentences, and the pass picks the
// one to compare.
TEST(SharingErrorTextTable, EveryRowInBothLanguages) {
    struct Case {
        const char* name;
        CallError error;
        const char* en;
        const char* pt;
    };
    // The sentence for codes that have none of their own. Codes have to match whole and in exact
    // case: "rate_limitedX" and "Rate_Limited" expect this pair, so comparing by prefix or
    // ignoring case would give the rate-limit sentence and fail.
    const char* const server_en = "The server refused the request. Try again.";
    const char* const server_pt = "O servidor recusou o pedido. Tente de novo.";
    // Shared by the internal error and the weak password, which gets no sentence of its own in
    // this table.
    const char* const internal_en = "Something went wrong. Try again.";
    const char* const internal_pt = "Algo deu errado. Tente de novo.";
    // The two device-key causes expect the same sentence, so the text does not tell Failed from
    // Unavailable. The loop checks only what is listed: a code given its own sentence needs a row
    // here.
    const Case cases[] = {
        {"offline", CallError::offline(),
         "Couldn't reach the Kestrava server. Check your connection and try again.",
         "Não foi possível falar com o servidor do Kestrava. Confira a conexão e tente de novo."},
        {"device keys failed", CallError::device_keys(CallError::DeviceKeysCause::Failed),
         "The keyring didn't respond. Unlock it and try again.",
         "O chaveiro não respondeu. Desbloqueie-o e tente de novo."},
        {"device keys unavailable", CallError::device_keys(CallError::DeviceKeysCause::Unavailable),
         "The keyring didn't respond. Unlock it and try again.",
         "O chaveiro não respondeu. Desbloqueie-o e tente de novo."},
        {"wrong password", CallError::wrong_password(), "Wrong master password.", "Senha mestra incorreta."},
        {"weak password reads as internal", CallError::weak_password(), internal_en, internal_pt},
        {"internal", CallError::internal(), internal_en, internal_pt},
        {"not synced", CallError::of_code("not_synced"),
         "This item is still on its way to the server. Try again in a moment.",
         "Este item ainda está a caminho do servidor. Tente de novo em instantes."},
        {"rate limited", CallError::of_code("rate_limited"),
         "Too many attempts. Wait a few minutes and try again.",
         "Muitas tentativas. Espere alguns minutos e tente de novo."},
        {"keys changed", CallError::of_code("keys_changed"),
         "This person's keys changed. Check the safety code with them before sharing.",
         "As chaves desta pessoa mudaram. Confira o código de segurança com ela antes de compartilhar."},
        {"invalid grantee", CallError::of_code("invalid_grantee"),
         "This item can't be shared with that account.",
         "Este item não pode ser compartilhado com essa conta."},
        {"invalid request", CallError::of_code("invalid_request"), "Check the e-mail and try again.",
         "Confira o e-mail e tente de novo."},
        {"code unconfirmed", CallError::of_code("code_unconfirmed"),
         "Couldn't confirm the new code. Make another one to be sure.",
         "Não deu para confirmar o código novo. Gere outro para ter certeza."},
        {"too many invitations", CallError::of_code("too_many_invitations"),
         "Too many invitations are waiting on this item. Cancel one before inviting someone else.",
         "Há convites demais esperando neste item. Cancele um antes de convidar outra pessoa."},
        {"removed without code", CallError::of_code("removed_without_code"),
         "The person was removed, but the new code wasn't made. Try again.",
         "A pessoa foi removida, mas o novo código não foi criado. Tente de novo."},
        {"a longer code that starts like a known one", CallError::of_code("rate_limitedX"), server_en,
         server_pt},
        {"a known code in other case", CallError::of_code("Rate_Limited"), server_en, server_pt},
        {"an empty code", CallError::of_code(""), server_en, server_pt},
        {"another code", CallError::of_code("account_exists"), server_en, server_pt},
    };
    for (const char* locale : {"en", "pt-BR"}) {
        LocaleGuard guard(locale);
        // The string_view makes this compare characters; two plain char pointers would be compared
        // by address.
        const bool en = std::string_view(locale) == "en";
        for (const auto& c : cases) {
            // One EXPECT line serves 18 rows in two languages, so a failure needs the locale and
            // the row's name to be traced.
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            EXPECT_EQ(sharing_error_text(c.error), en ? c.en : c.pt);
        }
    }
}

// Builds one person of an access list. A missing name (nullopt) and a name of white space are
// different inputs, and the rows below need both.
sync::PersonGrant grant(std::string email, std::optional<std::string> name, bool owner = false) {
    sync::PersonGrant p;
    p.email = std::move(email);
    p.name = std::move(name);
    p.owner = owner;
    return p;
}

// The outcome's type picks the sentence: an ItemAccess gives "now keeps", a CheckedInvitation
// gives "Invitation sent" or "resent". For an ItemAccess the typed address is looked up in the
// list, and the text shows the first word of the name found, else the listed e-mail, else the
// address as typed.
TEST(KeeperResultText, NamesTheInvitedPersonForEachKeyKind) {
    sync::ItemAccess named;
    // The owner stands first, so taking the first person instead of looking up the address would
    // name Ana. The stray spaces test the cut to one word: "  Beatriz  Lima" has to become
    // "Beatriz".
    named.people = {grant("ana@example.com", "Ana Maria", true), grant("bea@example.com", "  Beatriz  Lima")};
    sync::ItemAccess unnamed;
    unnamed.people = {grant("ana@example.com", "Ana", true), grant("bea@example.com", std::nullopt)};
    sync::ItemAccess blank_name;
    // White space holds no word, so this has to count as no name; otherwise the sentence would
    // start with a gap.
    blank_name.people = {grant("bea@example.com", " \t ")};
    sync::ItemAccess someone_else;
    // Nobody here matches the typed address, which is then shown with its capitals kept.
    someone_else.people = {grant("cid@example.com", "Cid")};
    sync::CheckedInvitation invitation;
    invitation.email = "bea@example.com";
    struct Case {
        const char* name;
        sync::InviteOutcome outcome;
        const char* typed;
        // Changes only the invitation sentences. The "named, account key" row sets it with an
        // ItemAccess and still expects "now keeps".
        bool resent;
        // Chooses between "recovery code" and "account key" in the "now keeps" sentences; the
        // invitation sentences mention neither.
        bool recovery_code;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {"named, recovery code", named, " Bea@Example.com", false, true,
         "Beatriz now keeps your recovery code", "Beatriz agora guarda seu código de recuperação"},
        {"named, account key", named, "bea@example.com", true, false, "Beatriz now keeps your account key",
         "Beatriz agora guarda sua chave da conta"},
        {"unnamed: the listed e-mail", unnamed, "BEA@example.com", false, true,
         "bea@example.com now keeps your recovery code",
         "bea@example.com agora guarda seu código de recuperação"},
        {"unnamed, account key", unnamed, "bea@example.com", false, false,
         "bea@example.com now keeps your account key", "bea@example.com agora guarda sua chave da conta"},
        {"a name of white space only", blank_name, "bea@example.com", false, false,
         "bea@example.com now keeps your account key", "bea@example.com agora guarda sua chave da conta"},
        {"not listed: the address as typed", someone_else, "Bea@Example.com", false, false,
         "Bea@Example.com now keeps your account key", "Bea@Example.com agora guarda sua chave da conta"},
        {"invitation sent", invitation, "Bea@Example.com", false, true, "Invitation sent to Bea@Example.com",
         "Convite enviado para Bea@Example.com"},
        {"invitation resent", invitation, "bea@example.com", true, false,
         "Invitation resent to bea@example.com", "Convite reenviado para bea@example.com"},
    };
    for (const char* locale : {"en", "pt-BR"}) {
        LocaleGuard guard(locale);
        const bool en = std::string_view(locale) == "en";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            EXPECT_EQ(keeper_result_text(c.outcome, c.typed, c.resent, c.recovery_code), en ? c.en : c.pt);
        }
    }
}

}  // namespace
}  // namespace kestrava::account::spare_key_messages_test
