// The details pane's record, built in the order the pane needs its facts: the item, its
// spare-key role, trash and service rows, owner and level, then notices, rows and texts.
#include "command/details/details_state.hpp"

#include <algorithm>
#include <iostream>

#include "command/actions/field_labels.hpp"
#include "command/actions/field_texts.hpp"
#include "command/actions/menus.hpp"
#include "command/row_texts.hpp"
#include "command/vault_snapshot.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::details {
namespace {

using namespace command::actions;

// The owner as the pane sees it, finer than vault::OwnerKind. A user owner is split into User for
// this account and Person for somebody else, while Deleted comes from the server row's
// owner_deleted flag, whatever the owner's kind.
enum class OwnerKind : std::uint8_t { User, Deleted, Space, Person };

// The numbers must stay 0 view, 1 edit and 2 manage: details_state compares access_level with 0
// and 2 to pick notices, buttons and move_state.
std::uint8_t level_code(vault::ShareLevel level) {
    return static_cast<std::uint8_t>(level);
}

// The parsed code's kind (0 account key, 1 recovery code), none when the item holds neither.
std::optional<std::uint8_t> code_kind(const vault::Item& item) {
    const auto* account = std::get_if<vault::AccountCode>(&item.content);
    if (account == nullptr) return std::nullopt;
    return backup::spare_key_code_kind(account->code);
}

bool blank(std::string_view text) {
    return vault::trim_white_space(text).empty();
}

// The field that details_state marks as the primary row. A login or Wi-Fi item without a password
// falls back to its username or network name, so the mark lands on a field that has a value to
// offer. The cases follow the order of the content variant's alternatives; reordering them makes
// std::get throw.
std::uint64_t main_field_id(const vault::Item& item) {
    switch (item.content.index()) {
        case 0:
            return std::get<vault::Login>(item.content).password.empty() ? kFieldUsername : kFieldPassword;
        case 1:
            return kFieldNote;
        case 2:
            return kFieldCardNumber;
        case 3:
            return kFieldEmail;
        case 4:
            return kFieldApiSecret;
        case 5:
            return kFieldCode;
        default:
            return std::get<vault::Wifi>(item.content).password.empty() ? kFieldSsid : kFieldPassword;
    }
}

// Adds a notice for each security finding and a badge on the field it concerns. It reads
// state.kind, so the caller must have set the kind first.
void add_security_notices(DetailsState& state, vault::db::OpenVault& vault, const vault::Item& item,
                          const StateInputs& inputs) {
    std::vector<vault::SecurityFinding> findings;
    // With a ready reuse index the item is checked against the stored security state, and
    // dismissed findings are dropped here by kind and basis. Without one, item_security_findings
    // does the work from the vault itself.
    if (inputs.reuse != nullptr) {
        const vault::SecurityState security = vault::load_security_state(vault);
        const vault::SecurityItemView view = vault::security_item_view(item);
        for (auto& f : vault::check_item_security(security, view, *inputs.reuse, inputs.now))
            if (!vault::is_dismissed(security.dismissed, view, f.kind, f.basis))
                findings.push_back(std::move(f));
    } else {
        findings = vault::item_security_findings(vault, item, inputs.now);
    }
    const std::string_view icon = "icons/triangle-alert.svg";
    for (const auto& f : findings) {
        DetailNotice notice{.icon = std::string(icon)};
        std::string badge_key;
        // The target serves twice: it is where the notice's button leads and the key under which
        // the badge is stored. The password findings keep this default; the two expiry cases
        // replace it.
        std::int64_t target = kFieldPassword;
        const std::string date = f.expires_at ? short_date_label(*f.expires_at) : std::string();
        // An expiry finding points at field code 6 for kind 2 and 23 for kind 4. Other kinds have
        // no expiry field to point at, so the button opens the edit target instead.
        const std::int64_t expiry_target = state.kind == 2 ? 6 : state.kind == 4 ? 23 : kNoticeEdit;
        switch (f.kind) {
            case vault::AlertKind::Breached:
                notice.text = i18n::tr("details.breached", {{"count", std::to_string(f.breach_count)}});
                notice.action = NoticeAction{i18n::tr("details.changePassword"), target};
                notice.tone = 3;
                badge_key = "security.kinds.breached";
                break;
            case vault::AlertKind::Reused:
                notice.text = f.reuse_count == 1
                                  ? i18n::tr("details.reusedOnce")
                                  : i18n::tr("details.reused", {{"count", std::to_string(f.reuse_count)}});
                notice.action = NoticeAction{i18n::tr("details.changePassword"), target};
                notice.tone = 2;
                badge_key = "security.kinds.reused";
                break;
            case vault::AlertKind::Weak:
                notice.text = i18n::tr("details.weak");
                notice.action = NoticeAction{i18n::tr("details.changePassword"), target};
                notice.tone = 2;
                badge_key = "security.kinds.weak";
                break;
            case vault::AlertKind::Expired:
                target = expiry_target;
                notice.text = i18n::tr("details.expired", {{"date", date}});
                notice.action = NoticeAction{i18n::tr("details.update"), target};
                notice.tone = 3;
                badge_key = "security.kinds.expired";
                break;
            case vault::AlertKind::ExpiringSoon:
                target = expiry_target;
                notice.text = i18n::tr("details.expiringSoon", {{"date", date}});
                notice.action = NoticeAction{i18n::tr("details.update"), target};
                notice.tone = 2;
                badge_key = "security.kinds.expiring_soon";
                break;
        }
        // The first finding for a field keeps the badge. If a password is breached and then also
        // weak, both notices appear but the badge stays on breached with tone 3. kNoticeEdit is -1
        // and names no field; cast to unsigned it would become a huge bogus key.
        if (target != kNoticeEdit && !state.field_badges.contains(std::uint64_t(target)))
            state.field_badges.emplace(std::uint64_t(target), FieldBadge{i18n::tr(badge_key), notice.tone});
        state.notices.push_back(std::move(notice));
    }
}

}  // namespace

void wipe_details_state(DetailsState& state) noexcept {
    // A std::string releases its buffer without zeroing it, so plain texts go through wipe_text.
    // The row value has a type of its own and is cleared through that.
    const auto wipe = [](std::string& text) { vault::wipe_text(text); };
    for (auto& row : state.rows) {
        row.value.clear();
        wipe(row.label);
        if (row.note) wipe(*row.note);
    }
    for (auto& tag : state.tags) wipe(tag);
    for (auto& notice : state.notices) {
        wipe(notice.text);
        if (notice.action) wipe(notice.action->label);
    }
    // The array holds pointers, and the loops above and below bind by reference, so the record's
    // own buffers are zeroed. Going by value would wipe copies and leave the originals readable.
    for (auto* text : {&state.account_email, &state.title, &state.subtitle, &state.dates}) wipe(*text);
    if (state.owner_name) wipe(*state.owner_name);
    for (auto& [code, badge] : state.field_badges) wipe(badge.text);
}

// The pane's state and the list's chosen_item_flags both pass through here, so the two menus work
// from the same facts.
ActionFlags state_action_flags(const DetailsState& s) {
    return pack_flags(ItemFlags{.trashed = s.trashed_at.has_value(),
                                .archived = s.archived,
                                .favorite = s.favorite,
                                .spare_key_state = s.spare_key_state,
                                .spare_key_kind = s.spare_key_kind,
                                .access_level = s.access_level,
                                .move_state = s.move_state,
                                .kind = s.kind});
}

std::string people_count_text(std::uint64_t count) {
    // One person has a text of its own; 0 takes the plural form with the count 0.
    if (count == 1) return i18n::tr("backup.onePerson");
    return i18n::tr("backup.people", {{"count", std::to_string(count)}});
}

// Translates the spare-key facts into what details_state needs for one item. An item found in
// neither map gives a context with empty optionals and zero counts.
DetailsContext details_context(const vault::ItemId& item, const SpareKeyFacts* facts) {
    DetailsContext context;
    if (facts == nullptr) return context;
    if (auto own = facts->own.find(item); own != facts->own.end()) {
        context.keeper_count = own->second.count;
        context.keepers = own->second.keepers;
        context.waiting_invitations = own->second.invitations;
    }
    if (auto own = facts->own.find(item); own != facts->own.end() && own->second.count != 0) {
        // Names are joined when the list covers the whole count. With a count of 2 and two known
        // keepers the text is both names, an email standing in for a missing name; with a count of
        // 3 and two known keepers it is the people text for 3, so nobody is silently left out.
        if (own->second.count == own->second.keepers.size()) {
            std::string text;
            for (const auto& p : own->second.keepers) {
                if (!text.empty()) text += ", ";
                text += p.name ? *p.name : p.email;
            }
            context.keepers_text = std::move(text);
        } else {
            context.keepers_text = people_count_text(own->second.count);
        }
    }
    if (auto asker = facts->kept_for.find(item); asker != facts->kept_for.end()) {
        context.asker_email = asker->second.email;
        context.asker_name = asker->second.name;
        context.asker_id = asker->second.id;
    }
    return context;
}

// A failed read of the item, its spare-key role, trash time, server row or owner contact ends the
// call with that error, so the caller gets no half-filled record. The spare-key state, owner and
// access level are settled first because move_state, notices, rows and subtitle all depend on
// them.
vault::db::VaultResult<DetailsState> details_state(vault::db::OpenVault& vault, const vault::ItemId& id,
                                                   const std::optional<ReceivedFrom>& received,
                                                   const DetailsContext& context, const StateInputs& inputs) {
    auto read = vault::db::read_item(vault, id);
    if (!read) return std::unexpected(read.error());
    const vault::Item& item = *read;
    DetailsState s;
    // The variant index is the item's kind. It later selects the name in kKindNames and the expiry
    // target, so all three must keep the same order.
    s.kind = static_cast<std::uint8_t>(item.content.index());

    // Spare key.
    if (const auto kind = code_kind(item)) {
        // An item that came with a received notice counts as kept for its sender without a lookup
        // in the vault.
        if (received) {
            s.spare_key_state = 1;
            s.spare_key_kind = *kind;
        } else {
            auto spare = spare_key_of_item(vault, item);
            if (!spare) return std::unexpected(spare.error());
            // A parsable code alone does not make a spare key. When the vault holds no such
            // record, state and kind both stay 2 and the item is shown as an ordinary one.
            if (*spare) {
                s.spare_key_state = (*spare)->mine ? 0 : 1;
                s.spare_key_kind = (*spare)->kind;
            }
        }
    }
    const bool spare_key = s.spare_key_state != 2;

    auto trashed = vault::db::read_trashed_at(vault, id);
    if (!trashed) return std::unexpected(trashed.error());
    s.trashed_at = *trashed;
    s.account_email = vault.account.email;

    auto row = vault::db::read_server_item(vault, id);
    if (!row) return std::unexpected(row.error());
    s.on_server = row->has_value();
    // One access is taken off to leave the others: a count of 3 gives 2. The test for 0 keeps the
    // unsigned field from wrapping to a huge number.
    if (*row && (*row)->owner.kind == vault::OwnerKind::User)
        s.others_with_access = (*row)->access_count > 0 ? (*row)->access_count - 1 : 0;

    // Owner and level.
    OwnerKind owner = OwnerKind::User;
    std::string owner_shown;
    // The order of these branches matters. A received notice outranks the server row; an item
    // without a row is local and fully managed; a deleted owner is tested before the owner's kind,
    // because the remaining branches would otherwise treat the item as still having a live owner.
    if (received) {
        owner = OwnerKind::Person;
        // A name of nothing but white space counts as missing, and the email is shown instead.
        owner_shown = blank(received->name.value_or("")) ? received->email : *received->name;
        s.access_level = received->level;
    } else if (!*row) {
        s.access_level = 2;
    } else if ((*row)->owner_deleted) {
        owner = OwnerKind::Deleted;
        s.access_level = 0;
    } else if ((*row)->owner.kind == vault::OwnerKind::Space) {
        owner = OwnerKind::Space;
        // The space's name is needed for display alone, so a failed read or an unlisted space
        // leaves it empty and does not fail the call.
        if (auto spaces = read_cached_spaces(vault)) {
            for (const auto& space : *spaces)
                if (space.space_id == (*row)->owner.id) {
                    owner_shown = space.name;
                    break;
                }
        }
        s.access_level = level_code((*row)->level);
    } else if ((*row)->owner.id == vault.account.id) {
        s.access_level = level_code((*row)->level);
    } else {
        owner = OwnerKind::Person;
        auto contact = vault::db::read_contact(vault, (*row)->owner.id);
        if (!contact) return std::unexpected(contact.error());
        // An owner without a stored contact is not an error. The name stays empty, which also
        // means it cannot supply the kept-key names further down.
        if (*contact) owner_shown = (*contact)->email;
        s.access_level = level_code((*row)->level);
    }

    s.archived = item.archived_at.has_value();
    // Archived items and spare keys are not offered for moving, whoever owns them, so this comes
    // before the choice by owner.
    if (s.archived || spare_key) {
        s.move_state = 2;
    } else {
        switch (owner) {
            case OwnerKind::User:
                s.move_state = 0;
                break;
            case OwnerKind::Deleted:
                s.move_state = 2;
                break;
            case OwnerKind::Space:
                // In a space, a manager (level 2) may move the item and the others are refused
                // with 1.
                s.move_state = s.access_level == 2 ? 0 : 1;
                break;
            case OwnerKind::Person:
                // For another person's item it is the other way round from a space: a manager gets
                // 2, so moving is not offered, while lower levels get 1, the refusal.
                s.move_state = s.access_level == 2 ? 2 : 1;
                break;
        }
    }

    // Trash or archive notice.
    const std::int64_t now = std::max<std::int64_t>(inputs.now, 0);
    // Trash takes precedence: an item both trashed and archived shows the trash notice alone.
    if (s.trashed_at) {
        const auto left = command::trash_countdown(*s.trashed_at, now);
        const std::string when = left.kind == command::TrashCountdown::Kind::Today
                                     ? i18n::tr("trash.goneToday")
                                 : left.kind == command::TrashCountdown::Kind::Tomorrow
                                     ? i18n::tr("trash.goneTomorrow")
                                     : i18n::tr("trash.goneInDays", {{"days", std::to_string(left.days)}});
        DetailNotice n{
            .icon = "icons/trash.svg",
            .text = i18n::tr("trash.since", {{"date", format_time_ms(*s.trashed_at)}, {"when", when}})};
        // Restoring needs the manage level; with view or edit the notice has no button.
        if (s.access_level == 2) n.action = NoticeAction{i18n::tr("trash.restore"), kNoticeRestore};
        s.notices.push_back(std::move(n));
    } else if (s.archived) {
        s.notices.push_back(
            {.icon = "icons/archive.svg",
             .text = i18n::tr("details.archivedNotice", {{"date", format_time_ms(*item.archived_at)}}),
             .action = NoticeAction{i18n::tr("details.restore"), kNoticeUnarchive}});
    }

    // Kept-key names.
    std::optional<std::string> full_name;
    std::string short_name;
    // Finds a full and a short name for the person whose spare key this is. The asker from the
    // context comes first, then the owner's shown name. If neither yields a word, full_name stays
    // empty and the item is treated below like any shared one.
    if (s.spare_key_state == 1 && owner == OwnerKind::Person) {
        if (context.asker_email) {
            full_name = context.asker_name ? *context.asker_name : *context.asker_email;
            // The short name is the first word of the asker's name, or the email when there is no
            // name or it has no words.
            const std::string_view word =
                context.asker_name ? first_word(*context.asker_name) : std::string_view{};
            short_name = word.empty() ? *context.asker_email : std::string(word);
        } else if (const std::string_view word = first_word(owner_shown); !word.empty()) {
            full_name = owner_shown;
            short_name = std::string(word);
        }
    }
    const bool kept = full_name.has_value();
    const bool recovery = s.spare_key_kind == 1;

    // Owner notice.
    if (kept) {
        // At most one owner notice is added. The kept case must come before the Person case, since
        // a kept key also has a Person as owner and would otherwise get the general sharing text.
        s.notices.push_back({.icon = "icons/share-2.svg",
                             .text = i18n::tr(recovery ? "backup.keptNotice" : "backup.keptKeyNotice",
                                              {{"name", short_name}}),
                             .action = NoticeAction{i18n::tr("details.leave"), kNoticeLeave},
                             .tone = 1});
    } else if (owner == OwnerKind::Person) {
        const char* key = s.access_level == 2   ? "details.sharedNotice"
                          : s.access_level == 0 ? "details.sharedCanView"
                                                : "details.sharedCanEdit";
        s.notices.push_back({.icon = "icons/share-2.svg",
                             .text = i18n::tr(key, {{"owner", owner_shown}}),
                             .action = NoticeAction{i18n::tr("details.leave"), kNoticeLeave},
                             .tone = 1});
    } else if (owner == OwnerKind::Space) {
        s.notices.push_back({.icon = "icons/users.svg",
                             .text = i18n::tr("spaces.spaceItem", {{"name", owner_shown}}),
                             .tone = 1});
    } else if (owner == OwnerKind::Deleted) {
        s.notices.push_back({.icon = "icons/triangle-alert.svg",
                             .text = i18n::tr("sharing.ownerDeletedBanner"),
                             .action = NoticeAction{i18n::tr("details.duplicate"), kNoticeDuplicate},
                             .tone = 2});
    } else if (s.spare_key_state == 0) {
        // The branches above have taken Person, Space and Deleted, so the owner here is this
        // account. The button for a new code appears for a recovery code that is not in the trash;
        // an account key gets the text alone.
        DetailNotice n{.icon = "icons/lock.svg", .text = i18n::tr("backup.ownNotice"), .tone = 1};
        if (!s.trashed_at && recovery) n.action = NoticeAction{i18n::tr("backup.newCode"), kNoticeNewCode};
        s.notices.push_back(std::move(n));
    }

    // Security notices follow the trash and owner notices in the list. They are left out for
    // trashed, archived and view-only items, as their buttons lead to a change of the item.
    if (!s.trashed_at && !s.archived && s.access_level != 0) add_security_notices(s, vault, item, inputs);

    // Rows.
    s.rows = detail_fields_of(item, inputs.region);
    if (kept) {
        // The item's stored notes are replaced by a text that explains the kept key. Without the
        // erase, an item with notes would show two rows with the same field code.
        std::erase_if(s.rows, [](const DetailRow& r) { return r.field.code == kFieldNotes; });
        DetailRow notes;
        notes.field = {kFieldNotes, 0};
        notes.label = i18n::tr("fields.notes");
        notes.value = vault::SecretString(
            i18n::tr(recovery ? "backup.keptNotes" : "backup.keptKeyNotes", {{"name", short_name}}));
        notes.multi_line = true;
        notes.proportional = true;
        s.rows.push_back(std::move(notes));
    } else if (s.spare_key_state == 0 && context.keepers_text) {
        DetailRow keepers;
        keepers.field = {kFieldKeptBy, 0};
        keepers.label = i18n::tr("backup.keptBy");
        keepers.value = vault::SecretString(*context.keepers_text);
        // The keepers row goes just before the notes. If there are none, find_if returns the end
        // and the row is appended.
        auto at = std::find_if(s.rows.begin(), s.rows.end(),
                               [](const DetailRow& r) { return r.field.code == kFieldNotes; });
        s.rows.insert(at, std::move(keepers));
    }
    // The search must come after the rows are final, because inserting or erasing a row shifts the
    // indexes behind it. If the main field has no row, primary_row stays 0.
    const std::uint64_t main = main_field_id(item);
    for (std::size_t i = 0; i < s.rows.size(); ++i)
        if (s.rows[i].field.code == main) {
            s.primary_row = i;
            break;
        }

    const std::string kind_text = i18n::kind_label(i18n::kKindNames[s.kind]);
    s.title = std::string(vault::display_title(item).view());
    // An item without a usable title is shown under the name of its kind.
    if (s.title.empty()) s.title = kind_text;
    if (const auto* card = std::get_if<vault::CreditCard>(&item.content))
        s.card_issuer = static_cast<std::uint8_t>(vault::detect_card_issuer(card->number));
    // The subtitle carries the full name, while owner_name below takes the short one. For other
    // items the subtitle is the kind.
    s.subtitle = kept ? i18n::tr("backup.accountOf", {{"name", *full_name}}) : kind_text;
    if (kept)
        s.owner_name = short_name;
    else if (owner == OwnerKind::Person)
        s.owner_name = owner_shown;
    for (const auto& tag : item.tags) s.tags.emplace_back(tag.view());
    s.favorite = item.favorite;
    // A spare key shows a single date, its last update, as the time it was generated.
    s.dates = spare_key ? i18n::tr("backup.generatedOn", {{"date", format_time_ms(item.updated_at)}})
                        : i18n::tr("details.dates", {{"updated", format_time_ms(item.updated_at)},
                                                     {"created", format_time_ms(item.created_at)}});
    return s;
}

std::optional<ActionFlags> chosen_item_flags(vault::db::OpenVault& vault, const vault::ItemId& item,
                                             std::int64_t now) {
    // A non-null index, even an empty one, makes add_security_notices take the branch that uses
    // given counts and so skips counting reuse for a menu. The flags do not depend on the
    // findings, so the empty counts do no harm here.
    static const vault::ReuseIndex no_reuse;
    // The empty context is enough because it affects names and texts, none of which
    // state_action_flags reads.
    auto state = details_state(vault, item, std::nullopt, {}, {.now = now, .reuse = &no_reuse});
    if (!state) {
        std::cerr << "kestrava: could not read the item: " << state.error().message() << '\n';
        return std::nullopt;
    }
    return state_action_flags(*state);
}

}  // namespace kestrava::command::details
