// CallError, its conversion from SyncError and its texts.
#include "account/call_error.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "i18n/translations.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::account {

// A code appears bare here, as in Server(rate_limited), while every other kind gives a fixed name.
// DeviceKeys adds its cause in brackets.
std::string CallError::diagnostic() const {
    switch (kind) {
        case Code:
            return "Server(" + code + ")";
        case Offline:
            return "Offline";
        case DeviceKeys:
            if (cause == DeviceKeysCause::Unavailable) return "DeviceKeys(Unavailable)";
            return cause == DeviceKeysCause::DeviceFile ? "DeviceKeys(DeviceFile)" : "DeviceKeys(Failed)";
        case WeakPassword:
            return "WeakPassword";
        case WrongPassword:
            return "WrongPassword";
        case Internal:
            return "Internal";
        case Unwritable:
            return "Unwritable";
    }
    // The switch has no default, so a compiler that checks enum switches can point out a kind
    // added later; a value outside the enum ends here.
    return "Internal";
}

// Differs from diagnostic() only for a Code, whose text is put in quotes: Server("rate_limited").
std::string CallError::debug_form() const {
    if (kind == Code) return "Server(\"" + code + "\")";
    return diagnostic();
}

// Narrows a sync error to what the texts below can tell apart. Details that the result does not
// carry are printed to stderr here, since callers cannot recover them from the CallError.
CallError map_sync_error(const sync::SyncError& error) {
    switch (error.kind()) {
        case sync::SyncError::Api: {
            auto refused = CallError::of_code(error.code());
            // The wait time is copied separately because of_code receives only the code; this is
            // the one branch that sets it.
            refused.retry_after = error.retry_after();
            return refused;
        }
        case sync::SyncError::Network:
            std::fprintf(stderr, "kestrava: could not reach the server: %s\n", error.text().c_str());
            return CallError::offline();
        case sync::SyncError::KeysChanged:
            return CallError::of_code("keys_changed");
        case sync::SyncError::Vault:
            // A vault file that cannot be written gets its own kind and text. Any other vault
            // error falls through to the default and becomes invalid_response, which none of the
            // tables below lists, so it reads as errors.server.
            if (error.vault_error() && error.vault_error()->unwritable()) {
                std::fprintf(stderr, "kestrava: the vault file cannot be written: %s\n",
                             error.message().c_str());
                return CallError::unwritable();
            }
            [[fallthrough]];
        default:
            std::fprintf(stderr, "kestrava: server error: %s\n", error.message().c_str());
            return CallError::of_code("invalid_response");
    }
}

std::string device_keys_message(CallError::DeviceKeysCause cause) {
    if (cause == CallError::DeviceKeysCause::DeviceFile) return i18n::tr("sync.deviceFileTitle");
    return i18n::tr(cause == CallError::DeviceKeysCause::Unavailable ? "errors.keyringMissing"
                                                                     : "errors.deviceKeysKeyring");
}

namespace {

// The texts both mappings share; none for a Code, which each maps itself.
std::optional<std::string> describe_variant(const CallError& error) {
    // An empty result means only that the error is a Code, and tells the caller to look in its own
    // table. A new kind needs a text here, or it reads as an internal error.
    switch (error.kind) {
        case CallError::Offline:
            return i18n::tr("errors.offline");
        case CallError::DeviceKeys:
            return device_keys_message(error.cause);
        case CallError::WeakPassword: {
            const std::string min = std::to_string(kMinPasswordLength);
            return i18n::tr("errors.weakPassword", {{"min", min}});
        }
        case CallError::WrongPassword:
            return i18n::tr("errors.wrongPassword");
        case CallError::Internal:
            return i18n::tr("errors.internal");
        case CallError::Unwritable:
            return i18n::tr("errors.vaultUnwritable");
        case CallError::Code:
            return std::nullopt;
    }
    return i18n::tr("errors.internal");
}

struct CodeKey {
    std::string_view code;
    std::string_view key;
};

// Scans the table in order and takes the first match. An unlisted code is not an error: it gets
// the general server text, so the service can send new codes without a change here.
std::string describe_code(const std::string& code, std::span<const CodeKey> table) {
    for (const auto& entry : table) {
        if (code == entry.code) return i18n::tr(entry.key);
    }
    return i18n::tr("errors.server");
}

}  // namespace

std::string describe_error(const CallError& error) {
    if (auto text = describe_variant(error)) return *text;
    static constexpr CodeKey kCodes[] = {
        {"rate_limited", "errors.rateLimited"},
        {"code_unconfirmed", "backup.newCodeUnconfirmed"},
    };
    return describe_code(error.code, kCodes);
}

// Same steps as describe_error with a table for signing in and recovery. The table decides the
// wording: invalid_code has its own text here, but through describe_error it would read as
// errors.server.
std::string describe_auth_error(const CallError& error) {
    if (auto text = describe_variant(error)) return *text;
    static constexpr CodeKey kCodes[] = {
        {"no_recovery", "errors.noRecovery"},           {"invalid_code", "errors.invalidCode"},
        {"rate_limited", "errors.rateLimited"},         {"account_exists", "errors.accountExists"},
        {"recovery_waiting", "errors.recoveryWaiting"}, {"invalid_credentials", "errors.invalidCredentials"},
    };
    return describe_code(error.code, kCodes);
}

std::string sharing_error_text(const CallError& error) {
    // This check and the next must come before describe_variant, which would otherwise answer with
    // the password-length text or the text for the particular key cause.
    if (error.kind == CallError::WeakPassword) return i18n::tr("errors.internal");
    // Sharing never asks for a missing keyring: either cause reads as the keyring not answering.
    if (error.kind == CallError::DeviceKeys) return i18n::tr("errors.deviceKeysKeyring");
    if (auto text = describe_variant(error)) return *text;
    static constexpr CodeKey kCodes[] = {
        {"not_synced", "sharing.notSyncedYet"},
        {"rate_limited", "errors.rateLimited"},
        {"keys_changed", "errors.keysChanged"},
        {"invalid_grantee", "errors.cantShare"},
        {"invalid_request", "backup.invalidEmail"},
        {"code_unconfirmed", "backup.newCodeUnconfirmed"},
        {"too_many_invitations", "backup.tooManyInvitations"},
        {"removed_without_code", "backup.removedWithoutCode"},
    };
    return describe_code(error.code, kCodes);
}

namespace {

// The text up to its first Unicode white space, after leading white space; empty when none.
std::string_view first_word_of_name(std::string_view text) {
    // Without this trim, a name with leading white space would stop at its first character and
    // give an empty word.
    text = vault::trim_white_space(text);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence. A stray continuation byte (0x80 to
        // 0xBF) counts as one, so the loop moves forward on malformed text too.
        const std::size_t length = byte < 0x80    ? 1
                                   : byte >= 0xF0 ? 4
                                   : byte >= 0xE0 ? 3
                                   : byte >= 0xC0 ? 2
                                                  : 1;
        // A sequence cut off by the end of the text is not decoded, which would read past the end;
        // the whole trimmed text is returned instead.
        if (i + length > text.size()) break;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. The bytes E3 80 80 start as 3, become 0xC0, then 0x3000, the ideographic space,
        // which ends the word.
        char32_t c = length == 1 ? byte : byte & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // For "Ana Lima" this is reached at i = 3 and gives "Ana". The result is a view into the
        // caller's text and must not outlive it.
        if (vault::is_unicode_white_space(c)) return text.substr(0, i);
        i += length;
    }
    return text;
}

}  // namespace

// An ItemAccess outcome means the person now has access and is named in the text; any other
// outcome is reported as an invitation to the address. recovery_code matters only in the first
// case, resent only in the second.
std::string keeper_result_text(const sync::InviteOutcome& outcome, std::string_view email, bool resent,
                               bool recovery_code) {
    if (const auto* access = std::get_if<sync::ItemAccess>(&outcome)) {
        // Both sides are normalized before comparing, so the typed address can differ in form from
        // the one the service returns.
        const std::string wanted = sync::normalize_email(email);
        std::string name(email);
        const auto match = std::ranges::find_if(access->people, [&](const sync::PersonGrant& p) {
            return sync::normalize_email(p.email) == wanted;
        });
        // The name shown improves step by step: the address as typed, then the address in the
        // matching grant, then the first word of that person's name. A name of white space alone
        // gives an empty word and leaves the address.
        if (match != access->people.end()) {
            name = match->email;
            if (match->name) {
                const std::string_view word = first_word_of_name(*match->name);
                if (!word.empty()) name = std::string(word);
            }
        }
        return i18n::tr(recovery_code ? "backup.sharedWith" : "backup.sharedKeyWith", {{"name", name}});
    }
    return i18n::tr(resent ? "backup.resent" : "backup.invited", {{"email", std::string(email)}});
}

}  // namespace kestrava::account
