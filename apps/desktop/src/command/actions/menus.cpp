// Entry lists are never stored: each drawing, count and choice recomputes them from the
// popup's record, so what is drawn and what is chosen always agree.
#include "command/actions/menus.hpp"

#include <algorithm>

#include "actions/actions.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "shell/shortcut_keys.hpp"

namespace kestrava::command::actions {
namespace {

// The context in which the menus look up key bindings; an action that nothing binds there gets a
// row without caps.
constexpr std::string_view kCommandWindow = "CommandWindow";

// Changes only a to z. The bytes of a multi-byte UTF-8 character lie outside that range and pass
// through untouched, whatever the locale.
std::string upper_ascii(std::string_view key) {
    std::string out(key);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Looks the key name up in the table; a name it lacks falls through to upper case, so "k" gives
// "K" and "f5" gives "F5".
std::string key_glyph(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kGlyphs[] = {
        {"up", "↑"},    {"down", "↓"},     {"left", "←"},   {"right", "→"},
        {"enter", "↵"}, {"escape", "esc"}, {"delete", "⌦"}, {"backspace", "⌫"},
    };
    for (const auto& [name, glyph] : kGlyphs) {
        if (name == key) return std::string(glyph);
    }
    return upper_ascii(key);
}

MenuTrailing caps_of(const std::optional<std::vector<std::string>>& caps) {
    if (!caps) return {};
    return {MenuTrailing::Kind::Keycaps, *caps, {}};
}

MenuTrailing caps_for(const Action& action, const keymap::KeyMap& keymap) {
    return caps_of(binding_keycaps(action, kCommandWindow, keymap));
}

// Tries two forms of the delete action in turn; the second is looked up only when nothing binds
// the first, so a row shows one binding at most.
MenuTrailing delete_caps(const keymap::KeyMap& keymap) {
    auto caps = binding_keycaps(command_window::Delete(false), kCommandWindow, keymap);
    if (!caps) caps = binding_keycaps(command_window::Delete(true), kCommandWindow, keymap);
    return caps_of(caps);
}

// Builds a row that can be chosen. The position must be the entry index that choose_popup_entry
// expects, not the index of the row: a separator takes a row but no entry number.
MenuRow row(std::string label, MenuTrailing trailing, std::optional<std::string> icon, std::size_t position) {
    MenuRow r;
    r.label = std::move(label);
    r.trailing = std::move(trailing);
    r.icon = std::move(icon);
    r.position = position;
    return r;
}

MenuRow separator() {
    MenuRow r;
    r.trailing.kind = MenuTrailing::Kind::Separator;
    return r;
}

// The host with every leading "www." removed.
std::string site_name(const std::optional<PageAddress>& site) {
    if (!site) return {};
    std::string_view host = site->url.host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    return std::string(host);
}

// The default serves the new-space tag. Tag 4 would land there too, so callers must use the
// space's own name for it and not come here.
const char* category_key(std::uint8_t tag) {
    switch (tag) {
        case 0:
            return "vault.categories.all";
        case 1:
            return "command.mine";
        case 2:
            return "vault.categories.shared";
        case 3:
            return "vault.categories.sharedByMe";
        case 5:
            return "vault.categories.archived";
        case 6:
            return "vault.categories.trash";
        default:
            return "command.newSpace";
    }
}

// Has a case for tag 4, unlike category_key: the spaces share one icon but each has its own name.
const char* category_icon(std::uint8_t tag) {
    switch (tag) {
        case 0:
            return "icons/layers.svg";
        case 1:
            return "icons/user-round.svg";
        case 2:
            return "icons/share-2.svg";
        case 3:
            return "icons/share.svg";
        case 4:
            return "icons/users.svg";
        case 5:
            return "icons/archive.svg";
        case 6:
            return "icons/trash.svg";
        default:
            return "icons/plus.svg";
    }
}

// A hook may be left unbound, and calling an empty std::function throws, so hook calls go through
// this test or one of their own.
void call_if_set(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

// The order of the bytes is the contract with unpack_flags: the first field goes into the lowest
// byte. An archived item with the other fields at their defaults has the bytes 0, 1, 0, 2, 2, 2,
// 0, 0 and packs to 0x0000020202000100.
ActionFlags pack_flags(const ItemFlags& f) {
    const std::uint8_t bytes[] = {std::uint8_t(f.trashed),
                                  std::uint8_t(f.archived),
                                  std::uint8_t(f.favorite),
                                  f.spare_key_state,
                                  f.spare_key_kind,
                                  f.access_level,
                                  f.move_state,
                                  f.kind};
    ActionFlags out;
    // The cast has to come before the shift: a plain byte is promoted to int, where a shift by 32
    // or more is undefined.
    for (std::size_t i = 0; i < 8; ++i) out.bits |= std::uint64_t(bytes[i]) << (8 * i);
    return out;
}

// The braces fill the fields in declaration order, so the first eight fields of ItemFlags must
// stay in the order of the bytes. The ninth, signed_out, gets its default of false, and a caller
// that needs it sets it afterwards.
ItemFlags unpack_flags(ActionFlags flags) {
    const auto byte = [&](int i) { return static_cast<std::uint8_t>(flags.bits >> (8 * i)); };
    return {byte(0) != 0, byte(1) != 0, byte(2) != 0, byte(3), byte(4), byte(5), byte(6), byte(7)};
}

// For a chord such as "cmd-k cmd-s" only "cmd-k" is read: of the modifier arguments just the last
// is true, and the key adds "K".
std::vector<std::string> keystroke_caps(std::string_view binding_text) {
    // Without a space find returns npos, and substr then takes the whole text.
    const std::string_view first = binding_text.substr(0, binding_text.find(' '));
    auto stroke = keymap::parse_keystroke(first);
    if (!stroke) return {};
    // "cmd" is Ctrl here; "ctrl" beside it is Super, on its own Ctrl.
    std::vector<std::string> caps = shell::shortcut::modifier_symbols(
        stroke->ctrl && stroke->cmd, stroke->alt, stroke->shift, stroke->cmd || stroke->ctrl);
    caps.push_back(key_glyph(stroke->key));
    return caps;
}

// Absent and empty mean different things: absent says nothing binds the action, and delete_caps
// relies on that to try its second form. A binding whose text does not parse gives an empty list,
// which ends that search.
std::optional<std::vector<std::string>> binding_keycaps(const Action& action, std::string_view context,
                                                        const keymap::KeyMap& keymap) {
    auto text = keymap.keystroke_for(action, context);
    if (!text) return std::nullopt;
    return keystroke_caps(*text);
}

// The rules for what an item offers, shared by the item menu, the signed-out notice and the
// selection menu. The order of the pushes is the order of the rows, and an entry's index becomes
// its position, so moving a push moves the row.
std::vector<ItemAction> item_action_codes(const ItemFlags& f) {
    using A = ItemAction;
    std::vector<A> out;
    const bool manages = f.access_level == 2;
    const bool account = f.kind == kKindAccount;
    // Spare key items leave early, so Edit, Fill, Favorite, Move, History and Trash are not
    // offered for them. State 0 can be restored from the trash or shared; state 1 in the trash
    // gets no code from here.
    if (f.spare_key_state <= 1) {
        if (f.trashed) {
            if (f.spare_key_state == 0) out.push_back(A::Restore);
            return out;
        }
        if (f.spare_key_state == 0 && !f.signed_out) out.push_back(A::Share);
        // Archive is a toggle. It is offered here only to bring an archived item back, and the
        // menu then labels it as restoring; Restore is the separate code for leaving the trash.
        if (f.archived) out.push_back(A::Archive);
        return out;
    }
    // Trash wins over the archive: an item that is both gets the codes of a trashed one. Without
    // manage access only History is left, and an account can be restored but not deleted for good.
    if (f.trashed) {
        out.push_back(A::History);
        if (manages) {
            out.push_back(A::Restore);
            if (!account) out.push_back(A::DeleteForever);
        }
        return out;
    }
    // Compared with a live item, an archived one loses Fill, Favorite, Share and Move until it is
    // brought back.
    if (f.archived) {
        if (f.access_level != 0) out.push_back(A::Edit);
        out.push_back(A::History);
        out.push_back(A::Archive);
        if (manages && !account) out.push_back(A::Trash);
        return out;
    }
    if (f.access_level != 0) out.push_back(A::Edit);
    out.push_back(A::Fill);
    out.push_back(A::Favorite);
    if (manages && !f.signed_out) out.push_back(A::Share);
    // Move state 1 still gets the code, so that the menus can show the row disabled with its
    // reason; only 2 hides it. A movable, managed item that is no account, while signed in, ends
    // up with Edit, Fill, Favorite, Share, Move, History, Archive, Trash.
    if (f.move_state != 2 && !f.signed_out) out.push_back(A::Move);
    out.push_back(A::History);
    out.push_back(A::Archive);
    if (manages && !account) out.push_back(A::Trash);
    return out;
}

// Positions in the popup index this list, not the one from item_action_codes. For an editable live
// item Favorite moves from index 2 to 1 when Fill goes, and back to 2 when a site entry is put in
// front.
std::vector<ItemAction> item_menu_entries(const std::optional<PageAddress>& site, const ItemFlags& flags) {
    std::vector<ItemAction> codes = item_action_codes(flags);
    std::erase(codes, ItemAction::Fill);
    // Saving the site changes the item: a view-only item's change would be set aside by sync.
    if (site && flags.access_level != 0) codes.insert(codes.begin(), ItemAction::SaveSiteAndFill);
    return codes;
}

// has_favorites decides Edit as well as Favorite, so the two appear together or not at all.
std::vector<SelectionAction> selection_menu_entries(const SelectionOffer& offer) {
    std::vector<SelectionAction> out;
    if (offer.has_favorites) {
        out.push_back(SelectionAction::Edit);
        out.push_back(SelectionAction::Favorite);
    }
    if (offer.move_offered) out.push_back(SelectionAction::Move);
    if (offer.archive_state != 2) out.push_back(SelectionAction::Archive);
    if (offer.trash_offered) out.push_back(SelectionAction::Trash);
    return out;
}

// The index in this list is the position used for drawing, highlighting and choosing. With two
// spaces, 0 to 3 are the fixed categories, 4 and 5 the spaces, 6 the new-space entry, 7 the
// archive and 8 the trash.
std::vector<CategoryEntry> space_categories(const std::vector<SpaceLabel>& spaces) {
    std::vector<CategoryEntry> out;
    for (std::uint8_t tag = 0; tag <= 3; ++tag) out.push_back({tag, {}, {}});
    for (const auto& s : spaces) out.push_back({kCategorySpace, s.space_id, s.name});
    out.push_back({kNewSpaceTag, {}, {}});
    out.push_back({kCategoryArchived, {}, {}});
    out.push_back({kCategoryTrash, {}, {}});
    return out;
}

std::string space_filter_label(const std::vector<SpaceLabel>& spaces, std::uint8_t category,
                               const SpaceId& space) {
    // The label for everything differs from the text of tag 0 in the scope menu, so it is settled
    // before category_key is asked.
    if (category == kCategoryAll) return i18n::tr("command.allSpaces");
    if (category == kCategorySpace) {
        for (const auto& s : spaces) {
            if (s.space_id == space) return s.name;
        }
        // The chosen space is no longer in the list: the label is empty and does not fall back to
        // another category's text.
        return {};
    }
    return i18n::tr(category_key(category));
}

// The positions 0 to 7 skip the separators and must match kEntries and the special cases in
// choose_popup_entry, the fixed count in popup_entry_count, and the submenu positions 2 and 4 used
// by the keyboard functions.
MenuRows render_app_menu(const keymap::KeyMap& keymap) {
    MenuRows m{"app-menu-items", {}};
    m.rows.push_back(
        row(i18n::tr("command.settings"), caps_for(OpenSettings(), keymap), "icons/settings-2.svg", 0));
    m.rows.push_back(row(i18n::tr("command.installExtension"), {MenuTrailing::Kind::External, {}, {}},
                         "icons/puzzle.svg", 1));
    m.rows.push_back(row(i18n::tr("command.transferData"), {MenuTrailing::Kind::Chevron, {}, {}},
                         "icons/arrow-down-up.svg", 2));
    m.rows.push_back(row(i18n::tr("command.feedback"), {}, "icons/message-square.svg", 3));
    m.rows.push_back(row(i18n::tr("command.learnMore"), {MenuTrailing::Kind::Chevron, {}, {}},
                         "icons/circle-question-mark.svg", 4));
    m.rows.push_back(separator());
    m.rows.push_back(row(i18n::tr("command.lockVault"), caps_for(LockVault(), keymap), "icons/lock.svg", 5));
    m.rows.push_back(separator());
    m.rows.push_back(row(i18n::tr("nativeMenu.checkForUpdates"), {}, "icons/refresh-cw.svg", 6));
    // No key caps: Ctrl+Q only hides a pinned window, and this entry quits for good.
    m.rows.push_back(row(i18n::tr("nativeMenu.quit", {{"name", "Kestrava"}}), {}, "icons/power.svg", 7));
    return m;
}

MenuRows render_learn_more_menu(std::string_view version) {
    MenuRows m{"learn-more-menu-items", {}};
    m.rows.push_back(
        row(i18n::tr("command.whatsNew"), {MenuTrailing::Kind::External, {}, {}}, "icons/sparkles.svg", 0));
    m.rows.push_back(
        row(i18n::tr("command.manual"), {MenuTrailing::Kind::External, {}, {}}, "icons/book-open.svg", 1));
    m.rows.push_back(row(i18n::tr("command.about"),
                         {MenuTrailing::Kind::Mono, {}, "v" + std::string(version)}, "icons/info.svg", 2));
    return m;
}

MenuRows render_transfer_menu() {
    MenuRows m{"transfer-menu-items", {}};
    m.rows.push_back(row(i18n::tr("nativeMenu.import"), {}, "icons/download.svg", 0));
    m.rows.push_back(row(i18n::tr("nativeMenu.export"), {}, "icons/upload.svg", 1));
    return m;
}

MenuRows render_scope_menu(const std::vector<SpaceLabel>& spaces, std::uint8_t category,
                           const SpaceId& space) {
    MenuRows m{"scope-menu-items", {}};
    const auto entries = space_categories(spaces);
    std::size_t space_index = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CategoryEntry& e = entries[i];
        // The separator is an extra row without a position, so the numbering by i runs on unbroken
        // past it.
        if (e.tag == kCategoryArchived) m.rows.push_back(separator());
        std::optional<std::uint8_t> number;
        // Picks the digit of the shortcut: 0 to 3 for the fixed categories, 4 to 7 for the first
        // four spaces, 8 for the archive and 9 for the trash. A fifth space and the new-space
        // entry get none. The digit is not the position: with two spaces the archive sits at
        // position 7 but shows 8.
        if (e.tag <= 3)
            number = e.tag;
        else if (e.tag == kCategorySpace && space_index < 4)
            number = static_cast<std::uint8_t>(4 + space_index);
        else if (e.tag == kCategoryArchived)
            number = 8;
        else if (e.tag == kCategoryTrash)
            number = 9;
        // Counted up after the digit is taken, so the first space sees 0 and gets digit 4.
        if (e.tag == kCategorySpace) ++space_index;
        MenuTrailing trailing;
        // The whole binding (Ctrl with the digit): a digit alone reads as a count of items.
        if (number)
            trailing = {MenuTrailing::Kind::Keycaps, keystroke_caps("cmd-" + std::to_string(*number)), {}};
        std::string label = e.tag == kCategorySpace ? e.name : i18n::tr(category_key(e.tag));
        MenuRow r = row(std::move(label), std::move(trailing), category_icon(e.tag), i);
        // Spaces share one tag, so the id has to match as well, or every space would be marked at
        // once.
        r.marked = e.tag == category && (e.tag != kCategorySpace || e.space == space);
        m.rows.push_back(std::move(r));
    }
    return m;
}

// Positions are indexes into the given codes. For the popup these must be what item_menu_entries
// returns for the same site and flags, since choose_popup_entry recomputes that list and looks the
// position up in it.
MenuRows render_actions_menu(const ItemFlags& flags, const std::vector<ItemAction>& codes,
                             const std::optional<PageAddress>& site, const keymap::KeyMap& keymap) {
    using A = ItemAction;
    MenuRows m{"item-menu-items", {}};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        MenuRow r;
        r.position = i;
        switch (codes[i]) {
            case A::SaveSiteAndFill:
                r.label = i18n::tr("command.saveSiteAndFill", {{"site", site_name(site)}});
                break;
            case A::Edit:
                r.label = i18n::tr("details.edit");
                r.trailing = caps_for(item_details::Edit(), keymap);
                break;
            case A::Fill:
                r.label = i18n::tr("details.fill");
                r.trailing = caps_for(item_details::Fill(), keymap);
                break;
            case A::Favorite:
                r.label = i18n::tr(flags.favorite ? "details.unfavorite" : "details.favorite");
                r.trailing = caps_for(item_details::ToggleFavorite(), keymap);
                break;
            case A::Share:
                r.label = i18n::tr("details.share");
                r.trailing = caps_for(item_share::Share(), keymap);
                break;
            case A::Move:
                r.label = i18n::tr("details.moveTo");
                // Only managers may move this item: the row loses its position and gains a hint.
                // It still uses up its index, so the rows below keep the right positions.
                if (flags.move_state == 1) {
                    r.position.reset();
                    r.hint = i18n::tr("details.moveOnlyManagers");
                }
                break;
            case A::History:
                r.label = i18n::tr("details.history");
                break;
            case A::Archive:
                r.label = i18n::tr(flags.archived ? "details.restore" : "details.archive");
                r.trailing = caps_for(command_window::ToggleArchive(), keymap);
                break;
            case A::Trash:
                r.label = i18n::tr("trash.moveTo");
                r.trailing = delete_caps(keymap);
                r.icon = "icons/trash.svg";
                r.style = 2;
                break;
            case A::Restore:
                r.label = i18n::tr("trash.restore");
                break;
            case A::DeleteForever:
                r.label = i18n::tr("trash.deleteForever");
                r.trailing = delete_caps(keymap);
                r.icon = "icons/trash.svg";
                r.style = 2;
                break;
        }
        m.rows.push_back(std::move(r));
    }
    // Where Share and Move to… would be, the reason they are not: a row that picks nothing.
    if (flags.signed_out) {
        // Runs the same rules again with only signed_out cleared, so the reason appears just when
        // signing out took something away. A view-only item with move state 2 would have neither
        // Share nor Move anyway and gets no such row.
        ItemFlags signed_in = flags;
        signed_in.signed_out = false;
        const auto would = item_action_codes(signed_in);
        if (std::ranges::any_of(would, [](A a) { return a == A::Share || a == A::Move; })) {
            // Comes after the entries and has no position, so it shifts no numbering and
            // popup_entry_count does not include it.
            MenuRow why;
            why.label = i18n::tr("command.signedOutNoSharing");
            m.rows.push_back(std::move(why));
        }
    }
    return m;
}

// Positions index the list from selection_menu_entries, which choose_popup_entry builds again from
// the same offer.
MenuRows render_selection_menu(const SelectionOffer& offer) {
    using S = SelectionAction;
    MenuRows m{"many-menu-items", {}};
    const auto codes = selection_menu_entries(offer);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        MenuRow r;
        r.position = i;
        switch (codes[i]) {
            case S::Edit:
                r.label = i18n::tr("bulk.edit");
                break;
            case S::Favorite:
                r.label = i18n::tr(offer.all_favorite ? "details.unfavorite" : "details.favorite");
                break;
            case S::Move:
                r.label = i18n::tr("details.moveTo");
                // None of the selected items that offer Move can be moved by this user, so the row
                // explains that and carries no position. One movable item is enough to keep it
                // active.
                if (offer.movable_empty) {
                    r.position.reset();
                    r.hint = i18n::tr("details.moveOnlyManagers");
                }
                break;
            case S::Archive:
                // Pushed before the Archive row itself; i counts entries, so the separator does
                // not disturb the positions.
                m.rows.push_back(separator());
                r.label = i18n::tr(offer.archive_state == 1 ? "details.restore" : "details.archive");
                break;
            case S::Trash:
                r.label = i18n::tr("trash.moveTo");
                r.icon = "icons/trash.svg";
                r.style = 2;
                break;
        }
        m.rows.push_back(std::move(r));
    }
    return m;
}

// The bound for highlighting and choosing. The first three numbers are fixed and must change
// together with the rows of their render functions; the others are counted from the lists that are
// also drawn. A menu whose subject is absent counts 0.
std::size_t popup_entry_count(const PopupState& state, Popup popup, const std::vector<SpaceLabel>& spaces) {
    switch (popup) {
        case Popup::App:
            return 8;
        case Popup::LearnMore:
            return 3;
        case Popup::Transfer:
            return 2;
        case Popup::Scope:
            return space_categories(spaces).size();
        case Popup::Item:
            return state.item_menu_site
                       ? item_menu_entries(*state.item_menu_site, state.item_menu_flags).size()
                       : 0;
        case Popup::Selection:
            return state.selection_actions ? selection_menu_entries(*state.selection_actions).size() : 0;
        case Popup::None:
            return 0;
    }
    return 0;
}

// The pending task is dropped even when the popup stays the same, so an earlier hover switch
// cannot fire later and replace it. The highlight is hidden because its index belonged to the
// previous popup's list.
void switch_popup(PopupState& state, Popup popup, const PopupHooks& hooks) {
    call_if_set(hooks.drop_popup_task);
    if (popup == state.popup) return;
    state.popup = popup;
    state.highlight_shown = false;
    call_if_set(hooks.redraw);
}

// Can be called with nothing open: the task and the subjects are still dropped, but focus and
// redraw are left alone, so a needless close does not pull the focus to the search field.
void close_popup(PopupState& state, const PopupHooks& hooks) {
    call_if_set(hooks.drop_popup_task);
    state.item_menu_site.reset();
    state.item_menu_flags = {};
    state.selection_actions.reset();
    const bool was_open = state.popup != Popup::None;
    state.popup = Popup::None;
    if (was_open) {
        call_if_set(hooks.focus_search);
        call_if_set(hooks.redraw);
    }
}

void choose_popup_entry(PopupState& state, Popup popup, std::size_t position,
                        const std::vector<SpaceLabel>& spaces, const PopupHooks& hooks) {
    // Also guards the dereferences below: an item or selection menu without its subject counts 0
    // entries, so no position gets past this line.
    if (position >= popup_entry_count(state, popup, spaces)) return;
    const auto app_entry = [&](std::uint8_t entry) {
        if (hooks.app_entry) hooks.app_entry(entry);
    };
    // AppMenuEntry numbers: Settings 0, InstallExtension 1, SendFeedback 2, Lock 3, WhatsNew 4,
    // Manual 5, About 6, Import 7, Export 8, CheckForUpdates 9, Quit 10. Each closes the popup
    // itself first.
    switch (popup) {
        case Popup::App: {
            // Maps positions to entry numbers, for example 6 to 9 for the update check. The two
            // 255 slots stand at the submenu positions 2 and 4, which are handled before the table
            // is read.
            constexpr std::uint8_t kEntries[] = {0, 1, 255, 2, 255, 3, 9, 10};
            if (position == 2)
                switch_popup(state, Popup::Transfer, hooks);
            else if (position == 4)
                switch_popup(state, Popup::LearnMore, hooks);
            else if (position == 5)
                lock_vault_from_menu(state, hooks);
            else {
                // Closing moves the focus to the search field, so it comes before the entry runs;
                // the other way round it would take the focus from whatever the entry had focused.
                close_popup(state, hooks);
                app_entry(kEntries[position]);
            }
            return;
        }
        case Popup::LearnMore:
            close_popup(state, hooks);
            // The three entries have consecutive numbers in row order: positions 0, 1 and 2 become
            // 4, 5 and 6.
            app_entry(static_cast<std::uint8_t>(4 + position));
            return;
        case Popup::Transfer:
            close_popup(state, hooks);
            // Position 0 becomes 7 for the import and 1 becomes 8 for the export.
            app_entry(static_cast<std::uint8_t>(7 + position));
            return;
        case Popup::Scope: {
            // Copied, because the list is a temporary that is gone after this statement.
            const CategoryEntry entry = space_categories(spaces)[position];
            if (entry.tag == kNewSpaceTag) {
                close_popup(state, hooks);
                call_if_set(hooks.open_new_space);
                return;
            }
            // The category changes before the popup closes, so the redraw asked for by close_popup
            // comes after the change.
            if (hooks.show_category) hooks.show_category(entry);
            close_popup(state, hooks);
            return;
        }
        case Popup::Item: {
            // The popup is not closed here, unlike for the application and scope entries, so the
            // item's site, flags and id are still in the state when the hook runs.
            const ItemAction code = item_menu_entries(*state.item_menu_site, state.item_menu_flags)[position];
            if (hooks.run_item_action) hooks.run_item_action(code);
            return;
        }
        case Popup::Selection: {
            const SelectionAction code = selection_menu_entries(*state.selection_actions)[position];
            if (hooks.run_selection_action) hooks.run_selection_action(code);
            return;
        }
        case Popup::None:
            return;
    }
}

void move_menu_highlight(PopupState& state, int step, const std::vector<SpaceLabel>& spaces,
                         std::uint8_t category, const SpaceId& space, const PopupHooks& hooks) {
    if (state.popup == Popup::None) return;
    const std::size_t n = popup_entry_count(state, state.popup, spaces);
    std::size_t start = 0;
    if (state.highlight_shown) {
        start = state.highlight;
    } else if (state.popup == Popup::Scope) {
        const auto entries = space_categories(spaces);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Starts from the current category, so the first Down goes to the entry after it. If
            // it is not in the list, start stays 0.
            if (entries[i].tag != kNewSpaceTag && entries[i].tag == category &&
                (category != kCategorySpace || entries[i].space == space)) {
                start = i;
                break;
            }
        }
    } else {
        // Starts one step outside the list so that the first key lands on an end: with 8 entries
        // Down goes from 7 to 0, and Up from 0 to 7.
        start = step > 0 ? (n == 0 ? 0 : n - 1) : 0;
    }
    call_if_set(hooks.drop_popup_task);
    if (n == 0) return;
    // Signed and wide: an index left from a longer list comes back into range here.
    const auto count = static_cast<long long>(n);
    // A highlight of 9 left over in a list that now has 8 entries counts as 1, and a step down
    // gives 2.
    const long long moved = static_cast<long long>(start % n) + step;
    // The remainder of a negative number is negative in C++, so the count is added and the
    // remainder taken again: -1 with 8 entries gives 7, and 8 gives 0.
    state.highlight = static_cast<std::size_t>(((moved % count) + count) % count);
    state.highlight_shown = true;
    call_if_set(hooks.redraw);
}

void lock_vault_from_menu(PopupState& state, const PopupHooks& hooks) {
    // Set before the lock entry runs, so the hook already sees no open popup, and close_popup
    // below then skips the focus and the redraw.
    state.popup = Popup::None;
    if (hooks.app_entry) hooks.app_entry(3);  // AppMenuEntry::Lock
    // The popup is already none, so closing only drops the hover switch and the subjects.
    close_popup(state, hooks);
}

void confirm_popup_entry(PopupState& state, const std::vector<SpaceLabel>& spaces, const PopupHooks& hooks) {
    if (state.popup == Popup::None || !state.highlight_shown) return;
    // The list can have shrunk since the highlight was set; a highlight past its end chooses
    // nothing.
    if (state.highlight >= popup_entry_count(state, state.popup, spaces)) return;
    // Kept because choosing may change state.popup; comparing the two afterwards is how an opened
    // submenu is noticed.
    const Popup before = state.popup;
    choose_popup_entry(state, state.popup, state.highlight, spaces, hooks);
    if (before == Popup::App && (state.popup == Popup::LearnMore || state.popup == Popup::Transfer)) {
        // switch_popup has just hidden the highlight, so it is set again here. A submenu opened
        // through choose_popup_entry directly shows none.
        state.highlight_shown = true;
        state.highlight = 0;
        call_if_set(hooks.redraw);
    }
}

bool open_highlighted_submenu(PopupState& state, const std::vector<SpaceLabel>& spaces,
                              const PopupHooks& hooks) {
    // The entries "Transfer data" and "Learn more" open the two submenus.
    if (state.popup != Popup::App || !state.highlight_shown || (state.highlight != 2 && state.highlight != 4))
        return false;
    confirm_popup_entry(state, spaces, hooks);
    return true;
}

void go_back_in_popup(PopupState& state, const PopupHooks& hooks) {
    if (state.popup == Popup::LearnMore || state.popup == Popup::Transfer) {
        call_if_set(hooks.drop_popup_task);
        // Read before the popup is overwritten: 4 and 2 are the positions of "Learn more" and
        // "Transfer data" in the application menu, so the highlight returns to the entry that led
        // here.
        state.highlight = state.popup == Popup::LearnMore ? 4 : 2;
        state.highlight_shown = true;
        state.popup = Popup::App;
        call_if_set(hooks.redraw);
        return;
    }
    close_popup(state, hooks);
}

// Opens by setting the state directly, without close_popup, so going from one popup to another
// does not send the focus to the search field in between.
void toggle_popup(PopupState& state, Popup popup, bool keyboard, const std::vector<SpaceLabel>& spaces,
                  std::uint8_t category, const SpaceId& space, const PopupHooks& hooks) {
    if (state.popup == popup ||
        (popup == Popup::App && (state.popup == Popup::LearnMore || state.popup == Popup::Transfer))) {
        close_popup(state, hooks);
        return;
    }
    state.popup = popup;
    call_if_set(hooks.drop_popup_task);
    std::size_t position = 0;
    if (popup == Popup::Scope) {
        const auto entries = space_categories(spaces);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].tag == category && (category != kCategorySpace || entries[i].space == space)) {
                position = i;
                break;
            }
        }
    }
    // The position is stored even when it is not shown. While it is hidden, confirming does
    // nothing and move_menu_highlight works out its own start.
    state.highlight_shown = keyboard;
    state.highlight = position;
    call_if_set(hooks.redraw);
}

void toggle_item_actions(PopupState& state, const std::optional<ItemMenuDescription>& chosen, bool keyboard,
                         const PopupHooks& hooks) {
    if (state.popup == Popup::Item) {
        close_popup(state, hooks);
        return;
    }
    // With an empty list the popup would have nothing to draw or choose, so the state stays as it
    // was.
    if (!chosen || item_menu_entries(chosen->site, chosen->flags).empty()) return;
    // The subject must be in place before toggle_popup, whose redraw asks for a menu built from
    // it.
    state.item_menu_site = chosen->site;
    state.item_menu_flags = chosen->flags;
    state.item_menu_item = chosen->item;
    // The empty spaces, category and space are placeholders: toggle_popup reads them only for the
    // scope menu.
    toggle_popup(state, Popup::Item, keyboard, {}, 0, {}, hooks);
}

// Folds the selection into one offer: an action appears as soon as one entry allows it. Archive
// and trash are judged from the entry itself, favourites and move from the flags.
std::optional<SelectionOffer> build_selection_actions(const std::vector<SelectedEntry>& selected,
                                                      std::uint8_t category) {
    if (category == kCategoryTrash || selected.size() < 2) return std::nullopt;
    SelectionOffer offer;
    offer.all_favorite = true;
    bool any_archived_noted = false, all_archived = true, any_movable = false;
    for (const auto& s : selected) {
        if (s.entry == nullptr) continue;
        const VaultEntry& e = *s.entry;
        if (!e.trashed) {
            // An account counts here only once it is archived: it can be brought back but not
            // archived from a selection.
            if (e.kind != kKindAccount || e.archived) {
                any_archived_noted = true;
                all_archived = all_archived && e.archived;
            }
            if (e.can_manage && e.kind != kKindAccount) offer.trash_offered = true;
        }
        // An item that could not be read has still counted for archive and trash above, but adds
        // nothing to favourites or move.
        if (!s.flags) continue;
        const auto codes = item_action_codes(*s.flags);
        const auto has = [&](ItemAction a) {
            return std::find(codes.begin(), codes.end(), a) != codes.end();
        };
        // Stricter than the single item's menu, which offers Favorite with view access too:
        // has_favorites also brings Edit, so edit access is required.
        if (s.flags->spare_key_state == 2 && s.flags->access_level >= 1 && has(ItemAction::Favorite)) {
            offer.has_favorites = true;
            offer.all_favorite = offer.all_favorite && s.flags->favorite;
        }
        if (has(ItemAction::Move)) {
            offer.move_offered = true;
            any_movable = any_movable || s.flags->move_state == 0;
        }
    }
    // all_favorite starts as true so that it can be narrowed entry by entry; without this line a
    // selection with no eligible item would still report true.
    offer.all_favorite = offer.all_favorite && offer.has_favorites;
    // Also true when no entry offers Move, which does no harm: the menu reads it only for the Move
    // row, and that needs move_offered.
    offer.movable_empty = !any_movable;
    // One archived and one live item give 0, so both are offered archiving; two archived ones give
    // 1, bringing back. If no entry counted, as with live accounts only, the result is 2 and the
    // row is left out.
    offer.archive_state = !any_archived_noted ? 2 : all_archived ? 1 : 0;
    return offer;
}

}  // namespace kestrava::command::actions
