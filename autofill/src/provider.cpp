/*
 * Turns the JSON text of one autofill request into the next action, and later into one output line
 * with a status. parse_program_request checks the text and yields a ProgramRequest or nothing;
 * entry_step maps that to asking the user, filling directly or cancelling. The answer to that step
 * goes to a Completion, which keeps the first outcome it is given and ignores the rest. The last
 * two functions stand apart and choose the interface language and its texts.
 */
#include "kestrava/autofill/provider.hpp"

#include <array>

#include "json_members.hpp"
#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::autofill {

namespace {

using vault::JsonTree;
using Kind = JsonTree::Kind;
using Index = JsonTree::Index;

std::optional<Entry> entry_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Entry>, 6> kEntries{{
        {"credential_list", Entry::CredentialList},
        {"passkey_list", Entry::PasskeyList},
        {"code_list", Entry::CodeList},
        {"provide_credential", Entry::ProvideCredential},
        {"provide_without_user_interaction", Entry::ProvideWithoutUserInteraction},
        {"passkey_registration", Entry::PasskeyRegistration},
    }};
    for (const auto& [n, e] : kEntries)
        if (n == name) return e;
    return std::nullopt;
}

// The first call wins: later ones return before touching line or status, so an answer followed by
// a cancel still reports the answer.
void finish(bool& finished, vault::SecretString& line, int& status, vault::SecretString text, int code) {
    if (finished) return;
    finished = true;
    line = std::move(text);
    status = code;
}

vault::SecretString cancel_line(int code) {
    return vault::SecretString("{\"type\":\"cancel\",\"code\":" + std::to_string(code) + "}\n");
}

// Tests for the two refusals instead of listing the credential kinds, so an alternative added to
// Answer counts as a credential unless it is excluded here.
bool credential(const Answer& answer) {
    return !std::holds_alternative<LockedAnswer>(answer) && !std::holds_alternative<CancelledAnswer>(answer);
}

}  // namespace

std::optional<ProgramRequest> parse_program_request(std::string_view text) {
    JsonTree tree;
    const auto root = vault::parse_json(text, tree);
    if (!root || tree.kind(*root) != Kind::Object) return std::nullopt;
    // A repeated member is refused outright, since a lookup by name would have to settle on one of
    // the values.
    for (auto key : {"entry", "sites", "passkey", "code", "item"})
        if (detail::has_duplicate(tree, *root, key)) return std::nullopt;
    ProgramRequest out;
    const Index* entry = tree.find(*root, "entry");
    if (entry == nullptr || tree.kind(*entry) != Kind::String) return std::nullopt;
    const auto e = entry_named(tree.text(*entry));
    if (!e) return std::nullopt;
    out.entry = *e;
    if (const Index* sites = tree.find(*root, "sites"))
        if (!detail::read_strings(tree, *sites, out.sites)) return std::nullopt;
    // Must be a boolean when present; unlike item and passkey, an explicit null is refused.
    if (const Index* code = tree.find(*root, "code")) {
        if (tree.kind(*code) != Kind::Bool) return std::nullopt;
        out.code = tree.boolean(*code);
    }
    if (const Index* item = tree.find(*root, "item"); item != nullptr && tree.kind(*item) != Kind::Null) {
        if (tree.kind(*item) != Kind::String) return std::nullopt;
        out.item = std::string(tree.text(*item));
    }
    // A null passkey counts as absent, but an object must carry both rp_id and client_data_hash as
    // strings; allowed may be missing, which leaves the list empty.
    if (const Index* pk = tree.find(*root, "passkey"); pk != nullptr && tree.kind(*pk) != Kind::Null) {
        if (tree.kind(*pk) != Kind::Object) return std::nullopt;
        for (auto key : {"rp_id", "client_data_hash", "allowed"})
            if (detail::has_duplicate(tree, *pk, key)) return std::nullopt;
        const Index* rp = tree.find(*pk, "rp_id");
        const Index* hash = tree.find(*pk, "client_data_hash");
        if (rp == nullptr || hash == nullptr || tree.kind(*rp) != Kind::String ||
            tree.kind(*hash) != Kind::String)
            return std::nullopt;
        PasskeyAsk ask{std::string(tree.text(*rp)), std::string(tree.text(*hash)), {}};
        if (const Index* allowed = tree.find(*pk, "allowed"))
            if (!detail::read_strings(tree, *allowed, ask.allowed)) return std::nullopt;
        out.passkey = std::move(ask);
    }
    return out;
}

EntryStep entry_step(const ProgramRequest& r) {
    switch (r.entry) {
        case Entry::CredentialList:
            return AskStep{PickRequest{r.sites, std::nullopt, false, std::nullopt}};
        case Entry::PasskeyList:
            return AskStep{PickRequest{r.sites, r.passkey, false, std::nullopt}};
        case Entry::CodeList:
            // Sets code to true whatever the request said, and drops any passkey or item it
            // carried.
            return AskStep{PickRequest{r.sites, std::nullopt, true, std::nullopt}};
        case Entry::ProvideCredential:
            return AskStep{PickRequest{r.sites, r.passkey, r.code, r.item}};
        case Entry::ProvideWithoutUserInteraction:
            // This entry never asks the user, so without an item there is nothing to fill and the
            // step reports that interaction is required.
            if (!r.item) return CancelStep{kInteractionRequired};
            return FillStep{FillRequest{*r.item, r.passkey, r.code}};
        case Entry::PasskeyRegistration:
            return CancelStep{kFailed};
    }
    return CancelStep{kFailed};
}

void Completion::answered_pick(const Answer& answer) {
    if (credential(answer))
        finish(finished_, line_, status_, reply_line(answer), 0);
    else
        cancel(kUserCanceled);
}

// Unlike a refused pick, a locked or cancelled fill is reported as needing interaction, not as the
// user's cancel.
void Completion::answered_fill(const Answer& answer) {
    if (credential(answer))
        finish(finished_, line_, status_, reply_line(answer), 0);
    else
        cancel(kInteractionRequired);
}

void Completion::cancel(int code) {
    finish(finished_, line_, status_, cancel_line(code), 1);
}

std::string program_language(const std::function<const char*(const char*)>& getenv) {
    // The first variable that is set and not empty decides, even when it names another language:
    // LC_ALL=es_ES with LANG=pt_BR gives en.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        if (value == nullptr || *value == '\0') continue;
        const std::string_view v(value);
        // Only the first two letters count, in either case, so pt-PT and pt_BR:en both give pt-BR.
        const bool pt = v.size() >= 2 && (v[0] == 'p' || v[0] == 'P') && (v[1] == 't' || v[1] == 'T');
        return pt ? "pt-BR" : "en";
    }
    return "en";
}

ProgramTexts program_texts(std::string_view language) {
    if (language == "pt-BR")
        return {"Escolher no Kestrava", "Abrindo o Kestrava…", "Abrir de novo",
                "A janela do Kestrava está aberta na frente."};
    return {"Choose in Kestrava", "Opening Kestrava…", "Open again", "Kestrava's window is open in front."};
}

}  // namespace kestrava::autofill
