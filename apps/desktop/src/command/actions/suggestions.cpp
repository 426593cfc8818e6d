/*
 * Turns a suggestion row's code into one of the window's hooks, and for the code-link row builds
 * the draft the form opens on. run_suggestion takes the oldest waiting link, code_link_draft fills
 * a login from it, and code_link_uri makes the text for its one-time-code field.
 */
#include "command/actions/suggestions.hpp"

#include <sodium.h>

#include "kestrava/vault/totp/totp.hpp"

namespace kestrava::command::actions {

vault::SecretString code_link_uri(const CodeLink& link) {
    const vault::SecretString& label = link.issuer.empty() ? link.account_name : link.issuer;
    std::string uri = vault::otpauth_uri(link.totp, label);
    vault::SecretString out(uri);
    // Runs after out has read the text, and over the capacity rather than the size, to cover the
    // whole buffer.
    sodium_memzero(uri.data(), uri.capacity());
    return out;
}

vault::Draft code_link_draft(const CodeLink& link, const vault::DraftContext& context) {
    vault::Draft draft = vault::new_draft(vault::kKindLogin, context);
    draft.title = link.issuer;
    vault::set_draft_field(draft, vault::DraftField::Username, link.account_name);
    const vault::SecretString uri = code_link_uri(link);
    vault::set_draft_field(draft, vault::DraftField::Totp, uri);
    return draft;
}

void run_suggestion(std::uint8_t code, const CodeLinkQueue* links, const vault::DraftContext& context,
                    const SuggestionHooks& hooks) {
    // Calling an empty std::function throws, so a hook left unset makes its row do nothing.
    const auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    switch (code) {
        case 0:
            call(hooks.open_new_item_picker);
            return;
        case 1:
            call(hooks.new_generator);
            return;
        case 2:
            call(hooks.open_security_review);
            return;
        default:
            break;
    }
    if (links == nullptr) return;
    // The queue is const here, so the link still waits in it after the form opens.
    std::optional<CodeLink> link = links->oldest();
    if (!link) return;
    if (hooks.open_code_link_form) hooks.open_code_link_form(code_link_draft(*link, context));
}

}  // namespace kestrava::command::actions
