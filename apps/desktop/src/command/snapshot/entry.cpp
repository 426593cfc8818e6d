// One item's entry, its access fields, kept key and icon, and the entries a listing keeps.
#include "command/snapshot/entry.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>
#include <span>

#include "backup/spare_key_code.hpp"
#include "command/search_fold.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::snapshot {

namespace {

std::string upper_case(std::string_view text) {
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString upper = s;
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    return out;
}

// The fields each kind shows: its main field, subtitle and the kind's own.
void entry_kind_fields(VaultEntry& e, const Item& item, const std::string* kept_key) {
    switch (e.kind) {
        case kKindLogin: {
            const auto& l = std::get<vault::Login>(item.content);
            e.main_field = l.password.empty() ? 0 : 1;
            for (const auto& u : l.urls) e.websites.emplace_back(u.view());
            for (const auto& p : l.passkeys) e.passkey_sites.emplace_back(p.rp_id.view());
            e.has_totp = l.totp.has_value();
            e.has_username = !l.username.empty();
            if (e.has_username)
                e.subtitle = std::string(l.username.view());
            else if (!e.websites.empty())
                e.subtitle = vault::website_label(e.websites.front());
            if (l.password.empty())
                for (const auto& s : l.sign_ins)
                    if (vault::is_known_provider(s.provider.view())) {
                        e.provider_name = std::string(vault::provider_display_name(s.provider.view()));
                        break;
                    }
            break;
        }
        case kKindSecureNote:
            e.main_field = 34;
            break;
        case kKindCreditCard: {
            const auto& c = std::get<vault::CreditCard>(item.content);
            e.main_field = 5;
            e.subtitle = upper_case(vault::trim_white_space(c.cardholder_name.view()));
            e.masked_card_number = vault::mask_card_number(c.number.view()).value_or("");
            e.card_issuer = static_cast<std::uint8_t>(vault::detect_card_issuer(c.number.view()));
            break;
        }
        case kKindIdentity:
            e.main_field = 9;
            e.subtitle = std::string(std::get<vault::Boxed<vault::Identity>>(item.content)->tax_id.view());
            e.subtitle_monospace = true;
            break;
        case kKindApiKey:
            e.main_field = 21;
            e.subtitle = std::string(std::get<vault::ApiKey>(item.content).key_id.view());
            e.subtitle_monospace = true;
            break;
        case kKindAccount:
            e.main_field = 25;
            e.subtitle = kept_key != nullptr
                             ? *kept_key
                             : std::string(std::get<vault::AccountCode>(item.content).email.view());
            break;
        case kKindWifi: {
            const auto& w = std::get<vault::Wifi>(item.content);
            e.main_field = w.password.empty() ? 26 : 1;
            e.subtitle = std::string(w.ssid.view());
            break;
        }
        default:
            break;
    }
}

// What the search and the page matching read of the entry's texts, folded once here.
void entry_search_fields(VaultEntry& e) {
    // Sized once and wiped after: each growth would leave a copy of the texts in freed memory.
    std::string joined;
    std::size_t joined_size = e.title.size() + e.subtitle.size() + e.masked_card_number.size() + 2;
    for (const auto& t : e.tags) joined_size += t.size() + 1;
    for (const auto& w : e.websites) joined_size += w.size() + 1;
    joined.reserve(joined_size);
    joined += e.title;
    joined += ' ';
    joined += e.subtitle;
    joined += ' ';
    joined += e.masked_card_number;
    for (const auto& t : e.tags) (joined += ' ') += t;
    for (const auto& w : e.websites) (joined += ' ') += w;
    e.search_text = fold_for_search(joined);
    wipe_text(joined);
    e.folded_title = fold_for_search(e.title);
    for (const auto& t : e.tags) e.folded_tags.emplace_back(fold_for_search(t));
    e.sites.reserve(e.websites.size());
    for (const auto& w : e.websites) {
        EntrySite& site = e.sites.emplace_back();
        const auto stored = vault::read_stored_site(w);
        if (!stored) continue;
        site.reads = true;
        if (stored->url.host_kind == vault::UrlHostKind::None) continue;
        std::string host = sort_key(stored->url.host);
        // A registrable domain is the end of its host (a domain's host is lower-case already).
        // One too long for its length field is left out: no reachable page has one (a name is at
        // most 253 characters).
        if (stored->registrable_domain && host.ends_with(stored->registrable_domain->view()) &&
            stored->registrable_domain->size() <= std::numeric_limits<std::uint16_t>::max())
            site.domain = static_cast<std::uint16_t>(stored->registrable_domain->size());
        site.host = std::move(host);
    }
}

}  // namespace

void copy_access_to_entry(VaultEntry& e, const Access& w) {
    e.trashed_at = w.trashed_at;
    e.trashed = w.trashed_at.has_value();
    e.mine = w.mine;
    e.in_space = w.in_space;
    e.space_id = w.space_id;
    e.received = w.received;
    e.shared = w.shared;
    e.owner_deleted = w.owner_deleted;
    e.can_manage = w.can_manage;
    e.can_edit = w.can_edit;
}

std::optional<std::string> kept_key_subtitle(db::OpenVault& vault, const Item& item, const Access& w,
                                             const ListTexts& texts) {
    if (!w.owner_person) return std::nullopt;
    const auto* code = std::get_if<vault::AccountCode>(&item.content);
    if (code == nullptr || !backup::spare_key_code_kind(code->code.view())) return std::nullopt;
    auto contact = db::read_contact(vault, *w.owner_person);
    if (!contact || !*contact || (*contact)->email.empty()) return std::nullopt;
    const i18n::Placeholder name{"name", (*contact)->email};
    return i18n::fill_placeholders(texts.account_of, std::span(&name, 1));
}

std::shared_ptr<IconImage> entry_icon(const Item& item, const std::optional<std::string>& host,
                                      const std::map<std::string, vault::SiteIcon>& table,
                                      IconImages& current, const IconImages& previous) {
    if (!host) return nullptr;
    if (item.site_icon && item.site_icon->site == *host)
        if (auto image = icon_image(current, previous, *item.site_icon)) return image;
    const auto it = table.find(*host);
    if (it == table.end()) return nullptr;
    return icon_image(current, previous, it->second);
}

std::vector<std::uint32_t> kept_entries(const FirstSection& rows, const std::vector<VaultEntry>& previous,
                                        const vault::ParallelRunner& runner) {
    std::vector<std::uint32_t> kept(row_count(rows), kNotKept);
    if (previous.empty()) return kept;
    // The previous entries' ids and nonces side by side, found through an open-addressed table
    // of their positions: a node per entry, allocated and freed on every reload, and a visit to
    // each entry per look-up cost more than the rest of keeping the entries. The hash is keyed
    // afresh, so ids chosen by others cannot crowd one stretch of slots.
    struct Previous {
        ItemId id;
        vault::Nonce nonce;
    };
    std::vector<Previous> ids(previous.size());
    std::size_t size = 16;
    while (size < 2 * previous.size()) size *= 2;
    std::vector<std::uint32_t> table(size, kNotKept);
    const db::ItemIdHash hash = db::ItemIdHash::with_random_key();
    const auto slot_of = [&](const ItemId& id) -> std::uint32_t& {
        for (std::size_t s = hash(id) & (size - 1);; s = (s + 1) & (size - 1))
            if (table[s] == kNotKept || ids[table[s]].id == id) return table[s];
    };
    for (std::uint32_t j = 0; j < previous.size(); ++j) {
        if (!previous[j].row_nonce) continue;
        std::uint32_t& slot = slot_of(previous[j].item_id);
        if (slot != kNotKept) continue;  // the first entry of an id, as a map keeps it
        ids[j] = {.id = previous[j].item_id, .nonce = *previous[j].row_nonce};
        slot = j;
    }
    in_chunks(runner, kept.size(), [&](std::size_t i) {
        const db::ItemCacheEntry& row = *rows.rows[i];
        // A spare key kept for someone else is named by the keeper's address, in the language
        // of the read: built again.
        if (rows.access[i].owner_person && std::holds_alternative<vault::AccountCode>(row.item.content))
            return;
        const std::uint32_t j = slot_of(row.item.id);
        if (j != kNotKept && ids[j].nonce == row.nonce) kept[i] = j;
    });
    // One row per entry, whatever the listing holds: the first one keeps it.
    std::vector<bool> taken(previous.size(), false);
    for (auto& j : kept) {
        if (j == kNotKept) continue;
        if (taken[j])
            j = kNotKept;
        else
            taken[j] = true;
    }
    return kept;
}

}  // namespace kestrava::command::snapshot

namespace kestrava::command {

using vault::Item;

VaultEntry entry_from_item(const Item& item, const std::string* kept_key) {
    VaultEntry e;
    e.kind = static_cast<std::uint8_t>(vault::content_kind(item.content));
    e.title = std::string(vault::display_title(item).view());
    e.item_id = item.id;
    e.updated_at = item.updated_at;
    e.favorite = item.favorite;
    e.archived = item.archived_at.has_value();
    for (const auto& t : item.tags) e.tags.emplace_back(t.view());
    snapshot::entry_kind_fields(e, item, kept_key);
    snapshot::entry_search_fields(e);
    return e;
}

}  // namespace kestrava::command
