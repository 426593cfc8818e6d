// Making a form and reading it back. The vault is held only around the reads.
#include "command/form/form_state.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "command/form/form_destinations.hpp"
#include "command/form/site_icon.hpp"
#include "command/form/suggestions.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/draft/bulk_edit.hpp"
#include "kestrava/vault/draft/draft_kinds.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::form {

namespace {

using vault::DraftField;

// Codes of the fields whose inputs start masked. new_item_form applies this through
// concealed_field; a custom row takes its masking from its own concealed flag instead.
constexpr std::uint8_t kConcealed[] = {1, 2, 6, 8, 9, 16, 28};

// Codes without a case give an empty placeholder. These are the usual texts: open_bulk_edit
// overwrites them afterwards on the fields whose values differ between the items.
std::string placeholder_of(std::uint8_t code) {
    switch (code) {
        case 0:
        case 13:
            return i18n::tr("form.usernamePlaceholder");
        case 2:
            return i18n::tr("form.totpPlaceholder");
        case 7:
            return i18n::tr("form.expiryPlaceholder");
        case 8:
            return i18n::tr("form.securityCodePlaceholder");
        case 10:
            return i18n::tr("fields.firstName");
        case 11:
            return i18n::tr("fields.middleName");
        case 12:
            return i18n::tr("fields.lastName");
        case 29:
            return i18n::tr("form.datePlaceholder");
        default:
            return {};
    }
}

// The caret is a byte offset and starts after the last byte, so typing continues the existing
// text. The revision keeps its initial value here; only set_input_text raises it.
FormInput make_input(std::string_view text, std::string placeholder, bool masked) {
    FormInput in;
    in.text = vault::SecretString(text);
    in.caret = text.size();
    in.placeholder = std::move(placeholder);
    in.masked = masked;
    return in;
}

// Returns a view into the item, so the item must outlive the result. Kinds without such a text
// give an empty view, which looks_like_email then rejects.
std::string_view address_text(const vault::Item& item) {
    if (const auto* l = std::get_if<vault::Login>(&item.content)) return l->username.view();
    if (const auto* i = std::get_if<vault::Boxed<vault::Identity>>(&item.content)) return (*i)->email.view();
    if (const auto* a = std::get_if<vault::AccountCode>(&item.content)) return a->email.view();
    return {};
}

// The generator under the password field: what it makes goes into the password input, shown
// in clear; its failure lines go to the form's log.
std::shared_ptr<generator::FormGenerator> make_form_generator(
    ItemForm& form, const std::optional<vault::PasswordRecipe>& stored) {
    generator::FormGeneratorDeps deps;
    if (form.services.password_source) deps.source = form.services.password_source;
    if (form.services.log) deps.error_line = [log = form.services.log](std::string_view line) { log(line); };
    // The kind and the stored recipe are passed by value or const reference, but deps is moved in,
    // so both of its members have to be set before this call.
    auto made = std::make_shared<generator::FormGenerator>(generator::kind_has_password(form.kind), stored,
                                                           std::move(deps));
    // The callback keeps a reference to the form, which therefore must not move while the
    // generator exists. The builders in this file hold the form in a unique_ptr, so handing over
    // ownership leaves its address unchanged.
    made->set_password_text = [&form](const vault::SecretString& password) {
        // Code 1 is the password input. A kind without one has no entry in the map, and the
        // generated text is then dropped.
        const auto it = form.field_inputs.find(1);
        if (it == form.field_inputs.end()) return;
        set_input_text(it->second, password.view());
        it->second.masked = false;
        // The old error belonged to the text that was just replaced, so it goes before the redraw.
        form.field_errors.erase(1);
        request_redraw(form);
    };
    return made;
}

// One line for a read that failed; nothing for a locked vault.
void report_read_error(const FormServices& services, const vault::VaultError& error) {
    // Takes the services rather than a form, because the reads that fail here happen before any
    // form exists; log_line is the counterpart once there is one.
    if (error.kind() == vault::VaultError::Locked) return;
    const std::string line = "kestrava: could not read the item: " + error.message();
    if (services.log) {
        services.log(line);
    } else {
        std::cerr << line << '\n';
    }
}

// The row codes of the kind as the focus visits them.
std::vector<std::uint8_t> rows_of(const ItemForm& form) {
    return vault::draft_fields_for_kind(form.kind, form.is_company);
}

}  // namespace

// Both read typed item text in its UTF-8, with no UTF-16 copy of it left behind; the lower
// case goes straight into the result, sized so that it rarely grows.
std::string lower_case(std::string_view text) {
    std::string out;
    // Lower case can take more bytes than the source in UTF-8, hence the slack: 20 bytes of input
    // reserve 48. The sink appends, so a longer result still fits by growing the string.
    out.reserve(text.size() * 2 + 8);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is ICU's root locale, so the result does not depend on the user's language:
    // "I" becomes "i" under Turkish settings too. email_suggestions_of uses the result as a map
    // key and needs that stability.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    return out;
}

bool has_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // U8_NEXT moves i past one whole code point and sets c negative for ill-formed bytes.
        // Those are skipped as not being white space, and the loop still advances, so it ends on
        // any input.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

bool concealed_field(std::uint8_t code) noexcept {
    return std::find(std::begin(kConcealed), std::end(kConcealed), code) != std::end(kConcealed);
}

// Without a caret the cursor goes to the end; a caret past the end is pulled back, so 9 in a
// 5-byte text becomes 5. The revision rises on every call, even when the text is unchanged.
void set_input_text(FormInput& input, std::string_view text, std::optional<std::size_t> caret) {
    input.text = vault::SecretString(text);
    input.caret = std::min(caret.value_or(text.size()), text.size());
    ++input.revision;
}

// The counter rises even when the target is already focused, so a repeated request for the same
// input can be told apart from no request. This does not redraw; callers that need it call
// request_redraw themselves.
void focus_on(ItemForm& form, FocusTarget target) {
    form.focus = target;
    ++form.focus_revision;
}

// The icon lookup is brought up to date before the redraw callback runs, so the callback sees its
// new state. The lookup is updated even when no callback is set.
void request_redraw(ItemForm& form) {
    update_site_icon_lookup(form);
    if (form.redraw) form.redraw();
}

void emit_form_event(ItemForm& form, const ItemFormEvent& event) {
    if (form.on_event) form.on_event(event);
}

void log_line(const ItemForm& form, std::string_view line) {
    if (form.services.log) {
        form.services.log(line);
    } else {
        std::cerr << line << '\n';
    }
}

// A clock supplied through the services takes precedence over the system time.
std::int64_t form_now(const ItemForm& form) {
    return form.services.now_ms ? form.services.now_ms() : vault::current_time_millis();
}

// Collects the codes for both the person and the company layout, so a form has inputs for either
// one and switching is_company needs no new inputs. The set removes codes found in both and leaves
// the result in ascending order.
std::vector<std::uint8_t> form_field_codes(std::uint8_t kind) {
    std::set<std::uint8_t> codes;
    for (bool company : {false, true}) {
        for (std::uint8_t c : vault::draft_fields_for_kind(kind, company)) {
            // Codes from kDraftFieldCount up are rows made of other parts, such as sites or notes,
            // and have no input of their own in field_inputs.
            if (c < vault::kDraftFieldCount) codes.insert(c);
        }
    }
    // The name row appears in the layout as the single code 31, which the loop drops or which does
    // not name the three inputs behind it, so they are added by hand. form_focus_order expands 31
    // to the same three.
    if (kind == vault::kKindIdentity) codes.insert({10, 11, 12});
    return {codes.begin(), codes.end()};
}

std::string new_item_title(std::uint8_t kind) {
    std::string key = "form.newTitle.";
    // The bound check keeps an unknown kind from reading past the table; the key then stays at its
    // bare prefix.
    if (kind < std::size(i18n::kKindNames)) key += i18n::kKindNames[kind];
    return i18n::tr(key);
}

std::vector<std::string> known_tags_of(std::span<const vault::Item> items) {
    // Tags are compared byte for byte, so "Work" and "work" stay two entries. The set also gives
    // the sorted order of the result.
    std::set<std::string> tags;
    for (const auto& item : items) {
        for (const auto& t : item.tags) tags.insert(std::string(t.view()));
    }
    return {tags.begin(), tags.end()};
}

bool looks_like_email(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos)
        return false;
    std::string_view domain = text.substr(at + 1);
    if (domain.empty() || domain.front() == '.' || domain.find('.') == std::string_view::npos) return false;
    // The text holds at least an "@" by now, so back() is valid.
    if (text.back() == '.') return false;
    return !has_white_space(text);
}

std::vector<EmailSuggestion> email_suggestions_of(std::span<const vault::Item> items) {
    struct Tally {
        std::size_t count = 0;
        std::int64_t latest = 0;
    };
    std::map<std::string, Tally> tally;
    for (const auto& item : items) {
        std::string_view text = vault::trim_white_space(address_text(item));
        if (!looks_like_email(text)) continue;
        // Spellings that differ only in case share one tally, and the lower-case form is what gets
        // suggested.
        Tally& t = tally[lower_case(text)];
        // The first item sets latest directly instead of being compared with the initial 0, so a
        // time below zero would also be kept correctly.
        t.latest = t.count == 0 ? item.updated_at : std::max(t.latest, item.updated_at);
        ++t.count;
    }
    std::vector<std::pair<std::string, Tally>> rows(tally.begin(), tally.end());
    // Most used first, then most recently updated, then alphabetical. With counts 3, 1, 1 and
    // latest times 10, 50, 40 the order stays 3 first, although its time is the oldest, followed
    // by 50 and 40.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.second.count != b.second.count) return a.second.count > b.second.count;
        if (a.second.latest != b.second.latest) return a.second.latest > b.second.latest;
        return a.first < b.first;
    });
    std::vector<EmailSuggestion> out;
    out.reserve(rows.size());
    for (auto& [address, t] : rows) out.push_back({address, t.count});
    return out;
}

std::unique_ptr<ItemForm> build_form_state(std::uint8_t kind, bool pinned, FormServices services) {
    auto form = std::make_unique<ItemForm>();
    form->services = std::move(services);
    // A missing vault or a failed listing only leaves tags and email suggestions empty; the form
    // is still built. The tallying runs on the returned list, after the vault hold has ended.
    if (form->services.vault) {
        auto listed = form->services.vault->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        if (listed) {
            form->known_tags = known_tags_of(*listed);
            form->email_suggestions = email_suggestions_of(*listed);
        }
    }
    form->kind = kind;
    form->pinned = pinned;
    // A provisional baseline for a blank form. new_item_form replaces it once the inputs are
    // filled.
    form->saved_draft = vault::new_draft(kind, form->services.draft_context);
    form->phone_region = form->services.draft_context.default_region;
    form->address_lookup.session_token = new_places_token(form->services);
    install_lookups(*form);
    form->focus = {FocusKind::FormHandle, 0};
    return form;
}

CustomRow make_custom_row(ItemForm& form, const vault::CustomFieldDraft& field) {
    CustomRow row;
    // Site rows draw from the same counter, so no id is shared between a site and a custom row.
    // input_for finds rows by this id, not by position, so a focus target stays valid when rows
    // before it go away.
    row.id = ++form.next_row_id;
    row.name = make_input(field.label.view(), i18n::tr("form.customName"), false);
    row.value = make_input(field.value.view(), i18n::tr("form.customValue"), field.concealed);
    row.concealed = field.concealed;
    return row;
}

// Refills an existing form from a draft and resets its errors and address lookup. Passkey rows,
// sign-in rows and the previous password count are left alone, so load_item_for_form sets them
// first; otherwise the baseline taken at the end would lack them.
void new_item_form(ItemForm& form, const vault::Draft& draft) {
    form.kind = draft.kind;
    form.is_company = draft.is_company;
    form.wifi_security = draft.wifi_security;
    form.title_input = make_input(draft.title.view(), new_item_title(draft.kind), false);
    form.notes_input = make_input(vault::draft_field_text(draft, DraftField::Notes), {}, false);
    form.phone_region = draft.phone_region;
    form.account_code = draft.account_code;
    form.field_inputs.clear();
    for (std::uint8_t code : form_field_codes(draft.kind)) {
        form.field_inputs.emplace(code,
                                  make_input(vault::draft_field_text(draft, static_cast<DraftField>(code)),
                                             placeholder_of(code), concealed_field(code)));
    }
    form.site_inputs.clear();
    for (const auto& url : draft.urls) {
        form.site_inputs.push_back(
            {++form.next_row_id, make_input(url.view(), i18n::tr("form.urlPlaceholder"), false)});
    }
    form.custom_rows.clear();
    for (const auto& field : draft.fields) form.custom_rows.push_back(make_custom_row(form, field));
    form.tags.clear();
    for (const auto& t : draft.tags) form.tags.emplace_back(t.view());
    form.field_errors.clear();
    form.address_lookup.session_token = new_places_token(form.services);
    form.last_address_fill.clear();
    form.address_lookup.suggestions.clear();
    form.address_lookup.highlighted = 0;
    form.address_lookup.pending.reset();
    form.address_filling = false;
    form.generator = make_form_generator(form, draft.password_recipe);
    // The baseline is read back from the inputs instead of copying the draft, so a later
    // drafts_equal compares two results of current_draft. The generator has to exist already,
    // because current_draft takes the recipe from it.
    form.saved_draft = current_draft(form);
    request_redraw(form);
}

// Starts from a fresh draft to get the context and defaults, then overwrites them with what the
// form holds. It changes nothing in the form.
vault::Draft current_draft(const ItemForm& form) {
    vault::Draft d = vault::new_draft(form.kind, form.services.draft_context);
    d.title = form.title_input.text;
    d.is_company = form.is_company;
    d.wifi_security = form.wifi_security;
    d.phone_region = form.phone_region;
    for (const auto& [code, input] : form.field_inputs) {
        vault::set_draft_field(d, static_cast<DraftField>(code), input.text.view());
    }
    vault::set_draft_field(d, DraftField::Notes, form.notes_input.text.view());
    // A new draft can start with website entries, as open_new_item_form relies on; without this
    // they would be added on top of the form's own.
    d.urls.clear();
    for (const auto& row : form.site_inputs) d.urls.push_back(row.input.text);
    for (const auto& row : form.custom_rows)
        d.fields.push_back({row.name.text, row.value.text, row.concealed});
    for (const auto& t : form.tags) d.tags.push_back(vault::SecretString(t));
    // The index is the position in the loaded item's list, not in the rows. If rows 0 and 2 of
    // three remain, the draft keeps {0, 2}.
    for (const auto& p : form.passkey_rows) d.kept_passkeys.push_back(p.index);
    for (const auto& s : form.sign_in_rows) d.kept_sign_ins.push_back(s.index);
    d.previous_password_count = form.previous_password_count;
    d.password_recipe = form.generator ? form.generator->recipe_used() : std::nullopt;
    d.account_code = form.account_code;
    return d;
}

// The context takes part, so drafts made under different draft contexts differ even when all the
// typed values match.
bool drafts_equal(const vault::Draft& a, const vault::Draft& b) {
    return a.is_company == b.is_company && a.kind == b.kind && a.title == b.title &&
           a.wifi_security == b.wifi_security && a.values == b.values && a.urls == b.urls &&
           a.fields == b.fields && a.tags == b.tags && a.kept_sign_ins == b.kept_sign_ins &&
           a.kept_passkeys == b.kept_passkeys && a.password_recipe == b.password_recipe &&
           a.phone_region == b.phone_region && a.account_code == b.account_code && a.context == b.context;
}

std::unique_ptr<ItemForm> load_item_for_form(const vault::ItemId& id, bool pinned, FormServices services) {
    // A missing or locked vault ends here quietly, with no log line.
    if (!services.vault || !services.vault->holds_unlocked()) return nullptr;
    auto read =
        services.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<vault::Item> {
            // Both reads share one hold of the vault, so the item cannot be trashed through it in
            // between. A trashed item is reported as not found.
            auto trashed = vault::db::read_trashed_at(v, id);
            if (!trashed) return std::unexpected(trashed.error());
            if (*trashed) return std::unexpected(vault::VaultError::item_not_found(id));
            return vault::db::read_item(v, id);
        });
    if (!read) {
        report_read_error(services, read.error());
        return nullptr;
    }
    const vault::Item& item = *read;
    const auto kind = static_cast<std::uint8_t>(vault::content_kind(item.content));
    auto form = build_form_state(kind, pinned, std::move(services));
    form->item_id = id;
    form->loaded_updated_at = item.updated_at;
    form->site_icon = item.site_icon;
    if (const auto* login = std::get_if<vault::Login>(&item.content)) {
        for (std::size_t i = 0; i < login->passkeys.size(); ++i) {
            const auto& p = login->passkeys[i];
            // A passkey without a user name is labelled by its rp_id, so that the row does not
            // appear blank.
            std::string label(p.user_name.empty() ? p.rp_id.view() : p.user_name.view());
            form->passkey_rows.push_back({std::move(label), i});
        }
        for (std::size_t i = 0; i < login->sign_ins.size(); ++i) {
            const auto& s = login->sign_ins[i];
            form->sign_in_rows.push_back({std::string(s.provider.view()), std::string(s.account.view()), i});
        }
        form->previous_password_count = login->previous_passwords.size();
    }
    new_item_form(*form, vault::draft_from_item(item, form->services.draft_context));
    focus_first_field(*form);
    return form;
}

// Reduces a page to scheme, host and a non-default port; path and query are dropped. For https,
// port 443 is left out while 8443 is kept. Other schemes and pages without a host give nothing,
// and the draft's first website is then unchanged.
std::optional<std::string> page_origin(std::string_view page) {
    auto url = vault::parse_url(page);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) return std::nullopt;
    std::string out = url->scheme + "://";
    out += url->host.view();
    if (url->port && url->port != vault::default_port(url->scheme)) out += ":" + std::to_string(*url->port);
    return out;
}

std::unique_ptr<ItemForm> open_new_item_form(std::uint8_t kind, bool pinned, FormServices services,
                                             std::vector<SpaceChoice> space_choices) {
    // The draft is made before services is moved into build_form_state further down; reading the
    // context after that would use a moved-from object.
    vault::Draft draft = vault::new_draft(kind, services.draft_context);
    if (services.fill_page && !draft.urls.empty()) {
        if (auto page = services.fill_page()) {
            if (auto origin = page_origin(*page)) draft.urls.front() = vault::SecretString(*origin);
        }
    }
    // The choices are read only when the caller gave none. A failed read is ignored and leaves the
    // list empty. This hold ends before build_form_state takes its own.
    if (space_choices.empty() && services.vault) {
        (void)services.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            space_choices = form_space_choices(v);
            return {};
        });
    }
    auto form = build_form_state(kind, pinned, std::move(services));
    // The default is chosen from the list before the next line moves it away.
    form->destination_space = default_destination(space_choices);
    form->space_choices = std::move(space_choices);
    new_item_form(*form, draft);
    focus_first_field(*form);
    return form;
}

// With an item id the kind comes from the stored item, and the kind and space choices passed in go
// unused. Null means that the item could not be loaded.
std::unique_ptr<ItemForm> open_item_form(const std::optional<vault::ItemId>& item, std::uint8_t kind,
                                         bool pinned, FormServices services,
                                         std::vector<SpaceChoice> space_choices) {
    auto form = item ? load_item_for_form(*item, pinned, std::move(services))
                     : open_new_item_form(kind, pinned, std::move(services), std::move(space_choices));
    if (form) update_site_icon_lookup(*form);
    return form;
}

std::unique_ptr<ItemForm> open_bulk_edit(std::span<const vault::ItemId> ids, bool pinned,
                                         FormServices services) {
    // Needs at least one id, since the code below takes the first draft as its point of
    // comparison.
    if (ids.empty() || !services.vault) return nullptr;
    auto read = services.vault->with_unlocked(
        [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::vector<vault::Item>> {
            std::vector<vault::Item> items;
            for (const auto& id : ids) {
                auto item = vault::db::read_live_item(v, id);
                // One unreadable item fails the whole read, so a bulk edit never opens on part of
                // the selection.
                if (!item) return std::unexpected(item.error());
                items.push_back(std::move(*item));
            }
            return items;
        });
    if (!read) {
        report_read_error(services, read.error());
        return nullptr;
    }
    std::vector<vault::Draft> drafts;
    BulkEdit bulk;
    for (const auto& item : *read) {
        drafts.push_back(vault::draft_from_item(item, services.draft_context));
        // Each item's updated_at is kept beside its id as the state this edit started from.
        bulk.items.push_back({item.id, item.updated_at});
    }
    bulk.common = vault::merge_drafts(drafts);
    // Comparing each draft with the first is enough: if any two differ, at least one of them
    // differs from the first. Kinds {4, 4, 5} set the flag at i = 2, and a single item leaves both
    // flags as they were.
    for (std::size_t i = 1; i < drafts.size(); ++i) {
        bulk.kinds_differ = bulk.kinds_differ || drafts[i].kind != drafts[0].kind;
        bulk.titles_differ = bulk.titles_differ || drafts[i].title != drafts[0].title;
    }
    auto form = build_form_state(bulk.common.kind, pinned, std::move(services));
    form->bulk_edit = std::move(bulk);
    new_item_form(*form, form->bulk_edit->common);
    const std::string differs = i18n::tr("bulk.differs");
    // Has to follow new_item_form, which rebuilds the inputs with their usual placeholders and
    // would undo this.
    for (auto& [code, input] : form->field_inputs) {
        if (vault::draft_fields_differ(drafts, static_cast<DraftField>(code))) input.placeholder = differs;
    }
    if (form->bulk_edit->titles_differ) form->title_input.placeholder = differs;
    focus_first_field(*form);
    return form;
}

// The order follows the kind's rows, with the title always at index 0. focus_first_field and
// move_form_focus depend on that.
std::vector<FocusTarget> form_focus_order(const ItemForm& form) {
    std::vector<FocusTarget> order{{FocusKind::Title, 0}};
    auto field = [&](std::uint8_t code) {
        // Rows without an input are left out, so focus cannot land on a field that does not exist.
        if (form.field_inputs.contains(code)) order.push_back({FocusKind::Field, code});
    };
    auto custom = [&] {
        for (const auto& row : form.custom_rows) {
            order.push_back({FocusKind::CustomName, row.id});
            order.push_back({FocusKind::CustomValue, row.id});
        }
    };
    // An open network has no password, so its input is skipped here while its text stays in the
    // form.
    const bool open_wifi = form.kind == vault::kKindWifi && form.wifi_security == 3;
    for (std::uint8_t row : rows_of(form)) {
        if (row < vault::kDraftFieldCount) {
            if (!(open_wifi && row == 1)) field(row);
        } else if (row == 31) {
            field(10), field(11), field(12);
        } else if (row == 34) {
            for (const auto& s : form.site_inputs) order.push_back({FocusKind::Site, s.id});
        } else if (row == 37) {
            // Custom rows come before the notes, except in a secure note, where they follow all
            // the rows.
            if (form.kind != vault::kKindSecureNote) custom();
            order.push_back({FocusKind::Notes, 0});
        }
    }
    if (form.kind == vault::kKindSecureNote) custom();
    if (form.tag_input) order.push_back({FocusKind::TagInput, 0});
    return order;
}

void focus_first_field(ItemForm& form) {
    auto order = form_focus_order(form);
    // Index 1 is the first stop after the title. When the title is the only stop, focus stays
    // where it was.
    if (order.size() >= 2) focus_on(form, order[1]);
}

// For use after inputs have come or gone: focus that still exists is untouched, anything else
// falls back to the first field.
void ensure_form_focus(ItemForm& form) {
    auto order = form_focus_order(form);
    if (std::find(order.begin(), order.end(), form.focus) == order.end()) focus_first_field(form);
}

void move_form_focus(ItemForm& form, int step) {
    auto order = form_focus_order(form);
    auto at = std::find(order.begin(), order.end(), form.focus);
    if (at == order.end()) {
        if (order.size() >= 2) focus_on(form, order[1]);
        return;
    }
    // Signed arithmetic lets a step back from position 0 give -1 instead of wrapping to a huge
    // value. Focus stops at both ends: with 5 stops, a step of 1 from position 4 gives 5 and
    // nothing moves.
    const auto pos = static_cast<std::ptrdiff_t>(at - order.begin()) + step;
    if (pos < 0 || pos >= static_cast<std::ptrdiff_t>(order.size())) return;
    focus_on(form, order[static_cast<std::size_t>(pos)]);
    request_redraw(form);
}

// Returns a pointer into the form's own containers, or null when the target has no input. Use it
// at once: adding or removing rows can leave it dangling.
FormInput* input_for(ItemForm& form, FocusTarget target) {
    switch (target.kind) {
        case FocusKind::Title:
            return &form.title_input;
        case FocusKind::Notes:
            return &form.notes_input;
        case FocusKind::Field: {
            auto it = form.field_inputs.find(static_cast<std::uint8_t>(target.key));
            return it == form.field_inputs.end() ? nullptr : &it->second;
        }
        case FocusKind::Site:
            for (auto& s : form.site_inputs) {
                if (s.id == target.key) return &s.input;
            }
            return nullptr;
        case FocusKind::CustomName:
        case FocusKind::CustomValue:
            for (auto& r : form.custom_rows) {
                if (r.id == target.key) return target.kind == FocusKind::CustomName ? &r.name : &r.value;
            }
            return nullptr;
        case FocusKind::TagInput:
            return form.tag_input ? &*form.tag_input : nullptr;
        case FocusKind::CountrySearch:
            return form.country_search ? &*form.country_search : nullptr;
        default:
            return nullptr;
    }
}

// A missing input and an empty one both give an empty view. The view points into the input and
// must not be kept across a change of its text.
std::string_view field_input_text(const ItemForm& form, std::uint8_t code) {
    auto it = form.field_inputs.find(code);
    return it == form.field_inputs.end() ? std::string_view{} : it->second.text.view();
}

}  // namespace kestrava::command::form
