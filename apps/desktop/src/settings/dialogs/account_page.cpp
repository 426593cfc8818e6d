// The Account page's profile block, keepers texts and spare-key status. Main thread.
#include "settings/dialogs/account_page.hpp"

#include <algorithm>

#include "command/details/sheet_dialog.hpp"
#include "i18n/translations.hpp"

namespace kestrava::settings::dialogs {

namespace {

// An item counts as kept once someone besides the account holds it.
constexpr std::uint32_t kKeptCount = 2;

// Searches in list order, so the first match wins when the account owns several spare keys of one
// kind. The pointer refers into `state.spare_keys` and holds only while that vector is unchanged;
// null means the account owns none of that kind.
const sync::SpareKey* first_own(const backup::State& state, std::uint8_t kind) {
    const auto it = std::find_if(state.spare_keys.begin(), state.spare_keys.end(),
                                 [&](const sync::SpareKey& k) { return k.mine && k.kind == kind; });
    return it == state.spare_keys.end() ? nullptr : &*it;
}

// Matches invitations to the item by id bytes alone, whoever was invited. With no backup loaded
// there is no list to search, so the answer is false, which `spare_key_status` reads as nothing
// pending.
bool invitation_waits(const backup::State& state, const vault::ItemId& item) {
    if (!state.backup) return false;
    return std::any_of(state.backup->invitations.begin(), state.backup->invitations.end(),
                       [&](const sync::CheckedInvitation& i) { return i.item == item.bytes; });
}

// The name as the title, else the e-mail; the e-mail under a name.
void name_profile(ProfileBlock& block, const std::optional<StoredPerson>& shown) {
    // Without a person the title, e-mail line and initials source all stay empty; only the form
    // set by the caller tells the page what to show.
    if (!shown) return;
    // An empty name counts as no name; otherwise the block would get a blank title with the e-mail
    // under it.
    if (shown->name && !shown->name->empty()) {
        block.title = *shown->name;
        block.email_line = shown->email;
        block.initials_source = *shown->name;
    } else {
        block.title = shown->email;
        block.initials_source = shown->email;
    }
}

}  // namespace

ProfileBlock profile_block(StoreState store, const std::optional<StoredPerson>& person,
                           const std::optional<std::string>& vault_email, bool signed_out) {
    ProfileBlock block;
    std::optional<StoredPerson> shown;
    // Comes before the store's state is looked at, so a signed-out computer never shows the
    // loading or failed form. A store still Loading with an open vault gives SignedOut with the
    // vault's e-mail as title; with the vault locked too, the block has no title.
    if (signed_out) {
        block.form = ProfileForm::SignedOut;
        if (store == StoreState::Loaded && person)
            shown = person;
        else if (vault_email)
            shown = StoredPerson{*vault_email, std::nullopt};
        name_profile(block, shown);
        return block;
    }
    switch (store) {
        case StoreState::Loading:
            block.form = ProfileForm::Loading;
            return block;
        case StoreState::Loaded:
            block.form = ProfileForm::Loaded;
            shown = person;
            break;
        case StoreState::Failed:
            // The vault's e-mail is the only fallback after a failed load. With it the block
            // becomes NotLoaded and names the account by e-mail; without it there is nobody to
            // name, so the form is Failed.
            if (!vault_email) {
                block.form = ProfileForm::Failed;
                return block;
            }
            block.form = ProfileForm::NotLoaded;
            shown = StoredPerson{*vault_email, std::nullopt};
            break;
    }
    name_profile(block, shown);
    return block;
}

std::string keepers_text(const sync::SpareKeyEntry& entry) {
    const std::uint32_t others = entry.other_holders;
    // Names are used only when every other holder has an entry in `keepers`. With 3 holders and 2
    // entries, listing two names would hide the third, so the text falls through to the count of
    // 3.
    if (others >= 1 && others == entry.keepers.size()) {
        std::vector<std::string> names;
        names.reserve(entry.keepers.size());
        // A keeper without a name, or with an empty one, is listed by e-mail, so each keeper adds
        // one entry to the list.
        for (const auto& k : entry.keepers) names.push_back(k.name && !k.name->empty() ? *k.name : k.email);
        return i18n::tr("backup.with", {{"who", command::details::keeper_names_text(names).value_or("")}});
    }
    if (others >= 1) {
        const std::string who = others == 1 ? i18n::tr("backup.onePerson")
                                            : i18n::tr("backup.people", {{"count", std::to_string(others)}});
        return i18n::tr("backup.with", {{"who", who}});
    }
    // Reached only when nobody else holds the key. Further invitations are not mentioned, just the
    // first one's e-mail.
    if (!entry.invitations.empty())
        return i18n::tr("backup.waitingFor", {{"email", entry.invitations.front().email}});
    return i18n::tr("backup.nobody");
}

std::string new_code_description(const std::optional<sync::SpareKeyEntry>& entry) {
    if (!entry) return command::details::new_code_dialog_text(0, {});
    std::vector<command::details::KeeperPerson> known;
    known.reserve(entry->keepers.size());
    for (const auto& k : entry->keepers) known.push_back({k.email, k.name});
    return command::details::new_code_dialog_text(entry->other_holders, known);
}

// Judges the recovery code first and the account key only once the code is kept. `candidate` is
// the verdict if nobody is about to take `missing`. Example: code held by 2, account key by 1, no
// invitation, backup known gives AccountKeyWithoutCopy; an invitation for the account key turns
// that into Pending.
std::optional<SpareKeyStatus> spare_key_status(const backup::State& state) {
    const bool known = state.backup_known;
    const sync::SpareKey* code = first_own(state, sync::kRecoveryCodeKind);
    if (code == nullptr) {
        // A missing code proves something only once the backup is known; before that it may just
        // not have arrived, so no status is given.
        if (known) return SpareKeyStatus::NoneKept;
        return std::nullopt;
    }
    SpareKeyStatus candidate = SpareKeyStatus::NoneKept;
    const sync::SpareKey* missing = code;
    if (code->access_count >= kKeptCount) {
        const sync::SpareKey* key = first_own(state, sync::kAccountKeyKind);
        // An account with no account key of its own in the list counts as protected by the kept
        // code alone.
        if (key == nullptr || key->access_count >= kKeptCount) return SpareKeyStatus::Protected;
        candidate = SpareKeyStatus::AccountKeyWithoutCopy;
        missing = key;
    }
    // Tested before `known`, because a waiting invitation is evidence by itself, while a bad
    // verdict needs the backup to be known.
    if (invitation_waits(state, missing->item)) return SpareKeyStatus::Pending;
    if (known) return candidate;
    return std::nullopt;
}

// Gives a translation key, not finished text. Protected leaves the switch for the last return, so
// any value ends in a look.
StatusLook status_look(SpareKeyStatus status) {
    switch (status) {
        case SpareKeyStatus::NoneKept:
            return {"backup.statusNone", "icons/triangle-alert.svg"};
        case SpareKeyStatus::AccountKeyWithoutCopy:
            return {"backup.statusNoneForKey", "icons/triangle-alert.svg"};
        case SpareKeyStatus::Pending:
            return {"backup.statusPending", "icons/clock.svg"};
        case SpareKeyStatus::Protected:
            break;
    }
    return {"backup.statusProtected", "icons/circle-check.svg"};
}

}  // namespace kestrava::settings::dialogs
