// The home notices and the spare-keys card.
#include "command/home_notices.hpp"

#include <algorithm>
#include <cctype>

#include "command/selection.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command {

namespace {

// Per person, in the order of their first request.
struct KeepingPerson {
    vault::IdBytes id{};
    std::string email{};
    std::optional<std::string> name{};
    bool agreed = true;
};

// Folds the keeping requests into one row per person, matched by id with a linear search, so
// people stay in the order of their first request. Without a loaded `backup` there are no rows.
void add_keeping_rows(std::vector<HomeNoticeRow>& rows, const backup::State& state) {
    if (!state.backup) return;
    std::vector<KeepingPerson> people;
    for (const auto& request : state.backup->keeping) {
        auto same = std::find_if(people.begin(), people.end(),
                                 [&](const KeepingPerson& p) { return p.id == request.from.id; });
        // The e-mail and name come from a person's first request; later ones only affect `agreed`.
        // One request agreed and one still open gives false, hence a single kNoticeKeepAsked row.
        if (same == people.end())
            people.push_back(
                {request.from.id, request.from.email, shown_name(request.from.name), request.agreed});
        else
            same->agreed = same->agreed && request.agreed;
    }
    for (auto& p : people) {
        // The e-mail is always texts[0] and the name, when there is one, texts[1];
        // `show_keeping_outcome` reads them by these positions.
        HomeNoticeRow row{.kind = p.agreed ? kNoticeKeepAgreed : kNoticeKeepAsked, .texts = {p.email}};
        if (p.name) row.texts.push_back(*p.name);
        row.person = p.id;
        rows.push_back(std::move(row));
    }
}

std::string folded_address(std::string_view email) {
    std::string out(vault::trim_white_space(email));
    // The cast matters: `std::tolower` is undefined for negative values, which a plain char can
    // hold for bytes above 0x7F.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// How one of the account's own spare keys stands.
struct KindStanding {
    std::uint8_t kind = 0;
    // Points into the invitations of the backup state, so it must not outlive or span a change of
    // that list.
    const sync::CheckedInvitation* invitation = nullptr;  // none: nobody keeps it
};

// The first wait whose item the list holds, by its title: texts {title, the people's e-mails
// joined, how many more wait}, `flag` when the people are ones the account took off.
void add_trust_wait_row(std::vector<HomeNoticeRow>& rows, const CommandState& state,
                        const std::vector<sync::TrustWait>& waits) {
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const auto& w = waits[i];
        const auto entry = std::find_if(state.entries.begin(), state.entries.end(),
                                        [&](const VaultEntry& e) { return e.item_id.bytes == w.item; });
        // A wait whose item is not in the list has no title to show, so the next one is tried; if
        // none matches, no row is added.
        if (entry == state.entries.end()) continue;
        std::string people;
        for (const auto& p : w.people) {
            if (p.email.empty()) continue;
            if (!people.empty()) people += ", ";
            people += p.email;
        }
        const bool removed = w.why == sync::TrustWait::Why::RemovedStillListed;
        // The count covers all other waits, listed or not: with three waits, the row says 2
        // whichever of them it names. The subtraction can't wrap, since the loop runs only when
        // there is at least one.
        rows.push_back({.kind = kNoticeWaitingOnTrust,
                        .texts = {entry->title, people, std::to_string(waits.size() - 1)},
                        .id = entry->item_id,
                        .flag = removed});
        return;
    }
}

}  // namespace

// White space only decides whether there is a name; a name that passes is returned untrimmed.
std::optional<std::string> shown_name(const std::optional<std::string>& name) {
    if (!name || vault::trim_white_space(*name).empty()) return std::nullopt;
    return name;
}

// Gives "Zoé" for "  Zoé Martin", and the e-mail for a missing or blank name.
std::string first_word_or(const std::optional<std::string>& name, const std::string& email) {
    if (!shown_name(name)) return email;
    const std::string_view trimmed = vault::trim_white_space(*name);
    // Character by character (UTF-8 sequences whole): the word ends at the first white space.
    for (std::size_t at = 0; at < trimmed.size();) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so `next` stops at the following
        // character's first byte and the cut never splits one.
        std::size_t next = at + 1;
        while (next < trimmed.size() && (static_cast<unsigned char>(trimmed[next]) & 0xC0) == 0x80) ++next;
        // A character that trims to nothing is white space, which keeps this test in line with
        // what `trim_white_space` counts as such.
        if (vault::trim_white_space(trimmed.substr(at, next - at)).empty())
            return std::string(trimmed.substr(0, at));
        at = next;
    }
    return std::string(trimmed);
}

std::vector<HomeNoticeRow> build_home_notices(const CommandState& state, const NoticeSources& sources) {
    std::vector<HomeNoticeRow> rows;
    if (!home_notices_shown(state)) return rows;
    if (sources.device_revoked) rows.push_back({.kind = kNoticeRevoked});
    // Revocation wins: the two rows contradict each other, so they never appear together.
    if (sources.signed_in_again && !sources.device_revoked) rows.push_back({.kind = kNoticeSignedInAgain});
    if (sources.device_file_unreadable) rows.push_back({.kind = kNoticeDeviceFile});
    if (sources.settings_reset) rows.push_back({.kind = kNoticeSettingsReset});
    if (sources.unsent != 0)
        rows.push_back({.kind = kNoticeUnsent, .texts = {std::to_string(sources.unsent)}});
    add_trust_wait_row(rows, state, sources.waiting_on_trust);
    if (sources.untaken != 0)
        rows.push_back({.kind = kNoticeUntaken, .texts = {std::to_string(sources.untaken)}});
    if (sources.recovery_available_at)
        rows.push_back({.kind = kNoticeRecovery, .texts = {*sources.recovery_available_at}});
    for (const auto& r : state.received_notices)
        rows.push_back({.kind = kNoticeReceived,
                        .texts = {r.sharer_name, r.item_title},
                        .id = r.item_id,
                        .level = r.level});
    // The rows below lead to calls to the service, so they must stay after this return; those
    // above only inform and show either way.
    if (!sources.service_actions) return rows;
    if (sources.space_invite)
        rows.push_back({.kind = kNoticeSpaceInvite,
                        .texts = {sources.space_invite->inviter_email, sources.space_invite->space}});
    if (sources.backup) add_keeping_rows(rows, *sources.backup);
    return rows;
}

// Works out which of two key kinds lack a keeper, then picks one card: a kind with no invitation
// comes before any pending invitation, and no card appears when both kinds are settled.
std::optional<SpareKeySummary> build_spare_keys_notice(const CommandState& state,
                                                       const NoticeSources& sources) {
    if (!home_notices_shown(state) || !sources.service_actions || !sources.backup ||
        !sources.backup->backup_known)
        return std::nullopt;
    const backup::State& b = *sources.backup;
    // Finds the account's own key of a kind, skipping keys that belong to others; null when there
    // is none. The pointer is into `b.spare_keys`.
    auto own_key = [&](std::uint8_t kind) -> const sync::SpareKey* {
        auto it = std::find_if(b.spare_keys.begin(), b.spare_keys.end(),
                               [&](const sync::SpareKey& k) { return k.mine && k.kind == kind; });
        return it == b.spare_keys.end() ? nullptr : &*it;
    };
    // Without a recovery code key the card names that kind alone, whatever the state of the
    // account key.
    if (!own_key(sync::kRecoveryCodeKind))
        return SpareKeySummary{.variant = kSpareNobodyKeeps, .kinds = {sync::kRecoveryCodeKind}};

    std::vector<std::uint8_t> nobody;
    std::vector<KindStanding> invited;
    // The order counts: the recovery code comes first, so it leads the card when both kinds end up
    // in the same group.
    for (const std::uint8_t kind : {sync::kRecoveryCodeKind, sync::kAccountKeyKind}) {
        const sync::SpareKey* key = own_key(kind);
        // An access count of 2 or more means somebody besides the owner can open the key, so that
        // kind needs no card.
        if (!key || key->access_count > 1) continue;  // missing, or somebody keeps it
        const sync::CheckedInvitation* first = nullptr;
        // The invitations may not be loaded even though the keys are; the key then counts as
        // having none. Otherwise the first invitation for the key's item is used and later ones
        // are ignored.
        if (b.backup)
            for (const auto& inv : b.backup->invitations)
                if (inv.item == key->item.bytes) {
                    first = &inv;
                    break;
                }
        if (first)
            invited.push_back({kind, first});
        else
            nobody.push_back(kind);
    }
    // With the recovery code invited and the account key not, the card is kSpareNobodyKeeps
    // listing only the account key; the invitation goes unmentioned until both have one.
    if (!nobody.empty()) return SpareKeySummary{.variant = kSpareNobodyKeeps, .kinds = nobody};
    if (invited.empty()) return std::nullopt;
    // Safe to dereference: entries join `invited` only with a non-null invitation.
    const sync::CheckedInvitation& keeper = *invited.front().invitation;
    SpareKeySummary card{.variant = kSpareInvited, .kinds = {invited.front().kind}, .keeper = keeper.email};
    if (keeper.person) card.keeper_name = keeper.person->name;
    card.accepted = keeper.agreed;
    card.no_account = !keeper.person;
    // At most two entries exist, one per kind in the loop above.
    if (invited.size() == 2) {
        const sync::CheckedInvitation& second = *invited[1].invitation;
        // The same person with the same answer for both keys fits one card listing both kinds. A
        // different address or answer turns it into the counted variant, where kinds and keeper
        // still describe the first invitation.
        if (folded_address(keeper.email) == folded_address(second.email) && keeper.agreed == second.agreed) {
            card.kinds.push_back(invited[1].kind);
        } else {
            card.variant = kSpareInvitedCounted;
            card.total = 2;
        }
    }
    return card;
}

}  // namespace kestrava::command
