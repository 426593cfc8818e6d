// Saving the form. All reads and writes of one save happen under one hold of the vault; the
// vault-changed signal and the form's event follow after it is released.
#include "command/form/form_save.hpp"

#include <algorithm>

#include "command/form/form_state.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/site_match.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::form {

namespace {

using vault::DraftField;
using vault::db::VaultResult;

// Codes of the fields whose text has a form that can be wrong; no other field can stop a save
// through record_field_errors.
constexpr std::uint8_t kSyntaxFields[] = {2, 7, 29};
constexpr const char* kUnreadable = "a value can't be read";

// Focuses the input of the smallest failing code; true when there was an error.
bool record_field_errors(ItemForm& form, const vault::Draft& draft,
                         bool (*wanted)(const ItemForm&, std::uint8_t, const vault::Draft&)) {
    // Errors of an earlier attempt go first, so a corrected field loses its mark even when another
    // one still fails.
    form.field_errors.clear();
    const auto codes = form_field_codes(form.kind);
    for (std::uint8_t code : kSyntaxFields) {
        // A draft can be checked for a code the kind has no input for; skipping it keeps the focus
        // from being sent to a field that is not on the form.
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) continue;
        if (!wanted(form, code, draft)) continue;
        if (auto problem = vault::check_draft_field(draft, static_cast<DraftField>(code))) {
            form.field_errors[code] = static_cast<std::uint8_t>(*problem);
        }
    }
    if (form.field_errors.empty()) return false;
    focus_on(form, {FocusKind::Field, form.field_errors.begin()->first});
    request_redraw(form);
    return true;
}

bool is_blank(std::string_view text) {
    return vault::trim_white_space(text).empty();
}
bool is_blank(const vault::SecretString& text) {
    return is_blank(text.view());
}
bool is_blank(const vault::CustomFieldDraft& f) {
    // A value of spaces counts as content here, unlike a label of spaces, so a field holding only
    // such a value is still kept.
    return is_blank(f.label.view()) && f.value.empty();
}

// Removal of what the user removed from the common list, then addition of what the user added.
template <typename T>
void merge_list(vault::SecretVector<T>& target, const vault::SecretVector<T>& edited,
                const vault::SecretVector<T>& common) {
    auto contains = [](const vault::SecretVector<T>& list, const T& v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    vault::SecretVector<T> kept;
    for (const auto& entry : target) {
        if (contains(common, entry) && !contains(edited, entry)) continue;
        kept.push_back(entry);
    }
    for (const auto& entry : edited) {
        // An entry that was in the common list and is still in the edited one was not touched by
        // the user, so it is not added again to an item that lacks it.
        if (is_blank(entry) || contains(common, entry) || contains(kept, entry)) continue;
        kept.push_back(entry);
    }
    target = std::move(kept);
}

void finish(ItemForm& form) {
    if (form.services.vault_changed) form.services.vault_changed();
}

// The open vault's hold for one save; none while locked.
template <typename F>
auto with_vault(ItemForm& form, F&& f) -> std::optional<std::invoke_result_t<F, vault::db::OpenVault&>> {
    // An empty result means the work never ran, which callers treat as a locked vault. Failures
    // inside the work travel in the returned value instead, so the two cannot be confused.
    if (!form.services.vault || !form.services.vault->holds_unlocked()) return std::nullopt;
    using R = std::invoke_result_t<F, vault::db::OpenVault&>;
    std::optional<R> out;
    (void)form.services.vault->with_unlocked([&](vault::db::OpenVault& v) -> VaultResult<void> {
        // The result is carried out through `out`, as the vault's own call only passes back a
        // plain success.
        out.emplace(f(v));
        return {};
    });
    return out;
}

VaultResult<vault::Item> read_for_save(vault::db::OpenVault& v, const vault::ItemId& id) {
    auto trashed = vault::db::read_trashed_at(v, id);
    if (!trashed) return std::unexpected(trashed.error());
    // An item in the trash is reported as not found, so saving a form left open on it cannot write
    // to it.
    if (*trashed) return std::unexpected(vault::VaultError::item_not_found(id));
    return vault::db::read_item(v, id);
}

// Outcome of the work done under the vault's hold.
struct Outcome {
    // In save_one each way out sets exactly one of error, changed_elsewhere and saved. The code
    // after the hold relies on this when it reads the error without a test.
    std::optional<std::string> error;
    // Set only together with `saved`: the item is stored, but its destination was turned down.
    std::optional<std::string> refused_destination;
    bool changed_elsewhere = false;
    std::optional<vault::Item> saved;
    std::size_t count = 0;
};

void save_one(ItemForm& form, vault::Draft draft) {
    if (vault::draft_is_empty(draft)) return;
    // A login left without a title takes the name site_name_title finds. This changes the draft
    // being saved, not the title input.
    if (is_blank(draft.title)) {
        if (auto name = site_name_title(form, draft)) draft.title = vault::SecretString(*name);
    }
    if (record_field_errors(form, draft,
                            [](const ItemForm&, std::uint8_t, const vault::Draft&) { return true; }))
        return;

    bool carry_icon = false;
    std::optional<std::string> host;
    if (form.kind == vault::kKindLogin) {
        host = vault::first_site_host(
            std::span<const vault::SecretString>(draft.urls.data(), draft.urls.size()));
        // The icon in the form may belong to an address typed earlier. It is stored only if its
        // site is the host of the draft's first address.
        carry_icon = host && form.site_icon && form.site_icon->site == *host;
    }
    const auto now = form_now(form);
    auto outcome = with_vault(form, [&](vault::db::OpenVault& v) {
        Outcome o;
        std::optional<vault::Item> stored;
        if (form.item_id) {
            auto read = read_for_save(v, *form.item_id);
            if (!read) {
                o.error = read.error().message();
                return o;
            }
            // The stored item must carry the time stamp the form loaded, or a change made
            // elsewhere would be overwritten. A form without a loaded time stamp counts as changed
            // too.
            if (!form.loaded_updated_at || *form.loaded_updated_at != read->updated_at) {
                o.changed_elsewhere = true;
                return o;
            }
            stored = std::move(*read);
        }
        // The stored item is handed in with the draft when updating; for a new item it is empty.
        auto built = vault::item_from_draft(draft, std::move(stored), now);
        if (!built) {
            o.error = kUnreadable;
            return o;
        }
        if (carry_icon) built->site_icon = form.site_icon;
        if (auto saved = vault::db::save_item(v, *built); !saved) {
            o.error = saved.error().message();
            return o;
        }
        if (!form.item_id && form.destination_space && form.services.set_item_destination)
            o.refused_destination = form.services.set_item_destination(v, built->id, *form.destination_space);
        // Moved last, because the lines above still need the built item's id.
        o.saved = std::move(*built);
        return o;
    });
    if (!outcome) return;  // locked
    // Before the change is announced, so that the look it starts may fetch the host again.
    if (outcome->saved && host && form.services.retry_site_icon) form.services.retry_site_icon(*host);
    finish(form);
    if (outcome->changed_elsewhere) {
        form.changed_elsewhere = true;
        request_redraw(form);
        return;
    }
    if (!outcome->saved) {
        log_line(form, "kestrava: could not save the item: " + *outcome->error);
        return;
    }
    const vault::Item& saved = *outcome->saved;
    // Read before item_id is set below; afterwards every item would look like a stored one.
    const bool was_new = !form.item_id;
    // From here on the form edits the stored item, so a second Save after a refused
    // destination updates it instead of writing a copy.
    form.item_id = saved.id;
    form.loaded_updated_at = saved.updated_at;
    // The draft just saved becomes the state later edits are compared with.
    form.saved_draft = current_draft(form);
    form.field_errors.clear();
    if (was_new && form.services.item_created) form.services.item_created(form.kind);
    if (outcome->refused_destination) {
        log_line(form, "kestrava: could not save the item: " + *outcome->refused_destination);
        // Returns before FormSaved, so a refused destination is not announced as a finished save.
        return;
    }
    emit_form_event(form, FormSaved{saved.id});
}

void save_many(ItemForm& form, const vault::Draft& edited) {
    const BulkEdit& bulk = *form.bulk_edit;
    // With nothing changed the form closes without opening the vault or checking a field.
    if (drafts_equal(edited, form.saved_draft)) {
        emit_form_event(form, FormClosed{});
        return;
    }
    form.field_errors.clear();
    // Only fields the user changed are checked. A faulty value all the items already share must
    // not block an edit of, say, their hashtags.
    if (record_field_errors(form, edited, [](const ItemForm& f, std::uint8_t code, const vault::Draft& d) {
            const auto field = static_cast<DraftField>(code);
            return vault::draft_field_text(d, field) != vault::draft_field_text(f.bulk_edit->common, field);
        })) {
        return;
    }
    const auto now = form_now(form);
    auto outcome = with_vault(form, [&](vault::db::OpenVault& v) {
        Outcome o;
        std::vector<vault::Item> built;
        for (const auto& entry : bulk.items) {
            auto read = read_for_save(v, entry.id);
            if (!read) {
                o.error = read.error().message();
                return o;
            }
            // One item changed elsewhere stops the whole edit. As nothing is written before the
            // loop has ended, the items handled before it remain as they were.
            if (read->updated_at != entry.updated_at) {
                o.changed_elsewhere = true;
                return o;
            }
            // The item's own draft is taken before the item is moved into item_from_draft below.
            const vault::Draft own = vault::draft_from_item(*read, form.services.draft_context);
            vault::Draft merged = merge_bulk_draft(edited, bulk.common, own);
            // An item the edit does not alter is left out of the write. If 2 of 5 items differ
            // after merging, 2 are saved and FormSavedMany carries 2.
            if (drafts_equal(merged, own)) continue;
            auto item = vault::item_from_draft(merged, std::move(*read), now);
            if (!item) {
                o.error = kUnreadable;
                return o;
            }
            built.push_back(std::move(*item));
        }
        // All the items and their pending changes in one transaction: all saved or none.
        if (auto saved = vault::db::save_items(v, built, std::nullopt); !saved) {
            o.error = saved.error().message();
            return o;
        }
        o.count = built.size();
        return o;
    });
    if (!outcome) return;
    finish(form);
    if (outcome->changed_elsewhere) {
        form.changed_elsewhere = true;
        request_redraw(form);
        return;
    }
    if (outcome->error) {
        log_line(form, "kestrava: could not save the items: " + *outcome->error);
        return;
    }
    emit_form_event(form, FormSavedMany{outcome->count});
}

}  // namespace

std::optional<std::string> site_name_title(const ItemForm& form, const vault::Draft& draft) {
    if (form.kind != vault::kKindLogin || !form.site_icon) return std::nullopt;
    auto host =
        vault::first_site_host(std::span<const vault::SecretString>(draft.urls.data(), draft.urls.size()));
    // The icon speaks only for the site it was fetched for; if the first address now has another
    // host, no name is suggested.
    if (!host || *host != form.site_icon->site) return std::nullopt;
    if (form.site_icon->name && !is_blank(*form.site_icon->name)) return *form.site_icon->name;
    // Without a usable name the registrable domain serves, so "login.example.com" becomes
    // "Example.com". If no domain can be worked out, the site text itself is used.
    auto url = vault::parse_url_with_https(form.site_icon->site);
    const auto domain = url ? vault::registrable_domain(*url) : std::nullopt;
    std::string name = domain ? std::string(domain->view()) : form.site_icon->site;
    // Only a plain a to z is raised; a name starting with a digit or another letter stays as it
    // is.
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// Three-way merge for one item of a bulk edit: `d` is the edited draft, `l` the values the items
// had in common and `e` the item's own draft. The result starts as `e` and takes from `d` only
// what differs from `l`, so untouched fields keep each item's own value.
vault::Draft merge_bulk_draft(const vault::Draft& d, const vault::Draft& l, const vault::Draft& e) {
    vault::Draft out = e;
    if (d.title != l.title) out.title = d.title;
    if (d.is_company != l.is_company) out.is_company = d.is_company;
    if (d.wifi_security != l.wifi_security) out.wifi_security = d.wifi_security;
    if (d.password_recipe != l.password_recipe) out.password_recipe = d.password_recipe;
    if (d.phone_region != l.phone_region) out.phone_region = d.phone_region;
    for (std::uint8_t code = 0; code < vault::kDraftFieldCount; ++code) {
        const auto field = static_cast<DraftField>(code);
        const auto typed = vault::draft_field_text(d, field);
        // A cleared field counts as a change: with "x" common and the input now empty, every item
        // loses its text. A field that was empty because the items differ and stayed empty changes
        // nothing.
        if (typed != vault::draft_field_text(l, field)) vault::set_draft_field(out, field, typed);
    }
    merge_list(out.urls, d.urls, l.urls);
    // merge_list skips blank addresses of the edited draft but keeps those the item had, so they
    // are removed here. A login then gets one empty address back, so its list is never without a
    // row.
    std::erase_if(out.urls, [](const vault::SecretString& u) { return is_blank(u); });
    if (out.kind == vault::kKindLogin && out.urls.empty()) out.urls.push_back(vault::SecretString());
    merge_list(out.tags, d.tags, l.tags);
    merge_list(out.fields, d.fields, l.fields);
    return out;
}

void save_form(ItemForm& form) {
    // The draft is taken once, and both ways of saving work on this copy, not on the inputs.
    vault::Draft draft = current_draft(form);
    if (form.bulk_edit) {
        save_many(form, draft);
    } else {
        save_one(form, std::move(draft));
    }
}

}  // namespace kestrava::command::form
