// The dispatcher of the read requests: status, search, one item, copies and showing the
// application or a page.
#include "kestrava/bridge/dispatch.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>

#include "dispatch_support.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/totp/totp.hpp"
#include "listing.hpp"

namespace kestrava::bridge {
namespace {

using vault::db::OpenVault;
using vault::db::VaultResult;
using namespace detail;

// Counts matches returned, not items looked at.
constexpr std::size_t kSearchLimit = 50;

// The live, non-archived item for `text`, or the failure to answer.
std::expected<vault::Item, BridgeFailure> read_usable_item(const DispatchContext& context,
                                                           std::string_view text) {
    if (!context.vault) return std::unexpected(no_vault(context));
    // Two layers come back: the outer one says whether the vault could be read, the inner optional
    // whether a usable item was found.
    auto read = context.vault->with_unlocked([&](OpenVault& v) { return read_bridge_item(v, text); });
    if (!read) {
        // The vault can lock between the pointer check and this read, so a lock found here gets
        // the same answer as an absent vault.
        if (read.error() == vault::VaultError::Locked) return std::unexpected(no_vault(context));
        return std::unexpected(bridge_failure_of(read.error()));
    }
    // Archived items get the same not_found as missing ones, so the caller cannot tell the two
    // apart.
    if (!*read || (*read)->archived_at) return std::unexpected(failure(FailureCode::not_found));
    return std::move(**read);
}

// Splits at Unicode white space and drops empty pieces, so leading, trailing and doubled spaces
// add no words: "  foo  bar " gives "foo" and "bar". A blank query gives an empty list.
std::vector<std::string> query_words(std::string_view folded) {
    std::vector<std::string> words;
    std::string current;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(folded.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(folded.data()), i, length, c);
        // U8_NEXT gives a negative value for malformed UTF-8. Those bytes stay in the current
        // word, and the test keeps a negative value from being cast to a character.
        if (c >= 0 && vault::is_unicode_white_space(static_cast<char32_t>(c))) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // is gathered.
            current.clear();
        } else {
            current.append(
                folded.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// An item matches when each query word occurs somewhere in its folded text, in any order and also
// inside longer words. With no words the test holds for every item, so a blank query lists the
// first items by title. The query goes through the context's fold, when there is one, before it is
// split.
DispatchOutcome search(const DispatchContext& context, std::string_view query) {
    const auto words = query_words(context.fold ? context.fold(query) : std::string(query));
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto listing = listing_of(context, v);
        if (!listing) return refuse(listing.error());
        payload::Items found;
        // `by_title` holds positions in `items`, so walking it gives title order without sorting
        // for each search.
        for (const std::size_t at : (*listing)->by_title) {
            const ListedItem& item = *(*listing)->items[at];
            const bool matches = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
                return item.folded.find(word) != std::string::npos;
            });
            if (!matches) continue;
            // Tested after the match, so the flag means a further match really exists: exactly 50
            // matches leave it unset, and the 51st sets it and ends the walk.
            if (found.items.size() == kSearchLimit) {
                found.truncated = true;
                break;
            }
            found.items.push_back(item.summary);
        }
        return answer(std::move(found));
    });
}

// The value travels in the follow-up action, and the reply itself is an empty Done. The concealed
// flag goes along with it so that whoever carries out the copy knows which kind of value it holds.
DispatchOutcome copy_field(const DispatchContext& context, const BridgeRequest& request) {
    auto item = read_usable_item(context, request.item.value_or(""));
    if (!item) return refuse(item.error());
    auto value = field_value(*item, request.field);
    if (!value) return refuse(failure(FailureCode::not_found));
    return answer(payload::Done{}, follow_up::Copy{std::move(value->value), value->concealed});
}

DispatchOutcome copy_totp(const DispatchContext& context, const BridgeRequest& request) {
    auto item = read_usable_item(context, request.item.value_or(""));
    if (!item) return refuse(item.error());
    // An item of another kind and a login without a one-time code setup are both answered with
    // not_found.
    const auto* login = std::get_if<vault::Login>(&item->content);
    if (!login || !login->totp) return refuse(failure(FailureCode::not_found));
    auto code = vault::totp_code(*login->totp);
    return answer(payload::Done{}, follow_up::Copy{vault::SecretString(code.code), true});
}

// A page is passed on only for http and https. Text that does not parse, or has another scheme, is
// still answered with Done, but its follow-up carries no page. The page is the text as received,
// not one rebuilt from the parsed parts.
DispatchOutcome show_page(std::string_view text) {
    auto url = vault::parse_url(text);
    follow_up::ShowPage show;
    if (url && (url->scheme == "http" || url->scheme == "https")) show.page = std::string(text);
    return answer(payload::Done{}, std::move(show));
}

}  // namespace

// Turns the vault errors a caller can act on into their own codes; for invalid input the detail
// names the field at fault. Other kinds become a plain internal failure, and their message goes to
// standard error instead of into the answer.
BridgeFailure bridge_failure_of(const vault::VaultError& error) {
    switch (error.kind()) {
        case vault::VaultError::WrongPassword:
            return failure(FailureCode::wrong_password);
        case vault::VaultError::Locked:
            return failure(FailureCode::locked);
        case vault::VaultError::AlreadyExists:
            return failure(FailureCode::vault_exists);
        case vault::VaultError::ItemNotFound:
            return failure(FailureCode::not_found);
        case vault::VaultError::InvalidSecretKey:
            return failure(FailureCode::invalid_input, "secretKey");
        case vault::VaultError::InvalidRecoveryCode:
            return failure(FailureCode::invalid_input, "recoveryCode");
        default:
            break;
    }
    const std::string line = "kestrava: vault error: " + vault::vault_error_message(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return failure(FailureCode::internal);
}

DispatchOutcome dispatch_bridge_request(const DispatchContext& context, const BridgeRequest& request) {
    switch (request.kind) {
        case RequestKind::status: {
            BridgeStatus status;
            // Status is answered without opening the vault, so it works in all three states: a
            // vault in the context means unlocked, otherwise the local-vault flag separates locked
            // from missing.
            status.state = context.vault             ? VaultState::unlocked
                           : context.has_local_vault ? VaultState::locked
                                                     : VaultState::missing;
            status.shortcut = context.shortcut;
            status.light_theme = context.light_theme;
            status.submit_after_fill = context.submit_after_fill;
            return answer(payload::Status{std::move(status)});
        }
        case RequestKind::search:
            return search(context, request.query);
        case RequestKind::get_item: {
            auto item = read_usable_item(context, request.item.value_or(""));
            if (!item) return refuse(item.error());
            // `context.vault` is not null here, since the item read above would have failed
            // without it. This is a second, separate visit to the vault, which may have locked
            // since the first, so Locked is handled again.
            auto icons =
                context.vault->with_unlocked([](OpenVault& v) { return vault::db::list_site_icons(v); });
            if (!icons) {
                if (icons.error() == vault::VaultError::Locked) return refuse(no_vault(context));
                return refuse(bridge_failure_of(icons.error()));
            }
            return answer(payload::Item{build_bridge_item(*item, *icons)});
        }
        case RequestKind::copy_field:
            return copy_field(context, request);
        case RequestKind::copy_totp:
            return copy_totp(context, request);
        case RequestKind::show_app:
            return answer(payload::Done{}, follow_up::ShowApp{});
        case RequestKind::show_page:
            return show_page(request.url);
        case RequestKind::suggest:
            return detail::suggest(context, request);
        case RequestKind::fill:
            return detail::fill(context, request);
        case RequestKind::fill_code:
            return detail::fill_code(context, request);
        case RequestKind::generate_password:
            return detail::generate_password(request);
        case RequestKind::check_login:
            return detail::check_login(context, request);
        case RequestKind::save_login:
            return detail::save_login(context, request);
        case RequestKind::update_login:
            return detail::update_login(context, request);
        case RequestKind::check_sign_in:
            return detail::check_sign_in(context, request);
        case RequestKind::check_code:
            return detail::check_code(context, request);
        case RequestKind::save_code:
            return detail::save_code(context, request);
        case RequestKind::save_sign_in:
            return detail::save_sign_in(context, request);
        case RequestKind::passkey_find:
            return detail::passkey_find(context, request);
        case RequestKind::passkey_sign_in:
            return detail::passkey_sign_in(context, request);
        case RequestKind::passkey_offer:
            return detail::passkey_offer(context, request);
        case RequestKind::passkey_create:
            return detail::passkey_create(context, request);
    }
    // Reached only when `kind` holds a value that none of the cases names. With no default case,
    // compilers that warn about unhandled enumerators can point out a new kind missing above.
    return refuse(failure(FailureCode::internal));
}

// Runs a request in one or two stages. An outcome without an owner step is final. Otherwise the
// first answer is dropped, the owner is asked to confirm, and the step's `finish` produces the
// real answer. The context is a function so that each stage gets the state of its own moment.
DispatchOutcome answer_bridge_request(const std::function<DispatchContext()>& context,
                                      const BridgeRequest& request, std::mutex& prompt_lock,
                                      OwnerConfirmer* confirmer, bool portuguese) {
    DispatchOutcome first = dispatch_bridge_request(context(), request);
    if (!first.owner) return first;
    OwnerStep step = std::move(*first.owner);
    // Without a confirmer the step cannot be completed, so the request is refused and `finish`
    // does not run.
    if (!confirmer) return refuse(failure(FailureCode::touch_id_failed));
    const OwnerOutcome outcome =
        confirm_owner(prompt_lock, *confirmer, owner_prompt_reason(step.kind, step.site, portuguese));
    if (outcome != OwnerOutcome::Confirmed) {
        BridgeFailure f = failure(FailureCode::touch_id_failed);
        // The outcome goes along as a number, so the receiver can tell the ways a prompt can fail
        // apart under one failure code. Renumbering OwnerOutcome would change what is sent.
        f.owner_reason = static_cast<std::uint8_t>(outcome);
        return refuse(std::move(f));
    }
    // Nothing read before the prompt is trusted: the vault may have locked or changed meanwhile.
    return step.finish(context());
}

// Wraps the outcome under the request's id as a reply or a failure. The content is moved out, so
// `outcome.answer` must not be read again; the follow-up is left untouched for the caller.
BridgeMessage answer_message(std::uint32_t id, DispatchOutcome& outcome) {
    if (auto* payload = std::get_if<BridgePayload>(&outcome.answer))
        return message::Reply{id, std::move(*payload)};
    return message::Failure{id, std::get<BridgeFailure>(std::move(outcome.answer))};
}

}  // namespace kestrava::bridge
